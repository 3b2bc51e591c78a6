/*
 * Lets a scan walk either a real directory or a list of dropped files through the same handle, and
 * wraps the platform layer's path, time, copy and disk calls for callers with wide text. The start
 * of a search compares the pattern with the two drop prefixes under the lock and, on a match,
 * copies that list into the handle, so later steps need no lock. An entry's listed flag then
 * decides whether its path is taken whole or built from a directory and a name. The wrappers
 * report failure through their return value, not by throwing an exception of their own.
 */
#include "runtime/fileEntry.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <memory>
#include <thread>
#include <vector>

#include "platform/codePage.h"
#include "platform/replaceFile.h"
#include "runtime/diagLog.h"
#include "runtime/exclusion.h"
// _KOV_SDateTime is a plain record of six ints; only its fields are used
// here, so the runtime needs its layout and nothing of its code.
#include "runtime/dateTime.h"

struct _KOV_SFindHandle {
    int mode = 2;                              // 0 drop list 1, 1 drop list 2, 2 directory search
    std::unique_ptr<plat::FindSearch> search;  // mode 2
    std::vector<std::wstring> paths;           // modes 0 and 1: a copy of the list at the start
    size_t cursor = 0;                         // next listed path
};

namespace {

// Everything here is guarded by the lock.
struct DropFolders {
    KOV_CExclusion lock;
    std::vector<std::wstring> lists[2];
    std::wstring prefixes[2];
};

// Built on first use, so it is ready even for a caller that runs during static initialisation.
DropFolders& Drops() {
    static DropFolders drops;
    return drops;
}

// Holds the drop-list lock for a scope, however long another holder keeps it.
class DropLock {
public:
    // The lock is not recursive: code holding a DropLock must not call another function that takes
    // one, or it would wait on itself for ever.
    DropLock() : m_hold(Drops().lock, "drop lists") {}

private:
    ExclusionGuard m_hold;
};

// Whether text begins with prefix, case-sensitively, '\' and '/' being the
// same separator.
bool StartsWith(const wchar_t* text, const std::wstring& prefix) {
    for (size_t i = 0; i < prefix.size(); ++i) {
        wchar_t a = text[i];
        // A text shorter than the prefix ends here, before the index could pass its terminator.
        if (a == L'\0') return false;
        if (a != prefix[i] && !(IsPathSeparator(a) && IsPathSeparator(prefix[i]))) return false;
    }
    return true;
}

std::wstring MakePrefix(const wchar_t* name) {
    if (name == nullptr || name[0] == L'\0') return {};
    // The name "A" gives "*_DandD_FOLDER\A\", 17 characters. The closing separator keeps folder
    // "A" from also matching a pattern for folder "AB".
    std::wstring prefix = std::wstring(DROP_FOLDER_ROOT) + L"\\" + name + L"\\";
    return prefix.size() < MAX_PATH ? prefix : std::wstring();
}

// Fills entry from the first listed path at or after the cursor that still
// exists; false when none is left.
bool NextListed(_KOV_SFindHandle* handle, _KOV_SFindEntry* entry) {
    while (handle->cursor < handle->paths.size()) {
        // The cursor moves on before the path is tested, so a vanished file is passed over once
        // and not tried again.
        const std::wstring& path = handle->paths[handle->cursor++];
        // Clears what an earlier entry left behind, such as the tail of a longer fullPath.
        std::memset(entry, 0, sizeof *entry);
        if (FillListedEntry(path.c_str(), entry)) return true;
    }
    return false;
}

int AddDropPath(int list, const wchar_t* path) {
    // The limit leaves room for the terminating zero when FillListedEntry later copies the path
    // into fullPath.
    if (path == nullptr || path[0] == L'\0' || std::wcslen(path) >= MAX_PATH) return -1;
    DropLock lock;
    Drops().lists[list].emplace_back(path);
    return 0;
}

bool PathBytes(const wchar_t* path, std::string* out) { return path != nullptr && plat::ToSystemPath(path, out); }

// Errors after which trying again cannot help.
bool IsPermanent(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case EISDIR:
        case ELOOP:
        case EROFS:
        case EINVAL: return true;
        default: return false;
    }
}

}  // namespace

