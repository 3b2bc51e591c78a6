/*
 * Tests the tools that the panel tests rely on: the hand-driven clock, the identifying skin, the
 * pixel probe and the recording drawer. Two small recorder classes note the clock's time at each
 * timer callback, so the tests can compare whole lists of tick times with exact values. The
 * picture tests draw at known places and probe the pixels at and just beyond the edges, and the
 * drawer test reads back the calls it recorded.
 */
#include "shell/harness/identifyingSkin.h"
#include "shell/harness/manualTimerClock.h"
#include "shell/harness/pixelProbe.h"
#include "shell/harness/recordingDrawer.h"

#include "platform/pngImage.h"
#include "playback/mediaTimer.h"
#include "render/drawerGdi.h"
#include "runtime/normalTimer.h"
#include "testSupport.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {

// Tick runs on the timer's thread and Times on the test's, so both take the lock, and Times hands
// out a copy.
class Ticked {
public:
    explicit Ticked(const harness::ManualTimerClock& clock) : m_clock(clock) {}
    int Tick(int, INT_PTR oneShot) {
        std::lock_guard lk(m_lock);
        m_times.push_back(m_clock.NowMs());
        // The return value decides whether the timer goes on: 1 ends it after this tick, 0 keeps
        // it running.
        return static_cast<int>(oneShot);
    }
    std::vector<int> Times() {
        std::lock_guard lk(m_lock);
        return m_times;
    }
    KOV_CNormalTimer<Ticked> timer;

private:
    const harness::ManualTimerClock& m_clock;
    std::mutex m_lock;
    std::vector<int> m_times;
};

TEST(ManualTimerClock, TimersTickExactlyOnTheHandDrivenClock) {
    harness::ManualTimerClock clock;
    Ticked periodic(clock), oneShot(clock);
    const int slot = periodic.timer.AddTimer(&periodic, 0, 100, &Ticked::Tick);  // 7 ticks: 105 ms
    oneShot.timer.AddTimer(&oneShot, 1, 30, &Ticked::Tick);
    // Ticks come every 15 ms. By 104 six have passed, the last at 90: enough for the 30 ms timer,
    // which needs two, but one short for the periodic timer. One more millisecond brings the
    // seventh, at 105.
    ASSERT_TRUE(clock.Advance(104));
    EXPECT_EQ(std::vector<int>{30}, oneShot.Times());
    EXPECT_TRUE(periodic.Times().empty());
    ASSERT_TRUE(clock.Advance(1));
    EXPECT_EQ(std::vector<int>{105}, periodic.Times());
    ASSERT_TRUE(clock.Advance(210));
    EXPECT_EQ((std::vector<int>{105, 210, 315}), periodic.Times());
    EXPECT_EQ(std::vector<int>{30}, oneShot.Times());  // one-shot: its thread has ended
    // A timer added later counts from its own start.
    oneShot.timer.AddTimer(&oneShot, 1, 30, &Ticked::Tick);
    // Added at 315, the timer fires two ticks later, at 345. The advance ends at 360.
    ASSERT_TRUE(clock.Advance(45));
    EXPECT_EQ((std::vector<int>{30, 345}), oneShot.Times());
    periodic.timer.KillTimer(slot);
    // The next periodic tick was due at 420, well inside these 300 ms, so a count still at 3 shows
    // that the timer is gone.
    ASSERT_TRUE(clock.Advance(300));
    EXPECT_EQ(3u, periodic.Times().size());
    EXPECT_EQ(360, clock.NowMs() - 300);
}

class MediaTicked : public KOV_CMediaTimer<MediaTicked> {
public:
    explicit MediaTicked(const harness::ManualTimerClock& clock) : m_clock(clock) {}
    // The timers must stop here and not in the base class, whose destructor runs only after m_lock
    // and m_times are destroyed, while a tick could still be using them.
    ~MediaTicked() override { KillAllTimers(); }
    void Tick(int index, int) {
        std::lock_guard lk(m_lock);
        m_times.push_back(m_clock.NowMs());
        // The exchange sets the request back to 0, so one request changes the period once and
        // later ticks leave it alone.
        if (nextPeriod) SetTimerPeriod(index, std::exchange(nextPeriod, 0));
    }
    std::vector<int> Times() {
        std::lock_guard lk(m_lock);
        return m_times;
    }
    int nextPeriod = 0;  // given to the timer by its next tick; set between advances

private:
    const harness::ManualTimerClock& m_clock;
    std::mutex m_lock;
    std::vector<int> m_times;
};

