#pragma once
// Files, drives and the two drop folders.
//
// Files dropped on the main window are collected in two process-wide lists.
// A search pattern that begins with a drop folder's prefix ("*_DandD_FOLDER",
// a separator, the folder's name, a separator) enumerates that list instead
// of a directory, so the folder readers scan dropped files with the code
// that scans a card. Paths may use '\' or '/' between folders.

#include <cstdint>
#include <string>

#include "platform/cardDevice.h"
#include "platform/fileSystem.h"

struct _KOV_SDateTime;

// '\\' or '/': the recorder writes the first, the card's file system gives the second.
inline bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The root word of the drop folders.
constexpr const wchar_t* DROP_FOLDER_ROOT = L"*_DandD_FOLDER";

// One enumerated entry.
struct _KOV_SFindEntry {
    WIN32_FIND_DATAW findData;
    int listed;                  // 1: from a drop list, 0: from a directory
    wchar_t fullPath[MAX_PATH];  // the listed path (listed == 1)
};

// An enumeration, owned by the caller until FindCloseEntry.
struct _KOV_SFindHandle;

// Creation, last access and last write time, UTC.
struct _KOV_SFileTimes {
    FILETIME creation;
    FILETIME lastAccess;
    FILETIME lastWrite;
};

// Enumeration. FindFirstEntry gives 0 with a handle and the first entry, or
// -1 with a null handle when nothing is found; FindNextEntry 0 with the next
// entry or -1 at the end (also for a null handle). A drop list is copied
// into the handle, so drops during a scan do not disturb it; a listed path
// that no longer exists is skipped.
int FindFirstEntry(const wchar_t* pattern, _KOV_SFindHandle** handle, _KOV_SFindEntry* entry);
int FindNextEntry(_KOV_SFindHandle* handle, _KOV_SFindEntry* entry);
void FindCloseEntry(_KOV_SFindHandle* handle);

// The entry's path into out (MAX_PATH characters): the listed path, or the
// directory (ending with a separator) followed by the entry's name. Returns
// its length, or -1 (out empty) when it does not fit.
int GetEntryPath(wchar_t* out, const wchar_t* directory, const _KOV_SFindEntry* entry);
const wchar_t* GetEntryName(const _KOV_SFindEntry* entry);
// The entry's last-write time in local time.
void GetEntryWriteTime(const _KOV_SFindEntry* entry, _KOV_SDateTime* out);

// Drop lists (written on the user-interface thread, read by scans).
// Empties both lists and sets the prefixes from the two folder names (a null
// or empty name, or one too long for a prefix, gives an empty prefix).
void SetDropFolders(const wchar_t* name1, const wchar_t* name2);
// Empties both lists and clears both prefixes.
void ClearDropFolders();
// Appends a copy of path to list 1 or 2; -1 for a null, empty or too long path.
int AddDropPath1(const wchar_t* path);
int AddDropPath2(const wchar_t* path);
// Empties both lists, leaving the prefixes.
void FreeDropLists();
// Fills entry from the path itself (listed = 1, fullPath = path); 0 when the
// path does not exist, the entry then left unchanged.
int FillListedEntry(const wchar_t* path, _KOV_SFindEntry* entry);

// Files and drives.
int GetFileTimes(const wchar_t* path, _KOV_SFileTimes* out);
// The local date-time (milliseconds 0) in UTC, as all three times.
int DateTimeToFileTimes(const _KOV_SDateTime* local, _KOV_SFileTimes* out);
// Sets the access and write times (the file system keeps no settable
// creation time). A busy file is tried again every 100 ms, 10 tries in all;
// 0 when it could not be done.
int SetFileTimes(const wchar_t* path, const _KOV_SFileTimes* times);
// 0 when the folder is on a write-protected (read-only) medium, else 1.
int CheckWritable(const wchar_t* folder);
// What a file made in the folder meets. Failures other than these two (a
// folder that does not exist...) count as writable, as for CheckWritable.
enum WriteAccess : int { WRITE_ACCESS_OK = 0, WRITE_ACCESS_READ_ONLY_MEDIUM = 1, WRITE_ACCESS_DENIED = 2 };
int ProbeWriteAccess(const wchar_t* folder);
// Path conversions between wide text and the file system's bytes (UTF-8,
// '/' between folders) for the decoder: `capacity` bytes or characters, the
// terminating zero included. Return the length, or -1 (out empty) when the
// text cannot be converted or does not fit: a path is never cut short.
constexpr int ANSI_PATH_BYTES = 260;
int WideToAnsi(const wchar_t* text, char* out, int capacity = ANSI_PATH_BYTES);
int AnsiToWide(const char* text, wchar_t* out, int length);
// The movie a data frame or log names by its recorder path ("D:\NORMAL\N.MP4")
// inside the card or copy at root: its folder and file name joined to root with
// '/', each element spelled as the disk spells it (the recorder writes upper
// case, a copy may not keep it), in the file system's bytes. False, with a
// warning, when the name has fewer than two separators, its folder or file
// name is empty, "." or ".." (the recorder's text never leads outside root),
// or the result does not fit ANSI_PATH_BYTES.
bool JoinTailPath(const std::wstring& root, const std::wstring& recorderPath, std::string* out);

// Copies source over target: the copy is written beside the target and
// renamed over it only when complete. 1 on success.
int CopyFileOverwrite(const wchar_t* source, const wchar_t* target);
// A file's size in bytes or KB (bytes / 1024); 0 when it cannot be read.
uint64_t GetFileSizeBytes(const wchar_t* path);
uint64_t GetFileSizeKB(const wchar_t* path);
// 1 for a directory.
int IsDirectory(const wchar_t* path);
// A date-time 9 hours later, as plain values without time zones.
void AddNineHours(const _KOV_SDateTime* in, _KOV_SDateTime* out);

// 1 when path is the root of a mounted removable medium.
int IsRemovableDrive(const wchar_t* path, plat::ICardDevice& device = plat::SystemCardDevice());
// Total and free KB of a removable drive; 0 for other folders or on failure.
int GetRemovableSpaceKB(const wchar_t* root, uint64_t* totalKB, uint64_t* freeKB,
                        plat::ICardDevice& device = plat::SystemCardDevice());

// The per-user settings folder $XDG_CONFIG_HOME/Orvanta/Travisk (default
// ~/.config), created when missing, into buffer (MAX_PATH characters).
// 0 when its path cannot be built or does not fit.
int CreateAppDataFolder(wchar_t* buffer);
