/*
 * Runs the card initialisation and deletion jobs of KOV_CConfigKt470 on a temporary folder that
 * plays the card, with FakeCardDevice answering for the hardware. A test arranges the card, starts
 * a job with a JobLog as its user pointer, waits for the done callback and then checks the result
 * code, the progress calls and the files left behind. The two jobs number their results
 * differently: initialisation ends with 1 for success and 0 for failure, deletion with 0 when
 * finished, 2 when cancelled and 1 when a step threw. A JobLog has to outlive the callbacks of its
 * job.
 */
#include "tools/cardJobs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/cardDevice.h"
#include "platform/fakeCardDevice.h"
#include "runtime/exceptions.h"
#include "runtime/jobHold.h"
#include "tools/sdConfigKt470.h"
#include "tools/sdFormat.h"
#include "testSupport.h"

namespace fs = std::filesystem;

namespace {

// What a job reported, filled on the job's thread.
struct JobLog {
    // Guards done, result and progress. The tests read result and progress without it once Wait
    // has returned true, which relies on the done callback being the last one the job makes.
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    // No test expects -1, so a result that was never reported can't pass for a real code.
    int result = -1;
    // Pairs in the order of the callbacks, with the total first and the amount done second.
    std::vector<std::pair<int, int>> progress;

    static void Done(int code, void* user) {
        auto* log = static_cast<JobLog*>(user);
        // The notification is sent with the lock still held, so a waiting test can't wake, return
        // and destroy the log while notify_all is still using it.
        std::lock_guard<std::mutex> hold(log->lock);
        log->done = true;
        log->result = code;
        log->changed.notify_all();
    }
    static void Progress(int total, int done, void* user) {
        auto* log = static_cast<JobLog*>(user);
        std::lock_guard<std::mutex> hold(log->lock);
        log->progress.emplace_back(total, done);
    }
    bool Wait() {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate covers a job that finished before the wait began, as well as spurious
        // wakeups. A job that hangs makes this return false after 120 seconds instead of blocking
        // the whole run.
        return changed.wait_for(hold, std::chrono::seconds(120), [this] { return done; });
    }
};

class CardJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp_.Path();
        fs::create_directories(dir / "card");
        // fs::canonical fails on a path that doesn't exist, so the folder is created first. The
        // resolved path is also the one the tests expect in the device's call list, as in "unmount
        // " followed by card.
        card = fs::canonical(dir / "card").string();
    }

    void Put(const std::string& relative, const std::string& bytes = "x") {
        WriteFile(fs::path(card) / relative, bytes);
    }
    std::string Get(const std::string& relative) { return ReadFile(fs::path(card) / relative); }
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present. With plain exists the link checks in the delete tests would mean something else.
    bool Has(const std::string& relative) { return fs::exists(fs::symlink_status(fs::path(card) / relative)); }
    // The card stands on a sparse image big enough to be formatted.
    void InsertCard() {
        std::string image = (dir / "card.img").string();
        int fd = open(image.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Growing the empty file this way leaves a hole that reads as zeros. The swapped card test
        // depends on that when it compares the first 65536 bytes with zeros to show that nothing
        // was written.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(CSdFormat::MinimumBytes(512))), 0);
        close(fd);
        // Until this entry is added the device knows no removable card at the folder, a state that
        // the failure test and the card-ready test use on purpose.
        device.cards.push_back({card, image});
    }
    std::string LogImage() { return (fs::path(card) / LOG_IMAGE_FILE).string(); }
    // "mdir" of a folder inside the log image's partition (sector 63).
    int ImageCommand(const std::vector<std::string>& argv) {
        // Turns off the plausibility checks mtools makes on a disk's geometry, which could
        // otherwise refuse the image before the command is tried.
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        return plat::RunProcess(argv, 60000);
    }

    TempFolder temp_{"travisk-jobs-"};

    fs::path dir;
    std::string card;
    FakeCardDevice device;
};

// Sector 63 times 512 bytes gives 32256. The suffix is appended directly to the image path, and
// the dd call in the first test cuts at the same place with bs=512 and skip=63.
const std::string kImageDrive = "@@32256";  // the partition's byte offset, for mtools

