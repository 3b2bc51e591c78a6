/*
 * Drives playback of up to DECODER_MAX_FILES opened movies from one worker thread. Opening fills
 * slots, starting lists slots and launches the worker, and after that the transport calls check
 * the state and post a command. The worker's loop takes the commands in turn, hands them to the
 * audio-video, video and audio groups, moves the shared state and reports to the clients by
 * callback. The slot list and groups carry no lock: they are filled before or on the worker and
 * cleared after the threads have ended. A stop asked for on one of the decoder's own threads is
 * noted in m_deferredStop and finished by a later open, start or close from outside.
 */
#include "playback/decoderFfmpeg.h"

#include "runtime/exclusion.h"
#include "platform/thread.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"

#include <algorithm>

namespace {

// Any other value in m_deferredStop is the DecoderState that the postponed stop has to end in.
constexpr int kNoDeferredStop = -1;

// The decoder whose client callback runs on this thread, if any: such a
// thread may be the worker, a group's timer thread or SDL's audio thread, and
// must never wait for itself.
thread_local const KOV_CDecoderFfmpeg* t_callbackOf = nullptr;

}  // namespace

KOV_CDecoderFfmpeg::KOV_CDecoderFfmpeg() { m_deferredStop = kNoDeferredStop; }

KOV_CDecoderFfmpeg::~KOV_CDecoderFfmpeg() {
    // every thread that may touch the slots ends before they are freed
    EndThreads();
    // Goes over the whole array, not m_listed, because a movie that was opened but not started has
    // a slot and no list entry.
    for (int i = 0; i < DECODER_MAX_FILES; ++i) CloseSlot(i);
    m_listed.clear();
    m_avGroups.clear();
    m_videoGroups.clear();
    m_audioGroups.clear();
}

// ---------------------------------------------------------------- state

DecoderState KOV_CDecoderFfmpeg::GetState() {
    ExclusionGuard g(m_stateLock);
    return m_state;
}

void KOV_CDecoderFfmpeg::SetState(DecoderState state) {
    ExclusionGuard g(m_stateLock);
    m_state = state;
}

// Refuses closed, opened and scanning decoders. The answer is a snapshot: the lock is released
// before the command is posted, so the worker checks the state again when it gets there.
void KOV_CDecoderFfmpeg::CheckPostingState() {
    const DecoderState state = GetState();
    if (state != DECODER_STATE_READY && state != DECODER_STATE_PLAYING && state != DECODER_STATE_PAUSED)
        throw KOV_EDecoderException(DECODER_ERR_STATE);
}

void KOV_CDecoderFfmpeg::CheckSlotIndex(int slot) {
    if (slot < 0 || slot >= DECODER_MAX_FILES) throw KOV_EDecoderException(DECODER_ERR_ARGUMENT);
}

// The result tells whether the command was queued, not whether it worked. The outcome comes later
// as a notification, on the worker.
int KOV_CDecoderFfmpeg::PostCommand(DecoderCommand command, WPARAM wParam, LPARAM lParam) {
    CheckPostingState();
    return PostThreadCommand(command, wParam, lParam) ? 1 : 0;
}

// A 64-bit pts and a speed word travel together as one copied struct here, where the other
// commands pack their values into wParam and lParam.
int KOV_CDecoderFfmpeg::PostSeekPayload(DecoderCommand command, int64_t pts, int32_t speed) {
    CheckPostingState();
    const ST_SEEK_PAYLOAD payload{pts, speed};
    // the heap copy belongs to the worker once posted, and is freed here when not
    return PostThreadData(command, &payload, sizeof payload) ? 1 : 0;
}

// ---------------------------------------------------------------- callbacks

int KOV_CDecoderFfmpeg::CallClient(const _KOV_SDecoderClient& client, int code, const void* payload) {
    if (!client.callback) return 0;
    // Callbacks can nest on one thread, for instance when a client of one decoder calls into a
    // second one that notifies in turn. Keeping the outer value lets the first decoder still
    // recognise its callback after the inner one returns.
    const KOV_CDecoderFfmpeg* outer = t_callbackOf;
    t_callbackOf = this;
    int result = 0;
    try {
        result = client.callback(code, payload, &client);
    } catch (...) {
        // a client's failure is its own; the decoder's threads go on
        LOG_WARN("decoder", "a client callback failed on notification %d; ignored", code);
    }
    // Reached after a failed callback too, since the handler above swallows everything. A value
    // left behind would make this thread look like a callback thread for good, and its later stops
    // would be deferred instead of done.
    t_callbackOf = outer;
    return result;
}

