/*
 * Checks the recording information dialog and the two helpers that word its duration and frame
 * rate. InitDialog opens the entry's source and the details arrive later through the main loop, so
 * the tests pump until Filled() before they read the form. Generated movies and a generated log
 * supply known facts to compare with. The last tests cover leaving before the answer and an entry
 * whose file does not exist.
 */
#include "tools/recInfoDlg.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/historyLogFixture.h"
#include "fixtures/movieFixture.h"
#include "runtime/uiText.h"
#include "testSupport.h"
#include "toolDialogTestSupport.h"

namespace fs = std::filesystem;

// Leading units that are zero are dropped, but once a larger unit is shown the smaller ones follow
// even at 0: 3600 gives hours, minutes and seconds, 59 only seconds, 61 one minute and one second.
TEST(RecordDurationText, PiecesEndWithABlank) {
    const std::wstring h = GetUiText(UI_TEXT_HOURS), m = GetUiText(UI_TEXT_MINUTES), s = GetUiText(UI_TEXT_SECONDS);
    EXPECT_EQ(RecordDurationText(3600), L"1" + h + L" 0" + m + L" 0" + s + L" ");
    EXPECT_EQ(RecordDurationText(59), L"59" + s + L" ");
    EXPECT_EQ(RecordDurationText(61), L"1" + m + L" 1" + s + L" ");
}

// Whole numbers from 1 on, as the rate always read; two decimals below, so a
// time-lapse movie does not read 0.
TEST(FrameRateText, WholeFromOneTwoDecimalsBelow) {
    const std::string unit = ToolText(UI_TEXT_FRAMES_PER_SECOND);
    // The limit applies after rounding to two decimals: 1000 / 1001 and 0.996 both round to 1.00
    // and so read "1", while 1 / 6 = 0.1667 reads "0.17". Zero and negative rates read "0" without
    // decimals.
    const struct {
        double rate;
        const char* text;
    } cases[] = {
        {30000.0 / 1001, "30"},
        {10, "10"},
        {1, "1"},
        {1000.0 / 1001, "1"},
        {0.996, "1"},
        {1.0 / 6, "0.17"},
        {0.5, "0.50"},
        {0.01, "0.01"},
        {0, "0"},
        {-1, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(WideToUtf8Text(FrameRateText(c.rate)), c.text + unit) << c.rate;
}

// Holds one entry dated 2024-01-05 and the request that points to it; each test adds the category
// and the file before opening the dialog.
class RecInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        reader_.reset(CreateDataFormatReader());
        request_.reader = reader_.get();
        // The request keeps a pointer, so what a test changes in entry_ after SetUp is what
        // InitDialog gets to see.
        request_.entry = &entry_;
        entry_.year = 2024, entry_.month = 1, entry_.day = 5;
        // Seconds since midnight: 43200 + 2040 = 45240, shown as 12:34:00.
        entry_.startSecond = 12 * 3600 + 34 * 60;
        entry_.duration = 3;
    }
    // A failed ASSERT returns from this helper only; the calling test goes on, and its text checks
    // then fail as well.
    void Fill(CRecInfoDlg& dialog) {
        ASSERT_TRUE(dialog.InitDialog(request_));
        ASSERT_TRUE(PumpUntil([&] { return dialog.Filled(); }, 60));
    }

    TempFolder temp_{"travisk-recinfo-"};
    _KOV_SRecDayItem entry_;
    std::unique_ptr<KOV_IDataFormatReader> reader_;
    // Declared last and so destroyed first, before the entry and the reader it points to.
    RecInfoRequest request_;
};

TEST_F(RecInfoTest, AMovie) {
    const std::string movie = fixtures::MakeMovie(
        "A0002_20240105123400.mp4", {"--frames", "30", "--rate", "10", "--size", "160x120", "--audio", "none"});
    entry_.category = REC_LIST_NORMAL;
    // 30 frames at 10 per second last 3000 ms, in step with the entry's duration of 3 s.
    entry_.files.push_back({Wide(movie), 3000, 0, 1});
    CRecInfoDlg dialog;
    Fill(dialog);
    EXPECT_EQ(dialog.Form().Text(CRecInfoDlg::IDC_START), "2024年01月05日 12時34分00秒");
    // The blank at the end belongs to the duration text, as in RecordDurationText.
    EXPECT_EQ(dialog.Form().Text(CRecInfoDlg::IDC_DURATION), "3" + ToolText(UI_TEXT_SECONDS) + " ");
    EXPECT_EQ(dialog.Form().Text(CRecInfoDlg::IDC_RESOLUTION), "160 x 120");
    EXPECT_EQ(dialog.Form().Text(CRecInfoDlg::IDC_RATE), "10" + ToolText(UI_TEXT_FRAMES_PER_SECOND));
    EXPECT_EQ(dialog.Form().Text(CRecInfoDlg::IDC_DEVICE), "TESTDEV0000001");
    EXPECT_TRUE(dialog.Form().Visible(CRecInfoDlg::IDC_DEVICE));
    EXPECT_TRUE(dialog.Form().Visible(CRecInfoDlg::IDC_DEVICE_LABEL));
}

