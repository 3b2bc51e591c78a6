/*
 * Turns the recorder's small settings, clock and version texts into values and back.
 * ReadCardTextFile loads a file and normalises its line ends, the parse functions take such a
 * text, and the format functions produce the text to be written. One table of keys and struct
 * fields drives comparing, parsing and formatting of the numeric settings, so these three cannot
 * drift apart. The clock has its own text and is handled separately.
 */
#include "tools/cardSettingsFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/numberScan.h"

namespace {

// Ties a key to a struct field through a member pointer, so a new int setting needs only its field
// and one row. Keys are matched as prefixes and the first match wins: a key that begins with
// another key must stand before it.
struct KeyRow {
    const char* key;
    int _KOV_SKt470Settings::*field;
};

// Written and matched in this order.
constexpr KeyRow kKeys[] = {
    {"RESOLUTION", &_KOV_SKt470Settings::resolution},
    {"FPS", &_KOV_SKt470Settings::fps},
    {"RECAUDIO", &_KOV_SKt470Settings::recAudio},
    {"TRIGGERSOUND", &_KOV_SKt470Settings::triggerSound},
    {"NORMALOVERWRITE", &_KOV_SKt470Settings::normalOverwrite},
    {"RECSWOVERWRITE", &_KOV_SKt470Settings::recswOverwrite},
    {"GSNROVERWRITE", &_KOV_SKt470Settings::gsnrOverwrite},
    {"LCDAUTOOFF", &_KOV_SKt470Settings::lcdAutoOff},
    {"ACCSEN", &_KOV_SKt470Settings::accSen},
    {"CSACCSENX", &_KOV_SKt470Settings::csAccSenX},
    {"CSACCSENY", &_KOV_SKt470Settings::csAccSenY},
    {"CSACCSENZ", &_KOV_SKt470Settings::csAccSenZ},
    {"SDSPACENORMAL", &_KOV_SKt470Settings::sdSpaceNormal},
    {"SDSPACESECURITY", &_KOV_SKt470Settings::sdSpaceSecurity},
    {"SDSPACEEVGS", &_KOV_SKt470Settings::sdSpaceEvgs},
    {"SDSPACERECSW", &_KOV_SKt470Settings::sdSpaceRecsw},
    {"SECRECMODE", &_KOV_SKt470Settings::secRecMode},
};

// substr shortens the head to what is there, so a text shorter than head compares unequal instead
// of reading past its end.
bool StartsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// A decimal value as atoi reads it, but never past the end of its line and
// clamped to int instead of overflowing.
int LineValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return ScanInt(text.substr(i));
}

// After a header: one optional CR and one optional LF.
std::string_view SkipLineEnd(std::string_view text) {
    // Takes CR LF, a lone LF or a lone CR, but one line end at most; a blank line after the header
    // remains and makes the clock and version parsers refuse the text.
    if (StartsWith(text, "\r")) text.remove_prefix(1);
    if (StartsWith(text, "\n")) text.remove_prefix(1);
    return text;
}

}  // namespace

bool SameSettings(const _KOV_SKt470Settings& a, const _KOV_SKt470Settings& b) {
    for (const KeyRow& k : kKeys)
        if (a.*k.field != b.*k.field) return false;
    if (a.clockSet != b.clockSet) return false;
    // With the flag clear in both, the clock fields may hold old values and must not make the
    // settings differ.
    if (!a.clockSet) return true;
    return a.clock.year == b.clock.year && a.clock.month == b.clock.month && a.clock.day == b.clock.day &&
           a.clock.hour == b.clock.hour && a.clock.minute == b.clock.minute && a.clock.second == b.clock.second;
}

void SetDefaultSettings(_KOV_SKt470Settings* s) {
    s->resolution = 0;
    s->fps = 108000;
    s->recAudio = 1;
    s->triggerSound = 1;
    s->lcdAutoOff = 0;
    s->normalOverwrite = 1;
    s->recswOverwrite = 1;
    s->gsnrOverwrite = 1;
    s->accSen = 1;
    s->csAccSenX = 10;
    s->csAccSenY = 10;
    s->csAccSenZ = 10;
    s->clockSet = 0;
}

