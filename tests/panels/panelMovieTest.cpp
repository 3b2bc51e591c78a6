// The movie panel on the stand-in decoder: playlist, seeks, speeds, skips,
// endings and the record fan-out.
#include "fakeDecoder.h"
#include "panels/calendarSource.h"
#include "panelHarness.h"
#include "panels/panelAccGraph.h"
#include "panels/panelAccPlot.h"
#include "panels/panelCompass.h"
#include "panels/panelMovie.h"
#include "panels/panelMovieControl.h"
#include "panels/panelMovieInfo.h"
#include "panels/panelSpeedMeter.h"
#include "panels/skinIndex.h"
#include "recording/dataReader.h"
#include "recording/panelRecInfoData.h"
#include "render/drawerGdi.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"
#include "shell/harness/pixelProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

namespace {

using namespace paneltest;

_KOV_SRecDayItem Entry(std::vector<std::wstring> paths, int secondsEach) {
    _KOV_SRecDayItem item;
    for (const auto& p : paths) item.files.push_back({p, secondsEach * 1000, 0, 0});
    item.duration = secondsEach * static_cast<int>(paths.size());
    return item;
}

// The five panels that show the current record, running and held in their
// slots of the owner while this lives.
struct RunningRecordPanels {
    explicit RunningRecordPanels(RecordingOwner& recording) : owner(recording) {
        for (auto [id, p] : panels) owner.Hold(PanelIdSlot(id), p);
    }
    ~RunningRecordPanels() {
        for (auto [id, p] : panels) owner.Hold(PanelIdSlot(id), nullptr);
    }
    // Every record sent to them so far is drawn.
    void Settle() {
        for (auto [id, p] : panels) ASSERT_TRUE(Barrier(p)) << std::hex << id;
    }

    RecordingOwner& owner;
    RunningPanel<KOV_CPanelMovieInfo> info{owner, 0, 0, false};
    RunningPanel<KOV_CPanelSpeedMeter> meter{owner, 0, 0, false};
    RunningPanel<KOV_CPanelCompass> compass{owner, 200, 200, false};
    RunningPanel<KOV_CPanelAccGraph> graph{owner, 520, 150, false};
    RunningPanel<KOV_CPanelAccPlot> plot{owner, 520, 150, false};
    const std::pair<int, KOV_CCommandPanel*> panels[5] = {{PANEL_ID_MOVIE_INFO, info.get()},
                                                          {PANEL_ID_SPEED_METER, meter.get()},
                                                          {PANEL_ID_COMPASS, compass.get()},
                                                          {PANEL_ID_ACC_GRAPH, graph.get()},
                                                          {PANEL_ID_ACC_PLOT, plot.get()}};
};

// Can keep the thread that posts the next play time until the panel has
// made that many seeks: a decoder's thread may be that slow while the panel
// answers the seek it has just told of.
class PlayTimeHoldingOwner : public RecordingOwner {
public:
    explicit PlayTimeHoldingOwner(FakeDecoderWorld& world) : m_world(world) {}
    int PostToPanel(int slot, PanelCmd code, WPARAM w, LPARAM l) override {
        if (code == PANEL_CMD_PLAY_TIME) {
            if (const size_t seeks = holdNextPlayTimeForSeeks.exchange(0)) {
                EXPECT_TRUE(m_world.WaitForCall("SeekToTime", seeks));
            }
        }
        return RecordingOwner::PostToPanel(slot, code, w, l);
    }
    std::atomic<size_t> holdNextPlayTimeForSeeks{0};  // 0: not held

private:
    FakeDecoderWorld& m_world;
};

class MovieFixture : public ::testing::Test {
protected:
    void SetUp() override {
        g_SettingValue.SetPlayMode(PLAY_MODE_ONE_TIME);
        world.AddMovie("/a.mp4", {64, 36, 10, 1000});
        world.AddMovie("/b.mp4", {32, 18, 10, 1000});
        world.AddMovie("/long.mp4", {64, 36, 10, 10000});
        world.AddMovie("/smooth.mp4", {64, 36, 30, 10000});
        panel = std::make_unique<RunningPanel<KOV_CPanelMovie>>(owner, 320, 180, true, [this] { return world.Make(); });
    }
    void TearDown() override {
        panel.reset();
        SetPanelCalendarSource({});
    }
    void Restart() {
        panel = std::make_unique<RunningPanel<KOV_CPanelMovie>>(owner, 320, 180, true, [this] { return world.Make(); });
    }
    size_t PostsTo(int id, shelltest::Code code) {
        size_t n = 0;
        for (const OwnerCall& c : owner.Calls("post")) n += c.code == code && c.slot == PanelIdSlot(id);
        return n;
    }

    // Opens the entry and waits until its background job told the total.
    FakeDecoder* Open(const _KOV_SRecDayItem& item, const std::string& first) {
        (*panel)->PostThreadCommand(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(&item), 0);
        EXPECT_TRUE(owner.WaitFor("post", PANEL_CMD_DURATION_CHANGED));
        EXPECT_TRUE(world.WaitForPlaying(first));
        Settle();
        return world.Playing();
    }
    void Settle() {
        world.Flush();
        panel->Barrier();
        panel->Barrier();
    }
    std::vector<int> PlayTimes() {
        std::vector<int> out;
        for (const OwnerCall& c : owner.Calls("post"))
            if (c.code == PANEL_CMD_PLAY_TIME) out.push_back(static_cast<int>(c.lParam));
        return out;
    }
    // One frame at a time, each drawn before the next comes (a faster stream drops frames).
    void Play(FakeDecoder* d, int first, int count) {
        for (int k = first; k < first + count; ++k) {
            d->EmitFrames(k, 1);
            Settle();
        }
    }
    long CentrePixel() { return harness::PixelAt((*panel)->GetPicture(), 160, 90); }

