#include "recording/historyLog.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "recording/fat/logImage.h"

namespace {

// Keeps the read position of a log for the lifetime of a reader and puts it
// back afterwards, also when the reader leaves by an exception.
class PositionKeeper {
public:
    explicit PositionKeeper(_KOV_SLogFile* log) : log_(log), position_(LogFileTell(log)) {}
    ~PositionKeeper() {
        if (position_ >= 0) LogFileSeek(log_, static_cast<int>(position_), 0);
    }
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

private:
    _KOV_SLogFile* log_;
    long position_;
};

// Reads the lines of a log from its start, handing each to `visit` until it
// answers false or the file ends. The read position ends at the start.
template <typename Visit>
void ForEachLineFromStart(_KOV_SLogFile* log, Visit visit) {
    char line[LOG_LINE_MAX];
    if (LogFileSeek(log, 0, 0) == 0) {
        while (LogFileGets(line, sizeof line, log) != nullptr && visit(line)) {}
    }
    LogFileSeek(log, 0, 0);
}

// A double clock field as whole units, kept within what the calendar
// arithmetic carries without overflow.
int WholeField(double value) { return static_cast<int>(std::clamp(std::trunc(value), -1e6, 1e6)); }

// The date-time a QSDRL or RMC line carries, when its date is valid.
bool LineDateTime(const char* line, int kind, _KOV_SDateTime* out) {
    if (kind == LOG_LINE_QSDRL) {
        _KOV_SQsdrlPart q = {};
        ParseQsdrlLine(line, &q);
        if (!IsLogDateValid(q.year, q.month, q.day)) return false;
        *out = {2000 + q.year, q.month, q.day, q.hour, q.minute, q.second};
        return true;
    }
    _KOV_SNmeaRmc r = {};
    KOV_CNmeaReader::ParseRmc(line, &r);
    if (!IsLogDateValid(r.year, r.month, r.day)) return false;
    *out = {2000 + r.year, r.month, r.day, r.hour, r.minute, WholeField(r.second)};
    return true;
}

// Days from 1970-01-01 of a proleptic Gregorian date (any month number is
// carried into the year first).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year += (month - 1) / 12;
    month = (month - 1) % 12 + 1;
    if (month < 1) {
        month += 12;
        --year;
    }
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, _KOV_SDateTime* out) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    out->year = static_cast<int>(yoe + era * 400 + (month <= 2));
    out->month = static_cast<int>(month);
    out->day = static_cast<int>(day);
}

int FloorDiv(int64_t a, int64_t b, int64_t* remainder) {
    int64_t q = a / b, r = a % b;
    if (r < 0) {
        r += b;
        --q;
    }
    *remainder = r;
    return static_cast<int>(q);
}

// Degrees of one NMEA coordinate, negative in the southern or western half.
double SignedDegrees(double ddmm, char hemisphere) {
    const double degrees = KOV_CNmeaReader::DdmmToDegrees(ddmm);
    return hemisphere == 'S' || hemisphere == 'W' ? -degrees : degrees;
}

bool BeginsWithLetter(const char* text) {
    return (text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z');
}

}  // namespace

_KOV_SDateTime AddHoursUtc(const _KOV_SDateTime& time, int hours) {
    const int64_t seconds = DaysFromCivil(time.year, time.month, time.day) * 86400 + int64_t{time.hour} * 3600 +
                            int64_t{time.minute} * 60 + time.second + int64_t{hours} * 3600;
    int64_t secondOfDay = 0;
    const int days = FloorDiv(seconds, 86400, &secondOfDay);
    _KOV_SDateTime out;
    CivilFromDays(days, &out);
    out.hour = static_cast<int>(secondOfDay / 3600);
    out.minute = static_cast<int>(secondOfDay % 3600 / 60);
    out.second = static_cast<int>(secondOfDay % 60);
    return out;
}

