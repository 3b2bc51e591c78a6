#pragma once
// The movie decoder as its callers see it. Almost every operation checks the
// decoder state, posts a command to the decoder's worker thread and returns;
// the outcome arrives later as a notification through a client's callback.
// Open, Start, StartDataScan(Ex), Close, Halt, Rewind and GetInfo work
// synchronously on the caller's thread.
#include <cstdint>
#include <limits>

class KOV_IAvDrawer;

constexpr int DECODER_MAX_FILES = 4;

// Stream bits of Open and the kind bits of playback groups.
constexpr int DECODER_STREAM_VIDEO = 1;
constexpr int DECODER_STREAM_AUDIO = 2;
constexpr int DECODER_STREAM_DATA = 4;
// Every stream a file carries: what a player opens.
constexpr int DECODER_STREAM_ALL = DECODER_STREAM_VIDEO | DECODER_STREAM_AUDIO | DECODER_STREAM_DATA;
// Open only, with DECODER_STREAM_VIDEO: the pictures are taken one at a time
// (seek, steps), never played. They are decoded on the library's own frame
// threads, and each is converted into a frame buffer only when it is handed
// over, so a step without its picture costs no conversion.
constexpr int DECODER_STREAM_STILLS = 8;

// Scale modes of a client.
constexpr int DECODER_SCALE_NATIVE = 0;    // buffer size, but never enlarged: top-left at the video's own size
constexpr int DECODER_SCALE_FAST = 1;      // buffer size, fast bilinear (also any unknown mode)
constexpr int DECODER_SCALE_BILINEAR = 2;  // buffer size, bilinear

enum DecoderState : int {
    DECODER_STATE_CLOSED = 0,    // no file open
    DECODER_STATE_OPENED = 1,    // files open, no worker thread
    DECODER_STATE_SCANNING = 2,  // worker running a data scan
    DECODER_STATE_READY = 3,     // worker running, every group stopped at its start
    DECODER_STATE_PLAYING = 4,
    DECODER_STATE_PAUSED = 5,  // also after a cue or a seek
};

// Notification codes (first argument of DecoderCallback). 14 is unused.
constexpr int DECODER_NOTIFY_PLAY = 0;
constexpr int DECODER_NOTIFY_PAUSE = 1;
constexpr int DECODER_NOTIFY_RESUME = 2;
constexpr int DECODER_NOTIFY_STEP = 3;
constexpr int DECODER_NOTIFY_CUE = 4;
constexpr int DECODER_NOTIFY_SEEK = 5;
// The picture on screen once more, converted at the size SetOutputSize asked
// while its group stood still (paused, after a seek or a step): only the
// frame buffer of a _KOV_SDecoderFrameNotify is set.
constexpr int DECODER_NOTIFY_PRESENT_AGAIN = 6;
constexpr int DECODER_NOTIFY_SPEED = 7;
constexpr int DECODER_NOTIFY_FRAME = 8;
constexpr int DECODER_NOTIFY_END_OF_FILE = 9;
constexpr int DECODER_NOTIFY_DATA = 10;
constexpr int DECODER_NOTIFY_SCAN_END = 11;
constexpr int DECODER_NOTIFY_PLAY_END = 12;
constexpr int DECODER_NOTIFY_GRAB = 13;
constexpr int DECODER_NOTIFY_ERROR = 15;

// Status of an end (DECODER_NOTIFY_END_OF_FILE, _PLAY_END, _SCAN_END and a
// scan's end record) reached because the movie could not be read on: a read
// failed (a card pulled) or the file was cut while it was open. The pictures,
// sound and data read before it were delivered.
constexpr int DECODER_STATUS_READ_ERROR = -2;

struct _KOV_SDecoderClient;

// Every payload begins with an int status: 0 success, -1 failure (or
// DECODER_STATUS_READ_ERROR). The result is read only during a data scan:
// negative stops that slot's reading for the current scan round.
typedef int (*DecoderCallback)(int code, const void* payload, const _KOV_SDecoderClient* client);

// The registration of one opened file. The decoder keeps its own copy per
// slot and passes a pointer to that copy to every callback.
struct _KOV_SDecoderClient {
    int slot;               // from Open
    KOV_IAvDrawer* drawer;  // frame buffers; every client needs one
    int scaleMode;          // DECODER_SCALE_*
    DecoderCallback callback;
    void* user;
    int user2;
    int user3;
};

