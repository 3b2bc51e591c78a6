/*
 * Drives the backup dialog through its form as a user would, then judges each run by its end code,
 * the message boxes shown and the files left in the destination. The suite makes and scans one
 * sample card; each test gets its own destination, format reader and request. Open hands these to
 * a dialog, and Run presses start and pumps events until the dialog has ended. Since the card and
 * its calendar are shared, a test that moves or adds something on the card has to undo it before
 * it ends.
 */
#include "tools/backupDlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "fixtures/sampleCard.h"
#include "recording/dataReader.h"
#include "runtime/diagLog.h"
#include "runtime/jobHold.h"
#include "runtime/settingValue.h"
#include "testSupport.h"
#include "toolDialogTestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(BackupSizeText, FollowsTheUnitSteps) {
    // Sizes are given in KB and the MB step drops the fraction: 1048575 / 1024 is just under 1024
    // and shows as 1023 MB. From 1048576 KB on there are two decimals, so 1572864 / 1048576 gives
    // 1.50 GB.
    const std::pair<uint64_t, const char*> cases[] = {{0, "0 KB"},          {1023, "1023 KB"},    {1024, "1 MB"},
                                                      {1048575, "1023 MB"}, {1048576, "1.00 GB"}, {1572864, "1.50 GB"}};
    for (const auto& [kb, text] : cases) EXPECT_EQ(BackupSizeText(kb), text) << kb;
}

// One scan of the sample card, shared by the suite (the card is only read).
class BackupDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        card_ = new TempFolder("travisk-backup-card-");
        root_ = (card_->Path() / "card").string();
        fixtures::MakeSampleCard(root_);
        scanner_ = new KOV_CDataReader;
        // Lives on this function's stack while the scan holds a pointer to it, so the wait below
        // has to come before the return.
        struct Done {
            std::mutex lock;
            std::condition_variable changed;
            bool done = false;
        } done;
        scanner_->StartRead(
            Wide(root_).c_str(),
            [](void* user, int) {
                auto* d = static_cast<Done*>(user);
                std::lock_guard<std::mutex> hold(d->lock);
                d->done = true;
                d->changed.notify_all();
            },
            nullptr, &done);
        std::unique_lock<std::mutex> hold(done.lock);
        // The flag is tested under the lock before any sleeping, so a scan that ended before this
        // line is not missed.
        ASSERT_TRUE(done.changed.wait_for(hold, std::chrono::seconds(120), [&] { return done.done; }));
        // The calendar is fetched only once the scan has ended. It is borrowed: the teardown
        // deletes the scanner and the card folder, not the calendar.
        scanner_->GetCalendar(&calendar_);
    }
    static void TearDownTestSuite() {
        delete scanner_;
        delete card_;
    }

    void SetUp() override {
        // A scan that never finished leaves the pointer null, and the test stops here before the
        // next line follows it.
        ASSERT_NE(calendar_, nullptr);
        ASSERT_FALSE(calendar_->items[REC_LIST_NORMAL].empty());
        dest_ = out_.Path() / "backup";
        fs::create_directory(dest_);
        reader_.reset(CreateDataFormatReader());
        // The request holds a plain pointer; reader_ keeps the ownership and has to outlive every
        // dialog opened with the request.
        request_.reader = reader_.get();
        request_.calendar = calendar_;
    }

    void Open(CBackupDlg& dialog) {
        ASSERT_TRUE(dialog.InitDialog(request_));
        dialog.SetFolder(Wide(dest_.string()));
    }
    // Callers make their BoxRecorder before this call, so that it is in place for boxes raised
    // during the run.
    void Run(CBackupDlg& dialog) {
        user::Press(dialog.Form(), CBackupDlg::IDC_START);
        ASSERT_TRUE(PumpUntil([&] { return dialog.Ended(); }, 120));
    }
    // Every file under the backup, by its path relative to the backup.
    std::vector<fs::path> BackedUp() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(dest_))
            if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dest_));
        // Directory iteration has no fixed order; sorting makes front() and whole-list comparisons
        // repeatable.
        std::sort(files.begin(), files.end());
        return files;
    }
    // Runs a complete backup of the normal list to learn a path that the next run will want to
    // write again. Returns an empty path when nothing was copied.
    fs::path FirstMovieCopy(CBackupDlg& dialog) {
        Open(dialog);
        user::Check(dialog.Form(), CBackupDlg::IDC_NORMAL_ALL, true);
        BoxRecorder boxes;
        Run(dialog);
        auto files = BackedUp();
        return files.empty() ? fs::path() : files.front();
    }

    static TempFolder* card_;
    static std::string root_;
    static KOV_CDataReader* scanner_;
    static _KOV_SRecCalendar* calendar_;
    // Belongs to the single test: gtest makes a new fixture object for each one, so the
    // destination starts empty and goes with the object.
    TempFolder out_{"travisk-backup-"};
    fs::path dest_;
    std::unique_ptr<KOV_IDataFormatReader> reader_;
    BackupRequest request_;
};

