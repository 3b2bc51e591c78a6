/*
 * Drives the KML dialog through its form as a user would, on two small logs in a temporary folder,
 * and checks the boxes shown, the result and the file that comes out. The fixture fills the global
 * settings and a request whose launcher records paths instead of starting a program. A test
 * changes the request first, then calls InitDialog, then ticks and types, and last presses Start
 * and pumps the main loop until the dialog has ended. One test puts in a player that spoils its
 * samples, to see that the job still gets past such a log.
 */
#include "tools/kmlConvertDlg.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/historyLogFixture.h"
#include "platform/cardDevice.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"
#include "runtime/uiText.h"
#include "testSupport.h"
#include "toolDialogTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The history-log player on a log whose samples all fail: every sample
// comes as status -1 and the log's end never comes, as a damaged log reads.
class FailingLogPlayer : public KOV_ILogPlayer {
public:
    // The wrapped player is a real one, so opening, seeking and playing behave as usual; just what
    // its callbacks deliver is changed.
    FailingLogPlayer() : m_player(CreateLogPlayer()) {}
    void Open(const wchar_t* path) override { m_player->Open(path); }
    // Puts this object between the player and the caller. The caller's callbacks are kept by value
    // in m_outer, since notices can still come after Start has returned, and the player gets
    // Damage with this object as its user pointer.
    void Start(const _KOV_SLogPlayerCallback* callback) override {
        m_outer = *callback;
        // The second callback is handed on only where the caller gave one, so the player sees the
        // same choice as it would without the wrapper.
        _KOV_SLogPlayerCallback inner{&FailingLogPlayer::Damage, callback->data ? &FailingLogPlayer::Damage : nullptr,
                                      this, callback->userIndex};
        m_player->Start(&inner);
    }
    bool Play() override { return m_player->Play(); }
    bool Pause() override { return m_player->Pause(); }
    bool Resume() override { return m_player->Resume(); }
    bool Stop() override { return m_player->Stop(); }
    bool Seek(int timeMs) override { return m_player->Seek(timeMs); }
    bool SeekAndPlay(int timeMs) override { return m_player->SeekAndPlay(timeMs); }
    bool Step() override { return m_player->Step(); }
    void Close() override { m_player->Close(); }
    void Halt() override { m_player->Halt(); }
    void GetInfo(int out[2]) override { m_player->GetInfo(out); }
    bool FindLinkRecord() override { return m_player->FindLinkRecord(); }

private:
    // Stands in for both of the caller's callbacks. The end notice is swallowed, a sample becomes
    // status -1 with an empty body, and other codes pass with their payload unchanged. The caller
    // can therefore learn that the log is over only from the failed samples.
    static int Damage(int code, const void* payload, const _KOV_SLogPlayerCallback* self) {
        auto* player = static_cast<FailingLogPlayer*>(self->user);
        if (code == LOGPLAYER_NOTIFY_END) return 0;
        // The payload is const, so the sample is spoiled in a copy.
        _KOV_SLogPlayerNotify notify = *static_cast<const _KOV_SLogPlayerNotify*>(payload);
        if (code == LOGPLAYER_NOTIFY_SAMPLE) notify = {-1, {}};
        // The two index codes belong to the data callback and the rest to the notify callback, as
        // the single Damage function has to sort them again. Where the caller gave no such
        // callback the answer is 0.
        LogPlayerCallbackFn forward = code == LOGPLAYER_NOTIFY_INDEX_END || code == LOGPLAYER_NOTIFY_INDEXED
                                          ? player->m_outer.data
                                          : player->m_outer.notify;
        // The caller gets its own structure as self, not the inner one, so that the user pointer
        // in it is the one it set.
        return forward ? forward(code, &notify, &player->m_outer) : 0;
    }

    std::unique_ptr<KOV_ILogPlayer> m_player;
    _KOV_SLogPlayerCallback m_outer{};
};

