/*
 * Checks the panels that show the current record: speed digits, date and position lines, compass
 * rose, and how the record panels together ask for one repaint. A test puts a record in the store
 * with SetCurrent, lets the panel update, and then reads the calls its drawer noted, the pixels of
 * its picture, or the requests the owner noted. Those notes pile up, so a test clears them just
 * before the step it measures. Skin picture overrides and the fan-out's counters are global, and
 * each test that sets them resets them at its end.
 */
#include "panels/panelAccGraph.h"
#include "panels/panelAccPlot.h"
#include "panels/panelCompass.h"
#include "panels/panelMovieInfo.h"
#include "panels/panelSpeedMeter.h"
#include "panels/panelHarness.h"
#include "panels/recordStore.h"
#include "panels/skinIndex.h"
#include "render/skinPng.h"
#include "shell/harness/pixelProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace {

using harness::DrawCall;
using harness::DrawOp;
using namespace paneltest;

TEST(FormatDegrees, DegreesMinutesSecondsWithOneSignAndCarriedRounding) {
    struct {
        double degrees;
        bool valid;
        const wchar_t* text;
    } cases[] = {
        {35.5, true, L"緯度  35°30′00.000″"},
        {139.7525, true, L"緯度  139°45′09.000″"},
        {-35.5, true, L"緯度  -35°30′00.000″"},
        {-0.25, true, L"緯度  -0°15′00.000″"},
        {35.0 + 59.0 / 60 + 59.99996 / 3600, true, L"緯度  36°00′00.000″"},  // 59.99996 s rounds to a minute
        {35.5, false, L"緯度  --°--′--.---″"},
        {std::nan(""), true, L"緯度  --°--′--.---″"},
    };
    for (const auto& c : cases) {
        wchar_t text[96];
        FormatDegrees(text, 96, L"緯度", c.degrees, c.valid);
        EXPECT_STREQ(c.text, text) << c.degrees;
    }
}

TEST(MovieInfo, DateTimeFromTheRecorderClockElseGpsAndPositionLines) {
    RecordingOwner owner;
    RunningPanel<KOV_CPanelMovieInfo> info(owner, 0, 0, false);
    _KOV_SRecInfo r;
    // Only the GPS time is filled in, so this covers the second choice in the test's name. The
    // weekday is not part of the record: the panel must work out that 4 March 2016 was a Friday.
    r.gpsTime = {2016, 3, 4, 5, 6, 7};
    r.latitude = 35.5;
    r.longitude = 139.25;
    r.validBits = REC_VALID_POSITION;
    SetCurrent(r, 0);
    info.Drawer()->ClearCalls();
    UpdateRecord(info.get());
    auto texts = info.Drawer()->Texts();
    ASSERT_EQ(3u, texts.size());
    EXPECT_EQ(L"2016/03/04(金) 05:06:07", texts[0]);
    EXPECT_EQ(L"緯度  35°30′00.000″", texts[1]);
    EXPECT_EQ(L"経度  139°15′00.000″", texts[2]);
    // A reset shows the placeholders again.
    info.Drawer()->ClearCalls();
    info->PostThreadCommand(PANEL_CMD_RESET, 0, 0);
    // The reset is only queued by the post; without this wait the texts could be read before it is
    // drawn.
    ASSERT_TRUE(info.Barrier());
    texts = info.Drawer()->Texts();
    ASSERT_EQ(3u, texts.size());
    EXPECT_EQ(L"----/--/--(―) --:--:--", texts[0]);
    EXPECT_EQ(L"経度  --°--′--.---″", texts[2]);
    // The record asked for the record panels' repaint together, the reset for its own.
    EXPECT_EQ(1u, owner.Count("redraws", static_cast<int>(kRecordPanelIds.size())));
    EXPECT_EQ(1u, owner.Count("redraw", PANEL_ID_MOVIE_INFO));
}

