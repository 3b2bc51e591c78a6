/*
 * Opens, reads, writes, seeks, lists, creates and deletes files and folders by path on a FAT
 * volume. Calls that touch the disk lock the volume, follow the path or check the object, do their
 * work and unlock before they answer. Directory sectors pass through the volume's one window, so
 * an entry pointer holds only until the window moves. File data passes through a one-sector buffer
 * in the file object or goes straight to and from the caller's memory. The size and start cluster
 * of a written file reach its directory entry in FatSync or FatClose.
 */
#include "recording/fat/fatFile.h"

#include <cstring>
#include <cwchar>

#include "recording/fat/fatBytes.h"
#include "runtime/diagLog.h"
#include "runtime/fileEntry.h"

namespace {

// Set when the file's directory entry on disk is out of date; SyncLocked writes the entry and
// clears it.
constexpr uint8_t kFlagWritten = 0x20;
// Set when the file's sector buffer holds bytes the disk does not have yet; the buffer must be
// flushed before it takes another sector.
constexpr uint8_t kFlagDirty = 0x40;
// The open mode and the two state flags share one byte: the mode has the low five bits, the flags
// lie above them.
constexpr uint8_t kModeMask = 0x1F;
constexpr uint8_t kModeCreate = FAT_MODE_CREATE_NEW | FAT_MODE_CREATE_ALWAYS | FAT_MODE_OPEN_ALWAYS;

// Status bits of a parsed name (byte 11 of the name buffer).
constexpr uint8_t kNameLast = 0x04;
constexpr uint8_t kNameLowerBody = 0x08;
constexpr uint8_t kNameLowerExtension = 0x10;
// The segment is "." or "..", which may have no entry to find and may not be deleted.
constexpr uint8_t kNameDot = 0x20;

// First byte of an entry whose file was deleted; the slot can be used again.
constexpr uint8_t kDeleted = 0xE5;
// Entry indexes are kept in 16 bits, so a directory walk ends before this one.
constexpr uint16_t kEndIndex = 0xFFFF;

// Code page 932 double-byte characters.
bool IsLeadByte(unsigned c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
// A trail byte can equal a backslash (0x5C) or a letter, which is why the parsers below take a
// pair as a whole instead of testing its second half alone.
bool IsTrailByte(unsigned c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// A directory entry takes 32 bytes, so a 512-byte sector holds 16.
uint32_t EntriesPerSector(const _KOV_SFatVolume* volume) { return volume->sectorSize / 32u; }

// Only FAT32 uses the high half at byte 20; on the other types those bytes are ignored. Low half
// 0x0003 with high half 0x0001 gives cluster 0x10003 on FAT32 and 3 elsewhere.
uint32_t LoadCluster(const _KOV_SFatVolume* volume, const uint8_t* entry) {
    uint32_t cluster = LoadLe16(entry + 26);
    if (volume->type == FAT_TYPE_FAT32) cluster |= uint32_t{LoadLe16(entry + 20)} << 16;
    return cluster;
}

void StoreCluster(uint8_t* entry, uint32_t cluster) {
    StoreLe16(entry + 26, static_cast<uint16_t>(cluster));
    StoreLe16(entry + 20, static_cast<uint16_t>(cluster >> 16));
}

// Points into the shared window, so the directory's current sector must be loaded first, and the
// pointer is stale once anything moves the window.
uint8_t* Entry(_KOV_SFatDir* dir) { return dir->volume->window + dir->entry; }

// A FatCreateChain answer as a result, or FAT_OK for a real cluster.
FatResult ChainResult(uint32_t cluster) {
    // A full volume is reported as denied, the same answer as a fixed root directory without a
    // free slot.
    if (cluster == FAT_CHAIN_FULL) return FAT_ERR_DENIED;
    if (cluster == FAT_CHAIN_BROKEN) return FAT_ERR_INTERNAL;
    if (cluster == FAT_CHAIN_DISK_ERROR) return FAT_ERR_DISK;
    return FAT_OK;
}

// One path segment into the 8.3 name buffer. Only a terminating zero ends the
// path: a space or control character inside a name would otherwise cut it
// silently into another name.
FatResult CreateName(_KOV_SFatDir* dir, const wchar_t** path) {
    // The path pointer is moved only on success; a refused segment leaves the caller's path where
    // it was.
    const wchar_t* p = *path;
    while (IsPathSeparator(*p)) ++p;
    uint8_t* name = dir->name;
    // The name is kept as on disk: eight body bytes and three extension bytes, padded with spaces
    // and without the dot. The segment "ab.c" becomes "AB", six spaces, "C" and two spaces.
    std::memset(name, ' ', 11);
    name[11] = 0;
    if (*p == L'.') {
        int i = 0;
        while (p[i] == L'.' && i < 2) name[i] = '.', ++i;
        // One or two dots must be the whole segment, so "..." and ".x" are refused.
        if (p[i] != L'\0' && !IsPathSeparator(p[i])) return FAT_ERR_INVALID_NAME;
        name[11] = kNameDot | (p[i] == L'\0' ? kNameLast : 0);
        *path = p + i;
        return FAT_OK;
    }
    int i = 0;
    int limit = 8;
    bool inExtension = false;
    // Index 0 is the body and index 1 the extension, matching the value of inExtension.
    bool lower[2] = {false, false};
    bool upper[2] = {false, false};
    for (;;) {
        const wchar_t w = *p;
        if (w == L'\0' || IsPathSeparator(w)) break;
        // One wide character carries one byte of the code page, so a value above 0xFF has no place
        // in the name.
        if (w < L'!' || w > 0xFF) return FAT_ERR_INVALID_NAME;
        unsigned c = static_cast<unsigned>(w);
        ++p;
        if (c == '.') {
            if (inExtension) return FAT_ERR_INVALID_NAME;
            inExtension = true;
            // The extension starts at byte 8 however short the body was; the bytes between keep
            // their padding. A dot with nothing after it changes nothing, so "abc." names the same
            // file as "abc".
            i = 8;
            limit = 11;
            continue;
        }
        // A part that is too long is refused rather than cut, since cutting could name another
        // file: a body of nine characters fails here.
        if (i >= limit) return FAT_ERR_INVALID_NAME;
        if (IsLeadByte(c)) {
            // Both bytes must fit in the same part. A lead byte at the end of the path fails as
            // well, because the terminating zero is not a trail byte.
            const wchar_t trail = *p;
            if (trail > 0xFF || !IsTrailByte(static_cast<unsigned>(trail)) || i + 1 >= limit)
                return FAT_ERR_INVALID_NAME;
            ++p;
            name[i++] = static_cast<uint8_t>(c);
            name[i++] = static_cast<uint8_t>(trail);
            continue;
        }
        if (c == 0x7F || std::strchr("\"*+,:;<=>?[]|", static_cast<int>(c)) != nullptr) return FAT_ERR_INVALID_NAME;
        // Only a to z are folded, as names on disk are in capitals; the two arrays remember which
        // case each part used.
        if (c >= 'a' && c <= 'z') {
            c -= 0x20;
            lower[inExtension] = true;
        } else if (c >= 'A' && c <= 'Z') {
            upper[inExtension] = true;
        }
        name[i++] = static_cast<uint8_t>(c);
    }
    *path = p;
    // Still a space when the segment was empty, so a path that ends in a separator is refused
    // here.
    if (name[0] == ' ') return FAT_ERR_INVALID_NAME;
    // 0xE5 can be the lead byte of a real name but would mark the entry as deleted, so it is
    // stored as 0x05. GetFileInfo turns it back.
    if (name[0] == kDeleted) name[0] = 0x05;
    // A part counts as lower case only when it has a small letter and no capital.
    name[11] = (*p == L'\0' ? kNameLast : 0) | (lower[0] && !upper[0] ? kNameLowerBody : 0) |
               (lower[1] && !upper[1] ? kNameLowerExtension : 0);
    return FAT_OK;
}

// Places the object on an entry by its index and measures the directory's chain for DirNext. It
// does not load the sector; the caller moves the window before touching the entry.
FatResult DirSeek(_KOV_SFatDir* dir, uint32_t index) {
    _KOV_SFatVolume* volume = dir->volume;
    dir->index = static_cast<uint16_t>(index);
    uint32_t cluster = dir->startCluster;
    // Cluster 0 stands for the root and 1 is never a data cluster.
    if (cluster == 1 || cluster >= volume->fatEntries) return FAT_ERR_INTERNAL;
    // On FAT32 the root is an ordinary chain and rootBase its first cluster; on the other types
    // rootBase is the first sector of a fixed area.
    if (cluster == 0 && volume->type == FAT_TYPE_FAT32) cluster = volume->rootBase;
    const uint32_t perSector = EntriesPerSector(volume);
    uint32_t sector;
    if (cluster == 0) {
        if (index >= volume->rootEntries) return FAT_ERR_INTERNAL;
        dir->clusters = 0;
        dir->currentCluster = 0;
        // With 512-byte sectors, entry 20 of a fixed root lies in the second sector, at byte 4 *
        // 32 = 128.
        sector = volume->rootBase + index / perSector;
    } else {
        const FatChainExtent chain = FatMeasureChain(volume, cluster);
        if (chain.end == FAT_CHAIN_END_DISK_ERROR) return FAT_ERR_DISK;
        dir->clusters = chain.clusters;
        const uint32_t perCluster = perSector * volume->clusterSize;
        // Checked against the measured length before any link is followed, so a looping chain
        // cannot be walked past its distinct clusters.
        if (index / perCluster >= chain.clusters) return FAT_ERR_INTERNAL;
        // With 16 entries per sector and 8 sectors per cluster, a cluster holds 128. Index 300
        // follows two links and leaves 44: sector 2 of the third cluster, byte 12 * 32 = 384.
        while (index >= perCluster) {
            cluster = FatGetEntry(volume, cluster);
            if (cluster == FAT_CHAIN_DISK_ERROR) return FAT_ERR_DISK;
            if (cluster < 2 || cluster >= volume->fatEntries) return FAT_ERR_INTERNAL;
            index -= perCluster;
        }
        dir->currentCluster = cluster;
        sector = FatClusterToSector(volume, cluster) + index / perSector;
    }
    dir->currentSector = sector;
    dir->entry = static_cast<uint16_t>(index % perSector * 32);
    return FAT_OK;
}

// Moves to the next entry; at the end of a cluster directory's chain, stretch
// links a new zeroed cluster. A chain that leads back into itself ends with
// its last new cluster, and nothing is added to it. On any failure the object
// stays on its entry: the sector after a directory's last one belongs to
// something else (or lies past the volume).
FatResult DirNext(_KOV_SFatDir* dir, bool stretch) {
    _KOV_SFatVolume* volume = dir->volume;
    const uint32_t index = uint32_t{dir->index} + 1;
    // A current sector of 0 marks a listing that has already ended.
    if (index >= kEndIndex || dir->currentSector == 0) return FAT_ERR_NO_FILE;
    const uint32_t perSector = EntriesPerSector(volume);
    // Inside a sector only the index and byte offset change; sector and cluster are looked at when
    // the index reaches a new sector.
    if (index % perSector == 0) {
        // No current cluster means the fixed root, which cannot grow, so stretch has no effect
        // here.
        if (dir->currentCluster == 0) {
            if (index >= volume->rootEntries) return FAT_ERR_NO_FILE;
            ++dir->currentSector;
        } else if (index / perSector % volume->clusterSize != 0) {
            ++dir->currentSector;
        } else {
            uint32_t cluster = FatGetEntry(volume, dir->currentCluster);
            const FatLink link = FatClassifyLink(volume, cluster);
            if (link == FAT_LINK_BROKEN) return FAT_ERR_INTERNAL;
            if (link == FAT_LINK_DISK_ERROR) return FAT_ERR_DISK;
            // The left side is the number, from 0, of the cluster about to be entered. With three
            // distinct clusters measured, number 3 would be a fourth, so the link must lead back.
            if (link == FAT_LINK_NEXT && index / perSector / volume->clusterSize >= dir->clusters) {
                return stretch ? FAT_ERR_INTERNAL : FAT_ERR_NO_FILE;  // the link leads back into the directory
            }
            if (link == FAT_LINK_END) {
                if (!stretch) return FAT_ERR_NO_FILE;
                cluster = FatCreateChain(volume, dir->currentCluster);
                const FatResult made = ChainResult(cluster);
                if (made != FAT_OK) return made;
                // The window may hold unsaved changes of another sector; they go to disk before it
                // is wiped to serve as the empty content of the new cluster.
                if (FatSyncWindow(volume) != FAT_OK) return FAT_ERR_DISK;
                // A zero first byte ends a directory. Without clearing, old data in the cluster
                // would be read as entries.
                std::memset(volume->window, 0, volume->sectorSize);
                if (FatInitSectors(volume, FatClusterToSector(volume, cluster), volume->clusterSize) != FAT_OK) {
                    return FAT_ERR_DISK;
                }
                // Keeps the measured length in step with the chain, or the loop test above would
                // refuse the cluster just added.
                ++dir->clusters;
            }
            dir->currentCluster = cluster;
            dir->currentSector = FatClusterToSector(volume, cluster);
        }
    }
    // Reached only when the move succeeded; the failures above return with index and offset
    // unchanged.
    dir->index = static_cast<uint16_t>(index);
    dir->entry = static_cast<uint16_t>(index % perSector * 32);
    return FAT_OK;
}

// Moves from the directory's first entry to the first one stop(entry) takes;
// FAT_ERR_NO_FILE past the last one (with stretch, the directory grows first).
template <typename Stop>
FatResult DirWalk(_KOV_SFatDir* dir, bool stretch, Stop stop) {
    FatResult result = DirSeek(dir, 0);
    while (result == FAT_OK) {
        result = FatMoveWindow(dir->volume, dir->currentSector);
        // Stopping here leaves the result at FAT_OK and the entry's sector in the window, so the
        // caller can use Entry at once.
        if (result != FAT_OK || stop(Entry(dir))) break;
        result = DirNext(dir, stretch);
    }
    return result;
}

FatResult DirFind(_KOV_SFatDir* dir) {
    bool end = false;  // the first never-used entry ends the directory
    const FatResult result = DirWalk(dir, false, [dir, &end](const uint8_t* entry) {
        end = entry[0] == 0;
        // The volume bit is set in labels and in long-name entries, so neither can match. Deleted
        // entries cannot either: CreateName never leaves 0xE5 as the first byte.
        return end || (!(entry[11] & FAT_ATTR_VOLUME) && std::memcmp(entry, dir->name, 11) == 0);
    });
    // Stopping at the end mark also gives FAT_OK, so it has to be told apart from a match.
    return end ? FAT_ERR_NO_FILE : result;
}

// The next visible entry from the current one (dot entries included).
FatResult DirRead(_KOV_SFatDir* dir) {
    // The answer when the listing was already over and the loop does not run.
    FatResult result = FAT_ERR_NO_FILE;
    while (dir->currentSector != 0) {
        result = FatMoveWindow(dir->volume, dir->currentSector);
        if (result != FAT_OK) break;
        const uint8_t* entry = Entry(dir);
        if (entry[0] == 0) {
            result = FAT_ERR_NO_FILE;
            break;
        }
        const uint8_t attributes = entry[11] & 0x3F;
        // Passes over deleted slots, pieces of long names and volume labels. The object stays on
        // the entry found; moving past it is left to FatReadDir.
        if (entry[0] != kDeleted && attributes != FAT_ATTR_LONG_NAME &&
            (attributes & ~FAT_ATTR_ARCHIVE) != FAT_ATTR_VOLUME) {
            break;
        }
        result = DirNext(dir, false);
        if (result != FAT_OK) break;  // a full directory ends with its last slot
    }
    // Marks the listing as ended, which GetFileInfo and DirNext both test.
    if (result != FAT_OK) dir->currentSector = 0;
    return result;
}

// Takes the first deleted or never-used slot for the name in the object. Only the name is filled
// in: attributes, times, cluster and size stay zero until the caller sets them in the window,
// where the entry still is.
FatResult DirRegister(_KOV_SFatDir* dir) {
    const FatResult result =
        DirWalk(dir, true, [](const uint8_t* entry) { return entry[0] == 0 || entry[0] == kDeleted; });
    if (result == FAT_ERR_NO_FILE) return FAT_ERR_DENIED;  // a full fixed root or no free cluster
    if (result != FAT_OK) return result;
    uint8_t* entry = Entry(dir);
    std::memset(entry, 0, 32);
    std::memcpy(entry, dir->name, 11);
    dir->volume->windowDirty = 1;
    return FAT_OK;
}

// Marks the slot deleted instead of zeroing its first byte, which would end the directory there
// and hide the entries behind it. The start cluster is wiped too, so a caller that frees the chain
// must read it beforehand.
FatResult DirRemove(_KOV_SFatDir* dir) {
    const FatResult result = FatMoveWindow(dir->volume, dir->currentSector);
    if (result != FAT_OK) return result;
    uint8_t* entry = Entry(dir);
    std::memset(entry, 0, 32);
    entry[0] = kDeleted;
    dir->volume->windowDirty = 1;
    return FAT_OK;
}

// Needs the entry's sector in the window. Past the end of a directory it writes just an empty name
// and leaves the other fields alone.
void GetFileInfo(_KOV_SFatDir* dir, _KOV_SFatFileInfo* info) {
    int n = 0;
    if (dir->currentSector != 0) {
        const uint8_t* entry = Entry(dir);
        for (int i = 0; i < 11; ++i) {
            uint8_t c = entry[i];
            if (c == ' ') continue;
            if (i == 0 && c == 0x05) c = kDeleted;
            // The dot is not stored on disk; it is added before the first extension byte, so a
            // name without an extension gets none. "README", two spaces and "TXT" give
            // "README.TXT".
            if (i == 8) info->name[n++] = L'.';
            info->name[n++] = static_cast<wchar_t>(c);
        }
        info->attributes = entry[11];
        info->size = LoadLe32(entry + 28);
        info->writeTime = LoadLe16(entry + 22);
        info->writeDate = LoadLe16(entry + 24);
    }
    info->name[n] = L'\0';
}

// Walks the path from the root or the current directory. On FAT_OK the object
// names the last segment's entry, or (entry FAT_NO_ENTRY) a directory itself.
FatResult FollowPath(_KOV_SFatDir* dir, const wchar_t* path) {
    // A leading separator starts at the root, which start cluster 0 stands for; otherwise the walk
    // starts in the volume's current directory.
    if (IsPathSeparator(*path)) {
        ++path;
        dir->startCluster = 0;
    } else {
        dir->startCluster = dir->volume->currentDir;
    }
    // Nothing is left of the path, so it names the starting directory itself.
    if (static_cast<unsigned>(*path) < L' ') {
        const FatResult result = DirSeek(dir, 0);
        // Set after DirSeek, which would overwrite it with an offset.
        dir->entry = FAT_NO_ENTRY;
        return result;
    }
    for (;;) {
        FatResult result = CreateName(dir, &path);
        if (result != FAT_OK) return result;
        result = DirFind(dir);
        const bool last = dir->name[11] & kNameLast;
        if (result != FAT_OK) {
            if (result == FAT_ERR_NO_FILE && (dir->name[11] & kNameDot)) {
                // The root has no dot entries: "." and ".." there name the root.
                dir->startCluster = 0;
                dir->entry = FAT_NO_ENTRY;
                if (last) {
                    const FatResult seek = DirSeek(dir, 0);
                    dir->entry = FAT_NO_ENTRY;
                    return seek;
                }
                continue;
            }
            // A missing last segment is told apart from a missing folder on the way. On
            // FAT_ERR_NO_FILE the object still has the parent directory and the parsed name, which
            // is what DirRegister needs to create it.
            return result == FAT_ERR_NO_FILE && !last ? FAT_ERR_NO_PATH : result;
        }
        // The start cluster is still the parent's here, and the entry found is in the window.
        if (last) return FAT_OK;
        const uint8_t* entry = Entry(dir);
        if (!(entry[11] & FAT_ATTR_DIRECTORY)) return FAT_ERR_NO_PATH;
        // Goes down one level. A ".." entry that stores cluster 0 leads to the root, since DirSeek
        // reads 0 that way.
        dir->startCluster = LoadCluster(dir->volume, entry);
    }
}

// The error sticks to the file: from now on LockFile answers it, so no call goes on with a
// half-moved pointer or cluster. The volume lock must be held on entry and is released here.
FatResult Abort(_KOV_SFatFile* file, FatResult error) {
    file->error = static_cast<uint8_t>(error);
    FatUnlockVolume(file->volume);
    return error;
}

// Validates and locks a file's volume; answers a sticky error as it stands.
FatResult LockFile(_KOV_SFatFile* file) {
    // After FAT_OK the volume stays locked, and the caller must unlock it on every way out,
    // directly or through Abort.
    if (file == nullptr) return FAT_ERR_INVALID_OBJECT;
    const FatResult locked = FatLockObject(file->volume, file->mountId);
    if (locked != FAT_OK) return locked;
    if (file->error != FAT_OK) {
        FatUnlockVolume(file->volume);
        return static_cast<FatResult>(file->error);
    }
    return FAT_OK;
}

// The dirty flag is cleared only after the write succeeded, so a failed flush keeps the bytes
// marked as unsaved.
FatResult FlushBuffer(_KOV_SFatFile* file) {
    if (!(file->flags & kFlagDirty)) return FAT_OK;
    if (LogDiskWrite(file->buffer, file->bufferedSector, 1) != LOG_DISK_OK) return FAT_ERR_DISK;
    file->flags &= static_cast<uint8_t>(~kFlagDirty);
    return FAT_OK;
}

FatResult SyncLocked(_KOV_SFatFile* file) {
    if (!(file->flags & kFlagWritten)) return FAT_OK;
    // The data goes out before the entry that describes it, so the entry does not announce a size
    // whose last sector is still in memory.
    if (FlushBuffer(file) != FAT_OK) return FAT_ERR_DISK;
    _KOV_SFatVolume* volume = file->volume;
    const FatResult moved = FatMoveWindow(volume, file->entrySector);
    if (moved != FAT_OK) return moved;
    // The entry is found again by the sector and offset noted at opening, without following the
    // path a second time.
    uint8_t* entry = volume->window + file->entry;
    entry[11] |= FAT_ATTR_ARCHIVE;
    StoreLe32(entry + 28, file->size);
    StoreCluster(entry, file->startCluster);
    // One 32-bit store covers two fields: the write time at byte 22 and the write date at byte 24.
    StoreLe32(entry + 22, LogDiskFatTime());
    StoreLe16(entry + 18, 0);
    file->flags &= static_cast<uint8_t>(~kFlagWritten);
    volume->windowDirty = 1;
    return FatSyncVolume(volume);
}

// Finds or creates the entry, checks its chain and fills the file object last. The volume must be
// locked. The fields of the object are set only at the end, after the checks have passed.
FatResult OpenLocked(_KOV_SFatFile* file, _KOV_SFatVolume* volume, const wchar_t* path, uint8_t mode) {
    _KOV_SFatDir dir;
    dir.volume = volume;
    FatResult result = FollowPath(&dir, path);
    // The path named a directory itself, such as the root, which has no entry to open.
    if (result == FAT_OK && dir.entry == FAT_NO_ENTRY) result = FAT_ERR_INVALID_NAME;
    // An existing file opened with FAT_MODE_OPEN_ALWAYS passes through this branch unchanged;
    // FAT_MODE_CREATE_ALWAYS empties it.
    if (mode & kModeCreate) {
        if (result != FAT_OK) {
            if (result == FAT_ERR_NO_FILE) result = DirRegister(&dir);
            mode |= FAT_MODE_CREATE_ALWAYS;  // a new file is emptied like a replaced one
        } else if (Entry(&dir)[11] & (FAT_ATTR_READ_ONLY | FAT_ATTR_DIRECTORY)) {
            // Neither a read-only file nor a folder may be replaced or opened by a creating mode.
            result = FAT_ERR_DENIED;
        } else if (mode & FAT_MODE_CREATE_NEW) {
            result = FAT_ERR_EXIST;
        }
        if (result == FAT_OK && (mode & FAT_MODE_CREATE_ALWAYS)) {
            result = FatMoveWindow(volume, dir.currentSector);
            if (result != FAT_OK) return result;
            uint8_t* entry = Entry(&dir);
            StoreLe32(entry + 14, LogDiskFatTime());
            entry[11] = 0;
            StoreLe32(entry + 28, 0);
            // Read before the entry's cluster is set to 0, since the old chain is still to be
            // freed.
            const uint32_t oldChain = LoadCluster(volume, entry);
            StoreCluster(entry, 0);
            volume->windowDirty = 1;
            if (oldChain != 0) {
                result = FatRemoveChain(volume, oldChain);
                if (result != FAT_OK) return result;
                volume->lastCluster = oldChain - 1;  // the next allocation reuses the freed run
            }
            // Makes the next sync write the entry even if no byte is ever written to the file.
            mode |= kFlagWritten;
        }
    } else if (result == FAT_OK) {
        const uint8_t attributes = Entry(&dir)[11];
        if (attributes & FAT_ATTR_DIRECTORY) return FAT_ERR_NO_FILE;
        if ((mode & FAT_MODE_WRITE) && (attributes & FAT_ATTR_READ_ONLY)) return FAT_ERR_DENIED;
    }
    if (result != FAT_OK) return result;
    // Freeing the old chain may have moved the window, so the entry is loaded again before it is
    // read.
    result = FatMoveWindow(volume, dir.currentSector);
    if (result != FAT_OK) return result;
    const uint8_t* entry = Entry(&dir);
    const uint32_t start = LoadCluster(volume, entry);
    uint32_t size = LoadLe32(entry + 28);
    // The chain is measured once here, and the file kept within it: a read
    // never goes round a loop, and a write never follows one into clusters
    // the file holds already.
    const FatChainExtent chain = FatMeasureChain(volume, start);
    if (chain.end == FAT_CHAIN_END_DISK_ERROR) return FAT_ERR_DISK;
    // Done in 64 bits because a long chain can pass 32: 1048576 clusters of 4096 bytes make
    // exactly 4 GiB.
    const uint64_t chainBytes = uint64_t{chain.clusters} * volume->clusterSize * volume->sectorSize;
    if (size > chainBytes) {
        // Beside a chain that ends well, the size is what is damaged: the file is
        // read as far as its chain goes. A chain that breaks or loops before the
        // size is covered, or a size without a chain, is refused.
        if (chain.end != FAT_CHAIN_END_MARK || chain.clusters == 0) {
            LOG_WARN("fat", "%ls refused: its %u bytes need more than the %u clusters its chain holds", path, size,
                     chain.clusters);
            return FAT_ERR_INTERNAL;
        }
        LOG_WARN("fat", "file of %u bytes has a chain of %u clusters: read up to its end", size, chain.clusters);
        // Fits in 32 bits, being smaller than the size it replaces. A size of 10000 over two
        // clusters of 4096 bytes becomes 8192.
        size = static_cast<uint32_t>(chainBytes);
    }
    if ((mode & FAT_MODE_WRITE) && chain.end != FAT_CHAIN_END_MARK) {
        LOG_WARN("fat", "%ls not opened for writing: its chain is damaged", path);
        return FAT_ERR_INTERNAL;
    }
    file->entrySector = dir.currentSector;
    file->entry = dir.entry;
    // The written flag set for a created or emptied file is kept along with the mode.
    file->flags = mode & (kModeMask | kFlagWritten);
    file->error = FAT_OK;
    file->startCluster = start;
    file->size = size;
    file->pointer = 0;
    file->currentCluster = 0;
    // 0 means nothing is buffered: it is no data sector, so the first partial access loads the
    // buffer.
    file->bufferedSector = 0;
    file->mountId = volume->mountId;
    file->volume = volume;
    return FAT_OK;
}

}  // namespace

FatResult FatOpen(_KOV_SFatFile* file, const wchar_t* path, uint8_t mode) {
    if (file == nullptr || path == nullptr) return FAT_ERR_INVALID_OBJECT;
    // Cleared first, so a failed open leaves an object without a volume.
    file->volume = nullptr;
    mode &= kModeMask;
    _KOV_SFatVolume* volume;
    // A mode other than plain reading is passed on as a request to write. On success the path has
    // been moved past its volume part and the volume is locked.
    const FatResult found = FatFindVolume(&path, &volume, (mode & ~FAT_MODE_READ) != 0);
    if (found != FAT_OK) return found;
    const FatResult result = OpenLocked(file, volume, path, mode);
    FatUnlockVolume(volume);
    return result;
}

// Whole sectors go straight to the caller's memory and partial ones through the file's buffer.
// With 512-byte sectors, 1000 bytes read from position 500 come as 12 from the buffer, 512
// directly and 476 from the buffer. At the end of the file the read is short and still answers
// FAT_OK.
FatResult FatRead(_KOV_SFatFile* file, void* buffer, unsigned count, unsigned* read) {
    if (read == nullptr) return FAT_ERR_INVALID_OBJECT;
    *read = 0;
    const FatResult locked = LockFile(file);
    if (locked != FAT_OK) return locked;
    _KOV_SFatVolume* volume = file->volume;
    if (!(file->flags & FAT_MODE_READ)) {
        FatUnlockVolume(volume);
        return FAT_ERR_DENIED;
    }
    const uint32_t remaining = file->pointer < file->size ? file->size - file->pointer : 0;
    if (count > remaining) count = remaining;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const uint32_t sectorSize = volume->sectorSize;
    while (count > 0) {
        if (file->pointer % sectorSize == 0) {
            // The mask relies on a cluster size that is a power of two. With 512-byte sectors and
            // 8 per cluster, position 5120 is sector 10 of the file and sector 2 of its cluster.
            const uint32_t sectorInCluster = file->pointer / sectorSize & (volume->clusterSize - 1u);
            // At a cluster's start the current cluster is still the one before it, so the link is
            // followed here, at the moment the next byte is needed.
            if (sectorInCluster == 0) {
                const uint32_t cluster =
                    file->pointer == 0 ? file->startCluster : FatGetEntry(volume, file->currentCluster);
                if (cluster == FAT_CHAIN_DISK_ERROR) return Abort(file, FAT_ERR_DISK);
                if (cluster < 2) return Abort(file, FAT_ERR_INTERNAL);
                file->currentCluster = cluster;
            }
            uint32_t sector = FatClusterToSector(volume, file->currentCluster);
            if (sector == 0) return Abort(file, FAT_ERR_INTERNAL);  // the size runs beyond the chain
            sector += sectorInCluster;
            uint32_t whole = count / sectorSize;
            if (whole > 0) {
                // A transfer stops at the end of the cluster, because the next one may lie
                // anywhere on the disk.
                if (sectorInCluster + whole > volume->clusterSize) whole = volume->clusterSize - sectorInCluster;
                if (LogDiskRead(out, sector, whole) != LOG_DISK_OK) return Abort(file, FAT_ERR_DISK);
                // The disk copy of a dirty sector is older than the buffer, so the buffer is laid
                // over it. The unsigned difference also rules out sectors before the range, as it
                // wraps to a huge number: for sectors 100 to 103 and buffered sector 102 it is 2,
                // so the copy goes 1024 bytes in.
                if ((file->flags & kFlagDirty) && file->bufferedSector - sector < whole) {
                    std::memcpy(out + (file->bufferedSector - sector) * sectorSize, file->buffer, sectorSize);
                }
                const uint32_t bytes = whole * sectorSize;
                out += bytes;
                file->pointer += bytes;
                *read += bytes;
                count -= bytes;
                continue;
            }
            if (file->bufferedSector != sector) {
                // Unsaved bytes of the old sector must reach the disk before the buffer is loaded
                // with another.
                if (FlushBuffer(file) != FAT_OK) return Abort(file, FAT_ERR_DISK);
                if (LogDiskRead(file->buffer, sector, 1) != LOG_DISK_OK) return Abort(file, FAT_ERR_DISK);
                file->bufferedSector = sector;
            }
        }
        // Away from a sector start the buffer already holds the pointer's sector; the branch
        // above, FatWrite and FatSeek keep this true.
        const uint32_t offset = file->pointer % sectorSize;
        uint32_t bytes = sectorSize - offset;
        if (bytes > count) bytes = count;
        std::memcpy(out, file->buffer + offset, bytes);
        out += bytes;
        file->pointer += bytes;
        *read += bytes;
        count -= bytes;
    }
    FatUnlockVolume(volume);
    return FAT_OK;
}

// Mirrors FatRead: whole sectors go straight to disk and partial ones wait in the buffer. A full
// volume ends the write early with FAT_OK, so the caller must compare written with count.
FatResult FatWrite(_KOV_SFatFile* file, const void* buffer, unsigned count, unsigned* written) {
    if (written == nullptr) return FAT_ERR_INVALID_OBJECT;
    *written = 0;
    const FatResult locked = LockFile(file);
    if (locked != FAT_OK) return locked;
    _KOV_SFatVolume* volume = file->volume;
    if (!(file->flags & FAT_MODE_WRITE)) {
        FatUnlockVolume(volume);
        return FAT_ERR_DENIED;
    }
    // The sum wraps when it passes 32 bits: position 4294967000 plus 1000 gives 704. Such a write
    // is dropped whole, and zero bytes are reported.
    if (file->pointer + count < file->pointer) count = 0;  // the size would pass 4 GiB - 1
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    const uint32_t sectorSize = volume->sectorSize;
    while (count > 0) {
        if (file->pointer % sectorSize == 0) {
            const uint32_t sectorInCluster = file->pointer / sectorSize & (volume->clusterSize - 1u);
            if (sectorInCluster == 0) {
                uint32_t cluster;
                if (file->pointer == 0) {
                    cluster = file->startCluster;
                    // A file without clusters gets its first one now. FatSync or FatClose later
                    // records it in the directory entry.
                    if (cluster == 0) cluster = FatCreateChain(volume, 0);
                } else {
                    // Serves both overwriting and appending: it answers the cluster after the
                    // current one, taking a new one where the chain ends.
                    cluster = FatCreateChain(volume, file->currentCluster);
                }
                if (cluster == FAT_CHAIN_FULL) break;  // a short write
                if (cluster == FAT_CHAIN_BROKEN) return Abort(file, FAT_ERR_INTERNAL);
                if (cluster == FAT_CHAIN_DISK_ERROR) return Abort(file, FAT_ERR_DISK);
                file->currentCluster = cluster;
                if (file->startCluster == 0) file->startCluster = cluster;
            }
            // At a sector start the pointer has left the buffered sector, so its bytes are saved
            // before the buffer can be reused.
            if (FlushBuffer(file) != FAT_OK) return Abort(file, FAT_ERR_DISK);
            uint32_t sector = FatClusterToSector(volume, file->currentCluster);
            if (sector == 0) return Abort(file, FAT_ERR_INTERNAL);
            sector += sectorInCluster;
            uint32_t whole = count / sectorSize;
            if (whole > 0) {
                if (sectorInCluster + whole > volume->clusterSize) whole = volume->clusterSize - sectorInCluster;
                if (LogDiskWrite(in, sector, whole) != LOG_DISK_OK) return Abort(file, FAT_ERR_DISK);
                // The write covered the buffered sector as well. The buffer takes the new bytes
                // and is no longer dirty, or a later flush would put the old ones back.
                if (file->bufferedSector - sector < whole) {
                    std::memcpy(file->buffer, in + (file->bufferedSector - sector) * sectorSize, sectorSize);
                    file->flags &= static_cast<uint8_t>(~kFlagDirty);
                }
                const uint32_t bytes = whole * sectorSize;
                in += bytes;
                file->pointer += bytes;
                *written += bytes;
                count -= bytes;
                continue;
            }
            if (file->bufferedSector != sector) {
                // Inside the file the rest of the sector holds bytes that must survive, so it is
                // read first.
                if (file->pointer < file->size) {
                    if (LogDiskRead(file->buffer, sector, 1) != LOG_DISK_OK) return Abort(file, FAT_ERR_DISK);
                } else {
                    std::memset(file->buffer, 0, sectorSize);  // nothing of another sector past the end
                }
                file->bufferedSector = sector;
            }
        }
        const uint32_t offset = file->pointer % sectorSize;
        uint32_t bytes = sectorSize - offset;
        if (bytes > count) bytes = count;
        std::memcpy(file->buffer + offset, in, bytes);
        // Stays in memory until the pointer reaches another sector, a seek needs the buffer, or
        // the file is synced.
        file->flags |= kFlagDirty;
        in += bytes;
        file->pointer += bytes;
        *written += bytes;
        count -= bytes;
    }
    // Writing inside the file leaves its size alone; only a pointer beyond the old end moves it. A
    // short write is counted up to where it stopped.
    if (file->pointer > file->size) file->size = file->pointer;
    file->flags |= kFlagWritten;
    FatUnlockVolume(volume);
    return FAT_OK;
}

// Moves the pointer and keeps the two things FatRead and FatWrite rely on: the current cluster
// holds the byte before the pointer, and the buffer holds the pointer's sector unless the pointer
// is at a sector start. A file open for writing grows when the target lies past its end; otherwise
// the target is cut to the size.
FatResult FatSeek(_KOV_SFatFile* file, uint32_t offset) {
    const FatResult locked = LockFile(file);
    if (locked != FAT_OK) return locked;
    _KOV_SFatVolume* volume = file->volume;
    const bool writing = file->flags & FAT_MODE_WRITE;
    if (offset > file->size && !writing) offset = file->size;
    const uint32_t previous = file->pointer;
    const uint32_t sectorSize = volume->sectorSize;
    const uint32_t clusterBytes = uint32_t{volume->clusterSize} * sectorSize;
    uint32_t sector = 0;
    file->pointer = 0;
    if (offset > 0) {
        uint32_t cluster;
        // One is taken off both positions because a pointer at a cluster's very end still belongs
        // to that cluster. With 4096-byte clusters, going from 5000 to 9000 compares 2 with 1 and
        // goes on from the current cluster; a step back to 3000 compares 0 with 1 and starts over,
        // since links lead only forward.
        if (previous > 0 && (offset - 1) / clusterBytes >= (previous - 1) / clusterBytes) {
            // The target lies in or after the current cluster: go on from there.
            file->pointer = (previous - 1) & ~(clusterBytes - 1);
            // The offset now counts from the start of the current cluster. For the move from 5000
            // to 9000 the pointer is 4096 and 4904 bytes remain; one more link makes that 8192 and
            // 808.
            offset -= file->pointer;
            cluster = file->currentCluster;
        } else {
            cluster = file->startCluster;
            if (cluster == 0 && writing) {
                cluster = FatCreateChain(volume, 0);
                if (cluster == FAT_CHAIN_BROKEN) return Abort(file, FAT_ERR_INTERNAL);
                if (cluster == FAT_CHAIN_DISK_ERROR) return Abort(file, FAT_ERR_DISK);
                file->startCluster = cluster;
            }
            file->currentCluster = cluster;
        }
        if (cluster != 0) {
            // Strictly greater: an offset equal to the cluster size stays at the end of this
            // cluster, and the next one is entered only when a byte of it is used.
            while (offset > clusterBytes) {
                if (writing) {
                    cluster = FatCreateChain(volume, cluster);
                    if (cluster == FAT_CHAIN_FULL) {  // stop at the last cluster
                        // With the volume full, the pointer ends at the end of the last cluster,
                        // short of the target, and the call still answers FAT_OK. A caller that
                        // reserves room must check the pointer.
                        offset = clusterBytes;
                        break;
                    }
                } else {
                    cluster = FatGetEntry(volume, cluster);
                }
                if (cluster == FAT_CHAIN_DISK_ERROR) return Abort(file, FAT_ERR_DISK);
                if (cluster <= FAT_CHAIN_BROKEN || cluster >= volume->fatEntries) return Abort(file, FAT_ERR_INTERNAL);
                file->currentCluster = cluster;
                file->pointer += clusterBytes;
                offset -= clusterBytes;
            }
            file->pointer += offset;
            // Only a target inside a sector needs the buffer. With 808 bytes left and 512-byte
            // sectors, that is the cluster's second sector.
            if (offset % sectorSize != 0) {
                sector = FatClusterToSector(volume, cluster);
                if (sector == 0) return Abort(file, FAT_ERR_INTERNAL);
                sector += offset / sectorSize;
            }
        } else if (!writing) {
            return Abort(file, FAT_ERR_INTERNAL);  // a size without a cluster
        }
    }
    // Unsaved bytes of the old sector are flushed first; a target in the sector already buffered
    // needs no disk access.
    if (file->pointer % sectorSize != 0 && sector != file->bufferedSector) {
        if (FlushBuffer(file) != FAT_OK) return Abort(file, FAT_ERR_DISK);
        if (LogDiskRead(file->buffer, sector, 1) != LOG_DISK_OK) return Abort(file, FAT_ERR_DISK);
        file->bufferedSector = sector;
    }
    // Growing by a seek takes clusters and raises the size but writes no data into them.
    if (file->pointer > file->size) {
        file->size = file->pointer;
        file->flags |= kFlagWritten;
    }
    FatUnlockVolume(volume);
    return FAT_OK;
}

// Saves the buffer and the directory entry while the file stays open. Until this or FatClose runs,
// a grown size is known only to the file object.
FatResult FatSync(_KOV_SFatFile* file) {
    const FatResult locked = LockFile(file);
    if (locked != FAT_OK) return locked;
    const FatResult result = SyncLocked(file);
    FatUnlockVolume(file->volume);
    return result;
}

FatResult FatClose(_KOV_SFatFile* file) {
    const FatResult locked = LockFile(file);
    if (locked != FAT_OK) return locked;
    _KOV_SFatVolume* volume = file->volume;
    const FatResult result = SyncLocked(file);
    // The object lets go of the volume only after a successful sync, so after a failed one it
    // still has its unsaved state.
    if (result == FAT_OK) file->volume = nullptr;
    FatUnlockVolume(volume);
    return result;
}

// Leaves the object on the directory's first entry. A failure clears its volume, and a missing
// last segment is reported as a missing path.
FatResult FatOpenDir(_KOV_SFatDir* dir, const wchar_t* path) {
    if (dir == nullptr || path == nullptr) return FAT_ERR_INVALID_OBJECT;
    _KOV_SFatVolume* volume;
    const FatResult found = FatFindVolume(&path, &volume, false);
    if (found != FAT_OK) {
        dir->volume = nullptr;
        return found;
    }
    dir->volume = volume;
    FatResult result = FollowPath(dir, path);
    if (result == FAT_OK) {
        if (dir->entry != FAT_NO_ENTRY) {
            const uint8_t* entry = Entry(dir);
            if (entry[11] & FAT_ATTR_DIRECTORY) {
                // FollowPath stopped in the parent; from here the object stands for the directory
                // that was named.
                dir->startCluster = LoadCluster(volume, entry);
            } else {
                result = FAT_ERR_NO_PATH;
            }
        }
        if (result == FAT_OK) {
            dir->mountId = volume->mountId;
            result = DirSeek(dir, 0);
        }
    }
    if (result == FAT_ERR_NO_FILE) result = FAT_ERR_NO_PATH;
    if (result != FAT_OK) dir->volume = nullptr;
    FatUnlockVolume(volume);
    return result;
}

// Nothing is written: clearing the volume is all it takes to close a listing.
FatResult FatCloseDir(_KOV_SFatDir* dir) {
    if (dir == nullptr) return FAT_ERR_INVALID_OBJECT;
    const FatResult locked = FatLockObject(dir->volume, dir->mountId);
    if (locked != FAT_OK) return locked;
    _KOV_SFatVolume* volume = dir->volume;
    dir->volume = nullptr;
    FatUnlockVolume(volume);
    return FAT_OK;
}

// Answers one entry and moves on to the next. A null info rewinds to the first entry; the end is
// FAT_OK with an empty name, and it stays so for further calls.
FatResult FatReadDir(_KOV_SFatDir* dir, _KOV_SFatFileInfo* info) {
    if (dir == nullptr) return FAT_ERR_INVALID_OBJECT;
    const FatResult locked = FatLockObject(dir->volume, dir->mountId);
    if (locked != FAT_OK) return locked;
    FatResult result;
    if (info == nullptr) {
        result = DirSeek(dir, 0);
    } else {
        result = DirRead(dir);
        if (result == FAT_ERR_NO_FILE) result = FAT_OK;  // the end: an empty name
        if (result == FAT_OK) {
            // Copied out before the move to the next entry, which may load another sector into the
            // window.
            GetFileInfo(dir, info);
            if (dir->currentSector != 0) {
                result = DirNext(dir, false);
                if (result == FAT_ERR_NO_FILE) {
                    // The entry just read was the last. It is still answered, and the next call
                    // reports the end.
                    dir->currentSector = 0;
                    result = FAT_OK;
                }
            }
        }
    }
    FatUnlockVolume(dir->volume);
    return result;
}

FatResult FatFindFirst(_KOV_SFatDir* dir, _KOV_SFatFileInfo* info, const wchar_t* path, const wchar_t* pattern) {
    if (dir == nullptr) return FAT_ERR_INVALID_OBJECT;
    dir->volume = nullptr;
    if (info == nullptr || pattern == nullptr) return FAT_ERR_INVALID_OBJECT;
    const size_t length = std::wcslen(pattern);
    if (length >= FAT_PATTERN_LIMIT) return FAT_ERR_INVALID_NAME;
    // The pattern is copied with its terminating zero, so the caller's string need not outlive the
    // call.
    std::wmemcpy(dir->pattern, pattern, length + 1);
    const FatResult opened = FatOpenDir(dir, path);
    if (opened != FAT_OK) return opened;
    return FatFindNext(dir, info);
}

// Reads on until a name fits the pattern kept in the object. No further match is reported as
// FAT_OK with an empty name, so callers test the name as well as the result.
FatResult FatFindNext(_KOV_SFatDir* dir, _KOV_SFatFileInfo* info) {
    if (dir == nullptr || info == nullptr) return FAT_ERR_INVALID_OBJECT;
    for (;;) {
        const FatResult result = FatReadDir(dir, info);
        if (result != FAT_OK || info->name[0] == L'\0') return result;
        if (FatMatchPattern(dir->pattern, info->name, 0, false)) return FAT_OK;
    }
}

namespace {

// One character of a name or pattern: a to z folded to upper case, a
// double-byte pair as one value.
unsigned NextCharacter(const wchar_t** text) {
    // At the end of the text this answers 0 and still steps past the terminator, so a caller must
    // not read on after a 0.
    unsigned c = static_cast<unsigned>(*(*text)++);
    // A lead byte right before the end counts as a character by itself, which keeps the terminator
    // from being swallowed.
    if (IsLeadByte(c) && **text != L'\0') {
        c = c << 8 | static_cast<unsigned>(*(*text)++);
    } else if (c >= 'a' && c <= 'z') {
        c -= 0x20;
    }
    return c;
}

}  // namespace

// Matches the whole name. skip is the number of "?" still to be used up and any tells that a "*"
// came before the pattern; callers start with 0 and false. For "A*.TXT" and "AB12.TXT" the A
// matches, then a recursive call looks for ".TXT" from B, 1, 2 and the dot, where it fits.
bool FatMatchPattern(const wchar_t* pattern, const wchar_t* name, int skip, bool any) {
    while (skip-- > 0) {
        if (NextCharacter(&name) == 0) return false;  // the name ended first
    }
    // A "*" at the end takes whatever is left of the name.
    if (*pattern == L'\0' && any) return true;
    unsigned nameChar;
    do {
        // A fresh try from the current start of the name; with any set, a failed try is repeated
        // one character further on.
        const wchar_t* p = pattern;
        const wchar_t* n = name;
        for (;;) {
            if (*p == L'?' || *p == L'*') {
                // A run of wildcards is folded into one count and one star flag, as their order
                // makes no difference: "?*" and "*?" both ask for at least one character.
                int count = 0;
                bool star = false;
                do {
                    if (*p++ == L'?') {
                        ++count;
                    } else {
                        star = true;
                    }
                } while (*p == L'?' || *p == L'*');
                if (FatMatchPattern(p, n, count, star)) return true;
                // When the name is used up here, the 0 ends the outer loop, since later starts
                // would have even less to match.
                nameChar = static_cast<unsigned>(*n);
                break;
            }
            const unsigned patternChar = NextCharacter(&p);
            nameChar = NextCharacter(&n);
            if (patternChar != nameChar) break;
            // Both ended together; a name with characters left over does not match.
            if (patternChar == 0) return true;
        }
        // Moves by a whole character, so a try never starts in the middle of a double-byte pair.
        NextCharacter(&name);
    } while (any && nameChar != 0);
    return false;
}

// With a null info this only tests whether the path exists. The root has no entry to describe and
// answers FAT_ERR_INVALID_NAME.
FatResult FatStat(const wchar_t* path, _KOV_SFatFileInfo* info) {
    if (path == nullptr) return FAT_ERR_INVALID_OBJECT;
    _KOV_SFatVolume* volume;
    const FatResult found = FatFindVolume(&path, &volume, false);
    if (found != FAT_OK) return found;
    _KOV_SFatDir dir;
    dir.volume = volume;
    FatResult result = FollowPath(&dir, path);
    if (result == FAT_OK) {
        if (dir.entry == FAT_NO_ENTRY) {
            result = FAT_ERR_INVALID_NAME;
        } else if (info != nullptr) {
            GetFileInfo(&dir, info);
        }
    }
    FatUnlockVolume(volume);
    return result;
}

// Removes a file or an empty folder. The entry goes first and its clusters after it: if the work
// stops between the two, clusters are lost, but no entry is left pointing at freed ones.
FatResult FatUnlink(const wchar_t* path) {
    if (path == nullptr) return FAT_ERR_INVALID_OBJECT;
    _KOV_SFatVolume* volume;
    const FatResult found = FatFindVolume(&path, &volume, true);
    if (found != FAT_OK) return found;
    _KOV_SFatDir dir;
    dir.volume = volume;
    FatResult result = FollowPath(&dir, path);
    if (result == FAT_OK && ((dir.name[11] & kNameDot) || dir.entry == FAT_NO_ENTRY)) result = FAT_ERR_INVALID_NAME;
    uint32_t chain = 0;
    if (result == FAT_OK) {
        const uint8_t* entry = Entry(&dir);
        const uint8_t attributes = entry[11];
        // Taken now because DirRemove wipes the entry, and with it the only record of the first
        // cluster.
        chain = LoadCluster(volume, entry);
        if (attributes & FAT_ATTR_READ_ONLY) {
            result = FAT_ERR_DENIED;
        } else if ((attributes & FAT_ATTR_DIRECTORY) && chain != 0) {
            // Relative paths start in the current directory, so it has to stay.
            if (chain == volume->currentDir) {
                result = FAT_ERR_DENIED;
            } else {
                // Only an empty directory goes: nothing visible after its dot entries.
                _KOV_SFatDir inner;
                inner.volume = volume;
                inner.startCluster = chain;
                // Entries 0 and 1 are "." and "..", so the search for content starts at 2.
                result = DirSeek(&inner, 2);
                if (result == FAT_OK) result = DirRead(&inner);
                if (result == FAT_OK) {
                    result = FAT_ERR_DENIED;
                } else if (result == FAT_ERR_NO_FILE) {
                    result = FAT_OK;
                }
            }
        }
    }
    // The look into the folder may have moved the window; DirRemove loads the entry's sector again
    // itself.
    if (result == FAT_OK) result = DirRemove(&dir);
    if (result == FAT_OK && chain != 0) result = FatRemoveChain(volume, chain);
    if (result == FAT_OK) result = FatSyncVolume(volume);
    FatUnlockVolume(volume);
    return result;
}

// Builds the new folder's cluster completely before its name is entered in the parent, so a
// failure on the way leaves no entry pointing to unprepared data.
FatResult FatMakeDir(const wchar_t* path) {
    if (path == nullptr) return FAT_ERR_INVALID_OBJECT;
    const uint32_t stamp = LogDiskFatTime();
    _KOV_SFatVolume* volume;
    const FatResult found = FatFindVolume(&path, &volume, true);
    if (found != FAT_OK) return found;
    _KOV_SFatDir dir;
    dir.volume = volume;
    FatResult result = FollowPath(&dir, path);
    if (result == FAT_OK) result = dir.entry == FAT_NO_ENTRY ? FAT_ERR_INVALID_NAME : FAT_ERR_EXIST;
    if (result == FAT_ERR_NO_FILE && (dir.name[11] & kNameDot)) result = FAT_ERR_INVALID_NAME;
    // The wanted case: the last name is free, and the object still has the parent and the parsed
    // name.
    if (result == FAT_ERR_NO_FILE) {
        const uint32_t cluster = FatCreateChain(volume, 0);
        result = ChainResult(cluster);
        // Unsaved changes in the window go to disk before the window is used to build the new
        // folder's first sector.
        if (result == FAT_OK) result = FatSyncWindow(volume);
        if (result == FAT_OK) {
            uint8_t* entries = volume->window;
            std::memset(entries, 0, volume->sectorSize);
            std::memset(entries, ' ', 11);
            entries[0] = '.';
            entries[11] = FAT_ATTR_DIRECTORY;
            StoreLe32(entries + 22, stamp);
            StoreCluster(entries, cluster);
            // The "." entry is copied to make "..", which then needs only a second dot and the
            // parent's cluster.
            std::memcpy(entries + 32, entries, 32);
            entries[33] = '.';
            uint32_t parent = dir.startCluster;
            // A ".." that leads to the root stores 0 on FAT32 too, not the root's real cluster
            // number.
            if (volume->type == FAT_TYPE_FAT32 && parent == volume->rootBase) parent = 0;
            StoreCluster(entries + 32, parent);
            // Must come before DirRegister, which loads the parent's sectors into the same window.
            result = FatInitSectors(volume, FatClusterToSector(volume, cluster), volume->clusterSize);
        }
        if (result == FAT_OK) result = DirRegister(&dir);
        if (result == FAT_OK) {
            uint8_t* entry = Entry(&dir);
            StoreLe32(entry + 22, stamp);
            // DirRegister has left the entry with a name and zeros; cluster, time and attribute
            // are filled in while it is still in the window.
            StoreCluster(entry, cluster);
            entry[11] = FAT_ATTR_DIRECTORY;
            volume->windowDirty = 1;
            result = FatSyncVolume(volume);
        } else if (cluster >= 2 && cluster != FAT_CHAIN_DISK_ERROR) {
            // Nothing names the new cluster: give it back. Failing that, it stays
            // allocated and unnamed, which a disk check reclaims; the caller has
            // the first failure already.
            if (FatRemoveChain(volume, cluster) != FAT_OK || FatSyncVolume(volume) != FAT_OK) {
                LOG_WARN("fat", "new folder's cluster %u not freed after a failed mkdir", cluster);
            }
        }
    }
    FatUnlockVolume(volume);
    return result;
}
