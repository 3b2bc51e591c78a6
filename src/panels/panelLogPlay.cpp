/*
 * Plays the files of a log entry one after another as a single timeline and hands each sample to
 * the panels that show it. Every file has two players: one reads all its records ahead for the
 * graph, plot and map, the other plays it once that is done. Player callbacks distribute samples
 * directly but leave changes of the playlist to the panel's thread, by posting commands tagged
 * with a generation and a file index. Closing the players raises the generation, so commands from
 * an earlier playlist are dropped. Seeks go out one at a time, and requests made meanwhile are
 * reduced to one.
 */
#include "panels/panelLogPlay.h"

#include "panels/calendarSource.h"
#include "panels/panelMovie.h"
#include "platform/codePage.h"
#include "recording/panelRecInfoData.h"
#include "runtime/diagLog.h"
#include "runtime/fileEntry.h"
#include "runtime/settingValue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// These panels answer each sample through OnRecordDone. RECORD_PANELS_MASK has to hold exactly
// their slot bits, since the completed set is recognised by equality; the map gets its update
// without a callback and stays out.
constexpr int RECORD_PANELS[] = {PANEL_ID_ACC_GRAPH, PANEL_ID_ACC_PLOT, PANEL_ID_SPEED_METER, PANEL_ID_MOVIE_INFO,
                                 PANEL_ID_COMPASS};
constexpr int BLOCK_PANELS[] = {PANEL_ID_ACC_GRAPH, PANEL_ID_ACC_PLOT, PANEL_ID_MAP};
constexpr int SKIP_STEP_MS = 1000;
constexpr int SKIP_LONG_STEP_MS = 5000;
constexpr int SKIP_LONG_COUNT = 50;
enum : int { PLAY_MODE_NEXT = 0, PLAY_MODE_STOP_AT_START = 1, PLAY_MODE_REPLAY = 2 };

}  // namespace

KOV_CPanelLogPlay::KOV_CPanelLogPlay(KOV_CPanelOwner* owner, LogPlayerFactory players)
    : KOV_CCommandPanel(owner, PANEL_ID_LOG_PLAY),
      m_players(players ? std::move(players)
                        : LogPlayerFactory([] { return std::unique_ptr<KOV_ILogPlayer>(CreateLogPlayer()); })) {}

KOV_CPanelLogPlay::~KOV_CPanelLogPlay() {
    // After the join no command can open or start a player, so the closing that follows is final.
    JoinThreads("log play");
    ClosePlayers();
}

void KOV_CPanelLogPlay::CreateFixedSurface(int* width, int* height) {
    *width = 0;
    *height = 0;
}

void KOV_CPanelLogPlay::Post(int panelId, PanelCmd code, WPARAM wParam, LPARAM lParam) {
    if (m_owner) m_owner->PostToPanel(PanelIdSlot(panelId), code, wParam, lParam);
}

bool KOV_CPanelLogPlay::Current(WPARAM tag, int* file) const {
    *file = static_cast<int>(tag & 0xFFFF);
    // A tag holds the file index in its low 16 bits and 15 bits of the generation above them:
    // 0x30002 is file 2 of generation 3. The file is written even when the tag turns out to be
    // old, so callers must test the result first.
    return static_cast<int>((tag >> 16) & 0x7FFF) == (m_generation.load() & 0x7FFF);
}

void KOV_CPanelLogPlay::ClosePlayers() {
    // Once Close returns no callback of that player runs; what they posted
    // carries the old generation.
    for (auto* list : {&m_playList, &m_readAheadList}) {
        for (_KOV_SLogPlayEntry& e : *list) e.player->Close();
        list->clear();
    }
    // Makes Current reject file-end, seek and index commands still waiting in the queue; they
    // would otherwise act on the file with the same index in the next playlist.
    ++m_generation;
    m_seekQueue.clear();
    m_seekPlayQueue.clear();
    m_seekInFlight = 0;
    m_lastSeekTarget = 0;
    m_total = 0;
    m_fileStart = 0;
    m_position = 0;
    m_readAheadStart = 0;
    m_current = m_readAhead = m_indexed = 0;
    m_playPending = 0;
    m_currentHalted = 0;
}