// A run from a build folder finds the reference file through the environment variable; without it
// the current folder is taken as the root of the sources.
std::string GoldenPath() {
    const char* source = std::getenv("TRAVISK_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/data/tools/log-route.kml";
}

class KmlDialogTest : public ::testing::Test {
protected:
    // Makes two logs of six records that start a minute apart: 8 * 3600 + 50 * 60 = 31800 is
    // 08:50:00, and the second at 31860 is 08:51:00. The settings are global and tests change
    // them, so the KML values are set anew before each test.
    void SetUp() override {
        fixtures::LogOptions options;
        options.records = 6;
        for (int i = 0; i < 2; ++i) {
            const fs::path log = temp_.Path() / ("log" + std::to_string(i) + ".log");
            WriteFile(log, fixtures::MakeLog(options));
            items_[i].year = 2017;
            items_[i].month = 1;
            items_[i].day = 1;
            items_[i].startSecond = 8 * 3600 + 50 * 60 + i * 60;
            items_[i].duration = 5;
            items_[i].category = REC_LIST_LOG;
            items_[i].files.push_back({Wide(log.string()), 5000, 0, 1});
            // The list points into items_, a fixed array of the fixture, so the pointers hold for
            // the whole test.
            logs_.push_back(&items_[i]);
        }
        out_ = temp_.Path() / "out";
        fs::create_directory(out_);
        auto& settings = g_SettingValue.Values();
        std::wcsncpy(settings.SaveKmlPath, Wide(out_.string()).c_str(), SETTING_PATH_LENGTH - 1);
        settings.KmlPointCheck = 1;
        settings.KmlRouteCheck = 1;
        settings.KmlEarthCheck = 1;
        settings.KmlCycle = 5;
        settings.KmlWidth = 3;
        settings.KmlAlpha = 200;
        settings.KmlRed = 0x12, settings.KmlGreen = 0x34, settings.KmlBlue = 0x56;
        request_.logs = &logs_;
        request_.currentIndex = 0;
        // Notes the path and reports success, so a test can tell what would be opened without a
        // viewer starting.
        request_.launcher = [this](const std::string& path) {
            launched_.push_back(path);
            return true;
        };
    }

    // Opens the dialog with both logs ticked and the file named `name`.
    void OpenBoth(CKmlConvertDlg& dialog, const std::string& name) {
        // A failed assertion leaves just this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        ASSERT_TRUE(dialog.InitDialog(request_));
        user::Check(dialog.Form(), CKmlConvertDlg::IDC_SELECT_ALL, true);
        // Typed after the ticks, so that this name is the one Start finds, whatever a tick does to
        // the field.
        user::Type(dialog.Form(), CKmlConvertDlg::IDC_NAME, name);
    }
    // Presses Start and pumps the main loop until the dialog ended.
    void RunJob(CKmlConvertDlg& dialog) {
        user::Press(dialog.Form(), CKmlConvertDlg::IDC_START);
        // The dialog ends from within the main loop, so the test has to keep it turning. A test
        // that expects the dialog to stay open presses Start itself, as this wait would not be
        // met.
        ASSERT_TRUE(PumpUntil([&] { return dialog.Ended(); }));
    }

    TempFolder temp_{"travisk-kmldlg-"};
    _KOV_SRecDayItem items_[2];
    std::vector<_KOV_SRecDayItem*> logs_;
    fs::path out_;
    KmlConvertRequest request_;
    std::vector<std::string> launched_;
};

}  // namespace

TEST_F(KmlDialogTest, OpensWithTheCurrentLogTickedAndNamed) {
    CKmlConvertDlg dialog;
    request_.currentIndex = 1;
    ASSERT_TRUE(dialog.InitDialog(request_));
    const auto& items = dialog.Form().Items(CKmlConvertDlg::IDC_LIST);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(items[0].checked);
    // Red marks the current log and the tick marks what will be converted; at opening both fall on
    // the same row.
    EXPECT_EQ(items[0].colour, RGB(0, 0, 0));
    EXPECT_TRUE(items[1].checked);
    EXPECT_EQ(items[1].colour, RGB(255, 0, 0));
    // The second log's start of 31860 seconds reads 08:51:00, and its duration of 5 shows as 1
    // minute, not 0.
    EXPECT_EQ(items[1].text, "2017/01/01 08:51:00 [1" + ToolText(UI_TEXT_MINUTES) + "]");
    EXPECT_EQ(dialog.Form().Text(CKmlConvertDlg::IDC_NAME), "ROOTLOG_20170101_085100");
    EXPECT_TRUE(dialog.Form().Enabled(CKmlConvertDlg::IDC_START));
    // With the last tick gone there is nothing to convert, so Start goes off although the name is
    // still filled in.
    user::CheckItem(dialog.Form(), CKmlConvertDlg::IDC_LIST, 1, false);
    EXPECT_FALSE(dialog.Form().Enabled(CKmlConvertDlg::IDC_START));

    // An index of -1 means no current log: nothing is ticked, no name is proposed and Start is
    // off. The same dialog is opened again, so the tick and name of the first opening must not
    // linger.
    request_.currentIndex = -1;
    ASSERT_TRUE(dialog.InitDialog(request_));
    EXPECT_EQ(dialog.Form().Text(CKmlConvertDlg::IDC_NAME), "");
    EXPECT_FALSE(dialog.Form().Enabled(CKmlConvertDlg::IDC_START));
}