// True inside one of this decoder's callbacks, whatever thread runs it, and also on the worker
// between callbacks. Id 0 stands for no worker and must not match. Code that is about to wait for
// the worker or the timers asks here first.
bool KOV_CDecoderFfmpeg::OnCallbackThread() const {
    return t_callbackOf == this || (GetThreadId() != 0 && GetThreadId() == plat::CurrentThreadId());
}

// Returns a copy so that the lock is free again before the client is called. A callback that calls
// SetListener would otherwise lock the same std::mutex twice on one thread.
_KOV_SDecoderClient KOV_CDecoderFfmpeg::Listener() {
    std::lock_guard<std::mutex> g(m_listenerLock);
    return m_listener;
}

void KOV_CDecoderFfmpeg::Notify(int code, const void* payload) {
    // Clients of listed slots hear it first, the general listener last. Payloads here are pointers
    // to the sender's data, so a client must copy what it wants to keep beyond the callback.
    for (int slot : m_listed) CallClient(m_slots[slot].client, code, payload);
    CallClient(Listener(), code, payload);
}

void KOV_CDecoderFfmpeg::NotifyStatus(int code, int status) {
    const _KOV_SDecoderStatus payload{status, -1};
    Notify(code, &payload);
}

// Call it from inside a catch block: the log text describes the exception being handled at that
// moment.
void KOV_CDecoderFfmpeg::NotifyFailure(const std::string& what) {
    LOG_WARN("decoder", "%s failed (%s); the clients are told", what.c_str(), DescribeCurrentException().c_str());
    NotifyStatus(DECODER_NOTIFY_ERROR, -1);
}

// A slot outside the array, such as the -1 passed for a bad grab request, skips the slot client
// and reaches the listener alone.
void KOV_CDecoderFfmpeg::NotifyGrab(int slot, const void* payload) {
    if (slot >= 0 && slot < DECODER_MAX_FILES) CallClient(m_slots[slot].client, DECODER_NOTIFY_GRAB, payload);
    CallClient(Listener(), DECODER_NOTIFY_GRAB, payload);
}

// ---------------------------------------------------------------- public operations

int KOV_CDecoderFfmpeg::Open(const char* path, int streams) { return OpenFrom(path, nullptr, streams); }

int KOV_CDecoderFfmpeg::OpenSource(std::unique_ptr<KOV_IMovieSource> source, int streams) {
    return OpenFrom(nullptr, std::move(source), streams);
}

int KOV_CDecoderFfmpeg::OpenFrom(const char* path, std::unique_ptr<KOV_IMovieSource> source, int streams) {
    // Comes before the state check because a deferred stop has already set the state to closed or
    // opened while the slots still wait to be cleaned up.
    FinishDeferredStop();
    const DecoderState state = GetState();
    // OPENED is allowed as well, so several movies can be opened one after another, each in its
    // own slot, before the start.
    if (state != DECODER_STATE_CLOSED && state != DECODER_STATE_OPENED) throw KOV_EDecoderException(DECODER_ERR_STATE);
    // At least one real stream must be asked for; DECODER_STREAM_STILLS by itself does not count
    // as one.
    if ((streams & DECODER_STREAM_ALL) == 0 || (!path && !source)) throw KOV_EDecoderException(DECODER_ERR_ARGUMENT);
    // Without FFmpeg no movie opens; the loader has logged why.
    if (!ffmpeg::Loaded()) throw KOV_EDecoderException(DECODER_ERR_NO_LIBRARY);
    const int slot = FindFreeSlot();
    if (slot < 0) throw KOV_EDecoderException(DECODER_ERR_FAILED);
    // The mask drops flag bits that are not known here. The state moves on only after this
    // returns, so an open that throws leaves it as it was.
    OpenSlot(slot, path, std::move(source), streams & (DECODER_STREAM_ALL | DECODER_STREAM_STILLS));
    SetState(DECODER_STATE_OPENED);
    return slot;
}