void KOV_CPanelLogPlay::OpenEntry(const _KOV_SRecDayItem* entry) {
    ClosePlayers();
    if (!entry) return;
    m_entry = entry;
    m_root = m_calendar ? m_calendar->root : std::wstring();
    for (const _KOV_SRecPathItem& item : entry->files) {
        _KOV_SLogPlayEntry play, ahead;
        // A failure of either player skips the file in both lists, so one index means the same
        // file in each. If the second of three files fails, the third gets index 1.
        try {
            play.player = m_players();
            ahead.player = m_players();
            if (!play.player || !ahead.player) throw std::runtime_error("no log player");
            play.player->Open(item.path.c_str());
            ahead.player->Open(item.path.c_str());
        } catch (const std::exception& e) {
            LOG_WARN("logplay", "log %ls left out of the entry: %s", item.path.c_str(), e.what());
            continue;
        }
        int info[2] = {};
        play.player->GetInfo(info);
        play.rate = ahead.rate = info[0];
        play.duration = ahead.duration = info[1];
        const int index = static_cast<int>(m_playList.size());
        // The entries are moved into vectors, so no player may start inside this loop: Start
        // receives the address of the callback stored in the vector, and a later push_back could
        // move it.
        play.callback = {&KOV_CPanelLogPlay::OnPlayNotify, nullptr, this, index};
        ahead.callback = {&KOV_CPanelLogPlay::OnReadAhead, &KOV_CPanelLogPlay::OnReadAhead, this, index};
        m_total += play.duration;
        m_playList.push_back(std::move(play));
        m_readAheadList.push_back(std::move(ahead));
    }
    if (m_playList.empty()) {
        // Nothing to play: the entry is not taken on.
        LOG_WARN("logplay", "log entry with no playable file ignored");
        m_state = LOG_PLAY_STOPPED;
        return;
    }
    // Playing waits for the first file's records: until then the control bar
    // shows this entry's length from its start and the movie panel its still
    // mode, not the last movie's place and its wait for a play.
    Post(PANEL_ID_MOVIE_CONTROL, PANEL_CMD_PLAY_TIME, static_cast<WPARAM>(m_total.load()), 0);
    Post(PANEL_ID_MOVIE, PANEL_CMD_STILL_MODE, 0, 0);
    // Reading ahead begins before the first play player starts. Playback itself hangs on
    // m_playPending, which PlayCurrentWhenIndexed clears when file 0 is ready.
    StartReadAhead(0);
    m_playList[0].player->Start(&m_playList[0].callback);
    m_playPending = 1;
    PlayCurrentWhenIndexed();
    Post(PANEL_ID_MEDIA_LIST, PANEL_CMD_MARK_ENTRY, reinterpret_cast<WPARAM>(entry), 0);
    m_state = LOG_PLAY_PLAYING;
}

void KOV_CPanelLogPlay::StartReadAhead(int file) {
    m_readAhead = file;
    _KOV_SLogPlayEntry& e = m_readAheadList[static_cast<size_t>(file)];
    // The store's list must be open before the player starts, because OnReadAhead appends to it
    // from the callback. Files are read one at a time; OnIndexed begins the next.
    PanelRecInfoData().BeginFileList(file, e.duration);
    try {
        e.player->Start(&e.callback);
        e.player->Stop();
    } catch (const std::exception& ex) {
        // Without its records the file still plays; the next file is indexed.
        LOG_WARN("logplay", "log file %d not indexed: %s", file, ex.what());
        // Stands in for the notice the callback would have posted, with the file's duration as its
        // end time. Without it the chain would stop and this file and those after it would wait
        // forever.
        PostThreadCommand(LOG_CMD_INDEXED, Tag(m_generation, file), e.duration);
    }
}