// Speeds are cut, not rounded, so 7.9 gives 7. There is room for three digits, so 1234 keeps its
// units, tens and hundreds as 4, 3, 2 and loses the thousand. A negative speed, NaN or 1e300 gives
// a single 0; the last two have no defined conversion to int and must be caught before one.
TEST(SpeedDigits, UnitsFirstWithoutLeadingZeros) {
    struct {
        double speed;
        std::vector<int> digits;
    } cases[] = {{0, {0}},  {7.9, {7}},    {50, {0, 5}},        {105.9, {5, 0, 1}}, {1234, {4, 3, 2}},
                 {-5, {0}}, {-123.4, {0}}, {std::nan(""), {0}}, {1e300, {0}}};
    for (const auto& c : cases) {
        // Filled with -1 so that a digit that is counted but never written shows up in the
        // comparison.
        int digits[3] = {-1, -1, -1};
        const int n = SpeedDigits(c.speed, digits);
        EXPECT_EQ(c.digits, std::vector<int>(digits, digits + n)) << c.speed;
    }
}

// The picture for a digit is 172 plus the digit, and each higher place lies 29 pixels further
// left. For 105.9 that is 5 as 177 at 114, 0 as 172 at 85 and 1 as 173 at 56. Without the valid
// bit no digit is drawn, while a negative speed still shows one 0.
TEST(SpeedMeter, DigitPicturesAtTheirPlacesOnlyWithASpeed) {
    RecordingOwner owner;
    RunningPanel<KOV_CPanelSpeedMeter> meter(owner, 0, 0, false);
    struct {
        double speed;
        int valid;
        std::vector<std::pair<int, int>> pictureAtX;
    } cases[] = {{105.9, REC_VALID_SPEED, {{177, 114}, {172, 85}, {173, 56}}},
                 {0, REC_VALID_SPEED, {{172, 114}}},
                 {88, 0, {}},
                 {-40, REC_VALID_SPEED, {{172, 114}}}};
    for (const auto& c : cases) {
        _KOV_SRecInfo r;
        r.speed = c.speed;
        r.validBits = c.valid;
        SetCurrent(r, 0);
        meter.Drawer()->ClearCalls();
        UpdateRecord(meter.get());
        std::vector<std::pair<int, int>> drawn;
        // Digits go through Draw and the meter's own picture through DrawAt, so the two can be
        // counted apart.
        for (const DrawCall& call : meter.Drawer()->Calls(DrawOp::Draw)) {
            EXPECT_EQ(54, call.y);
            drawn.push_back({call.picture, call.x});
        }
        EXPECT_EQ(c.pictureAtX, drawn) << c.speed;
        EXPECT_EQ(1u, meter.Drawer()->Calls(DrawOp::DrawAt).size());  // the meter
    }
}

// The corners are the picture's top left, top right and bottom left; the fourth follows from them.
// A 220 picture centred in 300 starts at (300 - 220) / 2 = 40. A course of 90 takes the top left
// corner to the bottom left of the square, a quarter turn counterclockwise.
TEST(CompassCorners, TurnedCounterClockwiseByTheCourse) {
    struct {
        double course;
        POINT corners[3];
    } cases[] = {{0, {{40, 40}, {260, 40}, {40, 260}}},
                 {90, {{40, 260}, {40, 40}, {260, 260}}},
                 {180, {{260, 260}, {40, 260}, {260, 40}}}};
    for (const auto& c : cases) {
        POINT corners[3];
        CompassCorners(220, 220, 300, 300, c.course, corners);
        for (int k = 0; k < 3; ++k) {
            // One pixel of slack, as the turned corners come from rounded sines and cosines.
            EXPECT_NEAR(c.corners[k].x, corners[k].x, 1) << c.course << " corner " << k;
            EXPECT_NEAR(c.corners[k].y, corners[k].y, 1) << c.course << " corner " << k;
        }
    }
}

// The rose in two colours: a north band across its top fifth, the rest plain.
constexpr COLORREF kNorth = RGB(250, 10, 10);
constexpr COLORREF kRose = RGB(10, 10, 250);
// Repaints picture 166 and leaves the others alone. The pixel bytes are in blue, green, red order,
// and a fourth byte is set to fully opaque. A rose 220 high gets its band in rows 0 to 43, which
// is 40 to 83 in a panel of 300, so (150, 50) lies inside it.
void MarkedRose(int index, plat::DecodedPng& png) {
    if (index != 166) return;
    for (int y = 0; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x) {
            unsigned char* px = png.rows.data() + (static_cast<size_t>(y) * png.width + x) * png.channels;
            const COLORREF c = y < png.height / 5 ? kNorth : kRose;
            px[0] = GetBValue(c), px[1] = GetGValue(c), px[2] = GetRValue(c);
            if (png.channels == 4) px[3] = 255;
        }
}

