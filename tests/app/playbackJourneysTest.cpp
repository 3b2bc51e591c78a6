// Playing through the whole program: entries of several files, history logs,
// the picture's transform across a restart, the card going away while a
// movie plays, and the volume popup.
#include "journey.h"
#include "fixtures/movieFixture.h"
#include "recording/recCalendar.h"
#include "runtime/settingValue.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace apptest {
namespace {

namespace fs = std::filesystem;

enum : int { PLAYING = 0, PAUSED = 1, STOPPED = 2 };
// Where the files of the first entry meet: A0001 and A0002 a minute each,
// the G-sensor event movie joined 24 s in (36 s), then A0003.
constexpr int kBoundariesMs[] = {60000, 120000, 156000};

struct Colour {
    unsigned char r, g, b;
};
// The timeline's and the calendar's marks.
constexpr Colour kNormalMark{29, 188, 29};
constexpr Colour kLogMark{15, 15, 255};

class PlaybackJourney : public Journey {
protected:
    int Number(const std::string& field) { return std::atoi(app->StateField(field).c_str()); }
    bool Shown(int slot) { return (std::strtoul(app->StateField("shown").c_str(), nullptr, 10) >> slot) & 1u; }

    // A user points before pressing: hover decides what a press hits.
    // False, with the refused command and its answer in pressRefused, when
    // the program refuses a step.
    bool Press(int x, int y) {
        const std::string at = std::to_string(x) + " " + std::to_string(y);
        for (const std::string& command : {"move " + at, std::string("wait-idle"), "click " + at}) {
            const std::string answer = app->Send(command);
            if (answer.rfind("ok", 0) != 0) {
                pressRefused = command + ": " + answer;
                return false;
            }
        }
        return true;
    }
    std::string pressRefused;

    // The top-most, then left-most pixel of colour in r (false when none).
    static bool Find(const plat::DecodedPng& picture, const Rect& r, Colour colour, int* x, int* y) {
        for (int row = std::max(r.top, 0); row < std::min(r.bottom, picture.height); ++row)
            for (int column = std::max(r.left, 0); column < std::min(r.right, picture.width); ++column) {
                const unsigned char* p =
                    &picture.rows[(static_cast<size_t>(row) * picture.width + column) * picture.channels];
                if (p[0] == colour.r && p[1] == colour.g && p[2] == colour.b) {
                    *x = column;
                    *y = row;
                    return true;
                }
            }
        return false;
    }

    // Waits until a mark of colour stands still in r (the panels slide when
    // the calendar opens) and tells where it is.
    bool SteadyMark(const Rect& area, Colour colour, int* x, int* y) {
        int lastX = -1, lastY = -1;
        return app->Until([&] {
            const Rect r = area.Empty() ? Rect{} : area;
            if (!Find(Dump("mark"), r, colour, x, y)) return false;
            const bool steady = *x == lastX && *y == lastY;
            lastX = *x;
            lastY = *y;
            return steady;
        });
    }

    // Opens the card, the calendar, and its first marked day (2026-12-08,
    // whose timeline rows then come first in the list).
    void OpenFirstDay() {
        OpenCard(Dump("0-empty"));
        const Rect list = PanelRect(PANEL_SLOT_MEDIA_LIST);
        ASSERT_TRUE(Press(list.left + 39, list.top + 19)) << pressRefused;  // the calendar button
        int x = 0, y = 0;
        ASSERT_TRUE(SteadyMark(PanelRect(PANEL_SLOT_CALENDAR), kNormalMark, &x, &y));
        ASSERT_TRUE(Press(x + 9, y + 2)) << pressRefused;
        ASSERT_TRUE(app->Ok("wait-idle"));
    }