// The dialog is made once for the run: boxes unticked in one opening leave
// no disabled fields in the next, which starts from the layout's states
// whatever the stored ticks.
TEST_F(KmlDialogTest, EachOpeningStartsWithTheFieldsEnabled) {
    CKmlConvertDlg dialog;
    const int fields[] = {CKmlConvertDlg::IDC_STEP, CKmlConvertDlg::IDC_WIDTH, CKmlConvertDlg::IDC_ALPHA,
                          CKmlConvertDlg::IDC_COLOUR};
    // The order matters: the round with 0 opens the dialog that the round with 1 left with all
    // four fields disabled, and expects them enabled although both boxes are now unticked.
    for (const int stored : {1, 0}) {
        SCOPED_TRACE(stored);
        auto& settings = g_SettingValue.Values();
        settings.KmlPointCheck = settings.KmlRouteCheck = stored;
        ASSERT_TRUE(dialog.InitDialog(request_));
        EXPECT_EQ(dialog.Form().Checked(CKmlConvertDlg::IDC_POINTS), stored != 0);
        EXPECT_EQ(dialog.Form().Checked(CKmlConvertDlg::IDC_ROUTE), stored != 0);
        for (const int field : fields) EXPECT_TRUE(dialog.Form().Enabled(field)) << field;
        // Ticked first so that both rounds untick from the same state; with a stored 0 the boxes
        // open unticked, and unticking them would be no change.
        user::Check(dialog.Form(), CKmlConvertDlg::IDC_POINTS, true);
        user::Check(dialog.Form(), CKmlConvertDlg::IDC_ROUTE, true);
        user::Check(dialog.Form(), CKmlConvertDlg::IDC_POINTS, false);
        user::Check(dialog.Form(), CKmlConvertDlg::IDC_ROUTE, false);
        for (const int field : fields) EXPECT_FALSE(dialog.Form().Enabled(field)) << field;
    }
}

// Both logs into one file, compared with the golden file and read back by
// independent tools. A step of 0 typed into the number field counts as 1.
TEST_F(KmlDialogTest, WritesTheGoldenFileAndOpensIt) {
    BoxRecorder boxes;
    CKmlConvertDlg dialog;
    ASSERT_NO_FATAL_FAILURE(OpenBoth(dialog, "route"));
    user::Type(dialog.Form(), CKmlConvertDlg::IDC_STEP, "0");
    RunJob(dialog);
    EXPECT_EQ(dialog.Result(), TOOL_RESULT_DONE);
    EXPECT_TRUE(boxes.Saw(243));
    // The list items give 5000 for each file, so a total of 10000 would mean that the range came
    // from the list and not from the logs.
    EXPECT_EQ(dialog.TotalDuration(), 2 * 6000);  // the progress range: both logs as the player measures them
    const fs::path written = out_ / "route.kml";
    ASSERT_EQ(launched_, std::vector<std::string>{written.string()});
    // The corrected step is also what gets stored, so the 0 does not come back at the next
    // opening.
    EXPECT_EQ(g_SettingValue.Values().KmlCycle, 1);
    // With this variable set the new output replaces the golden file, and the comparison below
    // then holds by itself. Set it only when the format is meant to change, and look at the
    // difference afterwards.
    if (std::getenv("TRAVISK_WRITE_GOLDEN")) fs::copy_file(written, GoldenPath(), fs::copy_options::overwrite_existing);
    EXPECT_EQ(ReadFile(written), ReadFile(GoldenPath()));
    EXPECT_EQ(plat::RunProcess({"xmllint", "--noout", written.string()}, 60000), 0);
    const std::string gpx = (temp_.Path() / "route.gpx").string();
    ASSERT_EQ(plat::RunProcess({"gpsbabel", "-i", "kml", "-f", written.string(), "-o", "gpx", "-F", gpx}, 60000), 0);
    const std::string back = ReadFile(gpx);
    size_t points = 0;
    // The space after the tag name keeps the closing tags out of the count. Two logs of six
    // records give 12.
    for (size_t at = back.find("<wpt "); at != std::string::npos; at = back.find("<wpt ", at + 1)) ++points;
    EXPECT_EQ(points, 12u);  // every sample of both logs at step 1
}

