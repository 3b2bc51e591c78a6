// What every card reader shares: log and image names, the history-log scan
// (backup LOG folder and log image), and the backup copy with its answers.
#include "recording/qsfatDataread.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <set>

#include "fixtures/movieFixture.h"
#include "playback/decoderFfmpeg.h"
#include "playback/memoryMovieSource.h"
#include "recording/dataReader.h"
#include "recording/fat/fatFile.h"
#include "recording/fat/logImage.h"
#include "recording/qsfatDatareadGeneMgt.h"
#include "runtime/diagLog.h"
#include "runtime/fileEntry.h"
#include "scanTestCard.h"

using namespace scantest;

namespace {

TEST(LogNames, BackupLogName) {
    struct Case {
        const wchar_t* name;
        int number;
        _KOV_SDateTime time;
    } cases[] = {
        {L"20160606200000_0420.log", 420, {2016, 6, 6, 20, 0, 0}},
        {L"20161231235959_9999.LOG", 9999, {2016, 12, 31, 23, 59, 59}},
        {L"2016060620000_0420.log", -1, {}},  // 22 characters
        {L"20160606200000_0420.logx", -1, {}},
        {L"20160631200000_0420.log", -1, {}},  // 31 June
        {L"20160606200000_04x0.log", -1, {}},
        {L"", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        _KOV_SDateTime t;
        EXPECT_EQ(ParseMovieName(c.name, &t), c.number);
        if (c.number >= 0) {
            EXPECT_EQ(t, c.time);
        }
    }
}

TEST(LogNames, ImageLogNameAndCounter) {
    struct Case {
        const wchar_t* name;
        int number;
        _KOV_SDateTime time;
    } cases[] = {
        {L"48C6A000.0A0", 420, {2016, 6, 6, 20, 0, 0}},
        {L"48c6a000.0a0", 420, {2016, 6, 6, 20, 0, 0}},
        {L"48C6A000.1x!", 75, {2016, 6, 6, 20, 0, 0}},  // a character outside the digits ends the counter
        {L"5D8843C0.001", 1, {2026, 12, 8, 8, 30, 0}},
        {L"48C6A000_0A0", -1, {}},
        {L"48C6A00G.0A0", -1, {}},
        {L"48C6A000.0A", -1, {}},
        {L"48DFA000.0A0", -1, {}},  // day 31 of June
        {L"48C6C000.0A0", -1, {}},  // hour 24
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        _KOV_SDateTime t;
        EXPECT_EQ(ParseImageLogName(c.name, &t), c.number);
        if (c.number >= 0) {
            EXPECT_EQ(t, c.time);
        }
    }
    EXPECT_EQ(DecodeBase42(L"&-@$%"), (((36 * 42 + 37) * 42 + 38) * 42 + 39) * 42 + 40);
    EXPECT_EQ(DecodeBase42(L"#"), 41);
    EXPECT_EQ(DecodeBase42(L"zZ"), 35 * 42 + 35);
    EXPECT_EQ(DecodeBase42(L""), 0);
    EXPECT_EQ(DecodeBase42(L"##########"), INT_MAX);  // saturates
    EXPECT_EQ(std::wstring(PathTail(L"D:\\NORMAL\\A0001.mp4")), L"A0001.mp4");
    EXPECT_EQ(std::wstring(PathTail(L"/card/LOG/x.log")), L"x.log");
    EXPECT_EQ(std::wstring(PathTail(L"plain")), L"plain");
}

// A log image at root/LOG with the given files in DATA.
void MakeImage(const fs::path& root, const std::vector<std::pair<std::wstring, std::string>>& files) {
    fs::create_directories(root / "LOG");
    const fs::path image = root / "LOG/log_system_file.bin";
    std::ofstream(image, std::ios::binary).put('\0');
    fs::resize_file(image, 309657600);
    ASSERT_GE(MountLogImage(Wide(root.string()).c_str()), 0);
    ASSERT_EQ(FormatLogImage(), 1);
    ASSERT_EQ(FatMakeDir(L"0:\\DATA"), FAT_OK);
    for (const auto& [name, bytes] : files) {
        _KOV_SFatFile file{};
        ASSERT_EQ(FatOpen(&file, (L"0:\\DATA\\" + name).c_str(), FAT_MODE_WRITE | FAT_MODE_CREATE_ALWAYS), FAT_OK);
        unsigned written = 0;
        ASSERT_EQ(FatWrite(&file, bytes.data(), static_cast<unsigned>(bytes.size()), &written), FAT_OK);
        ASSERT_EQ(FatClose(&file), FAT_OK);
    }
}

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

// ---- Backup copies ---------------------------------------------------------------

std::string ReadAllBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under a folder with its bytes and write time.
std::map<std::string, std::pair<std::string, int64_t>> Snapshot(const fs::path& folder) {
    std::map<std::string, std::pair<std::string, int64_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        struct stat st;
        stat(e.path().c_str(), &st);
        files[fs::relative(e.path(), folder).string()] = {ReadAllBytes(e.path()), st.st_mtim.tv_sec};
    }
    return files;
}

int64_t WriteTime(const fs::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

struct Answers {
    int calls = 0;
    int cancelAt = -1;
    std::vector<std::pair<int, int>> seen;
    static int Progress(void* user, int fileKB, int doneKB) {
        auto* self = static_cast<Answers*>(user);
        self->seen.emplace_back(fileKB, doneKB);
        return ++self->calls == self->cancelAt ? 0 : 1;
    }
};

class Backup : public ::testing::Test {
protected:
    void SetUp() override {
        card_ = folder_.Path() / "card";
        dest_ = folder_.Path() / "backup";
        fs::create_directories(dest_);
        for (int i = 0; i < 3; ++i) {
            const std::string name = "A000" + std::to_string(i + 1) + "_20260606100000.mp4";
            // The middle file spans three copy chunks.
            const size_t size = i == 1 ? 2 * 1024 * 1024 + 512 * 1024 + 7 : 3000 + 1000 * i;
            std::string bytes(size, '\0');
            for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 31 + i) & 0xFF);
            fs::create_directories(card_ / "NORMAL");
            fixtures::WriteFile(card_ / "NORMAL" / name, bytes);
            PutFileTime(card_ / "NORMAL" / name, "2026060610010" + std::to_string(i));
            item_.files.push_back(_KOV_SRecPathItem{Wide((card_ / "NORMAL" / name).string()), 60000, 0, 1});
        }
        // An attached event movie is not backed up with the run.
        fixtures::WriteFile(card_ / "EVGS/B0001_20260606100030.mp4", "event");
        item_.files.push_back(_KOV_SRecPathItem{Wide((card_ / "EVGS/B0001_20260606100030.mp4").string()), 10000, 0, 0});
        item_.category = REC_LIST_NORMAL;
        item_.kind = REC_KIND_NORMAL;
        item_.year = 2026;
        item_.month = 6;
        item_.day = 6;
        item_.startSecond = 36000;
        before_ = Snapshot(card_);
    }
    void TearDown() override { EXPECT_EQ(Snapshot(card_), before_) << "the source changed"; }
    int Copy(int overwrite, Answers* answers = nullptr, const fs::path* dest = nullptr) {
        existing_[0] = L'\0';
        return reader_.CopySelected(&item_, Wide((dest ? *dest : dest_).string()).c_str(), overwrite, existing_, 260,
                                    answers ? &Answers::Progress : nullptr, answers);
    }
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dest_))
            if (e.path().extension().string().size() == 7) names.push_back(e.path().string());  // name.XXXXXX
        return names;
    }

    fixtures::TempFolder folder_;
    fs::path card_, dest_;
    _KOV_SRecDayItem item_;
    KOV_CQsfatDatareadGeneMgt reader_;
    wchar_t existing_[260];
    std::map<std::string, std::pair<std::string, int64_t>> before_;
};

