#include "recording/fat/fatVolume.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "recording/fat/fatBytes.h"
#include "runtime/diagLog.h"

namespace {

// The registry mutex guards the table and every volume's lock handle; it is
// held only for a few instructions, never across a wait or a transfer.
std::mutex g_registry;
_KOV_SFatVolume* g_volumes[FAT_VOLUMES] = {};
uint16_t g_mountCounter = 0;
// Serialises registrations, which may wait for a volume's lock.
std::mutex g_mountMutex;
constexpr int kCurrentVolume = 0;  // nothing changes the current volume

// Zeros for clearing runs of sectors with few transfers.
constexpr uint32_t kZeroBytes = 64 * 1024;
const uint8_t kZeros[kZeroBytes] = {};

// Fields of the boot sector (BIOS parameter block and its extensions).
constexpr unsigned kBootJump = 0;
constexpr unsigned kBootOemName = 3;
constexpr unsigned kBootBytesPerSector = 11;
constexpr unsigned kBootSectorsPerCluster = 13;
constexpr unsigned kBootReservedSectors = 14;
constexpr unsigned kBootFatCount = 16;
constexpr unsigned kBootRootEntries = 17;
constexpr unsigned kBootTotalSectors16 = 19;
constexpr unsigned kBootMedia = 21;
constexpr unsigned kBootSectorsPerFat16 = 22;
constexpr unsigned kBootSectorsPerTrack = 24;
constexpr unsigned kBootHeads = 26;
constexpr unsigned kBootHiddenSectors = 28;
constexpr unsigned kBootTotalSectors32 = 32;
// FAT12/16 extension.
constexpr unsigned kBoot16DriveNumber = 36;
constexpr unsigned kBoot16ExtSignature = 38;
constexpr unsigned kBoot16Serial = 39;
constexpr unsigned kBoot16LabelAndType = 43;
constexpr unsigned kBoot16TypeName = 54;
// FAT32 extension.
constexpr unsigned kBoot32SectorsPerFat = 36;
constexpr unsigned kBoot32RootCluster = 44;
constexpr unsigned kBoot32FsInfoSector = 48;
constexpr unsigned kBoot32BackupSector = 50;
constexpr unsigned kBoot32DriveNumber = 64;
constexpr unsigned kBoot32ExtSignature = 66;
constexpr unsigned kBoot32Serial = 67;
constexpr unsigned kBoot32LabelAndType = 71;
constexpr unsigned kBoot32TypeName = 82;
// The signature that ends a boot sector, a partition table and the FSInfo sector.
constexpr unsigned kSignatureOffset = 510;
constexpr uint16_t kSignature = 0xAA55;
// The partition table of sector 0: four entries of 16 bytes.
constexpr unsigned kPartitionTable = 446;
constexpr unsigned kPartitionEntryBytes = 16;
constexpr int kPartitionEntries = 4;
constexpr unsigned kPartitionStartHead = 1;
constexpr unsigned kPartitionStartSector = 2;
constexpr unsigned kPartitionType = 4;
constexpr unsigned kPartitionEndHead = 5;
constexpr unsigned kPartitionEndSector = 6;
constexpr unsigned kPartitionEndCylinder = 7;
constexpr unsigned kPartitionFirstSector = 8;
constexpr unsigned kPartitionSectors = 12;
// The FSInfo sector of FAT32.
constexpr unsigned kFsInfoLead = 0;
constexpr unsigned kFsInfoStruct = 484;
constexpr unsigned kFsInfoFreeCount = 488;
constexpr unsigned kFsInfoNextFree = 492;
constexpr uint32_t kSignatureFsInfoLead = 0x41615252;    // "RRaA"
constexpr uint32_t kSignatureFsInfoStruct = 0x61417272;  // "rrAa"
constexpr uint8_t kFsInfoNone = 0x80;                    // FSInfo flags: no FSInfo sector in use
constexpr uint8_t kFsInfoChanged = 0x01;                 // FSInfo flags: the free count or last cluster changed
constexpr int kLookupAttempts = 3;

// Takes the lock of a volume object. FAT_ERR_INVALID_OBJECT when the object
// has no lock, or got another one (it was registered anew) while we waited.
FatResult AcquireVolume(_KOV_SFatVolume* volume) {
    FatLockHandle lock;
    {
        std::lock_guard<std::mutex> guard(g_registry);
        lock = volume->lock;
        if (lock == nullptr) return FAT_ERR_INVALID_OBJECT;
        FatRetainLock(lock);
    }
    if (!FatRequestLock(lock)) {
        FatDropLock(lock);
        return FAT_ERR_TIMEOUT;
    }
    {
        std::lock_guard<std::mutex> guard(g_registry);
        if (volume->lock == lock) return FAT_OK;  // our reference is dropped at the unlock
    }
    FatReleaseLock(lock);
    FatDropLock(lock);
    return FAT_ERR_INVALID_OBJECT;
}

// Finds the object registered for a volume number and locks it.
FatResult LockRegistered(int number, _KOV_SFatVolume** out) {
    for (int attempt = 0; attempt < kLookupAttempts; ++attempt) {
        _KOV_SFatVolume* volume;
        {
            std::lock_guard<std::mutex> guard(g_registry);
            volume = g_volumes[number];
        }
        if (volume == nullptr) return FAT_ERR_NOT_ENABLED;
        const FatResult result = AcquireVolume(volume);
        if (result == FAT_OK) {
            *out = volume;
            return FAT_OK;
        }
        if (result == FAT_ERR_TIMEOUT) return FAT_ERR_TIMEOUT;
    }
    return FAT_ERR_NOT_ENABLED;  // it kept being replaced under us
}

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Sector size and count of the disk; false when the disk cannot tell them.
bool DiskGeometry(uint16_t* sectorSize, uint32_t* sectors) {
    return LogDiskIoctl(LOG_DISK_GET_SECTOR_SIZE, sectorSize) == LOG_DISK_OK && *sectorSize >= 512 &&
           *sectorSize <= FAT_MAX_SECTOR_SIZE && IsPowerOfTwo(*sectorSize) &&
           LogDiskIoctl(LOG_DISK_GET_SECTOR_COUNT, sectors) == LOG_DISK_OK;
}

FatResult MountLocked(_KOV_SFatVolume* volume, int number, bool writing) {
    if (volume->type != FAT_TYPE_NONE && !(LogDiskStatus() & LOG_DISK_NOT_INITIALISED)) {
        return writing && (LogDiskStatus() & LOG_DISK_WRITE_PROTECTED) ? FAT_ERR_WRITE_PROTECTED : FAT_OK;
    }
    volume->type = FAT_TYPE_NONE;
    volume->drive = static_cast<uint8_t>(number);
    const uint8_t status = LogDiskInitialize();
    if (status & LOG_DISK_NOT_INITIALISED) return FAT_ERR_NOT_READY;
    if (writing && (status & LOG_DISK_WRITE_PROTECTED)) return FAT_ERR_WRITE_PROTECTED;
    uint16_t sectorSize = 0;
    uint32_t diskSectors = 0;
    if (!DiskGeometry(&sectorSize, &diskSectors)) return FAT_ERR_DISK;
    volume->sectorSize = sectorSize;

    uint32_t bootSector = 0;
    FatBootCheck found = FatCheckBootSector(volume, 0);
    if (found == FAT_BOOT_OTHER) {
        // A partition table: the first partition that holds a FAT boot sector.
        uint8_t table[kPartitionEntries * kPartitionEntryBytes];
        std::memcpy(table, volume->window + kPartitionTable, sizeof table);
        for (int i = 0; i < kPartitionEntries; ++i) {
            const uint8_t* entry = table + kPartitionEntryBytes * i;
            const uint32_t start = LoadLe32(entry + kPartitionFirstSector);
            if (entry[kPartitionType] == 0 || start == 0 || start >= diskSectors) continue;
            found = FatCheckBootSector(volume, start);
            if (found == FAT_BOOT_FAT) {
                bootSector = start;
                break;
            }
            if (found == FAT_BOOT_DISK_ERROR) break;
        }
    }
    if (found == FAT_BOOT_DISK_ERROR) return FAT_ERR_DISK;
    if (found != FAT_BOOT_FAT) return FAT_ERR_NO_FILESYSTEM;

    const uint8_t* boot = volume->window;
    if (LoadLe16(boot + kBootBytesPerSector) != sectorSize) return FAT_ERR_NO_FILESYSTEM;
    uint32_t sectorsPerFat = LoadLe16(boot + kBootSectorsPerFat16);
    if (sectorsPerFat == 0) sectorsPerFat = LoadLe32(boot + kBoot32SectorsPerFat);
    const uint8_t fatCount = boot[kBootFatCount];
    if (fatCount != 1 && fatCount != 2) return FAT_ERR_NO_FILESYSTEM;
    const uint8_t clusterSize = boot[kBootSectorsPerCluster];
    if (!IsPowerOfTwo(clusterSize)) return FAT_ERR_NO_FILESYSTEM;
    const uint32_t entriesPerSector = sectorSize / 32u;
    const uint16_t rootEntries = LoadLe16(boot + kBootRootEntries);
    if (rootEntries % entriesPerSector != 0) return FAT_ERR_NO_FILESYSTEM;
    uint32_t totalSectors = LoadLe16(boot + kBootTotalSectors16);
    if (totalSectors == 0) totalSectors = LoadLe32(boot + kBootTotalSectors32);
    const uint16_t reserved = LoadLe16(boot + kBootReservedSectors);
    if (reserved == 0) return FAT_ERR_NO_FILESYSTEM;
    const uint64_t systemArea =
        uint64_t{reserved} + uint64_t{sectorsPerFat} * fatCount + rootEntries / entriesPerSector;
    if (systemArea > totalSectors) return FAT_ERR_NO_FILESYSTEM;
    // A volume that claims more sectors than the image holds stays readable
    // (other tools read it too): only a transfer past the image's end fails.
    if (uint64_t{bootSector} + totalSectors > diskSectors) {
        LOG_WARN("fat", "volume of %u sectors at sector %u reaches past the image's %u sectors", totalSectors,
                 bootSector, diskSectors);
    }
    const uint32_t clusters = (totalSectors - static_cast<uint32_t>(systemArea)) / clusterSize;
    if (clusters == 0) return FAT_ERR_NO_FILESYSTEM;

    const uint8_t type = FatTypeOfClusters(clusters);
    volume->fatEntries = clusters + 2;
    volume->volumeBase = bootSector;
    volume->fatBase = bootSector + reserved;
    volume->dataBase = bootSector + static_cast<uint32_t>(systemArea);
    volume->sectorsPerFat = sectorsPerFat;
    volume->fatCount = fatCount;
    volume->clusterSize = clusterSize;
    volume->rootEntries = rootEntries;
    uint64_t fatBytes;
    if (type == FAT_TYPE_FAT32) {
        if (rootEntries != 0) return FAT_ERR_NO_FILESYSTEM;
        volume->rootBase = LoadLe32(boot + kBoot32RootCluster);
        if (volume->rootBase < 2 || volume->rootBase >= volume->fatEntries) return FAT_ERR_NO_FILESYSTEM;
        fatBytes = uint64_t{volume->fatEntries} * 4;
    } else {
        if (rootEntries == 0) return FAT_ERR_NO_FILESYSTEM;
        volume->rootBase = volume->fatBase + sectorsPerFat * fatCount;
        fatBytes = type == FAT_TYPE_FAT16 ? uint64_t{volume->fatEntries} * 2
                                          : uint64_t{volume->fatEntries} * 3 / 2 + (volume->fatEntries & 1);
    }
    if (sectorsPerFat < (fatBytes + sectorSize - 1) / sectorSize) return FAT_ERR_NO_FILESYSTEM;

    volume->lastCluster = FAT_UNKNOWN;
    volume->freeClusters = FAT_UNKNOWN;
    volume->fsInfoFlags = kFsInfoNone;
    if (type == FAT_TYPE_FAT32 && LoadLe16(boot + kBoot32FsInfoSector) == 1) {
        if (FatMoveWindow(volume, bootSector + 1) != FAT_OK) {
            LOG_WARN("fat", "FSInfo sector %u unreadable: free count unknown, FSInfo left alone", bootSector + 1);
        } else {
            volume->fsInfoFlags = 0;
            const uint8_t* info = volume->window;
            if (LoadLe16(info + kSignatureOffset) == kSignature &&
                LoadLe32(info + kFsInfoLead) == kSignatureFsInfoLead &&
                LoadLe32(info + kFsInfoStruct) == kSignatureFsInfoStruct) {
                volume->freeClusters = LoadLe32(info + kFsInfoFreeCount);
                volume->lastCluster = LoadLe32(info + kFsInfoNextFree);
                // A count the volume cannot hold is a stale hint: treat it as unknown.
                if (volume->freeClusters > clusters) {
                    LOG_WARN("fat", "FSInfo free count %u beyond %u clusters: ignored", volume->freeClusters, clusters);
                    volume->freeClusters = FAT_UNKNOWN;
                }
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(g_registry);
        volume->mountId = ++g_mountCounter;
    }
    volume->type = type;
    volume->currentDir = 0;
    return FAT_OK;
}

// Builds an FSInfo sector in `sector`.
void BuildFsInfo(uint8_t* sector, uint16_t sectorSize, uint32_t freeClusters, uint32_t nextFree) {
    std::memset(sector, 0, sectorSize);
    StoreLe32(sector + kFsInfoLead, kSignatureFsInfoLead);
    StoreLe32(sector + kFsInfoStruct, kSignatureFsInfoStruct);
    StoreLe32(sector + kFsInfoFreeCount, freeClusters);
    StoreLe32(sector + kFsInfoNextFree, nextFree);
    StoreLe16(sector + kSignatureOffset, kSignature);
}

// Builds the FSInfo sector in the window and writes it at `sector`; the window
// then holds that sector.
FatResult WriteFsInfo(_KOV_SFatVolume* volume, uint32_t sector, uint32_t freeClusters, uint32_t nextFree) {
    BuildFsInfo(volume->window, volume->sectorSize, freeClusters, nextFree);
    volume->windowDirty = 0;
    if (LogDiskWrite(volume->window, sector, 1) != LOG_DISK_OK) {
        volume->windowSector = FAT_NO_SECTOR;
        return FAT_ERR_DISK;
    }
    volume->windowSector = sector;
    return FAT_OK;
}

// Where a format writes: the log image, or a descriptor of a partition.
class SectorSink {
public:
    virtual ~SectorSink() = default;
    virtual bool Write(const uint8_t* data, uint32_t sector, uint32_t count) = 0;
    virtual bool Sync() = 0;
};

class LogDiskSink final : public SectorSink {
public:
    bool Write(const uint8_t* data, uint32_t sector, uint32_t count) override {
        return LogDiskWrite(data, sector, count) == LOG_DISK_OK;
    }
    bool Sync() override { return LogDiskIoctl(LOG_DISK_SYNC, nullptr) == LOG_DISK_OK; }
};

class DescriptorSink final : public SectorSink {
public:
    DescriptorSink(int fd, uint16_t sectorSize) : m_fd(fd), m_sectorSize(sectorSize) {}
    bool Write(const uint8_t* data, uint32_t sector, uint32_t count) override {
        // The transfer only reads from the buffer when writing.
        return LogDiskTransferAll(m_fd, const_cast<uint8_t*>(data), size_t{count} * m_sectorSize,
                                  uint64_t{sector} * m_sectorSize, true);
    }
    bool Sync() override { return ::fsync(m_fd) == 0; }

private:
    const int m_fd;
    const uint16_t m_sectorSize;
};

// One FAT volume as a format lays it out.
struct VolumeLayout {
    uint16_t sectorSize;
    uint8_t type;
    uint8_t fatCount;
    uint32_t base;  // sector of the boot sector on the sink
    uint32_t sectors;
    uint32_t hiddenSectors;
    uint32_t clusterSize;  // sectors
    uint32_t clusters;
    uint32_t reserved;
    uint32_t fatSectors;
    uint32_t rootSectors;  // 0 on FAT32
    char label[11];        // padded with blanks
};

constexpr char kNoLabel[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};
// Where FAT32 keeps its FSInfo sector and the backup of its boot sector.
constexpr uint32_t kFsInfoSectorOffset = 1;
constexpr uint32_t kBackupBootOffset = 6;

FatResult WriteZeros(SectorSink& sink, uint32_t sector, uint32_t count, uint16_t sectorSize) {
    const uint32_t chunk = kZeroBytes / sectorSize;
    while (count > 0) {
        const uint32_t n = count < chunk ? count : chunk;
        if (!sink.Write(kZeros, sector, n)) return FAT_ERR_DISK;
        sector += n;
        count -= n;
    }
    return FAT_OK;
}

// Builds the boot sector of a fresh volume in `sector`.
void BuildBootSector(const VolumeLayout& v, uint32_t serial, uint8_t* sector) {
    const bool fat32 = v.type == FAT_TYPE_FAT32;
    const uint16_t sectorSize = v.sectorSize;
    std::memset(sector, 0, sectorSize);
    static const uint8_t kJump[3] = {0xEB, 0xFE, 0x90};
    std::memcpy(sector + kBootJump, kJump, 3);
    std::memcpy(sector + kBootOemName, "MSDOS5.0", 8);
    StoreLe16(sector + kBootBytesPerSector, sectorSize);
    sector[kBootSectorsPerCluster] = static_cast<uint8_t>(v.clusterSize);
    StoreLe16(sector + kBootReservedSectors, static_cast<uint16_t>(v.reserved));
    sector[kBootFatCount] = v.fatCount;
    StoreLe16(sector + kBootRootEntries, static_cast<uint16_t>(v.rootSectors * sectorSize / 32));
    if (v.sectors < 0x10000) {
        StoreLe16(sector + kBootTotalSectors16, static_cast<uint16_t>(v.sectors));
    } else {
        StoreLe32(sector + kBootTotalSectors32, v.sectors);
    }
    sector[kBootMedia] = 0xF8;
    StoreLe16(sector + kBootSectorsPerTrack, 63);
    StoreLe16(sector + kBootHeads, 255);
    StoreLe32(sector + kBootHiddenSectors, v.hiddenSectors);
    // The extended fields, at their places for the type.
    struct Extended {
        unsigned drive, signature, serial, labelAndType;
    };
    const Extended ext = fat32 ? Extended{kBoot32DriveNumber, kBoot32ExtSignature, kBoot32Serial, kBoot32LabelAndType}
                               : Extended{kBoot16DriveNumber, kBoot16ExtSignature, kBoot16Serial, kBoot16LabelAndType};
    if (fat32) {
        StoreLe32(sector + kBoot32SectorsPerFat, v.fatSectors);
        StoreLe32(sector + kBoot32RootCluster, 2);
        StoreLe16(sector + kBoot32FsInfoSector, kFsInfoSectorOffset);
        StoreLe16(sector + kBoot32BackupSector, kBackupBootOffset);
    } else {
        StoreLe16(sector + kBootSectorsPerFat16, static_cast<uint16_t>(v.fatSectors));
    }
    sector[ext.drive] = 0x80;
    sector[ext.signature] = 0x29;
    StoreLe32(sector + ext.serial, serial);
    uint8_t* labelAndType = sector + ext.labelAndType;
    std::memcpy(labelAndType, v.label, 11);
    std::memcpy(labelAndType + 11, fat32 ? "FAT32   " : "FAT     ", 8);
    StoreLe16(sector + kSignatureOffset, kSignature);
}

// Writes the system area of a fresh volume (boot sectors, FSInfo, empty FATs
// and an empty root directory holding the label, if any) with `sector` as
// the buffer. The old boot sector goes first and the new one is written
// last, after a sync: a format that stops half-way leaves no file system,
// never one whose boot sector describes tables that were not written.
FatResult WriteVolume(SectorSink& sink, const VolumeLayout& v, uint8_t* sector) {
    const bool fat32 = v.type == FAT_TYPE_FAT32;
    const uint16_t sectorSize = v.sectorSize;
    // Whatever an earlier file system left in the reserved area (another
    // type's backup boot region) must not be found there again either.
    if (WriteZeros(sink, v.base, v.reserved, sectorSize) != FAT_OK) return FAT_ERR_DISK;
    const uint32_t serial = LogDiskFatTime();

    // Each FAT: the media entries, then zeros.
    const uint32_t fatBase = v.base + v.reserved;
    for (uint32_t copy = 0; copy < v.fatCount; ++copy) {
        const uint32_t first = fatBase + copy * v.fatSectors;
        std::memset(sector, 0, sectorSize);
        if (fat32) {
            StoreLe32(sector, 0xFFFFFFF8);
            StoreLe32(sector + 4, 0xFFFFFFFF);
            StoreLe32(sector + 8, FAT_END_OF_CHAIN);  // the root cluster
        } else {
            StoreLe32(sector, v.type == FAT_TYPE_FAT12 ? 0x00FFFFF8 : 0xFFFFFFF8);
        }
        if (!sink.Write(sector, first, 1)) return FAT_ERR_DISK;
        if (WriteZeros(sink, first + 1, v.fatSectors - 1, sectorSize) != FAT_OK) return FAT_ERR_DISK;
    }

    // The root directory, its first entry the volume label when there is one.
    const uint32_t rootStart = fatBase + v.fatCount * v.fatSectors;
    const uint32_t rootSectors = fat32 ? v.clusterSize : v.rootSectors;
    std::memset(sector, 0, sectorSize);
    if (std::memcmp(v.label, kNoLabel, 11) != 0) {
        std::memcpy(sector, v.label, 11);
        sector[11] = FAT_ATTR_VOLUME;
        StoreLe32(sector + 22, serial);  // written at the format's time
    }
    if (!sink.Write(sector, rootStart, 1)) return FAT_ERR_DISK;
    if (WriteZeros(sink, rootStart + 1, rootSectors - 1, sectorSize) != FAT_OK) return FAT_ERR_DISK;

    if (fat32) {
        for (const uint32_t at : {v.base + kFsInfoSectorOffset, v.base + kBackupBootOffset + kFsInfoSectorOffset}) {
            BuildFsInfo(sector, sectorSize, v.clusters - 1, 2);
            if (!sink.Write(sector, at, 1)) return FAT_ERR_DISK;
        }
    }
    if (!sink.Sync()) return FAT_ERR_DISK;
    BuildBootSector(v, serial, sector);
    if (fat32 && !sink.Write(sector, v.base + kBackupBootOffset, 1)) return FAT_ERR_DISK;
    if (!sink.Write(sector, v.base, 1)) return FAT_ERR_DISK;
    return sink.Sync() ? FAT_OK : FAT_ERR_DISK;
}

// The log image: a partition table and one FAT volume from sector 63 whose
// type and cluster size follow from its size.
FatResult Format(_KOV_SFatVolume* volume) {
    volume->type = FAT_TYPE_NONE;
    volume->windowDirty = 0;  // the format replaces whatever the window held
    volume->windowSector = FAT_NO_SECTOR;
    const uint8_t status = LogDiskInitialize();
    if (status & LOG_DISK_NOT_INITIALISED) return FAT_ERR_NOT_READY;
    if (status & LOG_DISK_WRITE_PROTECTED) return FAT_ERR_WRITE_PROTECTED;
    uint16_t sectorSize = 0;
    uint32_t diskSectors = 0;
    if (!DiskGeometry(&sectorSize, &diskSectors) || diskSectors < 128) return FAT_ERR_DISK;

    constexpr uint32_t kVolumeBase = 63;
    const uint32_t volumeSectors = diskSectors - kVolumeBase;
    // Cluster size by the volume's size in units of about 1 MB.
    static const struct {
        uint32_t threshold, bytes;
    } kClusterTable[] = {{1024, 32768}, {512, 16384}, {256, 8192}, {128, 4096}, {64, 2048}, {32, 16384},
                         {16, 8192},    {8, 4096},    {4, 2048},   {2, 1024},   {0, 512}};
    const uint32_t units = volumeSectors / (2000 / (sectorSize / 512));
    uint32_t clusterBytes = 512;
    for (const auto& row : kClusterTable) {
        if (units >= row.threshold) {
            clusterBytes = row.bytes;
            break;
        }
    }
    uint32_t clusterSize = clusterBytes / sectorSize;
    if (clusterSize == 0) clusterSize = 1;
    if (clusterSize > 128) clusterSize = 128;

    uint32_t clusters = volumeSectors / clusterSize;
    const uint8_t type = FatTypeOfClusters(clusters);
    uint64_t fatBytes = type == FAT_TYPE_FAT12   ? (uint64_t{clusters} * 3 + 1) / 2 + 3
                        : type == FAT_TYPE_FAT16 ? uint64_t{clusters} * 2 + 4
                                                 : uint64_t{clusters} * 4 + 8;
    uint32_t fatSectors = static_cast<uint32_t>((fatBytes + sectorSize - 1) / sectorSize);
    uint32_t reserved = type == FAT_TYPE_FAT32 ? 32 : 1;
    const uint32_t rootSectors = type == FAT_TYPE_FAT32 ? 0 : 512 * 32 / sectorSize;

    uint64_t dataStart = uint64_t{kVolumeBase} + reserved + fatSectors + rootSectors;
    if (volumeSectors < dataStart - kVolumeBase + clusterSize) return FAT_ERR_MKFS_ABORTED;
    uint32_t eraseBlock = 1;
    if (LogDiskIoctl(LOG_DISK_GET_ERASE_BLOCK, &eraseBlock) != LOG_DISK_OK || eraseBlock == 0 || eraseBlock > 32768) {
        eraseBlock = 1;
    }
    const uint32_t padding = static_cast<uint32_t>((dataStart + eraseBlock - 1) / eraseBlock * eraseBlock - dataStart);
    if (type == FAT_TYPE_FAT32) {
        reserved += padding;
    } else {
        fatSectors += padding;
    }
    if (uint64_t{reserved} + fatSectors + rootSectors >= volumeSectors) return FAT_ERR_MKFS_ABORTED;
    clusters = (volumeSectors - reserved - fatSectors - rootSectors) / clusterSize;
    // The system area may have cut the count below the type's range: the
    // volume would then be read as another type.
    if (FatTypeOfClusters(clusters) != type) return FAT_ERR_MKFS_ABORTED;
    const uint8_t partitionType = type == FAT_TYPE_FAT32                              ? 0x0C
                                  : type == FAT_TYPE_FAT12 && volumeSectors < 0x10000 ? 0x01
                                  : volumeSectors < 0x10000                           ? 0x04
                                                                                      : 0x06;
    volume->sectorSize = sectorSize;
    uint8_t* sector = volume->window;  // the window is free while unmounted
    LogDiskSink sink;

    // Sector 0: a partition table with one partition.
    std::memset(sector, 0, sectorSize);
    uint8_t* partition = sector + kPartitionTable;
    partition[kPartitionStartHead] = 1;
    partition[kPartitionStartSector] = 1;
    partition[kPartitionType] = partitionType;
    partition[kPartitionEndHead] = 254;
    partition[kPartitionEndSector] = static_cast<uint8_t>(((volumeSectors + 63) / 64260) | 0x3F);
    partition[kPartitionEndCylinder] = static_cast<uint8_t>((volumeSectors + 63) / 16065);
    StoreLe32(partition + kPartitionFirstSector, kVolumeBase);
    StoreLe32(partition + kPartitionSectors, volumeSectors);
    StoreLe16(sector + kSignatureOffset, kSignature);
    if (!sink.Write(sector, 0, 1)) return FAT_ERR_DISK;

    VolumeLayout layout{sectorSize,  type,     1,        kVolumeBase, volumeSectors, kVolumeBase,
                        clusterSize, clusters, reserved, fatSectors,  rootSectors,   {}};
    std::memcpy(layout.label, kNoLabel, 11);
    return WriteVolume(sink, layout, sector);
}

// A volume label as the boot sector and the label entry hold it: at most 11
// characters of upper-case letters, digits, blanks and the punctuation short
// names allow, padded with blanks.
bool PadLabel(const char* label, char* out) {
    std::memset(out, ' ', 11);
    const size_t length = label ? std::strlen(label) : 0;
    if (length == 0 || length > 11) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = label[i];
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                             std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
        if (!allowed || c == '\0') return false;
        out[i] = c;
    }
    return true;
}
}  // namespace

int FatGetVolumeNumber(const wchar_t** path) {
    const wchar_t* text = *path;
    if (text == nullptr) return -1;
    const wchar_t* end = text;
    while (*end > L' ' && *end != L':') ++end;
    if (*end != L':') return kCurrentVolume;
    if (end - text == 1 && text[0] >= L'0' && text[0] < L'0' + FAT_VOLUMES) {
        *path = end + 1;
        return text[0] - L'0';
    }
    return -1;
}

FatResult FatMount(_KOV_SFatVolume* volume, const wchar_t* path) {
    const int number = FatGetVolumeNumber(&path);
    if (number < 0) return FAT_ERR_INVALID_DRIVE;
    std::lock_guard<std::mutex> mounting(g_mountMutex);
    _KOV_SFatVolume* old;
    {
        std::lock_guard<std::mutex> guard(g_registry);
        old = g_volumes[number];
    }
    if (old != nullptr) {
        // Wait for any operation on it to end, then let it go.
        const FatResult taken = AcquireVolume(old);
        if (taken == FAT_ERR_TIMEOUT) return FAT_ERR_TIMEOUT;
        if (taken == FAT_OK) {
            // Nothing written is lost, unless the disk refuses it.
            if (old->type != FAT_TYPE_NONE && FatSyncWindow(old) != FAT_OK) {
                LOG_WARN("fat", "volume %d: window sector %u could not be written back at unmount", number,
                         old->windowSector);
            }
            FatLockHandle lock;
            {
                std::lock_guard<std::mutex> guard(g_registry);
                g_volumes[number] = nullptr;
                old->type = FAT_TYPE_NONE;
                lock = old->lock;
                old->lock = nullptr;
            }
            FatReleaseLock(lock);
            FatDropLock(lock);    // ours
            FatDeleteLock(lock);  // the volume's
        }
    }
    if (volume == nullptr) return FAT_OK;
    FatLockHandle lock;
    if (!FatCreateLock(&lock)) return FAT_ERR_INTERNAL;
    std::lock_guard<std::mutex> guard(g_registry);
    volume->type = FAT_TYPE_NONE;
    volume->windowDirty = 0;
    volume->windowSector = FAT_NO_SECTOR;
    volume->lock = lock;
    g_volumes[number] = volume;
    return FAT_OK;
}

FatResult FatMakeFileSystem() {
    _KOV_SFatVolume* volume;
    const FatResult locked = LockRegistered(0, &volume);
    if (locked != FAT_OK) return locked;
    const FatResult result = Format(volume);
    FatUnlockVolume(volume);
    return result;
}

namespace {

FatResult MakeFat32Partition(int fd, const FatPartitionFormat& format) {
    VolumeLayout v{};
    const uint32_t clusterSize = format.sectorsPerCluster;
    if (fd < 0 || format.sectorSize < 512 || format.sectorSize > FAT_MAX_SECTOR_SIZE ||
        !IsPowerOfTwo(format.sectorSize) || clusterSize > 128 || !IsPowerOfTwo(clusterSize) ||
        !PadLabel(format.label, v.label)) {
        return FAT_ERR_MKFS_ABORTED;
    }
    const uint64_t sectors = format.bytes / format.sectorSize;
    if (sectors > 0xFFFFFFFF) return FAT_ERR_MKFS_ABORTED;
    // A descriptor shorter than the partition is not the partition (and a
    // file would grow under our writes).
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || static_cast<uint64_t>(end) < format.bytes) return FAT_ERR_MKFS_ABORTED;
    // The FAT has room for every cluster the partition could hold without its
    // system area; the reserved area is padded so that the clusters start on a
    // multiple of the cluster size, which keeps them on the card's erase blocks.
    constexpr uint32_t kReserved = 32;
    constexpr uint8_t kFatCount = 2;
    const uint64_t fatSectors = ((sectors / clusterSize + 2) * 4 + format.sectorSize - 1) / format.sectorSize;
    const uint64_t dataStart = (kReserved + kFatCount * fatSectors + clusterSize - 1) / clusterSize * clusterSize;
    if (dataStart + clusterSize > sectors) return FAT_ERR_MKFS_ABORTED;
    const uint64_t clusters = (sectors - dataStart) / clusterSize;
    constexpr uint64_t kMaxFat32Clusters = 0x0FFFFFF5;  // cluster numbers up to 0x0FFFFFF6
    if (FatTypeOfClusters(static_cast<uint32_t>(clusters)) != FAT_TYPE_FAT32 || clusters > kMaxFat32Clusters) {
        return FAT_ERR_MKFS_ABORTED;
    }
    v.sectorSize = format.sectorSize;
    v.type = FAT_TYPE_FAT32;
    v.fatCount = kFatCount;
    v.sectors = static_cast<uint32_t>(sectors);
    v.clusterSize = clusterSize;
    v.clusters = static_cast<uint32_t>(clusters);
    v.fatSectors = static_cast<uint32_t>(fatSectors);
    v.reserved = static_cast<uint32_t>(dataStart - kFatCount * fatSectors);
    DescriptorSink sink(fd, format.sectorSize);
    uint8_t sector[FAT_MAX_SECTOR_SIZE];
    return WriteVolume(sink, v, sector);
}

}  // namespace

