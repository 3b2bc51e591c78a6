// Movie and log file names come from the card's folders and its log image:
// any name must parse without reading past its end, and a name that is taken
// must give back exactly the digits it was read from.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzzCheck.h"
#include "recording/recFileNames.h"

namespace {

// The first byte chooses how the rest becomes wide text: one character per
// byte (the image's 8.3 names) or per 16-bit pair (any wide character).
std::wstring WideName(const uint8_t* data, size_t size) {
    std::wstring name;
    if (size == 0) return name;
    if (data[0] & 1) {
        for (size_t i = 1; i + 1 < size; i += 2) name.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
    } else {
        for (size_t i = 1; i < size; ++i) name.push_back(static_cast<wchar_t>(data[i]));
    }
    // A name is a C text: it ends at its first zero.
    return name.substr(0, name.find(L'\0'));
}

bool SameDigits(const std::wstring& name, const char* digits, size_t from, size_t count, size_t at) {
    for (size_t i = 0; i < count; ++i)
        if (name[from + i] != static_cast<wchar_t>(digits[at + i])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256) return 0;
    const std::wstring name = WideName(data, size);
    char digits[64];

    _KOV_SDateTime t{};
    const int number = ParseMovieName(name.c_str(), &t);
    Require(number >= -1 && number <= 9999);
    if (number >= 0) {
        Require(name.size() == 23 && t.IsValid());
        std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d%04d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second, number);
        Require(SameDigits(name, digits, 0, 14, 0) && SameDigits(name, digits, 15, 4, 14));
    }

    const int counter = ParseImageLogName(name.c_str(), &t);
    Require(counter >= -1);
    if (counter >= 0) {
        Require(name.size() == 12 && name[8] == L'.' && t.IsValid());
        Require(counter == DecodeBase42(name.c_str() + 9));
        const unsigned packed = static_cast<unsigned>(t.year - 1980) << 25 | static_cast<unsigned>(t.month) << 21 |
                                static_cast<unsigned>(t.day) << 16 | static_cast<unsigned>(t.hour) << 11 |
                                static_cast<unsigned>(t.minute) << 5 | static_cast<unsigned>(t.second / 2);
        unsigned read = 0;
        Require(std::swscanf(name.substr(0, 8).c_str(), L"%8x", &read) == 1 && read == packed);
    }

    // The counter grows (or stays saturated) with every character it takes.
    int previous = 0;
    for (size_t n = 0; n <= name.size() && n <= 16; ++n) {
        const int value = DecodeBase42(name.substr(0, n).c_str());
        Require(value >= previous);
        previous = value;
    }

    int letter = -1, parking = -1;
    const int sequence = ParseSequencedMovieName(name.c_str(), &t, &letter, &parking);
    Require(sequence >= -1 && sequence <= 9999);
    if (sequence >= 0) {
        Require((name.size() == 24 || name.size() == 26) && t.IsValid());
        Require(letter >= 0 && letter < 26 && (parking == 0 || parking == 1));
        std::snprintf(digits, sizeof digits, "%04d%04d%02d%02d%02d%02d%02d", sequence, t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
        Require(SameDigits(name, digits, 1, 4, 0) && SameDigits(name, digits, 6, 14, 4));
    }
    return 0;
}