struct _KOV_SMovieInfo {
    int width;
    int height;
    int fps;  // average frame rate rounded to the nearest integer
    int durationMs;
    double frameRate;  // average frame rate as the movie has it: 1/6 for one frame every 6 s
    // Nothing of it can be shown: no picture stream, pictures without a size,
    // or a movie index that places none of its pictures inside the file.
    bool noPicture = false;
};

// Payload of a plain answer, and of DECODER_NOTIFY_END_OF_FILE.
struct _KOV_SDecoderStatus {
    int status;
    int slot;
};

struct _KOV_SDecoderFrameNotify {
    int status;
    int slot;
    int frameBuffer;  // buffer holding the picture; -1 when it could not be placed
    int positionMs;
    int64_t pts;   // decoding time stamp when set, else presentation, in the video time base
    int dataSize;  // the data packet that belongs to the frame (zeros when none)
    const void* data;
    int dataTimeMs;
    // How far the picture is ahead of being in step with the audible sound
    // when the sound clock timed this picture, seconds: the picture's time
    // minus the sound's, plus the lead a movie's sync offset allows the sound
    // (a fifth of twice it); NaN when it did not (no sound, another speed, a
    // seek's picture).
    double skew = std::numeric_limits<double>::quiet_NaN();
};

struct _KOV_SDecoderDataNotify {
    int status;
    int slot;
    int dataSize;
    const void* data;  // valid during the call only
    int timeMs;
    int end;  // 1: the slot's data stream ended; no data in this record
};

class KOV_IDecoder {
public:
    // May be called in any state.
    virtual ~KOV_IDecoder() = default;
    // path in the file system's own bytes; streams: DECODER_STREAM_* bits.
    // Returns the slot index. Throws KOV_EDecoderException, with
    // DECODER_ERR_NO_LIBRARY when no movie can open at all in this run.
    virtual int Open(const char* path, int streams) = 0;
    virtual void Start(const _KOV_SDecoderClient* clients, int count) = 0;
    virtual int PlayAtSpeed(int speedMode, int speedPercent) = 0;
    virtual int Play() = 0;
    virtual int Pause() = 0;
    virtual int ResumeAtSpeed(int speedMode, int speedPercent) = 0;
    virtual int Resume() = 0;
    virtual int Cue() = 0;
    virtual int SeekToPts(int64_t pts) = 0;
    virtual int SeekToTime(int ms) = 0;
    virtual int SeekToPtsAndPlay(int64_t pts, int speedMode, int speedPercent) = 0;
    virtual int SeekToTimeAndPlay(int ms, int speedMode, int speedPercent) = 0;
    virtual int SeekToFrame(int frame) = 0;
    virtual int SeekToDataPacket(int packet) = 0;
    virtual int SetSpeed(int speedMode, int speedPercent) = 0;
    virtual int StartDataScanEx(const _KOV_SDecoderClient* clients, int count, int startMs, int packetsPerRound) = 0;
    virtual int StartDataScan(const _KOV_SDecoderClient* clients, int count, int startMs) = 0;
    virtual int Step() = 0;
    // As Step, the picture left out (frameBuffer -1) when the decoder can
    // spare its conversion.
    virtual int StepWithoutPicture() { return Step(); }
    virtual void Close() = 0;
    virtual void Halt() = 0;
    virtual void Rewind() = 0;
    virtual void GetInfo(int slot, _KOV_SMovieInfo* info) = 0;
    virtual int Grab(int slot, int percent) = 0;
    virtual int SetOutputSize(int slot, int width, int height) = 0;
    virtual void SetListener(const _KOV_SDecoderClient* listener) = 0;
};

// The speed word of the speed arguments: percent << 16 | (mode & 0xFFFF). A
// mode applies only with a percent other than 0 and 100; any other word is
// normal speed.
constexpr int32_t MakeSpeedWord(int speedMode, int speedPercent) {
    return static_cast<int32_t>((static_cast<uint32_t>(speedPercent) << 16) |
                                (static_cast<uint32_t>(speedMode) & 0xFFFF));
}
constexpr int SpeedWordMode(int64_t word) { return static_cast<int>(static_cast<uint32_t>(word) & 0xFFFF); }
constexpr int SpeedWordPercent(int64_t word) { return static_cast<int>(static_cast<uint32_t>(word) >> 16); }
