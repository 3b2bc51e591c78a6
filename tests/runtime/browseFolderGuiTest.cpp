/*
 * Runs the real folder chooser with a scripted user. Each test installs a driver that selects a
 * folder, looks at the OK button and accepts or cancels; BrowseFolder then shows the chooser and
 * returns 1 or 0. The path buffer is both the starting folder and the result. A fake card device
 * decides whether the test folder counts as a removable drive, and without a display the tests are
 * skipped.
 */
#include "runtime/browseFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/folderChooser.h"
#include "platform/fakeCardDevice.h"
#include "testSupport.h"

namespace fs = std::filesystem;

namespace {

class BrowseFolderGuiTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
        setenv("GSETTINGS_BACKEND", "memory", 0);  // the chooser's own settings stay in the test
        root_ = temp_.Path();
        fs::create_directories(root_ / "DCIM");
        // Resolves links so that the folder compares equal to the path the chooser returns. The
        // folder must exist by then, so it is created first.
        root_ = fs::canonical(root_);
    }
    // The drivers hold references to a test's local variables, so none may stay installed after
    // the test ends.
    void TearDown() override { plat::SetFolderChooserDriver(nullptr); }
    TempFolder temp_{"rtsvc_browse_"};
    fs::path root_;
};

TEST_F(BrowseFolderGuiTest, RemovableOnlyKeepsOkDisabledOnAHardDisk) {
    FakeCardDevice disk(root_.string(), false, true);
    // Starts as the opposite of the expected value, so the test also fails if the driver never
    // runs.
    bool okEnabled = true;
    plat::SetFolderChooserDriver([&](plat::FolderChooserControl& chooser) {
        EXPECT_TRUE(chooser.Select((root_ / "DCIM").string()));
        okEnabled = chooser.OkEnabled();
        chooser.Cancel();
    });
    wchar_t path[MAX_PATH] = L"/no/such/folder";
    // The 1 asks for removable drives only. Cancelling returns 0 and leaves the caller's path as
    // it was.
    EXPECT_EQ(BrowseFolder(path, nullptr, L"SDカードを選択してください", 1, disk), 0);
    EXPECT_FALSE(okEnabled);
    EXPECT_STREQ(path, L"/no/such/folder");
}

TEST_F(BrowseFolderGuiTest, ChoosesACardDriveStartingFromIt) {
    FakeCardDevice card(root_.string(), true, true);
    std::string initial;
    bool okEnabled = false;
    plat::SetFolderChooserDriver([&](plat::FolderChooserControl& chooser) {
        EXPECT_TRUE(chooser.Select(root_.string())) << chooser.Selection();
        okEnabled = chooser.OkEnabled();
        chooser.Accept();
    });
    wchar_t path[MAX_PATH];
    std::wcscpy(path, root_.wstring().c_str());
    EXPECT_EQ(BrowseFolder(path, nullptr, L"card", 1, card), 1);
    EXPECT_TRUE(okEnabled);
    EXPECT_EQ(std::wstring(path), root_.wstring());
}

TEST_F(BrowseFolderGuiTest, AnyFolderReturnsTheChoice) {
    FakeCardDevice disk(root_.string(), false, true);
    plat::SetFolderChooserDriver([&](plat::FolderChooserControl& chooser) {
        EXPECT_TRUE(chooser.Select((root_ / "DCIM").string()));
        EXPECT_TRUE(chooser.OkEnabled());
        chooser.Accept();
    });
    wchar_t path[MAX_PATH] = L"";
    // With 0 the same kind of hard disk folder that was refused above can be accepted.
    EXPECT_EQ(BrowseFolder(path, nullptr, L"folder", 0, disk), 1);
    EXPECT_EQ(std::wstring(path), (root_ / "DCIM").wstring());
}

// A driver set once serves every chooser shown while it is set, as a test
// that answers one chooser after another needs: here each takes the next of
// two folders, and a third, with none left, is cancelled.
TEST_F(BrowseFolderGuiTest, ADriverServesEveryChooserWhileItIsSet) {
    fs::create_directories(root_ / "PICTURES");
    FakeCardDevice disk(root_.string(), false, true);
    std::vector<fs::path> answers = {root_ / "DCIM", root_ / "PICTURES"};
    int driven = 0;
    plat::SetFolderChooserDriver([&](plat::FolderChooserControl& chooser) {
        ++driven;
        // The third chooser finds no answers left. Cancelling closes it, where front() on an empty
        // vector would be undefined.
        if (answers.empty()) return chooser.Cancel();
        EXPECT_TRUE(chooser.Select(answers.front().string()));
        answers.erase(answers.begin());
        chooser.Accept();
    });
    for (const char* expected : {"DCIM", "PICTURES"}) {
        wchar_t path[MAX_PATH] = L"";
        EXPECT_EQ(BrowseFolder(path, nullptr, L"folder", 0, disk), 1) << expected;
        EXPECT_EQ(std::wstring(path), (root_ / expected).wstring());
    }
    wchar_t path[MAX_PATH] = L"unchanged";
    EXPECT_EQ(BrowseFolder(path, nullptr, L"folder", 0, disk), 0);
    EXPECT_STREQ(path, L"unchanged");
    EXPECT_EQ(driven, 3);
}

}  // namespace
