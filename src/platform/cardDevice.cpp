/*
 * Finds the mount and block device behind a folder, and unmounts, mounts, opens and formats that
 * device. SystemCardDevice hands out the device to use: normally SystemDevice, which reads facts
 * from /proc, /sys and statvfs. As root SystemDevice acts through commands and a direct open;
 * otherwise it passes actions to DiskServiceDevice, which asks the disk service and sends
 * questions back. UseFolderAsCard puts a FolderCard in front, which answers for one folder,
 * refuses to act on it and forwards the rest. Actions return 0 on success and fill in an error
 * text on failure.
 */
#include "platform/cardDevice.h"
#include "platform/childProcess.h"
#include "platform/fileSystem.h"
#include "platform/udisksClient.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits.h>
#include <linux/fs.h>
#include <sstream>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace plat {

namespace {

// mountinfo writes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte. \040 gives 0 * 64 + 4 * 8 +
        // 0 = 32, a blank.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Compares text by whole path parts: /media/card holds /media/card/DCIM but not /media/card2. The
// root is handled apart because it already ends in the slash that the general test looks for after
// the mount point.
bool Contains(const std::string& mountPoint, const std::string& folder) {
    if (mountPoint == "/") return !folder.empty() && folder[0] == '/';
    return folder == mountPoint ||
           (folder.size() > mountPoint.size() && folder.compare(0, mountPoint.size(), mountPoint) == 0 &&
            folder[mountPoint.size()] == '/');
}

// Gives an empty string when the file cannot be read, which callers take as "not known".
std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The sysfs folder of a block device node, resolved to its place in the
// device tree ("" when it is not a block device).
std::string SysBlockDir(const std::string& source) {
    // Sources such as tmpfs or a network share name no device node and end here.
    if (source.rfind("/dev/", 0) != 0) return "";
    char real[PATH_MAX];
    // Resolves links such as those under /dev/disk to the real node, whose last part is the name
    // sysfs uses.
    if (!realpath(source.c_str(), real)) return "";
    std::string node = real;
    std::string name = node.substr(node.rfind('/') + 1);
    std::string link = "/sys/class/block/" + name;
    // The resolved path matters to the callers: it puts a partition's folder inside its disk's
    // folder, and it names the bus the disk hangs on.
    if (!realpath(link.c_str(), real)) return "";
    return real;
}

std::string Parent(const std::string& dir) { return dir.substr(0, dir.rfind('/')); }

bool DiskIsRemovable(const std::string& diskDir) {
    if (ReadFirstLine(diskDir + "/removable") == "1") return true;
    // Card readers on SD/MMC hosts and USB sticks often report 0.
    return diskDir.find("/mmc_host/") != std::string::npos || diskDir.find("/usb") != std::string::npos;
}

// The formatter's arguments besides the label and the device.
std::vector<std::string> Fat32Arguments(const Fat32Format& format) {
    return {"-F", "32", "-s", std::to_string(format.sectorsPerCluster)};
}

// A command's exit code, with *error saying how it failed.
int RunCommand(const std::vector<std::string>& argv, int timeoutMs, std::string* error) {
    const int code = RunProcess(argv, timeoutMs);
    if (code != 0)
        *error = argv[0] + (code < 0 ? std::string(" did not run to its end") : " exited with " + std::to_string(code));
    return code;
}

// Root may do all itself; a desktop user may not touch the block device or
// undo the desktop's mount, and asks the desktop's disk service instead.
bool AsRoot() { return ::geteuid() == 0; }

// The facts of another device; unmounting, opening, formatting and mounting
// through the desktop's disk service, as a desktop user does them.
class DiskServiceDevice final : public ICardDevice {
public:
    // Keeps a reference to facts, which must outlive this object.
    DiskServiceDevice(ICardDevice& facts, std::string busAddress) : m_facts(facts), m_udisks(std::move(busAddress)) {}

    bool FindMount(const std::string& folder, MountEntry* out) override { return m_facts.FindMount(folder, out); }
    bool IsRemovable(const std::string& source) override { return m_facts.IsRemovable(source); }
    bool IsRemovablePartition(const std::string& source) override { return m_facts.IsRemovablePartition(source); }
    bool DeviceSize(const std::string& source, uint64_t* bytes, unsigned* sectorSize) override {
        return m_facts.DeviceSize(source, bytes, sectorSize);
    }
    bool FreeSpace(const std::string& folder, uint64_t* bytes) override { return m_facts.FreeSpace(folder, bytes); }
    bool ClusterBytes(const std::string& folder, unsigned* bytes) override {
        return m_facts.ClusterBytes(folder, bytes);
    }

