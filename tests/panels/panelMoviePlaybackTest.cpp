// The movie panel on the real decoder and sound (dummy audio driver), playing
// generated movies whose picture is one flat colour per second, with the real
// information panels taking each shown picture's record.
#include "testSupport.h"
#include "fixtures/historyLogFixture.h"
#include "fixtures/movieFixture.h"
#include "panels/calendarSource.h"
#include "panels/panelLogPlay.h"
#include "panelHarness.h"
#include "panels/panelAccGraph.h"
#include "panels/panelCompass.h"
#include "panels/panelMovie.h"
#include "panels/panelMovieInfo.h"
#include "panels/panelSpeedMeter.h"
#include "playback/clockedSound.h"
#include "playback/decoderFfmpeg.h"
#include "recording/dataReader.h"
#include "recording/panelRecInfoData.h"
#include "render/drawerGdi.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"
#include "shell/harness/manualTimerClock.h"
#include "shell/harness/pixelProbe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <mutex>
#include <set>

namespace {

using namespace paneltest;

constexpr int kFps = 10;

// The colour makeMovie.py --picture colours gives second s (0x00BBGGRR).
long SecondColour(int second) {
    const int c = second % 7 + 1;
    return (c & 1 ? 0xFFL : 0) | (c & 2 ? 0xFF00L : 0) | (c & 4 ? 0xFF0000L : 0);
}

bool Near(long a, long b) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs((a >> shift & 0xFF) - (b >> shift & 0xFF)) > 48) return false;
    return true;
}

// The second whose colour a pixel shows within `seconds` of the movie, or -1.
int SecondOf(long pixel, int seconds) {
    for (int s = 0; s < seconds && s < 7; ++s)
        if (Near(pixel, SecondColour(s))) return s;
    return -1;
}

// The largest step in brightness between neighbours along the middle row:
// one-pixel stripes shown at their own size step by 255, halved they are grey.
int LargestStepAcross(const _KOV_SPicHandle* picture) {
    int most = 0;
    const int y = picture->height / 2;
    for (int x = picture->width / 4; x < picture->width * 3 / 4; ++x) {
        const long a = harness::PixelAt(picture, x, y), b = harness::PixelAt(picture, x + 1, y);
        most = std::max(most, static_cast<int>(std::abs((a >> 8 & 0xFF) - (b >> 8 & 0xFF))));
    }
    return most;
}

std::string ColourMovie(const std::string& name, int seconds) {
    return fixtures::MakeMovie(name, {"--picture", "colours", "--frames", std::to_string(seconds * kFps), "--rate",
                                      std::to_string(kFps), "--size", "160x120"});
}

// The decoders a movie panel makes, each with a sound output paced by the
// media clock, and a barrier on the workers of those that live.
class ClockedDecoders {
public:
    DecoderMaker Maker() {
        return [this] { return new Decoder(*this); };
    }
    // Waits until every live decoder's worker has handled what it was given.
    void Barrier() {
        // a decoder goes only once no barrier waits for it
        std::lock_guard<std::mutex> g(m_lock);
        for (KOV_CDecoderFfmpeg* d : m_live) d->SendThreadCommand(kNoCommand, 0, 0, kHangGuardMs);
    }

private:
    static constexpr int kNoCommand = 0x7F00;  // no decoder command: handling it does nothing
    static constexpr int kHangGuardMs = 30000;
    class Decoder : public KOV_CDecoderFfmpeg {
    public:
        explicit Decoder(ClockedDecoders& all) : m_all(all) {
            SetSoundMaker([] { return new test::ClockedSound(); });
            std::lock_guard<std::mutex> g(m_all.m_lock);
            m_all.m_live.insert(this);
        }
        ~Decoder() override {
            std::lock_guard<std::mutex> g(m_all.m_lock);
            m_all.m_live.erase(this);
        }

    private:
        ClockedDecoders& m_all;
    };
    std::mutex m_lock;
    std::set<KOV_CDecoderFfmpeg*> m_live;  // guarded by m_lock
};

// The movie panel made anew on decoders whose sound plays on a hand-driven
// clock; each step of the clock waits until the panel handed the decoders
// their commands and the decoders their pictures back to the panel. The
// panel, with its decoders and threads, goes before the clock they sleep on.
class ClockedPanel {
public:
    ClockedPanel(RecordingOwner& owner, std::unique_ptr<RunningPanel<KOV_CPanelMovie>>& panel) : m_panel(panel) {
        panel = std::make_unique<RunningPanel<KOV_CPanelMovie>>(owner, 320, 240, true, decoders.Maker());
        clock.SetSettle([this] {
            if (!m_panel->Barrier()) return false;
            decoders.Barrier();
            return m_panel->Barrier();
        });
    }
    ~ClockedPanel() { m_panel.reset(); }
    ClockedPanel(const ClockedPanel&) = delete;
    ClockedPanel& operator=(const ClockedPanel&) = delete;