    FakeDecoderWorld world;
    PlayTimeHoldingOwner owner{world};
    std::unique_ptr<RunningPanel<KOV_CPanelMovie>> panel;
};

TEST(MovieSpeeds, TableOfSlowerAndFaster) {
    const int slower[] = {3, 0, 1, 2, 3, 4, 5};
    const int faster[] = {1, 2, 3, 4, 5, 6, 3};
    const int percent[] = {12, 25, 50, 100, 100, 100, 100};
    const int jump[] = {0, 0, 0, 0, 200, 400, 800};
    const int mode[] = {1, 1, 1, 0, 1, 1, 1};  // the sound plays at normal speed only
    for (int i = 0; i < SPEED_INDEX_COUNT; ++i) {
        EXPECT_EQ(NextSpeedIndex(i, 0), slower[i]) << i;
        EXPECT_EQ(NextSpeedIndex(i, 1), faster[i]) << i;
        EXPECT_EQ(SpeedPercent(i), percent[i]) << i;
        EXPECT_EQ(FastJumpMs(i), jump[i]) << i;
        EXPECT_EQ(SpeedMode(i), mode[i]) << i;
    }
    EXPECT_EQ(NextSpeedIndex(9, 1), 3);
    EXPECT_EQ(NextSpeedIndex(-1, 0), 3);
}

TEST(MovieSkips, StepGrowsWithTheRepeatCount) {
    const std::pair<int, int> cases[] = {{2, 1000}, {10, 1000}, {11, 2000}, {49, 5000}, {50, 5000}, {200, 5000}};
    for (auto [count, step] : cases) EXPECT_EQ(SkipStepMs(count), step) << count;
}

TEST_F(MovieFixture, TwoFilesPlayWithoutGapAndTheTotalIsTheirSum) {
    const auto item = Entry({L"/a.mp4", L"/b.mp4"}, 3);  // the calendar's rough length
    FakeDecoder* a = Open(item, "/a.mp4");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ((*panel)->Total(), 2000);
    EXPECT_EQ((*panel)->PlaylistSize(), 2);
    Play(a, 0, 10);
    a->EmitEndOfFile();
    ASSERT_TRUE(world.WaitForPlaying("/b.mp4"));
    Settle();
    FakeDecoder* b = world.Playing();
    Play(b, 0, 10);
    const std::vector<int> times = PlayTimes();
    EXPECT_EQ(times, (std::vector<int>{0, 0, 1000}))
        << "the opening's start, then once a second, continuing over the file change";
    EXPECT_EQ((*panel)->Position(), 1900);
    // The second file keeps the speed and gets frame buffers of its own size.
    ASSERT_EQ(world.Calls("PlayAtSpeed").size(), 1u);
    EXPECT_EQ(world.Calls("PlayAtSpeed")[0].a, 0) << "at normal speed with its sound";
    EXPECT_EQ((*panel)->FrameDrawer()->GetFrameBufferWidth(0), 32);

    Play(b, 7, 1);
    EXPECT_EQ(CentrePixel(), FrameColour(7));
    // Every presented frame went to the five record panels, the map and the
    // debug information panel.
    EXPECT_EQ(owner.Count("post", PANEL_CMD_UPDATE_RECORD), 21u * 7u);
    size_t debugUpdates = 0;
    for (const OwnerCall& c : owner.Calls("post"))
        debugUpdates += c.code == PANEL_CMD_UPDATE_RECORD && c.slot == PANEL_SLOT_DEBUG_INFO;
    EXPECT_EQ(debugUpdates, 21u);
    _KOV_SRecInfoItem current;
    PanelRecInfoData().GetCurrentRecord(&current);
    EXPECT_EQ(current.playlistTime, 1700);
    EXPECT_EQ(current.record.fileBlock.frame.pictureNumber, 7);
    EXPECT_DOUBLE_EQ(current.record.speed, 7 * 3.6);
    // Both files' data were scanned into the store and announced.
    ASSERT_TRUE(owner.WaitFor("post", PANEL_CMD_RECORD_BLOCKS_DONE, 3));
    ASSERT_NE(PanelRecInfoData().GetFileList(1), nullptr);
    EXPECT_EQ(PanelRecInfoData().GetFileList(1)->items.size(), 10u);
    EXPECT_EQ(PanelRecInfoData().GetFileList(1)->items[3].playlistTime, 1300);
}

// A picture narrower than the panel stands between bars of the background,
// the same as the background filled everywhere with the picture stretched
// over it.
TEST_F(MovieFixture, ANarrowPictureStandsBetweenBarsOfTheBackground) {
    world.AddMovie("/square.mp4", {36, 36, 10, 1000});
    const auto item = Entry({L"/square.mp4"}, 1);
    FakeDecoder* d = Open(item, "/square.mp4");
    ASSERT_NE(d, nullptr);
    Play(d, 0, 2);
    const RECT r = (*panel)->Transform().PictureRect();
    ASSERT_GT(r.left, 0) << "bars at both sides";
    _KOV_SPicHandle* frame = (*panel)->FrameDrawer()->GetFrameBufferPicture((*panel)->CurrentFrame());
    KOV_CDrawerGdi expected;
    expected.Attach(320, 180, 1);
    expected.SetStretchQuality(STRETCH_QUALITY_HIGH);
    expected.ClearWith(SKIN_COLOUR_PANEL_BACK);
    expected.StretchSmooth(frame, r.left, r.top, r.right - r.left, r.bottom - r.top);
    const _KOV_SPicHandle* shown = (*panel)->GetPicture();
    const _KOV_SPicHandle* want = expected.GetCurrentPicture();
    ASSERT_EQ(shown->stride * shown->height, want->stride * want->height);
    EXPECT_EQ(0, std::memcmp(shown->bits, want->bits, static_cast<size_t>(want->stride * want->height)));
}

// The owner waits only a moment for a resize and may compose before the
// panel's thread gets to it: the picture at the new size asks for its own
// repaint, or a paused movie would stay out of the window (full screen).
TEST_F(MovieFixture, AResizedPausedPictureAsksForItsRepaint) {
    const auto item = Entry({L"/a.mp4"}, 1);
    FakeDecoder* d = Open(item, "/a.mp4");
    ASSERT_NE(d, nullptr);
    Play(d, 0, 1);
    (*panel)->PostThreadCommand(PANEL_CMD_PAUSE, 0, 0);
    Settle();
    owner.Clear();
    (*panel)->Resize(640, 360);
    Settle();
    EXPECT_EQ(owner.Count("redraw", PANEL_ID_MOVIE), 1u);
    const _KOV_SPicHandle* shown = (*panel)->GetPicture();
    ASSERT_EQ(shown->width, 640);
    EXPECT_EQ(harness::PixelAt(shown, 320, 180), FrameColour(0));
}

TEST_F(MovieFixture, DragsWhileASeekIsInFlightGiveOneMoreSeekToTheNewestAndEachAnswerItsOwnTarget) {
    const auto item = Entry({L"/long.mp4"}, 10);
    FakeDecoder* d = Open(item, "/long.mp4");
    ASSERT_NE(d, nullptr);
    d->HoldSeeks();
    (*panel)->PostThreadCommand(PANEL_CMD_SEEK_GRAB, 0, 0);
    for (int i = 1; i <= 50; ++i) (*panel)->PostThreadCommand(PANEL_CMD_SEEK_DRAG, static_cast<WPARAM>(i * 100), 0);
    Settle();
    ASSERT_EQ(world.Calls("SeekToTime").size(), 1u);
    EXPECT_EQ(world.Calls("SeekToTime")[0].a, 100);
    // The next seek goes out while the answer's play time is still on its way.
    owner.holdNextPlayTimeForSeeks = 2;
    d->SeekAnswer(100);
    Settle();
    ASSERT_EQ(world.Calls("SeekToTime").size(), 2u);
    EXPECT_EQ(world.Calls("SeekToTime")[1].a, 5000);
    d->SeekAnswer(5000);
    Settle();
    EXPECT_EQ(world.Calls("SeekToTime").size(), 2u);
    EXPECT_EQ(CentrePixel(), FrameColour(50));
    EXPECT_EQ(PlayTimes(), (std::vector<int>{0, 100, 5000}))
        << "after the opening's start, the control bar hears each seek's own target";
}

TEST_F(MovieFixture, SeeksMadeWhileTheFilesLoadGoOutOnceTheyAreLoaded) {
    // The calendar's rough length (6 s) holds until the files are known (2 s).
    const auto item = Entry({L"/a.mp4", L"/b.mp4"}, 3);
    struct Case {
        bool paused;
        int target;
        int fileSeek;  // -1: none
        bool given;    // up, with a log line
    };
    const Case cases[] = {{true, 1500, 500, false}, {false, 1500, 500, false}, {false, 5000, -1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.paused ? "paused" : "playing") + " to " + std::to_string(c.target));
        Restart();
        world.ClearCalls();
        owner.Clear();
        diag::Capture log(LogLevel::Warning);
        world.HoldOpens("/b.mp4");
        (*panel)->PostThreadCommand(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(&item), 0);
        ASSERT_TRUE(world.WaitForPlaying("/a.mp4"));
        ASSERT_TRUE(world.WaitForHeldOpen());
        if (c.paused) (*panel)->PostThreadCommand(PANEL_CMD_PAUSE, 0, 0);
        (*panel)->PostThreadCommand(PANEL_CMD_SEEK_GRAB, 0, 0);
        (*panel)->PostThreadCommand(PANEL_CMD_SEEK_DRAG, 300, 0);
        (*panel)->PostThreadCommand(PANEL_CMD_SEEK_DRAG, 1200, 0);
        (*panel)->PostThreadCommand(PANEL_CMD_SEEK_RELEASE, static_cast<WPARAM>(c.target), 0);
        Settle();
        EXPECT_TRUE(world.Calls("SeekToTime").empty()) << "no file to seek in yet";

        world.ReleaseOpens();
        // What the panel does once the files are known, then its total.
        ASSERT_TRUE(c.fileSeek < 0 || world.WaitForCall("SeekToTime"));
        ASSERT_TRUE(c.paused || world.WaitForCall("ResumeAtSpeed"));
        ASSERT_TRUE(owner.WaitFor("post", PANEL_CMD_DURATION_CHANGED));
        Settle();
        EXPECT_EQ((*panel)->Total(), 2000);
        const auto seeks = world.Calls("SeekToTime");
        if (c.fileSeek >= 0) {
            ASSERT_EQ(seeks.size(), 1u) << "only the newest target";
            EXPECT_EQ(seeks[0].a, c.fileSeek);
            EXPECT_EQ(seeks[0].path, "/b.mp4");
            EXPECT_EQ(CentrePixel(), FrameColour(c.fileSeek / 100));
        } else {
            EXPECT_TRUE(seeks.empty());
        }
        EXPECT_EQ(world.Calls("ResumeAtSpeed").size(), c.paused ? 0u : 1u) << "the play goes on after the seek";
        EXPECT_EQ(log.Contains("seek to " + std::to_string(c.target) + " ms given up"), c.given) << log.Text();
    }
}

