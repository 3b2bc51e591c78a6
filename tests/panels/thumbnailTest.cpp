/*
 * Tests of the popup that shows a still for a recording picked from the calendar, and of its play
 * button. A test posts an item to the popup's thread and waits for the redraws it should cause,
 * because the still is grabbed separately and arrives after the popup itself has been shown. The
 * number of redraws tells the cases apart: one when no still can be had, two for a movie, three
 * for a history log that leads to a movie. A recording owner notes the position, visibility and
 * messages that the popup asks for. Items travel as bare pointers, so they have to stay alive
 * while the popup uses them.
 */
#include "fixtures/historyLogFixture.h"
#include "fixtures/movieFixture.h"
#include "panels/panelHarness.h"
#include "panels/panelThumbnail.h"
#include "platform/codePage.h"
#include "runtime/diagLog.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace {

using namespace paneltest;

// Builds a calendar item with one file; the start is in seconds of the day, so 8:30 is 30600. The
// path need not exist, which the tests of a missing file rely on.
_KOV_SRecDayItem MovieItem(const std::string& path) {
    _KOV_SRecDayItem item;
    item.year = 2026;
    item.month = 12;
    item.day = 8;
    item.startSecond = 8 * 3600 + 30 * 60;
    item.category = REC_LIST_NORMAL;
    std::wstring wide;
    plat::Utf8ToWide(path, wide);
    item.files.push_back({wide, 6000, 0, 1});
    return item;
}

class Thumbnail : public ::testing::Test {
protected:
    Thumbnail() : popup(owner, 0, 0, true) { owner.SetClientArea({0, 0, 1280, 800}); }
    // Shows an item and returns when its redraws are in. The owner's record is cleared first, so
    // that redraws from an earlier item don't count. The barrier alone would not do, as it could
    // pass before the grab has answered; it follows the wait so that the command behind the last
    // redraw has finished too.
    void Show(const _KOV_SRecDayItem& item, int x, int y, size_t redraws) {
        owner.Clear();
        popup->PostThreadCommand(PANEL_CMD_SHOW_THUMBNAIL, reinterpret_cast<WPARAM>(&item), PackPoint(x, y));
        ASSERT_TRUE(owner.WaitFor("redraw", PANEL_ID_THUMBNAIL, redraws));
        ASSERT_TRUE(popup.Barrier());
    }
    // The last visibility asked for since the record was cleared: 1 shown, 0 hidden, -1 when there
    // was no such call.
    int LastVisible() {
        const auto calls = owner.Calls("visible");
        return calls.empty() ? -1 : static_cast<int>(calls.back().wParam);
    }

    // The popup is built with this owner and must be destroyed before it, so the order of these
    // two members matters.
    RecordingOwner owner;
    RunningPanel<KOV_CPanelThumbnail> popup;
};

// The test control asks whether a still shows from its own thread, while
// the panel's thread may be placing the still.
TEST_F(Thumbnail, WhetherAStillShowsCanBeAskedWhileItIsPlaced) {
    const _KOV_SRecDayItem item = MovieItem(fixtures::Movie("noaudio"));
    popup->PostThreadCommand(PANEL_CMD_SHOW_THUMBNAIL, reinterpret_cast<WPARAM>(&item), PackPoint(100, 100));
    // The loop polls without a barrier on purpose, so that the question meets the panel's thread
    // at work. The time limit turns a still that doesn't come into a failed check.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!popup->HasPicture() && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
    EXPECT_TRUE(popup->HasPicture());
    ASSERT_TRUE(popup.Barrier());
}

// The popup is moved back by its own size: its corner goes to 1280 minus its width and 800 minus
// its height, whatever point beyond that was asked for. One position call is expected, so it isn't
// placed first and corrected later.
TEST_F(Thumbnail, AMovieShowsItsFirstFrameInsideTheWindowAtTheEdges) {
    const _KOV_SRecDayItem item = MovieItem(fixtures::Movie("noaudio"));
    // Asked for beyond the right and bottom edges: placed against them.
    Show(item, 1270, 790, 2);
    EXPECT_TRUE(popup->HasPicture());
    const auto positions = owner.Calls("position");
    ASSERT_EQ(1u, positions.size());
    const _KOV_SPicHandle* front = popup->GetPicture();
    EXPECT_EQ(static_cast<WPARAM>(1280 - front->width), positions[0].wParam);
    EXPECT_EQ(static_cast<LPARAM>(800 - front->height), positions[0].lParam);
    EXPECT_EQ(1, LastVisible());
    EXPECT_EQ(DRAW_FLAG_KEY_COLOUR, owner.GetDrawFlags(PANEL_SLOT_THUMBNAIL));
}

// One redraw is all there is to wait for, since no grabbed picture follows. The popup stays
// visible without a still, and the failure is logged as a warning.
TEST_F(Thumbnail, AnUnopenableFileLeavesTheBackgroundOnly) {
    diag::Capture log(LogLevel::Warning);
    TempFolder folder;
    const _KOV_SRecDayItem item = MovieItem((folder.Path() / "missing.mp4").string());
    Show(item, 10, 10, 1);
    EXPECT_FALSE(popup->HasPicture());
    EXPECT_FALSE(popup->ShowsLogTexts());
    EXPECT_EQ(1, LastVisible());
    EXPECT_TRUE(log.Contains("no still"));
}