TEST(Compass, NorthMarkFollowsTheCourseAndStandsUprightAfterAReset) {
    // Set before the panel is made and taken away only after the inner block has destroyed it, so
    // the panel works with the marked rose throughout and later tests get the usual pictures.
    SetSkinPictureOverride(&MarkedRose);
    {
        RecordingOwner owner;
        RunningPanel<KOV_CPanelCompass> compass(owner, 300, 300, true);
        auto probe = [&](int x, int y) { return harness::PixelAt(compass->GetPicture(), x, y); };
        struct {
            double course;
            POINT north;  // a point of the north band
            // Heading east, north is on the left, so at 90 the band is looked for at x 50; at 270
            // it is on the right. The plain point catches a rose that was drawn again without
            // turning.
            POINT plain;  // where the north band was before turning
        } cases[] = {{0, {150, 50}, {150, 250}}, {90, {50, 150}, {150, 50}}, {270, {250, 150}, {150, 50}}};
        for (const auto& c : cases) {
            _KOV_SRecInfo r;
            r.course = c.course;
            SetCurrent(r, 0);
            UpdateRecord(compass.get());
            EXPECT_EQ(static_cast<long>(kNorth), probe(c.north.x, c.north.y)) << c.course;
            EXPECT_EQ(static_cast<long>(kRose), probe(c.plain.x, c.plain.y)) << c.course;
            harness::DumpPictureOnFailure(compass->GetPicture(), "compass");
        }
        // The last course was 270, so a band at the top can only come from the reset's own
        // drawing.
        compass->PostThreadCommand(PANEL_CMD_RESET, 0, 0);
        ASSERT_TRUE(compass.Barrier());
        EXPECT_EQ(static_cast<long>(kNorth), probe(150, 50));
    }
    SetSkinPictureOverride(nullptr);
}

// Only the rose turns: the rose picture's corners outside its ring are the
// panel's own colour, so a turned rose shows no square behind it.
TEST(Compass, TurnedRoseShowsNoSquareBehindIt) {
    RecordingOwner owner;
    RunningPanel<KOV_CPanelCompass> compass(owner, 300, 300, true);
    // The mask keeps the three colour bytes, to compare with a pixel's value.
    const long panel = static_cast<long>(g_SkinColours[SKIN_COLOUR_PANEL_BACK].colour & 0xFFFFFF);
    for (double course : {0.0, 30.0, 45.0, 200.0}) {
        _KOV_SRecInfo r;
        r.course = course;
        SetCurrent(r, 0);
        UpdateRecord(compass.get());
        // Points between the ring (radius 108) and the picture's corners
        // (155 from the centre), along the turned diagonals.
        for (int k = 0; k < 4; ++k) {
            // Screen y runs downwards, so taking the course away turns the points
            // counterclockwise, as the rose does. At course 0 the first point is (245, 245), since
            // 135 times the cosine of 45 degrees is about 95; at course 45 it is (285, 150), where
            // a corner of the turned square would stick out.
            const double a = (45.0 + 90.0 * k - course) * M_PI / 180.0;
            const int x = 150 + static_cast<int>(std::lround(135 * std::cos(a)));
            const int y = 150 + static_cast<int>(std::lround(135 * std::sin(a)));
            EXPECT_EQ(panel, harness::PixelAt(compass->GetPicture(), x, y)) << course << " at " << x << "," << y;
        }
        harness::DumpPictureOnFailure(compass->GetPicture(), "turned-rose");
    }
}

// The movie panel's side of a fan-out: each record counts the five answers,
// and only the fifth asks for the repaint.
struct FanOut {
    static constexpr int kRecords = 1000;
    // The trailing parentheses start every counter at zero.
    std::unique_ptr<std::atomic<int>[]> answers { new std::atomic<int>[ kRecords ]() };
    std::atomic<int> wrongPanel{0};
    // Done travels to the panels as a bare function address and can carry no state, so it finds
    // the running test's counters here. Set this before the first record is posted and clear it
    // only once every panel has answered.
    static FanOut* self;
    static int Done(int panelId, LPARAM record) {
        const int slot = PanelIdSlot(panelId);
        if (slot < 8 || slot > 12) self->wrongPanel++;
        // fetch_add gives the value before the addition, so exactly one caller sees the fifth
        // answer even when the panels answer at once from their own threads. A separate read
        // afterwards could show 5 to two of them, or more.
        return self->answers[record].fetch_add(1) + 1 == 5;
    }
};
FanOut* FanOut::self = nullptr;