// A cancel while the job is half done ends it as cancelled and writes no file.
TEST_F(KmlDialogTest, ACancelHalfWayWritesNothing) {
    BoxRecorder boxes;
    CKmlConvertDlg dialog;
    ASSERT_NO_FATAL_FAILURE(OpenBoth(dialog, "route"));
    {
        // Lives just for this block, so the cancel is armed before Start is pressed and is gone
        // before the checks.
        const WhenHeld cancel(4, CancelOf(dialog.Handle()));
        RunJob(dialog);
    }
    EXPECT_EQ(dialog.Result(), TOOL_RESULT_CANCEL);
    EXPECT_TRUE(boxes.Saw(244));
    EXPECT_FALSE(boxes.Saw(243));
    EXPECT_FALSE(fs::exists(out_ / "route.kml"));
    EXPECT_TRUE(launched_.empty());
}

// Enter in the name field starts the conversion as Start does, and does
// nothing while Start is off.
TEST_F(KmlDialogTest, EnterStartsTheConversionAsStartDoes) {
    BoxRecorder boxes;
    CKmlConvertDlg dialog;
    ASSERT_TRUE(dialog.InitDialog(request_));
    user::Type(dialog.Form(), CKmlConvertDlg::IDC_NAME, "entered");
    // The fixture's current log 0 opens ticked; taking the tick away is what turns Start off here,
    // not the name.
    user::CheckItem(dialog.Form(), CKmlConvertDlg::IDC_LIST, 0, false);
    user::Enter(dialog.Form());
    EXPECT_FALSE(dialog.Ended());
    user::CheckItem(dialog.Form(), CKmlConvertDlg::IDC_LIST, 0, true);
    user::Enter(dialog.Form());
    ASSERT_TRUE(PumpUntil([&] { return dialog.Ended(); }));
    EXPECT_EQ(dialog.Result(), TOOL_RESULT_DONE);
    EXPECT_TRUE(boxes.Saw(243));
    EXPECT_TRUE(fs::exists(out_ / "entered.kml"));
}