    harness::ManualTimerClock clock;
    ClockedDecoders decoders;

private:
    std::unique_ptr<RunningPanel<KOV_CPanelMovie>>& m_panel;
};

class MoviePlayback : public ::testing::Test {
protected:
    void SetUp() override {
        g_SettingValue.Values().PlayMode = PLAY_MODE_ONE_TIME;
        info = std::make_unique<RunningPanel<KOV_CPanelMovieInfo>>(owner, 0, 0, false);
        meter = std::make_unique<RunningPanel<KOV_CPanelSpeedMeter>>(owner, 0, 0, false);
        compass = std::make_unique<RunningPanel<KOV_CPanelCompass>>(owner, 200, 200, false);
        graph = std::make_unique<RunningPanel<KOV_CPanelAccGraph>>(owner, 520, 150, false);
        owner.Hold(PANEL_SLOT_MOVIE_INFO, info->get());
        owner.Hold(PANEL_SLOT_SPEED_METER, meter->get());
        owner.Hold(PANEL_SLOT_COMPASS, compass->get());
        owner.Hold(PANEL_SLOT_ACC_GRAPH, graph->get());
        panel = std::make_unique<RunningPanel<KOV_CPanelMovie>>(owner, 320, 240, true);
    }
    void TearDown() override {
        panel.reset();
        for (int id : {PANEL_ID_MOVIE_INFO, PANEL_ID_SPEED_METER, PANEL_ID_COMPASS, PANEL_ID_ACC_GRAPH})
            owner.Hold(PanelIdSlot(id), nullptr);
    }

    void Open(const _KOV_SRecDayItem& item) {
        (*panel)->PostThreadCommand(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(&item), 0);
        ASSERT_TRUE(owner.WaitFor("post", PANEL_CMD_DURATION_CHANGED));
    }
    long CentrePixel() { return harness::PixelAt((*panel)->GetPicture(), 160, 120); }
    // Checks `done` after every call of `code` (each presented frame by default)
    // until it holds; false when no post came within the hang guard.
    bool WaitUntil(const std::function<bool()>& done, shelltest::Code code = PANEL_CMD_UPDATE_RECORD,
                   const std::string& what = "post") {
        for (;;) {
            const size_t calls = owner.Count(what, code);
            panel->Barrier();
            if (done()) return true;
            if (!owner.WaitFor(what, code, calls + 1)) return false;
        }
    }
    bool WaitForSecond(int s, int seconds) {
        return WaitUntil([&] { return SecondOf(CentrePixel(), seconds) == s; });
    }
    // The play times the pictures told: the first notice, the opening's
    // length from the start, is left out.
    std::vector<int> PlayTimes() {
        std::vector<int> times;
        for (const OwnerCall& c : owner.Calls("post"))
            if (c.code == PANEL_CMD_PLAY_TIME) times.push_back(static_cast<int>(c.lParam));
        if (!times.empty()) times.erase(times.begin());
        return times;
    }
    // Waits until the picture on the panel came in a frame buffer this wide.
    bool WaitForPictureWidth(int width) {
        const bool came = WaitUntil(
            [&] {
                const int shown = (*panel)->CurrentFrame();
                return shown != -1 && (*panel)->FrameDrawer()->GetFrameBufferWidth(shown) == width;
            },
            PANEL_ID_MOVIE, "paint-now");
        // the picture is taken before it is drawn: its drawing ends before the barrier
        return came && panel->Barrier();
    }
    void PlayAndPause(const std::string& path) {
        _KOV_SRecDayItem item;
        item.files.push_back({Wide(path), 3000, 0, 0});
        item.duration = 3;
        Open(item);
        ASSERT_TRUE(owner.WaitFor("post", PANEL_CMD_UPDATE_RECORD, 3));
        Pause();
    }
    void Pause() {
        (*panel)->PostThreadCommand(PANEL_CMD_PAUSE, 0, 0);
        ASSERT_TRUE(owner.WaitFor("broadcast", PANEL_CMD_PAUSED));
        panel->Barrier();
        // The ticks stop once the decoder's worker takes the pause: a picture
        // handed over before that is drawn by the barriers below.
        if (auto* decoder = dynamic_cast<KOV_CDecoderFfmpeg*>((*panel)->CurrentFileDecoder())) {
            ASSERT_TRUE(decoder->SendThreadCommand(kNoDecoderCommand, 0, 0, 30000));
        }
        panel->Barrier();
        info->Barrier();
        meter->Barrier();
        compass->Barrier();
        graph->Barrier();
        panel->Barrier();
    }

