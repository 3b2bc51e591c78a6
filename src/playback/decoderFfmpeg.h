#pragma once
// The movie decoder on FFmpeg: up to four files (media slots) demultiplexed
// and decoded by one worker thread, pictures handed to the timer threads of
// the playback groups, sound to the slot's sound output.
//
// Threads: the caller's thread runs the public operations (the synchronous
// ones touch the slots only while no worker runs); the worker thread runs
// every command; each timed group ticks on its media-timer thread; SDL's
// audio thread runs the sound callbacks. Client callbacks may arrive on all
// three. A Close or Halt asked from inside a callback cannot wait for the
// thread it runs on: it is finished by the next Open, Start, StartDataScan,
// Close, Halt, GetInfo or the destructor on another thread.
#include "playback/ffmpegLibrary.h"

#include "playback/decoderFrameList.h"
#include "playback/decoderInterface.h"
#include "playback/indexReader.h"
#include "playback/mediaTimer.h"
#include "playback/movieSource.h"
#include "playback/sound.h"
#include "runtime/exclusion.h"
#include "runtime/multiThread.h"
#include "runtime/timerPacer.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The clock the playback timers and the audio clock are read on, in seconds:
// the media clock, on which the groups' timers sleep too.
inline double DecoderNow() { return static_cast<double>(MediaClockNowUs()) / 1000000.0; }

// A packet's decoding time, or its presentation time when it has none.
inline int64_t PacketTs(const AVPacket* p) { return p->dts != AV_NOPTS_VALUE ? p->dts : p->pts; }

// Worker commands: command n travels as MT_MSG_COMMAND_BASE + n; the two
// time-stamp seeks as data commands, STOP synchronously. Their parameters
// are packed and unpacked only by the helpers below.
enum DecoderCommand : int {
    DECODER_CMD_PLAY = 0,  // lParam speed word
    DECODER_CMD_PAUSE = 1,
    DECODER_CMD_RESUME = 2,  // lParam speed word
    DECODER_CMD_STEP = 3,    // wParam 1: without the picture
    DECODER_CMD_CUE = 4,
    DECODER_CMD_SEEK_TIME = 5,         // wParam ms
    DECODER_CMD_SEEK_TIME_PLAY = 6,    // wParam ms, lParam speed word
    DECODER_CMD_SEEK_PTS = 7,          // data: ST_SEEK_PAYLOAD
    DECODER_CMD_SEEK_PTS_PLAY = 8,     // data: ST_SEEK_PAYLOAD with speed word
    DECODER_CMD_SEEK_FRAME = 9,        // wParam frame number
    DECODER_CMD_SEEK_DATA = 10,        // wParam data packet number
    DECODER_CMD_SET_SPEED = 11,        // lParam speed word
    DECODER_CMD_GRAB = 12,             // wParam slot, lParam percent
    DECODER_CMD_FRAME_SHOWN = 13,      // wParam kind bits, lParam group
    DECODER_CMD_AUDIO_REFILL = 14,     // wParam kind bits, lParam group
    DECODER_CMD_VIDEO_EMPTY = 15,      // wParam kind bits, lParam group | position << 16
    DECODER_CMD_AUDIO_EMPTY = 16,      // wParam kind bits, lParam group
    DECODER_CMD_FRAME_NOT_READY = 17,  // wParam kind bits, lParam group | position << 16
    DECODER_CMD_END_SEEN = 18,         // wParam kind bits, lParam group | position << 16
    DECODER_CMD_GROUP_END = 19,        // wParam kind bits, lParam group
    DECODER_CMD_SCAN_SEEK = 20,        // wParam start ms, lParam packets per round
    DECODER_CMD_SCAN_READ = 21,        // lParam packets per round
    DECODER_CMD_STOP = 22,             // synchronous
    DECODER_CMD_SHUTDOWN = 23,
    DECODER_CMD_SET_OUTPUT_SIZE = 24,  // wParam slot, lParam width << 16 | height
};