    // The service is addressed by device, while the root path of SystemDevice unmounts by mount
    // point.
    int Unmount(const MountEntry& mount, std::string* error) override { return m_udisks.Unmount(mount.source, error); }
    int Mount(const MountEntry& mount, std::string* mountedAt, std::string* error) override {
        // After a write through OpenForRestore the service may not have seen
        // the new file system yet; without that it mounts the old one.
        std::string rescanError;
        // A failed rescan does not stop the mount, and its message is added only if the mount
        // fails as well.
        const bool rescanned = m_udisks.Rescan(mount.source, &rescanError) == 0;
        const int result = m_udisks.Mount(mount.source, mountedAt, error);
        if (result != 0 && !rescanned) *error += " (after " + rescanError + ")";
        return result;
    }
    int OpenForRestore(const MountEntry& mount, int* fd, std::string* error) override {
        return m_udisks.OpenForRestore(mount.source, fd, error);
    }
    bool OpenedDevice(int fd, dev_t* device, uint64_t* bytes) override {
        return m_facts.OpenedDevice(fd, device, bytes);
    }
    int FormatFat32(const std::string& source, const Fat32Format& format, int timeoutMs, std::string* error) override {
        return m_udisks.Format(source, "vfat", format.label, Fat32Arguments(format), timeoutMs, error);
    }

private:
    ICardDevice& m_facts;
    const UdisksClient m_udisks;
};

class SystemDevice final : public ICardDevice {
public:
    bool FindMount(const std::string& folder, MountEntry* out) override {
        // Read afresh on each call, so a mount or unmount made in between is seen.
        std::ifstream in("/proc/self/mountinfo");
        std::stringstream text;
        text << in.rdbuf();
        return FindMountIn(text.str(), folder, out);
    }

    bool IsRemovable(const std::string& source) override {
        std::string dir = SysBlockDir(source);
        if (dir.empty()) return false;
        // A partition has no removable file of its own to ask, so the question goes to the disk,
        // its parent folder. Only partitions have a file named partition in sysfs.
        return DiskIsRemovable(PathExists(dir + "/partition") ? Parent(dir) : dir);
    }

    // Stricter than IsRemovable: a removable disk that carries its file system without a partition
    // table passes there but not here.
    bool IsRemovablePartition(const std::string& source) override {
        std::string dir = SysBlockDir(source);
        return !dir.empty() && PathExists(dir + "/partition") && DiskIsRemovable(Parent(dir));
    }

    bool DeviceSize(const std::string& source, uint64_t* bytes, unsigned* sectorSize) override {
        std::string dir = SysBlockDir(source);
        if (dir.empty()) return false;
        std::string sectors = ReadFirstLine(dir + "/size");
        // The size belongs to the partition itself, but the queue folder with the sector size
        // exists only at the disk.
        std::string disk = PathExists(dir + "/partition") ? Parent(dir) : dir;
        std::string logical = ReadFirstLine(disk + "/queue/logical_block_size");
        // Checked before either output is written. A size of 2048 would come out as 1048576 bytes,
        // even on a disk with 4096-byte sectors.
        if (sectors.empty()) return false;
        *bytes = std::strtoull(sectors.c_str(), nullptr, 10) * 512;  // sysfs counts 512-byte units
        *sectorSize = logical.empty() ? 512 : static_cast<unsigned>(std::strtoul(logical.c_str(), nullptr, 10));
        return true;
    }

    bool FreeSpace(const std::string& folder, uint64_t* bytes) override {
        struct statvfs st;
        // The count used is that of blocks open to ordinary users, which can be lower than all
        // free blocks. It is widened to 64 bits before multiplying.
        if (statvfs(folder.c_str(), &st) != 0) return false;
        *bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
        return true;
    }

    bool ClusterBytes(const std::string& folder, unsigned* bytes) override {
        struct statvfs st;
        if (statvfs(folder.c_str(), &st) != 0) return false;
        *bytes = static_cast<unsigned>(st.f_bsize);  // FAT reports its cluster here
        return true;
    }