    static constexpr int kNoDecoderCommand = 0x7F00;  // handling it does nothing
    RecordingOwner owner;
    std::unique_ptr<RunningPanel<KOV_CPanelMovieInfo>> info;
    std::unique_ptr<RunningPanel<KOV_CPanelSpeedMeter>> meter;
    std::unique_ptr<RunningPanel<KOV_CPanelCompass>> compass;
    std::unique_ptr<RunningPanel<KOV_CPanelAccGraph>> graph;
    std::unique_ptr<RunningPanel<KOV_CPanelMovie>> panel;
};

TEST_F(MoviePlayback, PictureAndInformationFollowTheMovieThroughSeeksAndSpeeds) {
    const int seconds = 6;
    const std::string path = ColourMovie("colours6.mp4", seconds);
    _KOV_SRecDayItem item;
    item.files.push_back({Wide(path), seconds * 1000, 0, 0});
    item.duration = seconds;
    Open(item);
    EXPECT_EQ((*panel)->Total(), seconds * 1000);
    // The picture changes with the movie's colour each second, in order.
    for (int s = 0; s < 3; ++s) ASSERT_TRUE(WaitForSecond(s, seconds)) << s;

    // The information panels took the record of the picture on screen.
    Pause();
    const int shown = SecondOf(CentrePixel(), seconds);
    ASSERT_GE(shown, 2);
    _KOV_SRecInfoItem current;
    PanelRecInfoData().GetCurrentRecord(&current);
    EXPECT_EQ(current.record.fileBlock.frame.pictureNumber / kFps, shown);
    EXPECT_EQ(current.record.recTime.second, shown);
    const auto texts = info->Drawer()->Texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[texts.size() - 3], L"2024/01/05(金) 12:34:0" + std::to_wstring(shown));
    for (int id : {PANEL_ID_MOVIE_INFO, PANEL_ID_SPEED_METER, PANEL_ID_COMPASS, PANEL_ID_ACC_GRAPH}) {
        size_t updates = 0;
        for (const OwnerCall& c : owner.Calls("post"))
            updates += c.code == PANEL_CMD_UPDATE_RECORD && c.slot == PanelIdSlot(id);
        EXPECT_GE(updates, 20u) << std::hex << id;
    }

    // Seek to 50 %: the picture follows.
    (*panel)->PostThreadCommand(PANEL_CMD_SEEK_GRAB, 0, 0);
    (*panel)->PostThreadCommand(PANEL_CMD_SEEK_DRAG, seconds * 500, 0);
    (*panel)->PostThreadCommand(PANEL_CMD_SEEK_RELEASE, seconds * 500, 0);
    ASSERT_TRUE(WaitForSecond(seconds / 2, seconds));
    (*panel)->PostThreadCommand(PANEL_CMD_PLAY, 0, 0);

    // Faster three times and back again.
    for (int i = 0; i < 3; ++i) (*panel)->PostThreadCommand(PANEL_CMD_CHANGE_SPEED, 1, 0);
    panel->Barrier();
    EXPECT_EQ((*panel)->SpeedIndex(), 6);
    EXPECT_TRUE((*panel)->FastTimerOn());
    for (int i = 0; i < 3; ++i) (*panel)->PostThreadCommand(PANEL_CMD_CHANGE_SPEED, 0, 0);
    panel->Barrier();
    EXPECT_EQ((*panel)->SpeedIndex(), SPEED_INDEX_NORMAL);
    // Its last tick plays on from where the fast forward got to and ends the timer.
    EXPECT_TRUE(WaitUntil([&] { return !(*panel)->FastTimerOn(); }));

    // Slower: half speed, and the picture still moves on.
    (*panel)->PostThreadCommand(PANEL_CMD_CHANGE_SPEED, 0, 0);
    panel->Barrier();
    EXPECT_EQ((*panel)->SpeedIndex(), 2);
    const int now = SecondOf(CentrePixel(), seconds);
    if (now >= 0 && now + 1 < seconds) {
        EXPECT_TRUE(WaitForSecond(now + 1, seconds));
    }
}