TempFolder* BackupDialogTest::card_ = nullptr;
std::string BackupDialogTest::root_;
KOV_CDataReader* BackupDialogTest::scanner_ = nullptr;
_KOV_SRecCalendar* BackupDialogTest::calendar_ = nullptr;

}  // namespace

TEST_F(BackupDialogTest, OpensWithTheCurrentItemTickedAndSized) {
    CBackupDlg dialog;
    // Packs two numbers, 1 from bit 24 up and 1 in the low bits; the checks below expect this to
    // tick index 1 of the normal list.
    request_.currentItem = (1u << 24) | 1u;
    ASSERT_TRUE(dialog.InitDialog(request_));
    const auto& normal = dialog.Form().Items(CBackupDlg::IDC_NORMAL_LIST);
    ASSERT_GT(normal.size(), 1u);
    EXPECT_TRUE(normal[1].checked);
    EXPECT_EQ(normal[1].colour, RGB(255, 0, 0));
    // Equal to the size of that one item, so no other item is counted in the total.
    EXPECT_EQ(dialog.Form().Text(CBackupDlg::IDC_SIZE),
              BackupSizeText(uint64_t(calendar_->items[REC_LIST_NORMAL][1]->size)));
    EXPECT_TRUE(dialog.Form().Enabled(CBackupDlg::IDC_START));
    // Unticking the only chosen item has to take the start button away along with the size.
    user::CheckItem(dialog.Form(), CBackupDlg::IDC_NORMAL_LIST, 1, false);
    EXPECT_FALSE(dialog.Form().Enabled(CBackupDlg::IDC_START));
    EXPECT_EQ(dialog.Form().Text(CBackupDlg::IDC_SIZE), "0 KB");
}

// Every recording of the card, copied in its layout, byte for byte.
TEST_F(BackupDialogTest, CopiesTheCardByteForByte) {
    CBackupDlg dialog;
    Open(dialog);
    for (int all : {CBackupDlg::IDC_EVENT_ALL, CBackupDlg::IDC_NORMAL_ALL, CBackupDlg::IDC_LOG_ALL})
        user::Check(dialog.Form(), all, true);
    BoxRecorder boxes;
    Run(dialog);
    EXPECT_EQ(dialog.LastEnd(), CBackupDlg::BACKUP_DONE);
    EXPECT_TRUE(boxes.Saw(259));
    size_t movies = 0, logs = 0;
    for (const auto& file : BackedUp()) {
        // Logs are only counted, against the calendar's figure, while movies are also compared by
        // content.
        if (file.extension() == ".log" || file.extension() == ".LOG") {
            ++logs;
            continue;
        }
        ++movies;
        // The same relative path is used in both trees, which checks the folder layout together
        // with the bytes.
        EXPECT_EQ(ReadFile(dest_ / file), ReadFile(fs::path(root_) / file)) << file;
    }
    // Counts the files flagged as selected and not the items: an item with two files of which one
    // is selected adds 1.
    size_t expected[REC_LIST_COUNT] = {};
    for (int list = 0; list < REC_LIST_COUNT; ++list)
        for (const auto* item : calendar_->items[list])
            for (const auto& f : item->files) expected[list] += f.selected ? 1 : 0;
    EXPECT_EQ(movies, expected[REC_LIST_EVENT] + expected[REC_LIST_NORMAL]);
    EXPECT_EQ(logs, expected[REC_LIST_LOG]);
    // Keeps the log check from passing as 0 equals 0.
    EXPECT_GT(logs, 0u);
}

