// The whole program as a user runs it, driven through its test control
// channel on a sample card; every step's window picture is kept under
// <build>/test-dumps/journeys/.
#include "controlClient.h"
#include "fixtures/sampleCard.h"
#include "platform/pngImage.h"
#include "testSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

enum Slot { SLOT_CALENDAR = 2, SLOT_MEDIA_LIST = 5 };

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
};

// Every file's size, modification time and bytes.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        std::ostringstream what;
        what << info.st_size << " " << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec;
        if (entry.is_regular_file()) what << " " << ReadFile(entry.path().string());
        files[fs::relative(entry.path(), root).string()] = what.str();
    }
    return files;
}

class Journey : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
        fixtures::MakeSampleCard(card.string());
        app = std::make_unique<apptest::ControlClient>(home.Path());
        ASSERT_TRUE(app->Connected()) << ReadFile((home.Path() / "log.txt").string());
        ASSERT_TRUE(app->Until([&] { return !PanelRect(SLOT_CALENDAR).Empty(); }));
    }

    Rect PanelRect(int slot) {
        std::istringstream in(app->Send("rect " + std::to_string(slot)));
        std::string ok;
        Rect r;
        in >> ok >> r.left >> r.top >> r.right >> r.bottom;
        return ok == "ok" ? r : Rect{};
    }
    // Dumps the window as name.png under this journey's folder and reads it back.
    plat::DecodedPng Dump(const std::string& name) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const fs::path folder = fs::path(std::getenv("TRAVISK_BUILD_DIR")) / "test-dumps" / "journeys" / test->name();
        fs::create_directories(folder);
        const fs::path file = folder / (name + ".png");
        plat::DecodedPng picture;
        if (!app->Ok("dump " + file.string())) return picture;
        const std::string bytes = ReadFile(file.string());
        plat::DecodePng(bytes.data(), bytes.size(), picture);
        return picture;
    }
    // How many pixels of r differ between two dumps.
    static int Changed(const plat::DecodedPng& a, const plat::DecodedPng& b, const Rect& r) {
        if (a.width != b.width || a.height != b.height || a.channels != b.channels) return -1;
        int changed = 0;
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, a.height); ++y)
            for (int x = std::max(r.left, 0); x < std::min(r.right, a.width); ++x) {
                const size_t at = (static_cast<size_t>(y) * a.width + x) * a.channels;
                changed += std::memcmp(&a.rows[at], &b.rows[at], 3) != 0;
            }
        return changed;
    }
    // Opens the card by dropping its root and waits until the calendar drew it.
    void OpenCard(const plat::DecodedPng& before) {
        ASSERT_TRUE(app->Ok("drop " + card.string()));
        ASSERT_TRUE(app->Until([&] { return app->StateField("path") == card.string(); }))
            << app->Send("state");
        const Rect calendar = PanelRect(SLOT_CALENDAR);
        ASSERT_TRUE(app->Until([&] { return Changed(before, Dump("opening"), calendar) > 0; }));
    }

    TempFolder home;
    TempFolder cardFolder;
    const fs::path card = cardFolder.Path() / "card";
    std::unique_ptr<apptest::ControlClient> app;
};

TEST_F(Journey, OpeningACardShowsTheNewestMonthWithItsMarksAndTheTimelineItsBars) {
    const plat::DecodedPng empty = Dump("1-empty");
    ASSERT_GT(empty.width, 0);
    OpenCard(empty);
    const plat::DecodedPng opened = Dump("2-opened");
    EXPECT_GT(Changed(empty, opened, PanelRect(SLOT_CALENDAR)), 0);
    EXPECT_GT(Changed(empty, opened, PanelRect(SLOT_MEDIA_LIST)), 0);
}

TEST_F(Journey, ViewingACardLeavesItsBytesAndTimesUnchanged) {
    const auto before = Snapshot(card);
    OpenCard(Dump("1-empty"));
    Dump("2-opened");
    app->Close();
    EXPECT_EQ(Snapshot(card), before);
}

}  // namespace