// The media timers sleep on the same clock, until their own deadlines: to the
// millisecond, also after a tick changed the period, and not at all while
// stopped. The decoder reads the time from it too.
TEST(ManualTimerClock, MediaTimersTickAtTheirDeadlinesOnTheHandDrivenClock) {
    harness::ManualTimerClock clock;
    MediaTicked ticked(clock);
    const int entry = ticked.AddTimer(0, 40, 0, &MediaTicked::Tick);
    ASSERT_TRUE(clock.Advance(39));
    EXPECT_TRUE(ticked.Times().empty());
    ASSERT_TRUE(clock.Advance(1));
    EXPECT_EQ(std::vector<int>{40}, ticked.Times());
    ticked.nextPeriod = 25;
    // Runs from 40 to 130. The tick at 80 is still due by the old period of 40 and switches to 25,
    // which gives 105 and 130.
    ASSERT_TRUE(clock.Advance(90));
    EXPECT_EQ((std::vector<int>{40, 80, 105, 130}), ticked.Times());
    ticked.StopTimer(entry);
    ASSERT_TRUE(clock.Advance(100));
    EXPECT_EQ(4u, ticked.Times().size());
    // restarted: at the period it was added with, from now
    ticked.RestartTimer(entry);
    // The stopped stretch ended at 230, so the restarted timer fires at 230 + 40 = 270, not after
    // the 25 set in between.
    ASSERT_TRUE(clock.Advance(40));
    EXPECT_EQ((std::vector<int>{40, 80, 105, 130, 270}), ticked.Times());
    EXPECT_EQ(clock.MediaNowUs(), MediaClockNowUs());
}

TEST(IdentifyingSkin, PicturesKeepTheirSizeAndNameThemselvesInEveryPixel) {
    EXPECT_EQ(-1, harness::IdentifyColour(0xFF00FF));  // the key colour is nobody
    for (int index : {0, 13, 249}) EXPECT_EQ(index, harness::IdentifyColour(harness::IdentifyingColour(index)));

    KOV_CDrawerGdi real;
    // Stays loaded until the end, so the later loads of picture 12 also show that an open copy of
    // the real art does not stand in for them.
    _KOV_SPicHandle* plain = real.LoadPicture(12);
    {
        harness::IdentifyingSkin skin;
        KOV_CDrawerGdi drawer;
        drawer.Attach(300, 60, 1);
        drawer.ClearWith(0);
        _KOV_SPicHandle* picture = drawer.LoadPicture(12);
        EXPECT_EQ(259, picture->width);
        EXPECT_EQ(40, picture->height);
        drawer.DrawTransparent(picture, 20, 10);
        _KOV_SPicHandle* surface = drawer.GetCurrentPicture();
        EXPECT_EQ(12, harness::SkinPictureAt(surface, 20, 10));
        // The picture covers 259 by 40 pixels from (20, 10), so its last column is 20 + 259 - 1 =
        // 278 and its last row 10 + 40 - 1 = 49. Column 279 and column 19 lie just outside.
        EXPECT_EQ(12, harness::SkinPictureAt(surface, 278, 49));
        EXPECT_EQ(-1, harness::SkinPictureAt(surface, 279, 49));
        EXPECT_EQ(-1, harness::SkinPictureAt(surface, 19, 10));
        // The surface is 300 wide, so x = 300 is past its edge and the probe answers -1 instead of
        // a colour.
        EXPECT_EQ(-1, harness::PixelAt(surface, 300, 0));
        harness::DumpPictureOnFailure(surface, "identifying");
        drawer.ReleasePicture(picture);
    }
    // Gone with the object: the real art again (it is not one flat colour).
    _KOV_SPicHandle* again = KOV_CDrawerGdi().LoadPicture(12);
    EXPECT_EQ(-1, harness::SkinPictureAt(again, 0, 0));
    real.ReleasePicture(plain);
    real.ReleasePicture(again);
}

