#include "recording/fat/logDisk.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/codePage.h"
#include "runtime/diagLog.h"

namespace {

constexpr size_t kPathLimit = 260;  // characters, the terminating zero included

// Process-wide state of the one image; the mutex only guards these fields,
// never a transfer.
std::mutex g_stateMutex;
std::string g_imagePath;
uint8_t g_status = LOG_DISK_NOT_INITIALISED;
uint64_t g_imageSize = 0;

// Empty when there is none, or when no memory is left to copy it: the FAT
// code answers result codes and never lets an exception through.
std::string ImagePath() noexcept {
    try {
        std::lock_guard<std::mutex> guard(g_stateMutex);
        return g_imagePath;
    } catch (...) {
        return std::string();
    }
}

// The entry of `folder` whose name equals `name` ignoring ASCII case; the exact
// spelling when none exists (the image may be about to be created).
std::string FindEntry(const std::string& folder, const char* name) {
    std::string found = name;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (strcasecmp(entry->d_name, name) == 0) {
                found = entry->d_name;
                if (strcmp(entry->d_name, name) == 0) break;  // the exact spelling wins
            }
        }
        closedir(dir);
    }
    return folder + "/" + found;
}

// While a thread holds a volume lock, its transfers share one opening of the
// image: an operation (a mount, a read, a directory walk) makes tens of
// transfers, and opening, checking and closing the image around each one
// was most of its cost. The image is closed when the thread lets go of its
// last volume lock, so it is still never held open between operations.
struct HeldImage {
    int locks = 0;  // volume locks this thread holds, re-entries included
    std::string path;
    int readFd = -1;
    int writeFd = -1;
    uint64_t writableBytes = 0;  // whole sectors of the image when writeFd was opened
};
thread_local HeldImage t_held;

void CloseHeld(HeldImage& held) {
    for (int* fd : {&held.readFd, &held.writeFd}) {
        if (*fd >= 0 && close(*fd) != 0) LOG_WARN("fat", "closing the log image failed: %s", std::strerror(errno));
        *fd = -1;
    }
}

// An opening of the image for one transfer: the held one when the thread
// holds a volume lock (`closeAfter` false), else a new one the caller closes.
// -1 when the image cannot be opened.
int OpenImage(const std::string& path, bool writing, uint64_t& writableBytes, bool& closeAfter) {
    HeldImage& held = t_held;
    closeAfter = held.locks == 0;
    if (!closeAfter && held.path != path) {  // another card was chosen meanwhile
        CloseHeld(held);
        held.path = path;
    }
    int& fd = writing ? held.writeFd : held.readFd;
    if (!closeAfter && fd >= 0) {
        writableBytes = held.writableBytes;
        return fd;
    }
    const int opened = open(path.c_str(), (writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (opened < 0) return -1;
    if (writing) {
        // A write past the last whole sector would make the image grow.
        struct stat info {};
        if (fstat(opened, &info) != 0) {
            close(opened);
            return -1;
        }
        writableBytes = static_cast<uint64_t>(info.st_size) / LOG_DISK_SECTOR_SIZE * LOG_DISK_SECTOR_SIZE;
    }
    if (!closeAfter) {
        fd = opened;
        if (writing) held.writableBytes = writableBytes;
    }
    return opened;
}

int Transfer(uint8_t* buffer, uint32_t sector, uint32_t count, bool writing) {
    if (buffer == nullptr || count == 0) return LOG_DISK_ERROR;
    const std::string path = ImagePath();
    if (path.empty()) return LOG_DISK_ERROR;
    uint64_t writableBytes = 0;
    bool closeAfter = true;
    const int fd = OpenImage(path, writing, writableBytes, closeAfter);
    if (fd < 0) return LOG_DISK_ERROR;
    const uint64_t first = static_cast<uint64_t>(sector) * LOG_DISK_SECTOR_SIZE;
    const uint64_t bytes = static_cast<uint64_t>(count) * LOG_DISK_SECTOR_SIZE;
    bool ok = !writing || first + bytes <= writableBytes;
    ok = ok && LogDiskTransferAll(fd, buffer, bytes, first, writing);
    if (closeAfter) {
        if (close(fd) != 0) ok = false;
    } else if (!ok) {
        CloseHeld(t_held);  // the next transfer opens the image again, as a card put back needs
    }
    return ok ? LOG_DISK_OK : LOG_DISK_ERROR;
}

}  // namespace

bool SetLogImagePathFromFolder(const wchar_t* folder) noexcept {
    if (folder == nullptr || folder[0] == L'\0') return false;
    try {
        std::string root;
        if (!plat::WideToUtf8(folder, root)) return false;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        const std::string path = FindEntry(FindEntry(root, "LOG"), "log_system_file.bin");
        std::wstring widePath;
        if (!plat::Utf8ToWide(path, widePath) || widePath.size() + 1 > kPathLimit) return false;
        std::lock_guard<std::mutex> guard(g_stateMutex);
        g_imagePath = path;
        return true;
    } catch (...) {
        return false;
    }
}

uint8_t LogDiskInitialize() {
    const std::string path = ImagePath();
    struct stat info {};
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (fd >= 0) close(fd);
    std::lock_guard<std::mutex> guard(g_stateMutex);
    if (!ok) {
        g_imageSize = 0;
        return g_status | LOG_DISK_NOT_INITIALISED;
    }
    g_imageSize = static_cast<uint64_t>(info.st_size);
    g_status = 0;
    return g_status;
}

uint8_t LogDiskStatus() {
    std::lock_guard<std::mutex> guard(g_stateMutex);
    return g_status;
}

bool LogDiskTransferAll(int fd, uint8_t* data, size_t bytes, uint64_t position, bool writing) {
    while (bytes > 0) {
        const off_t at = static_cast<off_t>(position);
        ssize_t done = writing ? pwrite(fd, data, bytes, at) : pread(fd, data, bytes, at);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;  // an error, or the end of the image before the last byte
        data += done;
        bytes -= static_cast<size_t>(done);
        position += static_cast<uint64_t>(done);
    }
    return true;
}

int LogDiskRead(uint8_t* buffer, uint32_t sector, uint32_t count) { return Transfer(buffer, sector, count, false); }

int LogDiskWrite(const uint8_t* buffer, uint32_t sector, uint32_t count) {
    // The transfer only reads from the buffer when writing.
    return Transfer(const_cast<uint8_t*>(buffer), sector, count, true);
}

int LogDiskIoctl(uint8_t command, void* out) {
    uint64_t size;
    {
        std::lock_guard<std::mutex> guard(g_stateMutex);
        if (g_status & LOG_DISK_NOT_INITIALISED) return LOG_DISK_NOT_READY;
        size = g_imageSize;
    }
    switch (command) {
        case LOG_DISK_SYNC: return LOG_DISK_OK;
        case LOG_DISK_GET_SECTOR_COUNT: {
            if (out == nullptr) return LOG_DISK_BAD_PARAMETER;
            const uint64_t sectors = size / LOG_DISK_SECTOR_SIZE;
            const uint32_t count = sectors > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sectors);
            std::memcpy(out, &count, sizeof count);
            return LOG_DISK_OK;
        }
        case LOG_DISK_GET_SECTOR_SIZE: {
            if (out == nullptr) return LOG_DISK_BAD_PARAMETER;
            const uint16_t bytes = LOG_DISK_SECTOR_SIZE;
            std::memcpy(out, &bytes, sizeof bytes);
            return LOG_DISK_OK;
        }
        case LOG_DISK_GET_ERASE_BLOCK: {
            if (out == nullptr) return LOG_DISK_BAD_PARAMETER;
            const uint32_t block = 1;
            std::memcpy(out, &block, sizeof block);
            return LOG_DISK_OK;
        }
        default: return LOG_DISK_BAD_PARAMETER;
    }
}