// One frame every 6 s: the rate as the movie has it, not rounded to 0.
TEST_F(RecInfoTest, ATimeLapseMovie) {
    const std::string movie = fixtures::MakeMovie(
        "A0003_20240105123400.mp4", {"--frames", "3", "--rate", "1/6", "--size", "160x120", "--audio", "none"});
    entry_.category = REC_LIST_NORMAL;
    entry_.duration = 18;
    // The length is read back from the generated file, so the entry agrees with what the movie
    // really holds; 3 frames of 6 s make the 18 s above.
    entry_.files.push_back({Wide(movie), fixtures::ReadFacts(movie).durationMs, 0, 1});
    CRecInfoDlg dialog;
    Fill(dialog);
    EXPECT_EQ(dialog.Form().Text(CRecInfoDlg::IDC_RESOLUTION), "160 x 120");
    EXPECT_EQ(dialog.Form().Text(CRecInfoDlg::IDC_RATE), "0.17" + ToolText(UI_TEXT_FRAMES_PER_SECOND));
}

TEST_F(RecInfoTest, AHistoryLog) {
    fixtures::LogOptions options;
    options.records = 5;
    const fs::path log = temp_.Path() / "a.log";
    WriteFile(log, fixtures::MakeLog(options));
    entry_.category = REC_LIST_LOG;
    entry_.files.push_back({Wide(log.string()), 5000, 0, 1});
    CRecInfoDlg dialog;
    Fill(dialog);
    // A log has no picture size, so a dash stands in its place, while the rate is still filled in.
    EXPECT_EQ(dialog.Form().Text(CRecInfoDlg::IDC_RESOLUTION), "-");
    EXPECT_EQ(dialog.Form().Text(CRecInfoDlg::IDC_RATE), "1" + ToolText(UI_TEXT_FRAMES_PER_SECOND));
    EXPECT_FALSE(dialog.Form().Text(CRecInfoDlg::IDC_START).empty());
}

// OK before the answer lets the decoder go; the late answer fills nothing
// and closing again is harmless.
TEST_F(RecInfoTest, OkBeforeTheAnswerClosesTheSources) {
    const std::string movie = fixtures::MakeMovie(
        "A0002_20240105123400.mp4", {"--frames", "30", "--rate", "10", "--size", "160x120", "--audio", "none"});
    entry_.category = REC_LIST_NORMAL;
    entry_.files.push_back({Wide(movie), 3000, 0, 1});
    CRecInfoDlg dialog;
    // Fill() is not used here because it would wait for the answer; no loop runs between this call
    // and the press of OK.
    ASSERT_TRUE(dialog.InitDialog(request_));
    user::Press(dialog.Form(), CRecInfoDlg::IDC_OK);
    EXPECT_TRUE(dialog.Ended());
    EXPECT_EQ(dialog.Result(), TOOL_RESULT_DONE);
    user::Close(dialog.Form());
    // The decoder is closed: whatever it posted before is all there is.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    // The loop above ran without blocking until nothing was pending, so an answer already posted
    // had its chance to fill the form.
    EXPECT_FALSE(dialog.Filled());
}

TEST_F(RecInfoTest, AnEntryThatCannotBeOpenedEndsAtOnce) {
    entry_.category = REC_LIST_NORMAL;
    // The path lies in the test's own temporary folder, where nothing was written, so opening is
    // bound to fail.
    entry_.files.push_back({Wide((temp_.Path() / "none.mp4").string()), 3000, 0, 1});
    CRecInfoDlg dialog;
    EXPECT_FALSE(dialog.InitDialog(request_));
    // DoModal on the same dialog has to fail the same way and return at once, since no one is
    // there to close it.
    EXPECT_EQ(dialog.DoModal(request_), TOOL_RESULT_CANCEL);
}