FatResult FatMakeFat32Partition(int fd, const FatPartitionFormat& format) {
    FatResult result = MakeFat32Partition(fd, format);
    if (fd >= 0 && ::close(fd) != 0 && result == FAT_OK) result = FAT_ERR_DISK;
    return result;
}

FatResult FatFindVolume(const wchar_t** path, _KOV_SFatVolume** out, bool writing) {
    const int number = FatGetVolumeNumber(path);
    if (number < 0) return FAT_ERR_INVALID_DRIVE;
    _KOV_SFatVolume* volume;
    const FatResult locked = LockRegistered(number, &volume);
    if (locked != FAT_OK) return locked;
    const FatResult result = MountLocked(volume, number, writing);
    if (result != FAT_OK) {
        FatUnlockVolume(volume);
        return result;
    }
    *out = volume;
    return FAT_OK;
}

FatResult FatLockObject(_KOV_SFatVolume* volume, uint16_t mountId) {
    if (volume == nullptr) return FAT_ERR_INVALID_OBJECT;
    const FatResult locked = AcquireVolume(volume);
    if (locked != FAT_OK) return locked;
    if (volume->type == FAT_TYPE_NONE || volume->mountId != mountId) {
        FatUnlockVolume(volume);
        return FAT_ERR_INVALID_OBJECT;
    }
    if (LogDiskStatus() & LOG_DISK_NOT_INITIALISED) {
        FatUnlockVolume(volume);
        return FAT_ERR_NOT_READY;
    }
    return FAT_OK;
}

