/*
 * Checks the rules that decide whether a folder may be chosen, by calling both callbacks directly,
 * with no chooser or display. A fake device stands for the drive at the test folder.
 */
#include "runtime/browseFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>

#include "platform/fakeCardDevice.h"
#include "testSupport.h"

namespace fs = std::filesystem;

namespace {

class BrowseFolderTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.Path();
        fs::create_directories(root_ / "DCIM");
        root_ = fs::canonical(root_);
    }
    TempFolder temp_{"rtsvc_browse_"};
    fs::path root_;
};

// With any folder allowed, the one refusal is a removable drive whose space cannot be read. With
// removable drives only, the folder must be the drive itself, removable and readable.
TEST_F(BrowseFolderTest, SelectionRules) {
    struct Case {
        bool removable, spaceReadable, driveRoot;
        int anyFolder, removableOnly;
    } cases[] = {
        {true, true, true, 1, 1},   // a card
        {true, false, true, 0, 0},  // a card reader without a card
        {true, true, false, 1, 0},  // a folder on a card, not the drive
        {false, true, true, 1, 0},  // a hard disk
        {false, false, true, 1, 0},
    };
    for (const Case& c : cases) {
        FakeCardDevice cards(root_.string(), c.removable, c.spaceReadable);
        // The device is rooted at root_, so DCIM is a folder on the drive and not the drive.
        const std::wstring folder = c.driveRoot ? root_.wstring() : (root_ / "DCIM").wstring();
        EXPECT_EQ(BrowseCallbackAnyFolder(folder.c_str(), cards), c.anyFolder)
            << c.removable << c.spaceReadable << c.driveRoot;
        EXPECT_EQ(BrowseCallbackRemovable(folder.c_str(), cards), c.removableOnly)
            << c.removable << c.spaceReadable << c.driveRoot;
    }
}

}  // namespace
