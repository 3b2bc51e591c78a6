/*
 * Compares the card usage dialog's figures, texts and bar pixels with known cards, without a user
 * or a real card. Scan reads the card folder into the fixture's reader; Open then gives the dialog
 * a config, the root and a made-up capacity, starts it and pumps the main loop until it has drawn
 * or ended. Other tests skip the scan and hand an SdUsageFigures to DrawUsage through UsageProbe,
 * so that exact percentages and bar positions can be set up. Boxes are recorded by the fixture
 * rather than shown, which lets the failure tests read their texts.
 */
#include "tools/sdUsageDlg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fixtures/sampleCard.h"
#include "platform/fakeCardDevice.h"
#include "render/drawerSkin.h"
#include "runtime/diagLog.h"
#include "runtime/uiText.h"
#include "testSupport.h"
#include "toolDialogTestSupport.h"
#include "tools/sdConfigKt470.h"

namespace fs = std::filesystem;

namespace {

// The three recording shares add up to 80, which leaves the last fifth of the settings bar white
// in the bar test.
constexpr const char* kShares = "[SET]\r\nSDSPACENORMAL=50\r\nSDSPACERECSW=10\r\nSDSPACEEVGS=20\r\nSDSPACELOG=24\r\n";

void WriteSettings(const std::string& card, const std::string& text) {
    fs::create_directories(card + "/config");
    std::ofstream(card + "/config/pcset.ini", std::ios::binary) << text;
}

// Bytes under folder, as `du -b` counts them.
int64_t DuBytes(const std::string& folder) {
    FILE* pipe = ::popen(("du -sb '" + folder + "'").c_str(), "r");
    if (!pipe) return -1;
    // A failure gives -1, which becomes 0 KB once a caller divides it by 1024, so the ASSERT_GT on
    // each folder's size stops the test.
    long long bytes = -1;
    if (std::fscanf(pipe, "%lld", &bytes) != 1) bytes = -1;
    ::pclose(pipe);
    return bytes;
}

uint32_t Rgb(int skin) {  // a skin colour (0x00BBGGRR) as the rendered 0x00RRGGBB
    // Swaps the outer bytes and keeps green: 0x00563412 becomes 0x00123456.
    const uint32_t c = g_SkinColours[skin].colour;
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

class SdUsage : public ::testing::Test {
protected:
    void SetUp() override {
        card = (temp.Path() / "card").string();
        fs::create_directories(card);
        device = std::make_unique<FakeCardDevice>(card, true, true);
    }
    // The dialog over the card at root, with the given capacity and free KB.
    void Open(uint64_t totalKB, uint64_t freeKB) {
        config = std::make_unique<KOV_CConfigKt470>(Wide(card).c_str(), *device, (temp.Path() / "none").string());
        dialog.SetConfig(config.get());
        dialog.SetRoot(Wide(card));
        dialog.SetSpaceQuery([totalKB, freeKB](const wchar_t*, uint64_t* total, uint64_t* free) {
            *total = totalKB;
            *free = freeKB;
            return true;
        });
        // The config, root and space query have to be set before this, since the dialog starts its
        // work here. The wait also ends when the dialog gives up, so callers still check Drawn().
        dialog.OnInitDialog();
        ASSERT_TRUE(PumpUntil([this] { return dialog.Drawn() || dialog.Form().Ended(); }));
    }
    void Scan() {
        CodeAnswer done;
        reader.StartRead(Wide(card).c_str(), &CodeAnswer::Done, nullptr, &done);
        ASSERT_TRUE(done.Wait());
        ASSERT_EQ(done.code, DATAREADER_DONE_OK);
    }

    TempFolder temp{"travisk-sdusage-"};
    std::string card;
    std::unique_ptr<FakeCardDevice> device;
    std::unique_ptr<KOV_CConfigKt470> config;
    KOV_CDataReader reader;
    // Members are destroyed in reverse order, so the dialog goes before the reader and the config
    // it refers to, and the box recorder goes before all of them.
    CSdUsageKt470QzDlg dialog{reader};
    BoxRecorder boxes;
};

TEST_F(SdUsage, FiguresOfAScannedCardMatchTheFoldersSizes) {
    fixtures::MakeSampleCard(card);
    WriteSettings(card, kShares);
    Scan();
    const int64_t normalKB = DuBytes(card + "/NORMAL") / 1024, switchKB = DuBytes(card + "/EVSW") / 1024,
                  gsensorKB = DuBytes(card + "/EVGS") / 1024;
    ASSERT_GT(normalKB, 0);
    ASSERT_GT(switchKB, 0);
    ASSERT_GT(gsensorKB, 0);
    // A capacity small enough for whole percentages, free space a quarter of it.
    const uint64_t capacity = static_cast<uint64_t>(DuBytes(card) / 1024 * 2);
    Open(capacity, capacity / 4);
    ASSERT_TRUE(dialog.Drawn());
    const SdUsageFigures& f = dialog.Figures();
    // The scan rounds each file to whole KB; du counts a few files the scan skips.
    EXPECT_NEAR(f.size[USAGE_SHARE_NORMAL], normalKB, 16);
    EXPECT_NEAR(f.size[USAGE_SHARE_SWITCH], switchKB, 16);
    EXPECT_NEAR(f.size[USAGE_SHARE_GSENSOR], gsensorKB, 16);
    const struct {
        int id;
        int64_t kb;
        int share;
    } rows[] = {
        {USAGE_NORMAL_VALUE, normalKB, 50}, {USAGE_SWITCH_VALUE, switchKB, 10}, {USAGE_GSENSOR_VALUE, gsensorKB, 20}};
    for (const auto& row : rows) {
        int percent = -1, share = -1;
        ASSERT_EQ(std::sscanf(dialog.Form().Text(row.id).c_str(), "%d%% (%d%%)", &percent, &share), 2)
            << dialog.Form().Text(row.id);
        EXPECT_NEAR(percent, row.kb * 100 / static_cast<int64_t>(capacity), 1) << row.id;
        EXPECT_EQ(share, row.share);
    }
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(SdUsage, LargeCardSumsInSixtyFourBits) {
    WriteSettings(card, kShares);
    // A 64 GiB card: continuous 40 GiB of which 8 GiB held, one-touch 6.4 GiB
    // all held, G-sensor nothing held.
    _KOV_SRecCalendar calendar;
    // Sized once for all six: the calendar stores pointers into this vector, and a later push_back
    // could move the items away.
    std::vector<_KOV_SRecDayItem> items(6);
    const int64_t gib = 1024 * 1024;  // KB
    for (int i = 0; i < 4; ++i) {
        items[i] = {};
        items[i].kind = REC_KIND_NORMAL;
        // Sizes are in KB, so 10 GiB is 10,485,760 and fits an int. Four of them are 41,943,040
        // KB, and that times 100 for a percentage no longer fits 32 signed bits.
        items[i].size = static_cast<int>(10 * gib);
        items[i].heldSize = i == 0 ? static_cast<int>(8 * gib) : 0;
        calendar.items[REC_LIST_NORMAL].push_back(&items[i]);
    }
    items[4].kind = REC_KIND_SWITCH;
    items[4].size = items[4].heldSize = static_cast<int>(64 * gib / 10);
    items[5].kind = REC_KIND_GSENSOR;
    items[5].size = static_cast<int>(gib);
    calendar.items[REC_LIST_EVENT] = {&items[4], &items[5]};
    config = std::make_unique<KOV_CConfigKt470>(Wide(card).c_str(), *device, (temp.Path() / "none").string());
    config->Load();
    SdUsageFigures f;
    auto space = [gib](const wchar_t*, uint64_t* total, uint64_t* free) {
        *total = 64 * gib;
        *free = 8 * gib;
        return true;
    };
    // -1 is the answer that comes with usable figures here, not an error.
    ASSERT_EQ(CSdUsageDlg::ComputeUsage(calendar, Wide(card).c_str(), *config, space, &f), -1);
    EXPECT_EQ(f.size[USAGE_SHARE_NORMAL], 40 * gib);
    // What is left is neither recordings nor free space: 67,108,864 - 41,943,040 - 6,710,886 -
    // 1,048,576 - 8,388,608 = 9,017,754 KB. The tenth is cut to whole KB in items[4] as well, so
    // both sides agree exactly.
    EXPECT_EQ(f.OtherKB(), 64 * gib - 40 * gib - 64 * gib / 10 - gib - 8 * gib);
}

TEST_F(SdUsage, ShownPercentagesAndBarsOfALargeCard) {
    WriteSettings(card, kShares);
    fs::create_directories(card + "/NORMAL");
    // An empty card still shows its shares; the figures come from the scan.
    CodeAnswer done;
    reader.StartRead(Wide(card).c_str(), &CodeAnswer::Done, nullptr, &done);
    ASSERT_TRUE(done.Wait());
    const uint64_t capacity = 64ull * 1024 * 1024;
    Open(capacity, capacity / 2);
    ASSERT_TRUE(dialog.Drawn());
    EXPECT_EQ(dialog.Form().Text(USAGE_NORMAL_VALUE), "0% (50%)");
    // Half the card is free and nothing is recorded, so the other half counts as other files.
    EXPECT_EQ(dialog.Form().Text(USAGE_OTHER_VALUE), "50%");
    // Settings bar: 50 % continuous, 10 % one-touch, 20 % G-sensor, then white.
    const int w = dialog.Form().BarWidth(USAGE_SETTINGS_BAR);
    const std::vector<uint32_t> bar = dialog.Form().RenderBar(USAGE_SETTINGS_BAR);
    // The pixels come row by row, w to a row, so this is the start of the ninth row; adding x
    // picks a pixel in it.
    const int y = 8 * w;
    // Each probe lies well inside its section, 0 to 50, 50 to 60, 60 to 80 and 80 to 100 percent,
    // so rounding at the borders cannot matter.
    EXPECT_EQ(bar[y + w * 25 / 100], Rgb(7));
    EXPECT_EQ(bar[y + w * 55 / 100], Rgb(5));
    EXPECT_EQ(bar[y + w * 70 / 100], Rgb(6));
    EXPECT_EQ(bar[y + w * 90 / 100], 0xFFFFFFu);
    const std::vector<uint32_t> legend = dialog.Form().RenderBar(USAGE_LEGEND_SWITCH);
    EXPECT_EQ(legend[8 * 16 + 8], Rgb(5));
}

// The usage dialog with its drawing open to a figure set made by hand.
class UsageProbe : public CSdUsageKt470QzDlg {
public:
    using CSdUsageKt470QzDlg::CSdUsageKt470QzDlg;
    using CSdUsageKt470QzDlg::DrawUsage;
};

TEST_F(SdUsage, UsageBarMarksTheOverwrittenPartOfAShare) {
    WriteSettings(card, kShares);
    config = std::make_unique<KOV_CConfigKt470>(Wide(card).c_str(), *device, (temp.Path() / "none").string());
    config->Load();
    // Drive the drawing through a scan-free figure set: 64 GiB, continuous 32
    // GiB of which 16 GiB held (a quarter of the bar), one-touch all held.
    UsageProbe probe{reader};
    SdUsageFigures f;
    f.capacityKB = 64ll << 20;
    f.size[USAGE_SHARE_NORMAL] = 32ll << 20;
    f.held[USAGE_SHARE_NORMAL] = 16ll << 20;
    f.size[USAGE_SHARE_SWITCH] = f.held[USAGE_SHARE_SWITCH] = 32ll << 18;  // an eighth of the card
    f.share[USAGE_SHARE_NORMAL] = 50;
    f.share[USAGE_SHARE_SWITCH] = 50;
    f.logSeconds = 59;
    probe.DrawUsage(f);
    const int w = probe.Form().BarWidth(USAGE_USE_BAR);
    const std::vector<uint32_t> bar = probe.Form().RenderBar(USAGE_USE_BAR);
    const int y = 8 * w;
    // Continuous takes half the capacity and so half of the bar, held up to 25 percent and grey
    // from there to 50. One-touch starts where its share starts, at 50, and fills an eighth, up to
    // 62.5, beyond which the bar is white.
    EXPECT_EQ(bar[y + w * 10 / 100], Rgb(7));  // held continuous
    EXPECT_EQ(bar[y + w * 40 / 100], Rgb(9));  // may be overwritten
    EXPECT_EQ(bar[y + w * 55 / 100], Rgb(5));  // one-touch, all held: no grey
    EXPECT_EQ(bar[y + w * 80 / 100], 0xFFFFFFu);
    EXPECT_EQ(probe.Form().Text(USAGE_NORMAL_VALUE), "50% (50%)");
}

TEST_F(SdUsage, ACardWithoutHeldFilesDrawsNoOverwritableMark) {
    // 64 GiB: continuous 16 GiB and G-sensor 4 GiB, nothing protected; a
    // quarter of the card free. Shares 50 / 10 / 20.
    UsageProbe probe{reader};
    SdUsageFigures f;
    f.capacityKB = 64ll << 20;
    f.freeKB = 16ll << 20;
    f.size[USAGE_SHARE_NORMAL] = 16ll << 20;
    f.size[USAGE_SHARE_GSENSOR] = 4ll << 20;
    f.share[USAGE_SHARE_NORMAL] = 50;
    f.share[USAGE_SHARE_SWITCH] = 10;
    f.share[USAGE_SHARE_GSENSOR] = 20;
    probe.DrawUsage(f);
    EXPECT_EQ(probe.Form().Text(USAGE_NORMAL_VALUE), "25% (50%)");
    EXPECT_EQ(probe.Form().Text(USAGE_SWITCH_VALUE), "0% (10%)");
    // Percentages are cut, not rounded: 4 of 64 GiB is 6.25 and shows 6. The other files are 64 -
    // 16 - 16 - 4 = 28 GiB, 43.75 percent, and show 43.
    EXPECT_EQ(probe.Form().Text(USAGE_GSENSOR_VALUE), "6% (20%)");
    EXPECT_EQ(probe.Form().Text(USAGE_OTHER_VALUE), "43%");
    const int w = probe.Form().BarWidth(USAGE_USE_BAR);
    const std::vector<uint32_t> bar = probe.Form().RenderBar(USAGE_USE_BAR);
    const int y = 8 * w;
    // Each kind has its place from where its share begins, so the G-sensor recordings would lie
    // from 60 to 66.25 percent; the probe at 65 is inside them and is still white because none is
    // held.
    const struct {
        int percent;
        uint32_t colour;
    } probes[] = {
        {5, 0xFFFFFFu},                    // continuous, nothing held: no overwritable mark
        {45, 0xFFFFFFu}, {55, 0xFFFFFFu},  // no one-touch recordings: nothing drawn
        {65, 0xFFFFFFu},                   // G-sensor recordings, none held
        {90, 0xFFFFFFu},                   // outside every share
    };
    for (const auto& p : probes) EXPECT_EQ(bar[y + w * p.percent / 100], p.colour) << p.percent << "%";
    const std::vector<uint32_t> settings = probe.Form().RenderBar(USAGE_SETTINGS_BAR);
    // Shows that the form does draw its bars, so the white above comes from the figures.
    EXPECT_EQ(settings[y + w * 25 / 100], Rgb(7));
}

TEST_F(SdUsage, LogDurationUnits) {
    // The largest unit that fits is taken and the rest is dropped: 3599 seconds are 59 minutes,
    // not an hour, and 7300 are 2 hours.
    const struct {
        int64_t seconds;
        const char* number;
        int unit;
    } cases[] = {{59, "59", UI_TEXT_SECONDS},
                 {60, "1", UI_TEXT_MINUTES},
                 {3599, "59", UI_TEXT_MINUTES},
                 {3600, "1", UI_TEXT_HOURS},
                 {7300, "2", UI_TEXT_HOURS}};
    UsageProbe probe{reader};
    for (const auto& c : cases) {
        SdUsageFigures f;
        f.capacityKB = 1000;
        f.logSeconds = c.seconds;
        f.logHours = 24;
        probe.DrawUsage(f);
        EXPECT_EQ(probe.Form().Text(USAGE_LOG_VALUE),
                  std::string(c.number) + ToolText(c.unit) + " (24" + ToolText(UI_TEXT_HOURS) + ")")
            << c.seconds;
    }
}

TEST_F(SdUsage, FailuresShowOneBoxAndEnd) {
    // The first card fails on its capacity, the second, with 1 GiB, on its zero continuous and
    // one-touch shares; each has its own text.
    const struct {
        const char* settings;
        uint64_t capacity;
        int text;
    } cases[] = {
        {kShares, 0, 36},  // a card of no capacity is not divided by
        {"[SET]\r\nSDSPACENORMAL=0\r\nSDSPACERECSW=0\r\nSDSPACEEVGS=20\r\n", 1 << 20, 284},
    };
    for (const auto& c : cases) {
        WriteSettings(card, c.settings);
        // Made for each case and gone at the end of the pass, before the next pass replaces the
        // config it points to.
        CSdUsageKt470QzDlg one{reader};
        config = std::make_unique<KOV_CConfigKt470>(Wide(card).c_str(), *device, (temp.Path() / "none").string());
        one.SetConfig(config.get());
        one.SetRoot(Wide(card));
        one.SetSpaceQuery([&c](const wchar_t*, uint64_t* total, uint64_t* free) {
            *total = c.capacity;
            *free = 0;
            return true;
        });
        boxes.texts.clear();
        diag::Capture log;
        one.OnInitDialog();
        ASSERT_TRUE(PumpUntil([&] { return one.Form().Ended(); }));
        EXPECT_FALSE(one.Drawn());
        EXPECT_EQ(boxes.texts.size(), 1u);
        EXPECT_TRUE(boxes.Saw(c.text)) << c.text;
        EXPECT_TRUE(log.Contains("usage")) << c.text;
    }
}

TEST_F(SdUsage, BusyReaderShowsTheScanFailure) {
    WriteSettings(card, kShares);
    config = std::make_unique<KOV_CConfigKt470>(Wide(card).c_str(), *device, (temp.Path() / "none").string());
    dialog.SetConfig(config.get());
    // The scan's answer is handed in directly, so no second scan has to be running. The failure
    // ends the dialog within this call, before a root or space query is needed, and shows the same
    // text as a card without capacity.
    dialog.OnScanReady(DATAREADER_DONE_BUSY);
    EXPECT_TRUE(dialog.Form().Ended());
    EXPECT_TRUE(boxes.Saw(36));
}

}  // namespace