TEST_F(MovieFixture, SkipBackFromHalfASecondSeeksToZeroOnce) {
    const auto item = Entry({L"/long.mp4"}, 10);
    FakeDecoder* d = Open(item, "/long.mp4");
    ASSERT_NE(d, nullptr);
    Play(d, 0, 6);
    ASSERT_EQ((*panel)->Position(), 500);
    (*panel)->PostThreadCommand(PANEL_CMD_SKIP_BACK, 1, 0);
    Settle();
    (*panel)->PostThreadCommand(PANEL_CMD_SKIP_BACK, 2, 0);
    Settle();
    ASSERT_EQ(world.Calls("SeekToTime").size(), 1u);
    EXPECT_EQ(world.Calls("SeekToTime")[0].a, 0);
    (*panel)->PostThreadCommand(PANEL_CMD_SKIP_FORWARD, 1, 0);
    Settle();
    ASSERT_EQ(world.Calls("SeekToTime").size(), 2u);
    EXPECT_EQ(world.Calls("SeekToTime")[1].a, 1000);
}

TEST_F(MovieFixture, SpeedChangesReachTheDecoderAndTheControl) {
    const auto item = Entry({L"/long.mp4"}, 10);
    ASSERT_NE(Open(item, "/long.mp4"), nullptr);
    for (int i = 0; i < 3; ++i) (*panel)->PostThreadCommand(PANEL_CMD_CHANGE_SPEED, 0, 0);
    Settle();
    std::vector<int> percents;
    for (const DecoderCall& c : world.Calls("SetSpeed")) percents.push_back(c.b);
    EXPECT_EQ(percents, (std::vector<int>{50, 25, 12}));
    EXPECT_FALSE((*panel)->FastTimerOn());
    (*panel)->PostThreadCommand(PANEL_CMD_CHANGE_SPEED, 0, 0);  // from 1/8 back to normal
    (*panel)->PostThreadCommand(PANEL_CMD_CHANGE_SPEED, 1, 0);  // x2: 100 % and the fast timer
    Settle();
    EXPECT_EQ((*panel)->SpeedIndex(), 4);
    EXPECT_TRUE((*panel)->FastTimerOn());
    EXPECT_EQ(world.Calls("SetSpeed").back().b, 100);
    (*panel)->PostThreadCommand(PANEL_CMD_PAUSE, 0, 0);
    Settle();
    EXPECT_FALSE((*panel)->FastTimerOn());
    EXPECT_EQ((*panel)->SpeedIndex(), SPEED_INDEX_NORMAL);
}

// At the end of a file the entry waits a moment for the files still
// loading (a card that went away may hold them for long), then goes on with
// those known and says so.
TEST_F(MovieFixture, AnEndOfFileThatCannotWaitForTheNextFileSaysSo) {
    const auto item = Entry({L"/a.mp4", L"/b.mp4"}, 3);
    world.HoldOpens("/b.mp4");
    (*panel)->PostThreadCommand(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(&item), 0);
    ASSERT_TRUE(world.WaitForPlaying("/a.mp4"));
    ASSERT_TRUE(world.WaitForHeldOpen());
    FakeDecoder* a = world.Playing();
    Play(a, 0, 10);
    diag::Capture log(LogLevel::Warning);
    a->EmitEndOfFile();
    const bool said = log.WaitFor("the entry's files still loading", 30000);  // hang guard only
    world.ReleaseOpens();
    Settle();
    EXPECT_TRUE(said) << log.Text();
}

TEST_F(MovieFixture, OneTimeModeStopsPausedAtTheStart) {
    const auto item = Entry({L"/a.mp4"}, 1);
    FakeDecoder* a = Open(item, "/a.mp4");
    ASSERT_NE(a, nullptr);
    Play(a, 0, 10);
    a->EmitEndOfFile();
    // The rewind's seek answers from the decoder's thread: wait for the seek
    // itself, so the flush below takes its answer too.
    ASSERT_TRUE(world.WaitForCall("SeekToTime"));
    Settle();
    EXPECT_EQ((*panel)->PlayStateNow(), PLAY_STATE_PAUSED);
    EXPECT_EQ(owner.Count("broadcast", PANEL_CMD_PAUSED), 1u);
    EXPECT_EQ(world.Calls("SeekToTime").back().a, 0);
    EXPECT_EQ((*panel)->Position(), 0);
    const std::vector<int> times = PlayTimes();
    ASSERT_GE(times.size(), 2u);
    EXPECT_EQ(times[times.size() - 2], 1000) << "the end shows the whole length before the start";
    EXPECT_EQ(times.back(), 0);
}

TEST_F(MovieFixture, AStaleEndOfFileIsIgnored) {
    const auto item = Entry({L"/a.mp4", L"/b.mp4"}, 1);
    FakeDecoder* a = Open(item, "/a.mp4");
    ASSERT_NE(a, nullptr);
    world.ClearCalls();
    (*panel)->PostThreadCommand(MOVIE_CMD_END_OF_FILE, 1, 0);   // a file that is not current
    (*panel)->PostThreadCommand(MOVIE_CMD_END_OF_FILE, 0, -5);  // an earlier play of this file
    Settle();
    // The data scans close their own decoders as they end.
    for (const DecoderCall& c : world.Calls("Close")) EXPECT_NE(c.decoder, a->Id());
    EXPECT_EQ(world.Playing(), a);
    EXPECT_EQ((*panel)->CurrentFileIndex(), 0);
}