TEST_F(CardJobTest, InitialiseBuildsTheCardAndItsLogImage) {
    InsertCard();
    fs::create_directories(dir / "program/pcsw");
    std::ofstream(dir / "program/pcsw/setup.exe") << "installer";
    // Three of the seventeen keys are given. The file expected after the job holds all seventeen
    // in the writer's order, with these three values kept and the missing ones written as 0.
    const std::string pcset = "[SET]\r\nRESOLUTION=2\r\nFPS=54000\r\nSDSPACENORMAL=60\r\n";
    Put("config/pcset.ini", pcset);
    Put("config/time.ini", "[SET]\r\nLOCALTIME=2026.12.10;05:41:41\r\n");

    KOV_CConfigKt470 config(Wide(card).c_str(), device, (dir / "program").string());
    config.Load();
    JobLog log;
    config.StartCardInit(nullptr, 1, JobLog::Done, JobLog::Progress, &log);
    ASSERT_TRUE(log.Wait());
    EXPECT_EQ(log.result, 1);
    // The done callback wakes the test while the job's thread is still inside it, so the running
    // flag may stay set for a moment. The loop allows up to 100 times 10 ms, about one second.
    for (int i = 0; i < 100 && config.IsCardInitRunning(); ++i) usleep(10000);
    EXPECT_FALSE(config.IsCardInitRunning());

    ASSERT_GE(device.calls.size(), 3u);
    // Index 1 follows the unmount at index 0: the partition is opened after the card has been
    // unmounted.
    EXPECT_EQ(device.calls[1], "open " + (dir / "card.img").string());
    // The cluster size is read from the boot sector in the image, because FormattedClusterBytes
    // stays 0 in this run and proves nothing about the format.
    EXPECT_EQ(FakeCardDevice::BootSectorClusterBytes((dir / "card.img").string()), 32768u);
    EXPECT_EQ(config.FormattedClusterBytes(), 0u);
    for (const char* folder : {"config", "EVSW", "EVGS", "NORMAL", "LOG", "pcsw"})
        EXPECT_TRUE(fs::is_directory(fs::path(card) / folder)) << folder;
    EXPECT_EQ(Get("pcsw/setup.exe"), "installer");
    EXPECT_FALSE(Has("pcsw/setup.msi"));
    // Kept settings are written back as they were.
    EXPECT_EQ(Get("config/pcset.ini"),
              "[SET]\r\nRESOLUTION=2\r\nFPS=54000\r\nRECAUDIO=0\r\nTRIGGERSOUND=0\r\nNORMALOVERWRITE=0\r\n"
              "RECSWOVERWRITE=0\r\nGSNROVERWRITE=0\r\nLCDAUTOOFF=0\r\nACCSEN=0\r\nCSACCSENX=0\r\nCSACCSENY=0\r\n"
              "CSACCSENZ=0\r\nSDSPACENORMAL=60\r\nSDSPACESECURITY=0\r\nSDSPACEEVGS=0\r\nSDSPACERECSW=0\r\n"
              "SECRECMODE=0\r\n");
    EXPECT_EQ(Get("config/time.ini"), "[SET]\r\nLOCALTIME=2026.12.10;05:41:41\r\n");
    EXPECT_EQ(config.IsLoaded(), 1);

    // Progress comes once per 0x100000 bytes of the log image. 309657600 bytes are 295 full steps
    // (309329920) and a rest of 327680, so there are 296 calls, and the last one reports the total
    // instead of a multiple of the step.
    ASSERT_EQ(log.progress.size(), 296u);
    for (size_t i = 0; i < log.progress.size(); ++i) {
        EXPECT_EQ(log.progress[i].first, 309657600);
        if (i + 1 < log.progress.size()) {
            EXPECT_EQ(log.progress[i].second, static_cast<int>((i + 1) * 0x100000));
        }
    }
    EXPECT_EQ(log.progress.back().second, 309657600);
    EXPECT_EQ(fs::file_size(LogImage()), 309657600u);

    // Independent tools read the image: mtools lists DATA, fsck.fat accepts it.
    const std::string image = LogImage();
    EXPECT_EQ(ImageCommand({"mdir", "-i", image + kImageDrive, "::DATA"}), 0);
    // The counter-check: mdir has to fail for a name that isn't there, otherwise the 0 for DATA
    // would prove nothing.
    EXPECT_NE(ImageCommand({"mdir", "-i", image + kImageDrive, "::NOTHERE"}), 0);
    const std::string partition = (dir / "part.img").string();
    // fsck.fat expects the file system at the start of its file, so the partition is cut out of
    // the image first. The option -n keeps the check from changing anything.
    ASSERT_EQ(plat::RunProcess(
                  {"dd", "if=" + image, "of=" + partition, "bs=512", "skip=63", "conv=sparse", "status=none"}, 60000),
              0);
    EXPECT_EQ(plat::RunProcess({"fsck.fat", "-n", partition}, 60000), 0);
}