// The second item can't be opened, so any picture seen at the end would have come from the first.
// The first barrier covers both items, and the second covers what was queued behind it in the
// meantime.
TEST_F(Thumbnail, ANewItemWhileAGrabIsInFlightShowsOnlyTheNewOne) {
    const _KOV_SRecDayItem movie = MovieItem(fixtures::Movie("noaudio"));
    TempFolder folder;
    const _KOV_SRecDayItem missing = MovieItem((folder.Path() / "missing.mp4").string());
    // Both queued: the first grab's answer, if any, comes after the second item.
    popup->PostThreadCommand(PANEL_CMD_SHOW_THUMBNAIL, reinterpret_cast<WPARAM>(&movie), 0);
    popup->PostThreadCommand(PANEL_CMD_SHOW_THUMBNAIL, reinterpret_cast<WPARAM>(&missing), 0);
    ASSERT_TRUE(popup.Barrier());
    ASSERT_TRUE(popup.Barrier());
    EXPECT_FALSE(popup->HasPicture());
    EXPECT_EQ(1, LastVisible());
}

// Builds a small card copy whose folder and file extension differ in case from the name in the
// log, reads it with the data reader, and shows the log item from the resulting calendar.
TEST_F(Thumbnail, AHistoryLogShowsItsLinkedMovieFoundWithoutRegardToCase) {
    TempFolder folder;
    const std::filesystem::path root = folder.Path() / "copy";
    std::filesystem::create_directories(root / "LOG");
    std::filesystem::create_directories(root / "normal");
    // The log names D:\NORMAL\A0000_20161231235000.mp4; the copy spells it otherwise.
    std::filesystem::copy_file(fixtures::Movie("noaudio"), root / "normal" / "A0000_20161231235000.MP4");
    fixtures::LogOptions options;
    WriteFile(root / "LOG" / "20161231235000_0001.log", fixtures::MakeLog(options));
    struct Done {
        // The reader takes a plain function and a user pointer, so the promise travels as that
        // pointer and must outlive the read.
        static void Fn(void* user, int code) { static_cast<std::promise<int>*>(user)->set_value(code); }
    };
    std::promise<int> done;
    DataReader().StartRead(root.wstring().c_str(), &Done::Fn, nullptr, &done);
    auto answer = done.get_future();
    ASSERT_EQ(std::future_status::ready, answer.wait_for(kHangGuard));
    ASSERT_EQ(DATAREADER_DONE_OK, answer.get());
    _KOV_SRecCalendar* calendar = nullptr;
    DataReader().GetCalendar(&calendar);
    ASSERT_FALSE(calendar->items[REC_LIST_LOG].empty());
    const _KOV_SRecDayItem* log = calendar->items[REC_LIST_LOG].front();
    // Shown, link record, grab.
    Show(*log, 10, 10, 3);
    EXPECT_TRUE(popup->HasPicture());
    EXPECT_FALSE(popup->ShowsLogTexts());
}

// The order matters: both close commands are sent before the opening is posted, and the popup
// hides last. Redraws are left out of the comparison, because their number and place are not part
// of the rule.
TEST_F(Thumbnail, PlayClosesBothPlayersBeforeOpeningAndEnablesRecordInformation) {
    const _KOV_SRecDayItem item = MovieItem(fixtures::Movie("noaudio"));
    Show(item, 10, 10, 2);
    owner.Clear();
    const POINT play = popup->PlayButtonCentre();
    popup->PostThreadCommand(PANEL_CMD_LBUTTONDOWN, 0, PackPoint(play.x, play.y));
    popup->PostThreadCommand(PANEL_CMD_LBUTTONUP, 0, PackPoint(play.x, play.y));
    ASSERT_TRUE(popup.Barrier());
    std::vector<std::pair<std::string, shelltest::Code>> order;
    for (const OwnerCall& c : owner.Calls())
        if (c.what != "redraw") order.emplace_back(c.what, c.code);
    const std::vector<std::pair<std::string, shelltest::Code>> expected = {{"send", PANEL_CMD_CLOSE_ENTRY},
                                                                           {"send", PANEL_CMD_CLOSE_ENTRY},
                                                                           {"post", PANEL_CMD_OPEN_ENTRY},
                                                                           {"window", MAIN_MSG_ENABLE_REC_INFO},
                                                                           {"visible", PANEL_ID_THUMBNAIL}};
    EXPECT_EQ(expected, order);
    // The item is handed on as the same pointer that was shown, not as a copy.
    EXPECT_EQ(reinterpret_cast<WPARAM>(&item), owner.Calls("post")[0].wParam);
    EXPECT_EQ(1u, owner.Window(MAIN_MSG_ENABLE_REC_INFO).wParam);
    EXPECT_EQ(0, LastVisible());
}

// No item has been shown here, so a reset must hide the popup and switch record information off
// even when there is nothing to close.
TEST_F(Thumbnail, AResetHidesAndDisablesRecordInformation) {
    popup->PostThreadCommand(PANEL_CMD_RESET_SOURCE, 0, 0);
    ASSERT_TRUE(popup.Barrier());
    EXPECT_EQ(0, LastVisible());
    EXPECT_EQ(1u, owner.Count("window", MAIN_MSG_ENABLE_REC_INFO));
    EXPECT_EQ(0u, owner.Window(MAIN_MSG_ENABLE_REC_INFO).wParam);
}

}  // namespace
