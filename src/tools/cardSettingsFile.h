#pragma once
#include <string>
#include <string_view>

#include "runtime/dateTime.h"

// The recorder's settings files under the card's config folder: "[SET]" with
// one KEY=value line per setting (pcset.ini, or dvrset.ini from older
// firmware), the clock in time.ini and the firmware version in Version.ini.
// Lines are written with CR LF; text read has CR LF turned into LF first.

struct _KOV_SKt470Settings {
    int resolution;
    int fps;
    int recAudio;
    int triggerSound;
    int lcdAutoOff;
    int normalOverwrite;
    int recswOverwrite;
    int gsnrOverwrite;
    int accSen;
    int csAccSenX;
    int csAccSenY;
    int csAccSenZ;
    int sdSpaceNormal;
    int sdSpaceSecurity;
    int sdSpaceEvgs;
    int sdSpaceRecsw;
    int secRecMode;
    int clockSet;
    _KOV_SDateTime clock;
};

inline constexpr const char* CARD_SETTINGS_FILE = "config/pcset.ini";
inline constexpr const char* CARD_SETTINGS_FILE_OLD = "config/dvrset.ini";
inline constexpr const char* CARD_CLOCK_FILE = "config/time.ini";
inline constexpr const char* CARD_VERSION_FILE = "config/Version.ini";
inline constexpr const char* CARD_CONFIG_FOLDER = "config";

// Same values: the 17 settings, the clock flag and, while set, the clock.
bool SameSettings(const _KOV_SKt470Settings& a, const _KOV_SKt470Settings& b);

// Sets the defaults a card gets when it is initialised without keeping its
// settings; the space shares and the security mode keep their values.
void SetDefaultSettings(_KOV_SKt470Settings* s);

// Takes every known key of a settings text into s (unknown keys are ignored,
// a repeated key keeps its last value, missing keys leave s as it is). A text
// without the "[SET]" header gives nothing.
void ParseSettingsText(std::string_view text, _KOV_SKt470Settings* s);
std::string FormatSettingsText(const _KOV_SKt470Settings& s);

// True with *clock filled when the text holds a complete clock line whose
// value is a valid date and time; *clock is untouched otherwise.
bool ParseClockText(std::string_view text, _KOV_SDateTime* clock);
std::string FormatClockText(const _KOV_SDateTime& clock);

// Copies the firmware version of a Version.ini text into buffer (size bytes
// including the terminator); the number of bytes copied, or 0.
int ParseVersionText(std::string_view text, char* buffer, int size);

// Reads a whole file with CR LF turned into LF. 0, or a CONFIG_ERR_ code.
int ReadCardTextFile(const std::string& path, std::string* out);