    // Shows the thumbnail of the first timeline bar of colour and plays it.
    void PlayFirst(Colour colour) {
        Rect list = PanelRect(PANEL_SLOT_MEDIA_LIST);
        list.bottom -= 30;  // the legend
        int x = 0, y = 0;
        ASSERT_TRUE(SteadyMark(list, colour, &x, &y));
        // The list may still slide after the calendar opened: aim again.
        ASSERT_TRUE(app->Until([&] {
            return Shown(PANEL_SLOT_THUMBNAIL) ||
                   (Find(Dump("mark"), list, colour, &x, &y) && Press(x + 1, y + 1) && false);
        })) << app->Send("state");
        Dump("1-thumbnail");
        const Rect thumbnail = PanelRect(PANEL_SLOT_THUMBNAIL);
        ASSERT_TRUE(Press(thumbnail.CentreX(), thumbnail.top + 60)) << pressRefused;  // its play button
    }

    void PlayFirstEntry() {
        ASSERT_NO_FATAL_FAILURE(OpenFirstDay());
        ASSERT_NO_FATAL_FAILURE(PlayFirst(kNormalMark));
        ASSERT_TRUE(app->Until([&] { return Number("play") == PLAYING && Number("total") > 0; })) << app->Send("state");
    }

    // The movie control's faster button, counted from its left end.
    void Faster() {
        const Rect control = PanelRect(PANEL_SLOT_MOVIE_CONTROL);
        ASSERT_TRUE(Press(control.left + 99, control.CentreY())) << pressRefused;
        ASSERT_TRUE(app->Ok("wait-idle"));
    }
};

TEST_F(PlaybackJourney, AnEntryOfSeveralFilesPlaysOnAcrossTheFileBoundary) {
    ASSERT_NO_FATAL_FAILURE(PlayFirstEntry());
    const Rect movie = PanelRect(PANEL_SLOT_MOVIE);
    int startFile = 0, lastPosition = 0, switchedAt = -1, changes = 0;
    auto lastTime = std::chrono::steady_clock::now();
    plat::DecodedPng before;
    auto crossed = [&] {
        const int position = Number("position"), file = Number("file");
        const auto now = std::chrono::steady_clock::now();
        EXPECT_GE(position, lastPosition) << "the play position went back";
        // Frames are 6 s apart: the position may not run ahead of the
        // wall clock by more than a frame (a gap skipped over).
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTime).count();
        EXPECT_LE(position - lastPosition, elapsed + 7000) << "the position jumped";
        if (position != lastPosition) {
            const plat::DecodedPng picture = Dump("3-playing");
            changes += Changed(before, picture, movie) > 0;
            before = picture;
            lastTime = now;
        }
        lastPosition = position;
        if (switchedAt < 0 && file > startFile) switchedAt = position;
        return switchedAt >= 0 && position >= switchedAt + 6000;
    };
    // Each boundary from two pictures before it (a whole minute played up to
    // the first proves no more): into A0002, into the event movie joined part
    // way, and out of it at the end of its share.
    for (const int boundary : kBoundariesMs) {
        const int from = boundary - 12000;  // on a picture
        ASSERT_TRUE(app->Ok("seek " + std::to_string(from)));
        ASSERT_TRUE(app->Until([&] {
            const int position = Number("position");
            return position >= from - 6000 && position < boundary;
        })) << app->Send("state");
        startFile = Number("file");
        lastPosition = Number("position");
        lastTime = std::chrono::steady_clock::now();
        switchedAt = -1;
        changes = 0;
        before = Dump("2-before-" + std::to_string(boundary / 1000));
        ASSERT_TRUE(app->Until(crossed)) << app->Send("state");
        EXPECT_EQ(Number("play"), PLAYING);
        EXPECT_GE(changes, 2) << "the picture stood still before " << boundary;
        // the old file's last picture is still the position when the file changes
        EXPECT_GE(switchedAt, boundary - 6000) << boundary;
        EXPECT_LE(switchedAt, boundary) << "the file before " << boundary << " ran past its share";
        Dump("4-after-" + std::to_string(boundary / 1000));
    }
}