// The group a tick's or the sound thread's notice is about: wParam its
// engine's kind bits (DECODER_STREAM_*), lParam group | position << 16.
struct ST_GROUP_NOTICE {
    int kind = 0;
    int group = -1;
    int position = 0;  // of the slot in its group
};
inline ST_GROUP_NOTICE UnpackNotice(WPARAM wParam, LPARAM lParam) {
    const uint32_t where = static_cast<uint32_t>(lParam);
    return ST_GROUP_NOTICE{static_cast<int>(wParam) & 3, static_cast<int>(where & 0xFFFF),
                           static_cast<int>(where >> 16)};
}
// SET_OUTPUT_SIZE's lParam: width << 16 | height, each 1..65535.
inline LPARAM PackOutputSize(int width, int height) {
    return static_cast<LPARAM>(static_cast<uint32_t>(width) << 16 | static_cast<uint32_t>(height));
}
inline int OutputSizeWidth(LPARAM lParam) { return static_cast<int>((static_cast<uint32_t>(lParam) >> 16) & 0xFFFF); }
inline int OutputSizeHeight(LPARAM lParam) { return static_cast<int>(static_cast<uint32_t>(lParam) & 0xFFFF); }

// How long a decoder callback that rewinds waits for the worker's stop.
constexpr int DECODER_STOP_WAIT_MS = 100;
// Seconds the recorder stamps the pictures of its movies of one frame a
// second ahead of their place in the recording (their sound and data frames
// are stamped from 0).
constexpr double DECODER_ONE_FPS_SYNC_OFFSET = 4.004;
constexpr int DECODER_SCAN_PACKETS_PER_ROUND = 16;
// A tick that finds the picture it is to show being decoded comes back after
// this many ms instead of a whole period, so that the picture is shown about
// as soon as it is decoded.
constexpr int DECODER_RETRY_MS = 4;
// A sound device's clock is known to move once it asks for sound this long
// after its first request since the start: the requests that fill a sound
// server's buffer come at once, and the server may then sleep for seconds.
constexpr double DECODER_SOUND_MOVES_AFTER = 0.01;
// Pictures the worker keeps decoded and converted ahead of the one on screen
// while playing. The second covers a decoding thread that the other busy
// cores held up for a period: with one, the picture on screen stayed for
// two. Cued or stepping it keeps one (STILL): a step shows it, and a new
// output size finds no more made at the old one.
constexpr int DECODER_DECODE_AHEAD = 2;
constexpr int DECODER_DECODE_AHEAD_STILL = 1;
// How much of a played movie its decoding threads may take ahead.
constexpr double DECODER_THREAD_SECONDS = 0.3;
// Packets each list is kept filled with during playback.
constexpr int DECODER_READ_AHEAD = 128;
// Seek flag of our own (never passed to FFmpeg): show the first picture at or
// after the target instead of the first one after the landing point.
constexpr int DECODER_SEEK_EXACT = 0x10000;
// Seek flag of our own: show the picture on screen at the target time, the
// last one at or before it.
constexpr int DECODER_SEEK_COVER = 0x20000;

struct ST_SEEK_PAYLOAD {
    int64_t pts;    // in the video stream's time base
    int32_t speed;  // speed word (seek-and-play only)
};