void KOV_CDecoderFfmpeg::Start(const _KOV_SDecoderClient* clients, int count) {
    FinishDeferredStop();
    if (GetState() != DECODER_STATE_OPENED) throw KOV_EDecoderException(DECODER_ERR_STATE);
    if (!clients || count < 1) throw KOV_EDecoderException(DECODER_ERR_ARGUMENT);
    // A slot is listed after its start succeeded. When a later client fails, the earlier ones stay
    // listed and the state stays OPENED, so the caller can try again.
    for (int i = 0; i < count; ++i) {
        StartSlot(clients[i]);
        ListSlot(clients[i].slot);
    }
    StartWorker(DECODER_STATE_READY, MT_PRIORITY_HIGHEST, "decoder");
}

void KOV_CDecoderFfmpeg::ListSlot(int slot) {
    // a start retried after a failure must not list a slot twice
    if (std::find(m_listed.begin(), m_listed.end(), slot) == m_listed.end()) m_listed.push_back(slot);
}

void KOV_CDecoderFfmpeg::StartWorker(DecoderState state, int priority, const char* name) {
    // Set before the thread exists. A worker whose setup fails notifies the clients at once, and a
    // Close from that callback sets the state to closed; setting it after the launch could
    // overwrite that.
    SetState(state);
    try {
        StartThread(this, &KOV_CDecoderFfmpeg::ThreadMain, 0, priority, name);
        // Stays unset when the launch throws, so that EndThreads does not try to join a worker
        // that never ran.
        m_workerRunning = true;
    } catch (const KOV_EMultiThreadException&) {
        SetState(DECODER_STATE_OPENED);
        throw KOV_EDecoderException(DECODER_ERR_FAILED);
    }
}

int KOV_CDecoderFfmpeg::PlayAtSpeed(int speedMode, int speedPercent) {
    return PostCommand(DECODER_CMD_PLAY, 0, MakeSpeedWord(speedMode, speedPercent));
}

int KOV_CDecoderFfmpeg::Play() { return PostCommand(DECODER_CMD_PLAY, 0, 0); }

int KOV_CDecoderFfmpeg::Pause() { return PostCommand(DECODER_CMD_PAUSE, 0, 0); }

int KOV_CDecoderFfmpeg::ResumeAtSpeed(int speedMode, int speedPercent) {
    return PostCommand(DECODER_CMD_RESUME, 0, MakeSpeedWord(speedMode, speedPercent));
}

int KOV_CDecoderFfmpeg::Resume() { return PostCommand(DECODER_CMD_RESUME, 0, 0); }

int KOV_CDecoderFfmpeg::Cue() { return PostCommand(DECODER_CMD_CUE, 0, 0); }

int KOV_CDecoderFfmpeg::SeekToPts(int64_t pts) { return PostSeekPayload(DECODER_CMD_SEEK_PTS, pts, 0); }

int KOV_CDecoderFfmpeg::SeekToTime(int ms) { return PostCommand(DECODER_CMD_SEEK_TIME, static_cast<WPARAM>(ms), 0); }

int KOV_CDecoderFfmpeg::SeekToPtsAndPlay(int64_t pts, int speedMode, int speedPercent) {
    return PostSeekPayload(DECODER_CMD_SEEK_PTS_PLAY, pts, MakeSpeedWord(speedMode, speedPercent));
}

int KOV_CDecoderFfmpeg::SeekToTimeAndPlay(int ms, int speedMode, int speedPercent) {
    return PostCommand(DECODER_CMD_SEEK_TIME_PLAY, static_cast<WPARAM>(ms), MakeSpeedWord(speedMode, speedPercent));
}

int KOV_CDecoderFfmpeg::SeekToFrame(int frame) {
    return PostCommand(DECODER_CMD_SEEK_FRAME, static_cast<WPARAM>(frame), 0);
}

int KOV_CDecoderFfmpeg::SeekToDataPacket(int packet) {
    return PostCommand(DECODER_CMD_SEEK_DATA, static_cast<WPARAM>(packet), 0);
}

