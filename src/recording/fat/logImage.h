#pragma once
// The log image of a card mounted as FAT volume "0:", and a small file layer
// that reads a history log either from inside the image (a path that begins
// with "0:", such as "0:\DATA\20261210054141_0001.LOG") or from a plain file
// (a backup folder's LOG folder). Both backends give the same bytes and lines.
//
// Every call answers failure with -1 (or null) and never throws. A handle is
// used by one thread at a time; different handles may be used from different
// threads (the image volume serialises its own accesses).
#include <cstdint>

struct _KOV_SLogFile;

// Registers the image <root>/LOG/log_system_file.bin as volume "0:" (any
// earlier registration is dropped first, so objects opened before become
// invalid). The file system itself is read by the first operation on "0:".
// Returns '0', the drive character of image paths, or -1.
int MountLogImage(const wchar_t* root);
// Unregisters volume "0:" (for shut-down). 0 on success, -1 when the volume
// could not be taken within its lock wait.
int UnmountLogImage();
// Formats the mounted image (one FAT16 partition on the card's image). 1 on
// success, 0 on failure.
int FormatLogImage();

// 0 when the path names a file inside the image (it begins with "0:"), else -1.
int IsLogImagePath(const wchar_t* path);

// Opens for reading. 0 and the handle in *out, or -1 and *out = null.
int LogFileOpen(_KOV_SLogFile** out, const wchar_t* path);
// Closes and frees the handle in every case; 0 or -1.
int LogFileClose(_KOV_SLogFile* file);
// origin 0 = from the start, 1 = from the current position, 2 = from the end.
// A target before the start is refused and leaves the position unchanged.
// 0 or -1.
int LogFileSeek(_KOV_SLogFile* file, int offset, int origin);
// The current position, or -1.
long LogFileTell(_KOV_SLogFile* file);
// Up to size bytes; the count read (0 at the end), or -1 on error.
int LogFileRead(void* buffer, unsigned size, _KOV_SLogFile* file);
// One line of at most size - 1 bytes into buffer, zero-terminated. Carriage
// returns are dropped; a line feed is kept and ends the line. Returns buffer,
// or null when nothing was read (end of file, error, or size < 2).
char* LogFileGets(char* buffer, int size, _KOV_SLogFile* file);
