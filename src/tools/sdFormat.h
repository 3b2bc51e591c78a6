#pragma once
#include <cstdint>
#include <string>

#include "platform/cardDevice.h"

// Quick-formats a card as FAT32 with 32 KiB clusters and the recorder's
// volume label. Only the whole mounted partition of a removable medium is ever
// formatted: the card root must be that partition's mount point. Our FAT
// module writes the file system through the unmounted partition's
// descriptor; where the partition cannot be opened so (the desktop's policy
// refuses it), the system's format makes it (the desktop's disk service, in
// a cluster size of its own choosing before udisks 2.10).
class CSdFormat {
public:
    static constexpr int FORMAT_TIMEOUT_MS = 180000;
    // Format's answer when the partition handed over for writing is not the
    // card that was found (below every formatter's exit code, 0-255).
    static constexpr int CARD_CHANGED = -256;
    static constexpr unsigned CLUSTER_BYTES = 32768;
    static constexpr const char* VOLUME_LABEL = "RURAZEDE1";

    explicit CSdFormat(plat::ICardDevice& device = plat::SystemCardDevice()) : m_device(device) {}
    virtual ~CSdFormat() = default;

    // 0 on success, with *formattedRoot (when given) the folder the card is
    // mounted on now: the desktop's disk service mounts it where its new label
    // says, and *otherClusterBytes (when given) the cluster size the card got
    // when it is not CLUSTER_BYTES (read back from the formatted card), else
    // 0. -1 when the root is not a removable card's mount point, is too small
    // for FAT32 with 32 KiB clusters, cannot be unmounted or mounted again,
    // the file system cannot be written, or the formatter cannot run or runs
    // too long; minus the formatter's exit code when it fails. CARD_CHANGED
    // when the partition opened for writing is no block device, another one
    // than the card was mounted from, or of another size than measured before
    // the unmount: nothing is written and nothing mounted then. Failures are
    // logged.
    int Format(const wchar_t* root, std::string* formattedRoot = nullptr, unsigned* otherClusterBytes = nullptr);

    // The smallest partition FAT32 with 32 KiB clusters fits on.
    static uint64_t MinimumBytes(unsigned sectorSize);

private:
    // Whether fd is the block device of mount, of the size measured before
    // the unmount (logged when not).
    bool IsThePartitionMeasured(int fd, const plat::MountEntry& mount, uint64_t bytes);

    plat::ICardDevice& m_device;
};