TEST_F(MovieFixture, AResetForgetsTheEntryAndTheControlShowsNoTimeAfterIt) {
    const auto item = Entry({L"/a.mp4", L"/b.mp4"}, 1);
    for (PanelCmd reset : {PANEL_CMD_RESET, PANEL_CMD_DRIVE_REMOVED, PANEL_CMD_RESET_SOURCE}) {
        FakeDecoder* a = Open(item, "/a.mp4");
        ASSERT_NE(a, nullptr) << reset;
        Play(a, 0, 3);
        owner.Clear();
        (*panel)->PostThreadCommand(reset, 0, 0);
        Settle();
        EXPECT_EQ((*panel)->PlayStateNow(), PLAY_STATE_STOPPED) << reset;
        EXPECT_EQ((*panel)->Total(), 0) << reset;
        EXPECT_EQ((*panel)->Position(), 0) << reset;
        // The G-sensor panels are emptied without waiting for them.
        EXPECT_EQ(PostsTo(PANEL_ID_ACC_GRAPH, PANEL_CMD_CLEAR_RECORDS), 1u) << reset;
        EXPECT_EQ(PostsTo(PANEL_ID_ACC_PLOT, PANEL_CMD_CLEAR_RECORDS), 1u) << reset;
        EXPECT_EQ(owner.Count("send", PANEL_CMD_CLEAR_RECORDS), 0u) << reset;
        // Whatever play time the closed decoders left in the control's queue,
        // the last one it gets is none.
        std::vector<OwnerCall> times;
        for (const OwnerCall& c : owner.Calls("post"))
            if (c.code == PANEL_CMD_PLAY_TIME && c.slot == PANEL_SLOT_MOVIE_CONTROL) times.push_back(c);
        ASSERT_FALSE(times.empty()) << reset;
        EXPECT_EQ(times.back().wParam, 0u) << reset;
        EXPECT_EQ(times.back().lParam, 0) << reset;
    }
}

// The card goes while the background job waits for one of the entry's files
// (the next file to play, or the next file's data scan): the reset does not
// wait for it. Every decoder closes at once, nothing of the entry reaches the
// panels after it, and what the job finds later is thrown away, read from
// the job's own copy of the files, not from the calendar that went.
TEST_F(MovieFixture, AResetWhileAFileStillOpensClosesEveryDecoderAtOnce) {
    struct Case {
        const char* waiting;
        int streams;  // of the open held
        int letPass;  // opens of the file before it
    };
    const Case cases[] = {{"the next file to play", DECODER_STREAM_ALL, 0},
                          {"the next data scan", DECODER_STREAM_DATA, 1}};
    const auto other = Entry({L"/long.mp4"}, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.waiting);
        Restart();
        world.ClearCalls();
        owner.Clear();
        auto item = std::make_unique<_KOV_SRecDayItem>(Entry({L"/a.mp4", L"/b.mp4"}, 1));
        world.HoldOpens("/b.mp4", c.streams, c.letPass);
        (*panel)->PostThreadCommand(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(item.get()), 0);
        ASSERT_TRUE(world.WaitForPlaying("/a.mp4"));
        ASSERT_TRUE(world.WaitForHeldOpen());
        world.Playing()->EmitFrames(0, 3);  // on their way as the card goes
        (*panel)->PostThreadCommand(PANEL_CMD_DRIVE_REMOVED, 0, 0);
        ASSERT_TRUE(panel->Barrier());
        EXPECT_EQ(world.HeldOpens(), 1) << "the reset waited for the card";
        EXPECT_EQ(world.Playing(), nullptr) << "the removed card's movie plays on";
        if (FakeDecoder* still = world.Playing()) still->EmitFrames(3, 3);
        item.reset();  // the calendar the entry came from is released
        Settle();
        const auto calls = owner.Calls();
        size_t reset = calls.size();
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].code == PANEL_CMD_PLAY_TIME && calls[i].wParam == 0 && calls[i].lParam == 0) reset = i;
        ASSERT_LT(reset, calls.size()) << "the control was told of the reset";
        for (size_t i = reset; i < calls.size(); ++i)
            EXPECT_NE(calls[i].code, PANEL_CMD_UPDATE_RECORD) << "a record after the reset, call " << i;
        EXPECT_EQ((*panel)->CurrentFrame(), -1) << "a picture after the reset";

        // The job's open returns; the next entry waits for nothing of the last one.
        world.ReleaseOpens();
        owner.Clear();
        ASSERT_NE(Open(other, "/long.mp4"), nullptr);
        EXPECT_EQ((*panel)->PlaylistSize(), 1);
        EXPECT_EQ((*panel)->Total(), 10000);
        std::map<int, std::string> last;  // decoder -> its last Open or Close
        for (const DecoderCall& call : world.Calls())
            if ((call.name == "Open" || call.name == "Close") && call.path != "/long.mp4")
                last[call.decoder] = call.name;
        for (const auto& [decoder, name] : last) EXPECT_EQ(name, "Close") << "decoder " << decoder << " left open";
    }
}

// A file that can no longer be opened or read on ends the play with a notice
// to the main window; the control shows play and the next entry plays.
TEST_F(MovieFixture, AFileThatCannotBeOpenedOrReadOnEndsThePlayWithANotice) {
    struct Case {
        const char* what;
        std::function<void(FakeDecoder*)> fault;
        const char* logged;
    };
    const Case cases[] = {
        {"the next file is gone",
         [&](FakeDecoder* a) {
             world.RemoveMovie("/b.mp4");
             a->EmitEndOfFile();
         },
         "file 1 of the entry can no longer be opened"},
        {"a seek into a file that is gone",
         [&](FakeDecoder*) {
             world.RemoveMovie("/b.mp4");
             (*panel)->PostThreadCommand(PANEL_CMD_SEEK_GRAB, 0, 0);
             (*panel)->PostThreadCommand(PANEL_CMD_SEEK_DRAG, 1500, 0);
         },
         "file 1 of the entry can no longer be opened"},
        {"a read error", [](FakeDecoder* a) { a->EmitEndOfFile(DECODER_STATUS_READ_ERROR); },
         "file 0 of the entry cannot be read on (decoder notice 9)"},
        {"a decoder error", [](FakeDecoder* a) { a->EmitStatus(DECODER_NOTIFY_ERROR, -1); },
         "the decoder of file 0 failed (notice 15, status -1)"},
    };
    const auto item = Entry({L"/a.mp4", L"/b.mp4"}, 1);
    const auto other = Entry({L"/long.mp4"}, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world.AddMovie("/b.mp4", {32, 18, 10, 1000});
        owner.Clear();
        FakeDecoder* a = Open(item, "/a.mp4");
        ASSERT_NE(a, nullptr);
        Play(a, 0, 3);
        owner.Clear();
        diag::Capture log(LogLevel::Warning);
        c.fault(a);
        ASSERT_TRUE(owner.WaitFor("window", MAIN_MSG_PLAY_FAILED));
        Settle();
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        EXPECT_FALSE(log.Contains("dropped command")) << log.Text();
        EXPECT_EQ(owner.Count("window", MAIN_MSG_PLAY_FAILED), 1u);
        EXPECT_EQ(owner.Count("broadcast", PANEL_CMD_PAUSED), 1u) << "the control shows play";
        EXPECT_EQ((*panel)->PlayStateNow(), PLAY_STATE_STOPPED);
        EXPECT_EQ((*panel)->Mode(), MOVIE_MODE_NONE);
        EXPECT_FALSE((*panel)->HasEntry());
        EXPECT_EQ(world.Playing(), nullptr);

        owner.Clear();
        ASSERT_NE(Open(other, "/long.mp4"), nullptr) << "the panel plays on after the notice";
        EXPECT_EQ((*panel)->PlayStateNow(), PLAY_STATE_PLAYING);
    }
}

