// Seeks, speed, fast forward on its timer and the skip buttons.
#include "panels/panelMovie.h"

#include "runtime/diagLog.h"

#include <algorithm>
#include <utility>

// Fast indexes 4 to 6 also give 100 here: their extra pace comes from the timer's jumps
// (FastJumpMs), while the slow indexes 0 to 2 are left to the decoder.
int SpeedPercent(int speedIndex) {
    static const int kSlow[] = {12, 25, 50};
    return speedIndex >= 0 && speedIndex < 3 ? kSlow[speedIndex] : 100;
}

int SpeedMode(int speedIndex) { return speedIndex == SPEED_INDEX_NORMAL ? 0 : 1; }

// Both ends wrap to index 3: slower than 0 and faster than 6 each give 3. An index outside the
// table falls back to normal before it can read past the arrays.
int NextSpeedIndex(int oldIndex, int faster) {
    static const int kSlower[SPEED_INDEX_COUNT] = {3, 0, 1, 2, 3, 4, 5};
    static const int kFaster[SPEED_INDEX_COUNT] = {1, 2, 3, 4, 5, 6, 3};
    if (oldIndex < 0 || oldIndex >= SPEED_INDEX_COUNT) return SPEED_INDEX_NORMAL;
    return faster ? kFaster[oldIndex] : kSlower[oldIndex];
}

// A result of 0 means no jumping at this speed; OnFastTimer and OnFastTick take it as the sign to
// end fast play.
int FastJumpMs(int speedIndex) {
    switch (speedIndex) {
        case 4: return 200;
        case 5: return 400;
        case 6: return 800;
        default: return 0;
    }
}

// The step grows by a second for every ten counts, rounded up: count 10 gives 1000, 11 gives 2000,
// 41 gives 5000, where it stays.
int SkipStepMs(int count) { return count < 50 ? (count + 9) / 10 * 1000 : 5000; }

// Makes the file that holds ms the current one and turns ms into that file's own time. *fileMs is
// written only with FILE_CHOICE_MADE, so callers must check the result before using it.
FileChoice KOV_CPanelMovie::SelectFileAt(int ms, int* fileMs) {
    if (!m_currentFile.decoder) return FILE_CHOICE_NONE;
    // Tried once: waiting here would stall the panel for as long as the
    // files take to open.
    if (!WaitBackgroundIdle(0)) return FILE_CHOICE_LATER;
    if (ms < 0) ms = 0;
    if (ms > Shared().total) return FILE_CHOICE_NONE;
    int before = 0;
    const _KOV_SPlaylistEntry* chosen;
    {
        std::lock_guard lk(m_playlistLock);
        chosen = EntryAt(ms, &before);
    }
    if (!chosen) return FILE_CHOICE_NONE;
    if (chosen->client.user2 != m_currentFile.client.user2) {
        // The old decoder has to close first, because StartCurrentFile overwrites m_currentFile
        // and with it the way to reach that decoder.
        m_currentFile.decoder->Close();
        if (!StartCurrentFile(*chosen)) return FILE_CHOICE_NONE;
        ReconfigureFor(m_currentFile.info);
        StartDecoder();
    }
    // The new playGeneration makes OnEndOfFile ignore an end of file posted before this choice.
    // With 60000 ms of files before this one and a startOffset of 200, ms 65000 becomes file time
    // 5200.
    UpdateShared([before](MovieShared& s) {
        s.fileStart = before;
        ++s.playGeneration;
    });
    *fileMs = m_currentFile.startOffset + ms - before;
    return FILE_CHOICE_MADE;
}