void FatUnlockVolume(_KOV_SFatVolume* volume) {
    // While we hold the lock nobody can replace it, so reading it here is safe.
    FatLockHandle lock = volume->lock;
    FatReleaseLock(lock);
    FatDropLock(lock);
}

FatResult FatSyncWindow(_KOV_SFatVolume* volume) {
    if (!volume->windowDirty) return FAT_OK;
    const uint32_t sector = volume->windowSector;
    if (LogDiskWrite(volume->window, sector, 1) != LOG_DISK_OK) return FAT_ERR_DISK;
    volume->windowDirty = 0;
    if (sector - volume->fatBase < volume->sectorsPerFat && volume->fatCount == 2 &&
        LogDiskWrite(volume->window, sector + volume->sectorsPerFat, 1) != LOG_DISK_OK) {
        // The mirror is best effort: the first FAT holds the truth.
        LOG_WARN("fat", "second FAT: sector %u not written", sector + volume->sectorsPerFat);
    }
    return FAT_OK;
}

FatResult FatMoveWindow(_KOV_SFatVolume* volume, uint32_t sector) {
    if (sector == volume->windowSector) return FAT_OK;
    if (FatSyncWindow(volume) != FAT_OK) return FAT_ERR_DISK;
    if (LogDiskRead(volume->window, sector, 1) != LOG_DISK_OK) {
        volume->windowSector = FAT_NO_SECTOR;
        return FAT_ERR_DISK;
    }
    volume->windowSector = sector;
    return FAT_OK;
}