TEST_F(Backup, CopiesTheSelectedFilesWithTheirTimesIntoTheCardLayout) {
    Answers answers;
    ASSERT_EQ(Copy(0, &answers), COPY_RESULT_OK);
    for (const char* folder : {"EVSW", "EVGS", "NORMAL", "LOG"}) EXPECT_TRUE(fs::is_directory(dest_ / folder));
    for (int i = 0; i < 3; ++i) {
        const std::string name = "A000" + std::to_string(i + 1) + "_20260606100000.mp4";
        EXPECT_EQ(ReadAllBytes(dest_ / "NORMAL" / name), ReadAllBytes(card_ / "NORMAL" / name));
        EXPECT_EQ(WriteTime(dest_ / "NORMAL" / name), WriteTime(card_ / "NORMAL" / name));
    }
    EXPECT_FALSE(fs::exists(dest_ / "EVGS/B0001_20260606100030.mp4"));
    EXPECT_EQ(reader_.CreatedFiles().size(), 3u);
    // One answer per chunk: 1 + 3 + 1, KB done counted before each chunk.
    ASSERT_EQ(answers.seen.size(), 5u);
    EXPECT_EQ(answers.seen[1], std::make_pair(2560, 2));
    EXPECT_EQ(answers.seen[2], std::make_pair(2560, 2 + 1024));
    EXPECT_EQ(answers.seen[4].second, 2 + 2560);
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(Backup, AnExistingDestinationIsNamedAndKeptUnlessOverwriteIsAsked) {
    fs::create_directories(dest_ / "NORMAL");
    fixtures::WriteFile(dest_ / "NORMAL/A0002_20260606100000.mp4", "older backup");
    EXPECT_EQ(Copy(0), COPY_RESULT_EXISTS);
    EXPECT_EQ(Narrow(existing_), (dest_ / "NORMAL/A0002_20260606100000.mp4").string());
    EXPECT_EQ(ReadAllBytes(dest_ / "NORMAL/A0002_20260606100000.mp4"), "older backup");
    EXPECT_FALSE(fs::exists(dest_ / "NORMAL/A0001_20260606100000.mp4"));  // nothing copied

    ASSERT_EQ(Copy(1), COPY_RESULT_OK);
    EXPECT_EQ(ReadAllBytes(dest_ / "NORMAL/A0002_20260606100000.mp4"),
              ReadAllBytes(card_ / "NORMAL/A0002_20260606100000.mp4"));
    // Taking the backup back removes only what it created.
    std::vector<std::pair<int, int>> removed;
    auto note = [](void* user, int count, int index) {
        static_cast<std::vector<std::pair<int, int>>*>(user)->emplace_back(count, index);
    };
    EXPECT_EQ(reader_.RemoveCreatedFiles(note, &removed), 0);
    EXPECT_EQ(removed, (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}}));
    EXPECT_TRUE(fs::exists(dest_ / "NORMAL/A0002_20260606100000.mp4"));
    EXPECT_FALSE(fs::exists(dest_ / "NORMAL/A0001_20260606100000.mp4"));
    EXPECT_FALSE(fs::exists(dest_ / "NORMAL/A0003_20260606100000.mp4"));
}

