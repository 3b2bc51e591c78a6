#pragma once
// Files as the program's Windows-shaped code sees them: wide paths (either
// '\' or '/' separates folders), directory enumeration with the Windows
// wildcard rules, 100 ns file times since 1601 (UTC) and a few attributes.
// File names on disk are UTF-8; a name that is not valid UTF-8 or longer
// than MAX_PATH - 1 characters cannot be named by the program and is skipped.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/winTypes.h"

constexpr int MAX_PATH = 260;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;

// 100 ns units since 1601-01-01 00:00 UTC.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;  // the birth time where the file system keeps one, else the last write
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    wchar_t cFileName[MAX_PATH];
};

namespace plat {

inline uint64_t FileTimeValue(const FILETIME& t) {
    return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}
inline FILETIME MakeFileTime(uint64_t value) {
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}
// Seconds and nanoseconds since 1970 (UTC) <-> file time.
FILETIME UnixToFileTime(int64_t seconds, long nanoseconds);
void FileTimeToUnix(const FILETIME& t, int64_t* seconds, long* nanoseconds);

// The byte path for the file system: separators become '/', text becomes
// UTF-8. False for an empty path or text that has no UTF-8 form.
bool ToSystemPath(const wchar_t* path, std::string* out);
bool ToSystemPath(const std::wstring& path, std::string* out);

// Windows wildcard match of one file name, case-insensitive: '*' any run of
// characters, '?' one character (trailing '?'s also match nothing). A '*'
// just before a '.' does not run past the name's last dot, and a '.' at the
// end of the pattern or before '*' or '?' also matches the end of a name: so
// "*." matches names without an extension and "*.*" every name.
bool WildcardMatch(const std::wstring& pattern, const std::wstring& name);

// A directory search: "folder\pattern". The folder part names an existing
// folder (each element is matched case-insensitively when it does not exist
// as written); the last element is a wildcard pattern or a plain name. The
// matches are read at once and handed out in name order; "." and ".." are
// left out.
class FindSearch {
public:
    // Null when nothing matches.
    static std::unique_ptr<FindSearch> First(const wchar_t* pattern, WIN32_FIND_DATAW* data);
    // False at the end.
    bool Next(WIN32_FIND_DATAW* data);

private:
    std::vector<WIN32_FIND_DATAW> m_entries;
    size_t m_next = 0;
};

// Find data of one existing path (file or folder); false when it does not exist.
bool StatPath(const wchar_t* path, WIN32_FIND_DATAW* data);

// Creation, last access and last write time of a file.
bool GetFileTimes(const wchar_t* path, FILETIME* creation, FILETIME* access, FILETIME* write);
// Sets the last access and last write time (Linux keeps no settable creation
// time). Returns 0 on success, else the errno value.
int SetFileTimes(const wchar_t* path, const FILETIME& access, const FILETIME& write);

// Total and free bytes of the file system holding path.
bool DiskSpace(const wchar_t* path, uint64_t* totalBytes, uint64_t* freeBytes);

// The helpers below take file-system paths (UTF-8, '/').

// The content of a regular file of 1 to maxBytes bytes; false otherwise.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string* content);
// Files are replaced whole with platform/replaceFile.h.

// Creates and deletes an empty file named prefix + a unique part in folder.
// A read-only medium (EROFS) and a folder this user may not write (EACCES,
// EPERM) are told apart: only the first is the card's write protection.
enum class ProbeResult { Created, ReadOnlyMedium, AccessDenied, NameTaken, Failed };
ProbeResult ProbeCreate(const std::string& folder, const std::string& prefix);

// $XDG_CONFIG_HOME when it is absolute, else the home folder's .config; ""
// when there is no home folder.
std::string UserConfigHome();
// The same rule for $XDG_STATE_HOME (~/.local/state) and $XDG_CACHE_HOME (~/.cache).
std::string UserStateHome();
std::string UserCacheHome();
// The desktop's Documents and Pictures folders (XDG user folders), else the
// home folder; "" when there is no home folder.
enum class UserFolder { Documents, Pictures };
std::string UserSpecialFolder(UserFolder which);
// Whether inner is the folder outer itself or lies under it, compared by
// device and inode (so links and other spellings of one folder match).
// False when either cannot be read.
bool IsSameOrInsideFolder(const std::string& inner, const std::string& outer);
// Creates every missing folder of path (mode 0700); failures show later.
void MakeFolders(const std::string& path);
// Makes the folder (mode 0700) when missing; true when it is, itself and not
// through a link, a folder of this user that nobody else may enter. A
// trailing '/' is no way past the check on a link.
bool MakePrivateFolder(const std::string& folder);
// The path with every element that exists spelled as the file system spells
// it (an element not found as written is matched without regard to case); the
// elements from the first missing one on stay as written. Media written by
// other systems (cards, copies of them) spell names in their own case.
std::string ResolvePathCase(const std::string& path);
bool CanonicalPath(const std::string& path, std::string* out);
// Whether anything (file, folder, device) exists at path, as written.
bool PathExists(const std::string& path);
// Removes a file or link (never a folder): 0, or the errno (ENOENT when
// there was none).
int RemoveFile(const std::string& path);
// Size of a regular file.
bool FileSize(const std::string& path, uint64_t* bytes);
bool IsDirectoryPath(const std::string& path);

}  // namespace plat
