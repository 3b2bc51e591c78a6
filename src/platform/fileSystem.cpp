/*
 * Offers Windows-style file calls on top of POSIX: wide paths with backslashes become UTF-8 with
 * slashes, and results come back as WIN32_FIND_DATAW and FILETIME. A search does its work in
 * FindSearch::First, which resolves the folder without regard to case, then collects and sorts the
 * matches; Next hands out the stored entries, and StatPath is a search for one plain name.
 * GetFileTimes, SetFileTimes and DiskSpace skip that lookup and need the path spelled as on disk.
 * The remaining functions take UTF-8 paths and cover whole-file reads, user folders, folder
 * creation and path comparison.
 */
#include "platform/fileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <glib.h>

#include "platform/codePage.h"

namespace plat {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600LL;
// A FILETIME counts units of 100 ns, ten million to the second.
constexpr int64_t kUnitsPerSecond = 10000000LL;

// Case folding for name comparisons: the letters of Latin, Greek and
// Cyrillic and the full-width Latin letters, independent of the locale (GTK
// sets one, and matching must not change with it).
wchar_t Fold(wchar_t c) {
    // The small letter lies 0x20 above the capital, as 'A' 0x41 and 'a' 0x61. 0xD7 is the
    // multiplication sign and 0x3A2 is unassigned, so both stay as they are.
    if ((c >= L'A' && c <= L'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F) || (c >= 0xFF21 && c <= 0xFF3A))
        return c + 0x20;
    // This Cyrillic row has its small letters 0x50 higher: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

// Folding maps one character to one character, so names of different length can never be equal.
bool SameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

FILETIME FromTimespec(int64_t seconds, uint32_t nanoseconds) {
    return UnixToFileTime(seconds, static_cast<long>(nanoseconds));
}

// Fills the find data of one path; name is the entry's own name.
bool Fill(const std::string& path, const std::wstring& name, WIN32_FIND_DATAW* data) {
    // The name and its terminator must fit in MAX_PATH characters; a longer name is refused, not
    // cut.
    if (name.empty() || name.size() >= MAX_PATH) return false;
    struct statx sx;
    // Without a no-follow flag a link is described by its target, and a link to nothing fails and
    // so drops out of a listing.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    std::memset(data, 0, sizeof *data);
    DWORD attributes = 0;
    if (S_ISDIR(sx.stx_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else {
        attributes |= FILE_ATTRIBUTE_ARCHIVE;
    }
    // Read-only means that nobody has a write bit: 0444 counts, 0644 does not. It does not tell
    // whether this process may write.
    if ((sx.stx_mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    if (name[0] == L'.') attributes |= FILE_ATTRIBUTE_HIDDEN;
    data->dwFileAttributes = attributes;
    data->ftLastWriteTime = FromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    data->ftLastAccessTime = FromTimespec(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    // Not every file system records a birth time; the returned mask tells, and the write time
    // stands in.
    data->ftCreationTime =
        (sx.stx_mask & STATX_BTIME) ? FromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : data->ftLastWriteTime;
    uint64_t size = S_ISDIR(sx.stx_mode) ? 0 : sx.stx_size;
    // A size of 5 GiB, 0x140000000, becomes high 1 and low 0x40000000.
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    std::wmemcpy(data->cFileName, name.c_str(), name.size() + 1);
    return true;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The entry of folder whose name equals name without regard to case, or "".
std::string FindFolded(const std::string& folder, const std::wstring& name) {
    // If several entries differ only in case, the first in directory order wins, and that order is
    // unspecified.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return {};
    std::string found;
    while (dirent* e = ::readdir(dir)) {
        std::wstring entry;
        if (Utf8ToWide(e->d_name, entry) && SameName(entry, name)) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The path with each element that exists spelled as on disk (as written
// when it exists so, else found without regard to case); from the first
// missing element on the rest stays as written. *whole: every element exists.
std::string ResolveElements(const std::string& path, bool* whole) {
    *whole = true;
    // A path that exists as written skips the walk. Otherwise "/card/dcim/new", with only
    // "/card/DCIM" on disk, becomes "/card/DCIM/new" with *whole false. A relative path comes out
    // of the walk with "./" in front.
    if (Exists(path)) return path;
    std::string resolved = path[0] == '/' ? "/" : ".";
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string element = path.substr(pos, end - pos);
        pos = end + 1;
        if (element.empty() || element == ".") continue;
        auto join = [&resolved](const std::string& name) {
            return resolved == "/" ? "/" + name : resolved + "/" + name;
        };
        std::string next = join(element);
        // After the first missing element *whole stays false, so later ones are appended without
        // touching the disk.
        if (*whole && !Exists(next)) {
            std::wstring wide;
            std::string actual;
            if (Utf8ToWide(element, wide)) actual = FindFolded(resolved, wide);
            if (actual.empty()) *whole = false;
            else next = join(actual);
        }
        resolved = next;
    }
    return resolved;
}

// The path of an existing folder as written, or found element by element
// without regard to case. Empty when it does not exist.
std::string ResolveFolder(const std::string& folder) {
    bool whole;
    std::string resolved = ResolveElements(folder, &whole);
    return whole ? resolved : std::string();
}

}  // namespace

// Unix time 0 gives 116444736000000000. Times before 1601 become 0, and anything finer than 100 ns
// is dropped.
FILETIME UnixToFileTime(int64_t seconds, long nanoseconds) {
    int64_t units = (seconds + kEpochDifference) * kUnitsPerSecond + nanoseconds / 100;
    return MakeFileTime(units < 0 ? 0 : static_cast<uint64_t>(units));
}

// The division is done on the unsigned count before the epoch is subtracted, so times before 1970
// get negative seconds but nanoseconds still from 0 to 999999900, the range a timespec needs.
void FileTimeToUnix(const FILETIME& t, int64_t* seconds, long* nanoseconds) {
    uint64_t units = FileTimeValue(t);
    *seconds = static_cast<int64_t>(units / kUnitsPerSecond) - kEpochDifference;
    *nanoseconds = static_cast<long>(units % kUnitsPerSecond) * 100;
}

// Every backslash counts as a separator, so a file with one in its name cannot be reached through
// here.
bool ToSystemPath(const std::wstring& path, std::string* out) {
    out->clear();
    if (path.empty()) return false;
    std::wstring slashed = path;
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    return WideToUtf8(slashed, *out);
}

bool ToSystemPath(const wchar_t* path, std::string* out) {
    // Building a wstring from a null pointer is undefined, so null is turned away first.
    if (path == nullptr) {
        out->clear();
        return false;
    }
    return ToSystemPath(std::wstring(path), out);
}

// Follows the DOS habits: "*.*" also matches "README", since the dot may match the end of the
// name, while "*." matches "README" but not "a.txt".
bool WildcardMatch(const std::wstring& pattern, const std::wstring& name) {
    const size_t P = pattern.size();
    const size_t N = name.size();
    // match[i][j]: pattern from i matches name from j. Dynamic programming keeps
    // patterns with many '*' linear in the name instead of exponential.
    std::vector<std::vector<char>> match(P + 1, std::vector<char>(N + 1, 0));
    match[P][N] = 1;
    const size_t lastDot = name.rfind(L'.');
    // Both loops run backwards because a cell depends on the next pattern row and, for '*', on the
    // next column of its own row.
    for (size_t i = P; i-- > 0;) {
        const wchar_t c = pattern[i];
        const wchar_t after = i + 1 < P ? pattern[i + 1] : L'\0';
        for (size_t j = N + 1; j-- > 0;) {
            bool m;
            if (c == L'*') {
                // Before a dot the star stops at the name's last dot, so that "*."
                // looks at the last extension rather than at any dot.
                m = match[i + 1][j] || (j < N && (after != L'.' || j != lastDot) && match[i][j + 1]);
            } else if (c == L'?') {
                m = (j < N && match[i + 1][j + 1]) || ((j == N || name[j] == L'.') && match[i + 1][j]);
            } else if (c == L'.' && (after == L'\0' || after == L'*' || after == L'?')) {
                // A dot that ends the pattern or leads its wildcards also matches the
                // end of a name without an extension.
                m = (j == N && match[i + 1][j]) || (j < N && name[j] == L'.' && match[i + 1][j + 1]);
            } else {
                m = j < N && Fold(c) == Fold(name[j]) && match[i + 1][j + 1];
            }
            match[i][j] = m;
        }
    }
    return match[0][0];
}

std::unique_ptr<FindSearch> FindSearch::First(const wchar_t* pattern, WIN32_FIND_DATAW* data) {
    std::string path;
    if (!ToSystemPath(pattern, &path)) return nullptr;
    size_t slash = path.rfind('/');
    // Only the last element may hold wildcards. "a.txt" is looked up in ".", "/a.txt" in "/", and
    // a path that ends in a slash leaves no last element and fails.
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    std::wstring wideLast;
    if (last.empty() || !Utf8ToWide(last, wideLast)) return nullptr;
    folder = ResolveFolder(folder);
    if (folder.empty()) return nullptr;
    const std::string prefix = folder == "/" ? "/" : folder + "/";

    auto search = std::unique_ptr<FindSearch>(new FindSearch);
    WIN32_FIND_DATAW entry;
    // The exact spelling is tried first, so "A.txt" and "a.txt" in one folder can each be reached.
    if (wideLast.find_first_of(L"*?") == std::wstring::npos) {
        // A plain name: the one entry it names.
        std::string actual = Exists(prefix + last) ? last : FindFolded(folder, wideLast);
        std::wstring name;
        if (!actual.empty() && actual != "." && actual != ".." && Utf8ToWide(actual, name) &&
            Fill(prefix + actual, name, &entry))
            search->m_entries.push_back(entry);
    } else if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            std::wstring name;
            // An entry that cannot be converted or described is left out; it does not end the
            // search.
            if (!Utf8ToWide(e->d_name, name) || !WildcardMatch(wideLast, name)) continue;
            if (Fill(prefix + e->d_name, name, &entry)) search->m_entries.push_back(entry);
        }
        ::closedir(dir);
    }
    // An empty result is null, so a returned search has at least one entry.
    if (search->m_entries.empty()) return nullptr;
    // Directory order is arbitrary; this makes results repeatable. Comparison is by character
    // code, so "B" comes before "a".
    std::sort(
        search->m_entries.begin(), search->m_entries.end(),
        [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) { return std::wcscmp(a.cFileName, b.cFileName) < 0; });
    *data = search->m_entries[0];
    search->m_next = 1;
    return search;
}

// Entries are those First found: later changes on disk do not show. At the end *data is left
// alone.
bool FindSearch::Next(WIN32_FIND_DATAW* data) {
    if (m_next >= m_entries.size()) return false;
    *data = m_entries[m_next++];
    return true;
}

bool StatPath(const wchar_t* path, WIN32_FIND_DATAW* data) {
    WIN32_FIND_DATAW found;
    std::unique_ptr<FindSearch> search;
    std::string bytes;
    // Wildcards in a path that should name one entry would match others.
    if (!ToSystemPath(path, &bytes) || bytes.find_first_of("*?") != std::string::npos) return false;
    // Gives the lookup without regard to case, but also its limits: "/" and paths with a trailing
    // slash are not found.
    search = FindSearch::First(path, &found);
    if (!search) return false;
    *data = found;
    return true;
}

bool GetFileTimes(const wchar_t* path, FILETIME* creation, FILETIME* access, FILETIME* write) {
    std::string bytes;
    if (!ToSystemPath(path, &bytes)) return false;
    int fd = ::open(bytes.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct statx sx;
    // Asks the open descriptor, so all three times belong to the same file. Opening it needs read
    // permission.
    bool ok = statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0;
    ::close(fd);
    if (!ok) return false;
    *write = FromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    *access = FromTimespec(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    *creation = (sx.stx_mask & STATX_BTIME) ? FromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : *write;
    return true;
}

// Returns 0 or an errno value. The creation time is not among what futimens can set.
int SetFileTimes(const wchar_t* path, const FILETIME& access, const FILETIME& write) {
    std::string bytes;
    if (!ToSystemPath(path, &bytes)) return EINVAL;
    int fd = ::open(bytes.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    struct timespec times[2];
    int64_t seconds;
    long nanoseconds;
    FileTimeToUnix(access, &seconds, &nanoseconds);
    times[0] = {static_cast<time_t>(seconds), nanoseconds};
    FileTimeToUnix(write, &seconds, &nanoseconds);
    times[1] = {static_cast<time_t>(seconds), nanoseconds};
    // The error is saved before close, which may overwrite errno.
    int result = ::futimens(fd, times) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

// Free space is f_bavail, what an unprivileged user may fill, which can be less than all free
// blocks. Both counts are in units of f_frsize.
bool DiskSpace(const wchar_t* path, uint64_t* totalBytes, uint64_t* freeBytes) {
    std::string bytes;
    struct statvfs vfs;
    if (!ToSystemPath(path, &bytes) || ::statvfs(bytes.c_str(), &vfs) != 0) return false;
    *totalBytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    *freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

// An empty file counts as failure, and one larger than maxBytes is refused instead of cut. Growth
// after the size was taken is not read.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string* content) {
    content->clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= maxBytes;
    if (ok) {
        content->resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < content->size()) {
            // A read may return fewer bytes than asked, so it repeats from where it stopped; an
            // interrupted one is tried again.
            ssize_t n = ::read(fd, content->data() + done, content->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        content->resize(done);  // a file that shrank meanwhile gives what was there
        ok = done > 0;
    }
    ::close(fd);
    if (!ok) content->clear();
    return ok;
}

ProbeResult ProbeCreate(const std::string& folder, const std::string& prefix) {
    std::string name = folder + (folder.empty() || folder.back() != '/' ? "/" : "") + prefix + "XXXXXX.tmp";
    // The 4 is the length of ".tmp", which follows the six X. They are replaced inside name, which
    // is why the unlink below reaches the file just made.
    int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
            case EROFS: return ProbeResult::ReadOnlyMedium;
            case EACCES:
            case EPERM: return ProbeResult::AccessDenied;
            case EEXIST: return ProbeResult::NameTaken;
            default: return ProbeResult::Failed;
        }
    }
    ::close(fd);
    ::unlink(name.c_str());
    return ProbeResult::Created;
}

namespace {
// An XDG base folder: the variable when it is absolute, else home + fallback.
std::string XdgHome(const char* variable, const char* fallback) {
    // The variable is returned alone: XDG_CACHE_HOME=/tmp/c gives "/tmp/c", whereas HOME=/home/u
    // without it gives "/home/u/.cache". With no home in the environment or the user database the
    // result is empty.
    const char* xdg = std::getenv(variable);
    if (xdg != nullptr && xdg[0] == '/') return xdg;  // a relative value is to be ignored
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] == '\0') return {};
    return std::string(home) + fallback;
}
}  // namespace

std::string UserConfigHome() { return XdgHome("XDG_CONFIG_HOME", "/.config"); }
std::string UserStateHome() { return XdgHome("XDG_STATE_HOME", "/.local/state"); }
std::string UserCacheHome() { return XdgHome("XDG_CACHE_HOME", "/.cache"); }

// Falls back to the home folder when the special folder is not set or not there. GLib owns both
// strings, so they are copied and not freed.
std::string UserSpecialFolder(UserFolder which) {
    const char* folder =
        g_get_user_special_dir(which == UserFolder::Documents ? G_USER_DIRECTORY_DOCUMENTS : G_USER_DIRECTORY_PICTURES);
    if (folder && *folder && IsDirectoryPath(folder)) return folder;
    const char* home = g_get_home_dir();
    return home ? home : "";
}

// Compares device and inode instead of text. For inner "/a/b" and outer "/a" the walk tries
// "/a/b", then "/a/b/..", which is "/a". Both must exist, and a regular file as inner has no ".."
// to climb.
bool IsSameOrInsideFolder(const std::string& inner, const std::string& outer) {
    struct stat outerStat {};
    if (inner.empty() || ::stat(outer.c_str(), &outerStat) != 0) return false;
    std::string walk = inner;
    // Up to the root through "..", so a path spelled through links still meets
    // the folder it really lies in.
    for (int depth = 0; depth < 4096; ++depth) {
        struct stat here {};
        if (::stat(walk.c_str(), &here) != 0) return false;
        if (here.st_dev == outerStat.st_dev && here.st_ino == outerStat.st_ino) return true;
        std::string parent = walk + "/..";
        struct stat up {};
        if (::stat(parent.c_str(), &up) != 0) return false;
        // The root is its own parent, so the climb ends here.
        if (up.st_dev == here.st_dev && up.st_ino == here.st_ino) return false;  // the root
        walk = std::move(parent);
    }
    return false;
}

// Makes "/a", then "/a/b" for "/a/b"; starting at 1 skips the leading slash. Results are ignored,
// since a level that exists fails too, so a caller learns of a real failure only from using the
// folder.
void MakeFolders(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') ::mkdir(path.substr(0, pos).c_str(), 0700);
    }
}

bool MakePrivateFolder(const std::string& folder) {
    // A path that ends in '/' resolves a link in its last element even with
    // O_NOFOLLOW: the element itself is what is opened.
    std::string element = folder;
    while (element.size() > 1 && element.back() == '/') element.pop_back();
    if (element.empty()) return false;
    // Makes the last level only. A folder already there goes on to the checks below.
    if (::mkdir(element.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const int fd = ::open(element.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // An existing folder passes only if this user owns it and group and others have no rights:
    // 0700 passes, 0755 fails and is not changed.
    const bool own =
        ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
    ::close(fd);
    return own;
}

// Works for a file yet to be created: the existing part gets its spelling from disk.
std::string ResolvePathCase(const std::string& path) {
    if (path.empty()) return path;
    bool whole;
    return ResolveElements(path, &whole);
}

// Every element must exist. realpath allocates the result, hence the free; on failure *out is
// unchanged.
bool CanonicalPath(const std::string& path, std::string* out) {
    char* canonical = ::realpath(path.c_str(), nullptr);
    if (canonical == nullptr) return false;
    *out = canonical;
    std::free(canonical);
    return true;
}

bool PathExists(const std::string& path) { return Exists(path); }

// EIO stands in if errno is 0, so a failure never looks like success. A link is removed itself,
// not its target.
int RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : (errno ? errno : EIO); }

bool FileSize(const std::string& path, uint64_t* bytes) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *bytes = static_cast<uint64_t>(st.st_size);
    return true;
}

bool IsDirectoryPath(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace plat
