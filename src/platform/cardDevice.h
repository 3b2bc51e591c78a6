#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the card tools need to know about, and do to, the block device behind a
// card folder: the mount table, the removable flag, sizes, and unmounting,
// formatting and mounting it. Card jobs reach the system only through this
// interface, so tests run them on plain folders and image files.

namespace plat {

struct MountEntry {
    std::string mountPoint;  // canonical folder
    std::string source;      // block device (or image file in tests)
    std::string fsType;
    // The mounted device's number as the mount table gave it: the one
    // partition this mount is, whatever its node is called later.
    dev_t device = 0;
};

// A quick FAT32 format.
struct Fat32Format {
    std::string label;
    unsigned sectorsPerCluster = 0;
};

class ICardDevice {
public:
    virtual ~ICardDevice() = default;
    // The mount holding folder (the one with the longest mount point that
    // contains it); false when none does.
    virtual bool FindMount(const std::string& folder, MountEntry* out) = 0;
    // A medium that may be taken out: the removable flag of its disk, or a disk
    // on an SD/MMC or USB bus.
    virtual bool IsRemovable(const std::string& source) = 0;
    // A partition (not a whole disk) of a removable medium.
    virtual bool IsRemovablePartition(const std::string& source) = 0;
    virtual bool DeviceSize(const std::string& source, uint64_t* bytes, unsigned* sectorSize) = 0;
    virtual bool FreeSpace(const std::string& folder, uint64_t* bytes) = 0;
    // The allocation unit of the file system holding folder (a FAT volume's
    // cluster).
    virtual bool ClusterBytes(const std::string& folder, unsigned* bytes) = 0;
    // The three steps of a format; each gives 0 on success, else *error says
    // why. Mount: *mountedAt is the folder the medium is mounted on now (a
    // desktop's disk service chooses it itself, from the label).
    virtual int Unmount(const MountEntry& mount, std::string* error) = 0;
    virtual int Mount(const MountEntry& mount, std::string* mountedAt, std::string* error) = 0;
    // The unmounted partition opened for writing a file system over it: 0
    // with *fd, which the caller closes; -1 when it cannot be had (the
    // desktop's policy refuses it, or its disk service does not offer it).
    virtual int OpenForRestore(const MountEntry& mount, int* fd, std::string* error) = 0;
    // What an opened descriptor is: a block device's number and size in
    // bytes; false when it is no block device or cannot be asked.
    virtual bool OpenedDevice(int fd, dev_t* device, uint64_t* bytes) = 0;
    // The formatter's exit code when it fails; -1 when it cannot run, is
    // killed, fails without an exit code or runs past timeoutMs.
    virtual int FormatFat32(const std::string& source, const Fat32Format& format, int timeoutMs,
                            std::string* error) = 0;
};

// The running system: /proc/self/mountinfo and /sys/class/block; unmount,
// open, format and mount through the desktop's disk service (udisks2), or,
// for root, through umount, the device node, mkfs.fat and mount.
ICardDevice& SystemCardDevice();

// A device that takes its facts (mounts, sizes, the removable flag, cluster
// size) from `facts` and unmounts, opens, formats and mounts through the
// desktop's disk service at busAddress (empty: the system bus), as the
// running system does for a desktop user.
std::unique_ptr<ICardDevice> MakeDiskServiceCardDevice(ICardDevice& facts, std::string busAddress = {});

// The test switch of the whole program: from now on the running system
// answers for folder (and below) as for a mounted removable card, which can
// never be unmounted, mounted or formatted. Once per process, before any
// other thread asks; false when folder does not exist.
bool UseFolderAsCard(const std::string& folder);

// The program a bare name stands for: the first executable file of that name
// in PATH, then in /usr/sbin and /sbin, which hold the system's disk tools
// and which an ordinary user's PATH leaves out. A name with a slash stands as
// it is; "" when none is found.
std::string FindProgram(const std::string& name);

// Runs argv[0] (found as FindProgram finds it) as a child (StartChild) with
// stdin on /dev/null, in a process group of its own: its exit code; -1 when
// it cannot start, is killed or runs past timeoutMs (its group is then asked
// to stop, and killed one second later).
int RunProcess(const std::vector<std::string>& argv, int timeoutMs);

// The formatter's command line that writes format on source.
std::vector<std::string> MkfsFatCommand(const std::string& source, const Fat32Format& format);

// Parses mountinfo text (the format of /proc/self/mountinfo) for the mount
// holding folder, a canonical path.
bool FindMountIn(const std::string& mountinfo, const std::string& folder, MountEntry* out);

}  // namespace plat
