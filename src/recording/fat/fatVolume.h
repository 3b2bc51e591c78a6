#pragma once
// The volume layer of our FAT12/16/32 module (short names only): the volume
// table with its "0:".."7:" prefixes, mounting, FAT entry access, cluster
// chains, the one-sector window and the format. Every outcome is a result
// code; nothing here throws. All sector I/O goes through the log disk port.
#include <cstdint>

#include "recording/fat/logDisk.h"

enum FatResult : int {
    FAT_OK = 0,
    FAT_ERR_DISK = 1,       // a sector read or write, or the disk sync, failed
    FAT_ERR_INTERNAL = 2,   // a cluster number out of range or a broken chain
    FAT_ERR_NOT_READY = 3,  // the disk is not initialised
    FAT_ERR_NO_FILE = 4,
    FAT_ERR_NO_PATH = 5,
    FAT_ERR_INVALID_NAME = 6,
    FAT_ERR_DENIED = 7,  // read-only, directory, not empty, directory full, no free cluster
    FAT_ERR_EXIST = 8,
    FAT_ERR_INVALID_OBJECT = 9,  // the object is not open on the volume as it is mounted now
    FAT_ERR_WRITE_PROTECTED = 10,
    FAT_ERR_INVALID_DRIVE = 11,  // the volume prefix is not 0: to 7:
    FAT_ERR_NOT_ENABLED = 12,    // no volume object is registered for that volume
    FAT_ERR_NO_FILESYSTEM = 13,
    FAT_ERR_MKFS_ABORTED = 14,     // the format does not fit the volume
    FAT_ERR_TIMEOUT = 15,          // the volume lock was not obtained within 1000 ms
    FAT_ERR_NOT_ENOUGH_CORE = 17,  // the caller's buffer is too small
};

constexpr uint8_t FAT_TYPE_NONE = 0;
constexpr uint8_t FAT_TYPE_FAT12 = 1;
constexpr uint8_t FAT_TYPE_FAT16 = 2;
constexpr uint8_t FAT_TYPE_FAT32 = 3;

constexpr int FAT_VOLUMES = 8;
constexpr unsigned FAT_MAX_SECTOR_SIZE = 2048;
constexpr uint32_t FAT_NO_SECTOR = 0xFFFFFFFF;
constexpr uint32_t FAT_UNKNOWN = 0xFFFFFFFF;  // last cluster / free clusters not known

// Answers of FatGetEntry and FatCreateChain besides a cluster number.
constexpr uint32_t FAT_CHAIN_FULL = 0;    // FatCreateChain: no free cluster
constexpr uint32_t FAT_CHAIN_BROKEN = 1;  // a cluster out of range or a reserved entry
constexpr uint32_t FAT_CHAIN_DISK_ERROR = 0xFFFFFFFF;
constexpr uint32_t FAT_END_OF_CHAIN = 0x0FFFFFFF;  // stored as 0xFFF or 0xFFFF on FAT12 and FAT16

// The FAT type follows from the cluster count alone, as the published FAT
// rules (and mkfs.fat, mtools, fsck.fat) have it: up to 4084 clusters FAT12,
// up to 65524 FAT16, from 65525 FAT32.
constexpr uint32_t FAT12_MAX_CLUSTERS = 4084;
constexpr uint32_t FAT16_MAX_CLUSTERS = 65524;
uint8_t FatTypeOfClusters(uint32_t clusters);

// Answers of FatCheckBootSector.
enum FatBootCheck : int {
    FAT_BOOT_FAT = 0,    // a FAT boot sector
    FAT_BOOT_OTHER = 1,  // another boot record (a partition table)
    FAT_BOOT_NONE = 2,   // no boot signature
    FAT_BOOT_DISK_ERROR = 3,
};

// Directory entry attributes.
constexpr uint8_t FAT_ATTR_READ_ONLY = 0x01;
constexpr uint8_t FAT_ATTR_HIDDEN = 0x02;
constexpr uint8_t FAT_ATTR_SYSTEM = 0x04;
constexpr uint8_t FAT_ATTR_VOLUME = 0x08;
constexpr uint8_t FAT_ATTR_LONG_NAME = 0x0F;
constexpr uint8_t FAT_ATTR_DIRECTORY = 0x10;
constexpr uint8_t FAT_ATTR_ARCHIVE = 0x20;

struct _KOV_SFatVolume {
    uint8_t type;         // FAT_TYPE_*
    uint8_t drive;        // the volume number
    uint8_t clusterSize;  // sectors per cluster, a power of two
    uint8_t fatCount;     // 1 or 2
    uint8_t windowDirty;
    uint8_t fsInfoFlags;  // bit 7: no FSInfo in use; bit 0: free count or last cluster changed
    uint16_t mountId;
    uint16_t rootEntries;  // fixed root entries (FAT12/16), 0 on FAT32
    uint16_t sectorSize;
    FatLockHandle lock;
    uint32_t lastCluster;
    uint32_t freeClusters;
    uint32_t currentDir;  // start cluster of the current directory, 0 = root
    uint32_t fatEntries;  // cluster count + 2
    uint32_t sectorsPerFat;
    uint32_t volumeBase;  // sector of the boot sector
    uint32_t fatBase;
    uint32_t rootBase;      // first root sector (FAT12/16) or root cluster (FAT32)
    uint32_t dataBase;      // sector of cluster 2
    uint32_t windowSector;  // FAT_NO_SECTOR when the window holds nothing
    uint8_t window[FAT_MAX_SECTOR_SIZE];
};

