/*
 * Checks file enumeration and the file helpers around it, on real files in a temporary folder. An
 * enumeration gets its entries either from a directory search or, when the pattern starts with a
 * registered drop prefix, from a list of dropped paths. The prefixes and lists are shared by the
 * whole process: SetDropFolders starts a new drop, the AddDropPath functions fill it, and the Find
 * functions read it. The other tests cover path building and conversion, file times, write access,
 * copying, the settings folder and removable drives.
 */
#include "runtime/fileEntry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <vector>

#include "platform/fakeCardDevice.h"
#include "runtime/dateTime.h"
#include "runtime/diagLog.h"
#include "testSupport.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own folder with an empty NORMAL inside. The drop lists are cleared before
// and after, because they would otherwise carry over from one test to the next.
class FileEntryTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = temp_.Path();
        fs::create_directories(root_ / "NORMAL");
        ClearDropFolders();
    }
    void TearDown() override { ClearDropFolders(); }
    std::wstring Make(const std::string& name, const std::string& content = "data") {
        fs::path p = root_ / name;
        // The stream is a temporary and closes at the end of this statement, so the content is in
        // the file before the path is returned. The parent folder must already exist.
        std::ofstream(p) << content;
        return p.wstring();
    }
    TempFolder temp_{"rtsvc_entry_"};
    fs::path root_;
};

// Every entry of an enumeration: (name, listed, listed path).
struct Seen {
    std::wstring name;
    int listed;
    std::wstring fullPath;
    bool operator==(const Seen&) const = default;
};

// Runs a whole enumeration and returns what it saw; an empty result means that the first find
// failed.
std::vector<Seen> Enumerate(const std::wstring& pattern) {
    std::vector<Seen> seen;
    // A non-null junk value, so the check below proves that a failed first find sets the handle to
    // null.
    _KOV_SFindHandle* handle = reinterpret_cast<_KOV_SFindHandle*>(1);
    _KOV_SFindEntry entry;
    if (FindFirstEntry(pattern.c_str(), &handle, &entry) != 0) {
        EXPECT_EQ(handle, nullptr);
        return seen;
    }
    // The full path is read only for listed entries; a directory search gives just the name.
    do seen.push_back({entry.findData.cFileName, entry.listed, entry.listed ? entry.fullPath : L""});
    while (FindNextEntry(handle, &entry) == 0);
    FindCloseEntry(handle);
    return seen;
}