// After the warning the name field has the focus, for the name to be typed
// at once; a dialog whose card went away meanwhile ends instead.
TEST_F(KmlDialogTest, RefusesNamesThatAreNotOneFile) {
    const std::string tooLong(300, 'n');
    // The entries must share one type, so the long name goes in as a C string like the literals.
    // The string behind it is declared outside the loop and outlives it.
    for (const std::string name : {"", ".", "..", "a/b", "a\\b", "../up", tooLong.c_str()}) {
        SCOPED_TRACE(name);
        BoxRecorder boxes;
        CKmlConvertDlg dialog;
        ASSERT_TRUE(dialog.InitDialog(request_));
        // Shows that the focus was elsewhere before, so that finding it on the name field later
        // proves the warning moved it.
        ASSERT_NE(dialog.Form().Focused(), CKmlConvertDlg::IDC_NAME);
        user::Type(dialog.Form(), CKmlConvertDlg::IDC_NAME, name);
        user::Press(dialog.Form(), CKmlConvertDlg::IDC_START);
        EXPECT_FALSE(dialog.Ended());
        EXPECT_TRUE(boxes.Saw(248));
        EXPECT_EQ(dialog.Form().Focused(), CKmlConvertDlg::IDC_NAME);
        EXPECT_TRUE(fs::is_empty(out_));
    }
    BoxRecorder boxes;
    CKmlConvertDlg dialog;
    // Set before InitDialog, which is where the dialog receives the request. The same refused name
    // then ends the dialog as cancelled instead of giving the focus back.
    request_.host.driveRemoved = [] { return true; };
    ASSERT_TRUE(dialog.InitDialog(request_));
    user::Type(dialog.Form(), CKmlConvertDlg::IDC_NAME, "");
    user::Press(dialog.Form(), CKmlConvertDlg::IDC_START);
    EXPECT_TRUE(boxes.Saw(248));
    EXPECT_TRUE(dialog.Ended());
    EXPECT_EQ(dialog.Result(), TOOL_RESULT_CANCEL);
    EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(KmlDialogTest, AnExistingFileAnsweredNoChangesNothing) {
    WriteFile(out_ / "route.kml", "old");
    // The question about the existing file is answered No. The dialog must stay open for another
    // name, so Start is pressed directly and not through RunJob.
    BoxRecorder boxes(plat::IDNO);
    CKmlConvertDlg dialog;
    ASSERT_TRUE(dialog.InitDialog(request_));
    user::Type(dialog.Form(), CKmlConvertDlg::IDC_NAME, "route");
    user::Press(dialog.Form(), CKmlConvertDlg::IDC_START);
    EXPECT_FALSE(dialog.Ended());
    EXPECT_TRUE(boxes.Saw(242));
    EXPECT_EQ(ReadFile(out_ / "route.kml"), "old");
}

// A file that cannot be written is reported as a failure and nothing is opened.
TEST_F(KmlDialogTest, AWriteFailureShowsFailedAndLaunchesNothing) {
    diag::Capture log;
    BoxRecorder boxes;
    CKmlConvertDlg dialog;
    ASSERT_TRUE(dialog.InitDialog(request_));
    user::Type(dialog.Form(), CKmlConvertDlg::IDC_NAME, "route");
    // The folder goes away after the dialog was opened and filled in, so the failure comes at the
    // writing and not at the checks of the name.
    fs::remove_all(out_);
    RunJob(dialog);
    EXPECT_EQ(dialog.Result(), TOOL_RESULT_CANCEL);
    EXPECT_TRUE(boxes.Saw(32));
    EXPECT_FALSE(boxes.Saw(243));
    EXPECT_TRUE(launched_.empty());
    EXPECT_TRUE(log.Contains("not written"));
}

// A log whose samples all fail ends after a few misses instead of stalling
// the job; the next log is still converted whole.
TEST_F(KmlDialogTest, ALogThatFailsEverySampleEndsAndTheNextIsConverted) {
    diag::Capture log;
    BoxRecorder boxes;
    int made = 0;
    // The first player made is the failing one and later ones are real, so log 0 fails because the
    // job makes a player for it first. The counter is declared before the dialog and outlives it.
    request_.players = [&made]() -> std::unique_ptr<KOV_ILogPlayer> {
        if (made++ == 0) return std::make_unique<FailingLogPlayer>();
        return std::unique_ptr<KOV_ILogPlayer>(CreateLogPlayer());
    };
    CKmlConvertDlg dialog;
    ASSERT_TRUE(dialog.InitDialog(request_));
    user::Check(dialog.Form(), CKmlConvertDlg::IDC_SELECT_ALL, true);
    user::Type(dialog.Form(), CKmlConvertDlg::IDC_NAME, "route");
    // At step 1 no sample is skipped, which makes the count at the end exact.
    user::Type(dialog.Form(), CKmlConvertDlg::IDC_STEP, "1");
    RunJob(dialog);
    EXPECT_EQ(dialog.Result(), TOOL_RESULT_DONE);
    EXPECT_TRUE(boxes.Saw(243));
    EXPECT_TRUE(log.Contains("log 0 gives no more samples"));
    EXPECT_FALSE(log.Contains("log 1 gives no more samples"));
    const std::string kml = ReadFile(out_ / "route.kml");
    size_t points = 0;
    // The search text starts with the bracket and the name, so closing tags do not match. The
    // spoiled log adds 0, the good one 6 and the route 1.
    for (size_t at = kml.find("<Placemark"); at != std::string::npos; at = kml.find("<Placemark", at + 1)) ++points;
    EXPECT_EQ(points, 7u);  // the second log's six samples and the route
}
