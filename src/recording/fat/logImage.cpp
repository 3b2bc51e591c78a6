#include "recording/fat/logImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
struct _KOV_SLogFile {
  _KOV_SFatFile fat;
  FILE* file;
  unsigned aheadPos;
  unsigned aheadLength;
  unsigned char ahead[kReadAhead];
};

namespace {

bool IsImage(const _KOV_SLogFile* file) { return file->fat.volume != nullptr; }

void DropReadAhead(_KOV_SLogFile* file) { file->aheadPos = file->aheadLength = 0; }

// Reads from the backend, past the read-ahead. The count read, or -1.
long ReadBackend(_KOV_SLogFile* file, void* buffer, unsigned size) {
  if (IsImage(file)) {
    unsigned read = 0;
    return FatRead(&file->fat, buffer, size, &read) == FAT_OK ? static_cast<long>(read) : -1;
  }
  const size_t read = std::fread(buffer, 1, size, file->file);
  return read == 0 && std::ferror(file->file) ? -1 : static_cast<long>(read);
}

long BackendPosition(_KOV_SLogFile* file) {
  return IsImage(file) ? static_cast<long>(file->fat.pointer) : std::ftell(file->file);
}

long BackendSize(_KOV_SLogFile* file) {
  if (IsImage(file)) return static_cast<long>(file->fat.size);
  struct stat info {};
  return fstat(fileno(file->file), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Opens a regular file only: a directory cannot be read and a FIFO could block forever.
FILE* OpenPlain(const wchar_t* path) noexcept {
  std::string name;
  try {
    if (!plat::WideToUtf8(path, name)) return nullptr;
  } catch (...) {
    return nullptr;
  }
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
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
  file->file = nullptr;
  DropReadAhead(file);
  bool opened;
  if (IsLogImagePath(path) == 0) {
    opened = FatOpen(&file->fat, path, FAT_MODE_READ) == FAT_OK;
  } else {
    file->file = OpenPlain(path);
    opened = file->file != nullptr;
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
  } else if (file->file != nullptr) {
    result = std::fclose(file->file) == 0 ? 0 : -1;
  }
  delete file;
  return result;
}

int LogFileSeek(_KOV_SLogFile* file, int offset, int origin) {
  if (file == nullptr || (!IsImage(file) && file->file == nullptr)) return -1;
  long base;
  switch (origin) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = LogFileTell(file);
      break;
    case SEEK_END:
      base = BackendSize(file);
      break;
    default:
      return -1;
  }
  if (base < 0) return -1;
  const long target = base + offset;
  if (target < 0) return -1;  // before the start: the position stays
  if (IsImage(file)) {
    if (target > static_cast<long>(UINT32_MAX) || FatSeek(&file->fat, static_cast<uint32_t>(target)) != FAT_OK) {
      return -1;
    }
  } else if (std::fseek(file->file, target, SEEK_SET) != 0) {
    return -1;
  }
  DropReadAhead(file);
  return 0;
}

long LogFileTell(_KOV_SLogFile* file) {
  if (file == nullptr || (!IsImage(file) && file->file == nullptr)) return -1;
  const long position = BackendPosition(file);
  return position < 0 ? -1 : position - static_cast<long>(file->aheadLength - file->aheadPos);
}

int LogFileRead(void* buffer, unsigned size, _KOV_SLogFile* file) {
  if (file == nullptr || (!IsImage(file) && file->file == nullptr) || (buffer == nullptr && size > 0)) return -1;
  if (size > INT_MAX) size = INT_MAX;
  unsigned taken = file->aheadLength - file->aheadPos;
  if (taken > size) taken = size;
  if (taken > 0) std::memcpy(buffer, file->ahead + file->aheadPos, taken);
  file->aheadPos += taken;
  if (taken == size) return static_cast<int>(taken);
  const long read = ReadBackend(file, static_cast<unsigned char*>(buffer) + taken, size - taken);
  return read < 0 ? -1 : static_cast<int>(taken + static_cast<unsigned>(read));
}

char* LogFileGets(char* buffer, int size, _KOV_SLogFile* file) {
  if (file == nullptr || (!IsImage(file) && file->file == nullptr) || buffer == nullptr || size < 2) return nullptr;
  int stored = 0;
  while (stored < size - 1) {
    if (file->aheadPos == file->aheadLength) {
      const long read = ReadBackend(file, file->ahead, kReadAhead);
      if (read < 0) {
        // The line so far is still given; the caller sees the end at the next call.
        LOG_WARN("logImage", "log read failed after %d bytes of a line", stored);
      }
      if (read <= 0) break;
      file->aheadPos = 0;
      file->aheadLength = static_cast<unsigned>(read);
    }
    const char c = static_cast<char>(file->ahead[file->aheadPos++]);
    if (c == '\r') continue;  // CR LF and LF give the same line
    buffer[stored++] = c;
    if (c == '\n') break;
  }
  buffer[stored] = '\0';
  return stored > 0 ? buffer : nullptr;
}
