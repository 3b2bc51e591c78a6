#pragma once
// The rules by which the recorder names its movies and history logs, and the
// parts of the paths those names are read from. A name that breaks its rule is
// no recording: each rule answers the number the name carries, or -1.

#include <string>

#include "runtime/dateTime.h"

// "YYYYMMDDhhmmss_NNNN.ext" (23 characters): the backup's log names.
int ParseMovieName(const wchar_t* name, _KOV_SDateTime* dateTime);
// Sequence letter A-Z, 4-digit number, '_', start date-time, 24 characters
// (26 with "_P"): the first family's movies. The form with `parking` sets it
// for a 26-character name whose characters 20 and 21 are '_' and 'P'.
int ParseSequencedMovieName(const wchar_t* name, _KOV_SDateTime* dateTime, int* letter);
int ParseSequencedMovieName(const wchar_t* name, _KOV_SDateTime* dateTime, int* letter, int* parking);
// "DDDDTTTT.CCC": FAT date and time in hex, counter in base 42.
int ParseImageLogName(const wchar_t* name, _KOV_SDateTime* dateTime);
// Digits 0-9, a-z / A-Z (10-35), "&-@$%#" (36-41) until the first other
// character. Saturates instead of overflowing.
int DecodeBase42(const wchar_t* text);
void FatDateTimeToDateTime(unsigned date, unsigned time, _KOV_SDateTime* out);

// The text after the last '\' or '/'.
const wchar_t* PathTail(const wchar_t* path);
// The path without one trailing '\' or '/' ("" for null).
std::wstring WithoutTrailingSeparator(const wchar_t* path);
// The name a file the user is told of goes by, as the user finds it: its
// path under the scanned root, or its own name where it lies elsewhere.
std::wstring NameUnderRoot(const std::wstring& root, const std::wstring& path);
