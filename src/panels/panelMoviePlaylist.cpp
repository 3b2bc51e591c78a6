// The open entry's play: opening and closing it, the current file, the step
// from one file or entry to the next, and the file a seek target lies in.
#include "panels/panelMovie.h"

#include "panels/panelMovieParts.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"

namespace {
constexpr int kFileWaitMs = 1000;
}  // namespace

bool KOV_CPanelMovie::StartCurrentFile(const _KOV_SPlaylistEntry& entry) {
    m_currentFile = entry;
    try {
        m_currentFile.client.slot = m_currentFile.decoder->Open(m_currentFile.path, DECODER_STREAM_ALL);
    } catch (const std::exception& e) {
        LOG_WARN("movie", "file %d of the entry can no longer be opened (%s): %s; the play ends", entry.client.user2,
                 entry.path, DescribeCurrentException().c_str());
        EndPlayOnFailure(panelmovie::NoMediaLibraries(e) ? PLAY_FAILURE_LIBRARIES : PLAY_FAILURE_READ);
        return false;
    }
    const int fps = m_currentFile.info.fps > 0 ? m_currentFile.info.fps : 1;
    m_presenter->FileStarted(fps);
    m_seek.DecoderChanged();
    return true;
}

void KOV_CPanelMovie::OpenEntry(const _KOV_SRecDayItem* entry) {
    if (!entry || entry->files.empty()) {
        LOG_WARN("movie", "entry without files ignored");
        return;
    }
    SetFastTimer(false);
    DropTransforms();
    ClosePlaylist();
    // Until the entry's first picture the panels would show the last entry's record.
    ClearRecordPanels();
    m_presenter->ResetFigures();
    m_presenter->ResetZeroTimes(entry->files.size());
    const _KOV_SPlaylistEntry* first;
    size_t damaged = 0;
    try {
        first = m_playlist->Begin(entry->files, &damaged);
    } catch (const std::exception&) {  // only the media libraries' failure comes through
        LOG_WARN("movie", "the entry is not played: the media libraries could not be loaded");
        EndPlayOnFailure(PLAY_FAILURE_LIBRARIES);
        return;
    }
    if (!first) {
        // the user heard of damaged movies already
        if (damaged == entry->files.size()) EndPlay();
        else EndPlayOnFailure(PLAY_FAILURE_READ);
        return;
    }
    m_entry = entry;
    // The control bar shows the new length from its start at once, not the
    // last entry's place until the first picture.
    const int total = entry->duration * 1000;
    m_presenter->EntryOpened(total);
    PostToControl(PANEL_CMD_PLAY_TIME, static_cast<WPARAM>(total), 0);
    if (!StartCurrentFile(*first)) return;
    m_frameDrawer->CreateFrameBuffers(m_currentFile.info.width, m_currentFile.info.height);
    m_transform.FitPicture(m_currentFile.info.width, m_currentFile.info.height);
    SendPictureRect();
    StartDecoder();
    m_presenter->EntryStarted();
    PostToControl(PANEL_CMD_SPEED_CHANGED, SPEED_INDEX_NORMAL, 0);
    m_surface->SetStretchQuality(STRETCH_QUALITY_HIGH);
    if (m_currentFile.startOffset != 0) m_currentFile.decoder->SeekToTimeAndPlay(m_currentFile.startOffset, 0, 0);
    else m_currentFile.decoder->Play();
    if (m_owner) m_owner->PostToPanel(PANEL_SLOT_MEDIA_LIST, PANEL_CMD_MARK_ENTRY, reinterpret_cast<WPARAM>(entry), 0);
    m_presenter->SetPlayState(PLAY_STATE_PLAYING);
    m_mode = MOVIE_MODE_PLAYLIST;
    if (m_owner) m_owner->PostToWindow(MAIN_MSG_ENABLE_STILL_PICTURE, 1, 0);

    m_playlist->LoadRest(entry->files);
}

// Closes every decoder of the entry at once: a job still busy with one of its
// files is not waited for (a card that went away may hold it for long), it
// throws away what it finds.
void KOV_CPanelMovie::ClosePlaylist() {
    m_playlist->Close();
    SetFastTimer(false);
    m_currentFile = _KOV_SPlaylistEntry{};
    // The frame buffers stay for the next entry, which most often has this
    // one's size; no decoder writes into them any more.
    m_still->Close();
    m_seek.Reset();
    LetGoOfPicture();
    m_buffersGeneration = m_presenter->PlaylistClosed();
}

