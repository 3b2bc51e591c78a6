#pragma once
// The program's owner with every panel of the program, in each of the window
// modes a person sees: the layout tests check what it draws, and
// travisk_panel_sheet composes it for a person to look at.
#include "panels/commandPanel.h"
#include "panels/panelFactories.h"
#include "panels/panelGMap.h"
#include "panels/panelHarness.h"
#include "panels/recordStore.h"
#include "runtime/settingValue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace paneltest {

struct LayoutMode {
    const char* name;
    bool online;
    bool swapped;
    bool fullScreen;
    bool calendar;
    bool graph;  // the G-sensor graph, else its plot
    int width, height;
};

inline const LayoutMode kLayoutModes[] = {
    {"window, map offline", false, false, false, true, true, 1152, 720},
    {"window, map online", true, false, false, true, true, 1152, 720},
    {"window, swapped", true, true, false, true, true, 1152, 720},
    {"large window, no calendar, G plot", true, false, false, false, false, 1600, 1000},
    {"full screen, map offline", false, false, true, true, true, 1920, 1080},
    {"full screen, map online", true, false, true, true, true, 1920, 1080},
    {"full screen, swapped", true, true, true, true, true, 1920, 1080},
};

inline int LayoutRecordDone(int, LPARAM) { return 1; }

// The program's owner with every panel of the program; the map panel's
// reachability is the mode's. Drawers come from whatever surface maker the
// test installed.
class LayoutWindow {
public:
    explicit LayoutWindow(const LayoutMode& mode) : m_online(mode.online) {
        g_SettingValue.Values().CalendarDisp = mode.calendar;
        g_SettingValue.Values().GsenDisp = mode.graph;
        g_SettingValue.Values().SubPosX = 40;
        g_SettingValue.Values().SubPosY = 60;
        PanelFactoryTable factories = MainPanelFactories();
        factories[PANEL_SLOT_MAP] = [this](KOV_CPanelOwner* owner) -> KOV_CPanelBase* {
            return new KOV_CPanelGMap(owner, [this] { return m_online ? 1 : 0; });
        };
        // A playlist whose current record has values of every width.
        MakePlaylist({{60000, 600}}, [](int i) { return GRecord(-1234 + i, 2345, -12345); });
        SetCurrent(GRecord(-1234, 2345, -12345), 30000);
        m_owner = std::make_unique<KOV_CPanelOwner>(std::move(factories));
        m_hostRecord = m_host.Host();
        // Full screen starts from the reference window, as the user's would.
        m_owner->Init(&m_hostRecord, mode.fullScreen ? 1152 : mode.width, mode.fullScreen ? 720 : mode.height);
        m_owner->PostOwnerCommand(OWNER_CMD_MAP_MODE, mode.online ? MAP_MODE_ONLINE : MAP_MODE_OFFLINE, 0);
        if (mode.swapped) m_owner->PostOwnerCommand(OWNER_CMD_SWAP_MOVIE_MAP, 0, 0);
        Idle();
        if (mode.fullScreen) {
            m_owner->PostOwnerCommand(OWNER_CMD_FULL_SCREEN, 1, 0);
            Idle();
            m_owner->Resize(mode.width, mode.height, 0);
        }
        for (int slot : {PANEL_SLOT_ACC_GRAPH, PANEL_SLOT_ACC_PLOT}) Post(slot, PANEL_CMD_RECORD_BLOCK, 0, 0);
        for (int id : kRecordPanelIds)
            Post(PanelIdSlot(id), PANEL_CMD_UPDATE_RECORD, reinterpret_cast<WPARAM>(&LayoutRecordDone), 0);
        Idle();
    }
    KOV_CPanelOwner& Owner() { return *m_owner; }
    KOV_CPanelBase* Panel(int slot) { return m_owner->GetEntry(slot).panel; }
    void Post(int slot, PanelCmd command, WPARAM w, LPARAM l) {
        if (KOV_CPanelBase* panel = Panel(slot)) panel->PostThreadCommand(command, w, l);
    }
    // Until the owner and every panel handled what was queued, twice over:
    // what one of them posts to another in between is handled too.
    void Idle() {
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(
                m_owner->SendThreadCommand(OWNER_CMD_BARRIER, 0, 0, static_cast<int>(kHangGuard.count() * 1000)));
            for (int slot = 0; slot < PANEL_SLOT_COUNT; ++slot) {
                if (KOV_CPanelBase* panel = Panel(slot)) {
                    EXPECT_TRUE(Barrier(panel)) << "slot " << slot;
                }
            }
        }
    }

private:
    std::atomic<bool> m_online;
    shelltest::RecordingHost m_host;
    _KOV_SPanelHost m_hostRecord;
    std::unique_ptr<KOV_CPanelOwner> m_owner;
};

}  // namespace paneltest