uint32_t LogDiskFatTime() {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return LogDiskPackFatTime(local);
}

uint32_t LogDiskPackFatTime(const struct tm& local) {
    const int year = local.tm_year + 1900;
    if (year < 1980) return (1u << 21) | (1u << 16);  // the FAT epoch, 1980-01-01
    if (year > 2107) return 127u << 25 | 12u << 21 | 31u << 16 | 23u << 11 | 59u << 5 | 29u;  // its last second
    return static_cast<uint32_t>(year - 1980) << 25 | static_cast<uint32_t>(local.tm_mon + 1) << 21 |
           static_cast<uint32_t>(local.tm_mday) << 16 | static_cast<uint32_t>(local.tm_hour) << 11 |
           static_cast<uint32_t>(local.tm_min) << 5 | static_cast<uint32_t>(local.tm_sec / 2);
}

// A re-entrant lock with a timed wait, built on a plain mutex and a condition
// variable (the library's timed mutexes use waits that thread checkers cannot see).
struct _KOV_SFatLock {
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;
    int depth = 0;
    std::atomic<int> references{1};
};

int FatCreateLock(FatLockHandle* out) {
    if (out == nullptr) return 0;
    *out = new (std::nothrow) _KOV_SFatLock;
    return *out != nullptr ? 1 : 0;
}

void FatDeleteLock(FatLockHandle lock) { FatDropLock(lock); }

int FatRequestLock(FatLockHandle lock) {
    if (lock == nullptr) return 0;
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(lock->mutex);
    if (lock->depth > 0 && lock->owner == self) {
        ++lock->depth;
        ++t_held.locks;
        return 1;
    }
    if (!lock->released.wait_for(guard, std::chrono::milliseconds(FAT_LOCK_WAIT_MS),
                                 [&] { return lock->depth == 0; })) {
        return 0;
    }
    lock->owner = self;
    lock->depth = 1;
    ++t_held.locks;
    return 1;
}

void FatReleaseLock(FatLockHandle lock) {
    if (lock == nullptr) return;
    std::lock_guard<std::mutex> guard(lock->mutex);
    if (lock->depth == 0 || lock->owner != std::this_thread::get_id()) return;  // not ours to release
    if (--t_held.locks == 0) CloseHeld(t_held);
    if (--lock->depth == 0) {
        lock->owner = std::thread::id();
        lock->released.notify_one();
    }
}

void FatRetainLock(FatLockHandle lock) {
    if (lock != nullptr) lock->references.fetch_add(1, std::memory_order_relaxed);
}

void FatDropLock(FatLockHandle lock) {
    if (lock != nullptr && lock->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete lock;
}