// One seek runs at a time. Later targets pile up in m_seekQueue, and OnSeekDone sends just the
// newest, so dragging does not replay every stop on the way.
SeekOutcome KOV_CPanelMovie::SeekTo(int ms) {
    if (m_seekInFlight) {
        m_seekQueue.push_back(ms);
        return SEEK_QUEUED;
    }
    int fileMs = 0;
    switch (SelectFileAt(ms, &fileMs)) {
        case FILE_CHOICE_LATER:
            // Goes out when the background job is done (MOVIE_CMD_BACKGROUND_IDLE).
            m_seekQueue.push_back(ms);
            return SEEK_QUEUED;
        case FILE_CHOICE_NONE: return SEEK_DROPPED;
        case FILE_CHOICE_MADE: break;
    }
    // Whatever waited is older than this seek.
    m_seekQueue.clear();
    UpdateShared([ms](MovieShared& s) { s.lastSeekTarget = ms; });
    m_seekInFlight = 1;
    m_currentFile.decoder->SeekToTime(fileMs);
    return SEEK_ISSUED;
}

void KOV_CPanelMovie::ResumeAt(int ms) {
    // The picture at ms shows first and the play goes on from it: a play
    // started by time alone starts again at the key frame before ms, which
    // may lie most of a file earlier.
    if (!m_currentFile.decoder) return;
    m_currentFile.decoder->Pause();
    m_seekQueue.clear();
    // Set before the seek and kept while it is issued or queued; IssueQueuedSeek starts the play
    // once no seek is left.
    m_resumeAfterSeek = 1;
    if (SeekTo(ms) == SEEK_DROPPED) m_resumeAfterSeek = 0;
}

// A picture from an earlier decoder generation is dropped and leaves m_seekInFlight alone, since
// that flag may belong to a seek of the present decoder.
void KOV_CPanelMovie::OnSeekDone(int frameBuffer, LPARAM generation) {
    const bool current = static_cast<int>(generation) == Shared().decoderGeneration;
    if (frameBuffer != -1) {
        if (current) {
            DrawFrame(frameBuffer, true);
        } else {
            DropFrame(frameBuffer, static_cast<int>(generation));
        }
    }
    if (!current) return;
    m_seekInFlight = 0;
    IssueQueuedSeek();
}

// With no seek in flight: the newest queued seek goes out, and once none is
// left a resume waiting for the seeks plays on.
void KOV_CPanelMovie::IssueQueuedSeek() {
    if (m_seekInFlight || !m_currentFile.decoder) return;
    if (!m_seekQueue.empty()) {
        const int newest = m_seekQueue.back();
        m_seekQueue.clear();
        // Issued or queued again, the resume has to wait for that seek's own end. A dropped seek
        // brings no answer, so the code falls through to the resume.
        if (SeekTo(newest) != SEEK_DROPPED) return;
        LOG_WARN("movie", "seek to %d ms given up: the entry has no picture there", newest);
    }
    if (m_resumeAfterSeek) {
        m_resumeAfterSeek = 0;
        const int speed = Shared().speedIndex;
        if (speed > SPEED_INDEX_NORMAL) SetFastTimer(1);
        m_currentFile.decoder->ResumeAtSpeed(SpeedMode(speed), SpeedPercent(speed));
    }
}

void KOV_CPanelMovie::ChangeSpeed(int faster) {
    const auto [oldIndex, newIndex] = UpdateShared([faster](MovieShared& s) {
        const int old = s.speedIndex;
        s.speedIndex = NextSpeedIndex(old, faster);
        return std::pair(old, s.speedIndex);
    });
    // Stepping from 4 back to 3 restarts the timer too: its first tick carries jump 0, and
    // OnFastTick then plays on from the last fast target. A slow index on either side needs no
    // timer.
    if (newIndex < SPEED_INDEX_NORMAL || oldIndex < SPEED_INDEX_NORMAL) {
        SetFastTimer(0);
    } else if (newIndex != oldIndex) {
        SetFastTimer(1);
    }
    m_currentFile.decoder->SetSpeed(SpeedMode(newIndex), SpeedPercent(newIndex));
    PostToControl(PANEL_CMD_SPEED_CHANGED, static_cast<WPARAM>(newIndex), 0);
}