void KOV_CPanelLogPlay::PlayCurrentWhenIndexed() {
    // Samples of a file go out only once its records reached the graph,
    // plot and map: the blocks always come first.
    if (!m_playPending || m_current >= m_indexed) return;
    m_playPending = 0;
    m_playList[static_cast<size_t>(m_current)].player->Play();
}

void KOV_CPanelLogPlay::CloseEntry() {
    // m_entry is kept, which lets the entry be reopened and its neighbours be found after the
    // players are gone.
    ClosePlayers();
    Post(PANEL_ID_MOVIE, PANEL_CMD_STILL_STOP, 0, 0);
    ClearRecordPanels();
    m_state = LOG_PLAY_STOPPED;
}

void KOV_CPanelLogPlay::OpenAdjacent(int direction) {
    if (!m_entry || !m_calendar) return;
    const auto& items = m_calendar->items[std::clamp(m_entry->category, 0, REC_LIST_COUNT - 1)];
    const int count = static_cast<int>(items.size());
    if (count == 0) return;
    // Wraps at both ends: with 5 entries, index 0 and direction -1 give (-1 % 5 + 5) % 5 = 4. The
    // added count is needed because % keeps the negative sign. A list of one entry opens itself
    // again.
    const int index = ((m_entry->flatIndex + direction) % count + count) % count;
    const _KOV_SRecDayItem* next = items[static_cast<size_t>(index)];
    CloseEntry();
    OpenEntry(next);
}

void KOV_CPanelLogPlay::OnIndexed(int file, int endTime) {
    if (file < 0 || file >= static_cast<int>(m_readAheadList.size())) return;
    m_readAheadList[static_cast<size_t>(file)].player->Close();
    m_indexed = std::max(m_indexed, file + 1);
    if (file + 1 < static_cast<int>(m_readAheadList.size())) {
        // Set before the next player starts, as OnReadAhead adds it to that file's record times.
        // If file 0 ended at 60000 ms, a record 500 ms into file 1 is stored at 60500.
        m_readAheadStart += endTime;
        StartReadAhead(file + 1);
    }
    PlayCurrentWhenIndexed();
}

void KOV_CPanelLogPlay::OnFileEnd(int file) {
    if (file != m_current || m_playList.empty()) return;  // a notice from a file no longer playing
    _KOV_SLogPlayEntry& e = m_playList[static_cast<size_t>(m_current)];
    e.player->Halt();
    m_currentHalted = 1;
    // The timeline moves on by the whole duration, so the next file's samples continue where this
    // one ended.
    m_fileStart += e.duration;
    if (m_current + 1 < static_cast<int>(m_playList.size())) {
        ++m_current;
        m_currentHalted = 0;
        m_playList[static_cast<size_t>(m_current)].player->Start(&m_playList[static_cast<size_t>(m_current)].callback);
        m_playPending = 1;
        PlayCurrentWhenIndexed();
        return;
    }
    // Reached after the last file has ended; the play mode chooses between the neighbouring entry,
    // a paused return to the start and a full reopening.
    switch (g_SettingValue.GetPlayMode()) {
        case PLAY_MODE_NEXT: OpenAdjacent(+1); break;
        case PLAY_MODE_STOP_AT_START: {
            if (m_owner) m_owner->BroadcastCommand(PANEL_CMD_PAUSED, PANEL_ID_LOG_PLAY, 0);
            m_state = LOG_PLAY_PAUSED;
            m_current = 0;
            m_currentHalted = 0;
            // The playlist is back at its start before the rewind's sample comes.
            m_fileStart = 0;
            m_position = 0;
            // The rewind's sample may come before Seek returns: the movie panel
            // must be in still mode before its still, or it drops it.
            Post(PANEL_ID_MOVIE, PANEL_CMD_STILL_MODE, 0, 0);
            KOV_ILogPlayer* first = m_playList[0].player.get();
            first->Start(&m_playList[0].callback);
            // The same start and stop that Locate makes before a seek. The rewind then delivers
            // one sample, and a play command resumes from there.
            first->Stop();
            first->Seek(0);
            break;
        }
        case PLAY_MODE_REPLAY: {
            const _KOV_SRecDayItem* entry = m_entry;
            CloseEntry();
            OpenEntry(entry);
            break;
        }
        default: break;
    }
}

