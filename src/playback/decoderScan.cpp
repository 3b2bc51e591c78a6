// The data scan: every data packet of the listed slots, from a start time to
// the end of the file, handed to the clients' callbacks on the worker thread
// in rounds, without decoding a picture or a sound.
#include "playback/decoderFfmpeg.h"

#include "runtime/diagLog.h"
#include "runtime/exceptions.h"

#include <algorithm>

namespace {

// Only the data stream is read from disk while scanning (the worker's next
// start reads every stream again).
void ReadOnlyData(ST_MEDIA_SLOT& s) {
    if (!s.format) return;
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        if (static_cast<int>(i) != s.dataIndex) s.format->streams[i]->discard = AVDISCARD_ALL;
    }
}

}  // namespace

void KOV_CDecoderFfmpeg::DataScan(DecoderCommand command, WPARAM wParam, LPARAM lParam) {
    try {
        if (command == DECODER_CMD_SCAN_SEEK) {
            ScanSeek(static_cast<int>(wParam), static_cast<int>(lParam));
        } else {
            ScanRead(static_cast<int>(lParam));
        }
    } catch (...) {
        // a scan that fails still ends, and leaves the files usable
        if (GetState() != DECODER_STATE_SCANNING) throw;
        NotifyFailure("the data scan");
        EndScan(-1);
    }
}

void KOV_CDecoderFfmpeg::ScanSeek(int startMs, int packetsPerRound) {
    if (GetState() != DECODER_STATE_SCANNING) {
        const _KOV_SDecoderDataNotify refused{-1, -1, 0, nullptr, 0, 0};
        return Notify(DECODER_NOTIFY_DATA, &refused);
    }
    for (int slot : m_listed) {
        ST_MEDIA_SLOT& s = m_slots[slot];
        ReadOnlyData(s);
        if (!s.dataStream) continue;
        const int64_t target =
            ffmpeg::av_rescale_q(static_cast<uint32_t>(startMs), AVRational{1, 1000}, s.dataStream->time_base);
        if (m_indexReads && s.dataSamples.Start(s.format, s.dataStream, target)) {
            EmptyPacketList(s.dataList, s.dataPending, static_cast<KOV_IAvDrawer*>(nullptr));
            continue;
        }
        if (m_indexReads)
            LOG_INFO("decoder", "%s: the index lists no data samples (fragmented or damaged movie): demultiplexing it",
                     s.format->url);
        SeekDataStream(slot, target);  // a refused seek reads from where the file stands
    }
    PostThreadCommand(DECODER_CMD_SCAN_READ, 0, packetsPerRound);
}

void KOV_CDecoderFfmpeg::ScanRead(int packetsPerRound) {
    if (GetState() != DECODER_STATE_SCANNING) {
        const _KOV_SDecoderDataNotify refused{-1, -1, 0, nullptr, 0, 0};
        return Notify(DECODER_NOTIFY_DATA, &refused);
    }
    bool allDone = true;
    for (int slot : m_listed) {
        ST_MEDIA_SLOT& s = m_slots[slot];
        if (!s.client.callback || !s.dataStream) continue;
        ReadScanData(packetsPerRound, slot);
        for (;;) {
            ST_DATA_FRAME_LIST* node = s.dataList.PeekOldest();
            if (!node || !node->valid) {
                allDone = false;
                break;
            }
            if (node->end == 2) break;
            if (node->end == 1) {
                node->end = 2;
                const _KOV_SDecoderDataNotify end{EndStatus(s), slot, 0, nullptr, 0, 1};
                CallClient(s.client, DECODER_NOTIFY_DATA, &end);
                break;
            }
            const _KOV_SDecoderDataNotify data{0,
                                               slot,
                                               node->packet ? node->packet->size : 0,
                                               node->packet ? node->packet->data : nullptr,
                                               GetDataTimeMs(s.dataStream, node->packet),
                                               0};
            const int result = CallClient(s.client, DECODER_NOTIFY_DATA, &data);
            if (node->packet) ffmpeg::av_packet_unref(node->packet);
            s.dataList.PopOldest();
            if (result < 0) break;
            if (s.dataList.GetQueuedCount() == 0) {
                allDone = false;
                break;
            }
        }
    }
    if (!allDone) {
        // every round reads as many as the first: the commands between rounds
        // (a Close, a Halt) still come in through the queue
        PostThreadCommand(DECODER_CMD_SCAN_READ, 0, packetsPerRound);
        return;
    }
    EndScan(ListedEndStatus());
}

void KOV_CDecoderFfmpeg::ReadScanData(int count, int slot) {
    ST_MEDIA_SLOT& s = m_slots[slot];
    if (!s.dataSamples.Active()) return ReadDataPackets(count, slot);
    if (s.dataPending && s.dataPending->end) return;
    AVPacket* packet = ffmpeg::av_packet_alloc();
    if (!packet) throw KOV_EGeneralException(GENERAL_ERR_NO_MEMORY);
    try {
        for (int read = 0; read < std::max(count, 1); ++read) {
            if (!s.dataSamples.Next(packet)) {
                if (const int failure = s.dataSamples.Failure()) EndReading(slot, failure);
                MarkListEnd(s.dataList, s.dataPending);
                break;
            }
            QueuePacketNode(s.dataList, s.dataPending, packet);
        }
    } catch (...) {
        ffmpeg::av_packet_free(&packet);
        throw;
    }
    ffmpeg::av_packet_free(&packet);
}

void KOV_CDecoderFfmpeg::EndScan(int status) {
    NotifyStatus(DECODER_NOTIFY_SCAN_END, status);
    for (int slot : m_listed) RewindSlot(slot);
    m_listed.clear();
    QuitThread();
    SetWorkerState(DECODER_STATE_OPENED);
}