int FindFirstEntry(const wchar_t* pattern, _KOV_SFindHandle** handle, _KOV_SFindEntry* entry) {
    *handle = nullptr;
    if (pattern == nullptr) return -1;
    // Owned here until the search has found something, so an early return frees the handle and the
    // caller keeps the null set above.
    auto h = std::make_unique<_KOV_SFindHandle>();
    {
        // The lock covers only the choice and the copy of the list. The files are looked up on
        // disk after it is released, so a slow medium does not hold up new drops.
        DropLock lock;
        for (int list = 0; list < 2; ++list) {
            const std::wstring& prefix = Drops().prefixes[list];
            // An empty prefix would match any pattern and turn an ordinary directory search into a
            // list scan, so it is skipped.
            if (!prefix.empty() && StartsWith(pattern, prefix)) {
                // The rest of the pattern (a file part such as "*.mp4") does not
                // apply to listed paths.
                h->mode = list;
                h->paths = Drops().lists[list];
                break;
            }
        }
    }
    if (h->mode != 2) {
        if (!NextListed(h.get(), entry)) return -1;
    } else {
        WIN32_FIND_DATAW data;
        h->search = plat::FindSearch::First(pattern, &data);
        if (!h->search) return -1;
        entry->findData = data;
        // fullPath is left unset for a directory entry; readers must test listed before using it.
        entry->listed = 0;
    }
    *handle = h.release();
    return 0;
}

int FindNextEntry(_KOV_SFindHandle* handle, _KOV_SFindEntry* entry) {
    if (handle == nullptr) return -1;
    if (handle->mode != 2) return NextListed(handle, entry) ? 0 : -1;
    WIN32_FIND_DATAW data;
    if (!handle->search->Next(&data)) return -1;
    entry->findData = data;
    entry->listed = 0;
    return 0;
}

// Deleting null does nothing, so the handle of a failed FindFirstEntry may be passed too.
void FindCloseEntry(_KOV_SFindHandle* handle) { delete handle; }

int GetEntryPath(wchar_t* out, const wchar_t* directory, const _KOV_SFindEntry* entry) {
    out[0] = L'\0';
    // No separator is added between the two parts: "DCIM/" and "A.MP4" give "DCIM/A.MP4" and the
    // result 10, while "DCIM" would give "DCIMA.MP4".
    std::wstring path = entry->listed == 1 ? std::wstring(entry->fullPath)
                                           : std::wstring(directory ? directory : L"") + entry->findData.cFileName;
    if (path.size() >= MAX_PATH) return -1;
    std::wmemcpy(out, path.c_str(), path.size() + 1);
    return static_cast<int>(path.size());
}

const wchar_t* GetEntryName(const _KOV_SFindEntry* entry) { return entry->findData.cFileName; }

void GetEntryWriteTime(const _KOV_SFindEntry* entry, _KOV_SDateTime* out) {
    int64_t seconds;
    long nanoseconds;
    plat::FileTimeToUnix(entry->findData.ftLastWriteTime, &seconds, &nanoseconds);
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // Writes into the local record, unlike localtime, whose shared buffer another thread could
    // overwrite.
    localtime_r(&t, &local);
    *out = _KOV_SDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                          local.tm_hour,        local.tm_min,     local.tm_sec};
}

void SetDropFolders(const wchar_t* name1, const wchar_t* name2) {
    // Lists and prefixes change under one hold, so a search cannot pair a new prefix with the
    // paths of the previous folder.
    DropLock lock;
    DropFolders& drops = Drops();
    drops.lists[0].clear();
    drops.lists[1].clear();
    drops.prefixes[0] = MakePrefix(name1);
    drops.prefixes[1] = MakePrefix(name2);
}

void ClearDropFolders() { SetDropFolders(nullptr, nullptr); }

int AddDropPath1(const wchar_t* path) { return AddDropPath(0, path); }
int AddDropPath2(const wchar_t* path) { return AddDropPath(1, path); }

void FreeDropLists() {
    DropLock lock;
    Drops().lists[0].clear();
    Drops().lists[1].clear();
}

int FillListedEntry(const wchar_t* path, _KOV_SFindEntry* entry) {
    if (path == nullptr) return 0;
    size_t length = std::wcslen(path);
    // The lookup fills a local record first, so a failing path leaves the caller's entry as it
    // was.
    WIN32_FIND_DATAW data;
    if (length == 0 || length >= MAX_PATH || !plat::StatPath(path, &data)) return 0;
    entry->findData = data;
    std::wmemcpy(entry->fullPath, path, length + 1);
    entry->listed = 1;
    return 1;
}

int GetFileTimes(const wchar_t* path, _KOV_SFileTimes* out) {
    return plat::GetFileTimes(path, &out->creation, &out->lastAccess, &out->lastWrite) ? 1 : 0;
}