bool KOV_CPanelLogPlay::Locate(int ms, int* fileTime) {
    int start = 0;
    for (int i = 0; i < static_cast<int>(m_playList.size()); ++i) {
        const int end = start + m_playList[static_cast<size_t>(i)].duration;
        // A boundary belongs to the earlier file. With durations of 10000 and 20000 ms, 10000 is
        // the end of file 0 and 12000 is 2000 ms into file 1. A time beyond the total finds no
        // file and SeekTo drops it; a negative one becomes 0 in file 0.
        if (end >= ms) {
            // A file that ended was halted: seeking into it starts it again.
            if (i != m_current || m_currentHalted) {
                if (!m_currentHalted) m_playList[static_cast<size_t>(m_current)].player->Halt();
                m_currentHalted = 0;
                m_current = i;
                m_playList[static_cast<size_t>(i)].player->Start(&m_playList[static_cast<size_t>(i)].callback);
                m_playList[static_cast<size_t>(i)].player->Stop();
                // The seek now decides whether this file plays. A play left pending would start it
                // as soon as its records arrived, even after a seek meant to leave it still.
                m_playPending = 0;
            }
            m_fileStart = start;
            *fileTime = std::max(ms - start, 0);
            return true;
        }
        start = end;
    }
    return false;
}

void KOV_CPanelLogPlay::SeekTo(int ms, bool play) {
    if (m_playList.empty()) return;
    // While an answer is due, targets are only queued; OnSeekDone sends one of them on.
    if (m_seekInFlight) {
        (play ? m_seekPlayQueue : m_seekQueue).push_back(ms);
        return;
    }
    int fileTime = 0;
    if (!Locate(ms, &fileTime)) return;
    KOV_ILogPlayer* player = m_playList[static_cast<size_t>(m_current)].player.get();
    // Stored before the call, because the answer may arrive before Seek returns and OnPlayNotify
    // takes the target from here.
    m_lastSeekTarget = ms;
    m_seekInFlight = 1;
    // A seek that was not taken brings no answer: nothing stays in flight.
    if (!(play ? player->SeekAndPlay(fileTime) : player->Seek(fileTime))) {
        LOG_WARN("logplay", "seek to %d ms not taken by the player", ms);
        m_seekInFlight = 0;
    }
}

void KOV_CPanelLogPlay::OnSeekDone() {
    m_seekInFlight = 0;
    const bool play = !m_seekPlayQueue.empty();
    const bool seek = !m_seekQueue.empty();
    // Only the newest target counts, and a seek that plays wins over plain ones. Drags to 1000 and
    // 2000 ms followed by a release at 3000 while playing lead to one seek, to 3000 with play.
    const int target = play ? m_seekPlayQueue.back() : seek ? m_seekQueue.back() : 0;
    m_seekQueue.clear();
    m_seekPlayQueue.clear();
    if (play || seek) SeekTo(target, play);
}

void KOV_CPanelLogPlay::Skip(int direction, int count) {
    const int total = m_total;
    int& target = direction < 0 ? m_skipBackTarget : m_skipForwardTarget;
    // A count of 0 ends a series of skips: it seeks to the target reached so far and plays on
    // unless paused. Count 1 starts from the current position, and higher counts move the stored
    // target, because the position may lag behind the seeks.
    if (count == 0) {
        SeekTo(target, m_state != LOG_PLAY_PAUSED);
        return;
    }
    if (count == 1) {
        target = m_position + direction * SKIP_STEP_MS;
    } else {
        if (direction < 0 ? target == 0 : target == total) return;
        // The step grows by a second per ten counts: 2 to 10 move 1000 ms, 11 to 20 move 2000 ms,
        // and from 41 on it stays at 5000 ms.
        const int step = count < SKIP_LONG_COUNT ? (count + 9) / 10 * SKIP_STEP_MS : SKIP_LONG_STEP_MS;
        target += direction * step;
    }
    // std::clamp needs its upper bound not below the lower one, hence the max around the total.
    target = std::clamp(target, 0, std::max(total, 0));
    SeekTo(target, false);
}

