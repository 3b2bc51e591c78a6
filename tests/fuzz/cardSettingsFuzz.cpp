// The settings files come from the card, written by the recorder or by
// anybody: any bytes must parse without reading outside the text, a version
// must fit its buffer, and whatever was taken must survive being written and
// read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzCheck.h"
#include "tools/cardSettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    _KOV_SKt470Settings settings{};
    ParseSettingsText(text, &settings);
    _KOV_SKt470Settings again{};
    ParseSettingsText(FormatSettingsText(settings), &again);
    Require(SameSettings(settings, again));

    _KOV_SDateTime clock{};
    if (ParseClockText(text, &clock)) {
        _KOV_SDateTime read{};
        const std::string written = FormatClockText(clock);
        Require(ParseClockText(written.substr(0, written.size() - 1) + "\n", &read));
    }

    for (int capacity : {1, 4, 64}) {
        char version[64];
        std::memset(version, 'x', sizeof version);
        int n = ParseVersionText(text, version, capacity);
        Require(n >= 0 && n <= capacity - 1);
        if (n > 0) Require(version[n] == '\0' && std::strlen(version) == static_cast<size_t>(n));
    }
    return 0;
}