int ReadLogInterval(_KOV_SLogFile* log) {
    int interval = LOG_DEFAULT_INTERVAL_MS;
    int lines = 0;
    ForEachLineFromStart(log, [&](const char* line) {
        if (GetLogLineKind(line) == LOG_LINE_LHEAD) {
            // The value is the field after the name, a decimal integer.
            const char* value = strchr(line, ',') + 1;
            const long ms = strtol(value, nullptr, 10);
            if (ms >= 1 && ms <= LOG_MAX_INTERVAL_MS) interval = static_cast<int>(ms);
            return false;
        }
        return ++lines < LOG_HEADER_SEARCH_LINES;
    });
    return interval;
}

int DetectLogRecordKind(_KOV_SLogFile* log) {
    int kind = LOG_LINE_OTHER;
    ForEachLineFromStart(log, [&](const char* line) {
        const int k = GetLogLineKind(line);
        if (k == LOG_LINE_GGA || k == LOG_LINE_GSV || k == LOG_LINE_RMC || k == LOG_LINE_QSDRL) kind = k;
        return kind == LOG_LINE_OTHER;
    });
    return kind;
}

int ReadLogDurationMs(_KOV_SLogFile* log) {
    // The first dated line decides whether the recorder clock (QSDRL) or the
    // GPS clock (RMC) measures the log.
    int kind = LOG_LINE_OTHER;
    _KOV_SDateTime first;
    ForEachLineFromStart(log, [&](const char* line) {
        const int k = GetLogLineKind(line);
        if ((k == LOG_LINE_QSDRL || k == LOG_LINE_RMC) && LineDateTime(line, k, &first)) kind = k;
        return kind == LOG_LINE_OTHER;
    });
    if (kind == LOG_LINE_OTHER) return 0;

    // The last dated line of that kind, looked for in the tail of the file only.
    if (LogFileSeek(log, 0, 2) != 0) return 0;
    const long size = LogFileTell(log);
    if (size <= 0) {
        LogFileSeek(log, 0, 0);
        return 0;
    }
    // One byte before the tail tells whether the tail begins at a line start;
    // a partial first line is left out.
    const long start = std::max(0L, size - LOG_TAIL_BYTES - 1);
    if (start > INT_MAX) {
        LogFileSeek(log, 0, 0);
        return 0;  // beyond what the file layer can seek to
    }
    std::vector<char> tail(static_cast<size_t>(size - start));
    long got = -1;
    if (LogFileSeek(log, static_cast<int>(start), 0) == 0)
        got = LogFileRead(tail.data(), static_cast<unsigned>(tail.size()), log);
    LogFileSeek(log, 0, 0);
    if (got <= 0) return 0;
    std::string_view text(tail.data(), static_cast<size_t>(got));
    if (start > 0) {
        const size_t newline = text.find('\n');
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }

    _KOV_SDateTime last;
    bool found = false;
    while (!text.empty() && !found) {
        if (text.back() == '\n') text.remove_suffix(1);
        const size_t cut = text.rfind('\n');
        const size_t begin = cut == std::string_view::npos ? 0 : cut + 1;
        const std::string_view piece = text.substr(begin);
        text = text.substr(0, begin);
        char line[LOG_LINE_MAX];
        const size_t n = std::min<size_t>(piece.size(), LOG_LINE_MAX - 1);
        memcpy(line, piece.data(), n);
        line[n] = 0;
        found = GetLogLineKind(line) == kind && LineDateTime(line, kind, &last);
    }
    if (!found) return 0;
    const int64_t ms = (last.ToTime() - first.ToTime() + 1) * 1000;
    return static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX));
}