// A file that cannot be read on before its first picture ends as a damaged
// movie does: the notice names it, and the entry goes on with the next file
// instead of breaking off as after a file that showed pictures.
TEST_F(MovieFixture, AReadErrorBeforeTheFirstPictureEndsTheFileAsDamaged) {
    const auto item = Entry({L"/a.mp4", L"/b.mp4"}, 1);
    DataReader().TakeLeftOut();
    FakeDecoder* a = Open(item, "/a.mp4");
    ASSERT_NE(a, nullptr);
    a->EmitEndOfFile(DECODER_STATUS_READ_ERROR);
    ASSERT_TRUE(world.WaitForPlaying("/b.mp4"));
    Settle();
    EXPECT_EQ(owner.Count("window", MAIN_MSG_PLAY_FAILED), 0u);
    EXPECT_EQ(owner.Count("window", MAIN_MSG_FILES_LEFT_OUT), 1u);
    const std::vector<_KOV_SRecLeftOut> leftOut = DataReader().TakeLeftOut();
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_EQ(leftOut[0].name, L"a.mp4");
    EXPECT_EQ(leftOut[0].reason, REC_LEFT_OUT_DAMAGED);
    EXPECT_EQ((*panel)->PlayStateNow(), PLAY_STATE_PLAYING);
}

// Without the media libraries no movie opens: the play ends with their
// notice rather than that of a file broken off, after one file was tried,
// and every later play fails the same way (the window tells the user once).
TEST_F(MovieFixture, MissingMediaLibrariesEndThePlayWithTheirOwnNotice) {
    world.librariesMissing = true;
    const auto item = Entry({L"/a.mp4", L"/b.mp4"}, 1);
    for (int play = 1; play <= 2; ++play) {
        SCOPED_TRACE(play);
        owner.Clear();
        world.ClearCalls();
        diag::Capture log(LogLevel::Warning);
        (*panel)->PostThreadCommand(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(&item), 0);
        ASSERT_TRUE(owner.WaitFor("window", MAIN_MSG_PLAY_FAILED));
        Settle();
        EXPECT_EQ(owner.Count("window", MAIN_MSG_PLAY_FAILED), 1u);
        EXPECT_EQ(owner.Window(MAIN_MSG_PLAY_FAILED).wParam, static_cast<WPARAM>(PLAY_FAILURE_LIBRARIES));
        EXPECT_EQ(world.Calls("Open").size(), 1u) << "no other file is tried";
        EXPECT_TRUE(log.Contains("the media libraries could not be loaded")) << log.Text();
        EXPECT_EQ(owner.Count("broadcast", PANEL_CMD_PAUSED), 1u) << "the control shows play";
        EXPECT_EQ((*panel)->PlayStateNow(), PLAY_STATE_STOPPED);
        EXPECT_EQ((*panel)->Mode(), MOVIE_MODE_NONE);
        EXPECT_FALSE((*panel)->HasEntry());
    }
    // A still (of a log played) is not shown, and the user hears the same.
    owner.Clear();
    owner.Hold(PANEL_SLOT_MOVIE, panel->get());
    (*panel)->PostThreadCommand(PANEL_CMD_STILL_MODE, 0, 0);
    PostShowStill(&owner, "/a.mp4", 4);
    ASSERT_TRUE(owner.WaitFor("window", MAIN_MSG_PLAY_FAILED));
    EXPECT_EQ(owner.Window(MAIN_MSG_PLAY_FAILED).wParam, static_cast<WPARAM>(PLAY_FAILURE_LIBRARIES));
    owner.Hold(PANEL_SLOT_MOVIE, nullptr);
}

// Until another entry's first picture the record panels show no record
// rather than the last entry's.
TEST_F(MovieFixture, OpeningAnotherEntryLeavesNoRecordPanelOnTheLastEntrysRecord) {
    RunningRecordPanels records(owner);
    const auto settleAll = [&] {
        Settle();
        records.Settle();
    };

    const auto first = Entry({L"/long.mp4"}, 10);
    const auto second = Entry({L"/a.mp4"}, 1);
    FakeDecoder* d = Open(first, "/long.mp4");
    ASSERT_NE(d, nullptr);
    Play(d, 0, 6);
    settleAll();
    EXPECT_EQ(records.info->ShownRecord().record.fileBlock.frame.pictureNumber, 5) << "the first entry's record shows";
    (*panel)->PostThreadCommand(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(&second), 0);
    ASSERT_TRUE(world.WaitForPlaying("/a.mp4"));
    settleAll();
    for (auto [id, p] : records.panels) {
        const _KOV_SRecInfoItem shown = p->ShownRecord();
        EXPECT_EQ(shown.record.fileBlock.frame.pictureNumber, 0) << std::hex << id;
        EXPECT_EQ(shown.playlistTime, 0) << std::hex << id;
    }
    // The record panels answer the movie panel: it goes first.
    panel.reset();
}

// A played picture goes to the screen once it is drawn, with the record
// panels that drew its record by then: one that draws it later joins the
// next picture's paint while the play goes on at 30 pictures a second, and
// asks for its own on a slower movie, at a slow speed and once the play
// stands still.
TEST_F(MovieFixture, APictureGoesToTheScreenWithoutWaitingForItsRecordPanels) {
    const auto item = Entry({L"/smooth.mp4"}, 10);
    FakeDecoder* d = Open(item, "/smooth.mp4");
    ASSERT_NE(d, nullptr);
    const LPARAM movie = (*panel)->RecordUser();
    const auto answerFromTheirThreads = [movie] {
        std::atomic<int> ownRepaints{0};
        std::vector<std::thread> threads;
        for (int id : kRecordPanelIds)
            threads.emplace_back([&, id] { ownRepaints += KOV_CMoviePresenter::OnPanelDrawn(id, movie); });
        for (auto& t : threads) t.join();
        return ownRepaints.load();
    };
    const int recordPanels = static_cast<int>(kRecordPanelIds.size());
    // A drawn picture is composed and put at once from the panel's thread.
    const auto paints = [&] {
        return owner.Calls("paint-now").size() + owner.Calls("redraws").size() + owner.Calls("redraw").size();
    };
    owner.Clear();
    Play(d, 0, 1);
    ASSERT_EQ(owner.Calls("paint-now").size(), 1u);
    EXPECT_EQ(owner.Calls("paint-now")[0].code, PANEL_ID_MOVIE);
    EXPECT_EQ(owner.Calls("paint-now")[0].wParam, 1u) << "no record panel answered, the picture goes alone";
    EXPECT_EQ(paints(), 1u);

    owner.Clear();
    EXPECT_EQ(answerFromTheirThreads(), 0);
    EXPECT_EQ(paints(), 0u) << "late answers wait for the next picture";
    Play(d, 1, 1);
    ASSERT_EQ(owner.Calls("paint-now").size(), 1u);
    EXPECT_EQ(owner.Calls("paint-now")[0].wParam, static_cast<WPARAM>(recordPanels + 1))
        << "the next picture takes them along";
    EXPECT_EQ(paints(), 1u);

    // Half speed puts 67 ms between pictures: a late panel shows its record now.
    (*panel)->PostThreadCommand(PANEL_CMD_CHANGE_SPEED, 0, 0);
    Settle();
    ASSERT_EQ((*panel)->SpeedIndex(), SPEED_INDEX_NORMAL - 1);
    Play(d, 2, 1);
    EXPECT_EQ(answerFromTheirThreads(), recordPanels) << "half speed";
    (*panel)->PostThreadCommand(PANEL_CMD_CHANGE_SPEED, 1, 0);
    Settle();
    ASSERT_EQ((*panel)->SpeedIndex(), SPEED_INDEX_NORMAL);

    (*panel)->PostThreadCommand(PANEL_CMD_PAUSE, 0, 0);
    Settle();
    EXPECT_EQ(KOV_CMoviePresenter::OnPanelDrawn(PANEL_ID_COMPASS, movie), 1) << "paused, no picture is coming";

    // With the real panels answering, every picture costs one request and
    // every record is shown, whether its panels join its paint or their own.
    RunningRecordPanels records(owner);
    (*panel)->PostThreadCommand(PANEL_CMD_PLAY, 0, 0);
    Settle();
    for (int k = 3; k <= 7; ++k) {
        SCOPED_TRACE(k);
        owner.Clear();
        Play(d, k, 1);
        records.Settle();
        EXPECT_EQ(paints(), 1u) << "one paint asked";
        EXPECT_EQ(records.info->ShownRecord().record.fileBlock.frame.pictureNumber, k);
    }

    // Ten pictures a second: the panels answering late paint on their own.
    const auto slow = Entry({L"/long.mp4"}, 10);
    d = Open(slow, "/long.mp4");
    ASSERT_NE(d, nullptr);
    Play(d, 0, 1);
    EXPECT_EQ(answerFromTheirThreads(), recordPanels) << "ten a second";
    panel.reset();
}

