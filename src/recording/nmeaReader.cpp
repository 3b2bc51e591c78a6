#include "recording/nmeaReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "runtime/numberScan.h"

namespace {

// The fields of one sentence, split at its commas without touching the line.
// Only the first kMaxFields are kept; `commas` counts them all.
class Fields {
public:
    static constexpr int kMaxFields = 24;

    Fields(std::string_view text) {
        size_t start = 0;
        for (;;) {
            const size_t comma = text.find(',', start);
            const size_t end = comma == std::string_view::npos ? text.size() : comma;
            if (count_ < kMaxFields) fields_[count_++] = text.substr(start, end - start);
            if (comma == std::string_view::npos) break;
            ++commas_;
            start = comma + 1;
        }
    }

    int Commas() const { return commas_; }
    // Field i, or "" when the line has fewer fields.
    std::string_view operator[](int i) const { return i < count_ ? fields_[i] : std::string_view(); }

private:
    std::string_view fields_[kMaxFields];
    int count_ = 0;
    int commas_ = 0;
};

// The line's text: at most LOG_LINE_MAX characters, without its line end.
std::string_view LineText(const char* line) {
    std::string_view text(line, strnlen(line, LOG_LINE_MAX));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// An NMEA sentence's text before its checksum: the fields end at the '*'.
std::string_view SentenceBody(const char* line) {
    std::string_view text = LineText(line);
    const size_t star = text.find('*');
    return star == std::string_view::npos ? text : text.substr(0, star);
}

// The first character of a one-letter field, 0 when it is empty.
char ParseChar(std::string_view s) { return s.empty() ? 0 : s[0]; }

// A number that may be left out: an empty field gives 0 and present 0.
void ParseOptional(std::string_view s, double* value, int* present) {
    *present = s.empty() ? 0 : 1;
    *value = s.empty() ? 0 : ScanDecimal(s);
}

// hhmmss.sss: hour and minute of two digits, the second as a decimal number.
template <typename Part>
void ParseUtcTime(std::string_view s, Part* out) {
    out->hour = static_cast<int16_t>(ScanInt(s.substr(0, 2)));
    out->minute = static_cast<int16_t>(ScanInt(s.substr(std::min<size_t>(2, s.size()), 2)));
    out->second = ScanDecimal(s.substr(std::min<size_t>(4, s.size())));
}

// Copies a text field; one that does not fit is left out whole.
void CopyText(std::string_view s, char* out, size_t size) {
    if (s.size() >= size) s = {};
    if (!s.empty()) memcpy(out, s.data(), s.size());
    out[s.size()] = 0;
}

// Two digits, two digits, the rest: hhmmss and yymmdd of the QSDRL line.
void SplitTwoTwoRest(std::string_view s, uint8_t* first, uint8_t* second, uint8_t* rest) {
    *first = static_cast<uint8_t>(ScanInt(s.substr(0, 2)));
    *second = static_cast<uint8_t>(ScanInt(s.substr(std::min<size_t>(2, s.size()), 2)));
    *rest = static_cast<uint8_t>(ScanInt(s.substr(std::min<size_t>(4, s.size()))));
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

int GetLogLineKind(const char* line) {
    const std::string_view text(line, strnlen(line, LOG_LINE_MAX));
    if (text.empty() || text[0] != '$') return LOG_LINE_OTHER;
    const size_t comma = text.find(',');
    if (comma == std::string_view::npos) return LOG_LINE_OTHER;
    const std::string_view name = text.substr(0, comma);
    if (name.size() > 5) {
        if (EndsWith(name, "QSDRL")) return LOG_LINE_QSDRL;
        if (EndsWith(name, "LHEAD")) return LOG_LINE_LHEAD;
    }
    if (name.size() > 3) {
        if (EndsWith(name, "GGA")) return LOG_LINE_GGA;
        if (EndsWith(name, "GSV")) return LOG_LINE_GSV;
        if (EndsWith(name, "RMC")) return LOG_LINE_RMC;
    }
    return LOG_LINE_OTHER;
}

int GetGsvMessageNumber(const char* line) {
    const int number = ScanInt(Fields(SentenceBody(line))[2]);
    return number >= 1 && number <= GSV_BLOCKS ? number : 0;
}

bool IsLogDateValid(int yearOfCentury, int month, int day) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day == 0 || month < 1 || month > 12) return false;
    int last = kDays[month - 1];
    if (month == 2 && yearOfCentury % 4 == 0) last = 29;
    return day <= last;
}

void ParseQsdrlLine(const char* line, _KOV_SQsdrlPart* out) {
    const Fields f(LineText(line));
    if (f.Commas() <= 10) return;
    out->unused1 = static_cast<int16_t>(ScanInt(f[1]));
    out->unused2 = static_cast<int16_t>(ScanInt(f[2]));
    CopyText(f[3], out->datum, sizeof out->datum);
    out->gx = static_cast<int16_t>(ScanInt(f[4]));
    out->gy = static_cast<int16_t>(ScanInt(f[5]));
    out->gz = static_cast<int16_t>(ScanInt(f[6]));
    SplitTwoTwoRest(f[7], &out->hour, &out->minute, &out->second);
    SplitTwoTwoRest(f[8], &out->year, &out->month, &out->day);
    out->unused3 = static_cast<int16_t>(ScanInt(f[9]));
    out->unused4 = static_cast<int16_t>(ScanInt(f[10]));
    // The recorder leaves the device id out when it has none: the path (or its
    // blank stand-in) then follows field 10 directly.
    int next = 11;
    const std::string_view after = f[next];
    if (after.starts_with("D:\\") || after.starts_with("   ")) {
        out->deviceId[0] = 0;
    } else {
        CopyText(after, out->deviceId, sizeof out->deviceId);
        ++next;
    }
    CopyText(f[next], out->filePath, sizeof out->filePath);
    out->logNumber = ScanInt(f[next + 1]);
}

int KOV_CNmeaReader::VerifyChecksum(const char* line) {
    const std::string_view text(line, strnlen(line, LOG_LINE_MAX));
    const size_t star = text.find('*');
    if (star == std::string_view::npos) return 0;
    unsigned sum = 0;
    for (size_t i = 0; i < star; ++i) {
        if (text[i] != '$') sum ^= static_cast<unsigned char>(text[i]);
    }
    // The digits may lie just past the characters the reader scans; the line is
    // NUL-terminated, so reading them stops at its end.
    const int high = HexDigit(line[star + 1]);
    const int low = high < 0 ? -1 : HexDigit(line[star + 2]);
    if (high < 0 || low < 0) return 0;
    return static_cast<unsigned>(high * 16 + low) == sum ? 1 : 0;
}

double KOV_CNmeaReader::DdmmToDegrees(double value) {
    const double degrees = std::trunc(value / 100);
    return degrees + (value - 100 * degrees) / 60;
}

void KOV_CNmeaReader::ParseGga(const char* line, _KOV_SNmeaGga* out) {
    const Fields f(SentenceBody(line));
    if (f.Commas() <= 13 || !VerifyChecksum(line)) return;
    ParseUtcTime(f[1], out);
    out->latitude = ScanDecimal(f[2]);
    out->latHemisphere = ParseChar(f[3]);
    out->longitude = ScanDecimal(f[4]);
    out->lonHemisphere = ParseChar(f[5]);
    out->fixQuality = static_cast<int16_t>(ScanInt(f[6]));
    out->satellites = ScanInt(f[7]);
    out->hdop = ScanDecimal(f[8]);
    ParseOptional(f[9], &out->altitude, &out->altitudePresent);
    out->geoidSeparation = ScanDecimal(f[11]);
    out->differentialAge = ScanDecimal(f[13]);
    out->differentialStation = ScanInt(f[14]);
}

void KOV_CNmeaReader::ParseGsv(const char* line, _KOV_SNmeaGsv* out) {
    const Fields f(SentenceBody(line));
    if (f.Commas() < 7 || !VerifyChecksum(line)) return;
    const int number = GetGsvMessageNumber(line);
    if (number == 0) return;
    _KOV_SNmeaGsvBlock& b = out->block[number - 1];
    b = {};
    b.messages = ScanInt(f[1]);
    b.messageNumber = number;
    b.inView = ScanInt(f[3]);
    const int before = (number - 1) * GSV_SATS_PER_MESSAGE;
    for (int k = 0; k < GSV_SATS_PER_MESSAGE && before + k < b.inView; ++k) {
        const int first = 4 + 4 * k;
        if (first > f.Commas()) break;  // the line ends before this satellite
        b.satellite[k] = ScanInt(f[first]);
        b.elevation[k] = ScanInt(f[first + 1]);
        b.azimuth[k] = ScanInt(f[first + 2]);
        b.snr[k] = ScanInt(f[first + 3]);
    }
}

void KOV_CNmeaReader::ParseRmc(const char* line, _KOV_SNmeaRmc* out) {
    const Fields f(SentenceBody(line));
    if (f.Commas() <= 11 || !VerifyChecksum(line)) return;
    ParseUtcTime(f[1], out);
    out->status = ParseChar(f[2]);
    out->latitude = ScanDecimal(f[3]);
    out->latHemisphere = ParseChar(f[4]);
    out->longitude = ScanDecimal(f[5]);
    out->lonHemisphere = ParseChar(f[6]);
    constexpr double kKmPerKnot = 1.852;
    ParseOptional(f[7], &out->speed, &out->speedPresent);
    out->speed *= kKmPerKnot;
    ParseOptional(f[8], &out->course, &out->coursePresent);
    const int date = ScanInt(f[9]);  // ddmmyy as one number
    out->day = static_cast<uint8_t>(date / 10000);
    out->month = static_cast<uint8_t>(date / 100 % 100);
    out->year = static_cast<uint8_t>(date % 100);
    out->magneticVariation = ScanDecimal(f[10]);
    out->variationDirection = ParseChar(f[11]);
    out->mode = ParseChar(f[12]);
}