bool ReadLogRecordGroup(_KOV_SLogFile* log, int offset, int recordKind, _KOV_SLogRecordGroup* out) {
    *out = {};
    PositionKeeper keep(log);
    if (offset < 0 || LogFileSeek(log, offset, 0) != 0) return false;
    char line[LOG_LINE_MAX];
    bool more = true;
    unsigned gsvNumbers = 0;  // bit n: a GSV line of message number n was read
    while (more && LogFileGets(line, sizeof line, log) != nullptr) {
        switch (GetLogLineKind(line)) {
            case LOG_LINE_GGA:
                if ((more = !out->hasGga)) {
                    KOV_CNmeaReader::ParseGga(line, &out->gga);
                    out->hasGga = 1;
                }
                break;
            case LOG_LINE_RMC:
                if ((more = !out->hasRmc)) {
                    KOV_CNmeaReader::ParseRmc(line, &out->rmc);
                    out->hasRmc = 1;
                }
                break;
            case LOG_LINE_QSDRL:
                if ((more = !out->hasQsdrl)) {
                    ParseQsdrlLine(line, &out->qsdrl);
                    out->hasQsdrl = 1;
                }
                break;
            case LOG_LINE_GSV:
                // Every GSV line of a log whose records begin with one is a record:
                // its group ends where a message number comes again, or it would run
                // on over all the records after it.
                if (recordKind == LOG_LINE_GSV) {
                    const unsigned number = 1u << GetGsvMessageNumber(line);
                    if (!(more = !(gsvNumbers & number))) break;
                    gsvNumbers |= number;
                }
                KOV_CNmeaReader::ParseGsv(line, &out->gsv);
                out->hasGsv = 1;
                break;
            default: break;
        }
    }
    switch (recordKind) {
        case LOG_LINE_GGA: return out->hasGga;
        case LOG_LINE_GSV: return out->hasGsv;
        case LOG_LINE_RMC: return out->hasRmc;
        case LOG_LINE_QSDRL: return out->hasQsdrl;
        default: return false;
    }
}

void MakeLogSample(const _KOV_SLogIndexEntry& entry, const _KOV_SLogRecordGroup& group, _KOV_SLogSample* out) {
    _KOV_SRecInfo& r = out->record;
    r.Clear();
    out->time = entry.time;
    const _KOV_SNmeaGga& gga = group.gga;
    const _KOV_SNmeaRmc& rmc = group.rmc;
    const _KOV_SQsdrlPart& q = group.qsdrl;

    r.gx = q.gx;
    r.gy = q.gy;
    r.gz = q.gz;

    if (gga.latitude != 0 && gga.longitude != 0) {
        r.latitude = SignedDegrees(gga.latitude, gga.latHemisphere);
        r.longitude = SignedDegrees(gga.longitude, gga.lonHemisphere);
    } else if (rmc.latitude != 0 && rmc.longitude != 0) {
        r.latitude = SignedDegrees(rmc.latitude, rmc.latHemisphere);
        r.longitude = SignedDegrees(rmc.longitude, rmc.lonHemisphere);
    }
    if (gga.fixQuality == 1 || gga.fixQuality == 2 || gga.fixQuality == 6) {
        r.validBits |= REC_VALID_POSITION;
        if (strcmp(q.datum, "TOKYO") == 0) TokyoToWgs84(&r.latitude, &r.longitude);
    }

    r.speed = rmc.speed;
    if (rmc.speedPresent) r.validBits |= REC_VALID_SPEED;
    r.course = rmc.course;
    if (rmc.coursePresent) r.validBits |= REC_VALID_COURSE;
    r.altitude = gga.altitude;
    if (gga.altitudePresent) r.validBits |= REC_VALID_ALTITUDE;

    if (IsLogDateValid(rmc.year, rmc.month, rmc.day)) {
        constexpr int kJapanHours = 9;  // the recorder shows GPS time in Japan time
        const _KOV_SDateTime utc{2000 + rmc.year, rmc.month, rmc.day, rmc.hour, rmc.minute, WholeField(rmc.second)};
        r.gpsTime = AddHoursUtc(utc, kJapanHours);
        r.validBits |= REC_VALID_GPS_TIME;
    }
    if (IsLogDateValid(q.year, q.month, q.day)) r.recTime = {2000 + q.year, q.month, q.day, q.hour, q.minute, q.second};

    static_assert(sizeof q.deviceId <= sizeof r.deviceId);
    memcpy(r.deviceId, q.deviceId, sizeof q.deviceId);

    if (BeginsWithLetter(q.filePath)) {
        static_assert(sizeof q.filePath <= sizeof r.fileBlock.log.fileName);
        r.fileBlock.log.hasFileName = 1;
        memcpy(r.fileBlock.log.fileName, q.filePath, sizeof q.filePath);
        r.logNumber = q.logNumber;
    }
    r.source = REC_SOURCE_LOG;
}