void KOV_CPanelLogPlay::OnDialog(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    // Both parameters are addresses of the asker's variables, filled here on the panel's thread.
    // They must stay alive until the posted message arrives, whose first parameter tells whether
    // the dialog may open. While a log plays the answer is 0 and the pointer stays null.
    auto* out = reinterpret_cast<const void**>(wParam);
    auto* code = reinterpret_cast<int*>(lParam);
    if (out) *out = nullptr;
    const bool available = m_state != LOG_PLAY_PLAYING;
    int open = 0;
    switch (command) {
        case PANEL_CMD_KML_EXPORT:
            if (code) *code = -1;
            if (m_calendar && available) {
                if (out) *out = &m_calendar->items[REC_LIST_LOG];
                if (m_entry && m_state != LOG_PLAY_STOPPED && code) *code = m_entry->flatIndex;
                open = 1;
            }
            if (m_owner) m_owner->PostToWindow(MAIN_MSG_KML_DIALOG, open, 0);
            break;
        case PANEL_CMD_BACKUP:
            if (m_calendar && available) {
                if (out) *out = m_calendar;
                // Category and index share one int: category 2, index 5 gives 0x02000005. This
                // works while the index stays below 2^24.
                if (m_entry && code) *code = m_entry->category << 24 | m_entry->flatIndex;
                open = 1;
            }
            if (m_owner) m_owner->PostToWindow(MAIN_MSG_BACKUP_DIALOG, open, 0);
            break;
        default:
            if (m_entry && available) {
                if (out) *out = m_entry;
                open = 1;
            }
            if (m_owner) m_owner->PostToWindow(MAIN_MSG_REC_INFO_DIALOG, open, 0);
            break;
    }
}

void KOV_CPanelLogPlay::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    // Means that a playlist is open, paused or not; m_state tells those apart.
    const bool playing = !m_playList.empty();
    KOV_ILogPlayer* current = playing ? m_playList[static_cast<size_t>(m_current)].player.get() : nullptr;
    int file = 0;
    switch (command) {
        case PANEL_CMD_RESET:
        case PANEL_CMD_DRIVE_REMOVED:
        case PANEL_CMD_RESET_SOURCE:
            CloseEntry();
            // The calendar and its entries go with the source.
            m_calendar = nullptr;
            m_entry = nullptr;
            break;
        case PANEL_CMD_KML_EXPORT:
        case PANEL_CMD_BACKUP:
        case PANEL_CMD_REC_INFO: OnDialog(command, wParam, lParam); break;
        case PANEL_CMD_DATA_LOADED: m_calendar = PanelCalendar(); break;
        case PANEL_CMD_OPEN_ENTRY: OpenEntry(reinterpret_cast<const _KOV_SRecDayItem*>(wParam)); break;
        case PANEL_CMD_CLOSE_ENTRY:
            if (playing) CloseEntry();
            break;
        case PANEL_CMD_PREV_ENTRY:
        case PANEL_CMD_NEXT_ENTRY:
            if (playing) OpenAdjacent(command == PANEL_CMD_PREV_ENTRY ? -1 : +1);
            break;
        case PANEL_CMD_PLAY:
            if (!playing) break;
            current->Resume();
            m_state = LOG_PLAY_PLAYING;
            break;
        case PANEL_CMD_PAUSE:
            if (!playing) break;
            current->Pause();
            m_state = LOG_PLAY_PAUSED;
            break;
        case PANEL_CMD_SEEK_GRAB:
            // m_state is left alone on purpose: the release looks at it to decide whether playback
            // goes on after the drag.
            if (playing) current->Pause();
            break;
        case PANEL_CMD_SEEK_DRAG: SeekTo(static_cast<int>(wParam), false); break;
        case PANEL_CMD_SEEK_RELEASE: SeekTo(static_cast<int>(wParam), m_state != LOG_PLAY_PAUSED); break;
        case PANEL_CMD_SET_REPEAT:
            if (playing) Post(PANEL_ID_MOVIE_CONTROL, PANEL_CMD_REPEAT_CHANGED, wParam, 0);
            break;
        case PANEL_CMD_SKIP_BACK:
        case PANEL_CMD_SKIP_FORWARD:
            if (playing) Skip(command == PANEL_CMD_SKIP_BACK ? -1 : +1, static_cast<int>(wParam));
            break;
        case LOG_CMD_FILE_END:
            if (Current(wParam, &file)) OnFileEnd(file);
            break;
        case LOG_CMD_SEEK_DONE:
            if (Current(wParam, &file)) OnSeekDone();
            break;
        case LOG_CMD_INDEXED:
            if (Current(wParam, &file)) OnIndexed(file, static_cast<int>(lParam));
            break;
        default: break;
    }
}