// One opened movie file.
struct ST_MEDIA_SLOT {
    AVFormatContext* format = nullptr;  // null: slot free
    // Our own I/O context over `source`; both null when FFmpeg reads the file by name.
    AVIOContext* io = nullptr;
    std::unique_ptr<KOV_IMovieSource> source;
    int64_t openedSize = -1;  // bytes when opened: a file found shorter later was cut under us
    AVCodecContext* videoContext = nullptr;
    AVCodecContext* audioContext = nullptr;
    AVCodecParameters* dataParameters = nullptr;  // only marks that the slot has a data stream
    const AVCodec* videoCodec = nullptr;
    const AVCodec* audioCodec = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVStream* dataStream = nullptr;
    AVFrame* videoFrame = nullptr;
    AVFrame* audioFrame = nullptr;
    // The scaler's destination: format, the picture's size (at the top-left
    // of the frame buffer) and line size. The pixels go straight into the
    // drawer's frame buffers.
    AVFrame* outputFrame = nullptr;
    // The converter and the source it was made for: made again only for a
    // picture of another size or format, or a new destination.
    SwsContext* scaler = nullptr;
    int scalerSourceWidth = 0;
    int scalerSourceHeight = 0;
    AVPixelFormat scalerSourceFormat = AV_PIX_FMT_NONE;
    int scalerWidth = 0;  // columns it writes: the picture's, or one more (see MatchScaler)
    int scalersMade = 0;  // so far
    // The picture last handed over (a reference, no copy), converted again
    // when a new output size is asked while it stands on screen.
    AVFrame* shownPicture = nullptr;
    SwrContext* resampler = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    int dataIndex = -1;
    KOV_CFrameListExc<ST_VIDEO_FRAME_LIST> videoList;
    ST_VIDEO_FRAME_LIST* videoPending = nullptr;
    KOV_CFrameListExc<ST_AUDIO_FRAME_LIST> audioList;
    ST_AUDIO_FRAME_LIST* audioPending = nullptr;
    KOV_CFrameListExc<ST_DATA_FRAME_LIST> dataList;
    ST_DATA_FRAME_LIST* dataPending = nullptr;
    KOV_CIndexReader dataSamples;  // a data scan's reads, while the index covers the data stream
    // Open took the streams' facts from the index alone; decoding needs the
    // stream-info pass (pixel and sample formats) first.
    bool streamInfoPending = false;
    // Opened for stills (DECODER_STREAM_STILLS); the step being handled
    // hands its picture over without one.
    bool stills = false;
    bool stepWithoutPicture = false;
    _KOV_SDecoderClient client{};
    AVPixelFormat outputFormat = AV_PIX_FMT_RGB24;
    int scaleFlags = 0;
    KOV_ISound* sound = nullptr;
    int resampleRate = 0;  // what the resampler produces
    int resampleChannels = 0;
    double videoClock = 0;
    // Seconds this movie's picture stamps run ahead of the pictures' place in
    // the recording: positions, picture times, time seeks and the pairing with
    // data frames go by the place. Set when the slot opens.
    double syncOffset = 0;
    double maxFrameDuration = 0;  // seconds
    double lastFrameDelay = 0;
    double lastFrameTime = 0;
    double frameTimer = 0;  // seconds on the relative clock
    // When the group's picture began to wait for its sound, on the relative
    // clock; 0 it does not wait, -1 it waited as long as a picture may.
    double soundWaitSince = 0;
    // The tick asked the worker for the picture it waits for (one not read,
    // or read and not taken to be decoded), and has taken nothing out of the
    // list since: it does not ask again.
    bool workerAsked = false;
    // The tick asked the worker to convert the next picture to show, and the
    // worker has not looked at it since.
    std::atomic<bool> conversionAsked{false};
    int pendingResize = 0;  // 0 none, 1 requested, 2 scaler rebuilt, buffers being made
    int pendingWidth = 0;
    int pendingHeight = 0;
    uint8_t* keptData = nullptr;  // copy of one data packet
    int keptDataSize = 0;
    int keptDataCapacity = 0;
    int keptDataTimeMs = 0;
    int speedMode = 0;
    int speedPercent = 100;
    int soundUsable = 0;
    int64_t lastVideoPts = AV_NOPTS_VALUE;
    int64_t lastVideoDuration = 0;
    int paddingFrames = 0;
    // Shared by the worker, the group tick and the sound thread without a lock.
    // The AVERROR that stopped the reader before the real end, else 0. Set
    // before the end markers are queued, so whoever meets a marker sees it.
    std::atomic<int> readError{0};
    // Playback state shared by the worker, the group tick and the sound thread.
    std::mutex syncLock;     // guards the decoded-node fields and what follows
    double audioClock = 0;   // seconds of sound written up to now
    int audioBytesLeft = 0;  // of the packet being converted
    int64_t lastVideoDts = AV_NOPTS_VALUE;
    int64_t handedDataTs = AV_NOPTS_VALUE;  // newest data packet handed over with a picture
    int videoDrained = 0;                   // the video decoder was told the stream ended
    int audioDrained = 0;
    int resamplerPending = 0;        // converted samples wait in the resampler
    std::atomic<int> audioEnded{0};  // the sound ran out: once heard, pictures keep their own period
    // The sound heard when the device last asked for more (the audio clock
    // less what was still to be heard), and when that was on the relative
    // clock, seconds; heardAt 0: not asked since the sound started afresh.
    double heardClock = 0;
    double heardAt = 0;
    // The device's first request since the sound started afresh (relative
    // clock, seconds; 0: none yet), and whether one came
    // DECODER_SOUND_MOVES_AFTER later: until then its clock is not known to
    // move and the pictures keep their own period.
    double soundFirstAskedAt = 0;
    bool soundMoves = false;
    // The group's picture on the screen (its time, its period) and when it
    // was handed over, relative clock, seconds; shownAt 0: none since the
    // sound started afresh. Read by the sound thread.
    double shownTime = 0;
    double shownPeriod = 0;
    double shownAt = 0;
};