TEST_F(MoviePlayback, TwoFilesPlayAsOneWithoutAGap) {
    const std::string a = ColourMovie("colours2a.mp4", 2);
    const std::string b = ColourMovie("colours2b.mp4", 2);
    _KOV_SRecDayItem item;
    item.files.push_back({Wide(a), 2000, 0, 0});
    item.files.push_back({Wide(b), 2000, 0, 0});
    item.duration = 4;
    Open(item);
    EXPECT_EQ((*panel)->Total(), 4000);
    // Each file starts over with the first second's colour; the play time runs on.
    ASSERT_TRUE(WaitForSecond(1, 2));
    ASSERT_TRUE(owner.WaitFor("broadcast", PANEL_CMD_PAUSED)) << "the one-time entry stops at its end";
    // After the whole length it shows the start again.
    ASSERT_TRUE(WaitUntil([&] { return PlayTimes().back() == 0; }, PANEL_CMD_PLAY_TIME));
    const std::vector<int> times = PlayTimes();
    ASSERT_GE(times.size(), 5u);
    // A second's notice comes with its first picture drawn: on a loaded
    // machine a picture the sound hurries on may find the panel still
    // drawing and be dropped, and the notice then comes a picture or so later.
    for (size_t i = 1; i + 2 < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 1000, 3 * 1000 / kFps) << i;
    EXPECT_EQ(times[times.size() - 2], 4000);
    EXPECT_EQ(times.back(), 0);
}

// The decoder writes an untransformed picture at the size it is drawn at. A
// paused picture that is zoomed or gets a larger panel is presented again
// from the movie's own picture, never enlarged from the small one: its
// one-pixel stripes show.
TEST_F(MoviePlayback, APausedPictureIsPresentedAgainAtTheSizeItIsDrawn) {
    PlayAndPause(fixtures::MakeMovie("stripes640.mp4", {"--picture", "stripes", "--frames", std::to_string(3 * kFps),
                                                        "--rate", std::to_string(kFps), "--size", "640x480"}));
    const struct {
        const char* what;
        std::function<void()> act;
        int bufferWidth;
        bool stripes;
    } steps[] = {
        {"fitted into half the movie's size", [] {}, 320, false},
        {"zoomed in", [&] { (*panel)->PostThreadCommand(PANEL_CMD_ZOOM, ZOOM_IN, 0); }, 640, true},
        {"zoom undone", [&] { (*panel)->PostThreadCommand(PANEL_CMD_ZOOM, ZOOM_RESET, 0); }, 320, false},
        {"panel at the movie's size", [&] { (*panel)->Resize(640, 480); }, 640, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        ASSERT_TRUE(WaitForPictureWidth(step.bufferWidth));
        const int largest = LargestStepAcross((*panel)->GetPicture());
        if (step.stripes) EXPECT_GT(largest, 200);
        else EXPECT_LT(largest, 40);
    }
    EXPECT_EQ((*panel)->PlayStateNow(), PLAY_STATE_PAUSED);
}

// The picture the decoder scaled looks as the drawer would have scaled the
// movie's own picture.
TEST_F(MoviePlayback, TheDecoderScaledPictureMatchesTheDrawerScaledOne) {
    (*panel)->Resize(640, 480);
    PlayAndPause(fixtures::MakeMovie("test640.mp4", {"--picture", "test", "--frames", std::to_string(3 * kFps),
                                                     "--rate", std::to_string(kFps), "--size", "640x480"}));
    ASSERT_TRUE(WaitForPictureWidth(640));
    KOV_CDrawerGdi expected;
    expected.Attach(320, 240, 1);
    expected.SetStretchQuality(STRETCH_QUALITY_HIGH);
    // the shown picture's buffer is the panel's until another picture replaces it
    expected.StretchSmooth((*panel)->FrameDrawer()->GetFrameBufferPicture((*panel)->CurrentFrame()), 0, 0, 320, 240);
    (*panel)->Resize(320, 240);
    ASSERT_TRUE(WaitForPictureWidth(320));
    const _KOV_SPicHandle* shown = (*panel)->GetPicture();
    const _KOV_SPicHandle* want = expected.GetCurrentPicture();
    ASSERT_EQ(shown->width, 320);
    long sum = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const long a = harness::PixelAt(shown, x, y), b = harness::PixelAt(want, x, y);
            for (int shift = 0; shift < 24; shift += 8) sum += std::abs((a >> shift & 0xFF) - (b >> shift & 0xFF));
        }
    EXPECT_LT(static_cast<double>(sum) / (320 * 240 * 3), 4.0);
}

