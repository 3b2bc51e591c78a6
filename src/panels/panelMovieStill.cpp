// Stills: a history log's pictures, each the first frame of its file, shown
// one at a time with the newest request winning.
#include "panels/panelMovie.h"

#include "panels/panelMovieParts.h"
#include "runtime/diagLog.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

using panelmovie::Self;

// Posts a heap copy of the path, so the caller's string may go away at once. Returns 1 if the
// message was posted, otherwise 0.
int PostShowStill(KOV_CPanelOwner* owner, const char* path, int packet) {
    if (!owner || !path) return 0;
    const size_t length = std::strlen(path);
    if (length >= MOVIE_PATH_MAX) {
        LOG_WARN("movie", "still picture path of %zu bytes refused", length);
        return 0;
    }
    char* copy = new char[length + 1];
    std::memcpy(copy, path, length + 1);
    // Once posted, the copy belongs to the message and must not be touched here; only a failed
    // post leaves it to be deleted below.
    if (owner->PostToPanel(PANEL_SLOT_MOVIE, PANEL_CMD_SHOW_STILL, reinterpret_cast<WPARAM>(copy), packet)) return 1;
    delete[] copy;
    return 0;
}

// Returns 1 when no still will come and the picture was let go of, which OnStillDone answers with
// a redraw; 0 means the request was queued or its seek is under way.
int KOV_CPanelMovie::ShowStill(const char* path, int packet) {
    if (m_mode != MOVIE_MODE_STILL) {
        LetGoOfPicture();
        return 1;
    }
    // The path is copied into the request because the caller's string need not outlive this call.
    // OnStillDone later takes the newest request and discards the rest.
    if (m_stillInFlight) {
        _KOV_SStillRequest request;
        request.packet = packet;
        std::snprintf(request.path, sizeof request.path, "%s", path);
        m_stillQueue.push_back(request);
        return 0;
    }
    try {
        _KOV_SStillEntry* still = nullptr;
        for (auto& s : m_stills)
            if (std::strcmp(s->path, path) == 0) still = s.get();
        if (!still) {
            still = OpenStill(path);
        } else if (still != m_currentStill) {
            ReconfigureFor(still->info);
        }
        m_currentStill = still;
        const int base = still->hasRecord ? still->record.fileBlock.frame.pictureNumber : 0;
        m_stillInFlight = 1;
        // The packet number counts across files, so the file's first picture number is taken off:
        // packet 105 with base 100 seeks to 5. Without a record the base is 0, and a packet at or
        // below the base seeks to 0.
        still->decoder->SeekToDataPacket(packet > base ? packet - base : 0);
    } catch (const std::exception& e) {
        LOG_WARN("movie", "still picture not shown: %s", DescribeCurrentException().c_str());
        // No still shows in this run: the user hears why, as a player would.
        if (panelmovie::NoMediaLibraries(e) && m_owner)
            m_owner->PostToWindow(MAIN_MSG_PLAY_FAILED, PLAY_FAILURE_LIBRARIES, 0);
        // The seek may have thrown after the flag was set; left at 1, it would send every later
        // request to the queue with no answer to release it.
        m_stillInFlight = 0;
        LetGoOfPicture();
        return 1;
    }
    return 0;
}

