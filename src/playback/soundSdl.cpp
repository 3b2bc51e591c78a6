#include "playback/soundSdl.h"

#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/exclusion.h"
#include "runtime/multiThread.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>

namespace {

// The volume is written under its lock and read by the mixer without it.
std::atomic<unsigned> g_volume{SOUND_DEFAULT_VOLUME};

// The one audio device: who opened it last. Every call that changes the
// device runs under this lock, so a second decoder cannot pause or close the
// device under the first one's feet.
struct DeviceState {
    KOV_CExclusion lock;
    bool open = false;
    const KOV_CSoundSdl* owner = nullptr;
};

DeviceState& Device() {
    static DeviceState device;
    return device;
}

// Waits as long as the holder keeps the device: going on without it would
// race on the device and its owner.
class DeviceGuard : public ExclusionGuard {
public:
    DeviceGuard() : ExclusionGuard(SoundDeviceLock(), "sound device") {}
};

bool AudioUp() { return SDL_WasInit(SDL_INIT_AUDIO) == SDL_INIT_AUDIO; }

void RequireAudioUp() {
    if (!AudioUp()) throw KOV_ESoundException(SOUND_ERR_STATE);
}

}  // namespace

void InitSoundSystem() {
    {
        DeviceGuard guard;
        Device().open = false;
        Device().owner = nullptr;
    }
    if (SDL_Init(SDL_INIT_AUDIO) != 0 || SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        throw KOV_ESoundException(SOUND_ERR_INIT);
}

void QuitSoundSystem() {
    DeviceGuard guard;
    if (AudioUp()) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_Quit();
    // quitting closed the device
    Device().open = false;
    Device().owner = nullptr;
}

KOV_CExclusion& SoundDeviceLock() { return Device().lock; }

KOV_CExclusion& SoundVolumeLock() {
    static KOV_CExclusion lock;
    return lock;
}

int SetSoundVolume(unsigned percent) {
    const unsigned volume = std::min(percent, 100u);
    ExclusionGuard guard(SoundVolumeLock(), "sound volume");
    g_volume.store(volume);
    return static_cast<int>(volume);
}

unsigned GetSoundVolume() {
    ExclusionGuard guard(SoundVolumeLock(), "sound volume");
    return g_volume.load();
}

bool SoundPlaying() {
    DeviceGuard guard;
    return Device().owner && SDL_GetAudioStatus() == SDL_AUDIO_PLAYING;
}

KOV_CSoundSdl::KOV_CSoundSdl() = default;

KOV_CSoundSdl::~KOV_CSoundSdl() {
    {
        DeviceGuard guard;
        if (OwnsDevice()) {
            // The device stays open (closing it would also quit SDL's audio
            // subsystem) but paused and without an owner: nobody may start it
            // again, so SDL never calls into this object after it is gone.
            SDL_PauseAudio(1);
            Device().owner = nullptr;
        }
    }
    FreeBuffer();  // under the mixer lock: waits for a running callback
}

void KOV_CSoundSdl::FreeBuffer() {
    SDL_LockAudio();
    m_callbacks = {};
    m_user = nullptr;
    m_user2 = 0;
    m_fillLevel = 0;
    m_readPosition = 0;
    m_heldNow = m_heldBefore = 0;
    std::free(m_buffer);
    m_buffer = nullptr;
    SDL_UnlockAudio();
}

bool KOV_CSoundSdl::OwnsDevice() const { return Device().open && Device().owner == this; }

void KOV_CSoundSdl::WaitCallbackDone() {
    SDL_LockAudio();
    SDL_UnlockAudio();
}

void KOV_CSoundSdl::CheckInit() { RequireAudioUp(); }

void KOV_CSoundSdl::Reset() {
    Stop();
    FreeBuffer();
}

int KOV_CSoundSdl::SamplesForHint(int samplesHint) {
    int samples = 256;
    while (samples * 2 <= samplesHint && samples < 32768) samples *= 2;
    return samples;
}

int KOV_CSoundSdl::MixVolume(unsigned percent) {
    return static_cast<int>(std::min(percent, 100u) * SDL_MIX_MAXVOLUME / 100);
}

void KOV_CSoundSdl::Open(int frequency, int channels, int samplesHint) {
    const int samples = SamplesForHint(samplesHint);
    if (!AudioUp()) InitSoundSystem();
    RequireAudioUp();
    if (frequency <= 0 || channels <= 0 || channels > 255) throw KOV_ESoundException(SOUND_ERR_OPEN);

    SDL_AudioSpec desired{};
    desired.freq = frequency;
    desired.format = AUDIO_S16SYS;
    desired.channels = static_cast<Uint8>(channels);
    desired.silence = 0;
    desired.samples = static_cast<Uint16>(samples);
    desired.callback = &KOV_CSoundSdl::AudioCallback;
    desired.userdata = this;

    SDL_AudioSpec obtained{};
    int result;
    {
        DeviceGuard guard;
        if (Device().open) {
            // one device per process: the previous owner loses it
            SDL_CloseAudio();
            Device().open = false;
            Device().owner = nullptr;
        }
        result = SDL_OpenAudio(&desired, &obtained);
        if (result >= 0) {
            Device().open = true;
            Device().owner = this;
        }
    }
    if (result < 0) throw KOV_ESoundException(SOUND_ERR_OPEN);

    // SDL's thread exists from here on: what its callback reads changes
    // only under the mixer lock
    SDL_LockAudio();
    if (!m_buffer) m_buffer = static_cast<uint8_t*>(std::malloc(SOUND_BUFFER_BYTES));
    m_fillLevel = 0;
    m_readPosition = 0;
    m_heldNow = m_heldBefore = 0;
    m_obtained = obtained;
    SDL_UnlockAudio();
    if (!m_buffer) throw KOV_ESoundException(SOUND_ERR_MEMORY);
}

void KOV_CSoundSdl::OpenDefault(int frequency, int channels) { Open(frequency, channels, SOUND_DEFAULT_SAMPLES); }

void KOV_CSoundSdl::SetCallbacks(const _KOV_SSoundCallbacks* callbacks, void* user, int user2) {
    SDL_LockAudio();
    m_callbacks = callbacks ? *callbacks : _KOV_SSoundCallbacks{};
    m_user = user;
    m_user2 = user2;
    SDL_UnlockAudio();
}

int KOV_CSoundSdl::CheckPlayable() {
    RequireAudioUp();
    DeviceGuard guard;
    // a device that another object opened is not ours to play
    if (!OwnsDevice() || !m_buffer || !m_callbacks.fill) throw KOV_ESoundException(SOUND_ERR_STATE);
    const int status = SDL_GetAudioStatus();
    if (status == SDL_AUDIO_PLAYING) throw KOV_ESoundException(SOUND_ERR_STATE);
    return status;
}

void KOV_CSoundSdl::Play() {
    RequireAudioUp();
    DeviceGuard guard;
    if (!OwnsDevice() || !m_buffer || !m_callbacks.fill || SDL_GetAudioStatus() == SDL_AUDIO_PLAYING)
        throw KOV_ESoundException(SOUND_ERR_STATE);
    SDL_PauseAudio(0);
}

void KOV_CSoundSdl::Pause() {
    RequireAudioUp();
    DeviceGuard guard;
    if (OwnsDevice()) SDL_PauseAudio(1);
}

void KOV_CSoundSdl::Stop() {
    RequireAudioUp();
    {
        DeviceGuard guard;
        if (!OwnsDevice()) return;  // the device closed for us: no callback of ours can run
        SDL_PauseAudio(1);
    }
    // outside the device lock: the callback we wait for may need it
    WaitCallbackDone();
}

void KOV_CSoundSdl::PausePlaying() {
    RequireAudioUp();
    DeviceGuard guard;
    if (!OwnsDevice() || SDL_GetAudioStatus() != SDL_AUDIO_PLAYING) throw KOV_ESoundException(SOUND_ERR_STATE);
    SDL_PauseAudio(1);
}

void KOV_CSoundSdl::ResumePaused() {
    RequireAudioUp();
    DeviceGuard guard;
    if (!OwnsDevice() || SDL_GetAudioStatus() != SDL_AUDIO_PAUSED) throw KOV_ESoundException(SOUND_ERR_STATE);
    SDL_PauseAudio(0);
}

void KOV_CSoundSdl::Flush() {
    bool owner;
    {
        DeviceGuard guard;
        owner = OwnsDevice();
        if (owner && SDL_GetAudioStatus() != SDL_AUDIO_PAUSED) throw KOV_ESoundException(SOUND_ERR_STATE);
    }
    // a callback that started before the pause may still be mixing
    SDL_LockAudio();
    m_fillLevel = 0;
    m_readPosition = 0;
    m_heldNow = m_heldBefore = 0;
    SDL_UnlockAudio();
}

static_assert(SOUND_STATUS_STOPPED == SDL_AUDIO_STOPPED && SOUND_STATUS_PLAYING == SDL_AUDIO_PLAYING &&
              SOUND_STATUS_PAUSED == SDL_AUDIO_PAUSED);

int KOV_CSoundSdl::Status() {
    if (!AudioUp()) return SOUND_STATUS_STOPPED;
    DeviceGuard guard;
    return OwnsDevice() ? SDL_GetAudioStatus() : SOUND_STATUS_STOPPED;
}

int KOV_CSoundSdl::GetFrequency() const { return m_obtained.freq; }

int KOV_CSoundSdl::GetChannels() const { return m_obtained.channels; }

int KOV_CSoundSdl::MixOut(uint8_t* stream, int length) {
    if (m_fillLevel <= 0) {
        m_fillLevel = 0;
        m_readPosition = 0;
        return 0;
    }
    const int volume = MixVolume(g_volume.load(std::memory_order_relaxed));
    const int bytes = std::min(length, m_fillLevel);
    SDL_MixAudio(stream, m_buffer + m_readPosition, static_cast<Uint32>(bytes), volume);
    if (bytes < m_fillLevel) {
        m_readPosition += bytes;
        m_fillLevel -= bytes;
    } else {
        m_fillLevel = 0;
        m_readPosition = 0;
    }
    return bytes;
}

void KOV_CSoundSdl::AudioCallback(void* userData, uint8_t* stream, int length) {
    auto* self = static_cast<KOV_CSoundSdl*>(userData);
    // SDL 1.2 on SDL 2 (sdl12-compat) may ask again for the rest of its own
    // period after the device was paused, even from this callback at the
    // end: a paused device stays silent and reports its end once.
    if (SDL_GetAudioStatus() == SDL_AUDIO_PAUSED) return;
    // SDL 1.2 leaves the thread it makes for each opened device at normal
    // priority. With every core busy it woke late, the device fell behind
    // the pictures and the sync rule held pictures for it; it is raised as
    // SDL 2 raises its own, before its first period is filled.
    static thread_local bool raised = false;
    if (!std::exchange(raised, true)) RaiseCurrentThreadPriority(plat::THREAD_PRIORITY_HIGHEST);
    // SDL 1.2 cannot tell how much its driver still holds; its drivers keep
    // about two periods: the one playing and the one handed over now.
    self->m_heldBefore = self->m_heldNow;
    self->m_heldNow = 0;
    try {
        int ended = 0;
        int wrote = 0;
        for (;;) {
            const int mixed = self->MixOut(stream, length);
            self->m_heldNow += mixed;
            stream += mixed;
            length -= mixed;
            if (length < 1) break;
            if (ended) {
                // the end was reported: drain what that fill wrote first
                if (wrote > 0) break;
                SDL_PauseAudio(1);
                if (self->m_callbacks.end) self->m_callbacks.end(self->m_user, self->m_user2);
                break;
            }
            if (!self->m_callbacks.fill || !self->m_buffer) break;
            _KOV_SSoundFill fill{self->m_buffer, 0};
            ended = self->m_callbacks.fill(self->m_user, self->m_user2, &fill);
            wrote = std::clamp(fill.bytes, 0, SOUND_BUFFER_BYTES);
            self->m_readPosition = 0;
            self->m_fillLevel = wrote;
            // nothing yet and no end: the rest of this period stays silent
            // (SDL cleared the stream) rather than asking again at once
            if (wrote == 0 && !ended) break;
        }
    } catch (...) {
        // a failing callback must not take SDL's thread down
        LOG_WARN("sound", "the fill or end callback failed; the period stays silent");
    }
    try {
        if (self->m_callbacks.played)
            self->m_callbacks.played(self->m_user, self->m_user2,
                                     self->m_fillLevel + self->m_heldNow + self->m_heldBefore);
    } catch (...) {
        LOG_WARN("sound", "the played callback failed; ignored");
    }
}