// The play mode lives in the settings file in the program's own form; with
// one-time play an entry that reached its end stands paused at its start.
TEST_F(PlaybackJourney, WithOneTimePlayAnEntryEndsPausedAtItsStart) {
    ASSERT_EQ(app->Close(), 0);
    const fs::path file = home.Path() / "Orvanta" / "Travisk" / "pcsw.ini";
    std::string plain;
    ASSERT_TRUE(KOV_CSettingValue::Unscramble(ReadFile(file), &plain));
    KOV_CSettingValue settings;
    settings.ParsePlainText(plain);
    settings.SetPlayMode(1);
    WriteFile(file, KOV_CSettingValue::Scramble(settings.PlainText()));
    ASSERT_NO_FATAL_FAILURE(Start());

    ASSERT_NO_FATAL_FAILURE(PlayFirstEntry());
    const int total = Number("total");
    // A seek while the entry's other files still load is not taken: seek again, as a user drags again.
    const std::string seek = "seek " + std::to_string(total - 12000);  // on a picture
    ASSERT_TRUE(app->Until([&] { return Number("position") >= total - 12000 || (app->Ok(seek) && false); }))
        << app->Send("state");
    Dump("2-near-the-end");
    ASSERT_TRUE(app->Until([&] { return Number("play") == PAUSED && Number("position") == 0; })) << app->Send("state");
    EXPECT_EQ(Number("file"), 0);
    EXPECT_EQ(Number("total"), total) << "another entry was opened";
    Dump("3-paused-at-the-start");
}

TEST_F(PlaybackJourney, ThePicturesTransformAndTheWindowPlacementComeBackAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(PlayFirstEntry());
    const Rect control = PanelRect(PANEL_SLOT_MOVIE_CONTROL);
    // The pause button takes over from play once the control heard of the
    // playing: a press before that is lost, so press while it still plays.
    ASSERT_TRUE(app->Until([&] {
        return Number("play") == PAUSED || (Press(control.left + 210, control.CentreY()) && false);
    })) << app->Send("state");
    const Rect tools = PanelRect(PANEL_SLOT_MOVIE_DETAIL);
    ASSERT_TRUE(Press(tools.right - 26, tools.top + 20)) << pressRefused;   // zoom in
    ASSERT_TRUE(Press(tools.right - 26, tools.top + 235)) << pressRefused;  // turn
    ASSERT_TRUE(app->Until([&] { return app->StateField("transform") != "0,0,0"; })) << app->Send("state");
    const std::string transform = app->StateField("transform");
    ASSERT_TRUE(app->Ok("place-window 60 50 1200 780"));
    ASSERT_TRUE(app->Until([&] { return app->StateField("window") == "60,50,1260,830"; })) << app->Send("state");
    Dump("2-turned");
    // The window waited for no panel at the start or at the resize.
    EXPECT_EQ(ReadFile((home.Path() / "log.txt").string()).find("send timed out"), std::string::npos);
    ASSERT_EQ(app->Close(), 0);

    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_TRUE(app->Until([&] { return app->StateField("window") == "60,50,1260,830"; })) << app->Send("state");
    EXPECT_EQ(app->StateField("transform"), transform);
    Dump("3-restarted");
}

TEST_F(PlaybackJourney, RemovingTheCardWhileAMoviePlaysResetsThePanelsOnce) {
    ASSERT_NO_FATAL_FAILURE(PlayFirstEntry());
    const fs::path gone = cardFolder.Path() / "gone";
    fs::rename(card, gone);
    ASSERT_TRUE(app->Ok("remove-drive " + card.string()));
    ASSERT_TRUE(app->Until([&] { return Number("play") == STOPPED; })) << app->Send("state");
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(app->Ok("wait-idle"));
    Dump("2-removed");
    // Nothing of the entry is left to show or to play on.
    EXPECT_EQ(Number("entry"), 0) << app->Send("state");
    EXPECT_EQ(Number("total"), 0) << app->Send("state");
    EXPECT_EQ(Number("position"), 0) << app->Send("state");
    EXPECT_EQ(Number("logtotal"), 0) << app->Send("state");
    std::istringstream boxes(app->Send("boxes"));
    std::string ok;
    int count = -1;
    boxes >> ok >> count;
    EXPECT_EQ(ok, "ok");
    EXPECT_LE(count, 1) << app->Send("boxes");
    EXPECT_EQ(app->Close(), 0);
}

