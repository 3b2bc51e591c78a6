#pragma once
// Sector access to the log image: the file "LOG/log_system_file.bin" on a card,
// which holds a whole FAT file system. The FAT module reads and writes the image
// only through these calls. The image is opened by the first transfer of an
// operation (while a thread holds a volume lock) and closed when the thread
// lets go of its last volume lock; a transfer outside any lock opens and closes
// it alone. It is never held open between operations, so a card can be removed
// between them.
#include <cstddef>
#include <cstdint>
#include <ctime>

// Bits of the disk status byte.
constexpr uint8_t LOG_DISK_NOT_INITIALISED = 0x01;  // set until the first successful initialisation
constexpr uint8_t LOG_DISK_WRITE_PROTECTED = 0x04;  // never set: a read-only card fails at the write

// Answers of LogDiskIoctl.
constexpr int LOG_DISK_OK = 0;
constexpr int LOG_DISK_ERROR = 1;
constexpr int LOG_DISK_NOT_READY = 3;
constexpr int LOG_DISK_BAD_PARAMETER = 4;

// Commands of LogDiskIoctl.
constexpr uint8_t LOG_DISK_SYNC = 0;              // nothing is buffered: answers 0
constexpr uint8_t LOG_DISK_GET_SECTOR_COUNT = 1;  // u32: image size / 512
constexpr uint8_t LOG_DISK_GET_SECTOR_SIZE = 2;   // u16: 512
constexpr uint8_t LOG_DISK_GET_ERASE_BLOCK = 3;   // u32: 1

constexpr unsigned LOG_DISK_SECTOR_SIZE = 512;

// Sets the image path to <folder>/LOG/log_system_file.bin, matching both names
// case-insensitively against what exists (a card written on another system may
// spell them differently). Refuses (false) a null or empty folder, a folder that
// cannot be converted to a file-system name, or a path of 260 characters or more.
bool SetLogImagePathFromFolder(const wchar_t* folder) noexcept;

// Opens the image to learn its size. Answers the status byte: on success 0; on
// failure the status with LOG_DISK_NOT_INITIALISED set, and the remembered size
// becomes 0 so that nothing is read from a stale geometry.
uint8_t LogDiskInitialize();
uint8_t LogDiskStatus();
// 0 on success, 1 on failure. A short transfer is a failure, and a write never
// reaches beyond the image's last whole sector: the image never grows.
int LogDiskRead(uint8_t* buffer, uint32_t sector, uint32_t count);
int LogDiskWrite(const uint8_t* buffer, uint32_t sector, uint32_t count);
int LogDiskIoctl(uint8_t command, void* out);
// All of bytes from or to an open descriptor at position, resuming after
// interruptions and partial transfers; false on an error or at its end.
bool LogDiskTransferAll(int fd, uint8_t* data, size_t bytes, uint64_t position, bool writing);
// The local time packed as a FAT date-time word: date in the high half, time in the low.
uint32_t LogDiskFatTime();
// The same packing of a given local time (years before 1980 give 1980-01-01 00:00:00).
uint32_t LogDiskPackFatTime(const struct tm& local);

// Volume locks: a re-entrant lock with a 1000 ms wait. The handle is shared
// between the volume that owns it and the operations that wait on it, so that a
// remount never frees a lock a waiter still stands on.
struct _KOV_SFatLock;
using FatLockHandle = _KOV_SFatLock*;
constexpr unsigned FAT_LOCK_WAIT_MS = 1000;

int FatCreateLock(FatLockHandle* out);   // 1 on success, 0 when it cannot be made
void FatDeleteLock(FatLockHandle lock);  // drops the creator's reference
int FatRequestLock(FatLockHandle lock);  // 1 when taken within 1000 ms, else 0
void FatReleaseLock(FatLockHandle lock);
// Reference counting for waiters (the FAT module pairs these around a wait).
void FatRetainLock(FatLockHandle lock);
void FatDropLock(FatLockHandle lock);