TEST_F(FileEntryTest, DropListsReplaceTheFolderSearch) {
    // The names run against the order of adding, so a sorted result could not pass for the list's
    // own order.
    const std::wstring a = Make("b.mp4"), b = Make("a.mp4"), log = Make("x.LOG");
    SetDropFolders(L"NORMAL", L"LOG");
    ASSERT_EQ(AddDropPath1(a.c_str()), 0);
    ASSERT_EQ(AddDropPath1(b.c_str()), 0);
    ASSERT_EQ(AddDropPath2(log.c_str()), 0);
    const std::vector<Seen> list1 = {{L"b.mp4", 1, a}, {L"a.mp4", 1, b}};  // in the order added
    struct Case {
        std::wstring pattern;
        std::vector<Seen> expected;
    } cases[] = {
        {L"*_DandD_FOLDER\\NORMAL\\*.mp4", list1},
        {L"*_DandD_FOLDER\\NORMAL\\*.avi", list1},  // the file part does not filter listed paths
        {L"*_DandD_FOLDER/NORMAL/", list1},
        {L"*_DandD_FOLDER\\LOG\\*.*", {{L"x.LOG", 1, log}}},
        {L"*_DandD_FOLDER\\normal\\*.mp4", {}},  // the prefix compares case-sensitively
        {L"*_DandD_FOLDER\\NORMAL", {}},         // the whole prefix, separator included
        {root_.wstring() + L"\\*.mp4", {{L"a.mp4", 0, L""}, {L"b.mp4", 0, L""}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Enumerate(c.pattern), c.expected) << c.pattern;

    // For a listed entry the folder argument is ignored, and the result is the stored path and its
    // length.
    _KOV_SFindHandle* handle;
    _KOV_SFindEntry entry;
    ASSERT_EQ(FindFirstEntry(L"*_DandD_FOLDER\\NORMAL\\*.mp4", &handle, &entry), 0);
    wchar_t path[MAX_PATH];
    EXPECT_EQ(GetEntryPath(path, L"ignored\\", &entry), static_cast<int>(a.size()));
    EXPECT_EQ(std::wstring(path), a);
    FindCloseEntry(handle);
}

TEST_F(FileEntryTest, EmptyPrefixesAndEmptyListsFindNothing) {
    Make("c.mp4");
    // no prefixes: a directory search, which finds no folder of that name
    EXPECT_TRUE(Enumerate(L"*_DandD_FOLDER\\NORMAL\\*.mp4").empty());
    // With the prefixes set, the patterns now match but the lists hold nothing.
    SetDropFolders(L"NORMAL", L"LOG");
    EXPECT_TRUE(Enumerate(L"*_DandD_FOLDER\\NORMAL\\*.mp4").empty());
    EXPECT_TRUE(Enumerate(L"*_DandD_FOLDER\\LOG\\*.LOG").empty());
    _KOV_SFindEntry entry;
    EXPECT_EQ(FindNextEntry(nullptr, &entry), -1);
    FindCloseEntry(nullptr);
    EXPECT_EQ(AddDropPath1(nullptr), -1);
    EXPECT_EQ(AddDropPath1(L""), -1);
    // The text alone fills MAX_PATH characters, which leaves no room for the terminator.
    EXPECT_EQ(AddDropPath1(std::wstring(MAX_PATH, L'a').c_str()), -1);
    // a name too long for a prefix leaves that prefix empty
    SetDropFolders(std::wstring(250, L'N').c_str(), L"LOG");
    // The fixed part has 15 characters, so with the name and a separator this prefix would take
    // 266. As it stays empty, the pattern falls through to a directory search that finds nothing.
    EXPECT_TRUE(Enumerate(L"*_DandD_FOLDER\\" + std::wstring(250, L'N') + L"\\*").empty());
}

TEST_F(FileEntryTest, VanishedListedPathsAreSkipped) {
    const std::wstring p1 = Make("1.mp4"), p2 = Make("2.mp4"), p3 = Make("3.mp4");
    SetDropFolders(L"NORMAL", L"LOG");
    for (const auto& p : {p1, p2, p3}) AddDropPath1(p.c_str());
    // Removed after it was added, so the check for existence has to happen during the enumeration.
    fs::remove(p2);
    EXPECT_EQ(Enumerate(L"*_DandD_FOLDER\\NORMAL\\*"), (std::vector<Seen>{{L"1.mp4", 1, p1}, {L"3.mp4", 1, p3}}));
    fs::remove(p1);
    fs::remove(p3);
    // With every listed path gone, the first find fails just as it does for an empty list.
    EXPECT_TRUE(Enumerate(L"*_DandD_FOLDER\\NORMAL\\*").empty());
    _KOV_SFindEntry entry{};
    // An arbitrary marker that shows whether a failed fill writes to the entry.
    entry.listed = 7;
    EXPECT_EQ(FillListedEntry(p1.c_str(), &entry), 0);
    EXPECT_EQ(entry.listed, 7);  // left as it was
}

TEST_F(FileEntryTest, DropsDuringAnEnumerationDoNotDisturbIt) {
    const std::wstring p1 = Make("1.mp4"), p2 = Make("2.mp4"), other = Make("other.mp4");
    SetDropFolders(L"NORMAL", L"LOG");
    AddDropPath1(p1.c_str());
    AddDropPath1(p2.c_str());
    _KOV_SFindHandle* handle;
    _KOV_SFindEntry entry;
    ASSERT_EQ(FindFirstEntry(L"*_DandD_FOLDER\\NORMAL\\*", &handle, &entry), 0);
    SetDropFolders(L"NORMAL", L"LOG");  // a new drop frees the old list
    AddDropPath1(other.c_str());
    ASSERT_EQ(FindNextEntry(handle, &entry), 0);
    // The second path still arrives although its list was replaced, so an open handle must not
    // depend on the live list.
    EXPECT_EQ(std::wstring(entry.fullPath), p2);
    // The path from the new drop does not leak into the older enumeration.
    EXPECT_EQ(FindNextEntry(handle, &entry), -1);
    FindCloseEntry(handle);
}

// One thread keeps replacing and freeing the lists while this one enumerates them. A round may see
// anything from no paths to all eight, so the number is not checked, only that each entry seen is
// complete.
TEST_F(FileEntryTest, ConcurrentDropsAndScans) {
    std::vector<std::wstring> paths;
    for (int i = 0; i < 8; ++i) paths.push_back(Make(std::to_string(i) + ".mp4"));
    std::atomic<bool> stop{false};
    std::thread dropper([&] {
        while (!stop) {
            SetDropFolders(L"NORMAL", L"LOG");
            for (const auto& p : paths) AddDropPath1(p.c_str());
            FreeDropLists();
        }
    });
    for (int round = 0; round < 300; ++round) {
        for (const Seen& s : Enumerate(L"*_DandD_FOLDER\\NORMAL\\*")) {
            EXPECT_EQ(s.listed, 1);
            // The name and the full path must belong to the same file; a half-replaced entry would
            // mix two.
            EXPECT_EQ(s.fullPath, (root_ / s.name).wstring());
        }
    }
    // Must come before the join, as the other thread loops until it sees the flag.
    stop = true;
    dropper.join();
}

TEST_F(FileEntryTest, EntryPathsAndNames) {
    _KOV_SFindEntry entry{};
    std::wcscpy(entry.findData.cFileName, L"A0001.mp4");
    wchar_t out[MAX_PATH];
    // The folder has 10 characters and the name 9, which gives the 19 returned.
    EXPECT_EQ(GetEntryPath(out, L"D:\\NORMAL\\", &entry), 19);
    EXPECT_STREQ(out, L"D:\\NORMAL\\A0001.mp4");
    EXPECT_STREQ(GetEntryName(&entry), L"A0001.mp4");
    // 252 characters of folder and 9 of name make 261, which is refused, and the output is emptied
    // instead of cut short.
    const std::wstring longFolder = L"/" + std::wstring(250, L'f') + L"/";
    EXPECT_EQ(GetEntryPath(out, longFolder.c_str(), &entry), -1);
    EXPECT_STREQ(out, L"");
}

// 09:00 local time on 2016-03-05 is the same instant only within one zone:
// written as file times it is that zone's UTC, and read back it is 09:00.
TEST_F(FileEntryTest, FileTimesInLocalTimeAndUtc) {
    const std::wstring file = Make("t.mp4");
    const _KOV_SDateTime local{2016, 3, 5, 9, 0, 0};
    const struct {
        const char* zone;
        int64_t utc;  // seconds since 1970
    } zones[] = {
        {"Asia/Tokyo", 1457136000},        // UTC+9: 00:00 UTC
        {"UTC", 1457168400},               // 09:00 UTC
        {"America/New_York", 1457186400},  // UTC-5 until 13 March: 14:00 UTC
    };
    _KOV_SFileTimes times, back;
    for (const auto& z : zones) {
        SCOPED_TRACE(z.zone);
        // Lives for one round, so writing and reading back happen in the same zone.
        const TimeZoneScope zone(z.zone);
        ASSERT_EQ(DateTimeToFileTimes(&local, &times), 1);
        EXPECT_EQ(plat::FileTimeValue(times.lastWrite), plat::FileTimeValue(plat::UnixToFileTime(z.utc, 0)));
        // One date-time fills both the creation time and the last write time.
        EXPECT_EQ(plat::FileTimeValue(times.creation), plat::FileTimeValue(times.lastWrite));
        ASSERT_EQ(SetFileTimes(file.c_str(), &times), 1);
        ASSERT_EQ(GetFileTimes(file.c_str(), &back), 1);
        EXPECT_EQ(plat::FileTimeValue(back.lastWrite), plat::FileTimeValue(times.lastWrite));
        _KOV_SFindEntry entry;
        ASSERT_EQ(FillListedEntry(file.c_str(), &entry), 1);
        _KOV_SDateTime written;
        GetEntryWriteTime(&entry, &written);
        // Closes the circle: the time read from the file through a find entry is the local time
        // that went in.
        EXPECT_EQ(written, local);
    }

    // a missing file fails at once instead of trying again
    {
        // Opened only now, so the search below sees warnings from this one call.
        diag::Capture log(LogLevel::Warning);
        EXPECT_EQ(SetFileTimes((root_ / "none").wstring().c_str(), &times), 0);
        EXPECT_FALSE(log.Contains("trying again")) << log.Text();
    }
    EXPECT_EQ(GetFileTimes((root_ / "none").wstring().c_str(), &back), 0);
}

// Unlike ToTime, which always reads a record as standard time, this conversion applies summer
// time. Noon in Berlin is 10:00 UTC in July and 11:00 UTC in January.
TEST(FileEntryDaylightSaving, LocalTimeFollowsTheZoneRules) {
    const TimeZoneScope zone("Europe/Berlin");
    _KOV_SDateTime summer{2016, 7, 1, 12, 0, 0}, winter{2016, 1, 1, 12, 0, 0};
    _KOV_SFileTimes s, w;
    DateTimeToFileTimes(&summer, &s);
    DateTimeToFileTimes(&winter, &w);
    EXPECT_EQ(plat::FileTimeValue(s.lastWrite), plat::FileTimeValue(plat::UnixToFileTime(1467367200, 0)));  // 10:00 UTC
    EXPECT_EQ(plat::FileTimeValue(w.lastWrite), plat::FileTimeValue(plat::UnixToFileTime(1451646000, 0)));  // 11:00 UTC
}

TEST_F(FileEntryTest, AddNineHoursWithoutZones) {
    // The rows carry into the next day, month and year. 15:30 plus nine hours is 00:30 the next
    // day, which after 28 February is the 29th in 2016 but 1 March in 2015.
    struct {
        _KOV_SDateTime in, out;
    } cases[] = {
        {{2016, 3, 5, 7, 8, 9}, {2016, 3, 5, 16, 8, 9}},
        {{2016, 12, 31, 20, 0, 0}, {2017, 1, 1, 5, 0, 0}},
        {{2016, 2, 28, 15, 30, 0}, {2016, 2, 29, 0, 30, 0}},
        {{2015, 2, 28, 15, 30, 0}, {2015, 3, 1, 0, 30, 0}},
    };
    for (const auto& c : cases) {
        _KOV_SDateTime out;
        AddNineHours(&c.in, &out);
        EXPECT_EQ(out, c.out) << c.in.year << "-" << c.in.month << "-" << c.in.day;
    }
}

TEST_F(FileEntryTest, CheckWritableLeavesNothingBehind) {
    EXPECT_EQ(CheckWritable(root_.wstring().c_str()), 1);
    // A trailing separator must make no difference.
    EXPECT_EQ(CheckWritable((root_.wstring() + L"\\").c_str()), 1);
    EXPECT_TRUE(fs::is_empty(root_ / "NORMAL"));
    size_t count = 0;
    // Adds one for each entry other than NORMAL, so a probe file left in the root would be
    // counted.
    for (auto& e : fs::directory_iterator(root_)) count += e.path().filename() != "NORMAL";
    EXPECT_EQ(count, 0u);
    // not write protection: counted as writable
    EXPECT_EQ(CheckWritable((root_ / "missing").wstring().c_str()), 1);
}

TEST_F(FileEntryTest, CheckWritableOnReadOnlyMedium) {
    fs::path ro = root_ / "ro";
    fs::create_directories(ro);
    // Mounting needs privileges that a test run may lack, in which case the test is skipped.
    if (::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a read-only file system here";
    // Detaches the mount on every way out of the test, before the fixture removes its folder. It
    // keeps a reference to the path, so the path must be declared first and outlive it.
    struct Unmount {
        const fs::path& folder;
        ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
    } unmount{ro};
    EXPECT_EQ(CheckWritable(ro.wstring().c_str()), 0);
    EXPECT_EQ(ProbeWriteAccess(ro.wstring().c_str()), WRITE_ACCESS_READ_ONLY_MEDIUM);
}

// A folder the user may not write is no write-protected card, but the probe
// tells it apart; a folder it may write is left as it was.
TEST_F(FileEntryTest, AFolderTheUserMayNotWriteIsToldFromAProtectedCard) {
    // The other user must be able to pass through the temporary folder to reach the two folders
    // under test.
    fs::permissions(temp_.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const fs::path locked = root_ / "locked";
    fs::create_directories(locked);
    SetTreeWritable(locked, false);
    struct Case {
        fs::path folder;
        int access;
    } cases[] = {{root_ / "NORMAL", WRITE_ACCESS_OK}, {locked, WRITE_ACCESS_DENIED}};
    fs::permissions(root_ / "NORMAL", fs::perms::all, fs::perm_options::add);
    {
        // The block limits the switch of user, so the checks and the clean-up after it run as the
        // original user again.
        AsUnprivilegedUser user;
        if (!user.Active()) GTEST_SKIP() << user.Reason();
        for (const Case& c : cases) {
            EXPECT_EQ(ProbeWriteAccess(c.folder.wstring().c_str()), c.access) << c.folder;
            // Both folders count as writable here, because this function reports 0 only for write
            // protection; the denied case shows up in the probe alone.
            EXPECT_EQ(CheckWritable(c.folder.wstring().c_str()), 1) << c.folder;
        }
    }
    EXPECT_TRUE(fs::is_empty(root_ / "NORMAL"));
    // Gives the write permission back so that the folder can be deleted.
    SetTreeWritable(locked, true);
}

TEST_F(FileEntryTest, PathConversionsRefuseWhatDoesNotFit) {
    char ansi[ANSI_PATH_BYTES];
    // The result counts bytes, not characters: 10 for the folder, 3 for the one non-ASCII
    // character and 4 for the extension make 17. Backslashes also turn into slashes.
    EXPECT_EQ(WideToAnsi(L"D:\\NORMAL\\\u65e5.mp4", ansi), 17);
    EXPECT_STREQ(ansi, "D:/NORMAL/\xe6\x97\xa5.mp4");
    std::wstring longest(ANSI_PATH_BYTES - 1, L'a');
    // The longest text that fits, as the last byte is for the terminator.
    EXPECT_EQ(WideToAnsi(longest.c_str(), ansi), ANSI_PATH_BYTES - 1);
    std::wstring tooLong(ANSI_PATH_BYTES, L'a');
    EXPECT_EQ(WideToAnsi(tooLong.c_str(), ansi), -1);
    EXPECT_STREQ(ansi, "");
    std::wstring wideTooLong(ANSI_PATH_BYTES / 3 + 1, L'\u65e5');  // 3 bytes each: 261 bytes
    EXPECT_EQ(WideToAnsi(wideTooLong.c_str(), ansi), -1);
    EXPECT_EQ(WideToAnsi(L"", ansi), 0);

    wchar_t wide[4];
    // Five bytes become three wide characters, which with the terminator exactly fill the buffer.
    EXPECT_EQ(AnsiToWide("\xe6\x97\xa5/a", wide, 4), 3);
    EXPECT_STREQ(wide, L"\u65e5/a");
    // Four characters would need a fifth place for the terminator.
    EXPECT_EQ(AnsiToWide("abcd", wide, 4), -1);
    EXPECT_STREQ(wide, L"");
    // This byte can never occur in UTF-8, so the conversion fails.
    EXPECT_EQ(AnsiToWide("\xff", wide, 4), -1);
}

// JoinTailPath takes the last two elements of a recorder's path, folder and file, and joins them
// to the card root. Drive letters and anything before those two elements are dropped, so
// "/etc/passwd" becomes a file "passwd" in a folder "etc" under the root.
TEST_F(FileEntryTest, RecorderPathsStayUnderTheRootAndFollowItsCase) {
    fs::create_directories(root_ / "evgs");
    Make("evgs/B0001_20161231235000.MP4");
    const std::string root = root_.string();
    const std::wstring longName(ANSI_PATH_BYTES, L'a');
    // 86 characters are well within the limit when counted as characters, but they take 258 bytes,
    // and "/NORMAL/" adds eight more.
    const std::wstring longWide(ANSI_PATH_BYTES / 3, L'\u65e5');  // 3 bytes each
    struct Case {
        const wchar_t* what;
        std::wstring recorderPath;
        const char* joined;  // under the root; null: refused
    } cases[] = {
        {L"backslashes, letter case resolved", L"D:\\EVGS\\b0001_20161231235000.mp4", "/evgs/B0001_20161231235000.MP4"},
        {L"slashes", L"D:/EVGS/B0001_20161231235000.MP4", "/evgs/B0001_20161231235000.MP4"},
        {L"both separators", L"D:\\EVGS/B0001_20161231235000.MP4", "/evgs/B0001_20161231235000.MP4"},
        {L"a missing file keeps its spelling", L"D:\\NORMAL\\A0000_1.mp4", "/NORMAL/A0000_1.mp4"},
        {L"an absolute path lands under the root", L"/etc/passwd", "/etc/passwd"},
        {L"only the last two elements count", L"D:\\..\\..\\NORMAL\\A.mp4", "/NORMAL/A.mp4"},
        {L"non-ASCII names", L"D:\\NORMAL\\\u65e5.mp4", "/NORMAL/\xe6\x97\xa5.mp4"},
        {L"the folder is ..", L"D:\\..\\passwd", nullptr},
        {L"the file is ..", L"D:\\NORMAL\\..", nullptr},
        {L"both are ..", L"..\\..", nullptr},
        {L"the folder is .", L"D:\\.\\A.mp4", nullptr},
        {L"no file name", L"D:\\NORMAL\\", nullptr},
        {L"an empty folder", L"D:\\\\A.mp4", nullptr},
        {L"no folder", L"A0000.mp4", nullptr},
        {L"only a leading separator", L"\\A0000.mp4", nullptr},
        {L"empty", L"", nullptr},
        {L"too long", L"D:\\NORMAL\\" + longName, nullptr},
        {L"too many bytes", L"D:\\NORMAL\\" + longWide, nullptr},
    };
    diag::Capture warnings(LogLevel::Warning);
    for (const Case& c : cases) {
        // A refused path must leave the caller's string as it was, which this text makes visible.
        std::string path = "unchanged";
        const bool joined = JoinTailPath(root_.wstring(), c.recorderPath, &path);
        EXPECT_EQ(joined, c.joined != nullptr) << c.what;
        EXPECT_EQ(path, c.joined ? root + c.joined : "unchanged") << c.what;
    }
    // The three kinds of refusal each leave their own warning.
    EXPECT_TRUE(warnings.Contains("without folder"));
    EXPECT_TRUE(warnings.Contains("does not name a file under the card root"));
    EXPECT_TRUE(warnings.Contains("too long"));
}

TEST_F(FileEntryTest, SizesCopiesAndFolders) {
    const std::wstring source = Make("src.bin", std::string(3000, 'x'));
    const std::wstring target = Make("dst.bin", "old");
    EXPECT_EQ(GetFileSizeBytes(source.c_str()), 3000u);
    // 3000 bytes are 2.9 KB, and the fraction is dropped.
    EXPECT_EQ(GetFileSizeKB(source.c_str()), 2u);
    EXPECT_EQ(GetFileSizeBytes((root_ / "none").wstring().c_str()), 0u);
    EXPECT_EQ(IsDirectory(root_.wstring().c_str()), 1);
    EXPECT_EQ(IsDirectory(source.c_str()), 0);
    EXPECT_EQ(CopyFileOverwrite(source.c_str(), target.c_str()), 1);
    EXPECT_EQ(GetFileSizeBytes(target.c_str()), 3000u);
    // a failed copy leaves the target as it was and no temporary file
    EXPECT_EQ(CopyFileOverwrite((root_ / "none").wstring().c_str(), target.c_str()), 0);
    // The source exists but cannot be read as a file, so this copy fails at a different point from
    // the missing one.
    EXPECT_EQ(CopyFileOverwrite(root_.wstring().c_str(), target.c_str()), 0);  // a folder cannot be read
    EXPECT_EQ(GetFileSizeBytes(target.c_str()), 3000u);
    size_t files = 0;
    for (auto& e : fs::directory_iterator(root_)) files += e.is_regular_file();
    // Just the source and the target; a leftover temporary file would make three.
    EXPECT_EQ(files, 2u);
}

TEST_F(FileEntryTest, AppDataFolderUnderXdgConfigHome) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    wchar_t folder[MAX_PATH];
    ASSERT_EQ(CreateAppDataFolder(folder), 1);
    EXPECT_EQ(std::wstring(folder), (root_ / "config" / "Orvanta" / "Travisk").wstring());
    EXPECT_TRUE(fs::is_directory(root_ / "config" / "Orvanta" / "Travisk"));
    // A single name of 300 characters cannot be created, and the output must then be empty.
    setenv("XDG_CONFIG_HOME", (root_ / std::string(300, 'x')).c_str(), 1);
    EXPECT_EQ(CreateAppDataFolder(folder), 0);
    EXPECT_STREQ(folder, L"");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored: the home folder's .config is used
    ASSERT_EQ(CreateAppDataFolder(folder), 1);
    EXPECT_NE(std::wstring(folder).find(L"/.config/Orvanta/Travisk"), std::wstring::npos);
    if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

TEST_F(FileEntryTest, RemovableDrives) {
    // Resolved first, so that symbolic links in the temporary path do not keep the folder from
    // matching the mount point.
    const std::string card = fs::canonical(root_).string();
    // The two devices differ only in the second argument, so any difference in the results below
    // comes from it.
    FakeCardDevice removable(card, true, true), fixed(card, false, true);
    EXPECT_EQ(IsRemovableDrive(root_.wstring().c_str(), removable), 1);
    EXPECT_EQ(IsRemovableDrive((root_ / "NORMAL").wstring().c_str(), removable), 0);  // a folder, not the drive
    EXPECT_EQ(IsRemovableDrive(root_.wstring().c_str(), fixed), 0);
    EXPECT_EQ(IsRemovableDrive((root_ / "none").wstring().c_str(), removable), 0);
    uint64_t total = 0, free = 0;
    EXPECT_EQ(GetRemovableSpaceKB(root_.wstring().c_str(), &total, &free, removable), 1);
    EXPECT_GT(total, 0u);
    // A fixed drive gets no figures even though the folder exists.
    EXPECT_EQ(GetRemovableSpaceKB(root_.wstring().c_str(), &total, &free, fixed), 0);
}

}  // namespace
