#include "recording/fat/logImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>

#include "platform/codePage.h"
#include "recording/fat/fatFile.h"
#include "runtime/diagLog.h"

namespace {

constexpr size_t kPathLimit = 260;  // characters, the terminating zero included
constexpr unsigned kReadAhead = 4096;
const wchar_t kImageVolume[] = L"0:";

// The one volume object of the log image, registered as "0:" for the whole run.
_KOV_SFatVolume g_imageVolume{};
// Keeps a mount's three steps together when two threads mount at once.
std::mutex g_mounting;

}  // namespace

// A log opened through the layer: a file inside the image (the FAT file object
// has a volume) or a plain file. Lines are cut from a read-ahead block, so that
// reading a line costs one locked transfer of the image rather than one per byte.
// The block outlives seeks: a reader that goes back to a record it passed and
// then returns (the log player does so for every record) finds it still there
// instead of fetching it again.
struct _KOV_SLogFile {
    _KOV_SFatFile fat;
    int fd;                // the plain file, or -1
    long position;         // where the next read starts
    long aheadStart;       // file offset of the block's first byte
    unsigned aheadLength;  // bytes in the block, 0 when it holds none
    unsigned char ahead[kReadAhead];
};

namespace {

bool IsImage(const _KOV_SLogFile* file) { return file->fat.volume != nullptr; }

bool IsOpen(const _KOV_SLogFile* file) { return file != nullptr && (IsImage(file) || file->fd >= 0); }

// Moves an image file: it stops at its size, and the position follows. 0 or -1.
int SeekImage(_KOV_SLogFile* file, long target) {
    if (target > static_cast<long>(UINT32_MAX) || FatSeek(&file->fat, static_cast<uint32_t>(target)) != FAT_OK)
        return -1;
    file->position = static_cast<long>(file->fat.pointer);
    return 0;
}

// Reads from the backend at the read position, past the block. The count
// read, or -1. A plain file is read where asked without moving anything, so
// that a seek costs nothing until the next read.
long ReadBackend(_KOV_SLogFile* file, void* buffer, unsigned size) {
    if (IsImage(file)) {
        unsigned read = 0;
        if (static_cast<long>(file->fat.pointer) != file->position && SeekImage(file, file->position) != 0) return -1;
        return FatRead(&file->fat, buffer, size, &read) == FAT_OK ? static_cast<long>(read) : -1;
    }
    ssize_t read;
    do {
        read = pread(file->fd, buffer, size, file->position);
    } while (read < 0 && errno == EINTR);
    return read < 0 ? -1 : static_cast<long>(read);
}

// The bytes of the block from the read position on, fetching the block there
// when it does not hold that position: their count, 0 at the end, -1 on error.
long Ahead(_KOV_SLogFile* file) {
    if (file->position >= file->aheadStart && file->position - file->aheadStart < static_cast<long>(file->aheadLength))
        return file->aheadStart + static_cast<long>(file->aheadLength) - file->position;
    const long read = ReadBackend(file, file->ahead, kReadAhead);
    if (read <= 0) return read;
    file->aheadStart = file->position;
    file->aheadLength = static_cast<unsigned>(read);
    return read;
}

const unsigned char* AheadAtPosition(const _KOV_SLogFile* file) {
    return file->ahead + (file->position - file->aheadStart);
}

long BackendSize(_KOV_SLogFile* file) {
    if (IsImage(file)) return static_cast<long>(file->fat.size);
    struct stat info {};
    return fstat(file->fd, &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Opens a regular file only: a directory cannot be read and a FIFO could
// block forever. The descriptor, or -1.
int OpenPlain(const wchar_t* path) noexcept {
    std::string name;
    try {
        if (!plat::WideToUtf8(path, name)) return -1;
    } catch (...) {
        return -1;
    }
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int MountLogImage(const wchar_t* root) {
    std::lock_guard<std::mutex> guard(g_mounting);
    // Let the old registration go first, so that no operation still running on
    // it can read the new card's image under the old card's geometry.
    if (FatMount(nullptr, kImageVolume) != FAT_OK) return -1;
    if (!SetLogImagePathFromFolder(root)) return -1;
    if (FatMount(&g_imageVolume, kImageVolume) != FAT_OK) return -1;
    return kImageVolume[0];
}

int UnmountLogImage() {
    std::lock_guard<std::mutex> guard(g_mounting);
    return FatMount(nullptr, kImageVolume) == FAT_OK ? 0 : -1;
}

int FormatLogImage() { return FatMakeFileSystem() == FAT_OK ? 1 : 0; }

int IsLogImagePath(const wchar_t* path) {
    return path != nullptr && path[0] == kImageVolume[0] && path[1] == kImageVolume[1] ? 0 : -1;
}

int LogFileOpen(_KOV_SLogFile** out, const wchar_t* path) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (path == nullptr) return -1;
    const size_t length = std::wcslen(path);
    if (length == 0 || length >= kPathLimit) return -1;
    auto* file = new (std::nothrow) _KOV_SLogFile;
    if (file == nullptr) return -1;
    file->fat.volume = nullptr;
    file->fd = -1;
    file->position = file->aheadStart = 0;
    file->aheadLength = 0;
    bool opened;
    if (IsLogImagePath(path) == 0) {
        opened = FatOpen(&file->fat, path, FAT_MODE_READ) == FAT_OK;
    } else {
        file->fd = OpenPlain(path);
        opened = file->fd >= 0;
    }
    if (!opened) {
        delete file;
        return -1;
    }
    *out = file;
    return 0;
}

int LogFileClose(_KOV_SLogFile* file) {
    if (file == nullptr) return -1;
    int result = -1;
    if (IsImage(file)) {
        result = FatClose(&file->fat) == FAT_OK ? 0 : -1;
    } else if (file->fd >= 0) {
        result = close(file->fd) == 0 ? 0 : -1;
    }
    delete file;
    return result;
}

int LogFileSeek(_KOV_SLogFile* file, int offset, int origin) {
    if (!IsOpen(file)) return -1;
    long base;
    switch (origin) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = file->position; break;
        case SEEK_END: base = BackendSize(file); break;
        default: return -1;
    }
    if (base < 0) return -1;
    const long target = base + offset;
    if (target < 0) return -1;  // before the start: the position stays
    // An image file is moved at once, so that a broken chain answers here; a
    // target inside the block needs no move, as the block is read from.
    const bool inBlock =
        target >= file->aheadStart && target - file->aheadStart <= static_cast<long>(file->aheadLength);
    if (IsImage(file) && !inBlock) return SeekImage(file, target);
    file->position = target;
    return 0;
}

long LogFileTell(_KOV_SLogFile* file) { return IsOpen(file) ? file->position : -1; }

int LogFileRead(void* buffer, unsigned size, _KOV_SLogFile* file) {
    if (!IsOpen(file) || (buffer == nullptr && size > 0)) return -1;
    if (size > INT_MAX) size = INT_MAX;
    auto* out = static_cast<unsigned char*>(buffer);
    unsigned done = 0;
    while (done < size) {
        const long ahead = Ahead(file);
        if (ahead < 0) return -1;
        if (ahead == 0) break;
        const unsigned taken = std::min(size - done, static_cast<unsigned>(ahead));
        std::memcpy(out + done, AheadAtPosition(file), taken);
        file->position += taken;
        done += taken;
    }
    return static_cast<int>(done);
}

char* LogFileGets(char* buffer, int size, _KOV_SLogFile* file) {
    if (!IsOpen(file) || buffer == nullptr || size < 2) return nullptr;
    int stored = 0;
    while (stored < size - 1) {
        const long ahead = Ahead(file);
        if (ahead < 0) {
            // The line so far is still given; the caller sees the end at the next call.
            LOG_WARN("logImage", "log read failed after %d bytes of a line", stored);
        }
        if (ahead <= 0) break;
        const char c = static_cast<char>(*AheadAtPosition(file));
        ++file->position;
        if (c == '\r') continue;  // CR LF and LF give the same line
        buffer[stored++] = c;
        if (c == '\n') break;
    }
    buffer[stored] = '\0';
    return stored > 0 ? buffer : nullptr;
}
