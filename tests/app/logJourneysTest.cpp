// A history log played through the whole program: its position runs, the
// information panels show its samples and the movie area the still of the
// movie each sample names.
#include "journey.h"

#include <chrono>
#include <cstdlib>

namespace apptest {
namespace {

enum : int { LOG_LIST = 2, LOG_PLAYING = 0 };

class LogJourney : public Journey {
protected:
    int Number(const std::string& field) { return std::atoi(app->StateField(field).c_str()); }
    bool Shown(int slot) { return (std::strtoul(app->StateField("shown").c_str(), nullptr, 10) >> slot) & 1u; }
    std::string RectOf(int slot) { return app->Send("rect " + std::to_string(slot)); }
};

TEST_F(LogJourney, AHistoryLogPlaysWithTheStillsOfItsMovies) {
    OpenCard(Dump("0-empty"));
    // The calendar slides open above the list in steps, each answered by the list.
    const Rect list = PanelRect(PANEL_SLOT_MEDIA_LIST);
    const std::string at = std::to_string(list.left + 39) + " " + std::to_string(list.top + 19);
    ASSERT_TRUE(app->Ok("move " + at) && app->Ok("wait-idle") && app->Ok("click " + at));
    std::string last;
    ASSERT_TRUE(app->Until([&] {
        const std::string now = RectOf(PANEL_SLOT_MEDIA_LIST);
        const bool steady = Shown(PANEL_SLOT_CALENDAR) && now == last;
        last = now;
        return steady;
    })) << app->Send("state");
    EXPECT_EQ(ReadFile(home.Path() / "log.txt").find("not answered in time"), std::string::npos);
    const plat::DecodedPng opened = Dump("1-opened");
    // The first log of the card: two files of one drive, the first naming
    // the movie A0001 all along.
    ASSERT_TRUE(app->Ok("play " + std::to_string(LOG_LIST) + " 0"));
    ASSERT_TRUE(app->Until([&] { return Number("logplay") == LOG_PLAYING && Number("logtotal") > 0; }))
        << app->Send("state");
    EXPECT_EQ(Number("logtotal"), 150000) << "90 and 60 one-second samples";

    const Rect movie = PanelRect(PANEL_SLOT_MOVIE);
    ASSERT_TRUE(app->Until([&] { return Changed(opened, Dump("2-still"), movie) > 1000; })) << app->Send("state");
    for (const int slot : {PANEL_SLOT_ACC_GRAPH, PANEL_SLOT_MOVIE_INFO, PANEL_SLOT_SPEED_METER})
        EXPECT_TRUE(app->Until([&] { return Changed(opened, Dump("3-panels"), PanelRect(slot)) > 0; }))
            << "slot " << slot << " did not follow the log";

    // Each sample is a second: the position runs, and never ahead of the wall clock.
    const int first = Number("logposition");
    const auto start = std::chrono::steady_clock::now();
    const plat::DecodedPng early = Dump("4-early");
    ASSERT_TRUE(app->Until([&] { return Number("logposition") >= first + 3000; })) << app->Send("state");
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(Number("logposition") - first, elapsed + 2000) << "the log ran ahead of the wall clock";
    EXPECT_EQ(Number("logplay"), LOG_PLAYING);
    // The information text shows each sample's time and place.
    EXPECT_TRUE(app->Until([&] { return Changed(early, Dump("5-later"), PanelRect(PANEL_SLOT_MOVIE_INFO)) > 0; }));
    EXPECT_EQ(app->Close(), 0);
}

}  // namespace
}  // namespace apptest