TEST_F(BackupDialogTest, AnOverwriteAnsweredNoKeepsTheOldFile) {
    fs::path first;
    {
        CBackupDlg dialog;
        first = FirstMovieCopy(dialog);
    }
    ASSERT_FALSE(first.empty());
    // Text no movie would hold, so an overwrite would show.
    WriteFile(dest_ / first, "older copy");
    CBackupDlg dialog;
    Open(dialog);
    user::Check(dialog.Form(), CBackupDlg::IDC_NORMAL_ALL, true);
    BoxRecorder boxes(plat::IDOK, OVERWRITE_NO);
    Run(dialog);
    // Declining an overwrite skips that file and still counts as a finished backup.
    EXPECT_EQ(dialog.LastEnd(), CBackupDlg::BACKUP_DONE);
    EXPECT_EQ(ReadFile(dest_ / first), "older copy");
}

// A cancel inside the replacing copy leaves the older copy whole and takes
// back everything this run created; it is reported as cancelled.
TEST_F(BackupDialogTest, ACancelMidFileKeepsTheOlderCopyWhole) {
    fs::path first;
    {
        CBackupDlg dialog;
        first = FirstMovieCopy(dialog);
    }
    ASSERT_FALSE(first.empty());
    // Only the older copy is put back, so anything else found at the end was left by the second
    // run.
    fs::remove_all(dest_);
    fs::create_directories((dest_ / first).parent_path());
    WriteFile(dest_ / first, "older copy");
    CBackupDlg dialog;
    Open(dialog);
    user::Check(dialog.Form(), CBackupDlg::IDC_EVENT_ALL, true);
    user::Check(dialog.Form(), CBackupDlg::IDC_NORMAL_ALL, true);
    BoxRecorder boxes(plat::IDOK, OVERWRITE_YES);
    // The cancel arrives while the overwrite question is open and the answer is still Yes, so the
    // replacing copy is entered with the cancel already given.
    boxes.onChoice = [&] { dialog.CancelFromProgress(); };
    Run(dialog);
    EXPECT_EQ(dialog.LastEnd(), CBackupDlg::BACKUP_CANCELLED);
    EXPECT_TRUE(boxes.Saw(260));
    EXPECT_FALSE(boxes.Saw(259));
    // Comparing the whole list also rules out partial or temporary files beside the older copy.
    EXPECT_EQ(BackedUp(), std::vector<fs::path>{first});
    EXPECT_EQ(ReadFile(dest_ / first), "older copy");
}

// A cancel given while the user answers No still ends as cancelled.
TEST_F(BackupDialogTest, ACancelWithTheAnswerNoIsReportedAsCancelled) {
    fs::path first;
    {
        CBackupDlg dialog;
        first = FirstMovieCopy(dialog);
    }
    CBackupDlg dialog;
    Open(dialog);
    user::Check(dialog.Form(), CBackupDlg::IDC_NORMAL_ALL, true);
    BoxRecorder boxes(plat::IDOK, OVERWRITE_NO);
    // The first run's files are still in the destination, so the question comes up. Without the
    // cancel the same answer ends as BACKUP_DONE, as the test of the plain No shows.
    boxes.onChoice = [&] { dialog.CancelFromProgress(); };
    Run(dialog);
    EXPECT_EQ(dialog.LastEnd(), CBackupDlg::BACKUP_CANCELLED);
    EXPECT_FALSE(boxes.Saw(259));
}

