// Choosing a recording and playing it through the whole program: the
// thumbnail, the play control, the information panels and the map following
// the shown picture, seeking and the play speeds.
#include "playJourney.h"

#include "fixtures/movieFixture.h"
#include "fixtures/sampleCard.h"
#include "recording/recInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <vector>

namespace apptest {
namespace {

TEST_F(PlayJourney, ClickingADayThenABarShowsTheFirstPictureAndGreysTheList) {
    ASSERT_NO_FATAL_FAILURE(ShowThumbnail());
    const plat::DecodedPng shown = Dump("2-thumbnail");
    const Rect thumb = PanelRect(PANEL_SLOT_THUMBNAIL);
    ASSERT_FALSE(thumb.Empty());
    EXPECT_GT(Changed(beforeBar, shown, thumb), (thumb.right - thumb.left) * (thumb.bottom - thumb.top) / 4);
    // Greyed: most pixels of the list around the thumbnail change (its
    // frame keeps its edges).
    const Rect list = PanelRect(PANEL_SLOT_MEDIA_LIST);
    const Rect covered{std::max(list.left, thumb.left), std::max(list.top, thumb.top),
                       std::min(list.right, thumb.right), std::min(list.bottom, thumb.bottom)};
    auto area = [](const Rect& r) { return r.Empty() ? 0 : (r.right - r.left) * (r.bottom - r.top); };
    const int around = area(list) - area(covered);
    ASSERT_GT(around, 0);
    EXPECT_GT(Changed(beforeBar, shown, list) - Changed(beforeBar, shown, covered), around * 3 / 4);
    EXPECT_EQ(Number(Fields(), "play"), 2) << "a thumbnail only shows; nothing plays yet";
}

TEST_F(PlayJourney, PlayingChangesThePictureEachFramePeriodAndShowsPause) {
    ASSERT_NO_FATAL_FAILURE(PlayRun());
    const Rect movie = PanelRect(PANEL_SLOT_MOVIE);
    // The dump first: the picture it holds is never later than the position
    // read after it.
    plat::DecodedPng picture = Dump("3-playing");
    State s = Fields();
    for (int step = 0; step < 2; ++step) {
        const int from = Number(s, "position");
        // The control's time follows the picture through its own queue.
        ASSERT_TRUE(app->Until([&] {
            s = Fields();
            return Number(s, "position") >= from + kFrameMs && Number(s, "playTime") >= from + kFrameMs;
        })) << app->Send("state");
        ExpectNotAheadOfWallClock(s);
        EXPECT_EQ(Number(s, "pause"), 1);
        const plat::DecodedPng next = SettledDump("4-next-" + std::to_string(step));
        EXPECT_GT(Changed(picture, next, movie), 0) << "step " << step;
        picture = next;
    }
}

TEST_F(PlayJourney, InformationPanelsAndTheMapFollowTheShownPicture) {
    AnsweringProxy proxy;
    ASSERT_NO_FATAL_FAILURE(StartWithStandinMap(proxy));
    ASSERT_NO_FATAL_FAILURE(PlayRun());

    State s = UntilPanelsShowFrameAfter(-1);
    Dump("3-first");
    s = UntilPanelsShowFrameAfter(Number(s, "position"));
    Dump("4-next");
    ExpectNotAheadOfWallClock(s);

    // The page got the position of the frame shown: the map's own update
    // runs on the main loop, after the panels.
    fixtures::SampleFrame frame;
    ASSERT_TRUE(ExpectedFrame(s, Number(s, "position"), &frame));
    std::string calls;
    const bool centred = app->Until([&] {
        calls = app->Send("map-eval (window.standinCalls || []).map(function (c) { return c.join(' '); }).join(' ')");
        std::istringstream in(calls.substr(calls.find(' ') + 1));
        for (double lat, lng; in >> lat >> lng;)
            if (Near(lat, frame.latitude) && Near(lng, frame.longitude)) return true;
        return false;
    });
    EXPECT_TRUE(centred) << frame.latitude << " " << frame.longitude << " not among " << calls;
}

TEST_F(PlayJourney, DraggingTheSeekBarToTheMiddleShowsTheMiddlePicture) {
    ASSERT_NO_FATAL_FAILURE(PlayRun());
    const State start = UntilPanelsShowFrameAfter(-1);
    const plat::DecodedPng before = Dump("3-start");
    const int thumbAt = Number(start, "position") * 100 / kRunMs;
    At("press", "seek " + std::to_string(thumbAt));
    At("move", "seek 25");
    At("move", "seek 50");
    At("release", "seek 50");
    // The middle (90 s) lies on a frame boundary: the picture shown there
    // is the one that starts at 90 s or the one before it.
    State s;
    ASSERT_TRUE(app->Until([&] {
        s = Fields();
        const int position = Number(s, "position");
        return position >= kRunMs / 2 - kFrameMs && position <= kRunMs / 2 + kFrameMs && PanelsMatch(s, position);
    })) << app->Send("state");
    const plat::DecodedPng middle = SettledDump("4-middle");
    EXPECT_GT(Changed(before, middle, PanelRect(PANEL_SLOT_MOVIE)), 0);
    const Rect control = PanelRect(PANEL_SLOT_MOVIE_CONTROL);
    EXPECT_GT(Changed(before, middle, control), 0) << "the seek bar's thumb moved";
}

TEST_F(PlayJourney, FasterThreeTimesAndBackThenSlowerPlaysWithoutSound) {
    // A card of one minute with sound, ten pictures a second.
    std::filesystem::path soundCard;
    ASSERT_NO_FATAL_FAILURE(soundCard = CardOfOneMovie("sound-card", {"--size", "160x120", "--audio", "aac"}));
    ASSERT_NO_FATAL_FAILURE(ShowThumbnail(5, soundCard));
    ASSERT_NO_FATAL_FAILURE(PlayShown(60000));
    ASSERT_TRUE(app->Until([&] { return Number(Fields(), "sound") == 1; })) << app->Send("state");

    // Each step: the speed the movie plays at, whether its sound plays, and
    // that the picture goes on.
    struct Step {
        const char* button;
        int speed;
        int sound;
    };
    const Step steps[] = {{"faster", kNormalSpeed + 1, 0}, {"faster", kNormalSpeed + 2, 0},
                          {"faster", kNormalSpeed + 3, 0}, {"slower", kNormalSpeed + 2, 0},
                          {"slower", kNormalSpeed + 1, 0}, {"slower", kNormalSpeed, 1},
                          {"slower", kNormalSpeed - 1, 0}};
    int n = 0;
    for (const Step& step : steps) {
        const int from = Number(Fields(), "position");
        At("click", std::string("control ") + step.button);
        State s;
        const bool reached = app->Until([&] {
            s = Fields();
            return Number(s, "speed") == step.speed && Number(s, "sound") == step.sound &&
                   Number(s, "play") == kPlaying && Number(s, "position") != from;
        });
        EXPECT_TRUE(reached) << "step " << n << ": " << app->Send("state");
        Dump("speed-" + std::to_string(n++));
    }
}

}  // namespace
}  // namespace apptest