int KOV_CPanelLogPlay::OnPlayNotify(int code, const void* payload, const _KOV_SLogPlayerCallback* cb) {
    auto* self = static_cast<KOV_CPanelLogPlay*>(cb->user);
    const auto* notice = static_cast<const _KOV_SLogPlayerNotify*>(payload);
    const WPARAM tag = Tag(self->m_generation, cb->userIndex);
    KOV_CPanelOwner* owner = self->m_owner;
    switch (code) {
        case LOGPLAYER_NOTIFY_PLAY:
            if (!notice || notice->status != 0) break;
            self->Post(PANEL_ID_MOVIE, PANEL_CMD_STILL_MODE, 0, 0);
            if (owner) owner->BroadcastCommand(PANEL_CMD_PLAYING, PANEL_ID_LOG_PLAY, 0);
            break;
        case LOGPLAYER_NOTIFY_RESUME:
        case LOGPLAYER_NOTIFY_PAUSE:
            if (notice && notice->status == 0 && owner)
                owner->BroadcastCommand(code == LOGPLAYER_NOTIFY_PAUSE ? PANEL_CMD_PAUSED : PANEL_CMD_PLAYING,
                                        PANEL_ID_LOG_PLAY, 0);
            break;
        case LOGPLAYER_NOTIFY_SEEK:
            // The exchange gives the requested time to a single sample, so the control bar shows
            // the place asked for instead of the sample's own time.
            if (notice && notice->status == 0) self->Distribute(notice->sample, self->m_lastSeekTarget.exchange(0));
            // Posted even for a failed status; otherwise the seek would count as in flight and
            // later requests would only queue.
            self->PostThreadCommand(LOG_CMD_SEEK_DONE, tag, 0);
            break;
        case LOGPLAYER_NOTIFY_ERROR:
            // A failed command answers nothing else: a seek in flight ends here.
            LOG_WARN("logplay", "log player %d reported a failed command", cb->userIndex);
            self->PostThreadCommand(LOG_CMD_SEEK_DONE, tag, 0);
            break;
        case LOGPLAYER_NOTIFY_SAMPLE:
            if (notice && notice->status == 0) self->Distribute(notice->sample, -1);
            break;
        case LOGPLAYER_NOTIFY_END:
            self->Post(PANEL_ID_MOVIE, PANEL_CMD_STILL_END, 0, 0);
            self->PostThreadCommand(LOG_CMD_FILE_END, tag, 0);
            break;
        default: break;
    }
    return 0;
}