// A record that the panel would draw just as the one it shows is not drawn
// again: the sender is still answered (the record panels' one repaint), the
// panel names the new record (gx marks it: none of these panels draws it),
// and what it shows stays right.
TEST(RecordPanels, ARecordDrawnAlikeKeepsThePictureShownAndIsAnswered) {
    struct Case {
        const char* name;
        _KOV_SRecInfo shown, next;
        bool alike;
    };
    auto record = [](double speed, int valid, double course, double latitude, int second) {
        _KOV_SRecInfo r;
        r.speed = speed;
        r.validBits = valid;
        r.course = course;
        r.latitude = latitude;
        r.longitude = 139.25;
        r.gpsTime = {2016, 3, 4, 5, 6, second};
        return r;
    };
    const int both = REC_VALID_SPEED | REC_VALID_POSITION;
    const double nan = std::nan("");
    // Speeds 50.2 and 50.7 both come out as the digits 0 and 5. Without the valid bit the speed
    // itself no longer matters, so going from 50 to 80 changes nothing shown.
    const Case speedCases[] = {
        {"same digits", record(50.2, both, 0, 35.5, 7), record(50.7, both, 0, 35.5, 7), true},
        {"other digits", record(50, both, 0, 35.5, 7), record(51, both, 0, 35.5, 7), false},
        {"speed lost", record(50, both, 0, 35.5, 7), record(50, REC_VALID_POSITION, 0, 35.5, 7), false},
        {"still no speed", record(50, 0, 0, 35.5, 7), record(80, 0, 0, 35.5, 7), true},
    };
    // A change of 1e-10 degrees is 0.00000036 seconds of arc, far below the three decimals shown,
    // while 0.001 / 3600 degrees moves the last decimal by one. Speed and course differ in the
    // first case too, because the lines do not contain them.
    const Case infoCases[] = {
        {"same lines", record(50, both, 0, 35.5, 7), record(90, both, 10, 35.5 + 1e-10, 7), true},
        {"next second", record(50, both, 0, 35.5, 7), record(50, both, 0, 35.5, 8), false},
        {"a thousandth of a second of arc", record(50, both, 0, 35.5, 7), record(50, both, 0, 35.5 + 0.001 / 3600, 7),
         false},
        {"position lost", record(50, both, 0, 35.5, 7), record(50, REC_VALID_SPEED, 0, 35.5, 7), false},
    };
    // NaN is not equal even to itself, so comparing the two courses with == would redraw the third
    // case. Going from NaN to 0 must still count as a change.
    const Case compassCases[] = {
        {"same course", record(50, both, 90, 35.5, 7), record(60, both, 90, 36, 8), true},
        {"a degree on", record(50, both, 90, 35.5, 7), record(50, both, 91, 35.5, 7), false},
        {"no course still", record(50, both, nan, 35.5, 7), record(50, both, nan, 35.5, 7), true},
        {"course found", record(50, both, nan, 35.5, 7), record(50, both, 0, 35.5, 7), false},
    };
    auto check = [](auto& panel, RecordingOwner& owner, const Case& c) {
        SCOPED_TRACE(c.name);
        SetCurrent(c.shown, 0);
        UpdateRecord(panel.get());
        _KOV_SRecInfo next = c.next;
        next.gx = 123;
        SetCurrent(next, 100);
        // Cleared between the two records, so the checks below see only what the second one
        // caused.
        panel.Drawer()->ClearCalls();
        owner.Clear();
        UpdateRecord(panel.get());
        EXPECT_EQ(panel.Drawer()->Calls().empty(), c.alike);
        EXPECT_EQ(panel->ShownRecord().record.gx, 123);
        EXPECT_EQ(owner.Count("redraws", static_cast<int>(kRecordPanelIds.size())), 1u);
    };
    RecordingOwner owner;
    RunningPanel<KOV_CPanelSpeedMeter> meter(owner, 0, 0, false);
    for (const Case& c : speedCases) check(meter, owner, c);
    RunningPanel<KOV_CPanelMovieInfo> info(owner, 0, 0, false);
    for (const Case& c : infoCases) check(info, owner, c);
    RunningPanel<KOV_CPanelCompass> compass(owner, 300, 300, false);
    for (const Case& c : compassCases) check(compass, owner, c);
}

