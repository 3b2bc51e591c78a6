/*
 * Turns requests for single pictures of movie files into decoder seeks. Show opens or reuses the
 * file's decoder on the panel's thread and starts the seek; the answer comes to OnStillEvent,
 * which finds the viewer by its handle and posts the frame buffer to the panel. Answered must then
 * be called, since until it clears m_inFlight every further Show is only queued. Opening a new
 * file also blocks the panel's thread for a while, until the decoder's worker has delivered the
 * first frame under m_grabLock.
 */
#include "panels/movieStill.h"

#include "panels/panelMovieParts.h"
#include "shell/panelOwner.h"
#include "runtime/diagLog.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {
KOV_CHandleRegistry<KOV_CMovieStill>& Viewers() {
    static KOV_CHandleRegistry<KOV_CMovieStill> registry;
    return registry;
}
}  // namespace

std::shared_ptr<KOV_CMovieStill> KOV_CMovieStill::Make(KOV_CPanelOwner* owner, KOV_CPanelBase& panel, Host& host,
                                                       const DecoderMaker& makeDecoder) {
    std::shared_ptr<KOV_CMovieStill> viewer(new KOV_CMovieStill(owner, panel, host, makeDecoder));
    // The registry needs the finished shared pointer, so the handle comes after construction, yet
    // before any Open passes it to a decoder.
    viewer->m_handle = Viewers().Add(viewer);
    return viewer;
}

KOV_CMovieStill::KOV_CMovieStill(KOV_CPanelOwner* owner, KOV_CPanelBase& panel, Host& host,
                                 const DecoderMaker& makeDecoder)
    : m_owner(owner), m_panel(panel), m_host(host), m_makeDecoder(makeDecoder) {}

KOV_CMovieStill::~KOV_CMovieStill() {
    // The handle goes first, so an event raised while Close shuts the decoders no longer finds the
    // viewer.
    Viewers().Remove(m_handle);
    Close();
}

StillOutcome KOV_CMovieStill::Show(const char* path, int packet) {
    // The path is copied into the request, so the caller's string need not outlive the call.
    if (m_inFlight) {
        _KOV_SStillRequest request;
        request.packet = packet;
        std::snprintf(request.path, sizeof request.path, "%s", path);
        m_queue.push_back(request);
        return STILL_QUEUED;
    }
    try {
        _KOV_SStillEntry* still = nullptr;
        for (auto& s : m_stills)
            if (std::strcmp(s->path, path) == 0) still = s.get();
        if (!still) {
            still = Open(path);
        } else if (still != m_current) {
            m_host.FitStill(still->info, false);
        }
        m_current = still;
        // The decoder counts packets from the file's start: with a first picture number of 1200,
        // packet 1230 seeks 30, and 1200 or anything lower seeks 0. Without a record the base is 0
        // and the packet is used as it is.
        const int base = still->hasRecord ? still->record.fileBlock.frame.pictureNumber : 0;
        m_inFlight = 1;
        still->decoder->SeekToDataPacket(packet > base ? packet - base : 0);
    } catch (const std::exception& e) {
        LOG_WARN("movie", "still picture not shown: %s", DescribeCurrentException().c_str());
        // No still shows in this run: the user hears why, as a player would.
        if (panelmovie::NoMediaLibraries(e) && m_owner)
            m_owner->PostToWindow(MAIN_MSG_PLAY_FAILED, PLAY_FAILURE_LIBRARIES, 0);
        // No answer will come for a failed request, so later ones must not queue behind it.
        m_inFlight = 0;
        return STILL_FAILED;
    }
    return STILL_SOUGHT;
}