TEST_F(Backup, CancelInTheMiddleOfAFileLeavesNoPartOfIt) {
    // An older copy of the file being cancelled must survive whole.
    fs::create_directories(dest_ / "NORMAL");
    fixtures::WriteFile(dest_ / "NORMAL/A0002_20260606100000.mp4", "older backup");
    Answers answers;
    answers.cancelAt = 3;  // the second chunk of A0002
    EXPECT_EQ(Copy(1, &answers), COPY_RESULT_CANCELLED);
    EXPECT_EQ(ReadAllBytes(dest_ / "NORMAL/A0002_20260606100000.mp4"), "older backup");
    EXPECT_TRUE(fs::exists(dest_ / "NORMAL/A0001_20260606100000.mp4"));
    EXPECT_FALSE(fs::exists(dest_ / "NORMAL/A0003_20260606100000.mp4"));
    EXPECT_TRUE(Leftovers().empty());
    ASSERT_EQ(reader_.CreatedFiles().size(), 1u);
    reader_.RemoveCreatedFiles(nullptr, nullptr);
    EXPECT_FALSE(fs::exists(dest_ / "NORMAL/A0001_20260606100000.mp4"));
    EXPECT_EQ(ReadAllBytes(dest_ / "NORMAL/A0002_20260606100000.mp4"), "older backup");
    reader_.FreeCreatedFiles();
    EXPECT_TRUE(reader_.CreatedFiles().empty());
}

TEST_F(Backup, RefusedDestinations) {
    const fs::path inside = card_ / "NORMAL" / "backup";
    fs::create_directories(inside);
    const fs::path tooLong = dest_ / std::string(250, 'x');
    for (const fs::path& dest : {card_, inside, card_ / "NORMAL", tooLong}) {
        SCOPED_TRACE(dest.string());
        EXPECT_EQ(Copy(1, nullptr, &dest), COPY_RESULT_FAILED);
    }
    fs::remove(inside);
    EXPECT_TRUE(reader_.CreatedFiles().empty());
    // A missing source fails without leaving a part behind.
    item_.files[0].path += L".gone";
    EXPECT_EQ(Copy(1), COPY_RESULT_FAILED);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_FALSE(fs::exists(dest_ / "NORMAL/A0001_20260606100000.mp4.gone"));
    // An item without files has nothing to do.
    _KOV_SRecDayItem empty;
    EXPECT_EQ(reader_.CopySelected(&empty, L"/nonexistent", 0, nullptr, 0, nullptr, nullptr), COPY_RESULT_OK);
}

