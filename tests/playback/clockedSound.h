#pragma once
// A sound output whose device plays on the media clock: one period of
// samples per period of the clock, taken from what the fill callback wrote.
// Its steps want the states SDL's device wants (SOUND_ERR_STATE otherwise).
// Under a test's hand-driven clock the sound then keeps time with the
// pictures however loaded the machine is. Nothing is heard: the period the
// device takes is taken to be heard evenly until it takes the next. A test
// may keep what the device played, as SDL's disk driver writes it, and may
// have the device start late after each start of play.
#include "playback/sound.h"
#include "playback/soundSdl.h"
#include "runtime/exceptions.h"
#include "runtime/timerPacer.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace test {

// A device that starts late: it takes its first period `lateMs` after the
// start of play, or, as a device that fills a sound server's buffer ahead,
// `periodsAtOnce` periods at once and the next one only `lateMs` later.
struct LateStart {
    int lateMs = 0;
    int periodsAtOnce = 0;
};

class ClockedSound : public KOV_ISound {
public:
    // `played`, when given, gets every period the device plays, one the fill
    // left short made up with silence; read it once the sound is gone.
    explicit ClockedSound(std::shared_ptr<std::vector<uint8_t>> played = nullptr, LateStart late = {})
        : m_late(late), m_played(std::move(played)), m_thread(&ClockedSound::Run, this, AttachMediaSleep()) {}
    ~ClockedSound() override {
        {
            std::lock_guard lk(m_lock);
            m_quit = true;
            m_wake.notify_all();
        }
        m_thread.join();
    }
    ClockedSound(const ClockedSound&) = delete;
    ClockedSound& operator=(const ClockedSound&) = delete;

    void CheckInit() override {}
    void Reset() override {
        std::lock_guard lk(m_lock);
        SetPlaying(false);
        m_callbacks = {};
        m_buffered.clear();
    }
    void Open(int frequency, int channels, int samplesHint) override {
        std::lock_guard lk(m_lock);
        SetPlaying(false);
        m_frequency = frequency;
        m_channels = channels;
        m_samples = KOV_CSoundSdl::SamplesForHint(samplesHint);
        m_buffered.clear();
    }
    void OpenDefault(int frequency, int channels) override { Open(frequency, channels, SOUND_DEFAULT_SAMPLES); }
    void SetCallbacks(const _KOV_SSoundCallbacks* callbacks, void* user, int user2) override {
        std::lock_guard lk(m_lock);
        m_callbacks = callbacks ? *callbacks : _KOV_SSoundCallbacks{};
        m_user = user;
        m_user2 = user2;
    }
    void Play() override {
        std::lock_guard lk(m_lock);
        Require(!m_playing && m_callbacks.fill);
        SetPlaying(true);
    }
    int CheckPlayable() override {
        std::lock_guard lk(m_lock);
        Require(!m_playing && m_callbacks.fill);
        return SOUND_STATUS_PAUSED;
    }
    void Pause() override { Stop(); }
    void Stop() override {
        std::lock_guard lk(m_lock);  // a period being played ends first
        SetPlaying(false);
    }
    void PausePlaying() override {
        std::lock_guard lk(m_lock);
        Require(m_playing);
        SetPlaying(false);
    }
    void ResumePaused() override {
        std::lock_guard lk(m_lock);
        Require(!m_playing);
        SetPlaying(true);
    }
    void Flush() override {
        std::lock_guard lk(m_lock);
        Require(!m_playing);
        m_buffered.clear();
    }
    int Status() override {
        std::lock_guard lk(m_lock);
        return m_playing ? SOUND_STATUS_PLAYING : SOUND_STATUS_PAUSED;
    }
    int GetFrequency() const override { return m_frequency; }
    int GetChannels() const override { return m_channels; }

private:
    static void Require(bool state) {
        if (!state) throw KOV_ESoundException(SOUND_ERR_STATE);
    }
    // Under m_lock.
    void SetPlaying(bool playing) {
        if (playing && !m_playing) m_starting = true;
        m_playing = playing;
        m_wake.notify_all();
    }

    // One period of the device, under m_lock (as SDL holds its mixer lock
    // around its callback).
    void PlayPeriod() {
        const size_t period = static_cast<size_t>(m_samples) * 2 * m_channels;
        bool ended = false;
        while (m_buffered.size() < period && m_callbacks.fill && !ended) {
            std::vector<uint8_t> chunk(SOUND_BUFFER_BYTES);
            _KOV_SSoundFill fill{chunk.data(), 0};
            ended = m_callbacks.fill(m_user, m_user2, &fill) != 0;
            if (fill.bytes <= 0 && !ended) break;  // nothing yet: this period stays silent
            m_buffered.insert(m_buffered.end(), chunk.begin(), chunk.begin() + std::max(fill.bytes, 0));
        }
        const size_t taken = std::min(period, m_buffered.size());
        if (m_played) {
            m_played->insert(m_played->end(), m_buffered.begin(), m_buffered.begin() + taken);
            m_played->resize(m_played->size() + period - taken, 0);
        }
        m_buffered.erase(m_buffered.begin(), m_buffered.begin() + taken);
        if (m_callbacks.played) m_callbacks.played(m_user, m_user2, static_cast<int>(m_buffered.size() + taken));
        if (ended && m_buffered.empty()) {
            m_playing = false;
            if (m_callbacks.end) m_callbacks.end(m_user, m_user2);
        }
    }

    void Run(std::unique_ptr<KOV_IMediaSleep> sleep) {
        std::unique_lock lk(m_lock);
        while (!m_quit) {
            if (!m_playing || m_frequency <= 0) {
                sleep->SleepUntil(lk, m_wake, MEDIA_CLOCK_NEVER, [&] { return m_quit || m_playing; });
                continue;
            }
            const auto stopped = [&] { return m_quit || !m_playing; };
            if (std::exchange(m_starting, false) && m_late.lateMs > 0) {
                for (int i = 0; i < m_late.periodsAtOnce; ++i) PlayPeriod();
                if (sleep->SleepUntil(lk, m_wake, MediaClockNowUs() + int64_t{m_late.lateMs} * 1000, stopped)) continue;
                if (m_late.periodsAtOnce == 0) PlayPeriod();
            }
            const int64_t periodUs = static_cast<int64_t>(m_samples) * 1000000 / m_frequency;
            const int64_t next = MediaClockNowUs() + periodUs;
            if (sleep->SleepUntil(lk, m_wake, next, stopped)) continue;
            PlayPeriod();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_quit = false;
    bool m_playing = false;
    bool m_starting = false;  // play started and the device has not taken a period since
    int m_frequency = 0;
    int m_channels = 0;
    int m_samples = SOUND_DEFAULT_SAMPLES;
    _KOV_SSoundCallbacks m_callbacks{};
    void* m_user = nullptr;
    int m_user2 = 0;
    std::vector<uint8_t> m_buffered;  // written by the fill callback, not played yet
    const LateStart m_late;
    std::shared_ptr<std::vector<uint8_t>> m_played;
    std::thread m_thread;  // last: it starts once the rest is made
};

}  // namespace test