// Ends a running fast play together with its pending seeks, then starts a new timer if asked.
// Taking fastSlot out first lets a late tick of the old timer see that it no longer counts.
void KOV_CPanelMovie::SetFastTimer(int on) {
    const int slot = UpdateShared([](MovieShared& s) {
        s.fastTicks = 0;
        return std::exchange(s.fastSlot, -1);
    });
    if (slot >= 0) {
        m_seekInFlight = 0;
        m_seekQueue.clear();
        KillTimerIfRunning(slot, "fast play");
    }
    if (on) {
        const int added = AddTimer(this, 0, MOVIE_FAST_TICK_MS, &KOV_CPanelMovie::OnFastTimer);
        UpdateShared([added](MovieShared& s) { s.fastSlot = added; });
    }
}

// Does not seek itself; it posts the tick number and the jump, and the seek is left to OnFastTick.
int KOV_CPanelMovie::OnFastTimer(int index, INT_PTR) {
    // tick 0: the timer is no longer the fast play's
    const auto [tick, jump] = UpdateShared([index](MovieShared& s) {
        if (s.fastSlot != index) return std::pair(0, 0);
        return std::pair(++s.fastTicks, FastJumpMs(s.speedIndex));
    });
    if (tick == 0) return 1;
    PostThreadCommand(PANEL_CMD_FAST_TICK, static_cast<WPARAM>(tick), jump);
    return jump == 0 ? 1 : 0;
}

void KOV_CPanelMovie::OnFastTick(int tick, int jump) {
    const MovieShared now = Shared();
    if (m_mode != MOVIE_MODE_PLAYLIST || !m_currentFile.decoder || now.playState == PLAY_STATE_PAUSED) {
        SetFastTimer(0);
        return;
    }
    if (jump != 0 && now.fastSlot >= 0) {
        // The first tick starts at the position shown, later ones at the previous target, as the
        // position may lag behind pending seeks. From 10000 at index 5 the targets are 10400,
        // 10800 and so on.
        const int from = tick == 1 || m_fastTarget < 0 ? now.position : m_fastTarget;
        m_fastTarget = from + jump;
        if (m_fastTarget < now.total) SeekTo(m_fastTarget);
        else m_currentFile.decoder->Resume();
        return;
    }
    int fileMs = 0;
    // Fast play ends here: the play goes on from the last target reached, or from the position if
    // no jump was made. The target is read before it is reset to -1.
    const int target = m_fastTarget >= 0 ? m_fastTarget : now.position;
    SetFastTimer(0);
    m_fastTarget = -1;
    switch (SelectFileAt(target, &fileMs)) {
        case FILE_CHOICE_MADE:
            m_currentFile.decoder->SeekToTimeAndPlay(fileMs, SpeedMode(now.speedIndex), SpeedPercent(now.speedIndex));
            break;
        case FILE_CHOICE_LATER: ResumeAt(target); break;
        case FILE_CHOICE_NONE: break;
    }
}

// Count 1 begins a skip one second from the position, higher counts move the same target on, and a
// count of 0 or less ends it by settling on that target. Each direction keeps its own target
// between calls.
void KOV_CPanelMovie::Skip(int count, int direction) {
    int& target = direction < 0 ? m_skipBackTarget : m_skipForwardTarget;
    const MovieShared now = Shared();
    const int total = now.total;
    if (count == 1) {
        // The inner max keeps the upper bound from falling below 0, which std::clamp requires.
        target = std::clamp(now.position + direction * 1000, 0, std::max(total, 0));
        if (now.speedIndex > SPEED_INDEX_NORMAL) {
            // The timer must stop first, or its next ticks would pull the play away from the skip
            // target.
            SetFastTimer(0);
            m_currentFile.decoder->Play();
        }
        SeekTo(target);
    } else if (count > 1) {
        if ((direction < 0 && target == 0) || (direction > 0 && target == total)) return;
        target = std::clamp(target + direction * SkipStepMs(count), 0, std::max(total, 0));
        SeekTo(target);
    } else if (now.playState == PLAY_STATE_PAUSED) {
        SeekTo(target);
    } else {
        m_seekQueue.clear();
        ResumeAt(target);
    }
}