    int Unmount(const MountEntry& mount, std::string* error) override {
        if (!AsRoot()) return m_desktop.Unmount(mount, error);
        // Naming the mount point undoes this one mount, even if the device is mounted elsewhere
        // too.
        return RunCommand({"umount", mount.mountPoint}, kMountTimeoutMs, error);
    }
    int Mount(const MountEntry& mount, std::string* mountedAt, std::string* error) override {
        // The service picks the mount point itself and reports it, while root mounts at the old
        // place again. Callers must go on with *mountedAt, not with the earlier path.
        if (!AsRoot()) return m_desktop.Mount(mount, mountedAt, error);
        *mountedAt = mount.mountPoint;
        return RunCommand({"mount", mount.source, mount.mountPoint}, kMountTimeoutMs, error);
    }
    int OpenForRestore(const MountEntry& mount, int* fd, std::string* error) override {
        if (!AsRoot()) return m_desktop.OpenForRestore(mount, fd, error);
        // Exclusive: refused while anything still has the partition mounted.
        const int opened = ::open(mount.source.c_str(), O_WRONLY | O_EXCL | O_CLOEXEC);
        if (opened < 0) {
            *error = "cannot open " + mount.source + ": " + std::strerror(errno);
            return -1;
        }
        *fd = opened;
        return 0;
    }
    int FormatFat32(const std::string& source, const Fat32Format& format, int timeoutMs, std::string* error) override {
        if (!AsRoot()) return m_desktop.FormatFat32(source, format, timeoutMs, error);
        return RunCommand(MkfsFatCommand(source, format), timeoutMs, error);
    }
    // Asks the open descriptor, not a path, so the answer is about the device that will really be
    // written, even if the node's name has since gone to another one.
    bool OpenedDevice(int fd, dev_t* device, uint64_t* bytes) override {
        struct stat info {};
        uint64_t size = 0;
        // The tests run in order, so the size is asked only of a block device. The outputs are
        // written only after all three succeed.
        if (::fstat(fd, &info) != 0 || !S_ISBLK(info.st_mode) || ::ioctl(fd, BLKGETSIZE64, &size) != 0) return false;
        *device = info.st_rdev;
        *bytes = size;
        return true;
    }

private:
    // One minute, because umount returns only after pending writes have reached a possibly slow
    // card.
    static constexpr int kMountTimeoutMs = 60000;
    // Only the reference is stored during construction. The two do not call each other in circles:
    // questions come back to this object, actions go on to the service.
    DiskServiceDevice m_desktop{*this, {}};  // on the system bus
};

}  // namespace

// Picks the deepest mount point that contains the folder. For /media/card/DCIM both / and
// /media/card match, and the longer one wins. *out is left untouched when nothing matches.
bool FindMountIn(const std::string& mountinfo, const std::string& folder, MountEntry* out) {
    std::istringstream lines(mountinfo);
    std::string line;
    bool found = false;
    size_t best = 0;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string id, parent, devno, root, mountPoint, options, field;
        if (!(f >> id >> parent >> devno >> root >> mountPoint >> options)) continue;
        // A line has any number of optional fields here, ended by a single dash. If the dash is
        // missing the reads below fail and the line is skipped.
        while (f >> field && field != "-") {}
        std::string fsType, source;
        if (!(f >> fsType >> source)) continue;
        // Decoded only after the line is split; a blank in a card's name would otherwise break the
        // field in two.
        mountPoint = Unescape(mountPoint);
        // Later lines stack on earlier ones at the same point: the last one wins.
        if (Contains(mountPoint, folder) && mountPoint.size() >= best) {
            best = mountPoint.size();
            unsigned major = 0, minor = 0;
            // A device number of 0 means it could not be read from the line.
            const bool numbered = std::sscanf(devno.c_str(), "%u:%u", &major, &minor) == 2;
            *out = MountEntry{mountPoint, Unescape(source), fsType, numbered ? makedev(major, minor) : 0};
            found = true;
        }
    }
    return found;
}

// The list goes to the program item by item, without a shell, so a label with blanks needs no
// quoting.
std::vector<std::string> MkfsFatCommand(const std::string& source, const Fat32Format& format) {
    std::vector<std::string> argv = {"mkfs.fat"};
    for (std::string& arg : Fat32Arguments(format)) argv.push_back(std::move(arg));
    argv.insert(argv.end(), {"-n", format.label, source});
    return argv;
}