int KOV_CDecoderFfmpeg::SetSpeed(int speedMode, int speedPercent) {
    return PostCommand(DECODER_CMD_SET_SPEED, 0, MakeSpeedWord(speedMode, speedPercent));
}

int KOV_CDecoderFfmpeg::StartDataScanEx(const _KOV_SDecoderClient* clients, int count, int startMs,
                                        int packetsPerRound) {
    FinishDeferredStop();
    if (GetState() != DECODER_STATE_OPENED) throw KOV_EDecoderException(DECODER_ERR_STATE);
    if (!clients || count < 1) throw KOV_EDecoderException(DECODER_ERR_ARGUMENT);
    // Checks all clients before touching a slot, so a bad entry at the end of the array leaves no
    // earlier one changed or listed.
    for (int i = 0; i < count; ++i) {
        const int slot = clients[i].slot;
        if (slot < 0 || slot >= DECODER_MAX_FILES || !m_slots[slot].format)
            throw KOV_EDecoderException(DECODER_ERR_STATE);
    }
    for (int i = 0; i < count; ++i) {
        ST_MEDIA_SLOT& s = m_slots[clients[i].slot];
        // A slot without a data stream is passed over without an error and keeps its former
        // client.
        if (s.dataIndex < 0) continue;
        s.client = clients[i];
        ListSlot(clients[i].slot);
    }
    StartWorker(DECODER_STATE_SCANNING, MT_PRIORITY_BELOW_NORMAL, "decoder-scan");
    // Posted directly, because PostCommand would throw: SCANNING is not among the states that
    // CheckPostingState accepts. For the same reason play, pause and seek calls are refused during
    // a scan.
    return PostThreadCommand(DECODER_CMD_SCAN_SEEK, static_cast<WPARAM>(startMs), packetsPerRound) ? 1 : 0;
}

int KOV_CDecoderFfmpeg::StartDataScan(const _KOV_SDecoderClient* clients, int count, int startMs) {
    return StartDataScanEx(clients, count, startMs, DECODER_SCAN_PACKETS_PER_ROUND);
}

int KOV_CDecoderFfmpeg::Step() { return PostCommand(DECODER_CMD_STEP, 0, 0); }

// Same command as Step; wParam 1 instead of 0 tells the two apart.
int KOV_CDecoderFfmpeg::StepWithoutPicture() { return PostCommand(DECODER_CMD_STEP, 1, 0); }

// Returns true when the stop was deferred, and the caller must then leave the slots alone. On any
// other thread it drops an older deferred stop, since the caller goes on to do the full stop
// itself: a Close from outside replaces a Halt deferred earlier.
bool KOV_CDecoderFfmpeg::DeferStopOnCallbackThread(DecoderState state) {
    if (!OnCallbackThread()) {
        m_deferredStop = kNoDeferredStop;
        return false;
    }
    // cannot wait for the thread we run on: stop it and finish later
    m_deferredStop = state;
    PostThreadCommand(DECODER_CMD_SHUTDOWN, 0, 0);
    // The new state shows at once although the threads may still run and the slots are not yet
    // cleaned up. A Play is refused from here on, while an Open or Start from outside completes
    // the stop first.
    SetState(state);
    return true;
}

// Has no state check, unlike Halt and Rewind, so closing an already closed decoder is not an
// error.
void KOV_CDecoderFfmpeg::Close() {
    if (!DeferStopOnCallbackThread(DECODER_STATE_CLOSED)) CloseAll();
}

void KOV_CDecoderFfmpeg::Halt() {
    if (GetState() == DECODER_STATE_CLOSED) throw KOV_EDecoderException(DECODER_ERR_STATE);
    if (!DeferStopOnCallbackThread(DECODER_STATE_OPENED)) HaltAll();
}

