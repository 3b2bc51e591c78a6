#pragma once
// The history log as the log player and the folder readers read it: one
// header line, then one group of lines per sample (GGA, GSV, RMC and QSDRL).
// Logs are read through the log file layer, so a log may be a plain file or a
// file inside the log image.

#include "recording/nmeaReader.h"
#include "recording/recInfo.h"

struct _KOV_SLogFile;

// Sample interval of a log without a usable header line, in ms.
constexpr int LOG_DEFAULT_INTERVAL_MS = 1000;
// Longest interval taken from a header line; anything outside
// 1..LOG_MAX_INTERVAL_MS is treated as a missing header.
constexpr int LOG_MAX_INTERVAL_MS = 3600 * 1000;
// Header lines are looked for in this many first lines only.
constexpr int LOG_HEADER_SEARCH_LINES = 10;
// The last valid date of a log is looked for in this many last bytes only.
constexpr int LOG_TAIL_BYTES = 10240;

// One sample's lines, parsed. A part whose line failed its checks stays zero
// but its line still counts as present.
struct _KOV_SLogRecordGroup {
    _KOV_SNmeaGga gga;
    _KOV_SNmeaGsv gsv;
    _KOV_SNmeaRmc rmc;
    _KOV_SQsdrlPart qsdrl;
    int hasGga, hasGsv, hasRmc, hasQsdrl;
};

// One record of a log in the player's index.
struct _KOV_SLogIndexEntry {
    int time;    // ms in the log: entry number x interval
    int offset;  // file offset of the record's first line
    int end;     // 1 only on the entry that marks the end of the log
};

// One sample as the player hands it out.
struct _KOV_SLogSample {
    _KOV_SRecInfo record;
    int time;  // ms in the log
};

// Sample interval in ms from the header line (LOG_DEFAULT_INTERVAL_MS when
// there is none among the first lines, or when its value is out of range).
int ReadLogInterval(_KOV_SLogFile* log);

// The kind of line (LOG_LINE_GGA/GSV/RMC/QSDRL) that begins every sample: the
// kind of the first such line. LOG_LINE_OTHER when the log has no samples.
int DetectLogRecordKind(_KOV_SLogFile* log);

// Time from the first to the last dated line, in ms, inclusive of the last
// second; 0 when the log has no dated line near its start or near its end,
// and never negative. Saturates at the int range.
int ReadLogDurationMs(_KOV_SLogFile* log);

// Reads the sample whose first line starts at `offset` into *out: its lines
// up to a second GGA, RMC or QSDRL line (in a log whose records begin with GSV
// lines, also up to a GSV message number read before). True when the group
// holds a line of `recordKind`. The read position is kept.
bool ReadLogRecordGroup(_KOV_SLogFile* log, int offset, int recordKind, _KOV_SLogRecordGroup* out);

// The sample of an index entry from its parsed group.
void MakeLogSample(const _KOV_SLogIndexEntry& entry, const _KOV_SLogRecordGroup& group, _KOV_SLogSample* out);

// Adds hours to a date-time with calendar carries (days, months, years, leap
// years), independent of the time zone. Fields out of range are carried too.
_KOV_SDateTime AddHoursUtc(const _KOV_SDateTime& time, int hours);
