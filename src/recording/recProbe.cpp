#include "recording/recProbe.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/codePage.h"
#include "platform/fileSystem.h"
#include "playback/decoderFfmpeg.h"
#include "playback/decoderInterface.h"
#include "playback/movieSource.h"
#include "recording/logPlayerInterface.h"
#include "recording/movieBoxes.h"
#include "recording/recInfo.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/fileEntry.h"

namespace {

// Why a movie the decoder refused cannot be shown, told by its first bytes:
// the recorder's movies begin with their file-type box, so one that does and
// still cannot be opened was cut short (a power loss leaves the movie without
// the index it writes last).
int UnopenedMovieReason(const std::wstring& path) {
    std::string bytes;
    if (!plat::ToSystemPath(path, &bytes)) return REC_LEFT_OUT_PATH_TOO_LONG;
    FILE* file = std::fopen(bytes.c_str(), "rb");
    if (file == nullptr) return REC_LEFT_OUT_UNREADABLE;
    char head[8];
    const size_t count = std::fread(head, 1, sizeof head, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return REC_LEFT_OUT_UNREADABLE;
    if (count == 0) return REC_LEFT_OUT_EMPTY;
    return count == sizeof head && std::memcmp(head + 4, "ftyp", 4) == 0 ? REC_LEFT_OUT_CUT_SHORT
                                                                         : REC_LEFT_OUT_NOT_MOVIE;
}

}  // namespace

KOV_CRecProbe::KOV_CRecProbe(KOV_ILeftOutNotes& notes, DecoderFactory decoders, LogPlayerFactory logPlayers)
    : m_notes(notes), m_decoders(std::move(decoders)), m_logPlayers(std::move(logPlayers)) {
    if (!m_decoders) m_decoders = [] { return std::unique_ptr<KOV_IDecoder>(new KOV_CDecoderFfmpeg()); };
    if (!m_logPlayers) m_logPlayers = [] { return std::unique_ptr<KOV_ILogPlayer>(CreateLogPlayer()); };
    m_movieSources = [](const char* path) { return OpenMovieFile(path); };
}

KOV_CRecProbe::~KOV_CRecProbe() = default;

std::unique_ptr<KOV_IDecoder> KOV_CRecProbe::NewDecoder() const { return m_decoders(); }

std::unique_ptr<KOV_ILogPlayer> KOV_CRecProbe::NewLogPlayer() const { return m_logPlayers(); }

void KOV_CRecProbe::SetWaits(int movieMs, int logMs) {
    m_movieWaitMs = movieMs;
    m_logWaitMs = logMs;
}

plat::Event* KOV_CRecProbe::ResetEvent() {
    if (!m_event) m_event = plat::MakeSharedEvent(true, false);
    m_event->Reset();
    return m_event.get();
}

// What one probe waits for; lives on the probing thread's stack until the
// decoder or log player was closed, which joins the threads that answer.
struct KOV_CRecProbe::Context {
    _KOV_SStartTimeAnswer* start = nullptr;  // start-time probe
    _KOV_SLinkAnswer* link = nullptr;        // link probe
    int lastLinkTime = 0;
    plat::Event* event = nullptr;
    // Set once the prober stopped waiting: an answer after that changes nothing.
    std::atomic<int> finished{0};
    // The scan ended on a failed read (a card pulled): what was measured
    // describes only the part read before it.
    std::atomic<int> readError{0};
};

int KOV_CRecProbe::MovieDataCallback(int code, const void* payload, const _KOV_SDecoderClient* client) {
    auto* context = static_cast<Context*>(client->user);
    if (context->finished.load()) return -1;
    if (code == DECODER_NOTIFY_SCAN_END) {  // a movie without data ends here at once
        const auto* end = static_cast<const _KOV_SDecoderStatus*>(payload);
        if (end && end->status == DECODER_STATUS_READ_ERROR) context->readError.store(1);
        context->event->Set();
        return -1;
    }
    if (code != DECODER_NOTIFY_DATA || payload == nullptr) return 0;
    const auto* data = static_cast<const _KOV_SDecoderDataNotify*>(payload);
    if (data->status != 0 || data->end) {
        if (data->status == DECODER_STATUS_READ_ERROR) context->readError.store(1);
        context->event->Set();
        return -1;
    }
    _KOV_SRecInfo record;
    ::ParseDataFrame(data->data, data->dataSize, &record);
    if (context->start) {
        if (!context->start->found && record.recTime.IsValid()) {
            context->start->startTime = record.recTime;
            context->start->found = 1;
            context->event->Set();
            return -1;
        }
        return 0;
    }
    _KOV_SLinkAnswer* link = context->link;
    if (!link->startFound && record.recTime.IsValid()) {
        link->startTime = record.recTime;
        link->startFound = 1;
    }
    const char* name = record.FileName();
    if (std::strstr(name, "NORMAL") != nullptr) {
        context->lastLinkTime = data->timeMs;
        std::wstring wide;
        if (plat::Cp932ToWide(name, wide, plat::Invalid::Replace) && wide.size() < static_cast<size_t>(REC_PATH_MAX))
            link->linkName = wide;
        link->linkFlag = 1;
        link->nameSeen = 1;
        return 0;
    }
    link->linkOffset = context->lastLinkTime;
    if (link->nameSeen) {
        context->event->Set();
        return -1;
    }
    return 0;
}

int KOV_CRecProbe::ProbeMovie(_KOV_SRecFile* file, KOV_IDecoder* decoder, Context* context) {
    if (file == nullptr || decoder == nullptr) return -1;
    char path[ANSI_PATH_BYTES];
    if (WideToAnsi(file->path.c_str(), path) < 0) {
        m_notes.LeaveOut(file->path, REC_LEFT_OUT_PATH_TOO_LONG, "its path does not fit the decoder's");
        return -1;
    }
    if (context) {
        context->event = ResetEvent();
    }
    // A movie laid out as recorders lay theirs out tells all a probe needs in
    // its header boxes and its data track's tables, a fraction of its index,
    // and is read here without a decoder; any other goes to the decoder, a
    // damaged one too: whether it can be shown is the decoder's to say.
    bool damagedIndex = false;
    try {
        if (std::unique_ptr<KOV_IMovieSource> source = m_movieSources(path)) {
            _KOV_SMovieBoxFacts facts;
            std::string damage;
            // a probe for the length alone needs no data sample
            switch (ReadMovieBoxes(*source, context != nullptr, &facts, &damage)) {
                case MovieBoxesRead::Read: return ProbeBoxes(file, *source, facts, context);
                case MovieBoxesRead::Damaged:
                    LOG_WARN("cardScan", "%ls: its index is damaged (%s); the decoder is asked", file->path.c_str(),
                             damage.c_str());
                    damagedIndex = true;
                    break;
                case MovieBoxesRead::OtherLayout: break;
            }
        }
    } catch (...) {
        // what this one movie cost stays with it
        m_notes.LeaveOut(file->path, UnopenedMovieReason(file->path), DescribeCurrentException());
        return -1;
    }
    // Closing joins the decoder's worker, so no answer can arrive once this
    // returns, whatever happened on the way.
    struct Closer {
        KOV_IDecoder* decoder;
        bool listening = false;
        ~Closer() {
            try {
                decoder->Close();
                if (listening) decoder->SetListener(nullptr);
            } catch (...) {
                LOG_WARN("cardScan", "closing a probed movie failed: %s", DescribeCurrentException().c_str());
            }
        }
    };
    try {
        Closer closer{decoder};
        const int slot = decoder->Open(path, DECODER_STREAM_ALL);
        _KOV_SMovieInfo info{};
        decoder->GetInfo(slot, &info);
        if (context) {
            const _KOV_SDecoderClient client{slot, nullptr, DECODER_SCALE_NATIVE, &MovieDataCallback, context, 0, 0};
            // A movie without a data track is no client of the scan; the scan's
            // end still reaches the listener, so its probe need not wait it out.
            decoder->SetListener(&client);
            closer.listening = true;
            decoder->StartDataScanEx(&client, 1, 0, PROBE_PACKETS_PER_ROUND);
            context->event->Wait(static_cast<uint32_t>(std::max(0, m_movieWaitMs)));
            context->finished.store(1);
        }
        return Result(file, info.durationMs, info.noPicture, context);
    } catch (...) {
        // a movie whose own index is damaged was not cut short by a power loss
        int reason = UnopenedMovieReason(file->path);
        if (damagedIndex && reason == REC_LEFT_OUT_CUT_SHORT) reason = REC_LEFT_OUT_DAMAGED;
        m_notes.LeaveOut(file->path, reason, DescribeCurrentException());
        return -1;
    }
}

int KOV_CRecProbe::ProbeBoxes(_KOV_SRecFile* file, KOV_IMovieSource& source, const _KOV_SMovieBoxFacts& facts,
                              Context* context) {
    if (context) {
        // The data samples go through the decoder's callback as a data scan
        // would hand them over, until it has its answer.
        const _KOV_SDecoderClient client{0, nullptr, DECODER_SCALE_NATIVE, &MovieDataCallback, context, 0, 0};
        std::string bytes;
        for (const _KOV_SMovieBoxSample& sample : facts.dataSamples) {
            const MovieSampleRead read = ReadMovieBoxSample(source, facts, sample, &bytes);
            if (read == MovieSampleRead::Failed) context->readError.store(1);
            if (read != MovieSampleRead::Read) break;
            const _KOV_SDecoderDataNotify data{0, 0, sample.size, bytes.data(), sample.timeMs, 0};
            if (MovieDataCallback(DECODER_NOTIFY_DATA, &data, &client) < 0) break;
        }
        context->finished.store(1);
    }
    return Result(file, facts.durationMs, facts.noPicture, context);
}

int KOV_CRecProbe::Result(_KOV_SRecFile* file, int durationMs, bool noPicture, const Context* context) {
    if (context && context->readError.load()) {
        m_notes.LeaveOut(file->path, REC_LEFT_OUT_UNREADABLE, "a read failed while its data was scanned");
        return -1;
    }
    // Playing it would show nothing; the recorder's movies all have pictures.
    if (noPicture) {
        m_notes.LeaveOut(file->path, REC_LEFT_OUT_DAMAGED, "its index places no picture inside the file");
        return -1;
    }
    if (durationMs < 0) {
        m_notes.LeaveOut(file->path, UnopenedMovieReason(file->path), "its length is unknown");
        return -1;
    }
    return durationMs;
}

int KOV_CRecProbe::ReadMovieDuration(_KOV_SRecFile* file, KOV_IDecoder* decoder) {
    return ProbeMovie(file, decoder, nullptr);
}

int KOV_CRecProbe::ReadMovieStartTime(_KOV_SRecFile* file, KOV_IDecoder* decoder, _KOV_SStartTimeAnswer* answer) {
    *answer = _KOV_SStartTimeAnswer{};
    Context context;
    context.start = answer;
    return ProbeMovie(file, decoder, &context);
}

int KOV_CRecProbe::ReadMovieLink(_KOV_SRecFile* file, KOV_IDecoder* decoder, _KOV_SLinkAnswer* answer) {
    *answer = _KOV_SLinkAnswer{};
    Context context;
    context.link = answer;
    return ProbeMovie(file, decoder, &context);
}

int KOV_CRecProbe::LogNotifyCallback(int code, const void* payload, const _KOV_SLogPlayerCallback* self) {
    if (code != LOGPLAYER_NOTIFY_LINK_RECORD) return 0;
    auto* context = static_cast<Context*>(self->user);
    if (context->finished.load()) return 0;
    const auto* notify = static_cast<const _KOV_SLogPlayerNotify*>(payload);
    // An empty answer leaves an invalid date-time: found, but never used.
    context->start->startTime = notify && notify->status == 0 ? notify->sample.record.recTime : _KOV_SDateTime{};
    context->start->found = 1;
    context->event->Set();
    return 0;
}

int KOV_CRecProbe::ReadLogDuration(_KOV_SRecFile* file, KOV_ILogPlayer* player) {
    return ReadLogStartTime(file, player, nullptr);
}

int KOV_CRecProbe::ReadLogStartTime(_KOV_SRecFile* file, KOV_ILogPlayer* player, _KOV_SStartTimeAnswer* answer) {
    if (file == nullptr || player == nullptr) return -1;
    if (answer) *answer = _KOV_SStartTimeAnswer{};
    Context context;
    context.start = answer;
    struct Closer {
        KOV_ILogPlayer* player;
        ~Closer() {
            try {
                player->Close();
            } catch (...) {
                LOG_WARN("cardScan", "closing a probed log failed: %s", DescribeCurrentException().c_str());
            }
        }
    };
    try {
        Closer closer{player};
        player->Open(file->path.c_str());
        int info[2] = {0, 0};
        player->GetInfo(info);
        if (answer) {
            context.event = ResetEvent();
            const _KOV_SLogPlayerCallback callback{&LogNotifyCallback, nullptr, &context, 0};
            player->Start(&callback);
            if (player->FindLinkRecord()) context.event->Wait(static_cast<uint32_t>(std::max(0, m_logWaitMs)));
            context.finished.store(1);
        }
        if (info[1] < 0) {
            m_notes.LeaveOut(file->path, REC_LEFT_OUT_UNREADABLE, "its length is unknown");
            return -1;
        }
        return info[1];
    } catch (...) {
        m_notes.LeaveOut(file->path, REC_LEFT_OUT_UNREADABLE, DescribeCurrentException());
        return -1;
    }
}
