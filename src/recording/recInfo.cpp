/*
 * Turns the text of a movie's data frame, a marker followed by KEY:value pairs split by commas,
 * into one record. ParseDataFrame clears the record, checks the marker, then hands each value to
 * the converter its key selects in kRows, and finally shifts the position from the Tokyo datum to
 * WGS84. Values are passed as begin and end pointers because the frame need not be terminated.
 * Keys the table lacks are skipped, and fields without a pair stay zero.
 */
#include "recording/recInfo.h"

#include <cstring>

#include "runtime/numberScan.h"

namespace {

// A value inside a frame: [begin, end).
struct Span {
    const char* begin;
    const char* end;
    int Length() const { return static_cast<int>(end - begin); }
};

// Values of a frame are read with the shared locale-independent scanners.
int ParseInt(Span v) { return ScanInt({v.begin, static_cast<size_t>(v.Length())}); }
double ParseDecimal(Span v) { return ScanDecimal({v.begin, static_cast<size_t>(v.Length())}); }

// YYYYMMDDhhmmss; a value shorter than 14 characters is ignored.
void ParseStamp(Span v, _KOV_SDateTime* out) {
    // Characters beyond the fourteenth are ignored. The date-time is not validated here, so users
    // of the record test it with IsValid.
    if (v.Length() < 14) return;
    const char* p = v.begin;
    auto field = [&p](int width) {
        const int value = ParseInt({p, p + width});
        p += width;
        return value;
    };
    out->year = field(4);
    out->month = field(2);
    out->day = field(2);
    out->hour = field(2);
    out->minute = field(2);
    out->second = field(2);
}

// Copies a text value of at most maxChars characters; a longer one is ignored.
void ParseText(Span v, char* out, int maxChars) {
    // The callers pass the buffer size less 2, so the text and its NUL fit.
    if (v.Length() > maxChars) return;
    std::memcpy(out, v.begin, v.Length());
    out[v.Length()] = '\0';
}

// The frame numbers its flags differently from REC_VALID_*. For example 0x47 sets position, speed,
// course and altitude, giving 0x0F; bits not listed here are dropped.
int RemapValidBits(int enbit) {
    int bits = 0;
    if (enbit & 0x04) bits |= REC_VALID_POSITION;
    if (enbit & 0x01) bits |= REC_VALID_SPEED;
    if (enbit & 0x02) bits |= REC_VALID_COURSE;
    if (enbit & 0x40) bits |= REC_VALID_ALTITUDE;
    if (enbit & 0x20) bits |= REC_VALID_GPS_TIME;
    return bits;
}

using Convert = void (*)(Span, _KOV_SRecInfo*);

// One key and how its value is stored. Converters also change units or width: an SPD of 1000
// becomes 36 km/h, and a GX of 65535 becomes -1 through its low 16 bits.
struct KeyRow {
    const char* key;
    int length;
    Convert convert;
};

// Tried in this order; each key is compared over its own length only.
const KeyRow kRows[] = {
    {"GPSTM", 5, [](Span v, _KOV_SRecInfo* r) { ParseStamp(v, &r->gpsTime); }},
    {"RTCTM", 5, [](Span v, _KOV_SRecInfo* r) { ParseStamp(v, &r->recTime); }},
    {"LAT", 3, [](Span v, _KOV_SRecInfo* r) { r->latitude = ParseDecimal(v); }},
    {"LON", 3, [](Span v, _KOV_SRecInfo* r) { r->longitude = ParseDecimal(v); }},
    // centimetres per second
    {"SPD", 3, [](Span v, _KOV_SRecInfo* r) { r->speed = ParseInt(v) * 3600.0 / 100000.0; }},
    {"COG", 3, [](Span v, _KOV_SRecInfo* r) { r->course = ParseInt(v) / 100000.0; }},
    {"ALT", 3, [](Span v, _KOV_SRecInfo* r) { r->altitude = ParseInt(v) / 1000.0; }},
    {"ENBIT", 5, [](Span v, _KOV_SRecInfo* r) { r->validBits = RemapValidBits(ParseInt(v)); }},
    {"GX", 2, [](Span v, _KOV_SRecInfo* r) { r->gx = static_cast<int16_t>(ParseInt(v) & 0xFFFF); }},
    {"GY", 2, [](Span v, _KOV_SRecInfo* r) { r->gy = static_cast<int16_t>(ParseInt(v) & 0xFFFF); }},
    {"GZ", 2, [](Span v, _KOV_SRecInfo* r) { r->gz = static_cast<int16_t>(ParseInt(v) & 0xFFFF); }},
    {"DEVID", 5, [](Span v, _KOV_SRecInfo* r) { ParseText(v, r->deviceId, REC_DEVICE_ID_SIZE - 2); }},
    {"FNAME", 5, [](Span v, _KOV_SRecInfo* r) { ParseText(v, r->fileBlock.frame.fileName, REC_FILE_NAME_SIZE - 2); }},
    {"PICNUM", 6, [](Span v, _KOV_SRecInfo* r) { r->fileBlock.frame.pictureNumber = ParseInt(v); }},
};
constexpr int kRowCount = sizeof(kRows) / sizeof(kRows[0]);

constexpr char kHeader[] = "$ZARIRU";
constexpr int kHeaderOffset = 2;
constexpr int kHeaderLength = 7;
// The pairs start one byte after the marker's end at 9; that byte is not examined.
constexpr int kPairsOffset = 10;

}  // namespace

