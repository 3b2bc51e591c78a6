#pragma once
// The log player: commands run on its worker thread, samples are delivered by
// its timer thread; both hold the command lock while they touch the index,
// the position and the file.

#include <atomic>
#include <vector>

#include "platform/event.h"
#include "recording/logPlayerInterface.h"
#include "runtime/exclusion.h"
#include "runtime/multiThread.h"
#include "runtime/normalTimer.h"

// Worker commands (posted as MT_MSG_COMMAND_BASE + n).
constexpr int LOGPLAYER_CMD_PLAY = 0;
constexpr int LOGPLAYER_CMD_PAUSE = 1;
constexpr int LOGPLAYER_CMD_RESUME = 2;
constexpr int LOGPLAYER_CMD_STEP = 3;
constexpr int LOGPLAYER_CMD_STOP = 4;
constexpr int LOGPLAYER_CMD_SEEK = 5;       // wParam: time in ms
constexpr int LOGPLAYER_CMD_SEEK_PLAY = 6;  // wParam: time in ms
constexpr int LOGPLAYER_CMD_FIND_LINK = 7;
constexpr int LOGPLAYER_CMD_READ_AHEAD = 8;
constexpr int LOGPLAYER_CMD_END = 9;
constexpr int LOGPLAYER_CMD_QUIT = 10;

// Records indexed per round; rounds are spread over the worker's queue so
// that samples are served between them.
constexpr int LOGPLAYER_INDEX_ROUND = 256;
// Records the link search looks at.
constexpr int LOGPLAYER_LINK_SEARCH_RECORDS = 100;
// The command lock is tried this many times, this long each.
constexpr int LOGPLAYER_LOCK_TRIES = 6;
constexpr int LOGPLAYER_LOCK_WAIT_MS = 500;

class KOV_CQsfatLogPlayer : public KOV_ILogPlayer,
                            public KOV_CMultiThread<KOV_CQsfatLogPlayer>,
                            public KOV_CNormalTimer<KOV_CQsfatLogPlayer> {
public:
    KOV_CQsfatLogPlayer();
    ~KOV_CQsfatLogPlayer() override;

    void Open(const wchar_t* path) override;
    void Start(const _KOV_SLogPlayerCallback* callback) override;
    bool Play() override;
    bool Pause() override;
    bool Resume() override;
    bool Stop() override;
    bool Seek(int timeMs) override;
    bool SeekAndPlay(int timeMs) override;
    bool Step() override;
    void Close() override;
    void Halt() override;
    void GetInfo(int out[2]) override;
    bool FindLinkRecord() override;

private:
    // Records of a log found so far, in file order, and where to go on.
    struct LogIndex {
        std::vector<_KOV_SLogIndexEntry> entries;
        int readPosition = 0;   // file offset from which indexing goes on
        int lastOffset = 0;     // offset of the last record entered
        bool complete = false;  // the end entry was appended
    };

    int PlayerThread(INT_PTR argument);
    int OnTimer(int index, INT_PTR argument);
    bool TakeCommandLock();
    void NotifyCommandFailed(int command);
    // Runs one command under the command lock; true for QUIT.
    bool RunCommand(int command, WPARAM param);

    void OnPlayOrStop(int notifyCode);
    void OnSeek(int timeMs, bool play);
    void OnFindLink();
    void OnReadAhead();
    void OnEnd();

    void RestartIndex();
    void ReadLogIndex(LogIndex* index, int records);
    void ReportIndexedRecords();
    // Delivers the sample of the current entry and advances; 0 at the end.
    int DeliverNext(bool step);
    void SeekLogTime(int timeMs);

    void StartSampleTimer();
    void StopSampleTimer();
    void KillRetiredTimers();
    void PostReadAhead();
    void PostEnd();

    void Notify(int code, int status, const _KOV_SLogSample* sample);
    void NotifyData(int code, const _KOV_SLogPlayerNotify& payload);

    int GetState();
    void SetState(int state);
    // Throws LOGPLAYER_ERR_STATE unless the player is started, playing or paused.
    void RequireRunning();
    bool PostCommand(int command, WPARAM param = 0);
    // Ends the worker and the sample timer; closes the log when asked.
    void Shutdown(bool closeLog);
    void CloseLog();

    _KOV_SLogPlayerCallback m_callback{};
    int m_duration = 0;
    int m_interval = LOG_DEFAULT_INTERVAL_MS;
    int m_recordKind = LOG_LINE_OTHER;

    // The log and the playing position: commands and ticks run under the lock.
    // Taking it may give up (a command then answers -1, a tick is skipped);
    // Shutdown waits until it holds it.
    KOV_CExclusion m_commandLock;
    _KOV_SLogFile* m_log = nullptr;
    LogIndex m_index;
    int m_current = 0;     // entry the next sample delivers
    int m_reported = 0;    // first entry not yet handed to the data function
    int m_timerSlot = -1;  // the running sample timer, or -1

    KOV_CExclusion m_stateLock;
    int m_state = LOGPLAYER_STATE_CLOSED;
    // Timers ended by commands, killed once the lock is released (worker only).
    std::vector<int> m_retiredTimers;
    // A READ_AHEAD or END of ours is in the queue: one of each is enough.
    std::atomic<bool> m_readAheadPending{false};
    std::atomic<bool> m_endPending{false};

    // Ticks waiting for the command lock; the worker lets them go first.
    std::atomic<int> m_ticksWaiting{0};
    // Set by Close and Halt: nothing is delivered any more and indexing stops.
    std::atomic<bool> m_closing{false};
    // Signalled while no worker body runs.
    plat::Event m_workerIdle{true, true};
};
