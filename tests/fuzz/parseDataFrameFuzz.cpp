// Data frames come straight from movie files: any bytes at all must give a
// well-formed record and never a read outside the packet.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzzCheck.h"
#include "recording/recInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    _KOV_SRecInfo record;
    ParseDataFrame(data, static_cast<int>(size), &record);
    Require(record.source == REC_SOURCE_FRAME || record.source == REC_SOURCE_NONE);
    Require((record.validBits & ~0x1F) == 0);
    Require(Terminated(record.deviceId, sizeof record.deviceId));
    Require(Terminated(record.fileBlock.frame.fileName, sizeof record.fileBlock.frame.fileName));
    Require(std::isfinite(record.latitude) && std::isfinite(record.longitude));
    Require(std::isfinite(record.speed) && std::isfinite(record.course) && std::isfinite(record.altitude));
    if (record.source == REC_SOURCE_NONE) {
        _KOV_SRecInfo cleared;
        cleared.Clear();
        Require(std::memcmp(&record, &cleared, sizeof record) == 0);
    }
    return 0;
}
