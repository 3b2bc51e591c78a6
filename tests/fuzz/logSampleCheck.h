#pragma once
// The check every history-log target makes of the samples it gets.
#include <cmath>

#include "fuzzCheck.h"
#include "recording/historyLog.h"

// A sample made from a history log, whatever the log held: every number
// finite, every text terminated inside its field, only known valid bits.
inline void RequireWellFormedLogSample(const _KOV_SLogSample& sample) {
    const _KOV_SRecInfo& r = sample.record;
    Require(r.source == REC_SOURCE_LOG);
    Require((r.validBits & ~0x1F) == 0);
    Require(std::isfinite(r.latitude) && std::isfinite(r.longitude));
    Require(std::isfinite(r.speed) && std::isfinite(r.course) && std::isfinite(r.altitude));
    Require(Terminated(r.deviceId, sizeof r.deviceId));
    Require(Terminated(r.fileBlock.log.fileName, sizeof r.fileBlock.log.fileName));
    if (r.validBits & REC_VALID_GPS_TIME) Require(r.gpsTime.IsValid());
    Require(sample.time >= 0);
}
