// Opening and viewing a card through the whole program.
#include "journey.h"

namespace apptest {
namespace {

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
    EXPECT_EQ(app->Close(), 0);
    EXPECT_EQ(Snapshot(card), before);
}

}  // namespace
}  // namespace apptest
