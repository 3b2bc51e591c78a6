// travisk_panel_sheet PICTURE.png: the composed windows of every layout
// mode on the real drawer, one under the other, for a person to look at
// (the build's target panel_contact_sheet). The map's place shows the key
// colour: the web view covers it in the program.
#include "panels/layoutWindow.h"
#include "panels/skinIndex.h"
#include "render/drawerGdi.h"
#include "shell/harness/pixelProbe.h"
#include "testEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: travisk_panel_sheet PICTURE.png\n";
        return 2;
    }
    testenv::UseTestEnvironment();
    constexpr int kGap = 8;
    int width = 0, height = 0;
    for (const paneltest::LayoutMode& mode : paneltest::kLayoutModes) {
        width = std::max(width, mode.width);
        height += mode.height + kGap;
    }
    KOV_CDrawerGdi sheetDrawer;
    _KOV_SPicHandle* sheet = sheetDrawer.CreatePicture(width, height);
    sheetDrawer.RedirectTo(sheet);
    sheetDrawer.FillBox(0, 0, width, height, SKIN_COLOUR_VOLUME_BAR_BACK);
    bool whole = true;
    int top = 0;
    for (const paneltest::LayoutMode& mode : paneltest::kLayoutModes) {
        paneltest::LayoutWindow window(mode);
        _KOV_SPicHandle* composed = window.Owner().Compose();
        if (composed == nullptr || composed->width != mode.width) {
            std::cerr << "travisk_panel_sheet: no window of the mode's size composed: " << mode.name << "\n";
            whole = false;
            continue;
        }
        sheetDrawer.Copy(composed, 0, top);
        top += mode.height + kGap;
    }
    sheetDrawer.RestoreTarget();
    const std::filesystem::path path = argv[1];
    const bool written = harness::DumpPicture(sheet, path);
    sheetDrawer.ReleasePicture(sheet);
    std::cerr << (written ? "contact sheet: " : "travisk_panel_sheet: could not write ") << path.string() << "\n";
    // The layout window's waits report a panel that did not answer as a
    // failure outside any test.
    return written && whole && !testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed() ? 0 : 1;
}