void KOV_CDecoderFfmpeg::Rewind() {
    const DecoderState state = GetState();
    if (state == DECODER_STATE_CLOSED) throw KOV_EDecoderException(DECODER_ERR_STATE);
    // STOP goes to a running playback worker; without one there is nothing to rewind
    if (state == DECODER_STATE_OPENED || state == DECODER_STATE_SCANNING)
        throw KOV_EDecoderException(DECODER_ERR_STATE);
    // The worker's stop never blocks for long, so the caller waits for it
    // however busy the machine is. A callback may hold what the worker's
    // stop needs (a tick holds the tick lock), so from there it waits only a
    // moment: the stop is still done once the callback returned.
    const int stopped = OnCallbackThread() ? SendThreadCommand(DECODER_CMD_STOP, 0, 0, DECODER_STOP_WAIT_MS)
                                           : SendThreadCommandUntilDone(DECODER_CMD_STOP, 0, 0, "decoder rewind");
    if (!stopped) throw KOV_EDecoderException(DECODER_ERR_STOP);
    // The worker leaves the state alone on STOP, so the caller sets it once the worker has
    // answered. After a timeout the throw above skips this and the old state remains.
    SetState(DECODER_STATE_READY);
}

void KOV_CDecoderFfmpeg::GetInfo(int slot, _KOV_SMovieInfo* info) {
    CheckSlotIndex(slot);
    if (!info) throw KOV_EDecoderException(DECODER_ERR_ARGUMENT);
    *info = _KOV_SMovieInfo{};
    const ST_MEDIA_SLOT& s = m_slots[slot];
    // Assumed until a video stream proves otherwise, so a slot with audio or data alone reports no
    // picture.
    info->noPicture = true;
    if (s.videoContext) {
        info->width = s.videoContext->width;
        info->height = s.videoContext->height;
        info->frameRate = FrameRate(s.format, s.videoStream);
        info->fps = RoundedFrameRate(s.format, s.videoStream);
        info->noPicture =
            info->width < 1 || info->height < 1 || KOV_CIndexReader::PlacesNoneInside(s.format, s.videoStream);
    } else if (!s.audioContext && !s.dataParameters) {
        // An empty slot is not an error: the caller gets the cleared struct with noPicture set.
        return;
    }
    // Keeps the low 32 bits of the duration. A 90 minute movie, 5400000 ms, passes unchanged.
    info->durationMs = static_cast<int>(static_cast<uint32_t>(GetDurationMs(slot) & 0xFFFFFFFF));
}

// Posting succeeds while playing or paused too, but the worker grabs in READY alone and otherwise
// answers with a refusal notification. A return of 1 is therefore no promise of a picture.
int KOV_CDecoderFfmpeg::Grab(int slot, int percent) {
    CheckSlotIndex(slot);
    return PostCommand(DECODER_CMD_GRAB, static_cast<WPARAM>(slot), percent);
}

int KOV_CDecoderFfmpeg::SetOutputSize(int slot, int width, int height) {
    CheckSlotIndex(slot);
    // both travel in 16 bits
    if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) throw KOV_EDecoderException(DECODER_ERR_ARGUMENT);
    // A side of 65535 is the largest that passes the check; 65536 would need a seventeenth bit.
    return PostCommand(DECODER_CMD_SET_OUTPUT_SIZE, static_cast<WPARAM>(slot), PackOutputSize(width, height));
}

void KOV_CDecoderFfmpeg::SetListener(const _KOV_SDecoderClient* listener) {
    // callbacks on the worker, timer and sound threads read it meanwhile
    std::lock_guard<std::mutex> g(m_listenerLock);
    // Null clears the listener, and CallClient passes over a client without a callback. A
    // notification already under way works on its own copy, so the old listener may still be
    // called shortly after this returns.
    m_listener = listener ? *listener : _KOV_SDecoderClient{};
}

// ---------------------------------------------------------------- stopping

void KOV_CDecoderFfmpeg::EndThreads() {
    if (m_workerRunning) {
        // Makes ThreadMain leave its loop. After a deferred stop the worker may have ended on an
        // earlier SHUTDOWN, so the result is not looked at; the join below is what counts.
        PostThreadCommand(DECODER_CMD_SHUTDOWN, 0, 0);
        // The worker's commands never block for long; waiting for it to end,
        // however long that takes, is what keeps the slots from being freed
        // under it.
        if (GetThreadId() != plat::CurrentThreadId()) JoinThreads("decoder stop");
        m_workerRunning = false;
    }
    // the group timers' threads call into the slots too
    KillAllTimers();
}