FatResult FatSyncVolume(_KOV_SFatVolume* volume) {
    if (FatSyncWindow(volume) != FAT_OK) return FAT_ERR_DISK;
    if (volume->type == FAT_TYPE_FAT32 && volume->fsInfoFlags == kFsInfoChanged) {
        if (WriteFsInfo(volume, volume->volumeBase + 1, volume->freeClusters, volume->lastCluster) != FAT_OK) {
            return FAT_ERR_DISK;
        }
        volume->fsInfoFlags = 0;
    }
    return LogDiskIoctl(LOG_DISK_SYNC, nullptr) == LOG_DISK_OK ? FAT_OK : FAT_ERR_DISK;
}

uint8_t FatTypeOfClusters(uint32_t clusters) {
    if (clusters <= FAT12_MAX_CLUSTERS) return FAT_TYPE_FAT12;
    return clusters <= FAT16_MAX_CLUSTERS ? FAT_TYPE_FAT16 : FAT_TYPE_FAT32;
}

uint32_t FatClusterToSector(const _KOV_SFatVolume* volume, uint32_t cluster) {
    cluster -= 2;
    if (cluster >= volume->fatEntries - 2) return 0;
    return cluster * volume->clusterSize + volume->dataBase;
}

uint32_t FatGetEntry(_KOV_SFatVolume* volume, uint32_t cluster) {
    if (cluster < 2 || cluster >= volume->fatEntries) return FAT_CHAIN_BROKEN;
    const uint32_t sectorSize = volume->sectorSize;
    switch (volume->type) {
        case FAT_TYPE_FAT12: {
            uint32_t offset = cluster + cluster / 2;
            if (FatMoveWindow(volume, volume->fatBase + offset / sectorSize) != FAT_OK) break;
            uint32_t value = volume->window[offset % sectorSize];
            ++offset;
            if (FatMoveWindow(volume, volume->fatBase + offset / sectorSize) != FAT_OK) break;
            value |= uint32_t{volume->window[offset % sectorSize]} << 8;
            return cluster & 1 ? value >> 4 : value & 0xFFF;
        }
        case FAT_TYPE_FAT16:
            if (FatMoveWindow(volume, volume->fatBase + cluster / (sectorSize / 2)) != FAT_OK) break;
            return LoadLe16(volume->window + cluster * 2 % sectorSize);
        case FAT_TYPE_FAT32:
            if (FatMoveWindow(volume, volume->fatBase + cluster / (sectorSize / 4)) != FAT_OK) break;
            return LoadLe32(volume->window + cluster * 4 % sectorSize) & 0x0FFFFFFF;
        default: return FAT_CHAIN_BROKEN;
    }
    return FAT_CHAIN_DISK_ERROR;
}

