#pragma once
// A player of one history log: after Open and Start the caller plays, pauses,
// resumes, stops, seeks or steps it, and every command is answered by a
// notification; while playing it delivers one sample per sample interval.

#include "recording/historyLog.h"

// Player states.
constexpr int LOGPLAYER_STATE_CLOSED = 0;   // no log
constexpr int LOGPLAYER_STATE_OPENED = 1;   // log open and measured; no worker
constexpr int LOGPLAYER_STATE_STARTED = 2;  // worker running, not played yet
constexpr int LOGPLAYER_STATE_PLAYING = 3;  // samples are delivered
constexpr int LOGPLAYER_STATE_PAUSED = 4;   // paused, stopped or at the end

// Notification codes. INDEXED and INDEX_END go to the data function, every
// other code to the notify function.
constexpr int LOGPLAYER_NOTIFY_PLAY = 0;
constexpr int LOGPLAYER_NOTIFY_PAUSE = 1;
constexpr int LOGPLAYER_NOTIFY_RESUME = 2;
constexpr int LOGPLAYER_NOTIFY_STOP = 3;
constexpr int LOGPLAYER_NOTIFY_SEEK = 4;          // the sample at the new position
constexpr int LOGPLAYER_NOTIFY_SAMPLE = 6;        // one sample; status -1 past the end
constexpr int LOGPLAYER_NOTIFY_END = 7;           // the last sample was delivered
constexpr int LOGPLAYER_NOTIFY_INDEXED = 8;       // one indexed record, in file order
constexpr int LOGPLAYER_NOTIFY_INDEX_END = 9;     // indexing reached the end
constexpr int LOGPLAYER_NOTIFY_LINK_RECORD = 10;  // first record that names a movie
constexpr int LOGPLAYER_NOTIFY_ERROR = 11;        // a command failed

// The payload of every notification.
struct _KOV_SLogPlayerNotify {
    int status;  // 0, or -1 for no sample or failure
    // Valid when status is 0 and the code carries a sample. For INDEX_END,
    // sample.time is the end time, which also fills the first int of the
    // sample area.
    _KOV_SLogSample sample;
};

struct _KOV_SLogPlayerCallback;
// Both callbacks get the player's copy of the callback record as self; their
// result is not used. They run on the player's threads and are expected only
// to copy the payload and post; they must not call back into the player.
using LogPlayerCallbackFn = int (*)(int code, const void* payload, const _KOV_SLogPlayerCallback* self);

struct _KOV_SLogPlayerCallback {
    LogPlayerCallbackFn notify;
    LogPlayerCallbackFn data;  // may be null: then nothing is reported from indexing
    void* user;
    int userIndex;
};

class KOV_ILogPlayer {
public:
    virtual ~KOV_ILogPlayer() = default;
    // Opens a log (a path beginning with '0' is a file inside the log image)
    // and measures it. Allowed when closed or opened; throws
    // KOV_ELogPlayerException(LOGPLAYER_ERR_STATE / LOGPLAYER_ERR_OPEN).
    virtual void Open(const wchar_t* path) = 0;
    // Copies the callbacks and starts the worker. Allowed when opened.
    virtual void Start(const _KOV_SLogPlayerCallback* callback) = 0;
    // Each posts its command and answers whether it was posted; the outcome
    // comes as a notification. Allowed when started, playing or paused.
    virtual bool Play() = 0;
    virtual bool Pause() = 0;
    virtual bool Resume() = 0;
    virtual bool Stop() = 0;
    virtual bool Seek(int timeMs) = 0;
    virtual bool SeekAndPlay(int timeMs) = 0;
    virtual bool Step() = 0;
    // Ends the worker and the sample timer and closes the log. Once it has
    // returned no callback runs any more.
    virtual void Close() = 0;
    // The same, keeping the log open so that Start may follow.
    virtual void Halt() = 0;
    // out[0] = samples per second (1000 / interval), out[1] = duration in ms.
    virtual void GetInfo(int out[2]) = 0;
    virtual bool FindLinkRecord() = 0;
};

// A new player of history logs; the caller deletes it.
KOV_ILogPlayer* CreateLogPlayer();