int DateTimeToFileTimes(const _KOV_SDateTime* local, _KOV_SFileTimes* out) {
    std::tm t{};
    // The C record counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    t.tm_year = local->year - 1900;
    t.tm_mon = local->month - 1;
    t.tm_mday = local->day;
    t.tm_hour = local->hour;
    t.tm_min = local->minute;
    t.tm_sec = local->second;
    t.tm_isdst = -1;  // the zone's rules for that date
    FILETIME utc = plat::UnixToFileTime(static_cast<int64_t>(std::mktime(&t)), 0);
    out->creation = out->lastAccess = out->lastWrite = utc;
    return 1;
}

int SetFileTimes(const wchar_t* path, const _KOV_SFileTimes* times) {
    // Ten tries have nine pauses between them, so a file that stays busy blocks the calling thread
    // for about 0.9 s. An error that waiting cannot cure ends the loop at once.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int error = plat::SetFileTimes(path, times->lastAccess, times->lastWrite);
        if (error == 0) return 1;
        if (IsPermanent(error)) return 0;
        LOG_WARN("files", "setting the times of %ls failed (%s); trying again", path, std::strerror(error));
    }
    return 0;
}

// A folder that refuses this user also answers 1; a caller that must tell that case apart needs
// ProbeWriteAccess.
int CheckWritable(const wchar_t* folder) { return ProbeWriteAccess(folder) == WRITE_ACCESS_READ_ONLY_MEDIUM ? 0 : 1; }

int ProbeWriteAccess(const wchar_t* folder) {
    std::string base;
    if (!PathBytes(folder, &base)) return WRITE_ACCESS_OK;
    char prefix[8];
    // Three hex digits give 16 * 16 * 16 = 4096 prefixes, from "000" to "fff"; the tenth after
    // "000" is "00a". If every one is taken, the folder counts as writable.
    for (unsigned i = 0; i < 4096; ++i) {
        std::snprintf(prefix, sizeof prefix, "%03x", i);
        switch (plat::ProbeCreate(base, prefix)) {
            case plat::ProbeResult::Created: return WRITE_ACCESS_OK;
            case plat::ProbeResult::ReadOnlyMedium: return WRITE_ACCESS_READ_ONLY_MEDIUM;
            case plat::ProbeResult::AccessDenied: return WRITE_ACCESS_DENIED;
            case plat::ProbeResult::NameTaken: continue;             // only a name collision is worth another name
            case plat::ProbeResult::Failed: return WRITE_ACCESS_OK;  // neither: the folder counts as writable
        }
    }
    return WRITE_ACCESS_OK;
}

int WideToAnsi(const wchar_t* text, char* out, int capacity) {
    if (out == nullptr || capacity <= 0) return -1;
    out[0] = '\0';
    std::string bytes;
    // Empty text skips the conversion and succeeds with length 0; null is a failure.
    if (text == nullptr || (text[0] != L'\0' && !plat::ToSystemPath(text, &bytes))) return -1;
    // Counts converted bytes, not characters, and keeps one for the terminating zero: a capacity
    // of 260 takes at most 259 bytes.
    if (bytes.size() >= static_cast<size_t>(capacity)) return -1;
    std::memcpy(out, bytes.c_str(), bytes.size() + 1);
    return static_cast<int>(bytes.size());
}

int AnsiToWide(const char* text, wchar_t* out, int length) {
    if (out == nullptr || length <= 0) return -1;
    return plat::ToWide(plat::CodePage::Utf8, text, out, static_cast<size_t>(length));
}

bool JoinTailPath(const std::wstring& root, const std::wstring& recorderPath, std::string* out) {
    const size_t last = recorderPath.find_last_of(L"\\/");
    // In "D:\NORMAL\N.MP4" the last separator is at 9 and the one before it at 2, which leaves
    // "NORMAL" and "N.MP4". A separator at 0 is handled apart, because last - 1 would wrap round
    // and search the whole text again.
    const size_t folder =
        last == std::wstring::npos || last == 0 ? std::wstring::npos : recorderPath.find_last_of(L"\\/", last - 1);
    if (folder == std::wstring::npos) {
        LOG_WARN("files", "recorder path without folder and file name: %ls", recorderPath.c_str());
        return false;
    }
    for (const std::wstring& element :
         {recorderPath.substr(folder + 1, last - folder - 1), recorderPath.substr(last + 1)})
        if (element.empty() || element == L"." || element == L"..") {
            LOG_WARN("files", "recorder path refused (it does not name a file under the card root): %ls",
                     recorderPath.c_str());
            return false;
        }
    // The drive and any outer folders of the recorder's path are dropped here; only the two
    // checked elements follow root.
    const std::wstring joined = root + L"/" + recorderPath.substr(folder + 1);
    char bytes[ANSI_PATH_BYTES];
    std::string resolved;
    // The length is tested again after resolving, since the disk's spelling need not take the same
    // number of bytes. The caller's string is written only once both tests pass.
    if (WideToAnsi(joined.c_str(), bytes) < 0 ||
        (resolved = plat::ResolvePathCase(bytes)).size() >= static_cast<size_t>(ANSI_PATH_BYTES)) {
        LOG_WARN("files", "movie path refused (too long or not convertible): %ls", joined.c_str());
        return false;
    }
    *out = resolved;
    return true;
}