// Every picture of a play is drawn or dropped; the next open starts the
// count over, also of the pictures the sound timed, and every one of those is
// in step with its sound. The clock is moved by hand, with the decoders'
// sound on it, so that holds however loaded the machine is.
TEST_F(MoviePlayback, PlayFiguresCountThePicturesOfTheOpenEntry) {
    ClockedPanel clocked(owner, panel);
    harness::ManualTimerClock& clock = clocked.clock;
    const std::string movie = ColourMovie("colours2a.mp4", 2);
    _KOV_SRecDayItem item;
    item.files.push_back({Wide(movie), 2000, 0, 0});
    item.duration = 2;
    for (int play = 0; play < 2; ++play) {
        SCOPED_TRACE(play);
        const size_t pauses = owner.Count("broadcast", PANEL_CMD_PAUSED);
        Open(item);
        for (int ms = 0; ms < 10000 && owner.Count("broadcast", PANEL_CMD_PAUSED) == pauses; ms += 100)
            ASSERT_TRUE(clock.Advance(100));
        ASSERT_GT(owner.Count("broadcast", PANEL_CMD_PAUSED), pauses) << "the one-time entry stops at its end";
        panel->Barrier();
        const MoviePlayFigures figures = (*panel)->PlayFigures();
        // The rewind to the start at the end may draw one picture more.
        EXPECT_GE(figures.drawn + figures.dropped, 2 * kFps);
        EXPECT_LE(figures.drawn + figures.dropped, 2 * kFps + 1);
        EXPECT_GT(figures.skewSamples, 0);
        EXPECT_LE(figures.skewSamples, figures.drawn + figures.dropped);
        // the sound is heard a device period (85 ms) after the first picture;
        // from then on the pictures are in step with it
        EXPECT_LT(figures.skewAbsMax, 1.0 / kFps);
        EXPECT_LT(figures.skewAbsSum / figures.skewSamples, 0.5 / kFps);
    }
}

// Slower and faster speeds, one step after another, and the fast play's
// jumps step the sound only in the state each step is for: the log tells of
// no playback step that failed. The clock is moved by hand, with the
// decoders' sound on it.
TEST_F(MoviePlayback, SpeedChangesStepTheSoundInItsOwnState) {
    ClockedPanel clocked(owner, panel);
    harness::ManualTimerClock& clock = clocked.clock;
    const std::string movie = ColourMovie("colours6.mp4", 6);
    _KOV_SRecDayItem item;
    item.files.push_back({Wide(movie), 6000, 0, 0});
    item.duration = 6;
    for (const int faster : {0, 1}) {
        SCOPED_TRACE(faster ? "faster" : "slower");
        diag::Capture log(LogLevel::Warning);
        Open(item);
        ASSERT_TRUE(clock.Advance(500));
        for (int step = 0; step < (faster ? 3 : 2); ++step) {
            (*panel)->PostThreadCommand(PANEL_CMD_CHANGE_SPEED, faster, 0);
            ASSERT_TRUE(clock.Advance(700));
        }
        EXPECT_EQ((*panel)->SpeedIndex(), faster ? 6 : 1);
        EXPECT_FALSE(log.Contains("playback step failed")) << log.Text();
    }
}

// A file joined part way (an event movie after the continuous file that
// covers its start) plays from its offset, not from the key frame before it,
// and its share ends with the file: the play time runs on without a step back.
TEST_F(MoviePlayback, AFileJoinedPartWayPlaysFromItsOffsetToItsEnd) {
    const std::string a = ColourMovie("colours2c.mp4", 2);
    const std::string b = ColourMovie("colours6b.mp4", 6);  // key frames at 0 s and 3 s
    _KOV_SRecDayItem item;
    item.files.push_back({Wide(a), 2000, 0, 0});
    item.files.push_back({Wide(b), 6000, 2000, 0});
    item.duration = 6;
    Open(item);
    EXPECT_EQ((*panel)->Total(), 6000);
    ASSERT_TRUE(owner.WaitFor("broadcast", PANEL_CMD_PAUSED)) << "the one-time entry stops at its end";
    ASSERT_TRUE(WaitUntil([&] { return PlayTimes().back() == 0; }, PANEL_CMD_PLAY_TIME));
    const std::vector<int> times = PlayTimes();
    ASSERT_GE(times.size(), 3u);
    // A loaded machine may skip a second's notice, never step back or leap.
    for (size_t i = 1; i + 1 < times.size(); ++i) {
        EXPECT_GT(times[i] - times[i - 1], 0) << i;
        EXPECT_LE(times[i] - times[i - 1], 2000) << i;
    }
    EXPECT_EQ(times[times.size() - 2], 6000);
    EXPECT_EQ(times.back(), 0);
}

