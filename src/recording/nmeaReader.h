#pragma once
// The sentences of a history log: NMEA 0183 GGA, GSV and RMC from the GPS
// receiver and the recorder's own QSDRL sample line, plus the test that tells
// which kind a line is.

#include <cstdint>

// What a log line is (GetLogLineKind).
constexpr int LOG_LINE_GGA = 0;
constexpr int LOG_LINE_GSV = 1;
constexpr int LOG_LINE_RMC = 2;
constexpr int LOG_LINE_LHEAD = 3;  // header line with the sample interval
constexpr int LOG_LINE_QSDRL = 4;  // the recorder's own sample line
constexpr int LOG_LINE_OTHER = 5;

// Longest line the log reader handles, in characters (a longer one is read in
// pieces by the file layer).
constexpr int LOG_LINE_MAX = 1024;

// QSDRL text fields, in bytes with the NUL. A value that does not fit is
// dropped whole (left empty) rather than cut into another name.
constexpr int QSDRL_DATUM_SIZE = 16;
constexpr int QSDRL_DEVICE_ID_SIZE = 16;
constexpr int QSDRL_FILE_PATH_SIZE = 260;

struct _KOV_SNmeaGga {
    int16_t hour, minute;
    double second;
    double latitude;     // ddmm.mmmm
    char latHemisphere;  // 'N' or 'S'
    double longitude;    // dddmm.mmmm
    char lonHemisphere;  // 'E' or 'W'
    int16_t fixQuality;
    int satellites;
    double hdop;
    double altitude;  // metres
    int altitudePresent;
    double geoidSeparation;
    double differentialAge;
    int differentialStation;
};

constexpr int GSV_BLOCKS = 4;  // messages 1..4 are kept
constexpr int GSV_SATS_PER_MESSAGE = 4;

struct _KOV_SNmeaGsvBlock {
    int messages;
    int messageNumber;
    int inView;
    int satellite[GSV_SATS_PER_MESSAGE];
    int elevation[GSV_SATS_PER_MESSAGE];
    int azimuth[GSV_SATS_PER_MESSAGE];
    int snr[GSV_SATS_PER_MESSAGE];
};

struct _KOV_SNmeaGsv {
    _KOV_SNmeaGsvBlock block[GSV_BLOCKS];  // block n - 1 holds message n
};

struct _KOV_SNmeaRmc {
    int16_t hour, minute;
    double second;
    char status;
    double latitude;
    char latHemisphere;
    double longitude;
    char lonHemisphere;
    double speed;  // km/h
    int speedPresent;
    double course;  // degrees
    int coursePresent;
    uint8_t day, month, year;  // year of the century
    double magneticVariation;
    char variationDirection;
    char mode;
};

struct _KOV_SQsdrlPart {
    int16_t unused1, unused2;
    char datum[QSDRL_DATUM_SIZE];  // "TOKYO" or taken as WGS84
    int16_t gx, gy, gz;            // mG
    uint8_t hour, minute, second;
    uint8_t year, month, day;  // year of the century
    int16_t unused3, unused4;
    char deviceId[QSDRL_DEVICE_ID_SIZE];
    char filePath[QSDRL_FILE_PATH_SIZE];  // movie being recorded, or ""
    int logNumber;
};

// Sentence kind of one line (LOG_LINE_*). Reads at most LOG_LINE_MAX
// characters of a NUL-terminated line.
int GetLogLineKind(const char* line);

// The message number of a GSV line (the second field after the name), whatever
// its checksum: the number of the block it fills, or 0 when that is not 1..GSV_BLOCKS.
int GetGsvMessageNumber(const char* line);

// Parses a QSDRL line (no checksum). A line with 10 commas or fewer leaves
// *out as it was.
void ParseQsdrlLine(const char* line, _KOV_SQsdrlPart* out);

// True when a date of a log (QSDRL or RMC: year of the century) exists.
bool IsLogDateValid(int yearOfCentury, int month, int day);

// The NMEA sentence parsers. Stateless: every operation works on its
// arguments alone, so one reader may serve any thread. A sentence with too few
// fields or a wrong checksum leaves its part as it was. Lines may end with
// CR LF or LF; only their first LOG_LINE_MAX characters are read.
class KOV_CNmeaReader {
public:
    virtual ~KOV_CNmeaReader() = default;

    static void ParseGga(const char* line, _KOV_SNmeaGga* out);
    static void ParseGsv(const char* line, _KOV_SNmeaGsv* out);
    static void ParseRmc(const char* line, _KOV_SNmeaRmc* out);
    // 1 when the two hexadecimal digits after the first '*' equal the XOR of the
    // characters before it ('$' left out), else 0.
    static int VerifyChecksum(const char* line);
    // ddmm.mmmm (or dddmm.mmmm) to decimal degrees.
    static double DdmmToDegrees(double value);
};
