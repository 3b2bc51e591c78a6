// A movie's whole road from its bytes to the data records: the container
// opened from memory through the decoder's byte source, a data scan to the
// end, every data frame parsed. Whatever the bytes, the scan must end (with
// its end notice), in order, and never read outside a packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzzCheck.h"
#include "platform/event.h"
#include "playback/decoderFfmpeg.h"
#include "playback/memoryMovieSource.h"
#include "recording/recInfo.h"
#include "runtime/exceptions.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// A scan that has not ended by then hangs.
constexpr uint32_t kScanLimitMs = 60000;

struct Scan {
    plat::Event ended{true, false};
    int lastTimeMs = -1;
    bool endSeen = false;
};

int OnScan(int code, const void* payload, const _KOV_SDecoderClient* client) {
    auto* scan = static_cast<Scan*>(client->user);
    if (code == DECODER_NOTIFY_SCAN_END) {
        scan->ended.Set();
        return 0;
    }
    if (code != DECODER_NOTIFY_DATA || client->user2 != 0) return 0;
    const auto* data = static_cast<const _KOV_SDecoderDataNotify*>(payload);
    if (data->end) {
        Require(!scan->endSeen);
        scan->endSeen = true;
        return 0;
    }
    Require(!scan->endSeen && data->status == 0 && data->dataSize >= 0);
    Require(data->dataSize == 0 || data->data != nullptr);
    _KOV_SRecInfo record;
    ParseDataFrame(data->data, data->dataSize, &record);
    Require(record.source == REC_SOURCE_FRAME || record.source == REC_SOURCE_NONE);
    scan->lastTimeMs = data->timeMs;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    av_log_set_level(AV_LOG_QUIET);
    KOV_CDecoderFfmpeg decoder;
    int slot;
    try {
        slot = decoder.OpenSource(
            std::make_unique<test::MemoryMovieSource>(std::string(reinterpret_cast<const char*>(data), size)),
            DECODER_STREAM_ALL);
    } catch (const KOV_EDecoderException&) {
        return 0;  // not a movie we can open: refused cleanly
    }
    Scan scan;
    const _KOV_SDecoderClient client{slot, nullptr, DECODER_SCALE_NATIVE, &OnScan, &scan, 0, 0};
    // the listener hears the scan's end even of a movie without a data track
    const _KOV_SDecoderClient listener{-1, nullptr, DECODER_SCALE_NATIVE, &OnScan, &scan, 1, 0};
    decoder.SetListener(&listener);
    decoder.StartDataScanEx(&client, 1, 0, 64);
    Require(scan.ended.Wait(kScanLimitMs));
    decoder.Close();
    return 0;
}
