// History-log lines come from files on the card: any line at all must parse
// without reading past its end and give a well-formed sample.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "logSampleCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // A line as the file layer hands it over: NUL-terminated, no NUL inside.
    const std::string line(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const int kind = GetLogLineKind(line.c_str());
    Require(kind >= LOG_LINE_GGA && kind <= LOG_LINE_OTHER);
    const int checksum = KOV_CNmeaReader::VerifyChecksum(line.c_str());
    Require(checksum == 0 || checksum == 1);

    _KOV_SLogRecordGroup group = {};
    KOV_CNmeaReader::ParseGga(line.c_str(), &group.gga);
    KOV_CNmeaReader::ParseGsv(line.c_str(), &group.gsv);
    KOV_CNmeaReader::ParseRmc(line.c_str(), &group.rmc);
    ParseQsdrlLine(line.c_str(), &group.qsdrl);
    Require(Terminated(group.qsdrl.datum, sizeof group.qsdrl.datum));
    Require(Terminated(group.qsdrl.deviceId, sizeof group.qsdrl.deviceId));
    Require(Terminated(group.qsdrl.filePath, sizeof group.qsdrl.filePath));

    _KOV_SLogSample sample;
    MakeLogSample({0, 0, 0}, group, &sample);
    RequireWellFormedLogSample(sample);
    return 0;
}
