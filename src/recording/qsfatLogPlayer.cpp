#include "recording/qsfatLogPlayer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <thread>

#include "recording/fat/logImage.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"

KOV_ILogPlayer* CreateLogPlayer() { return new KOV_CQsfatLogPlayer(); }

KOV_CQsfatLogPlayer::KOV_CQsfatLogPlayer() = default;

KOV_CQsfatLogPlayer::~KOV_CQsfatLogPlayer() {
    // The worker and the timer thread must be gone before the members are.
    try {
        Shutdown(true);
    } catch (...) {
        LOG_WARN("logplayer", "shutting down at destruction failed; the log is closed anyway");
    }
}

// ---------------------------------------------------------------------------
// Caller side

int KOV_CQsfatLogPlayer::GetState() {
    ExclusionGuard hold(m_stateLock, "log player state");
    return m_state;
}

void KOV_CQsfatLogPlayer::SetState(int state) {
    ExclusionGuard hold(m_stateLock, "log player state");
    m_state = state;
}

void KOV_CQsfatLogPlayer::RequireRunning() {
    const int state = GetState();
    if (state != LOGPLAYER_STATE_STARTED && state != LOGPLAYER_STATE_PLAYING && state != LOGPLAYER_STATE_PAUSED)
        throw KOV_ELogPlayerException(LOGPLAYER_ERR_STATE);
}

bool KOV_CQsfatLogPlayer::PostCommand(int command, WPARAM param) { return PostThreadCommand(command, param, 0) != 0; }

void KOV_CQsfatLogPlayer::Open(const wchar_t* path) {
    const int state = GetState();
    if (state != LOGPLAYER_STATE_CLOSED && state != LOGPLAYER_STATE_OPENED)
        throw KOV_ELogPlayerException(LOGPLAYER_ERR_STATE);
    CloseLog();
    SetState(LOGPLAYER_STATE_CLOSED);
    _KOV_SLogFile* log = nullptr;
    if (path == nullptr || LogFileOpen(&log, path) != 0) throw KOV_ELogPlayerException(LOGPLAYER_ERR_OPEN);
    m_log = log;
    m_duration = ReadLogDurationMs(log);
    m_interval = ReadLogInterval(log);
    m_recordKind = DetectLogRecordKind(log);
    SetState(LOGPLAYER_STATE_OPENED);
}

void KOV_CQsfatLogPlayer::Start(const _KOV_SLogPlayerCallback* callback) {
    if (GetState() != LOGPLAYER_STATE_OPENED) throw KOV_ELogPlayerException(LOGPLAYER_ERR_STATE);
    m_callback = callback != nullptr ? *callback : _KOV_SLogPlayerCallback{};
    m_closing = false;
    // Commands a halted worker left in its queue are gone with it.
    m_readAheadPending = false;
    m_endPending = false;
    SetState(LOGPLAYER_STATE_STARTED);
    try {
        StartThread(this, &KOV_CQsfatLogPlayer::PlayerThread, 0, "log-player");
    } catch (...) {
        m_closing = true;
        SetState(LOGPLAYER_STATE_OPENED);
        throw;
    }
}

bool KOV_CQsfatLogPlayer::Play() {
    RequireRunning();
    return PostCommand(LOGPLAYER_CMD_PLAY);
}

bool KOV_CQsfatLogPlayer::Pause() {
    RequireRunning();
    return PostCommand(LOGPLAYER_CMD_PAUSE);
}

bool KOV_CQsfatLogPlayer::Resume() {
    RequireRunning();
    return PostCommand(LOGPLAYER_CMD_RESUME);
}

bool KOV_CQsfatLogPlayer::Stop() {
    RequireRunning();
    return PostCommand(LOGPLAYER_CMD_STOP);
}

bool KOV_CQsfatLogPlayer::Seek(int timeMs) {
    RequireRunning();
    return PostCommand(LOGPLAYER_CMD_SEEK, static_cast<WPARAM>(static_cast<INT_PTR>(timeMs)));
}

bool KOV_CQsfatLogPlayer::SeekAndPlay(int timeMs) {
    RequireRunning();
    return PostCommand(LOGPLAYER_CMD_SEEK_PLAY, static_cast<WPARAM>(static_cast<INT_PTR>(timeMs)));
}

bool KOV_CQsfatLogPlayer::Step() {
    RequireRunning();
    return PostCommand(LOGPLAYER_CMD_STEP);
}

bool KOV_CQsfatLogPlayer::FindLinkRecord() {
    RequireRunning();
    return PostCommand(LOGPLAYER_CMD_FIND_LINK);
}