struct ST_PLAY_GROUP {
    std::vector<int> slots;
    int timer = -1;    // media-timer entry
    int periodMs = 0;  // frame period (none for audio-only groups)
    DecoderState state = DECODER_STATE_READY;
    // The timer's period before its ticks came back sooner for a picture
    // being decoded or waiting for its sound, and the period they came back
    // at; 0 when they do not. Cleared whenever the timer is armed afresh.
    int retryFromMs = 0;
    int retryMs = 0;
};

// What a tick did with a slot's oldest picture.
enum PresentResult : int {
    PRESENT_SHOWN = 0,     // its picture was handed over
    PRESENT_ENDED = -1,    // the slot is at its end
    PRESENT_WAITING = 1,   // its picture is not read, or not taken to be decoded: the worker was asked
    PRESENT_EARLY = 2,     // its picture waits for the sound to reach it
    PRESENT_DECODING = 3,  // its picture is being decoded now
};

class KOV_CDecoderFfmpeg : public KOV_IDecoder,
                           public KOV_CMultiThread<KOV_CDecoderFfmpeg>,
                           public KOV_CMediaTimer<KOV_CDecoderFfmpeg> {
public:
    KOV_CDecoderFfmpeg();
    ~KOV_CDecoderFfmpeg() override;

    int Open(const char* path, int streams) override;
    // As Open, the movie's bytes read from the source, which the slot keeps
    // until it is closed.
    int OpenSource(std::unique_ptr<KOV_IMovieSource> source, int streams);
    void Start(const _KOV_SDecoderClient* clients, int count) override;
    int PlayAtSpeed(int speedMode, int speedPercent) override;
    int Play() override;
    int Pause() override;
    int ResumeAtSpeed(int speedMode, int speedPercent) override;
    int Resume() override;
    int Cue() override;
    int SeekToPts(int64_t pts) override;
    int SeekToTime(int ms) override;
    int SeekToPtsAndPlay(int64_t pts, int speedMode, int speedPercent) override;
    int SeekToTimeAndPlay(int ms, int speedMode, int speedPercent) override;
    int SeekToFrame(int frame) override;
    int SeekToDataPacket(int packet) override;
    int SetSpeed(int speedMode, int speedPercent) override;
    int StartDataScanEx(const _KOV_SDecoderClient* clients, int count, int startMs, int packetsPerRound) override;
    int StartDataScan(const _KOV_SDecoderClient* clients, int count, int startMs) override;
    int Step() override;
    int StepWithoutPicture() override;
    void Close() override;
    void Halt() override;
    // Returns once the worker has stopped, however long that takes (from a
    // decoder callback it waits only DECODER_STOP_WAIT_MS); DECODER_ERR_STOP
    // when the stop was not done.
    void Rewind() override;
    void GetInfo(int slot, _KOV_SMovieInfo* info) override;
    int Grab(int slot, int percent) override;
    int SetOutputSize(int slot, int width, int height) override;
    void SetListener(const _KOV_SDecoderClient* listener) override;

    DecoderState GetState();

    // Notices the group ticks have posted to the worker so far: each wakes it.
    int TickNotices() const { return m_tickNotices.load(); }

    // Data scans read the data samples at the places the movie's index gives
    // (on by default); off, they demultiplex the file as for playback.
    void SetIndexReads(bool on) { m_indexReads = on; }

    // Makes the sound output of each slot opened from now on (the slot owns
    // it); unset, SDL's. A test gives one paced by its own clock.
    using SoundMaker = std::function<KOV_ISound*()>;
    void SetSoundMaker(SoundMaker maker) { m_makeSound = std::move(maker); }

    // ---- packet reading, seeking and grabbing (worker thread)
    void ReadAvPackets(int videoCount, int audioCount, int slot);
    void ReadVideoPackets(int count, int slot);
    void ReadAudioPackets(int count, int slot);
    void ReadDataPackets(int count, int slot);
    // An empty video packet one frame after the padding state's last one.
    static void MakePaddingPacket(const ST_MEDIA_SLOT& s, AVPacket* packet);
    int SeekSlot(int slot, int64_t target, int flags);
    int SeekDataStream(int slot, int64_t target);
    int RewindFile(int slot);
    int GetPositionMs(int slot, const AVPacket* packet) const;
    static int GetDataTimeMs(const AVStream* dataStream, const AVPacket* packet);
    // The time of the sound heard at `now` (relative clock, seconds): from
    // the device's last request on at its own pace, never past the sound
    // written, so it stands still where the sound ends. NaN before the
    // device first asked. Under the slot's syncLock.
    static double HeardSound(const ST_MEDIA_SLOT& s, double now);

    // Converts a decoded picture of a started slot into a free frame buffer
    // of the slot's drawer, at the buffer's real stride and never past it.
    // A size asked by SetOutputSize is given to the buffer first. Returns the
    // buffer index, or -1 when every buffer is in use or the picture does not fit.
    // Worker only: the worker is the one owner of the slot's scaler, its
    // output size and the geometry of the buffers it takes, so nothing
    // re-makes a buffer or the scaler while a picture is written.
    int ConvertPicture(int slot, const AVFrame* picture);
    // The frame buffer of a decoded node's picture as it is handed over: a
    // picture still without one is converted now when `convert` (the worker
    // hands it over), and its decoded copy freed. -1 when there is none.
    int HandOverPicture(int slot, ST_VIDEO_FRAME_LIST* node, bool convert);
    // Gives a frame buffer back to the slot's drawer; a refusal is logged.
    static void GiveBufferBack(ST_MEDIA_SLOT& s, int index);
    // Worker: the oldest decoded picture, decoded while the client held every
    // buffer, gets its buffer now if one came back.
    void ConvertNextShown(int slot);

    // Opens the process's sound device for a started slot with audio and
    // makes its resampler produce what the device granted. False (and the
    // slot plays without sound) when the device cannot be had.
    bool OpenSoundDevice(int slot, int samplesHint);

    // Read-only view of a slot, for the playback engines' checks.
    const ST_MEDIA_SLOT& GetSlot(int slot) const { return m_slots[slot]; }

    // Output pixel format for a frame-buffer format code.
    static AVPixelFormat PixelFormatFor(int frameFormat);
    // Frames per second (as the stream has it, and rounded) and frame period
    // (ms) of a video stream: the average rate, then the guessed rate; never
    // a division by zero.
    static double FrameRate(AVFormatContext* format, AVStream* stream);
    static int RoundedFrameRate(AVFormatContext* format, AVStream* stream);
    static int FramePeriodMs(AVFormatContext* format, AVStream* stream);
    static int DecodingThreads(const ST_MEDIA_SLOT& s);
    // Packets the video decoder takes before it gives its first picture: one
    // per frame thread and per picture it reorders.
    static int PicturesHeldByDecoder(const AVCodecContext* context);
    // The sync offset of a movie's video stream: DECODER_ONE_FPS_SYNC_OFFSET
    // for one frame a second whose first picture is stamped there or later,
    // else 0 (a movie stamped from 0 has its pictures where their stamps say).
    static double SyncOffsetFor(AVFormatContext* format, AVStream* video);
    // Duration of a stream in ms (time base x duration); without one, the
    // container's; else 0.
    static int64_t StreamDurationMs(const AVFormatContext* format, const AVStream* stream);
    // Channel count the device is asked for: SDL 1.2 plays 1, 2, 4 or 6.
    static int DeviceChannels(int channels);

private:
    friend class KOV_CMediaTimer<KOV_CDecoderFfmpeg>;

    void SetState(DecoderState state);
    void SetWorkerState(DecoderState state);
    void CheckPostingState();
    static void CheckSlotIndex(int slot);
    int PostCommand(DecoderCommand command, WPARAM wParam, LPARAM lParam);
    int PostSeekPayload(DecoderCommand command, int64_t pts, int32_t speed);

    // Notifications: every listed slot's callback in list order, then the listener's.
    void Notify(int code, const void* payload);
    void NotifyStatus(int code, int status);
    // Logs the exception being handled with what failed, and tells every
    // client DECODER_NOTIFY_ERROR. Call only inside a catch block.
    void NotifyFailure(const std::string& what);
    void NotifyGrab(int slot, const void* payload);
    int CallClient(const _KOV_SDecoderClient& client, int code, const void* payload);
    _KOV_SDecoderClient Listener();
    bool OnCallbackThread() const;

    // Worker.
    int ThreadMain(INT_PTR argument);
    void InitPacketLists();
    void HandleCommand(DecoderCommand command, WPARAM wParam, LPARAM lParam);
    void Transport(DecoderCommand command, WPARAM wParam, LPARAM lParam, int code, DecoderState from, DecoderState to);
    void HandToEngines(DecoderCommand command, WPARAM wParam, LPARAM lParam);
    // Posts a group's notice to the worker (from ticks and the sound thread).
    void PostNotice(DecoderCommand command, const ST_GROUP_NOTICE& notice) {
        const uint32_t where =
            (static_cast<uint32_t>(notice.position) & 0xFFFF) << 16 | (static_cast<uint32_t>(notice.group) & 0xFFFF);
        PostThreadCommand(command, static_cast<WPARAM>(notice.kind), static_cast<LPARAM>(where));
    }
    void PauseGroupsForSeek();
    bool AllGroupsStopped() const;

    // Playback engines (audio+video, video-only, audio-only): each acts on
    // the commands of its kind and ignores the others.
    void BuildAvGroups();
    void BuildVideoGroups();
    void BuildAudioGroups();
    void DispatchAvGroups(DecoderCommand command, WPARAM wParam, LPARAM lParam);
    void DispatchVideoGroups(DecoderCommand command, WPARAM wParam, LPARAM lParam);
    void DispatchAudioGroups(DecoderCommand command, WPARAM wParam, LPARAM lParam);
    void DataScan(DecoderCommand command, WPARAM wParam, LPARAM lParam);

    // ---- engines (decoderEngines.cpp)
    using GroupVector = std::vector<ST_PLAY_GROUP>;
    void DispatchTimedGroups(GroupVector& groups, int kind, DecoderCommand command, WPARAM wParam, LPARAM lParam);
    void PlayTimedGroup(GroupVector& groups, int kind, int index, int32_t speed, bool cue);
    void SetTimedSpeed(GroupVector& groups, int kind, int32_t speed);
    void ResumeTimedGroups(GroupVector& groups, int kind, int32_t speed);
    void SeekToPlayFrom(int slot, int64_t target);
    void PlayAfterSeek(GroupVector& groups, int kind, int32_t speed);
    void PresentAtOnce(GroupVector& groups, int kind, int index);
    void EndTimedGroup(ST_PLAY_GROUP& g, int kind);
    // Tops the slot's packets up to DECODER_READ_AHEAD and its pictures
    // decoded ahead up to `ahead`.
    // Keeps `readAhead` video packets read and `ahead` pictures decoded.
    void RefillSlot(int slot, int kind, int ahead, int readAhead = DECODER_READ_AHEAD);
    void ResetClocks(ST_MEDIA_SLOT& s);
    // The sound starts afresh: nothing of a packet left to convert, and the
    // audio clock back at 0 unless kept (a flush that plays on from here).
    static void ResetAudioClock(ST_MEDIA_SLOT& s, bool keepClock = false);
    void DropAudioBefore(ST_MEDIA_SLOT& s, double time);
    void SeekToDataPacketAndShow(int slot, int packet);
    bool InGroups(const GroupVector& groups, int slot) const;
    void OnAvGroupTick(int timer, int group);
    void OnVideoGroupTick(int timer, int group);
    static int AvSoundFill(void* decoder, int group, _KOV_SSoundFill* fill);
    static void AvSoundPlayed(void* decoder, int group, int bytes);
    static void AvSoundEnd(void* decoder, int group);
    static int AudioSoundFill(void* decoder, int group, _KOV_SSoundFill* fill);
    static void AudioSoundPlayed(void* decoder, int group, int bytes);
    static void AudioSoundEnd(void* decoder, int group);

    // ---- presentation and sync (decoderPresent.cpp)
    // forced: on the worker (a STEP, the first picture of a play), whatever the timer's state
    void OnGroupTimer(int timer, int group, int kind, GroupVector& groups, bool forced);
    // soundWait: set with PRESENT_EARLY to how long the picture still waits
    // for its sound, seconds
    // onWorker: a forced tick, which may convert a picture itself
    PresentResult PresentFrame(int slot, int kind, int group, int position, int timer, bool onWorker,
                               double* soundWait);
    // After a tick: back in retryMs when the group's first picture is being
    // decoded or waits for its sound (0: it does not), and at the period from
    // before once that is over.
    void RetryGroupTick(ST_PLAY_GROUP& g, int retryMs);
    // Posts a tick's notice to the worker, and counts it.
    void PostTickNotice(DecoderCommand command, const ST_GROUP_NOTICE& notice);
    // skew: set when the sound timed the picture, to how far the picture is
    // ahead of being in step with the sound heard; restartBeat: set when the
    // frame timer started again from now, so the group's timer must too
    int ComputeFrameDelay(ST_MEDIA_SLOT& s, double pictureTime, int64_t packetDuration, double* skew,
                          bool* restartBeat);
    // How far the picture runs ahead of being in step with the sound heard
    // at `now`, seconds; NaN when the device's clock is not known to move
    // since the sound started or the sound does not time the pictures
    // (timesPictures: false).
    double SkewToSound(ST_MEDIA_SLOT& s, double pictureTime, double now, bool* timesPictures = nullptr);
    // How long the group's picture at `pictureTime` still waits for the
    // sound to reach it, seconds (see soundWaitSince); 0 when it is shown now.
    double SoundWait(ST_MEDIA_SLOT& s, double pictureTime);
    // On the sound thread, before the device's clock is known to move: drops
    // the sound the pictures have gone on past while the device was late.
    void SkipSoundBehindPictures(ST_MEDIA_SLOT& s);
    ST_DATA_FRAME_LIST* PickDataPacket(ST_MEDIA_SLOT& s, int64_t pictureTs);
    int DecodeVideoAhead(int count, int slot);
    void UpdateVideoClock(ST_VIDEO_FRAME_LIST* node, ST_MEDIA_SLOT& s, const AVFrame* picture, int64_t pts);
    void ApplyPendingResize(int slot, int index);
    // A group that stands still shows its slot's picture again at the output size now asked.
    void PresentAgain(int slot);
    int OnSoundFill(int group, _KOV_SSoundFill* fill, int kind, GroupVector& groups);
    void OnSoundPlayed(int group, int bytes, GroupVector& groups);
    void OnSoundEnd(int group, int kind, GroupVector& groups);
    int DecodeAudio(int slot, int kind, int group, _KOV_SSoundFill* fill);
    int ConvertAudio(ST_MEDIA_SLOT& s, const AVFrame* frame, _KOV_SSoundFill* fill);

    // ---- reading and seeking helpers (decoderSeek.cpp)
    struct ST_SHOWN_FRAME {
        int frameBuffer = -1;
        int positionMs = 0;
        int64_t ts = 0;
        double pictureTime = 0;
    };
    void ReadPackets(int slot, int keep, int videoCount, int audioCount, int dataCount, bool pad);
    bool DecodeFirstFrame(int slot, ST_SHOWN_FRAME* out);
    bool SkipToTarget(int slot, int64_t target, bool cover);
    bool DecodeToTarget(int slot, ST_SHOWN_FRAME* out, int64_t target, bool cover);
    int KeepDataPacket(int slot, int64_t pictureTs);
    // what a seek or grab tells its client: the shown picture and its kept
    // data packet, or a failure when nothing was shown
    _KOV_SDecoderFrameNotify ShownFrameNotify(int slot, const ST_SHOWN_FRAME* shown) const;
    void SeekAndShow(int slot, int64_t target, int flags);
    void GrabFrame(int slot, int percent);
    void FlushSlot(ST_MEDIA_SLOT& s);
    int64_t VideoDurationTs(int slot) const;
    // The stamp of the picture `ms` into the recording, in the video stream's time base.
    int64_t MsToVideoTs(int slot, int64_t ms) const;
    // The slot's sync offset in the video stream's time base: a picture's
    // stamp less it is the picture's place in the recording.
    static int64_t SyncOffsetTs(const ST_MEDIA_SLOT& s);
    // A picture's stamp from its place in the recording, and back, in the
    // video stream's time base.
    static int64_t StampOfPlace(const ST_MEDIA_SLOT& s, int64_t place);
    static int64_t PlaceOfStamp(const ST_MEDIA_SLOT& s, int64_t stamp);
    // The stream a slot with a sync offset is sought by: one stamped with
    // the place in the recording (sound, else data frames); -1 for a slot
    // without an offset or without such a stream.
    static int PlaceStream(const ST_MEDIA_SLOT& s);
    // Puts the demultiplexer at the movie's start (by the place in the
    // recording, then by time, then by byte); false when it would not go.
    static bool SeekToStart(ST_MEDIA_SLOT& s);

    // Settles how reading a slot stopped (`result`: the AVERROR of the read
    // that gave nothing): at the real end nothing is kept; anything else is
    // a read error, logged once and kept in the slot's readError.
    void EndReading(int slot, int result);
    // How a slot's reading ended, and the worst of the listed slots: 0, or
    // DECODER_STATUS_READ_ERROR when a read failed before the real end.
    static int EndStatus(const ST_MEDIA_SLOT& s) { return s.readError != 0 ? DECODER_STATUS_READ_ERROR : 0; }
    int ListedEndStatus() const;

    // ---- data scan (decoderScan.cpp)
    void ScanSeek(int startMs, int packetsPerRound);
    void ScanRead(int packetsPerRound);
    void ReadScanData(int count, int slot);
    void EndScan(int status);

    // Slots.
    int FindFreeSlot() const;
    int OpenFrom(const char* path, std::unique_ptr<KOV_IMovieSource> source, int streams);
    // The one demuxer a movie is opened with.
    static const AVInputFormat* MovieFormat();
    void OpenSlot(int slot, const char* path, std::unique_ptr<KOV_IMovieSource> source, int streams);
    void StartSlot(const _KOV_SDecoderClient& client);
    void ListSlot(int slot);
    // Sets the state and starts the worker, named name; a worker that cannot
    // start leaves the decoder OPENED and throws DECODER_ERR_FAILED.
    void StartWorker(DecoderState state, int priority, const char* name);
    void ReadStreamInfo(int slot);
    void SetupScaler(int slot, int width, int height);
    // False when no converter could be made for the source.
    static bool MatchScaler(ST_MEDIA_SLOT& s, int width, int height, AVPixelFormat format, int stride);
    void SetupSound(int slot);
    void SetupResampler(int slot, int rate, int channels);
    int64_t GetDurationMs(int slot) const;
    void CloseSlot(int slot);
    void RewindSlot(int slot);
    // the resampler, scaler and scratch pictures of a slot
    static void FreeConversion(ST_MEDIA_SLOT& s);
    void ReleaseDecoding(ST_MEDIA_SLOT& s);
    void EmptyLists(ST_MEDIA_SLOT& s);
    static int FrameBufferStride(KOV_IAvDrawer* drawer, int index, AVPixelFormat format);
    // False when the picture does not fit the buffer as it is now.
    bool ScaleIntoFrameBuffer(const AVFrame* picture, int index, int slot);

    // Ends the worker and every timer thread; waits as long as it takes.
    void EndThreads();
    // Completes a Close or Halt that a callback asked for.
    void FinishDeferredStop();
    // Close or Halt asked on a callback thread: tells the worker to stop,
    // sets `state` and answers true; elsewhere false (the caller stops now).
    bool DeferStopOnCallbackThread(DecoderState state);
    void CloseAll();
    void HaltAll();

    // Touched by the caller's thread only while no worker runs, else by the
    // worker (slots' shared parts: see ST_MEDIA_SLOT).
    ST_MEDIA_SLOT m_slots[DECODER_MAX_FILES];
    std::list<int> m_listed;
    std::vector<ST_PLAY_GROUP> m_avGroups;
    std::vector<ST_PLAY_GROUP> m_videoGroups;
    std::vector<ST_PLAY_GROUP> m_audioGroups;
    bool m_workerRunning = false;  // a worker was started and not yet waited for
    bool m_indexReads = true;      // set before a scan starts
    SoundMaker m_makeSound;        // set before a slot opens

    // The group ticks and the worker's control handlers take turns here.
    std::mutex m_tickLock;

    std::mutex m_listenerLock;  // guards:
    _KOV_SDecoderClient m_listener{};

    KOV_CExclusion m_stateLock;  // guards:
    DecoderState m_state = DECODER_STATE_CLOSED;

    // 0 none; else the state to finish in (DECODER_STATE_CLOSED or _OPENED)
    std::atomic<int> m_deferredStop;

    std::atomic<int> m_tickNotices{0};  // posted by the ticks so far, on any thread
};
