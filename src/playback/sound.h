#pragma once
// The sound output the movie decoder holds: a PCM buffer refilled through a
// fill callback from the audio device's thread and mixed at the process-wide
// volume. Samples are signed 16-bit, interleaved.

constexpr int SOUND_BUFFER_BYTES = 288000;
constexpr unsigned SOUND_DEFAULT_VOLUME = 50;
constexpr int SOUND_DEFAULT_SAMPLES = 1024;

// Device status, as SDL reports it.
constexpr int SOUND_STATUS_STOPPED = 0;
constexpr int SOUND_STATUS_PLAYING = 1;
constexpr int SOUND_STATUS_PAUSED = 2;

struct _KOV_SSoundFill {
    void* buffer;  // start of the PCM buffer; always empty when asked
    int bytes;     // set by the fill callback: bytes written (at most SOUND_BUFFER_BYTES)
};

struct _KOV_SSoundCallbacks {
    // Asked for more samples; returns 1 at the end of the stream, else 0.
    int (*fill)(void* user, int user2, _KOV_SSoundFill* fill);
    // Told after every device callback how many bytes written so far are
    // still to be heard: those the buffer holds and those the device was
    // handed and has not played yet.
    void (*played)(void* user, int user2, int bytesBuffered);
    // Told once when the stream has ended and is drained.
    void (*end)(void* user, int user2);
};

class KOV_ISound {
public:
    virtual ~KOV_ISound() = default;
    // Returns when the audio subsystem is up, else throws SOUND_ERR_STATE.
    virtual void CheckInit() = 0;
    // Forgets callbacks and buffered samples and frees the buffer.
    virtual void Reset() = 0;
    // Opens the process's one audio device for this object (paused).
    virtual void Open(int frequency, int channels, int samplesHint) = 0;
    virtual void OpenDefault(int frequency, int channels) = 0;
    virtual void SetCallbacks(const _KOV_SSoundCallbacks* callbacks, void* user, int user2) = 0;
    virtual void Play() = 0;
    // The checks of Play without starting; returns the device status.
    virtual int CheckPlayable() = 0;
    virtual void Pause() = 0;
    // Pauses and returns once no device callback of this object runs.
    virtual void Stop() = 0;
    virtual void PausePlaying() = 0;
    virtual void ResumePaused() = 0;
    // Drops buffered samples; only while paused.
    virtual void Flush() = 0;
    // The device's status for this object: SOUND_STATUS_PLAYING or _PAUSED
    // while it holds the device, SOUND_STATUS_STOPPED when it does not (not
    // opened, or another object opened the device since).
    virtual int Status() = 0;
    // What the device granted at Open (0 before): the format the samples
    // written by the fill callback must have.
    virtual int GetFrequency() const = 0;
    virtual int GetChannels() const = 0;
};

// Starts the audio subsystem; SOUND_ERR_INIT when it cannot.
void InitSoundSystem();
// Closes the device and quits the audio subsystem.
void QuitSoundSystem();
// Stores min(percent, 100) as the output volume and returns it.
int SetSoundVolume(unsigned percent);
// The output volume in percent.
unsigned GetSoundVolume();
// Whether a sound object owns the process's audio device and it plays.
bool SoundPlaying();
