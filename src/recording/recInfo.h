#pragma once
// The data record of one moment of a recording (from a movie's data frame or
// a history-log sample) and the parser of the movies' data frames.

#include <cstdint>

#include "runtime/dateTime.h"

// Which values of a record hold data.
constexpr int REC_VALID_POSITION = 0x01;  // latitude and longitude
constexpr int REC_VALID_SPEED = 0x02;
constexpr int REC_VALID_COURSE = 0x04;
constexpr int REC_VALID_ALTITUDE = 0x08;
constexpr int REC_VALID_GPS_TIME = 0x10;

// Where a record came from; it decides the layout of the file-name block.
constexpr int REC_SOURCE_FRAME = 0;  // a movie's data frame
constexpr int REC_SOURCE_LOG = 1;    // a history-log sample
constexpr int REC_SOURCE_NONE = 2;   // nothing filled

constexpr int REC_DEVICE_ID_SIZE = 16;   // bytes with the NUL
constexpr int REC_FILE_NAME_SIZE = 260;  // bytes with the NUL

struct _KOV_SRecInfo {
    int16_t gx = 0, gy = 0, gz = 0;          // mG
    double latitude = 0;                     // WGS84 degrees, north positive
    double longitude = 0;                    // WGS84 degrees, east positive
    double speed = 0;                        // km/h
    double course = 0;                       // degrees
    double altitude = 0;                     // metres
    _KOV_SDateTime gpsTime;                  // as the frame gives it; logs: UTC + 9 h
    int validBits = 0;                       // REC_VALID_*
    _KOV_SDateTime recTime;                  // the recorder's own clock
    char deviceId[REC_DEVICE_ID_SIZE] = {};  // CP932 text
    int source = REC_SOURCE_NONE;            // REC_SOURCE_*
    union FileBlock {
        struct {
            char fileName[REC_FILE_NAME_SIZE];  // CP932 text of FNAME
            int pictureNumber;                  // PICNUM
        } frame;                                // source REC_SOURCE_FRAME
        struct {
            int hasFileName;                    // 1 when the log line names a file
            char fileName[REC_FILE_NAME_SIZE];  // CP932 text
        } log;                                  // source REC_SOURCE_LOG
        unsigned char bytes[264];
    } fileBlock = {};
    int logNumber = 0;  // source REC_SOURCE_LOG: last field of the log's file line

    // Every field zero, source REC_SOURCE_NONE.
    void Clear();
    // The movie file name the record names (CP932, NUL-terminated), taken from
    // the position that belongs to its source; "" when it names none.
    const char* FileName() const;
};

static_assert(sizeof(_KOV_SRecInfo::FileBlock) == 264);

// Turns one data frame (a packet of the movie's data stream, `length` bytes,
// no terminator needed) into a record. Fills *out completely; a packet that is
// not a data frame leaves it cleared. Never reads outside [frame, frame+length).
// Keeps no state: safe on any thread.
void ParseDataFrame(const void* frame, int length, _KOV_SRecInfo* out);

// Converts a Tokyo-datum position to WGS84 in place (fixed linear formula;
// both lines use the Tokyo values as read).
void TokyoToWgs84(double* latitude, double* longitude);
