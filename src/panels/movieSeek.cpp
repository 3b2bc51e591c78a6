#include "panels/movieSeek.h"

#include "runtime/diagLog.h"

#include <algorithm>
#include <utility>

SeekOutcome KOV_CMovieSeek::SeekTo(int ms) {
    if (m_inFlight) {
        m_queue.push_back(ms);
        return SEEK_QUEUED;
    }
    int fileMs = 0;
    switch (m_host.SelectFileAt(ms, &fileMs)) {
        case FILE_CHOICE_LATER:
            // Goes out when the background job is done (MOVIE_CMD_BACKGROUND_IDLE).
            m_queue.push_back(ms);
            return SEEK_QUEUED;
        case FILE_CHOICE_NONE: return SEEK_DROPPED;
        case FILE_CHOICE_MADE: break;
    }
    // Whatever waited is older than this seek.
    m_queue.clear();
    m_presenter.SeekIssued(ms);
    m_inFlight = 1;
    m_host.CurrentDecoder()->SeekToTime(fileMs);
    return SEEK_ISSUED;
}

void KOV_CMovieSeek::ResumeAt(int ms) {
    // The picture at ms shows first and the play goes on from it: a play
    // started by time alone starts again at the key frame before ms, which
    // may lie most of a file earlier.
    KOV_IDecoder* decoder = m_host.CurrentDecoder();
    if (!decoder) return;
    decoder->Pause();
    m_queue.clear();
    m_resumeAfterSeek = 1;
    if (SeekTo(ms) == SEEK_DROPPED) m_resumeAfterSeek = 0;
}

void KOV_CMovieSeek::Answered() {
    m_inFlight = 0;
    IssueQueued();
}

void KOV_CMovieSeek::IssueQueued() {
    if (m_inFlight || !m_host.CurrentDecoder()) return;
    if (!m_queue.empty()) {
        const int newest = m_queue.back();
        m_queue.clear();
        if (SeekTo(newest) != SEEK_DROPPED) return;
        LOG_WARN("movie", "seek to %d ms given up: the entry has no picture there", newest);
    }
    if (m_resumeAfterSeek) {
        m_resumeAfterSeek = 0;
        const int speed = m_presenter.Shared().speedIndex;
        if (speed > SPEED_INDEX_NORMAL) m_host.SetFastTimer(true);
        m_host.CurrentDecoder()->ResumeAtSpeed(SpeedMode(speed), SpeedPercent(speed));
    }
}

void KOV_CMovieSeek::ChangeSpeed(int faster) {
    const auto [oldIndex, newIndex] = m_presenter.StepSpeed(faster);
    if (newIndex < SPEED_INDEX_NORMAL || oldIndex < SPEED_INDEX_NORMAL) {
        m_host.SetFastTimer(false);
    } else if (newIndex != oldIndex) {
        m_host.SetFastTimer(true);
    }
    m_host.CurrentDecoder()->SetSpeed(SpeedMode(newIndex), SpeedPercent(newIndex));
    m_host.PostToControl(PANEL_CMD_SPEED_CHANGED, static_cast<WPARAM>(newIndex), 0);
}

void KOV_CMovieSeek::OnFastTick(int tick, int jump) {
    const MovieShared now = m_presenter.Shared();
    KOV_IDecoder* decoder = m_host.CurrentDecoder();
    if (!decoder || now.playState == PLAY_STATE_PAUSED) {
        m_host.SetFastTimer(false);
        return;
    }
    if (jump != 0 && now.fastSlot >= 0) {
        const int from = tick == 1 || m_fastTarget < 0 ? now.position : m_fastTarget;
        m_fastTarget = from + jump;
        if (m_fastTarget < now.total) SeekTo(m_fastTarget);
        else decoder->Resume();
        return;
    }
    int fileMs = 0;
    const int target = m_fastTarget >= 0 ? m_fastTarget : now.position;
    m_host.SetFastTimer(false);
    m_fastTarget = -1;
    switch (m_host.SelectFileAt(target, &fileMs)) {
        case FILE_CHOICE_MADE:
            m_host.CurrentDecoder()->SeekToTimeAndPlay(fileMs, SpeedMode(now.speedIndex), SpeedPercent(now.speedIndex));
            break;
        case FILE_CHOICE_LATER: ResumeAt(target); break;
        case FILE_CHOICE_NONE: break;
    }
}

void KOV_CMovieSeek::Skip(int count, int direction) {
    int& target = direction < 0 ? m_skipBackTarget : m_skipForwardTarget;
    const MovieShared now = m_presenter.Shared();
    const int total = now.total;
    if (count == 1) {
        target = std::clamp(now.position + direction * 1000, 0, std::max(total, 0));
        if (now.speedIndex > SPEED_INDEX_NORMAL) {
            m_host.SetFastTimer(false);
            m_host.CurrentDecoder()->Play();
        }
        SeekTo(target);
    } else if (count > 1) {
        if ((direction < 0 && target == 0) || (direction > 0 && target == total)) return;
        target = std::clamp(target + direction * SkipStepMs(count), 0, std::max(total, 0));
        SeekTo(target);
    } else if (now.playState == PLAY_STATE_PAUSED) {
        SeekTo(target);
    } else {
        ResumeAt(target);
    }
}

void KOV_CMovieSeek::DecoderChanged() {
    if (m_inFlight) m_queue.clear();
    m_inFlight = 0;
}

void KOV_CMovieSeek::FastEnded() {
    m_inFlight = 0;
    m_queue.clear();
}

void KOV_CMovieSeek::Reset() {
    m_queue.clear();
    m_inFlight = 0;
    m_resumeAfterSeek = 0;
    m_fastTarget = -1;
}