FatResult FatPutEntry(_KOV_SFatVolume* volume, uint32_t cluster, uint32_t value) {
    if (cluster < 2 || cluster >= volume->fatEntries) return FAT_ERR_INTERNAL;
    const uint32_t sectorSize = volume->sectorSize;
    switch (volume->type) {
        case FAT_TYPE_FAT12: {
            uint32_t offset = cluster + cluster / 2;
            if (FatMoveWindow(volume, volume->fatBase + offset / sectorSize) != FAT_OK) return FAT_ERR_DISK;
            uint8_t* byte = volume->window + offset % sectorSize;
            *byte = cluster & 1 ? static_cast<uint8_t>((*byte & 0x0F) | (value << 4)) : static_cast<uint8_t>(value);
            volume->windowDirty = 1;
            ++offset;
            if (FatMoveWindow(volume, volume->fatBase + offset / sectorSize) != FAT_OK) return FAT_ERR_DISK;
            byte = volume->window + offset % sectorSize;
            *byte = cluster & 1 ? static_cast<uint8_t>(value >> 4)
                                : static_cast<uint8_t>((*byte & 0xF0) | ((value >> 8) & 0x0F));
            break;
        }
        case FAT_TYPE_FAT16:
            if (FatMoveWindow(volume, volume->fatBase + cluster / (sectorSize / 2)) != FAT_OK) return FAT_ERR_DISK;
            StoreLe16(volume->window + cluster * 2 % sectorSize, static_cast<uint16_t>(value));
            break;
        case FAT_TYPE_FAT32: {
            if (FatMoveWindow(volume, volume->fatBase + cluster / (sectorSize / 4)) != FAT_OK) return FAT_ERR_DISK;
            uint8_t* entry = volume->window + cluster * 4 % sectorSize;
            StoreLe32(entry, (value & 0x0FFFFFFF) | (LoadLe32(entry) & 0xF0000000));
            break;
        }
        default: return FAT_ERR_INTERNAL;
    }
    volume->windowDirty = 1;
    return FAT_OK;
}

