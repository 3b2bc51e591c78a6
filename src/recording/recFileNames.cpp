/*
 * Reads date-times and numbers out of recording file names, and cuts paths into the parts shown or
 * parsed. Each name parser checks the length first, so the fixed offsets that follow stay inside
 * the text, and it writes its outputs only once the whole name has passed. ParseImageLogName
 * builds on the FAT and base 42 decoders, the other parsers on ReadDigits and ReadStamp.
 */
#include "recording/recFileNames.h"

#include <climits>
#include <cstdint>
#include <cwchar>

#include "runtime/fileEntry.h"

namespace {

// Reads count decimal digits; -1 when one of them is not a digit.
int ReadDigits(const wchar_t* text, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        // The terminating NUL is no digit either, so a short text ends the loop before anything
        // past it is read.
        if (text[i] < L'0' || text[i] > L'9') return -1;
        value = value * 10 + (text[i] - L'0');
    }
    return value;
}

// Reads "YYYYMMDDhhmmss"; false unless all are digits and make a valid date-time.
bool ReadStamp(const wchar_t* text, _KOV_SDateTime* out) {
    _KOV_SDateTime t;
    t.year = ReadDigits(text, 4);
    t.month = ReadDigits(text + 4, 2);
    t.day = ReadDigits(text + 6, 2);
    t.hour = ReadDigits(text + 8, 2);
    t.minute = ReadDigits(text + 10, 2);
    t.second = ReadDigits(text + 12, 2);
    // A field that failed to read is -1; *out stays untouched unless every field passes.
    if (t.year < 0 || t.month < 0 || t.day < 0 || t.hour < 0 || t.minute < 0 || t.second < 0 || !t.IsValid())
        return false;
    *out = t;
    return true;
}

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

}  // namespace

int ParseMovieName(const wchar_t* name, _KOV_SDateTime* dateTime) {
    if (name == nullptr || std::wcslen(name) != 23) return -1;
    _KOV_SDateTime t;
    const int number = ReadDigits(name + 15, 4);
    if (number < 0 || !ReadStamp(name, &t)) return -1;
    if (dateTime) *dateTime = t;
    return number;
}

int ParseSequencedMovieName(const wchar_t* name, _KOV_SDateTime* dateTime, int* letter) {
    if (name == nullptr) return -1;
    const size_t length = std::wcslen(name);
    // Letter, 4 digits, '_', 14 stamp digits and a 4-character extension make 24; a "_P" before
    // the extension makes 26.
    if (length != 24 && length != 26) return -1;
    // ASCII only: a locale's case mapping would take other letters (a dotless
    // i, a long s) for card letters.
    const wchar_t first = name[0] >= L'a' && name[0] <= L'z' ? name[0] - (L'a' - L'A') : name[0];
    if (first < L'A' || first > L'Z') return -1;
    const int number = ReadDigits(name + 1, 4);
    _KOV_SDateTime t;
    if (number < 0 || !ReadStamp(name + 6, &t)) return -1;
    if (dateTime) *dateTime = t;
    if (letter) *letter = first - L'A';
    return number;
}

int ParseSequencedMovieName(const wchar_t* name, _KOV_SDateTime* dateTime, int* letter, int* parking) {
    const int number = ParseSequencedMovieName(name, dateTime, letter);
    if (number < 0) return -1;
    // The stamp starts at 6 and takes 14 characters, so the mark can only begin at 20. A name that
    // fails above leaves *parking as it was.
    if (parking)
        *parking = std::wcslen(name) == 26 && name[20] == L'_' && (name[21] == L'P' || name[21] == L'p') ? 1 : 0;
    return number;
}

void FatDateTimeToDateTime(unsigned date, unsigned time, _KOV_SDateTime* out) {
    // Date 0x5A21 holds 45, 1 and 1, which is 2025-01-01. Time 0x645C holds 12, 34 and 28, which
    // is 12:34:56, since seconds are stored halved.
    out->year = static_cast<int>((date >> 9) & 0x7F) + 1980;
    out->month = static_cast<int>((date >> 5) & 0x0F);
    out->day = static_cast<int>(date & 0x1F);
    out->hour = static_cast<int>((time >> 11) & 0x1F);
    out->minute = static_cast<int>((time >> 5) & 0x3F);
    out->second = static_cast<int>(time & 0x1F) * 2;
}

// Upper and lower case count alike: "1a" and "1A" are both 1 * 42 + 10 = 52, and "1&" is 42 + 36 =
// 78. Null or an unknown first character gives 0.
int DecodeBase42(const wchar_t* text) {
    static const wchar_t kExtra[] = L"&-@$%#";
    int value = 0;
    for (; text && *text; ++text) {
        const wchar_t c = *text;
        int digit;
        if (c >= L'0' && c <= L'9') digit = c - L'0';
        else if (c >= L'a' && c <= L'z') digit = c - L'a' + 10;
        else if (c >= L'A' && c <= L'Z') digit = c - L'A' + 10;
        else if (const wchar_t* p = std::wcschr(kExtra, c); p && c != 0) digit = 36 + static_cast<int>(p - kExtra);
        else break;
        // Tested before multiplying, because signed overflow is undefined.
        if (value > (INT_MAX - digit) / 42) return INT_MAX;
        value = value * 42 + digit;
    }
    return value;
}

int ParseImageLogName(const wchar_t* name, _KOV_SDateTime* dateTime) {
    if (name == nullptr || std::wcslen(name) != 12 || name[8] != L'.') return -1;
    uint32_t packed = 0;
    for (int i = 0; i < 8; ++i) {
        const int v = HexValue(name[i]);
        if (v < 0) return -1;
        // Eight digits of 4 bits fill the 32 bits exactly: the first four are the date, the last
        // four the time.
        packed = packed << 4 | static_cast<uint32_t>(v);
    }
    _KOV_SDateTime t;
    FatDateTimeToDateTime(packed >> 16, packed & 0xFFFF, &t);
    // The bit fields can hold values no calendar has, such as month 0 or 15.
    if (!t.IsValid()) return -1;
    if (dateTime) *dateTime = t;
    // Three characters reach at most 42 * 42 * 42 - 1 = 74087, so the counter never saturates
    // here.
    return DecodeBase42(name + 9);
}

// Returns a pointer into path, valid as long as path is. Without a separator that is the whole
// path; after a trailing one it is the empty text.
const wchar_t* PathTail(const wchar_t* path) {
    const wchar_t* tail = path;
    for (const wchar_t* p = path; p && *p; ++p)
        if (IsPathSeparator(*p)) tail = p + 1;
    return tail;
}

std::wstring NameUnderRoot(const std::wstring& root, const std::wstring& path) {
    // The separator check keeps "D:\Card2\a" from counting as under "D:\Card". It expects root
    // without a trailing separator, and the comparison is case-sensitive.
    const bool under = !root.empty() && path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
                       IsPathSeparator(path[root.size()]);
    return under ? path.substr(root.size() + 1) : PathTail(path.c_str());
}

std::wstring WithoutTrailingSeparator(const wchar_t* path) {
    std::wstring r = path ? path : L"";
    // Only one is removed, so "D:\" becomes "D:".
    if (!r.empty() && IsPathSeparator(r.back())) r.pop_back();
    return r;
}
