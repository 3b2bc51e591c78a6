// Opening and viewing a card through the whole program.
#include "journey.h"

#include <csignal>
#include <cstring>

namespace apptest {
namespace {

TEST_F(Journey, OpeningACardShowsTheNewestMonthWithItsMarksAndTheTimelineItsBars) {
    const plat::DecodedPng empty = Dump("1-empty");
    ASSERT_GT(empty.width, 0);
    OpenCard(empty);
    const plat::DecodedPng opened = Dump("2-opened");
    EXPECT_GT(Changed(empty, opened, PanelRect(PANEL_SLOT_CALENDAR)), 0);
    EXPECT_GT(Changed(empty, opened, PanelRect(PANEL_SLOT_MEDIA_LIST)), 0);
}

TEST_F(Journey, ViewingACardLeavesItsBytesAndTimesUnchanged) {
    const auto before = Snapshot(card);
    OpenCard(Dump("1-empty"));
    Dump("2-opened");
    EXPECT_EQ(app->Close(), 0);
    EXPECT_EQ(Snapshot(card), before);
}

// A stop the session or a terminal asks for ends the program as its own close
// does: the placement of the run it ended comes back at the next start.
TEST_F(Journey, EachStopSignalEndsTheProgramAndKeepsItsPlacement) {
    const struct {
        int signal;
        int x, y;
    } stops[] = {{SIGTERM, 60, 50}, {SIGINT, 80, 70}, {SIGHUP, 100, 90}};
    for (const auto& s : stops) {
        SCOPED_TRACE(::strsignal(s.signal));
        const std::string window = std::to_string(s.x) + "," + std::to_string(s.y) + "," + std::to_string(s.x + 1200) +
                                   "," + std::to_string(s.y + 780);
        ASSERT_TRUE(app->Ok("place-window " + std::to_string(s.x) + " " + std::to_string(s.y) + " 1200 780"));
        ASSERT_TRUE(app->Until([&] { return app->StateField("window") == window; })) << app->Send("state");
        EXPECT_EQ(app->Stop(s.signal), 0);
        ASSERT_NO_FATAL_FAILURE(Start());
        EXPECT_TRUE(app->Until([&] { return app->StateField("window") == window; })) << app->Send("state");
    }
}

}  // namespace
}  // namespace apptest