void _KOV_SRecInfo::Clear() {
    // All zero bytes, padding included, so that cleared records compare equal
    // as byte blocks.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    // REC_SOURCE_NONE is not zero, so it has to be set after the fill.
    source = REC_SOURCE_NONE;
}

// The two layouts overlap in the union, so source must be tested before either name is read. The
// pointer goes into this record and lasts only as long as it does.
const char* _KOV_SRecInfo::FileName() const {
    switch (source) {
        case REC_SOURCE_FRAME: return fileBlock.frame.fileName;
        case REC_SOURCE_LOG: return fileBlock.log.hasFileName ? fileBlock.log.fileName : "";
        default: return "";
    }
}

// Latitude 35 and longitude 135 become about 35.0032 and 134.9972. Applying it twice would shift
// the position twice.
void TokyoToWgs84(double* latitude, double* longitude) {
    const double lat = *latitude, lon = *longitude;
    *latitude = lat - lat * 1.0695e-4 + lon * 1.7464e-5 + 0.0046017;
    *longitude = lon - lat * 4.6038e-5 - lon * 8.3043e-5 + 0.01004;
}

void ParseDataFrame(const void* frame, int length, _KOV_SRecInfo* out) {
    // Clearing comes before the checks, so a refused packet cannot leave values of an earlier
    // frame behind.
    out->Clear();
    if (!frame || length < kHeaderOffset + kHeaderLength) return;
    const char* const data = static_cast<const char*>(frame);
    if (std::memcmp(data + kHeaderOffset, kHeader, kHeaderLength) != 0) return;

    const char* const end = data + length;
    // Marks the rows already filled: the first value of a key wins and later ones are ignored.
    bool taken[kRowCount] = {};
    // A 9-byte packet passes the checks above but ends before the pairs; pos then starts at end
    // and the loop does not run.
    const char* pos = data + (length < kPairsOffset ? length : kPairsOffset);
    while (pos < end) {
        const char* colon = static_cast<const char*>(std::memchr(pos, ':', end - pos));
        // Without a colon, or with nothing after it, no value is left to read.
        if (!colon || colon + 1 >= end) break;
        const char* valueEnd = static_cast<const char*>(std::memchr(colon + 1, ',', end - colon - 1));
        // The last pair needs no comma after it.
        if (!valueEnd) valueEnd = end;
        for (int row = 0; row < kRowCount; ++row) {
            if (taken[row]) continue;
            const KeyRow& k = kRows[row];
            // The length test comes first so that the comparison cannot run past the end of the
            // frame.
            if (end - pos < k.length || std::memcmp(pos, k.key, k.length) != 0) continue;
            k.convert({colon + 1, valueEnd}, out);
            taken[row] = true;
            break;
        }
        // Steps over the comma, but never beyond end.
        pos = valueEnd == end ? end : valueEnd + 1;
    }
    out->source = REC_SOURCE_FRAME;
    // Runs once, after the loop, because each result needs both coordinates and they may come in
    // either order. Without LAT and LON the result is the formula's constants rather than zero, so
    // REC_VALID_POSITION has to be tested, not the values.
    TokyoToWgs84(&out->latitude, &out->longitude);
}
