#pragma once
// Replays a history-log entry of the calendar the way the movie panel plays a
// movie entry, without a picture of its own. Every file of the entry gets two
// players: one that plays (its samples become the current record for the
// information panels, and a record naming a movie asks the movie panel for
// that still), and one that indexes the whole file into the record store
// ahead of playing, so the graph, plot and map hold the file's records first.
#include "panels/commandPanel.h"
#include "recording/logPlayerInterface.h"
#include "recording/qsfatDataread.h"
#include "recording/recCalendar.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct _KOV_SLogPlayEntry {
    std::unique_ptr<KOV_ILogPlayer> player;
    _KOV_SLogPlayerCallback callback{};
    int rate = 0;      // samples per second
    int duration = 0;  // ms
};

enum LogPlayState : int { LOG_PLAY_PLAYING = 0, LOG_PLAY_PAUSED = 1, LOG_PLAY_STOPPED = 2 };

class KOV_CPanelLogPlay : public KOV_CCommandPanel {
public:
    static constexpr PanelCmd LOG_CMD_FILE_END = PANEL_CMD_PRIVATE;
    static constexpr PanelCmd LOG_CMD_SEEK_DONE = PANEL_CMD_PRIVATE_1;
    static constexpr PanelCmd LOG_CMD_INDEXED = PANEL_CMD_PRIVATE_2;

    // Without a factory the program's log player is used.
    explicit KOV_CPanelLogPlay(KOV_CPanelOwner* owner, LogPlayerFactory players = nullptr);
    ~KOV_CPanelLogPlay() override;

    // It has no surface.
    void CreateFixedSurface(int* width, int* height) override;
    void OnInit() override {}
    const wchar_t* GetPanelName() override { return L"KOV_CPanelLogPlay"; }

    // Any thread.
    LogPlayState State() const { return m_state.load(); }
    // Read on the panel's thread or after a barrier.
    int Total() const { return m_total.load(); }
    int Position() const { return m_position.load(); }
    int CurrentFile() const { return m_current; }
    const _KOV_SRecCalendar* Calendar() const { return m_calendar; }

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;

private:
    // What a player's callback posts to the panel names the entry it came
    // from by the open it belongs to and its file index, never by address:
    // a notice from a closed entry is recognised and dropped.
    static WPARAM Tag(int generation, int file) {
        return static_cast<WPARAM>((generation & 0x7FFF) << 16 | (file & 0xFFFF));
    }
    bool Current(WPARAM tag, int* file) const;

    void OpenEntry(const _KOV_SRecDayItem* entry);
    void CloseEntry();
    void ClosePlayers();
    void OpenAdjacent(int direction);
    void StartReadAhead(int file);
    void PlayCurrentWhenIndexed();
    void OnFileEnd(int file);
    void OnIndexed(int file, int endTime);
    bool Locate(int ms, int* fileTime);
    void SeekTo(int ms, bool play);
    void OnSeekDone();
    void Skip(int direction, int count);
    void OnDialog(PanelCmd command, WPARAM wParam, LPARAM lParam);
    void Post(int panelId, PanelCmd code, WPARAM wParam, LPARAM lParam);

    // On the players' threads.
    static int OnPlayNotify(int code, const void* payload, const _KOV_SLogPlayerCallback* self);
    static int OnReadAhead(int code, const void* payload, const _KOV_SLogPlayerCallback* self);
    static int OnRecordDone(int panelId, LPARAM user);
    void Distribute(const _KOV_SLogSample& sample, int shownTime);
    void AskForStill(const _KOV_SRecInfo& record);

    const LogPlayerFactory m_players;

    // Panel thread only; the players' threads read the lists' callbacks and
    // the root only while the players that use them live.
    _KOV_SRecCalendar* m_calendar = nullptr;
    const _KOV_SRecDayItem* m_entry = nullptr;
    std::wstring m_root;
    std::vector<_KOV_SLogPlayEntry> m_playList;
    std::vector<_KOV_SLogPlayEntry> m_readAheadList;
    int m_current = 0;
    int m_readAhead = 0;
    int m_indexed = 0;  // files whose records reached the graph, plot and map
    int m_playPending = 0;
    int m_currentHalted = 0;  // the current player reached its end and is halted
    int m_readAheadStart = 0;
    std::vector<int> m_seekQueue;
    std::vector<int> m_seekPlayQueue;
    int m_seekInFlight = 0;
    int m_skipBackTarget = 0;
    int m_skipForwardTarget = 0;

    // Written on the panel's thread, read anywhere: playing or paused, the
    // players hold the entry's logs open.
    std::atomic<LogPlayState> m_state{LOG_PLAY_STOPPED};
    // Shared with the players' threads.
    std::atomic<int> m_generation{0};
    std::atomic<int> m_total{0};
    std::atomic<int> m_fileStart{0};
    std::atomic<int> m_position{0};
    std::atomic<int> m_lastSeekTarget{0};
    // Shared with the record panels' threads.
    std::atomic<int> m_doneMask{0};
};

// Whether owner's log play panel holds a log open now, playing or paused
// (false without that panel). Only while the owner's panels live.
bool LogPlays(KOV_CPanelOwner& owner);