FatLink FatClassifyLink(const _KOV_SFatVolume* volume, uint32_t entry) {
    if (entry == FAT_CHAIN_DISK_ERROR) return FAT_LINK_DISK_ERROR;
    if (entry >= 2 && entry < volume->fatEntries) return FAT_LINK_NEXT;
    // Only the end marks end a chain. The values between the last cluster and
    // them (reserved values, the bad-cluster mark included) cut it, as a free
    // entry does: a file whose chain holds one has lost its remaining clusters.
    uint32_t firstEndMark;
    switch (volume->type) {
        case FAT_TYPE_FAT12: firstEndMark = 0xFF8; break;
        case FAT_TYPE_FAT16: firstEndMark = 0xFFF8; break;
        case FAT_TYPE_FAT32: firstEndMark = 0x0FFFFFF8; break;
        default: return FAT_LINK_BROKEN;
    }
    return entry >= firstEndMark ? FAT_LINK_END : FAT_LINK_BROKEN;
}

FatChainExtent FatMeasureChain(_KOV_SFatVolume* volume, uint32_t start) {
    if (start == 0) return {0, FAT_CHAIN_END_MARK};
    if (start < 2 || start >= volume->fatEntries) return {0, FAT_CHAIN_END_BROKEN};
    FatChainEnd end = FAT_CHAIN_END_MARK;
    // Moves to the next cluster; false at the end of the chain, `end` telling which.
    auto next = [volume, &end](uint32_t* cluster) {
        const uint32_t entry = FatGetEntry(volume, *cluster);
        switch (FatClassifyLink(volume, entry)) {
            case FAT_LINK_NEXT: *cluster = entry; return true;
            case FAT_LINK_END: end = FAT_CHAIN_END_MARK; break;
            case FAT_LINK_BROKEN:
                end = FAT_CHAIN_END_BROKEN;
                LOG_WARN("fat", "cluster %u links to 0x%X, neither a cluster nor an end mark: its chain is cut there",
                         *cluster, entry);
                break;
            case FAT_LINK_DISK_ERROR: end = FAT_CHAIN_END_DISK_ERROR; break;
        }
        return false;
    };
    // The hare walks the chain; the tortoise waits where the hare was at each
    // power of two. On a loop the hare meets it once the power reaches the
    // loop's length, having walked at most about three times the chain.
    uint32_t clusters = 1;  // distinct while no loop has shown
    uint32_t tortoise = start, hare = start;
    uint32_t power = 1, loop = 1;
    if (!next(&hare)) return {clusters, end};
    while (hare != tortoise) {
        ++clusters;
        if (loop == power) {
            tortoise = hare;
            power *= 2;
            loop = 0;
        }
        if (!next(&hare)) return {clusters, end};
        ++loop;
    }
    // The loop has `loop` clusters: two walkers that far apart meet where it
    // begins, after the clusters that lead into it.
    tortoise = hare = start;
    for (uint32_t i = 0; i < loop; ++i) {
        if (!next(&hare)) return {0, FAT_CHAIN_END_DISK_ERROR};  // links read once already: only the disk fails
    }
    clusters = loop;
    while (tortoise != hare) {
        if (!next(&tortoise) || !next(&hare)) return {0, FAT_CHAIN_END_DISK_ERROR};
        ++clusters;
    }
    LOG_WARN("fat", "cluster chain from %u leads back into itself after %u clusters", start, clusters);
    return {clusters, FAT_CHAIN_END_LOOP};
}

