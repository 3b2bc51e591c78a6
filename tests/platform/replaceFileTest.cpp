/*
 * Checks that a file is replaced completely or left as it was, whether the new content comes as
 * one string, as a stream or as a copy of another file. A streamed replacement is opened, written
 * and then committed, and the target changes only at the commit. Counting the files in the test's
 * folder afterwards shows whether a temporary was left behind.
 */
#include "platform/replaceFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "testSupport.h"

namespace fs = std::filesystem;

namespace {

class ReplaceFileTest : public testing::Test {
protected:
    void SetUp() override { root_ = temp_.Path(); }

    std::string Path(const char* name) const { return (root_ / name).string(); }
    // Counts regular files directly in the folder, without descending; each true adds one.
    size_t Files() const {
        size_t files = 0;
        for (auto& e : fs::directory_iterator(root_)) files += e.is_regular_file();
        return files;
    }

    TempFolder temp_{"travisk_replace_"};

    fs::path root_;
};

TEST_F(ReplaceFileTest, ReplaceFileContentIsWholeOrNothing) {
    const std::string path = Path("settings");
    EXPECT_TRUE(plat::ReplaceFileContent(path, "first"));
    EXPECT_TRUE(plat::ReplaceFileContent(path, "second"));
    EXPECT_EQ(ReadFile(path), "second");
    // The parent folder does not exist, and the call fails rather than creating it.
    EXPECT_FALSE(plat::ReplaceFileContent((root_ / "missing" / "settings").string(), "x"));
    EXPECT_EQ(Files(), 1u);  // the file alone, no temporary left
}

TEST_F(ReplaceFileTest, StreamedWritesAppearOnlyOnCommit) {
    const std::string path = Path("route.kml");
    ASSERT_TRUE(plat::ReplaceFileContent(path, "old"));
    ::chmod(path.c_str(), 0640);
    {
        plat::FileReplacement out;
        ASSERT_EQ(out.Open(path), 0);
        ASSERT_NE(out.File(), nullptr);
        std::fputs("streamed ", out.File());
        // Text put through the FILE and text given to Write join in call order.
        EXPECT_EQ(out.Write("and whole"), 0);
        EXPECT_EQ(ReadFile(path), "old");  // nothing shows before the commit
    }                                      // dropped without a commit
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Files(), 1u);

    plat::FileReplacement out;
    ASSERT_EQ(out.Open(path), 0);
    std::fputs("streamed ", out.File());
    EXPECT_EQ(out.Write("and whole"), 0);
    EXPECT_EQ(out.Commit(), 0);
    EXPECT_EQ(ReadFile(path), "streamed and whole");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions to compare with 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the replaced file's mode is kept
    EXPECT_NE(out.Write("late"), 0);       // a committed replacement takes no more
    EXPECT_EQ(Files(), 1u);
}

TEST_F(ReplaceFileTest, FailuresReportTheErrorAndKeepTheOldFile) {
    plat::FileReplacement out;
    // Open returns the errno value itself, with 0 for success.
    EXPECT_EQ(out.Open((root_ / "missing" / "x").string()), ENOENT);
    EXPECT_EQ(out.File(), nullptr);
    EXPECT_NE(out.Commit(), 0);

    const std::string source = Path("source");
    const std::string target = Path("target");
    // 3 << 20 is 3,145,728 bytes, so a copy that ended after a smaller first chunk would fail the
    // comparison below.
    ASSERT_TRUE(plat::ReplaceFileContent(source, std::string(3 << 20, 'x')));
    ASSERT_TRUE(plat::ReplaceFileContent(target, "old"));
    // Tried while the target still holds "old", to show that a missing source leaves it untouched.
    EXPECT_FALSE(plat::ReplaceFileWithCopy(Path("none"), target));
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_TRUE(plat::ReplaceFileWithCopy(source, target));
    EXPECT_EQ(ReadFile(target), ReadFile(source));
    EXPECT_EQ(Files(), 2u);
}

}  // namespace