// The volume number of a "N:" prefix, advancing *path past it; without a
// prefix the current volume. -1 for a malformed prefix.
int FatGetVolumeNumber(const wchar_t** path);

// Registers `volume` (null: only unregisters) for the volume of path's prefix.
// A volume object registered before is taken under its lock first, so no
// operation is running on it while it goes; it then becomes unmounted.
FatResult FatMount(_KOV_SFatVolume* volume, const wchar_t* path);

// Formats volume 0: a partition table at sector 0 and one FAT volume from
// sector 63, its type and cluster size chosen by the volume's size.
FatResult FatMakeFileSystem();

// A whole partition formatted as FAT32 (FatMakeFat32Partition).
struct FatPartitionFormat {
    uint64_t bytes = 0;  // the partition's size
    uint16_t sectorSize = 512;
    uint32_t sectorsPerCluster = 0;  // a power of two up to 128
    const char* label = nullptr;     // 1 to 11 upper-case characters a short name allows
};
// Writes a fresh FAT32 file system (two FATs, the label in the boot sector and
// in the root directory) over the open descriptor fd of a partition, or of an
// image file standing for one: its boot sector at offset 0, no partition
// table. The descriptor is closed in every case. It stands apart from the
// volume table: nothing is registered or locked. FAT_ERR_MKFS_ABORTED, before
// anything is written, when the partition cannot hold FAT32 with that cluster
// size (too few clusters, more than 2^32 sectors), the label or geometry is
// not valid, or the descriptor holds fewer bytes than format.bytes;
// FAT_ERR_DISK when a write, the final sync or the close fails.
FatResult FatMakeFat32Partition(int fd, const FatPartitionFormat& format);

// Finds and locks the volume of path's prefix, advancing *path past the
// prefix, and mounts it when needed. On FAT_OK the lock is held and must be
// released with FatUnlockVolume.
FatResult FatFindVolume(const wchar_t** path, _KOV_SFatVolume** volume, bool writing);
// Locks the volume an open object belongs to and checks that it is still the
// mount the object was opened on, and that the disk is ready.
FatResult FatLockObject(_KOV_SFatVolume* volume, uint16_t mountId);
void FatUnlockVolume(_KOV_SFatVolume* volume);

// Internal operations of the module (lock held by the caller).
FatResult FatMoveWindow(_KOV_SFatVolume* volume, uint32_t sector);
FatResult FatSyncWindow(_KOV_SFatVolume* volume);
FatResult FatSyncVolume(_KOV_SFatVolume* volume);
// The first sector of a cluster, or 0 when the cluster is out of range.
uint32_t FatClusterToSector(const _KOV_SFatVolume* volume, uint32_t cluster);
// The FAT entry of a cluster: FAT_CHAIN_BROKEN for a cluster out of range,
// FAT_CHAIN_DISK_ERROR on a disk error.
uint32_t FatGetEntry(_KOV_SFatVolume* volume, uint32_t cluster);
FatResult FatPutEntry(_KOV_SFatVolume* volume, uint32_t cluster, uint32_t value);

// What the FAT entry of a chain's cluster says comes after it.
enum FatLink : int {
    FAT_LINK_NEXT = 0,    // a cluster of the volume
    FAT_LINK_END = 1,     // an end mark: 0xFF8-0xFFF, 0xFFF8-0xFFFF, 0x0FFFFFF8-0x0FFFFFFF
    FAT_LINK_BROKEN = 2,  // a free or reserved entry, a cluster past the last, a reserved value or the bad-cluster mark
    FAT_LINK_DISK_ERROR = 3,
};
// Classifies an answer of FatGetEntry.
FatLink FatClassifyLink(const _KOV_SFatVolume* volume, uint32_t entry);

// How a cluster chain ends (FatMeasureChain).
enum FatChainEnd : int {
    FAT_CHAIN_END_MARK = 0,    // an end mark, or no chain at all
    FAT_CHAIN_END_BROKEN = 1,  // a link that is neither a cluster nor an end mark, or a start out of range
    FAT_CHAIN_END_LOOP = 2,    // a link back to a cluster of the chain
    FAT_CHAIN_END_DISK_ERROR = 3,
};
struct FatChainExtent {
    uint32_t clusters;  // distinct clusters from the start, in chain order
    FatChainEnd end;    // what the link from the last of them is
};
// Walks the chain from `start` (0: no chain) once, finding where it ends, or
// where it leads back into itself, with a bounded count of FAT reads and no
// memory (Brent's cycle detection). Every walker of a chain measures it with
// this and goes no further than its `clusters`: a damaged FAT then never makes
// a listing or a read go round a loop.
FatChainExtent FatMeasureChain(_KOV_SFatVolume* volume, uint32_t start);
FatResult FatRemoveChain(_KOV_SFatVolume* volume, uint32_t cluster);
// Links a new cluster after `cluster` (0: starts a new chain). The new
// cluster, or FAT_CHAIN_FULL, FAT_CHAIN_BROKEN or FAT_CHAIN_DISK_ERROR.
uint32_t FatCreateChain(_KOV_SFatVolume* volume, uint32_t cluster);
FatBootCheck FatCheckBootSector(_KOV_SFatVolume* volume, uint32_t sector);
// Writes the window's content at `sector` and zeros at the next count - 1
// sectors (a fresh directory cluster); the window then holds `sector`.
FatResult FatInitSectors(_KOV_SFatVolume* volume, uint32_t sector, uint32_t count);