// The order matters: threads first, because they use slots and groups without a lock, then the
// slots, then the lists. CLOSED comes last, so whoever reads it from here finds the slots already
// closed.
void KOV_CDecoderFfmpeg::CloseAll() {
    EndThreads();
    for (int i = 0; i < DECODER_MAX_FILES; ++i) CloseSlot(i);
    m_listed.clear();
    m_avGroups.clear();
    m_videoGroups.clear();
    m_audioGroups.clear();
    SetState(DECODER_STATE_CLOSED);
}

void KOV_CDecoderFfmpeg::HaltAll() {
    try {
        EndThreads();
        // Rewinds the slots instead of closing them, so the movies stay open and can be started
        // again without a new Open. The groups are dropped all the same, as each worker builds its
        // own.
        for (int i = 0; i < DECODER_MAX_FILES; ++i) RewindSlot(i);
        m_listed.clear();
        m_avGroups.clear();
        m_videoGroups.clear();
        m_audioGroups.clear();
        SetState(DECODER_STATE_OPENED);
    } catch (...) {
        throw KOV_EDecoderException(DECODER_ERR_STOP);
    }
}

void KOV_CDecoderFfmpeg::FinishDeferredStop() {
    // only a thread that is none of the decoder's own can wait for them
    if (OnCallbackThread()) return;
    // Takes the target and clears it in one step, so that two threads arriving together do not
    // both run the stop.
    const int target = m_deferredStop.exchange(kNoDeferredStop);
    if (target == DECODER_STATE_CLOSED) {
        CloseAll();
    } else if (target == DECODER_STATE_OPENED) {
        HaltAll();
    }
}

// ---------------------------------------------------------------- worker

int KOV_CDecoderFfmpeg::ThreadMain(INT_PTR) {
    try {
        // Runs on the worker so the groups belong to the thread that uses them. A failure skips
        // the remaining setup but not the loop below, because the worker must still take a
        // SHUTDOWN.
        InitPacketLists();
        BuildAvGroups();
        BuildVideoGroups();
        BuildAudioGroups();
    } catch (...) {
        NotifyFailure("setting up the worker");
    }
    int command = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    while (GetThreadCommand(&command, &wParam, &lParam) != MT_RESULT_QUIT) {
        try {
            HandleCommand(static_cast<DecoderCommand>(command), wParam, lParam);
        } catch (...) {
            // A failed command costs the clients an error notice and nothing more; the next
            // command is still served.
            NotifyFailure("command " + std::to_string(command));
        }
        // Stands outside the try block, so a SHUTDOWN ends the loop even when handling it threw.
        // EndThreads waits without a limit and relies on this.
        if (command == DECODER_CMD_SHUTDOWN) break;
    }
    return 0;
}

void KOV_CDecoderFfmpeg::InitPacketLists() {
    for (int slot : m_listed) {
        ST_MEDIA_SLOT& s = m_slots[slot];
        const bool video = s.videoContext != nullptr, audio = s.audioContext != nullptr;
        const bool data = s.dataParameters != nullptr;
        // A listed slot with no stream at all ends the whole setup; ThreadMain reports it to the
        // clients.
        if (!video && !audio && !data) throw KOV_EDecoderException(DECODER_ERR_STATE);
        if (video) s.videoList.Init();
        if (audio) s.audioList.Init();
        if (data) s.dataList.Init();
        // A slot can be started again after a Halt, and packets still pending from the earlier run
        // must not be taken for new ones.
        s.videoPending = nullptr;
        s.audioPending = nullptr;
        s.dataPending = nullptr;
    }
}

// Offers the command to all three kinds of group in a fixed order. An exception from one skips
// those after it and goes up to ThreadMain, which is why STOP and SHUTDOWN make their own round.
void KOV_CDecoderFfmpeg::HandToEngines(DecoderCommand command, WPARAM wParam, LPARAM lParam) {
    DispatchAvGroups(command, wParam, lParam);
    DispatchVideoGroups(command, wParam, lParam);
    DispatchAudioGroups(command, wParam, lParam);
}

void KOV_CDecoderFfmpeg::PauseGroupsForSeek() {
    HandToEngines(DECODER_CMD_PAUSE, 0, 0);
    SetWorkerState(DECODER_STATE_PAUSED);
}

