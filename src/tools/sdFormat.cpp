#include "tools/sdFormat.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fileSystem.h"
#include "recording/fat/fatVolume.h"
#include "runtime/diagLog.h"

uint64_t CSdFormat::MinimumBytes(unsigned sectorSize) {
    if (sectorSize < 512 || sectorSize > CLUSTER_BYTES) sectorSize = 512;
    const uint64_t perCluster = CLUSTER_BYTES / sectorSize;
    const uint64_t clusters = 65525;  // fewer is not FAT32
    const uint64_t reserved = 32;
    const uint64_t fatSectors = ((clusters + 2) * 4 + sectorSize - 1) / sectorSize;
    // Room for the formatter aligning the data area to a cluster and rounding
    // the FAT size.
    return (reserved + 2 * fatSectors + 2 * perCluster + clusters * perCluster) * sectorSize;
}

namespace {

// The file system written by our FAT module through the partition's
// descriptor, which it closes. 0, or -1 (logged).
int WriteFileSystem(int fd, const std::string& source, uint64_t bytes, unsigned sectorSize) {
    const FatPartitionFormat format{bytes, static_cast<uint16_t>(sectorSize), CSdFormat::CLUSTER_BYTES / sectorSize,
                                    CSdFormat::VOLUME_LABEL};
    const FatResult result = FatMakeFat32Partition(fd, format);
    if (result == FAT_OK) return 0;
    LOG_WARN("format", "writing the file system on %s failed (%s): the card is left unformatted", source.c_str(),
             result == FAT_ERR_DISK ? "a write to the card failed" : "the card does not fit the format");
    return -1;
}

}  // namespace

bool CSdFormat::IsThePartitionMeasured(int fd, const plat::MountEntry& mount, uint64_t bytes) {
    dev_t device = 0;
    uint64_t openedBytes = 0;
    if (!m_device.OpenedDevice(fd, &device, &openedBytes)) {
        LOG_WARN("format", "what was opened for %s is no disk: the card changed, nothing is written or mounted",
                 mount.source.c_str());
        return false;
    }
    if (device == mount.device && openedBytes == bytes) return true;
    LOG_WARN("format",
             "%s is another partition now (device %u:%u of %llu bytes, the card was %u:%u of %llu bytes): the card "
             "changed, nothing is written or mounted",
             mount.source.c_str(), major(device), minor(device), static_cast<unsigned long long>(openedBytes),
             major(mount.device), minor(mount.device), static_cast<unsigned long long>(bytes));
    return false;
}

int CSdFormat::Format(const wchar_t* root, std::string* formattedRoot, unsigned* otherClusterBytes) {
    if (otherClusterBytes) *otherClusterBytes = 0;
    std::string folder;
    if (!root || !*root || !plat::ToSystemPath(root, &folder)) return -1;
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(folder, ec);
    if (ec) return -1;

    plat::MountEntry mount;
    if (!m_device.FindMount(canonical.string(), &mount) || mount.mountPoint != canonical.string()) return -1;
    uint64_t freeBytes = 0, size = 0;
    unsigned sectorSize = 512;
    if (!m_device.IsRemovablePartition(mount.source) || !m_device.FreeSpace(mount.mountPoint, &freeBytes) ||
        !m_device.DeviceSize(mount.source, &size, &sectorSize))
        return -1;
    if (sectorSize < 512 || sectorSize > CLUSTER_BYTES || size < MinimumBytes(sectorSize)) return -1;

    std::string error;
    if (m_device.Unmount(mount, &error) != 0) {
        LOG_WARN("format", "cannot unmount %s: %s", mount.mountPoint.c_str(), error.c_str());
        return -1;
    }
    int fd = -1;
    int exitCode;
    const bool ours = m_device.OpenForRestore(mount, &fd, &error) == 0;
    if (ours) {
        // The disk service opens the partition by its name, which another
        // card put in meanwhile may have taken: what is written goes only to
        // the partition the card was found on, as big as it was.
        if (!IsThePartitionMeasured(fd, mount, size)) {
            ::close(fd);
            return CARD_CHANGED;
        }
        exitCode = WriteFileSystem(fd, mount.source, size, sectorSize);
    } else {
        LOG_WARN("format", "cannot open %s to write its file system (%s): the system's format makes it",
                 mount.source.c_str(), error.c_str());
        const plat::Fat32Format layout{VOLUME_LABEL, CLUSTER_BYTES / sectorSize};
        exitCode = m_device.FormatFat32(mount.source, layout, FORMAT_TIMEOUT_MS, &error);
        if (exitCode != 0) LOG_WARN("format", "formatting %s failed: %s", mount.source.c_str(), error.c_str());
    }
    // The card goes back whatever the format did.
    std::string mountedAt;
    const int remounted = m_device.Mount(mount, &mountedAt, &error);
    if (remounted != 0) {
        LOG_WARN("format", "cannot mount %s again: %s", mount.source.c_str(), error.c_str());
    } else if (mountedAt != mount.mountPoint) {
        LOG_INFO("format", "the card at %s is mounted at %s now", mount.mountPoint.c_str(), mountedAt.c_str());
    }
    unsigned cluster = 0;
    // The desktop's disk service before udisks 2.10 passes no arguments to the
    // formatter: the card gets its label and is FAT32 all the same (it is too
    // big for FAT16), but in the formatter's own cluster size.
    if (!ours && exitCode == 0 && remounted == 0 && m_device.ClusterBytes(mountedAt, &cluster) &&
        cluster != CLUSTER_BYTES) {
        LOG_WARN("format", "the card got %u-byte clusters, not %u (the disk service took no formatter arguments)",
                 cluster, CLUSTER_BYTES);
        if (otherClusterBytes) *otherClusterBytes = cluster;
    }
    if (exitCode < 0) return -1;
    if (exitCode > 0) return -exitCode;
    if (remounted != 0) return -1;
    if (formattedRoot) *formattedRoot = mountedAt;
    return 0;
}