void KOV_CQsfatLogPlayer::GetInfo(int out[2]) {
    if (GetState() == LOGPLAYER_STATE_CLOSED) throw KOV_ELogPlayerException(LOGPLAYER_ERR_STATE);
    out[0] = 1000 / m_interval;
    out[1] = m_duration;
}

void KOV_CQsfatLogPlayer::Close() { Shutdown(true); }

void KOV_CQsfatLogPlayer::Halt() { Shutdown(false); }

void KOV_CQsfatLogPlayer::Shutdown(bool closeLog) {
    // From here on no callback is called, and indexing stops at its next line.
    m_closing = true;
    std::exception_ptr failure;
    try {
        PostCommand(LOGPLAYER_CMD_QUIT);
        // No limit: the worker may still be reading the log, and the log must
        // not be closed under it. Every wait inside the worker is bounded, so
        // only a callback that never returns can hold it up, and that is said.
        JoinThreads("log player stop");
        // A tick may be delivering right now: once the lock is ours it is done,
        // and every later tick sees m_closing and ends its timer untouched.
        {
            ExclusionGuard hold(m_commandLock, "log player commands");
            StopSampleTimer();
        }
        KillRetiredTimers();
    } catch (...) {
        failure = std::current_exception();
    }
    if (closeLog) CloseLog();
    SetState(m_log != nullptr ? LOGPLAYER_STATE_OPENED : LOGPLAYER_STATE_CLOSED);
    if (failure) std::rethrow_exception(failure);
}

void KOV_CQsfatLogPlayer::CloseLog() {
    if (m_log != nullptr) LogFileClose(m_log);
    m_log = nullptr;
    m_index = {};
    m_current = 0;
    m_reported = 0;
}

// ---------------------------------------------------------------------------
// Worker and timer threads