std::string FindProgram(const std::string& name) {
    // A name with a slash is taken as a path and returned unchecked.
    if (name.empty() || name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    // The PATH of a desktop user often leaves out the sbin folders, where disk tools such as
    // mkfs.fat are usually kept. They come last, so PATH still decides first.
    folders += ":/usr/sbin:/sbin";
    std::istringstream list(folders);
    for (std::string folder; std::getline(list, folder, ':');) {
        if (folder.empty()) continue;  // the current folder: never a place to run a disk tool from
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        // Folders can pass the execute test as well, hence the check for a regular file.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Blocks the calling thread until the program ends or its time is up. Gives the exit code, or -1
// when the program is not found, does not start, is ended by a signal or runs out of time.
int RunProcess(const std::vector<std::string>& argv, int timeoutMs) {
    if (argv.empty()) return -1;
    std::vector<std::string> found = argv;
    found[0] = FindProgram(argv[0]);
    if (found[0].empty()) return -1;
    // A process group of its own lets the kill calls below reach the program's helpers too,
    // without hitting this process.
    const pid_t pid = StartChild(found, {.inputFromNull = true, .ownProcessGroup = true}, nullptr);
    if (pid < 0) return -1;

    // waitpid has no time limit, so the child is polled every 10 ms. It is looked at before the
    // clock, so even a limit of 0 notices a child that has already ended. The steady clock ignores
    // changes of the system time.
    auto waitFor = [pid](int ms, int* status) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            pid_t r = waitpid(pid, status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    int status = 0;
    if (!waitFor(timeoutMs, &status)) {
        // The negative number addresses the whole group. The program has one second to clean up
        // after SIGTERM; then SIGKILL ends it, and the last wait collects it so that no zombie
        // stays.
        kill(-pid, SIGTERM);
        if (!waitFor(1000, &status)) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        // Even a program that ends cleanly after SIGTERM counts as failed, since its work was cut
        // short.
        return -1;
    }
    if (!WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

namespace {

// A plain folder answering as a mounted removable card; nothing behind it can
// be unmounted, mounted or formatted.
class FolderCard : public ICardDevice {
public:
    FolderCard(std::string folder, ICardDevice& system) : m_folder(std::move(folder)), m_system(system) {}
    bool FindMount(const std::string& folder, MountEntry* out) override {
        // Whole path parts are compared, as in Contains, so a neighbour whose name merely starts
        // the same goes to the system device.
        if (folder.compare(0, m_folder.size(), m_folder) != 0 ||
            (folder.size() > m_folder.size() && folder[m_folder.size()] != '/'))
            return m_system.FindMount(folder, out);
        *out = {m_folder, Source(), "vfat"};
        return true;
    }
    bool IsRemovable(const std::string& source) override { return source == Source() || m_system.IsRemovable(source); }
    bool IsRemovablePartition(const std::string& source) override {
        return source == Source() || m_system.IsRemovablePartition(source);
    }
    bool DeviceSize(const std::string& source, uint64_t* bytes, unsigned* sectorSize) override {
        // The size reported is that of the file system the folder lies on, not of the folder's
        // contents.
        if (source != Source()) return m_system.DeviceSize(source, bytes, sectorSize);
        struct statvfs info {};
        if (::statvfs(m_folder.c_str(), &info) != 0) return false;
        *bytes = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
        *sectorSize = 512;
        return true;
    }
    // Needs no special case: the folder really exists, so the system device can measure it.
    bool FreeSpace(const std::string& folder, uint64_t* bytes) override { return m_system.FreeSpace(folder, bytes); }
    bool ClusterBytes(const std::string& folder, unsigned* bytes) override {
        return m_system.ClusterBytes(folder, bytes);
    }
    // The source decides who answers, so a real card can still be handled while the folder stands
    // in.
    int Unmount(const MountEntry& mount, std::string* error) override {
        return mount.source == Source() ? Refuse(error) : m_system.Unmount(mount, error);
    }
    int Mount(const MountEntry& mount, std::string* mountedAt, std::string* error) override {
        return mount.source == Source() ? Refuse(error) : m_system.Mount(mount, mountedAt, error);
    }
    int FormatFat32(const std::string& source, const Fat32Format& format, int timeoutMs, std::string* error) override {
        return source == Source() ? Refuse(error) : m_system.FormatFat32(source, format, timeoutMs, error);
    }
    int OpenForRestore(const MountEntry& mount, int* fd, std::string* error) override {
        return mount.source == Source() ? Refuse(error) : m_system.OpenForRestore(mount, fd, error);
    }
    bool OpenedDevice(int fd, dev_t* device, uint64_t* bytes) override {
        return m_system.OpenedDevice(fd, device, bytes);
    }

private:
    // It does not begin with /dev/, so it cannot be mistaken for a device node, and SysBlockDir
    // turns it away.
    std::string Source() const { return "folder-card:" + m_folder; }
    int Refuse(std::string* error) const {
        *error = m_folder + " only stands for a card";
        return -1;
    }
    const std::string m_folder;
    ICardDevice& m_system;
};

// Null means the real device is used. Atomic, so that it can be set while other threads ask for
// the device.
std::atomic<ICardDevice*> g_standIn{nullptr};

}  // namespace

// facts must stay alive as long as the returned device, which keeps only a reference to it.
std::unique_ptr<ICardDevice> MakeDiskServiceCardDevice(ICardDevice& facts, std::string busAddress) {
    return std::make_unique<DiskServiceDevice>(facts, std::move(busAddress));
}

ICardDevice& SystemCardDevice() {
    static SystemDevice device;
    if (ICardDevice* standIn = g_standIn.load()) return *standIn;
    return device;
}

bool UseFolderAsCard(const std::string& folder) {
    char resolved[PATH_MAX];
    // The folder must exist. FolderCard compares text, so it recognises paths written in this
    // resolved form, without symbolic links.
    if (!::realpath(folder.c_str(), resolved)) return false;
    ICardDevice& system = SystemCardDevice();
    // Static, because g_standIn keeps a plain pointer to it after this function returns.
    static FolderCard card(resolved, system);
    g_standIn = &card;
    return true;
}

}  // namespace plat
