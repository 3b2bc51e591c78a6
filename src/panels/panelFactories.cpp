/*
 * Fills a table that maps owner slots to functions creating panels, so that the owner can build a
 * panel without knowing its class. Make covers the panels that can be constructed from the owner
 * alone, and the media list has its own lambda because it also takes a data reader. The debug
 * information panel stays out of the table and is created by a direct call.
 */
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
    // The panel's type is fixed at compile time, so the lambda captures nothing. Defaulted
    // constructor arguments apply here: the map gets its standard reachability check and the
    // calendar a null reader. The new object is kept nowhere in this file, so whoever calls the
    // maker has to own it.
    return [](KOV_CPanelOwner* owner) -> KOV_CPanelBase* { return new Panel(owner); };
}
}  // namespace

PanelFactoryTable MainPanelFactories() {
    PanelFactoryTable table;
    table[PANEL_SLOT_MOVIE] = Make<KOV_CPanelMovie>();
    table[PANEL_SLOT_MAP] = Make<KOV_CPanelGMap>();
    table[PANEL_SLOT_ACC_GRAPH] = Make<KOV_CPanelAccGraph>();
    table[PANEL_SLOT_ACC_PLOT] = Make<KOV_CPanelAccPlot>();
    table[PANEL_SLOT_MOVIE_INFO] = Make<KOV_CPanelMovieInfo>();
    table[PANEL_SLOT_SPEED_METER] = Make<KOV_CPanelSpeedMeter>();
    table[PANEL_SLOT_COMPASS] = Make<KOV_CPanelCompass>();
    table[PANEL_SLOT_MAP_DEFAULT] = Make<KOV_CPanelMapDefault>();
    table[PANEL_SLOT_VOLUME_BAR] = Make<KOV_CPanelVolumeBar>();
    table[PANEL_SLOT_MINI_SCREEN_BAR] = Make<KOV_CPanelMiniScreenBar>();
    table[PANEL_SLOT_MENU_BAR] = Make<KOV_CPanelMenuBar>();
    table[PANEL_SLOT_CALENDAR] = Make<KOV_CPanelCalendar>();
    table[PANEL_SLOT_THUMBNAIL] = Make<KOV_CPanelThumbnail>();
    // DataReader() runs when the panel is made, not when the table is filled.
    table[PANEL_SLOT_MEDIA_LIST] = [](KOV_CPanelOwner* owner) -> KOV_CPanelBase* {
        return new KOV_CPanelMediaList(owner, DataReader());
    };
    table[PANEL_SLOT_MOVIE_OVERLAP] = Make<KOV_CPanelMovieOverlap>();
    table[PANEL_SLOT_MOVIE_CONTROL] = Make<KOV_CPanelMovieControl>();
    table[PANEL_SLOT_MOVIE_DETAIL] = Make<KOV_CPanelMovieDetail>();
    table[PANEL_SLOT_LOG_PLAY] = Make<KOV_CPanelLogPlay>();
    return table;
}

KOV_CPanelBase* CreateDebugInfoPanel(KOV_CPanelOwner* owner, const _KOV_SPanelHost& debugWindow) {
    return new KOV_CDebugInfoPanel(owner, debugWindow);
}
