#include "panels/panelFactories.h"

#include "panels/debugInfoPanel.h"
#include "panels/panelAccGraph.h"
#include "panels/panelAccPlot.h"
#include "panels/panelCalendar.h"
#include "panels/panelCompass.h"
#include "panels/panelGMap.h"
#include "panels/panelLogPlay.h"
#include "panels/panelMediaList.h"
#include "panels/panelMenuBar.h"
#include "panels/panelMiniScreenBar.h"
#include "panels/panelMovie.h"
#include "panels/panelMovieControl.h"
#include "panels/panelMovieDetail.h"
#include "panels/panelMovieInfo.h"
#include "panels/panelMovieOverlap.h"
#include "panels/panelSpeedMeter.h"
#include "panels/panelThumbnail.h"
#include "panels/panelVolumeBar.h"
#include "recording/dataReader.h"

namespace {
template <class Panel>
PanelFactory Make() {
    return [](KOV_CPanelOwner* owner) -> KOV_CPanelBase* { return new Panel(owner); };
}
}  // namespace

PanelFactoryTable MainPanelFactories() {
    PanelFactoryTable table;
    table[PanelIdSlot(PANEL_ID_MOVIE)] = Make<KOV_CPanelMovie>();
    table[PanelIdSlot(PANEL_ID_MAP)] = Make<KOV_CPanelGMap>();
    table[PanelIdSlot(PANEL_ID_ACC_GRAPH)] = Make<KOV_CPanelAccGraph>();
    table[PanelIdSlot(PANEL_ID_ACC_PLOT)] = Make<KOV_CPanelAccPlot>();
    table[PanelIdSlot(PANEL_ID_MOVIE_INFO)] = Make<KOV_CPanelMovieInfo>();
    table[PanelIdSlot(PANEL_ID_SPEED_METER)] = Make<KOV_CPanelSpeedMeter>();
    table[PanelIdSlot(PANEL_ID_COMPASS)] = Make<KOV_CPanelCompass>();
    table[PanelIdSlot(PANEL_ID_MAP_DEFAULT)] = Make<KOV_CPanelMapDefault>();
    table[PanelIdSlot(PANEL_ID_VOLUME_BAR)] = Make<KOV_CPanelVolumeBar>();
    table[PanelIdSlot(PANEL_ID_MINI_SCREEN_BAR)] = Make<KOV_CPanelMiniScreenBar>();
    table[PanelIdSlot(PANEL_ID_MENU_BAR)] = Make<KOV_CPanelMenuBar>();
    table[PanelIdSlot(PANEL_ID_CALENDAR)] = Make<KOV_CPanelCalendar>();
    table[PanelIdSlot(PANEL_ID_THUMBNAIL)] = Make<KOV_CPanelThumbnail>();
    table[PanelIdSlot(PANEL_ID_MEDIA_LIST)] = [](KOV_CPanelOwner* owner) -> KOV_CPanelBase* {
        return new KOV_CPanelMediaList(owner, DataReader());
    };
    table[PanelIdSlot(PANEL_ID_MOVIE_OVERLAP)] = Make<KOV_CPanelMovieOverlap>();
    table[PanelIdSlot(PANEL_ID_MOVIE_CONTROL)] = Make<KOV_CPanelMovieControl>();
    table[PanelIdSlot(PANEL_ID_MOVIE_DETAIL)] = Make<KOV_CPanelMovieDetail>();
    table[PanelIdSlot(PANEL_ID_LOG_PLAY)] = Make<KOV_CPanelLogPlay>();
    return table;
}

KOV_CPanelBase* CreateDebugInfoPanel(KOV_CPanelOwner* owner, const _KOV_SPanelHost& debugWindow) {
    return new KOV_CDebugInfoPanel(owner, debugWindow);
}