bool KOV_CQsfatLogPlayer::TakeCommandLock() {
    for (int i = 0; i < LOGPLAYER_LOCK_TRIES; ++i) {
        if (m_commandLock.LockTimeout(LOGPLAYER_LOCK_WAIT_MS) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

int KOV_CQsfatLogPlayer::PlayerThread(INT_PTR) {
    int command = 0;
    WPARAM param = 0;
    LPARAM unused = 0;
    bool quit = false;
    while (!quit && GetThreadCommand(&command, &param, &unused) != MT_RESULT_QUIT) {
        // The lock is not fair: a worker going from one indexing round to the
        // next would take it again before a waiting tick wakes up. Let the tick
        // in first, so that samples go on while a long log is indexed.
        for (int i = 0; i < LOGPLAYER_LOCK_WAIT_MS && m_ticksWaiting > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (TakeCommandLock()) {
            try {
                quit = RunCommand(command, param);
            } catch (...) {
                Notify(LOGPLAYER_NOTIFY_ERROR, -1, nullptr);
            }
            m_commandLock.Unlock();
        } else {
            quit = command == LOGPLAYER_CMD_QUIT;
            NotifyCommandFailed(command);
        }
        // Outside the lock: killing waits for a tick in progress, and that tick
        // may be waiting for the lock.
        KillRetiredTimers();
    }
    return 0;
}

void KOV_CQsfatLogPlayer::NotifyCommandFailed(int command) {
    switch (command) {
        case LOGPLAYER_CMD_PLAY: Notify(LOGPLAYER_NOTIFY_PLAY, -1, nullptr); break;
        case LOGPLAYER_CMD_PAUSE: Notify(LOGPLAYER_NOTIFY_PAUSE, -1, nullptr); break;
        case LOGPLAYER_CMD_RESUME: Notify(LOGPLAYER_NOTIFY_RESUME, -1, nullptr); break;
        case LOGPLAYER_CMD_STEP: Notify(LOGPLAYER_NOTIFY_SAMPLE, -1, nullptr); break;
        case LOGPLAYER_CMD_STOP: Notify(LOGPLAYER_NOTIFY_STOP, -1, nullptr); break;
        case LOGPLAYER_CMD_SEEK:
        case LOGPLAYER_CMD_SEEK_PLAY: Notify(LOGPLAYER_NOTIFY_SEEK, -1, nullptr); break;
        case LOGPLAYER_CMD_FIND_LINK: Notify(LOGPLAYER_NOTIFY_LINK_RECORD, -1, nullptr); break;
        case LOGPLAYER_CMD_END:
            m_endPending = false;
            Notify(LOGPLAYER_NOTIFY_END, -1, nullptr);
            break;
        case LOGPLAYER_CMD_READ_AHEAD:
            // Indexing must go on, or the rest of the log is never reported.
            PostCommand(LOGPLAYER_CMD_READ_AHEAD);
            break;
        default: break;
    }
}

bool KOV_CQsfatLogPlayer::RunCommand(int command, WPARAM param) {
    const int time = static_cast<int>(static_cast<INT_PTR>(param));
    switch (command) {
        case LOGPLAYER_CMD_PLAY: OnPlayOrStop(LOGPLAYER_NOTIFY_PLAY); break;
        case LOGPLAYER_CMD_STOP: OnPlayOrStop(LOGPLAYER_NOTIFY_STOP); break;
        case LOGPLAYER_CMD_PAUSE:
            StopSampleTimer();
            Notify(LOGPLAYER_NOTIFY_PAUSE, 0, nullptr);
            SetState(LOGPLAYER_STATE_PAUSED);
            break;
        case LOGPLAYER_CMD_RESUME:
            StartSampleTimer();
            Notify(LOGPLAYER_NOTIFY_RESUME, 0, nullptr);
            SetState(LOGPLAYER_STATE_PLAYING);
            break;
        case LOGPLAYER_CMD_STEP: DeliverNext(true); break;
        case LOGPLAYER_CMD_SEEK: OnSeek(time, false); break;
        case LOGPLAYER_CMD_SEEK_PLAY: OnSeek(time, true); break;
        case LOGPLAYER_CMD_FIND_LINK: OnFindLink(); break;
        case LOGPLAYER_CMD_READ_AHEAD: OnReadAhead(); break;
        case LOGPLAYER_CMD_END: OnEnd(); break;
        case LOGPLAYER_CMD_QUIT: StopSampleTimer(); return true;
        default: break;  // not one of ours
    }
    return false;
}

int KOV_CQsfatLogPlayer::OnTimer(int index, INT_PTR) {
    if (m_closing) return 1;
    ++m_ticksWaiting;
    const bool locked = TakeCommandLock();
    --m_ticksWaiting;
    if (!locked) return 0;  // busy: skip this tick, keep the timer
    int endTimer = 1;
    // A tick of a timer that a command has already ended delivers nothing.
    if (!m_closing && index == m_timerSlot) {
        if (DeliverNext(false) != 0) endTimer = 0;
        else m_timerSlot = -1;  // ends with this call
    }
    m_commandLock.Unlock();
    return endTimer;
}

// ---------------------------------------------------------------------------
// Handlers (under the command lock)

void KOV_CQsfatLogPlayer::OnPlayOrStop(int notifyCode) {
    RestartIndex();
    ReadLogIndex(&m_index, LOGPLAYER_INDEX_ROUND);
    ReportIndexedRecords();
    if (!m_index.complete) PostReadAhead();
    m_current = 0;
    if (notifyCode == LOGPLAYER_NOTIFY_PLAY) {
        StartSampleTimer();
        Notify(LOGPLAYER_NOTIFY_PLAY, 0, nullptr);
        SetState(LOGPLAYER_STATE_PLAYING);
    } else {
        // A stopped player is paused: its samples stop too.
        StopSampleTimer();
        Notify(LOGPLAYER_NOTIFY_STOP, 0, nullptr);
        SetState(LOGPLAYER_STATE_PAUSED);
    }
}

void KOV_CQsfatLogPlayer::OnSeek(int timeMs, bool play) {
    // A seek needs the whole index. It is finished here rather than by posting
    // the seek again behind the rounds, so that commands queued after the seek
    // (a step, say) still run after it. Every round either adds records or
    // completes the index, so this ends.
    while (!m_index.complete && !m_closing) {
        ReadLogIndex(&m_index, LOGPLAYER_INDEX_ROUND);
        ReportIndexedRecords();
    }
    if (!m_index.complete) return;  // closing
    if (GetState() == LOGPLAYER_STATE_PLAYING) {
        StopSampleTimer();
        Notify(LOGPLAYER_NOTIFY_PAUSE, 0, nullptr);
        SetState(LOGPLAYER_STATE_PAUSED);
    }
    SeekLogTime(timeMs);
    if (play) {
        StartSampleTimer();
        Notify(LOGPLAYER_NOTIFY_RESUME, 0, nullptr);
        SetState(LOGPLAYER_STATE_PLAYING);
    }
}

void KOV_CQsfatLogPlayer::OnFindLink() {
    // A search of its own, so that the playing index and position stay as
    // they are.
    // When no record names a movie, the answer is the first record whose
    // recorder clock is valid (else the first record read), naming none: it
    // tells when the log began, which the card scan takes as its start.
    LogIndex search;
    _KOV_SLogSample sample{}, first{};
    bool linked = false, haveFirst = false;
    for (int i = 0; i < LOGPLAYER_LINK_SEARCH_RECORDS && !m_closing && !linked; ++i) {
        ReadLogIndex(&search, 1);
        if (search.complete) break;
        _KOV_SLogRecordGroup group;
        const _KOV_SLogIndexEntry& entry = search.entries.back();
        if (!ReadLogRecordGroup(m_log, entry.offset, m_recordKind, &group)) continue;
        MakeLogSample(entry, group, &sample);
        linked = sample.record.fileBlock.log.hasFileName != 0;
        if (!haveFirst || (!first.record.recTime.IsValid() && sample.record.recTime.IsValid())) first = sample;
        haveFirst = true;
    }
    const bool found = linked || haveFirst;
    Notify(LOGPLAYER_NOTIFY_LINK_RECORD, found ? 0 : -1, found ? (linked ? &sample : &first) : nullptr);
}

void KOV_CQsfatLogPlayer::OnReadAhead() {
    m_readAheadPending = false;
    if (m_closing) return;
    if (!m_index.complete) ReadLogIndex(&m_index, LOGPLAYER_INDEX_ROUND);
    // Records indexed meanwhile by a sample that ran ahead are reported here too.
    ReportIndexedRecords();
    if (!m_index.complete) PostReadAhead();
}

void KOV_CQsfatLogPlayer::OnEnd() {
    m_endPending = false;
    StopSampleTimer();
    m_current = 0;
    Notify(LOGPLAYER_NOTIFY_END, 0, nullptr);
    SetState(LOGPLAYER_STATE_PAUSED);
}

// ---------------------------------------------------------------------------
// Index, samples and seeking (under the command lock)

void KOV_CQsfatLogPlayer::RestartIndex() {
    m_index = {};
    m_reported = 0;
    m_endPending = false;
}

void KOV_CQsfatLogPlayer::ReadLogIndex(LogIndex* index, int records) {
    if (index->complete || m_closing) return;
    auto timeOf = [this](size_t entry) {
        return static_cast<int>(std::min<int64_t>(static_cast<int64_t>(entry) * m_interval, INT_MAX));
    };
    // The end of the file, or a file that cannot be read on, ends the log. The
    // end entry keeps the offset of the last record, so that nothing that lands
    // on it reads the log's first record instead.
    auto finish = [&] {
        index->entries.push_back({timeOf(index->entries.size()), index->lastOffset, 1});
        index->complete = true;
    };
    // A log without records has nothing to look for: every other line would
    // pass for one of its records.
    if (m_log == nullptr || m_recordKind == LOG_LINE_OTHER || LogFileSeek(m_log, index->readPosition, 0) != 0)
        return finish();
    char line[LOG_LINE_MAX];
    int added = 0;
    while (!m_closing) {
        const long offset = LogFileTell(m_log);
        if (offset < 0 || offset > INT_MAX || LogFileGets(line, sizeof line, m_log) == nullptr) return finish();
        if (GetLogLineKind(line) != m_recordKind) continue;
        index->entries.push_back({timeOf(index->entries.size()), static_cast<int>(offset), 0});
        index->lastOffset = static_cast<int>(offset);
        if (++added == records) {
            const long next = LogFileTell(m_log);
            if (next < 0 || next > INT_MAX) return finish();
            index->readPosition = static_cast<int>(next);
            return;
        }
    }
}

void KOV_CQsfatLogPlayer::ReportIndexedRecords() {
    if (m_callback.data == nullptr) return;
    const int count = static_cast<int>(m_index.entries.size());
    int i = m_reported;
    for (; i < count && !m_closing; ++i) {
        const _KOV_SLogIndexEntry entry = m_index.entries[i];
        _KOV_SLogPlayerNotify payload{};
        if (entry.end) {
            payload.sample.time = entry.time;
            static_assert(sizeof payload.sample >= sizeof entry.time);
            memcpy(static_cast<void*>(&payload.sample), &entry.time, sizeof entry.time);
            NotifyData(LOGPLAYER_NOTIFY_INDEX_END, payload);
            ++i;  // reported once, never again
            break;
        }
        _KOV_SLogRecordGroup group;
        if (!ReadLogRecordGroup(m_log, entry.offset, m_recordKind, &group)) continue;
        MakeLogSample(entry, group, &payload.sample);
        NotifyData(LOGPLAYER_NOTIFY_INDEXED, payload);
    }
    m_reported = i;
}

int KOV_CQsfatLogPlayer::DeliverNext(bool step) {
    try {
        for (;;) {
            // The entry after the one delivered must be known to tell the last
            // sample: index ahead when the read-ahead rounds have not got there.
            if (!m_index.complete && m_current + 1 >= static_cast<int>(m_index.entries.size())) {
                ReadLogIndex(&m_index, LOGPLAYER_INDEX_ROUND);
                PostReadAhead();
            }
            const int count = static_cast<int>(m_index.entries.size());
            if (m_current >= count) {
                Notify(LOGPLAYER_NOTIFY_SAMPLE, -1, nullptr);
                return 0;
            }
            const _KOV_SLogIndexEntry entry = m_index.entries[m_current++];
            if (entry.end) {
                if (step) Notify(LOGPLAYER_NOTIFY_SAMPLE, -1, nullptr);
                PostEnd();
                return 0;
            }
            _KOV_SLogRecordGroup group;
            if (!ReadLogRecordGroup(m_log, entry.offset, m_recordKind, &group)) continue;
            _KOV_SLogSample sample{};
            MakeLogSample(entry, group, &sample);
            if (m_current < count && m_index.entries[m_current].end) PostEnd();
            Notify(LOGPLAYER_NOTIFY_SAMPLE, 0, &sample);
            return 1;
        }
    } catch (...) {
        Notify(LOGPLAYER_NOTIFY_SAMPLE, -1, nullptr);
        return 1;
    }
}

void KOV_CQsfatLogPlayer::SeekLogTime(int timeMs) {
    const std::vector<_KOV_SLogIndexEntry>& entries = m_index.entries;
    if (entries.empty()) throw KOV_ELogPlayerException(LOGPLAYER_ERR_STATE);
    int lo = 0;
    int hi = static_cast<int>(entries.size()) - 1;
    int mid = hi / 2;
    for (;;) {
        const int64_t distance = static_cast<int64_t>(entries[mid].time) - timeMs;
        if ((distance < 0 ? -distance : distance) < m_interval || hi - lo < 2) break;
        if (timeMs < entries[mid].time) hi = mid;
        else lo = mid;
        mid = lo + (hi - lo) / 2;
    }
    // The end entry is no record: a seek there shows the last one.
    if (entries[mid].end && mid > 0) --mid;
    m_current = mid;
    m_endPending = false;
    _KOV_SLogRecordGroup group;
    if (entries[mid].end || !ReadLogRecordGroup(m_log, entries[mid].offset, m_recordKind, &group)) {
        Notify(LOGPLAYER_NOTIFY_SEEK, -1, nullptr);
        return;
    }
    _KOV_SLogSample sample{};
    MakeLogSample(entries[mid], group, &sample);
    Notify(LOGPLAYER_NOTIFY_SEEK, 0, &sample);
}

// ---------------------------------------------------------------------------
// Timer and self-posted commands (under the command lock)

void KOV_CQsfatLogPlayer::StartSampleTimer() {
    // One sample timer at most: a second Play or Resume must not double the rate.
    if (m_timerSlot >= 0) return;
    m_timerSlot = AddTimer(this, 0, m_interval, &KOV_CQsfatLogPlayer::OnTimer);
}

void KOV_CQsfatLogPlayer::StopSampleTimer() {
    if (m_timerSlot < 0) return;
    m_retiredTimers.push_back(m_timerSlot);
    m_timerSlot = -1;
}

void KOV_CQsfatLogPlayer::KillRetiredTimers() {
    std::vector<int> slots;
    slots.swap(m_retiredTimers);
    for (int slot : slots) KillTimerIfRunning(slot, "log player");
}

void KOV_CQsfatLogPlayer::PostReadAhead() {
    if (!m_readAheadPending.exchange(true) && !PostCommand(LOGPLAYER_CMD_READ_AHEAD)) m_readAheadPending = false;
}

void KOV_CQsfatLogPlayer::PostEnd() {
    if (!m_endPending.exchange(true) && !PostCommand(LOGPLAYER_CMD_END)) m_endPending = false;
}

// ---------------------------------------------------------------------------
// Notifications

void KOV_CQsfatLogPlayer::Notify(int code, int status, const _KOV_SLogSample* sample) {
    if (m_closing || m_callback.notify == nullptr) return;
    _KOV_SLogPlayerNotify payload{};
    payload.status = status;
    if (sample != nullptr) payload.sample = *sample;
    m_callback.notify(code, &payload, &m_callback);
}

void KOV_CQsfatLogPlayer::NotifyData(int code, const _KOV_SLogPlayerNotify& payload) {
    if (m_closing || m_callback.data == nullptr) return;
    m_callback.data(code, &payload, &m_callback);
}