// Opens the file, grabs its first picture to read the record from it, and makes this still the one
// kept. Failures throw, and until the release below the unique_ptr still frees the decoder.
_KOV_SStillEntry* KOV_CPanelMovie::OpenStill(const char* path) {
    if (std::strlen(path) >= MOVIE_PATH_MAX) throw KOV_EPanelException(PANEL_ERR_ARGUMENT);
    std::unique_ptr<KOV_IDecoder> decoder(m_makeDecoder());
    if (!decoder) throw KOV_EPanelException(PANEL_ERR_CREATE);
    auto still = std::make_unique<_KOV_SStillEntry>();
    std::snprintf(still->path, sizeof still->path, "%s", path);
    const int slot = decoder->Open(still->path, DECODER_STREAM_VIDEO | DECODER_STREAM_DATA);
    decoder->GetInfo(slot, &still->info);
    if (m_stills.empty()) {
        LetGoOfPicture();
        m_frameDrawer->CreateFrameBuffers(still->info.width, still->info.height);
    }
    // A still of another size needs frame buffers of its size.
    ReconfigureFor(still->info);
    // The decoder keeps working with this client's address, and OnStillEvent compares it. The
    // still therefore lives on the heap, where moving its unique_ptr into m_stills does not move
    // it.
    still->client = {slot, m_frameDrawer, DECODER_SCALE_NATIVE, &KOV_CPanelMovie::OnStillEvent, this, 0, 0};
    decoder->Start(&still->client, 1);
    {
        // Must be set before Grab, or a quick answer would find no still to fill and the wait
        // would run out.
        std::lock_guard lk(m_grabLock);
        m_grabbing = still.get();
        m_grabDone = false;
    }
    decoder->Grab(slot, 0);
    bool answered;
    {
        // A slow card is a real answer here: the still is placed without its record.
        std::unique_lock lk(m_grabLock);
        answered = m_grabAnswered.wait_for(lk, std::chrono::milliseconds(MOVIE_STILL_GRAB_WAIT_MS),
                                           [this] { return m_grabDone; });
        // Cleared under the lock, so a late answer cannot write into the record after the wait is
        // over.
        m_grabbing = nullptr;
    }
    if (!answered)
        LOG_WARN("movie", "the first picture of %s did not come within %d ms: its stills are placed without its record",
                 path, MOVIE_STILL_GRAB_WAIT_MS);
    // From here the decoder is a raw pointer owned by the still; whoever removes the still must
    // close and delete it, as the loop below and CloseStillDecoders do.
    still->decoder = decoder.release();
    m_stills.push_back(std::move(still));
    // Leaves just the new still. m_currentStill may point at the one erased here until ShowStill
    // replaces it with the returned pointer.
    while (m_stills.size() >= 2) {
        m_stills.front()->decoder->Close();
        delete m_stills.front()->decoder;
        m_stills.erase(m_stills.begin());
    }
    return m_stills.back().get();
}

// Called by the decoder while OpenStill may be blocked waiting, hence the lock around the grab
// fields. Every frame buffer that arrives is either given back or passed on with a posted command.
int KOV_CPanelMovie::OnStillEvent(int code, const void* payload, const _KOV_SDecoderClient* client) {
    KOV_CPanelMovie* self = Self(client);
    const auto* frame = static_cast<const _KOV_SDecoderFrameNotify*>(payload);
    switch (code) {
        case DECODER_NOTIFY_GRAB: {
            if (frame->status == 0 && frame->frameBuffer != -1) client->drawer->ReleaseFrameBuffer(frame->frameBuffer);
            std::lock_guard lk(self->m_grabLock);
            // Only the answer for the still being opened counts: a late one
            // for a still whose wait ran out belongs to no one now.
            _KOV_SStillEntry* still = self->m_grabbing;
            if (!still || client != &still->client) break;
            if (frame->status == 0 && frame->data && frame->dataSize > 0) {
                ParseDataFrame(frame->data, frame->dataSize, &still->record);
                still->hasRecord = 1;
            }
            // Set even when the answer held no data, so OpenStill stops waiting and goes on
            // without a record.
            self->m_grabDone = true;
            self->m_grabAnswered.notify_all();
            break;
        }
        case DECODER_NOTIFY_SEEK: {
            // A failed seek is posted too, as -1, because OnStillDone must run to clear
            // m_stillInFlight.
            const int i = frame->status == 0 ? frame->frameBuffer : -1;
            if (!self->PostThreadCommand(MOVIE_CMD_STILL_DONE, static_cast<WPARAM>(i), 0) && i != -1)
                client->drawer->ReleaseFrameBuffer(i);
            break;
        }
        case DECODER_NOTIFY_FRAME:
            // A still decoder shows nothing by itself; its buffer goes back.
            if (frame->frameBuffer != -1) client->drawer->ReleaseFrameBuffer(frame->frameBuffer);
            break;
        default: break;
    }
    return 0;
}

// Resets the queue and the in-flight flag with the decoders, so the next ShowStill opens its file
// afresh instead of waiting for an answer from a closed one.
void KOV_CPanelMovie::CloseStillDecoders() {
    for (auto& s : m_stills) {
        s->decoder->Close();
        delete s->decoder;
    }
    m_stills.clear();
    m_currentStill = nullptr;
    m_stillQueue.clear();
    m_stillInFlight = 0;
}

void KOV_CPanelMovie::OnStillDone(int frameBuffer) {
    if (frameBuffer != -1) DrawFrame(frameBuffer, false);
    // Must be cleared before ShowStill below, which would otherwise only queue the request again.
    m_stillInFlight = 0;
    if (m_stillQueue.empty()) return;
    // A copy, not a reference, since the queue is emptied before it is used.
    const _KOV_SStillRequest newest = m_stillQueue.back();
    m_stillQueue.clear();
    if (ShowStill(newest.path, newest.packet)) Redraw();
}