int KOV_CPanelLogPlay::OnReadAhead(int code, const void* payload, const _KOV_SLogPlayerCallback* cb) {
    auto* self = static_cast<KOV_CPanelLogPlay*>(cb->user);
    const auto* notice = static_cast<const _KOV_SLogPlayerNotify*>(payload);
    KOV_CPanelRecInfoData& store = PanelRecInfoData();
    if (code == LOGPLAYER_NOTIFY_INDEXED && notice && notice->status == 0) {
        // Each record is stored with two times, the one on the entry's timeline and the one within
        // its file.
        store.AppendRecord(cb->userIndex, self->m_readAheadStart + notice->sample.time, notice->sample.time,
                           &notice->sample.record);
    } else if (code == LOGPLAYER_NOTIFY_INDEX_END) {
        // The order matters: the list is committed before the panels are told to fetch it, and the
        // index command follows the blocks, so playback cannot begin before they are queued.
        store.CommitFileList();
        for (int panel : BLOCK_PANELS) self->Post(panel, PANEL_CMD_RECORD_BLOCK, static_cast<WPARAM>(cb->userIndex), 0);
        for (int panel : BLOCK_PANELS)
            self->Post(panel, PANEL_CMD_RECORD_BLOCKS_DONE, static_cast<WPARAM>(cb->userIndex), 0);
        const int endTime = notice ? notice->sample.time : 0;
        self->PostThreadCommand(LOG_CMD_INDEXED, Tag(self->m_generation, cb->userIndex), endTime);
    }
    return 0;
}

int KOV_CPanelLogPlay::OnRecordDone(int panelId, LPARAM user) {
    auto* self = reinterpret_cast<KOV_CPanelLogPlay*>(user);
    const int bit = 1 << PanelIdSlot(panelId);
    // fetch_or returns the mask as it was, so answers arriving together still yield one completing
    // call. A repeated answer finds the mask already full and returns 0.
    const int before = self->m_doneMask.fetch_or(bit);
    // Only the answer that completes the set asks for the repaint.
    return before != RECORD_PANELS_MASK && (before | bit) == RECORD_PANELS_MASK;
}

void KOV_CPanelLogPlay::Distribute(const _KOV_SLogSample& sample, int shownTime) {
    // A sample 1500 ms into a file that starts at 60000 is at 61500 on the timeline. A shownTime
    // of 0 or -1 makes the control bar show this position.
    const int position = m_fileStart + sample.time;
    m_position = position;
    Post(PANEL_ID_MOVIE_CONTROL, PANEL_CMD_PLAY_TIME, static_cast<WPARAM>(m_total.load()),
         shownTime > 0 ? shownTime : position);
    // The store is updated first because the commands below carry no record: the map, for one,
    // reads the current record from the store when its command arrives.
    PanelRecInfoData().SetCurrentRecord(&sample.record, position, sample.time);
    // Emptied before the updates go out, so that no answer to this sample is wiped.
    m_doneMask = 0;
    for (int panel : RECORD_PANELS)
        Post(panel, PANEL_CMD_UPDATE_RECORD, reinterpret_cast<WPARAM>(&KOV_CPanelLogPlay::OnRecordDone),
             reinterpret_cast<LPARAM>(this));
    Post(PANEL_ID_MAP, PANEL_CMD_UPDATE_RECORD, 0, 0);
    if (m_owner) m_owner->PostToPanel(PANEL_SLOT_DEBUG_INFO, PANEL_CMD_UPDATE_RECORD, 0, 0);
    AskForStill(sample.record);
}

void KOV_CPanelLogPlay::AskForStill(const _KOV_SRecInfo& record) {
    const char* name = record.FileName();
    if (!name || !*name) return;
    std::wstring wide;
    if (!plat::Cp932ToWide(name, wide)) {
        LOG_WARN("logplay", "movie name of a log record is not CP932 text");
        return;
    }
    std::string path;
    if (!JoinTailPath(m_root, wide, &path)) return;
    // The movie panel gets its own copy: this sample's buffer is reused by the next one.
    const int picture = record.source == REC_SOURCE_FRAME ? record.fileBlock.frame.pictureNumber : 0;
    PostShowStill(m_owner, path.c_str(), picture);
}

bool LogPlays(KOV_CPanelOwner& owner) {
    // The cast yields null for an empty slot or a panel of another class, and both count as not
    // playing. A paused log still counts as playing.
    const auto* panel = dynamic_cast<const KOV_CPanelLogPlay*>(owner.GetEntry(PANEL_SLOT_LOG_PLAY).panel);
    return panel && panel->State() != LOG_PLAY_STOPPED;
}