FatResult FatRemoveChain(_KOV_SFatVolume* volume, uint32_t cluster) {
    if (cluster < 2 || cluster >= volume->fatEntries) return FAT_ERR_INTERNAL;
    // Each step frees the entry it leaves, so even a cyclic chain ends; the
    // count bounds the walk all the same.
    for (uint32_t steps = 0; cluster < volume->fatEntries && steps < volume->fatEntries; ++steps) {
        const uint32_t next = FatGetEntry(volume, cluster);
        if (next == 0) break;
        if (next == FAT_CHAIN_BROKEN) return FAT_ERR_INTERNAL;
        if (next == FAT_CHAIN_DISK_ERROR) return FAT_ERR_DISK;
        const FatResult put = FatPutEntry(volume, cluster, 0);
        if (put != FAT_OK) return put;
        if (volume->freeClusters != FAT_UNKNOWN) {
            ++volume->freeClusters;
            volume->fsInfoFlags |= kFsInfoChanged;
        }
        cluster = next;
    }
    return FAT_OK;
}

uint32_t FatCreateChain(_KOV_SFatVolume* volume, uint32_t cluster) {
    uint32_t start;
    if (cluster == 0) {
        start = volume->lastCluster;
        if (start == 0 || start >= volume->fatEntries) start = 1;
    } else {
        const uint32_t next = FatGetEntry(volume, cluster);
        switch (FatClassifyLink(volume, next)) {
            case FAT_LINK_NEXT: return next;  // the chain goes on already
            case FAT_LINK_END: break;
            case FAT_LINK_BROKEN: return FAT_CHAIN_BROKEN;
            case FAT_LINK_DISK_ERROR: return FAT_CHAIN_DISK_ERROR;
        }
        start = cluster;
    }
    uint32_t candidate = start;
    for (;;) {
        ++candidate;
        if (candidate >= volume->fatEntries) {
            candidate = 2;
            if (candidate > start) return FAT_CHAIN_FULL;
        }
        const uint32_t entry = FatGetEntry(volume, candidate);
        if (entry == 0) break;
        if (entry == FAT_CHAIN_BROKEN || entry == FAT_CHAIN_DISK_ERROR) return entry;
        if (candidate == start) return FAT_CHAIN_FULL;  // around once: the volume is full
    }
    FatResult put = FatPutEntry(volume, candidate, FAT_END_OF_CHAIN);
    if (put == FAT_OK && cluster != 0) put = FatPutEntry(volume, cluster, candidate);
    if (put != FAT_OK) return put == FAT_ERR_DISK ? FAT_CHAIN_DISK_ERROR : FAT_CHAIN_BROKEN;
    volume->lastCluster = candidate;
    if (volume->freeClusters != FAT_UNKNOWN) {
        --volume->freeClusters;
        volume->fsInfoFlags |= kFsInfoChanged;
    }
    return candidate;
}

FatResult FatInitSectors(_KOV_SFatVolume* volume, uint32_t sector, uint32_t count) {
    volume->windowSector = sector;
    volume->windowDirty = 1;
    if (FatSyncWindow(volume) != FAT_OK) return FAT_ERR_DISK;
    LogDiskSink sink;
    return WriteZeros(sink, sector + 1, count - 1, volume->sectorSize);
}

FatBootCheck FatCheckBootSector(_KOV_SFatVolume* volume, uint32_t sector) {
    volume->windowDirty = 0;
    volume->windowSector = FAT_NO_SECTOR;
    if (FatMoveWindow(volume, sector) != FAT_OK) return FAT_BOOT_DISK_ERROR;
    const uint8_t* boot = volume->window;
    if (LoadLe16(boot + kSignatureOffset) != kSignature) return FAT_BOOT_NONE;
    if (std::memcmp(boot + kBoot16TypeName, "FAT", 3) == 0 || std::memcmp(boot + kBoot32TypeName, "FAT", 3) == 0) {
        return FAT_BOOT_FAT;
    }
    return FAT_BOOT_OTHER;
}