// The movie tells the control bar the time with the first picture of every
// second. On a movie of 30 pictures a second the bar's paint rides with a
// picture's, this one's or the next; on a slower one, or once the play stands
// still, the bar paints on its own at once.
TEST_F(MovieFixture, ThePlayTimeRidesWithAPicturesPaintWhenOneIsDueSoon) {
    RunningPanel<KOV_CPanelMovieControl> bar{owner, 900, 40, false};
    owner.Hold(PANEL_SLOT_MOVIE_CONTROL, bar.get());
    const auto barPaints = [&] { return owner.Count("redraw", PANEL_ID_MOVIE_CONTROL); };
    const auto playASecond = [&](FakeDecoder* d, int fps) {
        d->EmitStatus(DECODER_NOTIFY_PLAY);
        Play(d, 0, 1);
        ASSERT_TRUE(bar.Barrier());
        owner.Clear();
        // the next second's first picture tells the time, and one more takes a late bar along
        for (int k = 1; k <= fps + 1; ++k) {
            Play(d, k, 1);
            ASSERT_TRUE(bar.Barrier());
        }
        EXPECT_EQ(bar->Position(), 1000);
    };

    const auto smoothItem = Entry({L"/smooth.mp4"}, 10);
    FakeDecoder* d = Open(smoothItem, "/smooth.mp4");
    ASSERT_NE(d, nullptr);
    playASecond(d, 30);
    EXPECT_EQ(barPaints(), 0u);
    size_t joined = 0;
    for (const OwnerCall& c : owner.Calls("paint-now")) joined += c.code == PANEL_ID_MOVIE && c.wParam == 2;
    EXPECT_GE(joined, 1u) << "the movie's paint took the bar along";
    EXPECT_EQ(owner.Calls("paint-now").size() + owner.Calls("redraw").size() + owner.Calls("redraws").size(), 31u)
        << "one paint a picture";

    (*panel)->PostThreadCommand(PANEL_CMD_PAUSE, 0, 0);
    Settle();
    ASSERT_TRUE(bar.Barrier());
    owner.Clear();
    (*panel)->PostThreadCommand(PANEL_CMD_SEEK_RELEASE, 500, 0);
    panel->Barrier();
    Settle();
    ASSERT_TRUE(bar.Barrier());
    EXPECT_EQ(barPaints(), 1u) << "paused";

    const auto slowItem = Entry({L"/long.mp4"}, 10);
    d = Open(slowItem, "/long.mp4");
    ASSERT_NE(d, nullptr);
    playASecond(d, 10);
    EXPECT_EQ(barPaints(), 1u) << "ten pictures a second";
    owner.Hold(PANEL_SLOT_MOVIE_CONTROL, nullptr);
    panel.reset();
}

TEST_F(MovieFixture, AnEntryWithoutFilesIsIgnored) {
    _KOV_SRecDayItem empty;
    (*panel)->PostThreadCommand(PANEL_CMD_OPEN_ENTRY, reinterpret_cast<WPARAM>(&empty), 0);
    Settle();
    EXPECT_EQ((*panel)->Mode(), MOVIE_MODE_NONE);
    EXPECT_TRUE(world.Calls("Open").empty());
}

TEST_F(MovieFixture, PictureTransformsSurviveARestartThroughTheSettings) {
    const auto item = Entry({L"/long.mp4"}, 10);
    FakeDecoder* d = Open(item, "/long.mp4");
    ASSERT_NE(d, nullptr);
    Play(d, 0, 1);
    (*panel)->PostThreadCommand(PANEL_CMD_ZOOM, ZOOM_IN, 0);
    (*panel)->PostThreadCommand(PANEL_CMD_ROTATE, ROTATE_STEP_CW, 0);
    (*panel)->PostThreadCommand(PANEL_CMD_MOVE, MOVE_BY, MAKELPARAM(static_cast<WORD>(-6), 4));
    Settle();
    const KOV_CMovieTransform saved = (*panel)->Transform();
    ASSERT_EQ(saved.Flags(), DRAW_INFO_ZOOM | DRAW_INFO_ROTATE | DRAW_INFO_MOVE);
    panel.reset();
    EXPECT_EQ(g_SettingValue.Values().MovieDraw, saved.Flags());
    EXPECT_GT(g_SettingValue.Values().DrawInfoSize, 0);

    Restart();
    panel->Barrier();
    const KOV_CMovieTransform& restored = (*panel)->Transform();
    EXPECT_EQ(restored.Flags(), saved.Flags());
    EXPECT_EQ(restored.Save(), saved.Save());
    EXPECT_EQ(restored.TotalRotation(), saved.TotalRotation());

    // Stopping with nothing applied clears the stored transforms.
    (*panel)->PostThreadCommand(PANEL_CMD_ZOOM, ZOOM_RESET, 0);
    (*panel)->PostThreadCommand(PANEL_CMD_ROTATE, ROTATE_RESET, 0);
    (*panel)->PostThreadCommand(PANEL_CMD_MOVE, MOVE_RESET, 0);
    panel->Barrier();
    EXPECT_EQ((*panel)->Transform().Flags(), 0);
    panel.reset();
    EXPECT_EQ(g_SettingValue.Values().MovieDraw, 0);
    EXPECT_EQ(g_SettingValue.Values().DrawInfoSize, 0);
    Restart();
    panel->Barrier();
    EXPECT_EQ((*panel)->Transform().Flags(), 0);
}