// A file of the entry that cannot be played (not a movie, or cut short before
// its index) is skipped with a warning naming it; the files around it play as one.
TEST_F(MoviePlayback, FilesThatCannotBePlayedAreSkippedAndTheRestPlays) {
    diag::Capture log;
    const std::string a = ColourMovie("colours2a.mp4", 2);
    const std::string b = ColourMovie("colours2b.mp4", 2);
    fixtures::TempFolder folder;
    const std::string garbage = (folder.Path() / "garbage.mp4").string();
    const std::string cut = (folder.Path() / "cut.mp4").string();
    std::ofstream(garbage, std::ios::binary) << std::string(4096, '\x5A');
    std::filesystem::copy_file(b, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(b) / 3);
    _KOV_SRecDayItem item;
    for (const std::string* file : {&garbage, &a, &cut, &b}) item.files.push_back({Wide(*file), 2000, 0, 0});
    item.duration = 8;
    Open(item);
    ASSERT_TRUE(owner.WaitFor("broadcast", PANEL_CMD_PAUSED)) << "the one-time entry stops at its end";
    EXPECT_EQ((*panel)->Total(), 4000);
    const std::vector<int> times = PlayTimes();
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(*std::max_element(times.begin(), times.end()), 4000);
    EXPECT_TRUE(log.Contains("file 0 of the entry cannot be played and is skipped"));
    EXPECT_TRUE(log.Contains("file 2 of the entry cannot be played and is skipped"));
}

// A movie of the entry that ends before its first picture (every byte of its
// media zero), or that has no picture to show at all (a movie header alone,
// whose tables claim 4,294,967,295 samples), ends its play with the notice
// of a damaged movie naming it, and the entry goes on as after any other
// file that ended. An entry of such a movie alone stops instead of waiting
// for a picture that never comes.
TEST_F(MoviePlayback, ADamagedMovieEndsItsPlayWithANoticeAndTheEntryGoesOn) {
    const std::string a = ColourMovie("colours2a.mp4", 2);
    const std::string b = ColourMovie("colours2b.mp4", 2);
    const std::string blank = fixtures::Movie("blank");
    const std::string hollow = fixtures::Movie("hollow");
    const int blankMs = fixtures::ReadFacts(blank).durationMs;
    const struct {
        const char* what;
        std::vector<const std::string*> files;
        const wchar_t* damaged;
        int total;  // 0: nothing plays
    } cases[] = {
        {"ends before its first picture", {&a, &blank, &b}, L"blank.mp4", 4000 + blankMs},
        {"has no picture", {&hollow, &a, &b}, L"hollow.mp4", 4000},
        {"alone", {&hollow}, L"hollow.mp4", 0},
    };
    DataReader().TakeLeftOut();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        owner.Clear();
        _KOV_SRecDayItem item;
        for (const std::string* file : c.files) item.files.push_back({Wide(*file), 2000, 0, 0});
        item.duration = c.total / 1000;
        (*panel)->PostThreadCommand(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(&item), 0);
        // the one-time entry stops at its end, or at once
        ASSERT_TRUE(owner.WaitFor("broadcast", PANEL_CMD_PAUSED));
        ASSERT_TRUE(panel->Barrier());
        // the notice of the files the data reader could not show
        std::vector<WPARAM> notices;
        for (const OwnerCall& call : owner.Calls("window"))
            if (call.code == MAIN_MSG_FILES_LEFT_OUT) notices.push_back(call.wParam);
        EXPECT_EQ(notices, std::vector<WPARAM>{reinterpret_cast<WPARAM>(&DataReader())});
        EXPECT_EQ(owner.Count("window", MAIN_MSG_PLAY_FAILED), 0u) << "the damaged movie was told of twice";
        const std::vector<_KOV_SRecLeftOut> leftOut = DataReader().TakeLeftOut();
        ASSERT_EQ(leftOut.size(), 1u);
        EXPECT_EQ(leftOut[0].name, c.damaged);
        EXPECT_EQ(leftOut[0].reason, REC_LEFT_OUT_DAMAGED);
        if (c.total == 0) {
            EXPECT_FALSE((*panel)->HasEntry());
            EXPECT_EQ((*panel)->PlayStateNow(), PLAY_STATE_STOPPED);
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return PlayTimes().back() == 0; }, PANEL_CMD_PLAY_TIME));
        EXPECT_EQ((*panel)->Total(), c.total);
        const std::vector<int> times = PlayTimes();
        EXPECT_EQ(*std::max_element(times.begin(), times.end()), c.total) << "the entry did not play to its end";
    }
}