TEST(PixelProbe, DumpWritesAPngOfThePicture) {
    TempFolder folder;
    KOV_CDrawerGdi drawer;
    drawer.Attach(32, 16, 1);
    drawer.ClearWith(0);
    drawer.FillBox(0, 0, 8, 4, 1);
    // The folder "sub" is not created here, so DumpPicture has to make it.
    const auto path = folder.Path() / "sub" / "dump.png";
    ASSERT_TRUE(harness::DumpPicture(drawer.GetCurrentPicture(), path));
    const std::string bytes = ReadFile(path);
    plat::DecodedPng png;
    ASSERT_TRUE(plat::DecodePng(bytes.data(), bytes.size(), png));
    EXPECT_EQ(32, png.width);
    EXPECT_EQ(16, png.height);
    // Top-left is the fill, bottom-right the key colour (B, G, R).
    EXPECT_EQ(harness::PixelAt(drawer.GetCurrentPicture(), 0, 0),
              long{png.rows[0]} << 16 | png.rows[1] << 8 | png.rows[2]);
    // Start of the last pixel. The rows lie one after another in a single array, so it is found by
    // going back one pixel from the end.
    const size_t last = png.rows.size() - png.channels;
    EXPECT_EQ(0xFF00FF, long{png.rows[last]} << 16 | png.rows[last + 1] << 8 | png.rows[last + 2]);
    EXPECT_FALSE(harness::DumpPicture(nullptr, path));
}

TEST(RecordingDrawer, RecordsTextsGeometryAndPictures) {
    harness::RecordingDrawer drawer(200, 100);
    _KOV_SPicHandle* picture = drawer.LoadPicture(13);
    EXPECT_EQ(40, picture->width);
    const _KOV_SDrawPosition centred{{50, DRAW_ORIGIN_NEAR, DRAW_ALIGN_CENTRE, DRAW_UNIT_PERCENT},
                                     {0, DRAW_ORIGIN_FAR, DRAW_ALIGN_END, DRAW_UNIT_PIXEL}};
    // The record starts afresh here, so calls 0 to 3 below are the four drawing calls in order.
    drawer.ClearCalls();
    drawer.DrawTransparentAt(picture, &centred);
    drawer.TextAt(&centred, L"abc", 2);
    const POINT line[] = {{0, 0}, {10, 5}};
    drawer.Polyline(line, 2, 4);
    const POINT corners[] = {{1, 2}, {3, 4}, {5, 6}};
    drawer.DrawRotated(picture, corners, 90);
    const auto calls = drawer.Calls();
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ(harness::DrawOp::DrawTransparentAt, calls[0].op);
    EXPECT_EQ(13, calls[0].picture);
    // Half of the width of 200 is 100, less half of the picture's 40 gives 80. Vertically the
    // picture ends at the far edge, 100, so a top of 72 means a height of 28.
    EXPECT_EQ(80, calls[0].x);
    EXPECT_EQ(72, calls[0].y);
    EXPECT_EQ(L"abc", calls[1].text);
    // The same position applied to the text: 88 and 84 follow from a text measured as 24 wide and
    // 16 high.
    EXPECT_EQ(88, calls[1].x);
    EXPECT_EQ(84, calls[1].y);
    EXPECT_EQ(4, calls[2].pen);
    EXPECT_EQ(2u, calls[2].points.size());
    EXPECT_EQ(90, calls[3].angle);
    EXPECT_EQ(std::vector<std::wstring>{L"abc"}, drawer.Texts());
    drawer.ReleasePicture(picture);
    EXPECT_EQ(0, drawer.LivePictures());
    // Using a released picture is reported as a test failure. The macro catches the failure and
    // passes only if it occurs with this text in its message.
    EXPECT_NONFATAL_FAILURE(drawer.ReleasePicture(picture), "released picture");
    EXPECT_NONFATAL_FAILURE(drawer.Draw(picture, 0, 0), "released picture");
}

}  // namespace