int CopyFileOverwrite(const wchar_t* source, const wchar_t* target) {
    std::string from, to;
    // Both paths are converted before the copy starts, so a bad name leaves the target untouched.
    return PathBytes(source, &from) && PathBytes(target, &to) && plat::ReplaceFileWithCopy(from, to) ? 1 : 0;
}

uint64_t GetFileSizeBytes(const wchar_t* path) {
    std::string bytes;
    uint64_t size;
    // The size is read only after the call succeeded. An empty file gives 0 as well, so 0 alone
    // does not prove a failure.
    return PathBytes(path, &bytes) && plat::FileSize(bytes, &size) ? size : 0;
}

// Rounds down: 1023 bytes give 0 KB and 1536 bytes give 1.
uint64_t GetFileSizeKB(const wchar_t* path) { return GetFileSizeBytes(path) >> 10; }

int IsDirectory(const wchar_t* path) {
    std::string bytes;
    return PathBytes(path, &bytes) && plat::IsDirectoryPath(bytes) ? 1 : 0;
}

void AddNineHours(const _KOV_SDateTime* in, _KOV_SDateTime* out) {
    using namespace std::chrono;
    const sys_days day{year{in->year} / in->month / in->day};
    // Adding on a single time line carries over day, month and year: 2023-12-31 20:00:00 becomes
    // 2024-01-01 05:00:00.
    const auto when = day + hours{in->hour} + minutes{in->minute} + seconds{in->second} + hours{9};
    const sys_days newDay = floor<days>(when);
    const year_month_day ymd{newDay};
    const hh_mm_ss<seconds> time{floor<seconds>(when - newDay)};
    *out = _KOV_SDateTime{static_cast<int>(ymd.year()),
                          static_cast<int>(static_cast<unsigned>(ymd.month())),
                          static_cast<int>(static_cast<unsigned>(ymd.day())),
                          static_cast<int>(time.hours().count()),
                          static_cast<int>(time.minutes().count()),
                          static_cast<int>(time.seconds().count())};
}

int IsRemovableDrive(const wchar_t* path, plat::ICardDevice& device) {
    std::string bytes;
    if (!PathBytes(path, &bytes)) return 0;
    std::string folder;
    if (!plat::CanonicalPath(bytes, &folder)) return 0;
    plat::MountEntry mount;
    // The mount point must equal the canonical path itself, so a folder inside a card mounted at
    // /media/card, such as /media/card/DCIM, answers 0.
    return device.FindMount(folder, &mount) && mount.mountPoint == folder && device.IsRemovable(mount.source) ? 1 : 0;
}

int GetRemovableSpaceKB(const wchar_t* root, uint64_t* totalKB, uint64_t* freeKB, plat::ICardDevice& device) {
    uint64_t total, free;
    // The outputs are written only on success; after a 0 the caller must not read them.
    if (!IsRemovableDrive(root, device) || !plat::DiskSpace(root, &total, &free)) return 0;
    *totalKB = total >> 10;
    *freeKB = free >> 10;
    return 1;
}

int CreateAppDataFolder(wchar_t* buffer) {
    buffer[0] = L'\0';
    std::string base = plat::UserConfigHome();
    if (base.empty()) return 0;
    std::string folder = base + "/Orvanta/Travisk";
    std::wstring wide;
    // The length is checked before any folder is made, so a path that cannot be returned leaves
    // nothing on disk.
    if (!plat::Utf8ToWide(folder, wide) || wide.size() >= MAX_PATH) return 0;
    plat::MakeFolders(folder);
    std::wmemcpy(buffer, wide.c_str(), wide.size() + 1);
    return 1;
}