// Picture by picture, the picture on screen, the record the information
// panels took and the play position agree: each picture comes at its own
// time, at one picture a second (parking and time-lapse recordings) too,
// also in the recorder's own layout (the pictures stamped 4.004 s ahead of
// their place, the sound and data frames from 0), and the play goes on past a
// sound that ends after 21 ms. A time sought shows the picture and record of
// that time.
TEST_F(MoviePlayback, PictureRecordAndPositionAgreeOnEveryPicture) {
    constexpr int kPictures = 6;
    constexpr int kPeriodMs = 1001;
    const struct {
        const char* movie;
        std::vector<std::string> options;
    } cases[] = {{"colours-1fps.mp4", {}},
                 {"colours-1fps-recorder.mp4", {"--picture-offset-ms", "4004"}},
                 {"colours-1fps-sound21ms.mp4", {"--audio-ms", "21"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.movie);
        std::vector<std::string> options{"--picture", "colours",   "--frames", std::to_string(kPictures),
                                         "--rate",    "1000/1001", "--size",   "160x120"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const std::string path = fixtures::MakeMovie(c.movie, options);
        _KOV_SRecDayItem item;
        item.files.push_back({Wide(path), kPictures * kPeriodMs, 0, 0});
        item.duration = kPictures;
        owner.Clear();
        Open(item);
        // after every record sent to the information panels: what is shown
        struct Shown {
            int picture, record, position;
        };
        std::vector<Shown> shown;
        ASSERT_TRUE(WaitUntil([&] {
            _KOV_SRecInfoItem current;
            PanelRecInfoData().GetCurrentRecord(&current);
            shown.push_back({SecondOf(CentrePixel(), kPictures), current.record.fileBlock.frame.pictureNumber,
                             (*panel)->Position()});
            return shown.back().record == kPictures - 1;
        }));
        std::vector<int> records;
        for (const Shown& s : shown) {
            SCOPED_TRACE(testing::Message() << "record " << s.record);
            // a picture may just have come between the three looks
            EXPECT_NEAR(s.picture, s.record, 1);
            EXPECT_NEAR(s.position, s.record * kPeriodMs, kPeriodMs * 3 / 2);
            if (records.empty() || records.back() != s.record) records.push_back(s.record);
        }
        // one after the other, each while it was on screen
        std::vector<int> all(kPictures);
        for (int k = 0; k < kPictures; ++k) all[k] = k;
        EXPECT_EQ(records, all);
        // the one-time entry stops at its end and shows its start again
        ASSERT_TRUE(owner.WaitFor("broadcast", PANEL_CMD_PAUSED));
        ASSERT_TRUE(WaitUntil([&] { return PlayTimes().back() == 0; }, PANEL_CMD_PLAY_TIME));
        // 3.5 s into the recording the fourth picture is on screen; the next
        // case starts from the first one again
        for (const int sought : {3, 0}) {
            SCOPED_TRACE(testing::Message() << "sought picture " << sought);
            (*panel)->PostThreadCommand(PANEL_CMD_SEEK_GRAB, 0, 0);
            (*panel)->PostThreadCommand(PANEL_CMD_SEEK_RELEASE, sought * kPeriodMs + kPeriodMs / 2, 0);
            ASSERT_TRUE(WaitUntil([&] {
                _KOV_SRecInfoItem current;
                PanelRecInfoData().GetCurrentRecord(&current);
                return current.record.fileBlock.frame.pictureNumber == sought;
            }));
            EXPECT_EQ((*panel)->Position(), sought * kPeriodMs);
            // the picture goes to the screen once the record panels drew its record
            EXPECT_TRUE(
                WaitUntil([&] { return SecondOf(CentrePixel(), kPictures) == sought; }, PANEL_ID_MOVIE, "paint-now"));
        }
    }
}

// A movie without a data stream plays like any other and its position with
// it; the log tells that it has no data, not that it cannot be played.
TEST_F(MoviePlayback, AMovieWithoutDataPlaysWithItsPosition) {
    diag::Capture log;
    const std::string path =
        fixtures::MakeMovie("colours2-nodata.mp4", {"--picture", "colours", "--frames", std::to_string(2 * kFps),
                                                    "--rate", std::to_string(kFps), "--size", "160x120", "--no-text"});
    _KOV_SRecDayItem item;
    item.files.push_back({Wide(path), 2000, 0, 0});
    item.duration = 2;
    Open(item);
    ASSERT_TRUE(owner.WaitFor("broadcast", PANEL_CMD_PAUSED)) << "the one-time entry stops at its end";
    // the play time of its second second, posted by its picture
    const std::vector<int> times = PlayTimes();
    EXPECT_NE(std::find(times.begin(), times.end(), 1000), times.end());
    EXPECT_TRUE(log.Contains("file 0 of the entry has no data")) << log.Text();
    EXPECT_FALSE(log.Contains("cannot be played")) << log.Text();
}

// A history log that names a movie not on the card gets no still, and the
// log says why, not just that something was thrown.
TEST_F(MoviePlayback, AStillOfAMovieNotOnTheCardLogsWhyItIsNotShown) {
    diag::Capture log(LogLevel::Warning);
    fixtures::TempFolder card;
    const std::string missing = (card.Path() / "NORMAL" / "A0001_20161231235000.mp4").string();
    owner.Hold(PANEL_SLOT_MOVIE, panel->get());
    (*panel)->PostThreadCommand(PANEL_CMD_STILL_MODE, 0, 0);
    ASSERT_EQ(PostShowStill(&owner, missing.c_str(), 1), 1);
    ASSERT_TRUE(panel->Barrier());
    EXPECT_TRUE(log.Contains("still picture not shown: decoder error 0: " + missing +
                             " cannot be opened as an MP4/MOV movie (No such file or directory)"))
        << log.Text();
    EXPECT_FALSE(log.Contains("std::exception")) << log.Text();
    EXPECT_EQ((*panel)->CurrentFrame(), -1);
    owner.Hold(PANEL_SLOT_MOVIE, nullptr);
}

TEST_F(MoviePlayback, HistoryLogPlaysWithTheStillsOfItsMovies) {
    fixtures::TempFolder card;
    fixtures::WriteFile(card.Path() / "LOG/20161231235000_0001.log", fixtures::MakeLog({.records = 3}));
    const std::string movie = ColourMovie("colours1.mp4", 1);
    std::filesystem::create_directories(card.Path() / "NORMAL");
    for (int i = 0; i < 3; ++i) {
        std::string name = fixtures::SampleMovie(i);
        name = name.substr(name.rfind('\\') + 1);
        std::filesystem::copy_file(movie, card.Path() / "NORMAL" / name);
    }
    _KOV_SRecCalendar calendar;
    calendar.root = card.Path().wstring();
    _KOV_SRecDayItem entry;
    entry.category = REC_LIST_LOG;
    entry.files.push_back({(card.Path() / "LOG/20161231235000_0001.log").wstring(), 0, 0, 0});
    calendar.items[REC_LIST_LOG].push_back(&entry);
    SetPanelCalendarSource([&] { return &calendar; });
    RunningPanel<KOV_CPanelLogPlay> log(owner, 0, 0, false);
    owner.Hold(PANEL_SLOT_MOVIE, panel->get());
    log->PostThreadCommand(PANEL_CMD_DATA_LOADED, 0, 0);
    log->PostThreadCommand(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(&entry), 0);

    // Three samples, then the rewind shows the first again, paused.
    ASSERT_TRUE(owner.WaitFor("broadcast", PANEL_CMD_PAUSED));
    ASSERT_TRUE(owner.WaitFor("post", PANEL_CMD_SHOW_STILL, 4));
    EXPECT_TRUE(WaitUntil([&] { return SecondOf(CentrePixel(), 1) == 0; }, PANEL_ID_MOVIE, "paint-now"))
        << "the still of the movie the sample names";
    EXPECT_EQ((*panel)->Mode(), MOVIE_MODE_STILL);

    // The information panels showed the samples: the recorder's clock of the first one at the end.
    info->Barrier();
    const auto texts = info->Drawer()->Texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_NE(texts[texts.size() - 3].find(L"2016/12/31"), std::wstring::npos);

    // The record panels answer the log panel: they finish before it goes.
    for (KOV_CPanelBase* p : {static_cast<KOV_CPanelBase*>(info->get()), static_cast<KOV_CPanelBase*>(meter->get()),
                              static_cast<KOV_CPanelBase*>(compass->get()), static_cast<KOV_CPanelBase*>(graph->get())})
        ASSERT_TRUE(Barrier(p));
    log.Stop();
    owner.Hold(PANEL_SLOT_MOVIE, nullptr);
    SetPanelCalendarSource({});
}

}  // namespace