// A kept picture is the one drawn last: the rose turned by 90 degrees, then
// upright, stays upright when the next record keeps it.
TEST(Compass, AKeptRoseIsTheLastOneDrawn) {
    SetSkinPictureOverride(&MarkedRose);
    {
        RecordingOwner owner;
        RunningPanel<KOV_CPanelCompass> compass(owner, 300, 300, true);
        // The 90 leaves a turned rose behind it: if the third record brought back an older
        // picture, the band would be on the left and not at the top.
        for (double course : {90.0, 0.0, 0.0}) {
            _KOV_SRecInfo r;
            r.course = course;
            SetCurrent(r, 0);
            UpdateRecord(compass.get());
        }
        EXPECT_EQ(static_cast<long>(kNorth), harness::PixelAt(compass->GetPicture(), 150, 50));
        harness::DumpPictureOnFailure(compass->GetPicture(), "compass");
    }
    SetSkinPictureOverride(nullptr);
}

TEST(RecordFanOut, ExactlyOneRepaintPerRecordAcrossTheFivePanels) {
    MakePlaylist({{100000, 1000}}, [](int i) {
        _KOV_SRecInfo r = GRecord(i % 900, -(i % 700), 100);
        r.speed = i % 300;
        r.course = i % 360;
        r.validBits = REC_VALID_POSITION | REC_VALID_SPEED;
        return r;
    });
    RecordingOwner owner;
    RunningPanel<KOV_CPanelAccGraph> graph(owner, 520, 150, false);
    RunningPanel<KOV_CPanelAccPlot> plot(owner, 520, 150, false);
    RunningPanel<KOV_CPanelSpeedMeter> meter(owner, 0, 0, false);
    RunningPanel<KOV_CPanelMovieInfo> info(owner, 0, 0, false);
    RunningPanel<KOV_CPanelCompass> compass(owner, 300, 300, false);
    KOV_CPanelBase* panels[] = {graph.get(), plot.get(), meter.get(), info.get(), compass.get()};
    for (KOV_CPanelBase* p : {panels[0], panels[1]}) p->PostThreadCommand(PANEL_CMD_RECORD_BLOCK, 0, 0);
    FanOut fan;
    FanOut::self = &fan;
    // Lets the panels finish the record blocks first, so that no repaint request from the setup
    // arrives after the owner is cleared.
    for (KOV_CPanelBase* p : panels) ASSERT_TRUE(Barrier(p));
    owner.Clear();
    for (int k = 0; k < FanOut::kRecords; ++k) {
        _KOV_SRecInfo r = GRecord(k % 900, 0, 0);
        r.validBits = REC_VALID_SPEED;
        r.speed = k;
        // Nothing waits between records, so the panels may fall behind one another and find the
        // store already ahead of the update they are handling. Each update must be answered all
        // the same, and k tells Done which record it belongs to.
        SetCurrent(r, k * 100);
        for (KOV_CPanelBase* p : panels)
            p->PostThreadCommand(PANEL_CMD_UPDATE_RECORD, reinterpret_cast<WPARAM>(&FanOut::Done), k);
    }
    for (KOV_CPanelBase* p : panels) ASSERT_TRUE(Barrier(p));
    // One request per record, naming every record panel.
    EXPECT_EQ(static_cast<size_t>(FanOut::kRecords), owner.Count("redraws", 5));
    EXPECT_EQ(0u, owner.Calls("redraw").size());
    int wrongCount = 0;
    // Fewer than five answers means that a panel skipped a record, more that one answered twice.
    for (int k = 0; k < FanOut::kRecords; ++k) wrongCount += fan.answers[k].load() != 5;
    EXPECT_EQ(0, wrongCount);
    EXPECT_EQ(0, fan.wrongPanel.load());
    FanOut::self = nullptr;
}

}  // namespace
