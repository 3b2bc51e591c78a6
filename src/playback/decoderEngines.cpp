// The playback engines' groups: the worker builds them from the listed slots
// when it starts. Slots whose frames share one period share one timed group.
#include "playback/decoderFfmpeg.h"

namespace {

void JoinGroupWithPeriod(std::vector<ST_PLAY_GROUP>& groups, int slot, int period) {
    for (ST_PLAY_GROUP& g : groups) {
        if (g.periodMs == period) {
            g.slots.push_back(slot);
            return;
        }
    }
    groups.push_back(ST_PLAY_GROUP{{slot}, 0, period, DECODER_STATE_READY});
}

}  // namespace

void KOV_CDecoderFfmpeg::BuildAvGroups() {
    m_avGroups.clear();
    for (int slot : m_listed) {
        const ST_MEDIA_SLOT& s = m_slots[slot];
        if (s.videoContext && s.audioContext)
            JoinGroupWithPeriod(m_avGroups, slot, FramePeriodMs(s.format, s.videoStream));
    }
}

void KOV_CDecoderFfmpeg::BuildVideoGroups() {
    m_videoGroups.clear();
    for (int slot : m_listed) {
        const ST_MEDIA_SLOT& s = m_slots[slot];
        if (s.videoContext && !s.audioContext)
            JoinGroupWithPeriod(m_videoGroups, slot, FramePeriodMs(s.format, s.videoStream));
    }
}

void KOV_CDecoderFfmpeg::BuildAudioGroups() {
    m_audioGroups.clear();
    for (int slot : m_listed) {
        const ST_MEDIA_SLOT& s = m_slots[slot];
        if (s.audioContext && !s.videoContext) m_audioGroups.push_back(ST_PLAY_GROUP{{slot}, -1, 0, DECODER_STATE_READY});
    }
}

// The engines' command handlers and the data scan arrive with playback;
// until then every engine leaves every command alone.
void KOV_CDecoderFfmpeg::DispatchAvGroups(int, WPARAM, LPARAM) {}
void KOV_CDecoderFfmpeg::DispatchVideoGroups(int, WPARAM, LPARAM) {}
void KOV_CDecoderFfmpeg::DispatchAudioGroups(int, WPARAM, LPARAM) {}
void KOV_CDecoderFfmpeg::DataScan(int, WPARAM, LPARAM) {}