// A copy that fails because the card went away is taken back as the card's
// removal is, whether the removal was told before the copy failed or the
// card's folder is simply gone; a copy that fails with the card still there
// is a failure and leaves what was copied. Files that were there before stay.
TEST_F(BackupDialogTest, ACardGoneMidBackupIsTakenBackAndAFailureKeepsTheCopies) {
    struct Case {
        const char* name;
        bool cardFolderGoes;  // else only the second item's movie goes
        bool removalTold;
        int end;
    };
    const Case cases[] = {{"card folder gone", true, false, CBackupDlg::BACKUP_CANCELLED},
                          {"removal told", false, true, CBackupDlg::BACKUP_CANCELLED},
                          {"card still there", false, false, CBackupDlg::BACKUP_FAILED}};
    const auto& second = *calendar_->items[REC_LIST_NORMAL].at(1);
    // Takes a selected file, the kind a backup copies; moving an unselected one might not disturb
    // the run.
    const auto file = std::find_if(second.files.begin(), second.files.end(), [](const auto& f) { return f.selected; });
    ASSERT_NE(file, second.files.end());
    // Narrows the wide path character by character, which holds for ASCII paths only.
    const fs::path movie(std::string(file->path.begin(), file->path.end()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dest_);
        fs::create_directories(dest_);
        WriteFile(dest_ / "keep.txt", "mine");
        // Atomic, so that the flag can be read from another thread than the one that sets it. It
        // is declared before the dialog and so outlives it.
        std::atomic<bool> told{false};
        request_.host.driveRemoved = [&told] { return told.load(); };
        // Put back whatever happens: the suite shares the card.
        struct Away {
            fs::path path, moved;
            ~Away() {
                if (!moved.empty()) fs::rename(moved, path);
            }
        } away{c.cardFolderGoes ? fs::path(root_) : movie, {}};
        CBackupDlg dialog;
        Open(dialog);
        user::Check(dialog.Form(), CBackupDlg::IDC_NORMAL_ALL, true);
        BoxRecorder boxes;
        {
            // The start and the first item go on; then the card or the movie goes.
            const WhenHeld gone(2, [&] {
                // The assignment is evaluated before the rename runs, so the destructor knows the
                // new name, such as "card.away", as soon as the move has happened.
                fs::rename(away.path, away.moved = away.path.string() + ".away");
                // Set after the move and before the steps are released, so the copy that follows
                // meets both.
                told = c.removalTold;
                ReleaseJobSteps();
            });
            user::Press(dialog.Form(), CBackupDlg::IDC_START);
            ASSERT_TRUE(PumpUntil([&] { return dialog.Ended(); }, 120));
        }
        EXPECT_EQ(dialog.LastEnd(), c.end);
        EXPECT_TRUE(boxes.Saw(c.end == CBackupDlg::BACKUP_CANCELLED ? 260 : 261));
        const std::vector<fs::path> files = BackedUp();
        if (c.end == CBackupDlg::BACKUP_CANCELLED) {
            // The first item's finished copies must be gone too, leaving just the file that was
            // there before.
            EXPECT_EQ(files, std::vector<fs::path>{"keep.txt"});
        } else {
            // More than keep.txt alone: the copies made before the failure stay.
            EXPECT_GT(files.size(), 1u);
        }
        EXPECT_EQ(ReadFile(dest_ / "keep.txt"), "mine");
    }
}

TEST_F(BackupDialogTest, ADestinationInsideTheSourceIsRefused) {
    // Through the link the destination's path does not start with the card's path, so comparing
    // the two as text would miss it.
    const fs::path link = out_.Path() / "card-link";
    fs::create_directory_symlink(root_, link);
    fs::create_directories(fs::path(root_) / "inside");
    for (const fs::path& place : {fs::path(root_), fs::path(root_) / "inside", link / "inside"}) {
        SCOPED_TRACE(place.string());
        diag::Capture log;
        CBackupDlg dialog;
        ASSERT_TRUE(dialog.InitDialog(request_));
        dialog.SetFolder(Wide(place.string()));
        user::Check(dialog.Form(), CBackupDlg::IDC_NORMAL_ALL, true);
        BoxRecorder boxes;
        user::Press(dialog.Form(), CBackupDlg::IDC_START);
        // The refusal comes at once, before any job, and leaves the dialog open; that is why
        // nothing is pumped here.
        EXPECT_FALSE(dialog.Ended());
        EXPECT_TRUE(boxes.Saw(261));
        // Box 261 also appears for a failed copy, so the log line is what tells a refusal apart.
        EXPECT_TRUE(log.Contains("destination refused"));
    }
    // Takes the folder off the shared card again. fs::remove deletes only an empty folder and
    // throws otherwise, so it would also expose a backup written there.
    fs::remove(fs::path(root_) / "inside");
}
