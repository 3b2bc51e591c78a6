// The history-log scan: a backup folder's LOG folder, dropped logs and the
// card's log image, what a damaged image or log costs, and the logs' names in
// a backup.
#include "recording/qsfatDataread.h"

#include <gtest/gtest.h>

#include <set>

#include "recording/dataReader.h"
#include "recording/fat/fatFile.h"
#include "recording/fat/logImage.h"
#include "recording/qsfatDatareadGeneMgt.h"
#include "runtime/diagLog.h"
#include "runtime/fileEntry.h"
#include "scanTestCard.h"

using namespace scantest;

namespace {

class LogScan : public ::testing::Test {
protected:
    std::string Scan() {
        KOV_CQsfatDatareadGeneMgt reader(table_.Factory());
        EXPECT_EQ(reader.ReadAll(Wide(folder_.Path().string()).c_str(), &calendar_, nullptr, nullptr), READALL_DONE);
        KOV_CDataReader::FinishCalendar(&calendar_);
        return Dump(calendar_);
    }
    fixtures::TempFolder folder_;
    MovieTable table_;
    _KOV_SRecCalendar calendar_;
};

TEST_F(LogScan, BackupFolderLogsGroupByNameAndStartAtTheirFirstLinkedRecord) {
    fixtures::LogOptions options;
    options.records = 30;
    options.firstLinkedRecord = 5;  // the first five records name no movie
    const std::string log = fixtures::MakeLog(options);
    fs::create_directories(folder_.Path() / "LOG");
    fixtures::WriteFile(folder_.Path() / "LOG/20161231234900_0001.log", log);
    fixtures::WriteFile(folder_.Path() / "LOG/20161231234900_0002.log", log);
    fixtures::WriteFile(folder_.Path() / "LOG/2016123123490_0003.log", log);  // 22 characters: not a log
    fixtures::WriteFile(folder_.Path() / "LOG/20161231234900_0004.txt", log);
    // A log without records stays at its name's time, with nothing to play.
    fixtures::WriteFile(folder_.Path() / "LOG/20170101000000_0001.log", "no log at all\r\n");
    const std::string dump = Scan();
    // Both logs make one item that starts at record 5's recorder time.
    ASSERT_EQ(calendar_.items[REC_LIST_LOG].size(), 2u) << dump;
    EXPECT_EQ(calendar_.items[REC_LIST_LOG][1]->duration, 0);
    EXPECT_EQ(calendar_.items[REC_LIST_LOG][1]->year, 2017);
    const _KOV_SRecDayItem& item = *calendar_.items[REC_LIST_LOG][0];
    EXPECT_EQ(item.year, 2016);
    EXPECT_EQ(item.month, 12);
    EXPECT_EQ(item.day, 31);
    EXPECT_EQ(item.startSecond, 23 * 3600 + 50 * 60 + 5);
    ASSERT_EQ(item.files.size(), 2u);
    EXPECT_EQ(Tail(item.files[0].path), "20161231234900_0001.log");
    EXPECT_EQ(Tail(item.files[1].path), "20161231234900_0002.log");
    EXPECT_EQ(item.size, static_cast<int>(2 * log.size()));
    EXPECT_GT(item.files[0].duration, 0);
    EXPECT_EQ(item.duration, 2 * item.files[0].duration / 1000);
    EXPECT_EQ(item.endSecond, item.startSecond + item.duration);
}

TEST_F(LogScan, ALogThatNamesNoMovieStartsAtItsFirstRecordersTime) {
    fixtures::LogOptions options;
    options.records = 150;
    options.firstLinkedRecord = 1000;  // no record names a movie
    fs::create_directories(folder_.Path() / "LOG");
    fixtures::WriteFile(folder_.Path() / "LOG/20161231234900_0001.log", fixtures::MakeLog(options));
    Scan();
    ASSERT_EQ(calendar_.items[REC_LIST_LOG].size(), 1u);
    EXPECT_EQ(calendar_.items[REC_LIST_LOG][0]->startSecond, 23 * 3600 + 50 * 60);
}

struct ProgressSeen {
    int calls = 0, total = 0, done = 0;
    static void Progress(void* user, int total, int done) {
        auto* self = static_cast<ProgressSeen*>(user);
        ++self->calls;
        self->total = total;
        self->done = done;
    }
};

// Files dropped on the window are scanned under the drop root: movies from
// the first drop list, history logs (.log and .txt) from the second.
TEST_F(LogScan, DroppedLogsAndMoviesAreScannedTogether) {
    struct DropLists {
        DropLists() { SetDropFolders(L"NORMAL", L"LOG"); }
        ~DropLists() { ClearDropFolders(); }
    } drops;
    fixtures::LogOptions options;
    options.records = 20;
    const fs::path logs = folder_.Path() / "dropped";
    fs::create_directories(logs);
    fixtures::WriteFile(logs / "20161231234900_0001.log", fixtures::MakeLog(options));
    fixtures::WriteFile(logs / "20170101120000_0002.txt", fixtures::MakeLog(options));
    ASSERT_EQ(AddDropPath2(Wide((logs / "20161231234900_0001.log").string()).c_str()), 0);
    ASSERT_EQ(AddDropPath2(Wide((logs / "20170101120000_0002.txt").string()).c_str()), 0);
    PutFile(logs / "A0001_20260606100000.mp4", "20260606100100");
    ASSERT_EQ(AddDropPath1(Wide((logs / "A0001_20260606100000.mp4").string()).c_str()), 0);
    table_.movies["A0001_20260606100000.mp4"] = Movie(60, "20260606100000", R"(D:\NORMAL\A0001_20260606100000.mp4)");

    KOV_CQsfatDatareadGeneMgt reader(table_.Factory());
    ProgressSeen progress;
    ASSERT_EQ(reader.ReadAll(DROP_FOLDER_ROOT, &calendar_, &ProgressSeen::Progress, &progress), READALL_DONE);
    KOV_CDataReader::FinishCalendar(&calendar_);
    EXPECT_EQ(calendar_.items[REC_LIST_NORMAL].size(), 1u) << Dump(calendar_);
    ASSERT_EQ(calendar_.items[REC_LIST_LOG].size(), 2u) << Dump(calendar_);
    std::set<std::string> names;
    for (const auto* item : calendar_.items[REC_LIST_LOG]) names.insert(Tail(item->files.at(0).path));
    EXPECT_EQ(names, (std::set<std::string>{"20161231234900_0001.log", "20170101120000_0002.txt"}));
    EXPECT_EQ(progress.total, 20 + 2 * 2);
    EXPECT_EQ(progress.done, progress.total);
}

TEST_F(LogScan, ImageLogsAreReadFromTheLogImage) {
    fixtures::LogOptions options;
    options.records = 20;
    MakeImage(folder_.Path(), {{L"48C6A000.0A0", fixtures::MakeLog(options)}, {L"NOTES.TXT", "x"}});
    // Plain logs beside an image are not the card's logs.
    fixtures::WriteFile(folder_.Path() / "LOG/20160606200000_0420.log", fixtures::MakeLog(options));
    Scan();
    ASSERT_EQ(calendar_.items[REC_LIST_LOG].size(), 1u);
    const _KOV_SRecDayItem& item = *calendar_.items[REC_LIST_LOG][0];
    ASSERT_EQ(item.files.size(), 1u);
    EXPECT_EQ(Narrow(item.files[0].path), "0:\\DATA\\48C6A000.0A0");
    EXPECT_EQ(item.size, static_cast<int>(fixtures::MakeLog(options).size()));
}

// A log whose cluster chain the FAT cuts short (here with the bad-cluster
// mark) is refused by the image: the scan names it as left out, logs why, and
// shows the other logs.
TEST_F(LogScan, ALogWithACutChainCostsThatLogAlone) {
    fixtures::LogOptions options;
    options.records = 300;
    const std::string log = fixtures::MakeLog(options);
    ASSERT_GT(log.size(), 2 * 8192u);  // a chain of several clusters
    MakeImage(folder_.Path(), {{L"48C6A000.0A0", log}, {L"48C6A000.0A1", log}});
    _KOV_SFatFile file{};
    ASSERT_EQ(FatOpen(&file, L"0:\\DATA\\48C6A000.0A1", FAT_MODE_READ), FAT_OK);
    const uint32_t start = file.startCluster;
    ASSERT_EQ(FatClose(&file), FAT_OK);
    ASSERT_EQ(UnmountLogImage(), 0);
    {
        constexpr uint64_t kFatOffset = 64 * 512;  // the formatted image's first FAT sector
        std::fstream image(folder_.Path() / "LOG/log_system_file.bin", std::ios::binary | std::ios::in | std::ios::out);
        image.seekp(static_cast<std::streamoff>(kFatOffset + start * 2));
        image.write("\xF7\xFF", 2);
        ASSERT_TRUE(image.good());
    }
    diag::Capture capture;
    Scan();
    ASSERT_EQ(calendar_.items[REC_LIST_LOG].size(), 1u);
    ASSERT_EQ(calendar_.items[REC_LIST_LOG][0]->files.size(), 1u);
    EXPECT_EQ(Narrow(calendar_.items[REC_LIST_LOG][0]->files[0].path), "0:\\DATA\\48C6A000.0A0");
    ASSERT_EQ(calendar_.leftOut.size(), 1u);
    EXPECT_EQ(Narrow(calendar_.leftOut[0].name), "48C6A000.0A1");
    EXPECT_EQ(calendar_.leftOut[0].reason, REC_LEFT_OUT_UNREADABLE);
    EXPECT_TRUE(capture.Contains("48C6A000.0A1 left out")) << capture.Text();
    EXPECT_TRUE(capture.Contains("0xFFF7")) << capture.Text();
}

TEST_F(LogScan, AnImageThatCannotBeMountedGivesNoLogsButTheScanGoesOn) {
    fs::create_directories(folder_.Path() / "LOG");
    fixtures::WriteFile(folder_.Path() / "LOG/log_system_file.bin", std::string(4096, '\x5a'));
    PutFile(folder_.Path() / "NORMAL/A0001_20260606100000.mp4", "20260606100100");
    table_.movies["A0001_20260606100000.mp4"] = Movie(60, "20260606100000", "D:\\NORMAL\\A0001_20260606100000.mp4");
    diag::Capture log;
    EXPECT_EQ(Scan(),
              "2026-06\n"
              " 06 L1 #0 lane 0 kind 3 park 0 36000-36060 dur 60\n"
              "    A0001_20260606100000.mp4 60000 +0\n");
    EXPECT_TRUE(log.Contains("log image")) << log.Text();
}

// A backup names a log of the image after its item's start and its counter,
// and keeps a plain log's name; taking the backup back removes both.
TEST(LogBackup, ImageLogIsNamedAfterTheItemStartAndItsCounter) {
    fixtures::TempFolder folder;
    const std::string bytes = fixtures::MakeLog(fixtures::LogOptions{});
    MakeImage(folder.Path() / "card", {{L"48C6A000.0A0", bytes}});
    _KOV_SRecDayItem item;
    item.category = REC_LIST_LOG;
    item.year = 2016;
    item.month = 6;
    item.day = 6;
    item.startSecond = 20 * 3600 + 5;
    item.files.push_back(_KOV_SRecPathItem{L"0:\\DATA\\48C6A000.0A0", 10000, 0, 1});
    KOV_CQsfatDatareadGeneMgt reader;
    const std::wstring dest = Wide((folder.Path() / "backup").string()) + L"/";  // a trailing separator is dropped
    fs::create_directories(folder.Path() / "backup");
    ASSERT_EQ(reader.CopySelected(&item, dest.c_str(), 0, nullptr, 0, nullptr, nullptr), COPY_RESULT_OK);
    const fs::path copied = folder.Path() / "backup/LOG/20160606200005_0420.LOG";
    EXPECT_EQ(ReadFile(copied), bytes);
    std::tm t{};
    t.tm_year = 116;
    t.tm_mon = 5;
    t.tm_mday = 6;
    t.tm_hour = 20;
    t.tm_sec = 5;
    t.tm_isdst = -1;
    EXPECT_EQ(WriteTime(copied), mktime(&t));
    // A plain log keeps its name.
    fixtures::WriteFile(folder.Path() / "card/LOG/20160606200000_0420.log", bytes);
    item.files[0].path = Wide((folder.Path() / "card/LOG/20160606200000_0420.log").string());
    ASSERT_EQ(reader.CopySelected(&item, dest.c_str(), 0, nullptr, 0, nullptr, nullptr), COPY_RESULT_OK);
    EXPECT_EQ(ReadFile(folder.Path() / "backup/LOG/20160606200000_0420.log"), bytes);
    EXPECT_EQ(reader.RemoveCreatedFiles(nullptr, nullptr), 0);
    EXPECT_FALSE(fs::exists(copied));
    EXPECT_FALSE(fs::exists(folder.Path() / "backup/LOG/20160606200000_0420.log"));
    UnmountLogImage();
}

}  // namespace
