#pragma once
// Sound output on SDL 1.2. The process has one audio device; opening it for
// one object closes it for the previous one, and from then on only the new
// owner may start, pause or stop it.
#include "playback/sound.h"
#include "runtime/exclusion.h"

#include <SDL.h>

#include <cstdint>

class KOV_CSoundSdl : public KOV_ISound {
public:
    KOV_CSoundSdl();
    // Pauses the device when this object owns it and waits for a running
    // callback, so SDL's thread never calls into a deleted object.
    ~KOV_CSoundSdl() override;
    KOV_CSoundSdl(const KOV_CSoundSdl&) = delete;
    KOV_CSoundSdl& operator=(const KOV_CSoundSdl&) = delete;

    void CheckInit() override;
    void Reset() override;
    void Open(int frequency, int channels, int samplesHint) override;
    void OpenDefault(int frequency, int channels) override;
    void SetCallbacks(const _KOV_SSoundCallbacks* callbacks, void* user, int user2) override;
    void Play() override;
    int CheckPlayable() override;
    void Pause() override;
    void Stop() override;
    void PausePlaying() override;
    void ResumePaused() override;
    void Flush() override;
    int Status() override;
    int GetFrequency() const override;
    int GetChannels() const override;

    // Samples per device callback asked for a hint: the largest power of two
    // not above it, within 256 .. 32768 (SDL counts samples in 16 bits).
    static int SamplesForHint(int samplesHint);
    // SDL_MixAudio volume for a volume percent (100 -> SDL_MIX_MAXVOLUME).
    static int MixVolume(unsigned percent);
    // Mixes buffered bytes into stream; returns the bytes mixed.
    int MixOut(uint8_t* stream, int length);

private:
    static void AudioCallback(void* userData, uint8_t* stream, int length);
    void FreeBuffer();
    bool OwnsDevice() const;
    // Waits until no device callback runs (SDL holds its mixer lock around it).
    static void WaitCallbackDone();

    // Read by the device callback on SDL's audio thread: changed only under
    // SDL's mixer lock (SDL_LockAudio) once the device is open.
    SDL_AudioSpec m_obtained{};
    _KOV_SSoundCallbacks m_callbacks{};
    void* m_user = nullptr;
    int m_user2 = 0;
    uint8_t* m_buffer = nullptr;
    int m_fillLevel = 0;
    int m_readPosition = 0;
    // Sound bytes mixed into the device's last two periods: not heard yet.
    int m_heldNow = 0;
    int m_heldBefore = 0;
};

// The locks of the process's device (open flag and owner) and of the output
// volume. Every call that reads or changes them waits until it holds them.
KOV_CExclusion& SoundDeviceLock();
KOV_CExclusion& SoundVolumeLock();