TEST_F(CardJobTest, InitialiseFillsTheCardWhereItIsMountedAfterTheFormat) {
    InsertCard();
    const fs::path moved = dir / "RURAZEDE1";
    fs::create_directories(moved);
    // The fake device now mounts the formatted card at another folder than the one config was
    // built with. The job has to use the new place, and the old folder must stay without the
    // card's folders.
    device.remountAt = moved.string();
    KOV_CConfigKt470 config(Wide(card).c_str(), device, (dir / "program").string());
    JobLog log;
    config.StartCardInit(nullptr, 1, JobLog::Done, JobLog::Progress, &log);
    ASSERT_TRUE(log.Wait());
    EXPECT_EQ(log.result, 1);
    for (const char* folder : {"config", "EVSW", "EVGS", "NORMAL", "LOG"}) {
        EXPECT_TRUE(fs::is_directory(moved / folder)) << folder;
        EXPECT_FALSE(Has(folder)) << folder;
    }
    EXPECT_TRUE(fs::exists(moved / LOG_IMAGE_FILE));
}

TEST_F(CardJobTest, InitialiseWithoutKeepingWritesDefaultsOnlyWhenSettingsWereLoaded) {
    InsertCard();
    Put("config/pcset.ini", "[SET]\r\nRESOLUTION=2\r\nSDSPACENORMAL=60\r\n");
    {
        KOV_CConfigKt470 config(Wide(card).c_str(), device, (dir / "none").string());
        config.Load();
        JobLog log;
        // keep is 0 here, so loaded settings are replaced by defaults, except for the space
        // shares. Passing nullptr for progress is allowed.
        config.StartCardInit(nullptr, 0, JobLog::Done, nullptr, &log);
        ASSERT_TRUE(log.Wait());
        EXPECT_EQ(log.result, 1);
    }
    const std::string text = Get("config/pcset.ini");
    EXPECT_NE(text.find("RESOLUTION=0\r\nFPS=108000\r\nRECAUDIO=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("SDSPACENORMAL=60\r\n"), std::string::npos);  // the shares stay

    // Never loaded: no settings file is written.
    fs::remove_all(fs::path(card) / "config");
    // A new object on which Load is never called. Even with keep set to 1 it has nothing to write
    // back, so neither settings file may appear.
    KOV_CConfigKt470 config(Wide(card).c_str(), device, (dir / "none").string());
    JobLog log;
    config.StartCardInit(nullptr, 1, JobLog::Done, nullptr, &log);
    ASSERT_TRUE(log.Wait());
    EXPECT_EQ(log.result, 1);
    EXPECT_FALSE(Has("config/pcset.ini"));
    EXPECT_FALSE(Has("config/time.ini"));
}

TEST_F(CardJobTest, InitialiseFailuresEndTheJobAndChangeNothing) {
    // One object serves all four arrangements, so the test also shows that a failed job doesn't
    // stop the next one from starting.
    KOV_CConfigKt470 config(Wide(card).c_str(), device, "");
    // Each step adds to the ones before it.
    const struct {
        const char* what;
        std::function<void()> arrange;
    } failures[] = {
        {"not a removable card", [] {}},
        {"a write to the card that fails",
         [this] {
             InsertCard();
             device.restoreReadOnly = true;
         }},
        {"a formatter that ran past its time (stopped by the device layer)",
         [this] {
             device.restoreResult = 1;
             device.forcedRunResult = -1;
         }},
        {"a job whose step throws", [this] { device.onRun = [] { throw std::runtime_error("device gone"); }; }},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        f.arrange();
        JobLog log;
        config.StartCardInit(nullptr, 1, JobLog::Done, JobLog::Progress, &log);
        ASSERT_TRUE(log.Wait());
        EXPECT_EQ(log.result, 0);
        EXPECT_TRUE(log.progress.empty());
        EXPECT_TRUE(fs::is_empty(card));
        // Running until its done callback has returned, then no longer.
        for (int i = 0; i < 500 && config.IsCardInitRunning(); ++i) usleep(10000);
        // The wait before this is needed by the next round too: a start while the old job still
        // counts as running is refused with CONFIG_ERR_STATE.
        EXPECT_FALSE(config.IsCardInitRunning());
    }
}

// Another card in the card's place when its partition is opened: the job
// fails having written nothing, mounts nothing, and says why.
TEST_F(CardJobTest, InitialiseOfACardSwappedMeanwhileWritesNothing) {
    InsertCard();
    const std::string other = (dir / "other.img").string();
    { std::ofstream made(other, std::ios::binary); }
    fs::resize_file(other, CSdFormat::MinimumBytes(512));
    // The device hands out this second image when the job opens the partition, while the card's
    // entry still names card.img.
    device.restoreOpens = other;
    KOV_CConfigKt470 config(Wide(card).c_str(), device, "");
    JobLog log;
    config.StartCardInit(nullptr, 1, JobLog::Done, JobLog::Progress, &log);
    ASSERT_TRUE(log.Wait());
    EXPECT_EQ(log.result, 0);
    EXPECT_TRUE(config.CardChangedDuringInit());
    EXPECT_TRUE(log.progress.empty());
    EXPECT_TRUE(fs::is_empty(card));
    // The list is compared as a whole, so a mount or a formatting step after the open would fail
    // the test.
    EXPECT_EQ(device.calls, (std::vector<std::string>{"unmount " + card, "open " + (dir / "card.img").string()}));
    EXPECT_EQ(ReadFileAt(other, 0, 65536), std::string(65536, '\0'));
    EXPECT_EQ(ReadFileAt(dir / "card.img", 0, 65536), std::string(65536, '\0'));
}

TEST_F(CardJobTest, InitialiseNeverWritesThroughALinkOffTheCard) {
    InsertCard();
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", fs::path(card) / "LOG");
    KOV_CConfigKt470 config(Wide(card).c_str(), device, "");
    JobLog log;
    config.StartCardInit(nullptr, 1, JobLog::Done, JobLog::Progress, &log);
    ASSERT_TRUE(log.Wait());
    // The link stands where the job needs its LOG folder. The job fails instead of following it,
    // and no log image is begun.
    EXPECT_EQ(log.result, 0);
    EXPECT_TRUE(log.progress.empty());
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_F(CardJobTest, OneJobOfAKindAtATimeAndTheConfigurationWaitsForIt) {
    InsertCard();
    std::mutex gate;
    // Locked by the test before the job starts, so the job's thread blocks in onRun until the
    // unlock below. The same thread locks and unlocks here, as std::mutex demands.
    gate.lock();
    device.onRun = [&gate] {
        gate.lock();
        gate.unlock();
    };
    JobLog log;
    {
        KOV_CConfigKt470 config(Wide(card).c_str(), device, "");
        config.StartCardInit(nullptr, 1, JobLog::Done, nullptr, &log);
        // Holds whether or not the job has reached the gate yet, since it can't get past it.
        EXPECT_TRUE(config.IsCardInitRunning());
        int code = -1;
        try {
            config.StartCardInit(nullptr, 1, JobLog::Done, nullptr, &log);
        } catch (const KOV_EConfigException& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, CONFIG_ERR_STATE);
        // Must come before the end of the block: the destructor waits for the job, and with the
        // gate still closed it would wait forever.
        gate.unlock();
    }  // the destructor waits for the job
    EXPECT_TRUE(log.done);
}

class DeleteJobTest : public CardJobTest {
protected:
    // Five files here count as recordings: two in NORMAL and one each in EVGS, EVSW and PARK. An
    // upper-case extension counts too, while notes.txt and the files in config don't enter the
    // progress total.
    void MakeRecordings() {
        Put("NORMAL/A0001_20261210054141.mp4");
        Put("NORMAL/A0002_20261210055141.MP4");
        Put("NORMAL/notes.txt");
        Put("EVGS/B0001_20261210054141.mp4");
        Put("EVSW/C0001_20261210054141.mp4");
        Put("PARK/D0001_20261210054141_P.mp4");
        Put("config/pcset.ini", "[SET]\r\n");
        Put("config/time.ini", "[SET]\r\n");
        Put("config/Version.ini", "[INFO]\r\nVERSION=1\r\n");
    }
    // cancelHeldAt >= 0: the job is held at that file (the test hold) and
    // cancelled there, as the progress dialog's cancel does.
    int Run(int keep, bool cancelAfterFirst, JobLog* log, int cancelHeldAt = -1) {
        KOV_CConfigKt470 config(Wide(card).c_str(), device, "");
        // Set before the job starts, because the progress callback reads it from the job's thread.
        cancelTarget = cancelAfterFirst ? &config : nullptr;
        // The hold is armed before the start, otherwise a quick job could pass the chosen file
        // before it is in place.
        if (cancelHeldAt >= 0) HoldJobSteps(cancelHeldAt);
        config.StartDeleteData(keep, JobLog::Done, cancelAfterFirst ? CancelingProgress : JobLog::Progress, log);
        if (cancelHeldAt >= 0) {
            EXPECT_TRUE(WaitForHeldJobSteps(1, 30000));
            config.CancelDeleteData();
        }
        // The wait comes before the hold is released, so a cancelled job has to leave the hold by
        // itself.
        EXPECT_TRUE(log->Wait());
        ReleaseJobSteps();
        return log->result;
    }
    static void CancelingProgress(int total, int done, void* user) {
        JobLog::Progress(total, done, user);
        if (cancelTarget) cancelTarget->CancelDeleteData();
    }
    // Static because the callback is a plain function whose user pointer already carries the
    // JobLog. Run sets it anew at its start, so no value from an earlier object is used.
    static inline KOV_CConfigKt470* cancelTarget = nullptr;
};

TEST_F(DeleteJobTest, Outcomes) {
    struct Case {
        const char* what;
        int keep;
        bool cancel;
        int result;
        bool settingsStay;
        size_t progressCalls;
        // Counted from 0: the value 2 holds the job at the third file, after two progress calls.
        int cancelHeldAt = -1;
    } cases[] = {
        {"delete all", 0, false, 0, false, 7},
        {"keep the settings", 1, false, 0, true, 7},
        {"cancelled after the first file", 0, true, 2, true, 1},
        {"cancelled while held at the third file", 0, false, 2, true, 2, 2},
    };
    for (const Case& c : cases) {
        fs::remove_all(card);
        fs::create_directories(card);
        MakeRecordings();
        Put("LOG/20261210054141_0001.log");
        Put("LOG/20261210064141_0002.LOG");
        JobLog log;
        EXPECT_EQ(Run(c.keep, c.cancel, &log, c.cancelHeldAt), c.result) << c.what;
        ASSERT_EQ(log.progress.size(), c.progressCalls) << c.what;
        for (size_t i = 0; i < log.progress.size(); ++i) {
            // The total is the five recordings and two logs. It is the same with and without
            // keeping the settings, so the two settings files are deleted outside the count.
            EXPECT_EQ(log.progress[i].first, 7) << c.what;
            EXPECT_EQ(log.progress[i].second, static_cast<int>(i + 1)) << c.what;
        }
        // The settings files survive a cancelled job even with keep 0. Version.ini stays in all
        // four cases.
        EXPECT_EQ(Has("config/pcset.ini"), c.settingsStay) << c.what;
        EXPECT_EQ(Has("config/time.ini"), c.settingsStay) << c.what;
        EXPECT_TRUE(Has("config/Version.ini")) << c.what;
        EXPECT_TRUE(Has("NORMAL/notes.txt")) << c.what;
        if (c.result == 0) {
            EXPECT_FALSE(Has("NORMAL/A0002_20261210055141.MP4")) << c.what;
            EXPECT_FALSE(Has("PARK/D0001_20261210054141_P.mp4")) << c.what;
            EXPECT_FALSE(Has("LOG/20261210064141_0002.LOG")) << c.what;
        }
    }
}

TEST_F(DeleteJobTest, SettingsFilesInTheRecordersUpperCaseAreDeletedToo) {
    Put("CONFIG/PCSET.INI", "[SET]\r\n");
    Put("CONFIG/TIME.INI", "[SET]\r\n");
    JobLog log;
    EXPECT_EQ(Run(0, false, &log), 0);
    EXPECT_FALSE(Has("CONFIG/PCSET.INI"));
    EXPECT_FALSE(Has("CONFIG/TIME.INI"));
}

TEST_F(DeleteJobTest, ReadOnlyRecordingsStayAndLinksNeverLeadOffTheCard) {
    Put("NORMAL/A0001_20261210054141.mp4");
    Put("EVGS/B0001_20261210054141.mp4");
    // On Linux the mode of a file doesn't prevent its removal, which depends on the folder's
    // permissions. The job therefore has to look at the mode itself for this recording to stay.
    chmod((fs::path(card) / "EVGS/B0001_20261210054141.mp4").c_str(), 0444);
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "elsewhere/E0001_20261210054141.mp4") << "not on the card";
    std::ofstream(dir / "elsewhere/20261210054141_0001.log") << "not on the card";
    fs::create_directory_symlink(dir / "elsewhere", fs::path(card) / "EVSW");
    fs::create_directory_symlink(dir / "elsewhere", fs::path(card) / "LOG");
    fs::create_symlink(dir / "elsewhere/E0001_20261210054141.mp4", fs::path(card) / "NORMAL/link.mp4");
    JobLog log;
    EXPECT_EQ(Run(1, false, &log), 0);
    // The three are A0001, B0001 and link.mp4. Nothing behind the linked EVSW and LOG folders is
    // counted.
    EXPECT_EQ(log.progress.size(), 3u);  // the read-only file is counted
    EXPECT_TRUE(Has("EVGS/B0001_20261210054141.mp4"));
    EXPECT_FALSE(Has("NORMAL/A0001_20261210054141.mp4"));
    EXPECT_FALSE(Has("NORMAL/link.mp4"));  // the link itself goes, not what it names
    EXPECT_TRUE(fs::exists(dir / "elsewhere/E0001_20261210054141.mp4"));
    EXPECT_TRUE(fs::exists(dir / "elsewhere/20261210054141_0001.log"));
}

TEST_F(DeleteJobTest, AStepThatThrowsStillEndsTheJob) {
    Put("NORMAL/A0001_20261210054141.mp4");
    KOV_CConfigKt470 config(Wide(card).c_str(), device, "");
    JobLog log;
    // The exception leaves the progress callback on the job's thread. It has to be caught there,
    // since one that escapes a std::thread ends the whole process; the job reports 1 instead.
    config.StartDeleteData(
        1, JobLog::Done, [](int, int, void*) { throw std::runtime_error("dialog gone"); }, &log);
    ASSERT_TRUE(log.Wait());
    EXPECT_EQ(log.result, 1);
    for (int i = 0; i < 500 && config.IsDeleteRunning(); ++i) usleep(10000);
    EXPECT_FALSE(config.IsDeleteRunning());
}

TEST_F(CardJobTest, CardReadyOnlyOnAMountedRemovableMedium) {
    KOV_CConfigKt470 config(Wide(card).c_str(), device, "");
    EXPECT_EQ(config.IsCardReady(), 0);
    InsertCard();
    EXPECT_EQ(config.IsCardReady(), 1);
    device.cards.back().removable = false;
    EXPECT_EQ(config.IsCardReady(), 0);
}

TEST_F(DeleteJobTest, NothingToDelete) {
    fs::create_directories(fs::path(card) / "LOG");
    JobLog log;
    // An empty LOG folder and missing recording folders are no failure: the result is 0 and
    // progress is never called.
    EXPECT_EQ(Run(1, false, &log), 0);
    EXPECT_TRUE(log.progress.empty());
}

TEST_F(DeleteJobTest, LogsInsideTheCardsLogImage) {
    InsertCard();
    MakeRecordings();
    fs::create_directories(fs::path(card) / "LOG");
    ASSERT_TRUE(CreateLogImage(card, nullptr, nullptr));
    const std::string image = LogImage() + kImageDrive;
    for (const char* name : {"20261210054141_0001.LOG", "20261210064141_0002.LOG"}) {
        std::ofstream(dir / name) << "$GPGGA\r\n";
        ASSERT_EQ(ImageCommand({"mcopy", "-i", image, (dir / name).string(), std::string("::DATA/") + name}), 0);
    }
    // The attribute is set inside the image's FAT file system, so it tests the read-only rule
    // there, apart from the mode bits of files on the card.
    ASSERT_EQ(ImageCommand({"mattrib", "-i", image, "+r", "::DATA/20261210064141_0002.LOG"}), 0);
    Put("LOG/20261210054141_0001.log");  // a plain log beside the image is not the card's log

    JobLog log;
    EXPECT_EQ(Run(0, false, &log), 0);
    // Five recordings and the two logs in the image make 7. The read-only log is counted although
    // it stays, and the plain log next to the image is neither counted nor deleted.
    EXPECT_EQ(log.progress.size(), 7u);
    EXPECT_NE(ImageCommand({"mdir", "-b", "-i", image, "::DATA/20261210054141_0001.LOG"}), 0);
    EXPECT_EQ(ImageCommand({"mdir", "-b", "-i", image, "::DATA/20261210064141_0002.LOG"}), 0);
    EXPECT_TRUE(Has("LOG/20261210054141_0001.log"));
    EXPECT_FALSE(Has("config/pcset.ini"));
}

}  // namespace
