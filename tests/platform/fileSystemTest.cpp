/*
 * Runs the plat file layer against real files in temporary folders, except for the wildcard rules,
 * which need only a table of strings. Most disk tests share a fixture that builds one small tree
 * before each test, with names chosen to be awkward: mixed case, a leading dot, a non-ASCII name,
 * undecodable bytes and a folder that looks like a video. Names() drains a search into a list, so
 * the tests compare the order of results as well as their content. The private folder test builds
 * its own tree, because there the permissions, links and owner matter.
 */
#include "platform/fileSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testSupport.h"

namespace fs = std::filesystem;

namespace {

struct WildcardCase {
    std::wstring pattern;
    std::wstring name;
    bool match;
};

TEST(FileSystem, WildcardRules) {
    // The last part of a pattern is looser than the middle: "a?" matches "a", yet "a?c" does not
    // match "ac", because a '?' with a letter still to come must take a character. The row with
    // 200 letters and no 'b' also guards speed: a matcher that tried every way to split the text
    // among the seven stars would practically never finish.
    const WildcardCase cases[] = {
        {L"*", L"A0001_20160305070809.mp4", true},
        {L"*.mp4", L"A0001.MP4", true},
        {L"*.MP4", L"a0001.mp4", true},
        {L"*.mp4", L"A0001.mp4x", false},
        {L"*.mp4", L"A0001mp4", false},
        {L"*.*", L"NOEXT", true},
        {L"*.*", L"a.b.c", true},
        {L"abc.*", L"abc", true},
        {L"abc.*", L"abcd", false},
        // A trailing dot stands for "no extension".
        {L"*.", L"README", true},
        {L"*.", L"abc.", true},
        {L"*.", L"a.b.", true},
        {L"*.", L"a.txt", false},
        {L"*.", L".hidden", false},
        {L"abc.", L"abc", true},
        {L"abc.", L"abcd", false},
        {L"abc.?", L"abc", true},
        {L"*.txt", L"a.b.txt", true},
        {L"*.txt", L"a.txt.bak", false},
        {L"A????_*", L"A0001_x.mp4", true},
        {L"A????_*", L"A001_x.mp4", false},
        {L"a?", L"a", true},  // trailing '?' may match nothing
        {L"a?.txt", L"a.txt", true},
        {L"a?c", L"ac", false},
        {L"*_P.mp4", L"A0001_20160305070809_P.mp4", true},
        {L"*_P.mp4", L"A0001_20160305070809.mp4", false},
        {L"*a*a*a*a*a*a*b", std::wstring(200, L'a'), false},
        {L"\uff21*", L"\uff41bc", true},  // full-width letters fold too
        {L"\u65e5*", L"\u65e5\u672c.txt", true},
        {L"", L"", true},
        {L"x", L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
    }
}

class FileSystemTree : public testing::Test {
protected:
    // The test framework makes a new fixture for each test, so what one test does to the tree
    // cannot reach another.
    void SetUp() override {
        root_ = temp_.Path();
        fs::create_directories(root_ / "Normal");
        for (const char* name : {"B0002.mp4", "A0001.MP4", "notes.txt", ".hidden.mp4", "\xe6\x97\xa5.mp4"})
            std::ofstream(root_ / "Normal" / name) << "12345";
        std::ofstream(root_ / "Normal" / "bad\xff.mp4") << "x";  // not UTF-8: cannot be named
        // A folder whose name fits *.mp4, to show that a search returns folders as well as files.
        fs::create_directories(root_ / "Normal" / "sub.mp4");
    }
    std::wstring Root() const { return root_.wstring(); }
    TempFolder temp_{"rtsvc_fs_"};
    fs::path root_;
};

// Gives the matches in the order the search yields them. A missing folder and a pattern that fits
// nothing both come back as an empty list.
std::vector<std::wstring> Names(const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    auto search = plat::FindSearch::First(pattern.c_str(), &data);
    if (!search) return names;
    // First has already filled data with the first match, so it is stored before Next is asked; a
    // plain while loop would lose it.
    do names.push_back(data.cFileName);
    while (search->Next(&data));
    return names;
}

TEST_F(FileSystemTree, SearchesWithBackslashesAndFoldedFolderNames) {
    // Sorted by character value: '.' comes before 'A', 'B', 's' and then the non-ASCII name. The
    // file whose name is not UTF-8 is left out and does not end the search.
    std::vector<std::wstring> expected = {L".hidden.mp4", L"A0001.MP4", L"B0002.mp4", L"sub.mp4", L"\u65e5.mp4"};
    EXPECT_EQ(Names(Root() + L"\\NORMAL\\*.mp4"), expected);
    EXPECT_EQ(Names(Root() + L"/normal/*.mp4"), expected);
    EXPECT_EQ(Names(Root() + L"\\Normal\\*.txt"), std::vector<std::wstring>{L"notes.txt"});
    EXPECT_TRUE(Names(Root() + L"\\Normal\\*.avi").empty());
    EXPECT_TRUE(Names(Root() + L"\\Missing\\*").empty());
    // Nothing after the last separator means an empty pattern, which fits no entry; it does not
    // list the folder.
    EXPECT_TRUE(Names(Root() + L"\\Normal\\").empty());
    EXPECT_EQ(Names(Root() + L"\\Normal\\a0001.mp4"), std::vector<std::wstring>{L"A0001.MP4"});
}

TEST_F(FileSystemTree, PathsTakeTheCaseOfWhatExists) {
    const std::string root = root_.string();
    const struct {
        const char* asked;
        const char* resolved;
    } cases[] = {
        {"/Normal/A0001.MP4", "/Normal/A0001.MP4"},  // as written
        {"/NORMAL/a0001.mp4", "/Normal/A0001.MP4"},
        {"/normal/NEW.ini", "/Normal/NEW.ini"},        // a missing name stays as written
        {"/missing/a0001.mp4", "/missing/a0001.mp4"},  // and so does all after it
    };
    // Each part of the path is looked up in turn. For "/normal/NEW.ini" the folder becomes
    // "Normal" and the absent file keeps its spelling; under "/missing" there is nothing to look
    // in, so "a0001.mp4" is left alone although such a file exists in Normal.
    for (const auto& c : cases) EXPECT_EQ(plat::ResolvePathCase(root + c.asked), root + c.resolved) << c.asked;
    EXPECT_EQ(plat::ResolvePathCase(""), "");
}

TEST_F(FileSystemTree, FindDataFields) {
    WIN32_FIND_DATAW data;
    ASSERT_TRUE(plat::StatPath((Root() + L"\\Normal\\A0001.MP4").c_str(), &data));
    // The five bytes of "12345" that SetUp wrote; the high half is used only by sizes of 4 GiB and
    // more.
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    ASSERT_TRUE(plat::StatPath((Root() + L"\\Normal\\sub.mp4").c_str(), &data));
    EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    ASSERT_TRUE(plat::StatPath((Root() + L"\\Normal\\.hidden.mp4").c_str(), &data));
    // The hidden attribute is derived from the leading dot of the name.
    EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    // StatPath takes one exact path: a pattern that a search would answer with several entries
    // fails here.
    EXPECT_FALSE(plat::StatPath((Root() + L"\\Normal\\*.mp4").c_str(), &data));
    EXPECT_FALSE(plat::StatPath((Root() + L"\\Normal\\none").c_str(), &data));
}

TEST_F(FileSystemTree, FileTimesRoundTrip) {
    const std::wstring file = Root() + L"\\Normal\\B0002.mp4";
    // 2016-03-05 00:00:00 UTC and one day later, with sub-second parts
    FILETIME access = plat::UnixToFileTime(1457136000, 100);
    // A FILETIME counts steps of 100 ns, so the 100 above is a single step and this half second is
    // 5,000,000 of them. Two different times also show up a swap of access and write.
    FILETIME write = plat::UnixToFileTime(1457222400, 500000000);
    // Zero means success here, while GetFileTimes below returns true for it.
    ASSERT_EQ(plat::SetFileTimes(file.c_str(), access, write), 0);
    FILETIME c, a, w;
    ASSERT_TRUE(plat::GetFileTimes(file.c_str(), &c, &a, &w));
    EXPECT_EQ(plat::FileTimeValue(w), plat::FileTimeValue(write));
    EXPECT_EQ(plat::FileTimeValue(a), plat::FileTimeValue(access));
    // FILETIME starts in 1601, which puts the Unix epoch 11,644,473,600 seconds later, times
    // 10,000,000 steps a second.
    EXPECT_EQ(plat::FileTimeValue(plat::UnixToFileTime(0, 0)), 116444736000000000ull);
    EXPECT_FALSE(plat::GetFileTimes((Root() + L"\\none").c_str(), &c, &a, &w));
    EXPECT_NE(plat::SetFileTimes((Root() + L"\\none").c_str(), access, write), 0);
    uint64_t total = 0, free = 0;
    EXPECT_TRUE(plat::DiskSpace(Root().c_str(), &total, &free));
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
}

// A private folder is this user's, entered by nobody else, and is the folder
// itself: a link to one is refused, with or without a trailing '/'.
TEST(FileSystem, PrivateFolderIsThisUsersAloneAndNoLink) {
    TempFolder temp;
    const fs::path mine = temp.Path() / "mine";
    ASSERT_TRUE(plat::MakePrivateFolder(mine.string())) << "made when missing";
    EXPECT_EQ(fs::status(mine).permissions(), fs::perms::owner_all);
    const fs::path open = temp.Path() / "open";
    fs::create_directory(open);
    // Set outright, since the mode of a new folder depends on the umask. Access for the group
    // alone is enough for a refusal.
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const fs::path link = temp.Path() / "link";
    // The target is a folder that passes by itself, so a refusal can only be due to the link. A
    // trailing '/' makes the system follow a link, hence the rows with slashes.
    fs::create_directory_symlink(mine, link);
    const fs::path file = temp.Path() / "file";
    WriteFile(file, "x");
    struct Case {
        std::string folder;
        bool privateFolder;
    } cases[] = {
        {mine.string(), true},
        {mine.string() + "/", true},
        {mine.string() + "//", true},
        {open.string(), false},
        {open.string() + "/", false},
        {link.string(), false},
        {link.string() + "/", false},
        {link.string() + "//", false},
        {file.string(), false},
        {(file / "sub").string(), false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::MakePrivateFolder(c.folder), c.privateFolder) << c.folder;
    EXPECT_FALSE(fs::exists(file / "sub"));
    // Giving a folder to another user needs root, so this part is left out for ordinary users. The
    // mode is owner-only, which leaves the owner as the sole reason to refuse.
    if (::geteuid() == 0) {
        const fs::path theirs = temp.Path() / "theirs";
        fs::create_directory(theirs);
        fs::permissions(theirs, fs::perms::owner_all);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(plat::MakePrivateFolder(theirs.string())) << "another user's folder";
    }
}

}  // namespace