TEST(BackupLog, ImageLogIsNamedAfterTheItemStartAndItsCounter) {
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
    EXPECT_EQ(ReadAllBytes(copied), bytes);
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
    EXPECT_EQ(ReadAllBytes(folder.Path() / "backup/LOG/20160606200000_0420.log"), bytes);
    UnmountLogImage();
}

// ---- Movie probes on a minute of recording: what they read ----------------

// Bytes of a movie's data samples, as its index lists them.
long long DataSampleBytes(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return -1;
    long long sum = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE && stream->codecpar->codec_type != AVMEDIA_TYPE_DATA)
            continue;
        for (int k = 0; k < avformat_index_get_entries_count(stream); ++k)
            sum += avformat_index_get_entry(stream, k)->size;
    }
    avformat_close_input(&format);
    return sum;
}

struct MinuteMovie {
    std::string path;
    long long index = 0, data = 0;
    explicit MinuteMovie(const std::string& name, std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"--frames", "1800", "--size", "160x120"});
        path = fixtures::MakeMovie(name, options);
        index = fixtures::IndexBytes(path);
        data = DataSampleBytes(path);
    }
    _KOV_SRecFile File() const {
        _KOV_SRecFile file;
        file.path.assign(path.begin(), path.end());
        return file;
    }
};

// A movie's length costs its header boxes; a continuous movie's start time
// costs them, the data track's tables and a first data sample;
// an event's link costs at most its data samples besides, and stops as soon
// as the frames stop naming a continuous file.
TEST(MovieProbes, ReadTheIndexAndTheDataSamplesTheyNeed) {
    const MinuteMovie continuous("minute.mp4");
    const MinuteMovie linked("minuteLinked.mp4",
                             {"--fname", "D:\\NORMAL\\A0001_20240105123300.mp4", "--link-frames", "150"});
    const MinuteMovie parking("minuteParking.mp4", {"--fname", "D:\\EVGS\\{name}"});
    for (const MinuteMovie* m : {&continuous, &linked, &parking}) {
        ASSERT_GT(m->index, 0);
        ASSERT_GT(m->data, 1800 * 100);
    }
    KOV_CQsfatDatareadGeneMgt reader;
    KOV_CDecoderFfmpeg decoder;

    _KOV_SRecFile file = continuous.File();
    long long before = fixtures::BytesReadSoFar();
    EXPECT_EQ(reader.ReadMovieDuration(&file, &decoder), 60060);
    // the header boxes alone
    EXPECT_LT(fixtures::BytesReadSoFar() - before, continuous.index / 20);

    _KOV_SStartTimeAnswer start;
    before = fixtures::BytesReadSoFar();
    EXPECT_EQ(reader.ReadMovieStartTime(&file, &decoder, &start), 60060);
    const long long startBytes = fixtures::BytesReadSoFar() - before;
    EXPECT_EQ(start.found, 1);
    // the header boxes and the data track's tables, not the whole index
    EXPECT_LT(startBytes, continuous.index / 2);

    file = linked.File();
    _KOV_SLinkAnswer link;
    before = fixtures::BytesReadSoFar();
    EXPECT_EQ(reader.ReadMovieLink(&file, &decoder, &link), 60060);
    const long long linkedBytes = fixtures::BytesReadSoFar() - before;
    EXPECT_EQ(link.linkFlag, 1);
    EXPECT_EQ(link.linkName, L"D:\\NORMAL\\A0001_20240105123300.mp4");
    EXPECT_EQ(link.linkOffset, 149 * 1001 / 30);
    EXPECT_LT(linkedBytes, 2 * (linked.index + linked.data));

    file = parking.File();
    before = fixtures::BytesReadSoFar();
    EXPECT_EQ(reader.ReadMovieLink(&file, &decoder, &link), 60060);
    const long long parkingBytes = fixtures::BytesReadSoFar() - before;
    EXPECT_EQ(link.linkFlag, 0);
    EXPECT_EQ(link.startFound, 1);
    EXPECT_LT(parkingBytes, 2 * (parking.index + parking.data));
    // the linked event stopped reading once its answer was known
    EXPECT_LT(linkedBytes, parkingBytes - parking.data / 2);
}