// A user drags the window's edge while a full-HD movie plays: every new size
// of the picture makes the decoder convert at another size while it decodes
// ahead. The program lives through it and the pictures go on.
TEST_F(PlaybackJourney, ResizingTheWindowWhileAFullHdMoviePlaysKeepsThePicturesComing) {
    const fs::path root = cardFolder.Path() / "fullhd";
    fs::create_directories(root / "NORMAL");
    const std::string movie =
        fixtures::MakeMovie("fullhd_40s.mp4", {"--frames", "1200", "--size", "1920x1080", "--start", "20261208120000"});
    fs::copy_file(movie, root / "NORMAL" / "A0001_20261208120000.mp4");
    ASSERT_NO_FATAL_FAILURE(OpenCard(Dump("0-empty"), root));
    ASSERT_TRUE(app->Ok("play " + std::to_string(REC_LIST_NORMAL) + " 0"));
    ASSERT_TRUE(app->Until([&] { return Number("play") == PLAYING && Number("position") > 0; })) << app->Send("state");
    // The X window itself, resized as a window manager does it.
    std::string window;
    std::istringstream ids(
        ShellOutput("xdotool search --onlyvisible --pid " + std::to_string(app->Pid()) + " 2>/dev/null"));
    ids >> window;
    ASSERT_FALSE(window.empty()) << "no window of the program on the display";
    // Sizes on both sides of the movie's, odd and even, as a drag leaves them:
    // every other one through the X server, the rest as the program's own placement.
    constexpr int kSizes[][2] = {{1600, 1000}, {1201, 777}, {900, 640}, {1433, 901}, {1000, 700}, {1599, 999}};
    for (int i = 0; i < 48; ++i) {
        const std::string w = std::to_string(kSizes[i % std::size(kSizes)][0]);
        const std::string h = std::to_string(kSizes[i % std::size(kSizes)][1]);
        if (i % 2) ShellOutput("xdotool windowsize " + window + " " + w + " " + h);
        else ASSERT_TRUE(app->Ok("place-window 0 0 " + w + " " + h)) << "the program did not answer resize " << i;
        // at a hand's pace
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 10 * (i % 6)));
    }
    ASSERT_TRUE(app->Ok("place-window 0 0 1600 1000"));
    ASSERT_TRUE(app->Ok("wait-idle")) << "the program did not live through the resizes";
    // The pictures go on: the play moves and the movie's place shows new pictures.
    const Rect place = PanelRect(PANEL_SLOT_MOVIE);
    const int from = Number("position");
    plat::DecodedPng before = Dump("1-resized");
    ASSERT_TRUE(app->Until([&] {
        const plat::DecodedPng now = Dump("2-playing");
        return Number("position") > from + 500 && Changed(before, now, place) > 0;
    })) << app->Send("state");
    EXPECT_EQ(app->Close(), 0);
}

TEST_F(PlaybackJourney, TheVolumeBarShowsOnHoverAndTheButtonMutesAndUnmutes) {
    OpenCard(Dump("0-empty"));
    const Rect control = PanelRect(PANEL_SLOT_MOVIE_CONTROL);
    const int x = control.right - 62, y = control.CentreY();
    // The bar hides a second after the pointer stops: point again each round.
    ASSERT_TRUE(app->Until([&] {
        return app->Ok("move " + std::to_string(x - 1) + " " + std::to_string(y)) &&
               app->Ok("move " + std::to_string(x) + " " + std::to_string(y)) && Shown(PANEL_SLOT_VOLUME_BAR);
    })) << app->Send("state");
    Dump("1-volume-bar");
    const int volume = Number("volume");
    for (const int muted : {1, 0}) {
        ASSERT_TRUE(Press(x, y)) << pressRefused;
        ASSERT_TRUE(app->Until([&] { return Number("muted") == muted; })) << app->Send("state");
        EXPECT_EQ(Number("volume"), volume);
        Dump(muted ? "2-muted" : "3-unmuted");
    }
}

}  // namespace
}  // namespace apptest
