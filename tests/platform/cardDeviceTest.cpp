/*
 * Checks mount lookup, device queries, process running and program lookup in the plat layer. The
 * lookup rules are tested on a fixed mount table, so they hold on any machine, while the system
 * device is asked about paths a Linux machine has, such as / and /proc. The process tests start
 * real shells and judge them by exit code, with -1 for whatever did not end by itself. The last
 * test builds its own folders of tools and changes PATH around the lookups.
 */
#include "platform/cardDevice.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "testSupport.h"

namespace {

// Laid out as in /proc/self/mountinfo: the third field is the device as major:minor, the fifth the
// mount point, and the type and source follow the lone dash. A space in a mount point is written
// as \040 and must be decoded before it is compared. /mnt/stacked appears twice, because a later
// mount hides the earlier one.
const char* kMountInfo =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "30 22 0:25 / /media/user rw shared:2 - tmpfs tmpfs rw\n"
    "41 30 179:1 / /media/user/SD\\040CARD rw,nosuid shared:3 - vfat /dev/mmcblk0p1 rw,fmask=0022\n"
    "42 30 8:17 / /media/user/SD rw shared:4 - vfat /dev/sdb1 rw\n"
    "43 22 0:40 / /mnt/stacked rw - tmpfs first rw\n"
    "44 22 0:41 / /mnt/stacked rw - tmpfs second rw\n";

TEST(CardDeviceMounts, TheLongestMountPointHoldingTheFolderWins) {
    struct Case {
        const char* folder;
        const char* mountPoint;
        const char* source;
        unsigned major, minor;  // the device number the table gives
    } cases[] = {
        {"/media/user/SD CARD", "/media/user/SD CARD", "/dev/mmcblk0p1", 179, 1},
        {"/media/user/SD CARD/NORMAL", "/media/user/SD CARD", "/dev/mmcblk0p1", 179, 1},
        {"/media/user/SD", "/media/user/SD", "/dev/sdb1", 8, 17},
        {"/media/user/SDX", "/media/user", "tmpfs", 0, 25},
        {"/home/user", "/", "/dev/sda2", 8, 2},
        {"/mnt/stacked", "/mnt/stacked", "second", 0, 41},
    };
    // A prefix counts only when it ends at a path separator: /media/user/SDX starts with
    // /media/user/SD but is a different folder, so it falls back to /media/user. For /mnt/stacked
    // both entries are equally long and the later one, 0:41, has to win.
    for (const Case& c : cases) {
        plat::MountEntry m;
        ASSERT_TRUE(plat::FindMountIn(kMountInfo, c.folder, &m)) << c.folder;
        EXPECT_EQ(m.mountPoint, c.mountPoint) << c.folder;
        EXPECT_EQ(m.source, c.source) << c.folder;
        EXPECT_EQ(m.device, makedev(c.major, c.minor)) << c.folder;
    }
    plat::MountEntry m;
    EXPECT_FALSE(plat::FindMountIn("garbage line\n", "/x", &m));
    // A relative folder lies under no mount point, not even under /.
    EXPECT_FALSE(plat::FindMountIn(kMountInfo, "relative", &m));
}

TEST(CardDeviceSystem, AnswersForThisMachine) {
    plat::ICardDevice& device = plat::SystemCardDevice();
    plat::MountEntry m;
    ASSERT_TRUE(device.FindMount("/", &m));
    EXPECT_EQ(m.mountPoint, "/");
    ASSERT_TRUE(device.FindMount("/proc/self", &m));
    EXPECT_EQ(m.mountPoint, "/proc");
    struct stat proc {};
    ASSERT_EQ(::stat("/proc", &proc), 0);
    EXPECT_EQ(m.device, proc.st_dev);  // the mount's own device number
    uint64_t bytes = 0;
    unsigned sectorSize = 0;
    EXPECT_TRUE(device.FreeSpace("/", &bytes));
    EXPECT_FALSE(device.FreeSpace("/no/such/folder", &bytes));
    // Not block devices at all.
    for (const char* source : {"/dev/null", "proc", "/no/such/device", ""}) {
        EXPECT_FALSE(device.IsRemovable(source)) << source;
        EXPECT_FALSE(device.IsRemovablePartition(source)) << source;
        EXPECT_FALSE(device.DeviceSize(source, &bytes, &sectorSize)) << source;
    }
    for (const char* opened : {"/dev/null", "/proc/self/mountinfo"}) {
        const int fd = ::open(opened, O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << opened;
        dev_t number = 7;
        // A character device and a proc file open well but are no block devices. The 7 put in
        // beforehand shows that a refusal leaves the caller's number alone.
        EXPECT_FALSE(device.OpenedDevice(fd, &number, &bytes)) << opened;
        EXPECT_EQ(number, 7u) << opened;
        ::close(fd);
    }
}

TEST(CardDeviceProcess, ExitCodesFailuresAndTimeLimit) {
    EXPECT_EQ(plat::RunProcess({"true"}, 10000), 0);
    EXPECT_EQ(plat::RunProcess({"sh", "-c", "exit 3"}, 10000), 3);
    EXPECT_EQ(plat::RunProcess({"no-such-command-travisk"}, 10000), -1);
    EXPECT_EQ(plat::RunProcess({}, 10000), -1);
    // Killed by a signal is a failure, not an exit code.
    EXPECT_EQ(plat::RunProcess({"sh", "-c", "kill -9 $$"}, 10000), -1);

    // Past its time a process is ended and reaped, one that ignores the polite
    // stop too. Were it waited for instead, the hour-long sleep would run into
    // the test's time-out.
    TempFolder folder;
    const std::string pidFile = (folder.Path() / "pid").string();
    // With exec the sleep takes over the shell's process, so the pid written by echo $$ is its
    // own. In the second script the shell stays and ignores TERM, so it takes a stronger signal to
    // end it.
    for (const char* body : {"exec sleep 3600", "trap '' TERM; sleep 3600"}) {
        SCOPED_TRACE(body);
        const std::string script = "echo $$ > '" + pidFile + "'; " + body;
        EXPECT_EQ(plat::RunProcess({"sh", "-c", script}, 1000), -1);
        std::ifstream in(pidFile);
        pid_t pid = 0;
        ASSERT_TRUE(in >> pid);
        // Signal 0 delivers nothing and just asks whether the pid exists. A process that ended but
        // was not reaped would still be found, so ESRCH proves both.
        EXPECT_EQ(kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

// The disk tools lie in /usr/sbin, which a desktop user's PATH leaves out:
// they are found there all the same, after PATH, whose own tools come first.
TEST(CardDeviceProcess, ToolsAreFoundInPathThenInTheSystemsFolders) {
    if (!std::filesystem::exists("/usr/sbin/mkfs.fat")) GTEST_SKIP() << "needs dosfstools (scripts/setup installs it)";
    TempFolder folder;
    const std::filesystem::path bin = folder.Path() / "bin";
    const std::filesystem::path empty = folder.Path() / "empty";
    std::filesystem::create_directories(bin / "fsck.fat");  // a folder is no program
    std::filesystem::create_directories(empty);
    WriteFile(bin / "mkfs.fat", "#!/bin/sh\nexit 7\n");
    ::chmod((bin / "mkfs.fat").c_str(), 0755);
    WriteFile(bin / "fatlabel", "not executable");
    ::chmod((bin / "fatlabel").c_str(), 0644);
    // An empty found means no such program. An empty PATH still reaches /usr/sbin, the first PATH
    // folder wins for sh, and a name with a slash comes back as it is.
    const struct {
        const char* path;
        const char* name;
        std::string found;
    } cases[] = {
        {"/usr/bin:/bin", "mkfs.fat", "/usr/sbin/mkfs.fat"},
        {"", "mkfs.fat", "/usr/sbin/mkfs.fat"},
        {"/usr/bin:/bin", "sh", "/usr/bin/sh"},
        {"/usr/bin:/bin", "no-such-tool-travisk", ""},
        {"/usr/bin:/bin", "/bin/true", "/bin/true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in PATH=" + c.path);
        const ScopedEnv path("PATH", c.path);
        EXPECT_EQ(plat::FindProgram(c.name), c.found);
    }
    // PATH's own comes first; what cannot run is passed over.
    const ScopedEnv path("PATH", empty.string() + "::" + bin.string() + ":/usr/bin:/bin");
    // The empty folder and the empty entry between the two colons come earlier in PATH and must
    // not stop the search.
    EXPECT_EQ(plat::FindProgram("mkfs.fat"), (bin / "mkfs.fat").string());
    // In bin this name is a folder and fatlabel has mode 0644, so both lookups move on to the
    // system's folder.
    EXPECT_EQ(plat::FindProgram("fsck.fat"), "/usr/sbin/fsck.fat");
    EXPECT_EQ(plat::FindProgram("fatlabel"), "/usr/sbin/fatlabel");
    // The 7 can come only from the script in bin, which shows that RunProcess picks the same
    // program as FindProgram.
    EXPECT_EQ(plat::RunProcess({"mkfs.fat"}, 10000), 7);
    EXPECT_EQ(plat::RunProcess({"fsck.fat", "--help"}, 10000), 0);
}

}  // namespace