// A decoder whose movie comes from memory and whose reads fail from the
// moment it was opened on (a card pulled during the scan).
class PulledCardDecoder : public KOV_CDecoderFfmpeg {
public:
    explicit PulledCardDecoder(bool pulled) : m_pulled(pulled) {}
    int Open(const char* path, int streams) override {
        auto control = std::make_shared<test::MemoryMovieSource::Control>();
        const int slot = OpenSource(std::make_unique<test::MemoryMovieSource>(ReadAllBytes(path), control), streams);
        if (m_pulled) control->failFrom = 0;
        return slot;
    }

private:
    bool m_pulled;
};

// A movie from memory whose media, before its index at the end, cannot be
// read (a card pulled once the probe read the boxes).
class PulledMediaSource : public KOV_IMovieSource {
public:
    PulledMediaSource(std::string bytes, int64_t indexAt) : m_bytes(std::move(bytes)), m_indexAt(indexAt) {}
    int Read(uint8_t* buffer, int size) override {
        if (m_at < m_indexAt) return AVERROR(EIO);
        const int n = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(m_bytes.size()) - m_at, 0, size));
        std::memcpy(buffer, m_bytes.data() + m_at, static_cast<size_t>(n));
        m_at += n;
        return n;
    }
    int64_t Seek(int64_t offset, int whence) override {
        if (whence == AVSEEK_SIZE) return static_cast<int64_t>(m_bytes.size());
        return m_at = (whence == SEEK_END   ? static_cast<int64_t>(m_bytes.size())
                       : whence == SEEK_CUR ? m_at
                                            : 0) +
                      offset;
    }

private:
    std::string m_bytes;
    int64_t m_indexAt;
    int64_t m_at = 0;
};

// A probe whose data scan ends on a failed read measured only the part read
// before it: the movie is left out with a line in the log, never taken for a
// complete short movie; read through its boxes or through the decoder.
TEST(MovieProbes, AReadErrorDuringTheScanLeavesTheMovieOut) {
    const std::string path = fixtures::Movie("av");
    const int durationMs = fixtures::ReadFacts(path).durationMs;
    const int64_t indexAt = static_cast<int64_t>(fs::file_size(path)) - fixtures::IndexBytes(path);
    enum class Probe { StartTime, Link };
    for (const bool boxes : {true, false}) {
        for (const bool pulled : {false, true}) {
            for (const Probe probe : {Probe::StartTime, Probe::Link}) {
                SCOPED_TRACE(testing::Message()
                             << "boxes " << boxes << " pulled " << pulled << " probe " << static_cast<int>(probe));
                KOV_CQsfatDatareadGeneMgt reader;
                reader.SetMovieSources([&](const char* moviePath) -> std::unique_ptr<KOV_IMovieSource> {
                    if (!boxes) return nullptr;
                    return std::make_unique<PulledMediaSource>(ReadAllBytes(moviePath), pulled ? indexAt : 0);
                });
                PulledCardDecoder decoder(pulled);
                _KOV_SRecFile file;
                file.path = Wide(path);
                diag::Capture log(LogLevel::Warning);
                _KOV_SStartTimeAnswer start;
                _KOV_SLinkAnswer link;
                const int result = probe == Probe::StartTime ? reader.ReadMovieStartTime(&file, &decoder, &start)
                                                             : reader.ReadMovieLink(&file, &decoder, &link);
                EXPECT_EQ(result, pulled ? -1 : durationMs);
                EXPECT_EQ(log.Contains("a read failed"), pulled) << log.Text();
            }
        }
    }
}

// A movie source whose reads throw, as when memory runs out.
class ThrowingMovieSource : public KOV_IMovieSource {
public:
    int Read(uint8_t*, int) override { throw std::bad_alloc(); }
    int64_t Seek(int64_t offset, int whence) override { return whence == AVSEEK_SIZE ? 1 << 20 : offset; }
};