TEST_F(MovieFixture, TransformCommandsApplyToAShownPictureAndAreAlwaysAcknowledged) {
    struct Case {
        PanelCmd command;
        WPARAM wParam;
        LPARAM lParam;
        int flag;      // applied once a picture is shown
        int ackPanel;  // 0: no acknowledgement
        PanelCmd ack;
    };
    const Case cases[] = {
        {PANEL_CMD_ZOOM, ZOOM_IN, 0, DRAW_INFO_ZOOM, 0, {}},
        {PANEL_CMD_ZOOM_RECT, MAKEWPARAM(40, 200), MAKELPARAM(20, 120), DRAW_INFO_ZOOM, 0, {}},
        {PANEL_CMD_ROTATE, ROTATE_STEP_CCW, 0, DRAW_INFO_ROTATE, PANEL_ID_MOVIE_DETAIL, PANEL_CMD_ROTATE_ACK},
        {PANEL_CMD_ROTATE, ROTATE_SNAP_CW, 0, DRAW_INFO_ROTATE, PANEL_ID_MOVIE_DETAIL, PANEL_CMD_ROTATE_ACK},
        {PANEL_CMD_MOVE, MOVE_BY, MAKELPARAM(8, 8), DRAW_INFO_MOVE, PANEL_ID_MOVIE_OVERLAP, PANEL_CMD_MOVE_ACK},
    };
    const auto item = Entry({L"/long.mp4"}, 10);
    FakeDecoder* d = Open(item, "/long.mp4");
    ASSERT_NE(d, nullptr);
    for (bool shown : {false, true}) {
        if (shown) Play(d, 0, 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "command " << c.command << " " << c.wParam << " shown " << shown);
            const size_t acks = c.ackPanel ? PostsTo(c.ackPanel, c.ack) : 0;
            const size_t rects = owner.Count("send", PANEL_CMD_PICTURE_RECT);
            (*panel)->PostThreadCommand(c.command, c.wParam, c.lParam);
            Settle();
            if (c.ackPanel) {
                EXPECT_EQ(PostsTo(c.ackPanel, c.ack), acks + 1) << "a held button waits for it";
            }
            EXPECT_EQ(((*panel)->Transform().Flags() & c.flag) != 0, shown);
            EXPECT_EQ(owner.Count("send", PANEL_CMD_PICTURE_RECT) > rects, shown) << "the overlay learns the new place";
        }
    }
    // A zoom rectangle of all zeros, and each reset, take off only its own kind.
    const std::pair<std::pair<PanelCmd, WPARAM>, int> resets[] = {{{PANEL_CMD_ZOOM_RECT, 0}, DRAW_INFO_ZOOM},
                                                                  {{PANEL_CMD_MOVE, MOVE_RESET}, DRAW_INFO_MOVE},
                                                                  {{PANEL_CMD_ROTATE, ROTATE_RESET}, DRAW_INFO_ROTATE}};
    int left = DRAW_INFO_ZOOM | DRAW_INFO_ROTATE | DRAW_INFO_MOVE;
    for (auto [command, flag] : resets) {
        (*panel)->PostThreadCommand(command.first, command.second, 0);
        Settle();
        left &= ~flag;
        EXPECT_EQ((*panel)->Transform().Flags(), left) << command.first;
    }
}

// Switching entries: the control bar shows the new entry's length from its
// start at once, before its first picture, never the last entry's place.
TEST_F(MovieFixture, AnOpenedEntryShowsItsLengthFromTheStartBeforeItsFirstPicture) {
    const auto first = Entry({L"/long.mp4"}, 10);
    FakeDecoder* d = Open(first, "/long.mp4");
    ASSERT_NE(d, nullptr);
    Play(d, 0, 25);
    ASSERT_GT(PlayTimes().back(), 0);
    owner.Clear();
    const auto next = Entry({L"/a.mp4", L"/b.mp4"}, 1);
    ASSERT_NE(Open(next, "/a.mp4"), nullptr);
    std::vector<OwnerCall> times;
    for (const OwnerCall& c : owner.Calls("post"))
        if (c.code == PANEL_CMD_PLAY_TIME && c.slot == PANEL_SLOT_MOVIE_CONTROL) times.push_back(c);
    ASSERT_FALSE(times.empty()) << "the control bar shows the last entry until the first picture";
    EXPECT_EQ(times.front().wParam, 2000u);
    EXPECT_EQ(times.front().lParam, 0);
}

// A history log puts the panel in still mode before its first still: until
// that still the panel shows the pre-play picture, as without a movie.
TEST_F(MovieFixture, StillModeBeforeTheFirstStillShowsThePrePlayPicture) {
    Settle();
    const long back = static_cast<long>(g_SkinColours[SKIN_COLOUR_PANEL_BACK].colour & 0xFFFFFF);
    const long prePlay = CentrePixel();
    ASSERT_NE(prePlay, back) << "a stopped panel shows the pre-play picture";
    owner.Hold(PANEL_SLOT_MOVIE, panel->get());
    (*panel)->PostThreadCommand(PANEL_CMD_STILL_MODE, 0, 0);
    Settle();
    EXPECT_EQ((*panel)->Mode(), MOVIE_MODE_STILL);
    EXPECT_EQ(CentrePixel(), prePlay);
    ASSERT_EQ(PostShowStill(&owner, "/a.mp4", 4), 1);
    Settle();
    Settle();
    EXPECT_EQ(CentrePixel(), FrameColour(4)) << "the first still replaces it";
    owner.Hold(PANEL_SLOT_MOVIE, nullptr);
}

TEST_F(MovieFixture, StillsShowTheAskedPictureAndFollowTheFileSize) {
    (*panel)->PostThreadCommand(PANEL_CMD_STILL_MODE, 0, 0);
    ASSERT_EQ(PostShowStill(&owner, "/a.mp4", 4), 0) << "nobody holds the movie slot in this owner";
    ASSERT_EQ(owner.Count("post", PANEL_CMD_SHOW_STILL), 1u);
    owner.Hold(PANEL_SLOT_MOVIE, panel->get());
    struct Case {
        const char* path;
        int packet;
        int width;
    } cases[] = {{"/a.mp4", 4, 64}, {"/a.mp4", 7, 64}, {"/b.mp4", 2, 32}, {"/a.mp4", 1, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " " << c.packet);
        ASSERT_EQ(PostShowStill(&owner, c.path, c.packet), 1);
        Settle();
        Settle();
        EXPECT_EQ((*panel)->Mode(), MOVIE_MODE_STILL);
        EXPECT_EQ((*panel)->FrameDrawer()->GetFrameBufferWidth(0), c.width);
        EXPECT_EQ(CentrePixel(), FrameColour(c.packet));
    }
    // A still of the file already open seeks in it; another file replaces it.
    std::vector<std::string> opened;
    for (const DecoderCall& c : world.Calls("Open")) opened.push_back(c.path);
    EXPECT_EQ(opened, (std::vector<std::string>{"/a.mp4", "/b.mp4", "/a.mp4"}));
    const std::string tooLong(MOVIE_PATH_MAX, 'x');
    EXPECT_EQ(PostShowStill(&owner, tooLong.c_str(), 1), 0);
    owner.Hold(PANEL_SLOT_MOVIE, nullptr);
    (*panel)->PostThreadCommand(PANEL_CMD_STILL_STOP, 0, 0);
    Settle();
    EXPECT_EQ((*panel)->Mode(), MOVIE_MODE_NONE);
    EXPECT_EQ((*panel)->CurrentFrame(), -1);
}

// A file whose first picture never comes still gives its stills, and the
// log says they are placed without the file's record.
TEST_F(MovieFixture, AStillWhoseFirstPictureNeverComesIsShownAndLogged) {
    diag::Capture log(LogLevel::Warning);
    world.answerGrabs = false;
    owner.Hold(PANEL_SLOT_MOVIE, panel->get());
    (*panel)->PostThreadCommand(PANEL_CMD_STILL_MODE, 0, 0);
    ASSERT_EQ(PostShowStill(&owner, "/a.mp4", 4), 1);
    Settle();
    Settle();
    EXPECT_EQ((*panel)->Mode(), MOVIE_MODE_STILL);
    EXPECT_EQ(CentrePixel(), FrameColour(4));
    EXPECT_TRUE(log.Contains("the first picture of /a.mp4 did not come")) << log.Text();
    owner.Hold(PANEL_SLOT_MOVIE, nullptr);
}