void KOV_CPanelMovie::OnEndOfFile(WPARAM index, LPARAM generation) {
    if (m_mode != MOVIE_MODE_PLAYLIST || !m_currentFile.decoder ||
        static_cast<int>(index) != m_currentFile.client.user2 ||
        static_cast<int>(generation) != Shared().playGeneration) {
        LOG_WARN("movie", "end of file %d of an earlier play ignored", static_cast<int>(index));
        return;
    }
    m_currentFile.decoder->Close();
    // It came to its end, or could not be read on, before its first picture:
    // the user hears of a damaged movie, and the entry goes on.
    const int file = m_currentFile.client.user2;
    if (!Shared().filePictured && m_entry && file >= 0 && static_cast<size_t>(file) < m_entry->files.size())
        m_playlist->TellDamaged(m_entry->files[static_cast<size_t>(file)], "its play ended before its first picture");
    const int length = m_currentFile.length;
    m_presenter->FileEnded(length);
    // The background job may still be appending the next files. A card that
    // went away may hold it for long: the entry goes on with the files known.
    if (!m_playlist->WaitBackgroundIdle(kFileWaitMs))
        LOG_WARN("movie", "the entry's files still loading %d ms after the end of a file; going on with those known",
                 kFileWaitMs);
    const _KOV_SPlaylistEntry* next = m_playlist->After(m_currentFile.client.user2);
    if (!next) {
        OnEndOfEntry();
        return;
    }
    if (!StartCurrentFile(*next)) return;
    ReconfigureFor(m_currentFile.info);
    StartDecoder();
    const int speed = Shared().speedIndex;
    const int mode = SpeedMode(speed), percent = SpeedPercent(speed);
    if (m_currentFile.startOffset != 0)
        m_currentFile.decoder->SeekToTimeAndPlay(m_currentFile.startOffset, mode, percent);
    else m_currentFile.decoder->PlayAtSpeed(mode, percent);
}

void KOV_CPanelMovie::OnEndOfEntry() {
    const MovieShared before = m_presenter->EntryEnded();
    if (before.position != before.total)
        PostToControl(PANEL_CMD_PLAY_TIME, static_cast<WPARAM>(before.total), before.total);
    int playMode = g_SettingValue.GetPlayMode();
    // Without a calendar there is no next entry: stop at the start instead of on a dead player.
    if (playMode == PLAY_MODE_CONTINUE && !m_calendar) playMode = PLAY_MODE_ONE_TIME;
    // Entries without a picture to show (their movies damaged) are not
    // played round and round: the play ends when the entries played on came
    // back to the first of them that showed none since one did.
    if (before.entryPictured) m_quietFrom = nullptr;
    else if (!m_quietFrom) m_quietFrom = m_entry;
    const auto playOn = [this](const _KOV_SRecDayItem* next) {
        if (!next) return;
        if (next == m_quietFrom) EndPlay();
        else OpenEntry(next);
    };
    switch (playMode) {
        case PLAY_MODE_CONTINUE: playOn(EntryBeside(1)); break;
        case PLAY_MODE_ONE_TIME: {
            SetFastTimer(false);
            if (m_owner) m_owner->BroadcastCommand(PANEL_CMD_PAUSED, PANEL_ID_MOVIE, 0);
            m_presenter->SetPlayState(PLAY_STATE_PAUSED);
            DropTransforms();
            const _KOV_SPlaylistEntry* first = m_playlist->First();
            if (!first || !StartCurrentFile(*first)) break;
            ReconfigureFor(m_currentFile.info);
            StartDecoder();
            m_currentFile.decoder->Cue();
            m_currentFile.decoder->SeekToTime(m_currentFile.startOffset);
            m_presenter->Rewound();
            break;
        }
        case PLAY_MODE_REPEAT: playOn(m_entry); break;
        default: break;
    }
}

void KOV_CPanelMovie::StepEntry(int direction) {
    if (!m_currentFile.decoder) return;
    if (const _KOV_SRecDayItem* entry = EntryBeside(direction)) OpenEntry(entry);
}

const _KOV_SRecDayItem* KOV_CPanelMovie::EntryBeside(int direction) const {
    if (!m_calendar || !m_entry) return nullptr;
    const int category = m_entry->category;
    if (category < 0 || category >= REC_LIST_COUNT) return nullptr;
    const auto& items = m_calendar->items[category];
    const int n = static_cast<int>(items.size());
    const int at = m_entry->flatIndex;
    if (n == 0 || at < 0 || at >= n || items[at] != m_entry) {
        LOG_WARN("movie", "current entry is not in the calendar; no %s entry", direction > 0 ? "next" : "previous");
        return nullptr;
    }
    return items[(at + direction + n) % n];
}

FileChoice KOV_CPanelMovie::SelectFileAt(int ms, int* fileMs) {
    if (!m_currentFile.decoder) return FILE_CHOICE_NONE;
    // Tried once: waiting here would stall the panel for as long as the
    // files take to open.
    if (!m_playlist->WaitBackgroundIdle(0)) return FILE_CHOICE_LATER;
    if (ms < 0) ms = 0;
    if (ms > Shared().total) return FILE_CHOICE_NONE;
    int before = 0;
    const _KOV_SPlaylistEntry* chosen = m_playlist->EntryAt(ms, &before);
    if (!chosen) return FILE_CHOICE_NONE;
    if (chosen->client.user2 != m_currentFile.client.user2) {
        m_currentFile.decoder->Close();
        if (!StartCurrentFile(*chosen)) return FILE_CHOICE_NONE;
        ReconfigureFor(m_currentFile.info);
        StartDecoder();
    }
    m_presenter->FileSelected(before);
    *fileMs = m_currentFile.startOffset + ms - before;
    return FILE_CHOICE_MADE;
}