_KOV_SStillEntry* KOV_CMovieStill::Open(const char* path) {
    // Refused rather than cut short: a cut path would name another file and never match in Show.
    if (std::strlen(path) >= MOVIE_PATH_MAX) throw KOV_EPanelException(PANEL_ERR_ARGUMENT);
    std::unique_ptr<KOV_IDecoder> decoder(m_makeDecoder());
    if (!decoder) throw KOV_EPanelException(PANEL_ERR_CREATE);
    auto still = std::make_unique<_KOV_SStillEntry>();
    std::snprintf(still->path, sizeof still->path, "%s", path);
    const int slot = decoder->Open(still->path, DECODER_STREAM_VIDEO | DECODER_STREAM_DATA);
    decoder->GetInfo(slot, &still->info);
    m_host.FitStill(still->info, m_stills.empty());
    still->client = {slot,
                     m_host.StillDrawer(),
                     DECODER_SCALE_NATIVE,
                     &KOV_CMovieStill::OnStillEvent,
                     reinterpret_cast<void*>(m_handle),
                     0,
                     0};
    decoder->Start(&still->client, 1);
    {
        // Set before Grab, so an answer that comes at once is already expected.
        std::lock_guard lk(m_grabLock);
        m_grabbing = still.get();
        m_grabDone = false;
    }
    decoder->Grab(slot, 0);
    bool answered;
    {
        // A slow card is a real answer here: the still is placed without its record.
        std::unique_lock lk(m_grabLock);
        // The predicate covers both an answer that came before the wait began and a wake-up
        // without cause.
        answered = m_grabAnswered.wait_for(lk, std::chrono::milliseconds(MOVIE_STILL_GRAB_WAIT_MS),
                                           [this] { return m_grabDone; });
        m_grabbing = nullptr;
    }
    if (!answered)
        LOG_WARN("movie", "the first picture of %s did not come within %d ms: its stills are placed without its record",
                 path, MOVIE_STILL_GRAB_WAIT_MS);
    // From here the entry holds a plain pointer, so CloseDecoder must be called before the entry
    // is dropped.
    still->decoder = decoder.release();
    m_stills.push_back(std::move(still));
    while (m_stills.size() >= 2) {
        panelmovie::CloseDecoder(m_stills.front()->decoder);
        m_stills.erase(m_stills.begin());
    }
    return m_stills.back().get();
}

int KOV_CMovieStill::OnStillEvent(int code, const void* payload, const _KOV_SDecoderClient* client) {
    const auto* frame = static_cast<const _KOV_SDecoderFrameNotify*>(payload);
    const auto viewer = Viewers().Find(reinterpret_cast<KOV_CHandleRegistry<KOV_CMovieStill>::Handle>(client->user));
    if (viewer) viewer->OnEvent(code, frame, client);
    return 0;
}

void KOV_CMovieStill::OnEvent(int code, const _KOV_SDecoderFrameNotify* frame, const _KOV_SDecoderClient* client) {
    switch (code) {
        case DECODER_NOTIFY_GRAB: {
            // Only the frame's data is wanted, so the picture's buffer goes back first, for late
            // answers too.
            if (frame->status == 0 && frame->frameBuffer != -1) client->drawer->ReleaseFrameBuffer(frame->frameBuffer);
            std::lock_guard lk(m_grabLock);
            // Only the answer for the still being opened counts: a late one
            // for a still whose wait ran out belongs to no one now.
            _KOV_SStillEntry* still = m_grabbing;
            if (!still || client != &still->client) break;
            if (frame->status == 0 && frame->data && frame->dataSize > 0) {
                ParseDataFrame(frame->data, frame->dataSize, &still->record);
                still->hasRecord = 1;
            }
            // Set for a failed grab as well, so Open stops waiting at once; hasRecord then stays
            // 0.
            m_grabDone = true;
            m_grabAnswered.notify_all();
            break;
        }
        case DECODER_NOTIFY_SEEK: {
            const int i = frame->status == 0 ? frame->frameBuffer : -1;
            // A failed seek is posted too, as -1, so the panel learns that the seek ended. If the
            // post is refused nobody will take the buffer, so it is released here.
            if (!m_panel.PostThreadCommand(MOVIE_CMD_STILL_DONE, static_cast<WPARAM>(i), 0) && i != -1)
                client->drawer->ReleaseFrameBuffer(i);
            break;
        }
        case DECODER_NOTIFY_FRAME:
            // A still decoder shows nothing by itself; its buffer goes back.
            if (frame->frameBuffer != -1) client->drawer->ReleaseFrameBuffer(frame->frameBuffer);
            break;
        default: break;
    }
}

void KOV_CMovieStill::Close() {
    for (auto& s : m_stills) panelmovie::CloseDecoder(s->decoder);
    m_stills.clear();
    m_current = nullptr;
    m_queue.clear();
    m_inFlight = 0;
}

// Requests for packets 10, 20 and 30 that waited together give back 30 alone; the older ones are
// dropped.
std::optional<_KOV_SStillRequest> KOV_CMovieStill::Answered() {
    m_inFlight = 0;
    if (m_queue.empty()) return std::nullopt;
    const _KOV_SStillRequest newest = m_queue.back();
    m_queue.clear();
    return newest;
}

const _KOV_SMovieInfo* KOV_CMovieStill::CurrentInfo() const { return m_current ? &m_current->info : nullptr; }