void KOV_CDecoderFfmpeg::SetWorkerState(DecoderState state) {
    // a Close or Halt asked from a callback has the last word
    if (m_deferredStop.load() == kNoDeferredStop) SetState(state);
}

// With three groups of which two are READY the answer is still false. It is true when there are no
// groups.
bool KOV_CDecoderFfmpeg::AllGroupsStopped() const {
    for (const auto* groups : {&m_avGroups, &m_videoGroups, &m_audioGroups}) {
        for (const ST_PLAY_GROUP& g : *groups) {
            if (g.state != DECODER_STATE_READY) return false;
        }
    }
    return true;
}

// A transport command is refused (-1) outside state `from`; else the engines
// act on it and the worker moves to state `to` before answering.
void KOV_CDecoderFfmpeg::Transport(DecoderCommand command, WPARAM wParam, LPARAM lParam, int code, DecoderState from,
                                   DecoderState to) {
    // Needed although the caller's state was checked before posting. Two quick Pause calls can
    // both be queued while playing; the first moves to PAUSED, and the second arrives there and is
    // answered with -1.
    if (GetState() != from) return NotifyStatus(code, -1);
    HandToEngines(command, wParam, lParam);
    SetWorkerState(to);
    NotifyStatus(code, 0);
}

void KOV_CDecoderFfmpeg::HandleCommand(DecoderCommand command, WPARAM wParam, LPARAM lParam) {
    const DecoderState state = GetState();
    // Says which groups a notice came from: 3 for audio-video, 1 for video, 2 for audio. It is
    // unpacked for every command but means something for the notices from the groups alone.
    const int kind = UnpackNotice(wParam, lParam).kind;
    switch (command) {
        case DECODER_CMD_PLAY:
            // A paused movie resumes instead, and the client hears DECODER_NOTIFY_RESUME, not
            // PLAY. RESUME sends READY back here in the same way; as the two redirect from
            // different states, they do not call each other in circles.
            if (state == DECODER_STATE_PAUSED) return HandleCommand(DECODER_CMD_RESUME, wParam, lParam);
            return Transport(command, wParam, lParam, DECODER_NOTIFY_PLAY, DECODER_STATE_READY, DECODER_STATE_PLAYING);
        case DECODER_CMD_PAUSE:
            return Transport(command, wParam, lParam, DECODER_NOTIFY_PAUSE, DECODER_STATE_PLAYING,
                             DECODER_STATE_PAUSED);
        case DECODER_CMD_RESUME:
            if (state == DECODER_STATE_READY) return HandleCommand(DECODER_CMD_PLAY, wParam, lParam);
            return Transport(command, wParam, lParam, DECODER_NOTIFY_RESUME, DECODER_STATE_PAUSED,
                             DECODER_STATE_PLAYING);
        case DECODER_CMD_STEP:
            // With nothing shown yet, a step becomes a cue: it ends in PAUSED and is reported as
            // DECODER_NOTIFY_CUE.
            if (state == DECODER_STATE_READY) return HandleCommand(DECODER_CMD_CUE, wParam, lParam);
            return Transport(command, wParam, lParam, DECODER_NOTIFY_STEP, DECODER_STATE_PAUSED, DECODER_STATE_PAUSED);
        case DECODER_CMD_CUE:
            return Transport(command, wParam, lParam, DECODER_NOTIFY_CUE, DECODER_STATE_READY, DECODER_STATE_PAUSED);
        case DECODER_CMD_SEEK_TIME:
        case DECODER_CMD_SEEK_PTS:
        case DECODER_CMD_SEEK_FRAME:
        case DECODER_CMD_SEEK_DATA:
            // A plain seek leaves a playing movie paused, and the clients are told because they
            // did not ask for a pause. From READY or PAUSED the state stays as it is.
            if (state == DECODER_STATE_PLAYING) {
                PauseGroupsForSeek();
                NotifyStatus(DECODER_NOTIFY_PAUSE, 0);
            }
            return HandToEngines(command, wParam, lParam);
        case DECODER_CMD_SEEK_TIME_PLAY:
        case DECODER_CMD_SEEK_PTS_PLAY:
            // No pause notice here, since playback goes on after the seek. Started from READY or
            // PAUSED, this ends in PLAYING as well.
            if (state == DECODER_STATE_PLAYING) PauseGroupsForSeek();
            HandToEngines(command, wParam, lParam);
            SetWorkerState(DECODER_STATE_PLAYING);
            return NotifyStatus(DECODER_NOTIFY_PLAY, 0);
        case DECODER_CMD_SET_SPEED:
            HandToEngines(command, wParam, lParam);
            return NotifyStatus(DECODER_NOTIFY_SPEED, 0);
        case DECODER_CMD_GRAB: {
            const int slot = static_cast<int>(wParam);
            const _KOV_SDecoderFrameNotify refused{-1, slot, -1, 0, 0, 0, nullptr, 0};
            // Tested again before the number is used as an index. The payload still names the slot
            // that was asked for, while the -1 keeps NotifyGrab away from the array.
            if (slot < 0 || slot >= DECODER_MAX_FILES) return NotifyGrab(-1, &refused);
            if (state != DECODER_STATE_READY) return NotifyGrab(slot, &refused);
            const ST_MEDIA_SLOT& s = m_slots[slot];
            if (s.videoContext && s.audioContext) return DispatchAvGroups(command, wParam, lParam);
            if (s.videoContext) return DispatchVideoGroups(command, wParam, lParam);
            // A slot with sound alone has no picture to give, so the request is refused instead of
            // left unanswered.
            if (s.audioContext) return NotifyGrab(slot, &refused);
            return;
        }
        case DECODER_CMD_FRAME_SHOWN:
        case DECODER_CMD_FRAME_NOT_READY:
        case DECODER_CMD_VIDEO_EMPTY:
            if (kind == 3) return DispatchAvGroups(command, wParam, lParam);
            if (kind == 1) return DispatchVideoGroups(command, wParam, lParam);
            return;
        case DECODER_CMD_AUDIO_REFILL:
        case DECODER_CMD_AUDIO_EMPTY:
            if (kind == 3) return DispatchAvGroups(command, wParam, lParam);
            if (kind == 2) return DispatchAudioGroups(command, wParam, lParam);
            return;
        case DECODER_CMD_END_SEEN:
        case DECODER_CMD_GROUP_END:
            if (kind == 3) DispatchAvGroups(command, wParam, lParam);
            if (kind == 1) DispatchVideoGroups(command, wParam, lParam);
            if (kind == 2) DispatchAudioGroups(command, wParam, lParam);
            // The dispatches above do not return, so this test sees the groups after the ending
            // one was handled. With several groups the clients get one PLAY_END, when the last has
            // stopped; END_SEEN by itself does not finish playback.
            if (command == DECODER_CMD_GROUP_END && AllGroupsStopped()) {
                // Set before the notice, so a client that asks for the state in its PLAY_END
                // callback reads READY, unless a deferred stop has set another.
                SetWorkerState(DECODER_STATE_READY);
                NotifyStatus(DECODER_NOTIFY_PLAY_END, ListedEndStatus());
            }
            return;
        case DECODER_CMD_SCAN_SEEK:
        case DECODER_CMD_SCAN_READ: return DataScan(command, wParam, lParam);
        case DECODER_CMD_STOP:
        case DECODER_CMD_SHUTDOWN:
            // each engine stops even when another one failed
            for (auto dispatch : {&KOV_CDecoderFfmpeg::DispatchAvGroups, &KOV_CDecoderFfmpeg::DispatchVideoGroups,
                                  &KOV_CDecoderFfmpeg::DispatchAudioGroups}) {
                try {
                    (this->*dispatch)(command, wParam, lParam);
                } catch (...) {
                    LOG_WARN("decoder", "an engine failed to stop; the others stop still");
                }
            }
            // The state is left to whoever asked: Rewind sets READY, while Close and Halt set
            // theirs. For SHUTDOWN, ThreadMain leaves its loop next.
            return;
        case DECODER_CMD_SET_OUTPUT_SIZE:
            // Audio groups are left out, as an output size concerns pictures alone.
            DispatchAvGroups(command, wParam, lParam);
            return DispatchVideoGroups(command, wParam, lParam);
        default: return;  // not a decoder command
    }
}
