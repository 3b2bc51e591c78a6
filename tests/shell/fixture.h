#pragma once
#include "shell/ownerHarness.h"
#include "runtime/settingValue.h"

#include <gtest/gtest.h>

namespace shelltest {

// One owner with a test panel in every slot, initialised on the test's thread
// (which plays the user-interface thread).
class OwnerTest : public ::testing::Test {
protected:
    void Make(int width, int height, bool calendar = true, bool graph = true) {
        g_SettingValue.Values().CalendarDisp = calendar;
        g_SettingValue.Values().GsenDisp = graph;
        g_SettingValue.Values().SubPosX = 40;
        g_SettingValue.Values().SubPosY = 60;
        owner = std::make_unique<KOV_CPanelOwner>(panels.Factories());
        _KOV_SPanelHost h = host.Host();
        owner->Init(&h, width, height);
    }
    RECT Rect(int slot) { return owner->GetEntryRect(slot); }
    TestPanel* Panel(int slot) { return panels.slots[slot]; }
    // Routes one mouse command through the owner's loop and waits until the
    // panel expected to take it has it.
    void Post(OwnerCmd command, int x, int y, WPARAM keys = 0) {
        owner->PostOwnerCommand(command, keys, PackPoint(x, y));
    }

    RecordingHost host;
    PanelSet panels;
    std::unique_ptr<KOV_CPanelOwner> owner;
};

inline void ExpectRect(const RECT& r, int x, int y, int w, int h, const char* what) {
    EXPECT_EQ(r.left, x) << what;
    EXPECT_EQ(r.top, y) << what;
    EXPECT_EQ(r.right - r.left, w) << what;
    EXPECT_EQ(r.bottom - r.top, h) << what;
}

}  // namespace shelltest