TEST_F(MovieFixture, ToolsAreAnsweredOnlyWhenTheMovieIsStopped) {
    _KOV_SRecCalendar calendar;
    SetPanelCalendarSource([&] { return &calendar; });
    (*panel)->PostThreadCommand(PANEL_CMD_DATA_LOADED, 0, 0);
    auto item = Entry({L"/long.mp4"}, 10);
    item.category = 1;
    item.flatIndex = 5;
    ASSERT_NE(Open(item, "/long.mp4"), nullptr);
    struct Ask {
        PanelCmd command;
        MainMsg window;
    };
    const Ask asks[] = {{PANEL_CMD_STILL_PICTURE, MAIN_MSG_SAVE_PICTURE_DIALOG},
                        {PANEL_CMD_REC_INFO, MAIN_MSG_REC_INFO_DIALOG},
                        {PANEL_CMD_BACKUP, MAIN_MSG_BACKUP_DIALOG}};
    for (bool paused : {false, true}) {
        if (paused) (*panel)->PostThreadCommand(PANEL_CMD_PAUSE, 0, 0);
        for (const Ask& a : asks) {
            SCOPED_TRACE(testing::Message() << "tool " << a.command << " paused " << paused);
            const void* answer = &calendar;
            int code = -1;
            _KOV_SDecoderFrameNotify frame{};
            LPARAM extra = a.command == PANEL_CMD_BACKUP          ? reinterpret_cast<LPARAM>(&code)
                           : a.command == PANEL_CMD_STILL_PICTURE ? reinterpret_cast<LPARAM>(&frame)
                                                                  : 0;
            owner.Clear();
            ASSERT_EQ((*panel)->SendThreadCommand(a.command, reinterpret_cast<WPARAM>(&answer), extra, 30000), 1);
            ASSERT_TRUE(owner.WaitFor("window", a.window));
            EXPECT_EQ(owner.Window(a.window).wParam, paused ? 1u : 0u);
            const void* expected = !paused                         ? nullptr
                                   : a.command == PANEL_CMD_BACKUP ? static_cast<const void*>(&calendar)
                                                                   : static_cast<const void*>(&item);
            EXPECT_EQ(answer, expected);
            if (a.command == PANEL_CMD_BACKUP) {
                EXPECT_EQ(code, paused ? (1 << 24 | 5) : 0x3000000);
            }
        }
    }
    panel.reset();  // it holds the calendar
}

// A calendar of two entries of one file each, /a.mp4 and /b.mp4, that the
// panel was told is loaded.
struct TwoEntries {
    explicit TwoEntries(RunningPanel<KOV_CPanelMovie>& panel) {
        first.flatIndex = 0;
        second.flatIndex = 1;
        calendar.items[0] = {&first, &second};
        SetPanelCalendarSource([this] { return &calendar; });
        panel->PostThreadCommand(PANEL_CMD_DATA_LOADED, 0, 0);
    }
    _KOV_SRecCalendar calendar;
    _KOV_SRecDayItem first = Entry({L"/a.mp4"}, 1);
    _KOV_SRecDayItem second = Entry({L"/b.mp4"}, 1);
};

// An entry whose movie ends before its first picture is told of as a damaged
// movie and played on from as any other; but entries that showed no picture
// are not played round again: the play stops once the entries played on come
// back to the first of them, having named each damaged movie once.
TEST_F(MovieFixture, EntriesThatShowNoPictureAreNotPlayedRoundAgain) {
    const TwoEntries entries(*panel);
    const _KOV_SRecDayItem& first = entries.first;
    DataReader().TakeLeftOut();
    const struct {
        int mode;
        std::vector<std::string> played;  // after the first, each ending before its first picture
    } cases[] = {{PLAY_MODE_CONTINUE, {"/b.mp4"}}, {PLAY_MODE_REPEAT, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        g_SettingValue.Values().PlayMode = c.mode;
        owner.Clear();
        FakeDecoder* playing = Open(first, "/a.mp4");
        ASSERT_NE(playing, nullptr);
        for (const std::string& next : c.played) {
            playing->EmitEndOfFile();
            ASSERT_TRUE(world.WaitForPlaying(next));
            Settle();
            playing = world.Playing();
        }
        playing->EmitEndOfFile();
        ASSERT_TRUE(owner.WaitFor("broadcast", PANEL_CMD_PAUSED));
        Settle();
        EXPECT_FALSE((*panel)->HasEntry()) << "played round again";
        EXPECT_EQ((*panel)->PlayStateNow(), PLAY_STATE_STOPPED);
        EXPECT_EQ(owner.Count("window", MAIN_MSG_FILES_LEFT_OUT), c.played.size() + 1);
        EXPECT_EQ(owner.Count("window", MAIN_MSG_PLAY_FAILED), 0u);
        std::vector<std::wstring> named;
        for (const _KOV_SRecLeftOut& file : DataReader().TakeLeftOut()) {
            named.push_back(file.name);
            EXPECT_EQ(file.reason, REC_LEFT_OUT_DAMAGED);
        }
        std::vector<std::wstring> expected{L"a.mp4"};
        for (const std::string& next : c.played) expected.emplace_back(next.begin() + 1, next.end());
        EXPECT_EQ(named, expected);
    }
    panel.reset();  // it holds the calendar
}

TEST_F(MovieFixture, RepeatPlaysTheEntryAgainAndContinueGoesOnToTheNext) {
    const TwoEntries entries(*panel);
    const _KOV_SRecDayItem& first = entries.first;
    struct Case {
        int mode;
        const char* next;
        bool buffersKept;  // the next entry has the last one's size
    } cases[] = {{PLAY_MODE_REPEAT, "/a.mp4", true}, {PLAY_MODE_CONTINUE, "/b.mp4", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        g_SettingValue.Values().PlayMode = c.mode;
        FakeDecoder* a = Open(first, "/a.mp4");
        ASSERT_NE(a, nullptr);
        Play(a, 0, 10);
        world.ClearCalls();
        owner.Clear();
        KOV_IAvDrawer* buffers = (*panel)->FrameDrawer();
        auto lastByte = [&](int i) {
            return static_cast<unsigned char*>(buffers->GetFrameBufferBits(i)) +
                   buffers->GetFrameBufferPicture(i)->stride * buffers->GetFrameBufferHeight(i) - 1;
        };
        for (int i = 0; i < buffers->GetFrameBufferCount(); ++i) *lastByte(i) = 0xA5;
        a->EmitEndOfFile();
        ASSERT_TRUE(world.WaitForCall("Play"));
        Settle();
        for (int i = 0; i < buffers->GetFrameBufferCount(); ++i)
            EXPECT_EQ(*lastByte(i) == 0xA5, c.buffersKept) << "frame buffer " << i;
        ASSERT_NE(world.Playing(), nullptr);
        EXPECT_EQ(world.Playing()->Path(), c.next);
        EXPECT_EQ((*panel)->PlayStateNow(), PLAY_STATE_PLAYING);
        EXPECT_EQ(owner.Count("broadcast", PANEL_CMD_PAUSED), 0u);
        EXPECT_EQ((*panel)->Position(), 0);
    }
    panel.reset();  // its background job may still read the entries
}

}  // namespace