// Whatever reading a movie's boxes throws costs that movie alone: the probe
// leaves it out with a line in the log and answers, and the exception never
// reaches the day builder that probes the card's other movies.
TEST(MovieProbes, AnExceptionReadingTheBoxesLeavesThatMovieOut) {
    KOV_CQsfatDatareadGeneMgt reader;
    reader.SetMovieSources([](const char*) { return std::make_unique<ThrowingMovieSource>(); });
    KOV_CDecoderFfmpeg decoder;
    _KOV_SRecFile file;
    file.path = Wide(fixtures::Movie("av"));
    diag::Capture log(LogLevel::Warning);
    _KOV_SStartTimeAnswer start;
    _KOV_SLinkAnswer link;
    EXPECT_EQ(reader.ReadMovieDuration(&file, &decoder), -1);
    EXPECT_EQ(reader.ReadMovieStartTime(&file, &decoder, &start), -1);
    EXPECT_EQ(reader.ReadMovieLink(&file, &decoder, &link), -1);
    EXPECT_TRUE(log.Contains("left out: std::bad_alloc")) << log.Text();
}

// What the three probes answer about a movie, printed whole when two differ.
struct ProbeAnswers {
    int durationResult, startResult, linkResult, found, linkFlag, nameSeen, linkOffset;
    std::wstring linkName;
    bool operator==(const ProbeAnswers&) const = default;
};

void PrintTo(const ProbeAnswers& a, std::ostream* out) {
    *out << "{duration " << a.durationResult << ", start " << a.startResult << " found " << a.found << ", link "
         << a.linkResult << " flag " << a.linkFlag << " name seen " << a.nameSeen << " offset " << a.linkOffset
         << " name " << testing::PrintToString(a.linkName) << "}";
}

// Whether a movie's boxes are read by the probe itself or, laid out
// otherwise (fragmented, cut, empty), by the decoder, every probe answers
// what the decoder alone answers: for whole movies and for damaged ones,
// whose data frames name the movie itself or a continuous file it follows.
TEST(MovieProbes, ReadingTheBoxesAnswersWhatTheDecoderAnswers) {
    auto probe = [](const std::string& path, bool boxes) {
        KOV_CQsfatDatareadGeneMgt reader;
        if (!boxes) reader.SetMovieSources([](const char*) { return std::unique_ptr<KOV_IMovieSource>(); });
        KOV_CDecoderFfmpeg decoder;
        _KOV_SRecFile file;
        file.path = Wide(path);
        _KOV_SStartTimeAnswer start;
        _KOV_SLinkAnswer link;
        ProbeAnswers a{};
        a.durationResult = reader.ReadMovieDuration(&file, &decoder);
        a.startResult = reader.ReadMovieStartTime(&file, &decoder, &start);
        a.linkResult = reader.ReadMovieLink(&file, &decoder, &link);
        a.found = start.found;
        a.linkFlag = link.linkFlag;
        a.nameSeen = link.nameSeen;
        a.linkOffset = link.linkOffset;
        a.linkName = link.linkName;
        return a;
    };
    // A movie whose first frames name the continuous file it follows, whole
    // or damaged as the generator damages its presets.
    auto linked = [](const std::string& damage) {
        std::vector<std::string> options{"--fname", "D:\\NORMAL\\A0001_20240105123300.mp4", "--link-frames", "20"};
        if (!damage.empty()) options.insert(options.end(), {"--damage", damage});
        return options;
    };
    const struct {
        std::string file;
        std::vector<std::string> options;
    } kMovies[] = {
        {"av.mp4", {"--preset", "av"}},
        {"data.mp4", {"--preset", "data"}},
        {"audioonly.mp4", {"--preset", "audioonly"}},
        {"fps1.mp4", {"--preset", "fps1"}},
        {"frag.mp4", {"--preset", "frag"}},
        {"trunc.mp4", {"--preset", "trunc"}},
        {"noindex.mp4", {"--preset", "noindex"}},
        {"zero.mp4", {"--preset", "zero"}},
        {"boxesLinked.mp4", linked("")},
        {"boxesLinkedFrag.mp4", linked("frag")},
        {"boxesLinkedTrunc.mp4", linked("trunc")},
        {"boxesLinkedNoindex.mp4", linked("noindex")},
    };
    for (const auto& movie : kMovies) {
        const std::string path = fixtures::MakeMovie(movie.file, movie.options);
        SCOPED_TRACE(path);
        EXPECT_EQ(probe(path, true), probe(path, false));
    }
}

}  // namespace