void ParseSettingsText(std::string_view text, _KOV_SKt470Settings* s) {
    if (!StartsWith(text, "[SET]")) return;
    text = SkipLineEnd(text.substr(5));
    size_t lineStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lineStart = i + 1;
        } else if (c == '=') {
            // The name runs from the line's start to the equals sign and only has to begin with a
            // key, so "FPS =30" is matched as well. Leading blanks prevent a match.
            std::string_view name = text.substr(lineStart, i - lineStart);
            for (const KeyRow& k : kKeys) {
                if (StartsWith(name, k.key)) {
                    // The value ends before the next line end, or with the text when there is
                    // none. In "FPS=30\nRECAUDIO=1" i is 3 and end is 6, which gives the two
                    // characters "30".
                    size_t end = text.find_first_of("\r\n", i + 1);
                    s->*k.field = LineValue(text.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
                    break;
                }
            }
        }
    }
}

std::string FormatSettingsText(const _KOV_SKt470Settings& s) {
    std::string out = "[SET]\r\n";
    char line[64];
    for (const KeyRow& k : kKeys) {
        // The longest keys have 15 characters; with the equals sign, 11 characters for a 32-bit
        // int, CR LF and the terminator a line needs 30 bytes, so it is never cut.
        snprintf(line, sizeof line, "%s=%d\r\n", k.key, s.*k.field);
        out += line;
    }
    return out;
}

bool ParseClockText(std::string_view text, _KOV_SDateTime* clock) {
    if (!StartsWith(text, "[SET]")) return false;
    text = SkipLineEnd(text.substr(5));
    if (!StartsWith(text, "LOCALTIME=")) return false;
    text.remove_prefix(10);
    // The value is 19 characters; a complete line also has its line end.
    if (text.size() < 20) return false;
    // A damaged value is no clock: written back, the recorder would set it.
    _KOV_SDateTime parsed = *clock;
    // The view need not end in a zero byte, so a std::string copy supplies the terminated text
    // ParseDigits is given.
    parsed.ParseDigits(std::string(text).c_str());
    if (!parsed.IsValid()) {
        LOG_WARN("cardSettings", "time.ini holds no valid date and time; the card's clock is left unset");
        return false;
    }
    *clock = parsed;
    return true;
}

std::string FormatClockText(const _KOV_SDateTime& t) {
    char value[96];
    // The padding gives the 19-character value for years of up to four digits, as in
    // 2024.01.02;03:04:05, and the line end added below makes it long enough for ParseClockText.
    snprintf(value, sizeof value, "%04d.%02d.%02d;%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return std::string("[SET]\r\nLOCALTIME=") + value + "\r\n";
}

// A text without the expected lines returns 0 and leaves buffer untouched, whereas an empty value
// returns 0 with buffer set to an empty string. Callers must therefore check the result before
// they read buffer.
int ParseVersionText(std::string_view text, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    if (!StartsWith(text, "[INFO]") || text.size() == 6) return 0;
    text = SkipLineEnd(text.substr(6));
    if (!StartsWith(text, "VERSION=") || text.size() == 8) return 0;
    text.remove_prefix(8);
    // A zero byte ends the text as much as a line end does.
    size_t end = text.find_first_of(std::string_view("\r\n\0", 3));
    if (end != std::string_view::npos) text = text.substr(0, end);
    size_t n = std::min(static_cast<size_t>(size - 1), text.size());
    memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int ReadCardTextFile(const std::string& path, std::string* out) {
    out->clear();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return CONFIG_ERR_IO;
    std::string raw;
    char chunk[4096];
    size_t n;
    try {
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) raw.append(chunk, n);
    } catch (const std::bad_alloc&) {
        fclose(f);
        return CONFIG_ERR_NO_MEMORY;
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
    // before the file is closed. An empty file is reported as an error too.
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed || raw.empty()) return CONFIG_ERR_IO;
    out->reserve(raw.size());
    // Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc", and a lone CR is
    // left for the parsers, which accept it as a line end.
    for (size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) out->push_back(raw[i]);
    return 0;
}
