// The playlist of the open entry: its files probed and opened, the background
// job that learns the other files' lengths and scans every file's data frames
// into the record store, and the step from one file or entry to the next.
#include "panels/panelMovie.h"

#include "panels/panelMovieParts.h"
#include "platform/codePage.h"
#include "recording/panelRecInfoData.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"

#include <chrono>
#include <cstring>
#include <utility>

using panelmovie::CloseDecoder;
using panelmovie::Self;

namespace {
constexpr int kFileWaitMs = 1000;
}  // namespace

int KOV_CPanelMovie::PlaylistSize() {
    std::lock_guard lk(m_playlistLock);
    return static_cast<int>(m_playlist.size());
}

std::unique_ptr<_KOV_SPlaylistEntry> KOV_CPanelMovie::ProbePlayable(const std::vector<_KOV_SRecPathItem>& files,
                                                                    int index, int streams, DecoderCallback callback,
                                                                    void* user) {
    try {
        return ProbeFile(files[static_cast<size_t>(index)], index, streams, callback, user);
    } catch (const std::exception& e) {
        if (panelmovie::NoMediaLibraries(e)) throw;  // no other file opens either
        std::string path;
        plat::WideToUtf8(files[static_cast<size_t>(index)].path, path, plat::Invalid::Replace);
        // a file that plays may still carry no data stream: it only has no records
        LOG_WARN("movie", "file %d of the entry %s (%s): %s", index,
                 streams == DECODER_STREAM_DATA ? "has no data" : "cannot be played and is skipped", path.c_str(),
                 DescribeCurrentException().c_str());
        return nullptr;
    }
}

std::unique_ptr<_KOV_SPlaylistEntry> KOV_CPanelMovie::ProbeFile(const _KOV_SRecPathItem& item, int index, int streams,
                                                                DecoderCallback callback, void* user) {
    std::string path;
    if (!plat::WideToUtf8(item.path, path) || path.size() >= MOVIE_PATH_MAX) {
        LOG_WARN("movie", "movie path of file %d refused", index);
        throw KOV_EPanelException(PANEL_ERR_ARGUMENT);
    }
    std::unique_ptr<KOV_IDecoder> decoder(m_makeDecoder());
    if (!decoder) throw KOV_EPanelException(PANEL_ERR_CREATE);
    auto entry = std::make_unique<_KOV_SPlaylistEntry>();
    std::memcpy(entry->path, path.c_str(), path.size() + 1);
    const int slot = decoder->Open(entry->path, streams);
    decoder->GetInfo(slot, &entry->info);
    decoder->Close();
    entry->client = {slot, m_frameDrawer, DECODER_SCALE_NATIVE, callback, user, index, item.startOffset};
    entry->startOffset = item.startOffset;
    entry->length = entry->info.durationMs - item.startOffset;
    entry->decoder = decoder.release();
    return entry;
}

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
    m_presenter->Update([fps](MovieShared& s) {
        s.fileFps = fps;
        s.frameCounter = 0;
        ++s.decoderGeneration;
        ++s.playGeneration;
    });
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
    // A file that cannot be played is skipped; the entry plays from the first one that can.
    std::unique_ptr<_KOV_SPlaylistEntry> first;
    try {
        for (size_t i = 0; i < entry->files.size() && !first; ++i)
            first = ProbePlayable(entry->files, static_cast<int>(i), DECODER_STREAM_ALL,
                                  &KOV_CMoviePresenter::OnDecoderEvent, m_presenter->DecoderUser());
    } catch (const std::exception&) {  // only the media libraries' failure comes through
        LOG_WARN("movie", "the entry is not played: the media libraries could not be loaded");
        EndPlayOnFailure(PLAY_FAILURE_LIBRARIES);
        return;
    }
    if (!first) {
        LOG_WARN("movie", "no file of the entry can be played");
        EndPlayOnFailure(PLAY_FAILURE_READ);
        return;
    }
    m_entry = entry;
    // The control bar shows the new length from its start at once, not the
    // last entry's place until the first picture; a seek target of the last
    // entry that never got its answer must not come with this entry's.
    const int total = m_presenter->Update([entry](MovieShared& s) {
        s.total = entry->duration * 1000;
        s.fileStart = 0;
        s.position = 0;
        s.lastSeekTarget = 0;
        return s.total;
    });
    PostToControl(PANEL_CMD_PLAY_TIME, static_cast<WPARAM>(total), 0);
    {
        std::lock_guard lk(m_playlistLock);
        m_playlist.push_back(std::move(first));
    }
    if (!StartCurrentFile(*m_playlist.front())) return;
    m_frameDrawer->CreateFrameBuffers(m_currentFile.info.width, m_currentFile.info.height);
    m_transform.FitPicture(m_currentFile.info.width, m_currentFile.info.height);
    SendPictureRect();
    StartDecoder();
    m_presenter->Update([](MovieShared& s) {
        s.speedIndex = SPEED_INDEX_NORMAL;
        s.drawBacklog = 0;
    });
    PostToControl(PANEL_CMD_SPEED_CHANGED, SPEED_INDEX_NORMAL, 0);
    m_surface->SetStretchQuality(STRETCH_QUALITY_HIGH);
    if (m_currentFile.startOffset != 0) m_currentFile.decoder->SeekToTimeAndPlay(m_currentFile.startOffset, 0, 0);
    else m_currentFile.decoder->Play();
    if (m_owner) m_owner->PostToPanel(PANEL_SLOT_MEDIA_LIST, PANEL_CMD_MARK_ENTRY, reinterpret_cast<WPARAM>(entry), 0);
    m_presenter->SetPlayState(PLAY_STATE_PLAYING);
    m_mode = MOVIE_MODE_PLAYLIST;
    if (m_owner) m_owner->PostToWindow(MAIN_MSG_ENABLE_STILL_PICTURE, 1, 0);

    // The job gets the entry's files as they are now: the calendar they came
    // from may be rebuilt or released while it still works.
    int generation;
    {
        std::lock_guard lk(m_jobLock);
        m_jobFiles = entry->files;
        m_jobBusy = true;
        generation = Shared().entryGeneration;
    }
    if (!m_background.PostThreadCommand(MOVIE_CMD_LOAD_ENTRY, static_cast<WPARAM>(generation), 0)) {
        LOG_WARN("movie", "background job not reached: the other files of the entry are not loaded");
        EndJob(generation, -1);
    }
}

bool KOV_CPanelMovie::WaitBackgroundIdle(int ms) {
    std::unique_lock lk(m_jobLock);
    return m_jobIdle.wait_for(lk, std::chrono::milliseconds(ms), [this] { return !m_jobBusy; });
}

// Closes every decoder of the entry at once: a job still busy with one of its
// files is not waited for (a card that went away may hold it for long), it
// throws away what it finds.
void KOV_CPanelMovie::ClosePlaylist() {
    {
        std::lock_guard lk(m_jobLock);
        m_presenter->Update([](MovieShared& s) { ++s.entryGeneration; });
        m_jobBusy = false;
    }
    m_jobIdle.notify_all();
    SetFastTimer(false);
    EntryList playlist, dataLoad;
    {
        std::lock_guard lk(m_playlistLock);
        playlist.swap(m_playlist);
    }
    {
        std::lock_guard lk(m_scanLock);
        dataLoad.swap(m_dataLoad);
    }
    for (auto& e : playlist) CloseDecoder(e->decoder);
    m_currentFile = _KOV_SPlaylistEntry{};
    // The frame buffers stay for the next entry, which most often has this
    // one's size; no decoder writes into them any more.
    m_still->Close();
    for (auto& e : dataLoad) CloseDecoder(e->decoder);
    m_seek.Reset();
    LetGoOfPicture();
    m_buffersGeneration = m_presenter->Update([](MovieShared& s) {
        ++s.playGeneration;
        return ++s.decoderGeneration;
    });
}

int KOV_CPanelMovie::BackgroundThreadMain(INT_PTR) {
    int command = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    while (m_background.GetThreadCommand(&command, &wParam, &lParam) != MT_RESULT_QUIT) {
        if (command == MOVIE_CMD_SCAN_FROM) {
            ScanFrom(static_cast<size_t>(wParam), static_cast<int>(lParam));
            continue;
        }
        if (command != MOVIE_CMD_LOAD_ENTRY) continue;
        const int generation = static_cast<int>(wParam);
        std::vector<_KOV_SRecPathItem> files;
        {
            std::lock_guard lk(m_jobLock);
            if (generation != Shared().entryGeneration) continue;  // closed before the job began
            files.swap(m_jobFiles);
        }
        int total = -1;
        try {
            total = LoadEntryInBackground(files, generation);
        } catch (const std::exception& e) {
            LOG_WARN("movie", "loading the entry's files stopped: %s", e.what());
        }
        EndJob(generation, total);
    }
    return 0;
}

void KOV_CPanelMovie::EndJob(int generation, int total) {
    {
        std::lock_guard lk(m_jobLock);
        if (generation != Shared().entryGeneration) return;
        m_jobBusy = false;
    }
    m_jobIdle.notify_all();
    // Whoever hears the total finds the files known.
    if (total >= 0) PostThreadCommand(MOVIE_CMD_TOTAL_KNOWN, static_cast<WPARAM>(total), generation);
    // Seeks made while the files were loading wait for this.
    if (!PostThreadCommand(MOVIE_CMD_BACKGROUND_IDLE, 0, 0))
        LOG_WARN("movie", "panel not told the entry's files are loaded: a waiting seek is lost");
}

bool KOV_CPanelMovie::KeepForEntry(std::mutex& lock, EntryList& list, std::unique_ptr<_KOV_SPlaylistEntry> entry,
                                   int generation) {
    {
        std::lock_guard lk(lock);
        if (generation == Shared().entryGeneration) {
            list.push_back(std::move(entry));
            return true;
        }
    }
    CloseDecoder(entry->decoder);
    return false;
}

int KOV_CPanelMovie::LoadEntryInBackground(const std::vector<_KOV_SRecPathItem>& files, int generation) {
    int total, first;
    {
        std::lock_guard lk(m_playlistLock);
        if (m_playlist.empty() || generation != Shared().entryGeneration) return -1;
        total = m_playlist.front()->length;
        first = m_playlist.front()->client.user2;
    }
    const int count = static_cast<int>(files.size());
    for (int i = first + 1; i < count; ++i) {
        auto probed = ProbePlayable(files, i, DECODER_STREAM_ALL, &KOV_CMoviePresenter::OnDecoderEvent,
                                    m_presenter->DecoderUser());
        if (!probed) continue;
        total += probed->length;
        if (!KeepForEntry(m_playlistLock, m_playlist, std::move(probed), generation)) return -1;
    }
    // The data list keeps one place per file (the scan finds a file by its
    // index); a file that cannot be read has no decoder and is passed over.
    for (int i = 0; i < count; ++i) {
        auto probed = ProbePlayable(files, i, DECODER_STREAM_DATA, &KOV_CPanelMovie::OnDataScanEvent, this);
        if (!probed) {
            probed = std::make_unique<_KOV_SPlaylistEntry>();
            probed->client.user2 = i;
        }
        if (!KeepForEntry(m_scanLock, m_dataLoad, std::move(probed), generation)) return -1;
    }
    {
        std::lock_guard lk(m_scanLock);
        if (generation != Shared().entryGeneration) return -1;
        m_scanOffset = 0;
    }
    ScanFrom(0, generation);
    return total;
}

// The file opens outside the scan lock: closing the entry takes that lock and
// must not wait for a card that no longer answers. Meanwhile the decoder is
// this thread's alone.
void KOV_CPanelMovie::ScanFrom(size_t index, int generation) {
    const size_t first = index;
    for (;; ++index) {
        KOV_IDecoder* decoder = nullptr;
        _KOV_SPlaylistEntry file;
        {
            std::lock_guard lk(m_scanLock);
            if (generation != Shared().entryGeneration) return;
            if (index >= m_dataLoad.size()) {
                if (first > 0) PostToRecordPanels(PANEL_CMD_RECORD_BLOCK, 0, 1);
                PostThreadCommand(MOVIE_CMD_BLOCKS_DONE, 0, generation);
                return;
            }
            std::swap(decoder, m_dataLoad[index]->decoder);
            file = *m_dataLoad[index];
        }
        if (!decoder) continue;
        try {
            file.client.slot = decoder->Open(file.path, DECODER_STREAM_DATA);
        } catch (const std::exception& e) {
            LOG_WARN("movie", "data of file %zu not scanned: %s", index, e.what());
            CloseDecoder(decoder);
            continue;
        }
        bool current, started = false;
        {
            std::lock_guard lk(m_scanLock);
            current = generation == Shared().entryGeneration;
            if (current) {
                _KOV_SPlaylistEntry& e = *m_dataLoad[index];
                e.decoder = std::exchange(decoder, nullptr);
                e.client.slot = file.client.slot;
                PanelRecInfoData().BeginFileList(static_cast<int>(index), e.length);
                m_scanZero = MOVIE_UNKNOWN_ZERO;
                try {
                    e.decoder->StartDataScan(&e.client, 1, e.startOffset);
                    started = true;
                } catch (const std::exception& ex) {
                    LOG_WARN("movie", "data of file %zu not scanned: %s", index, ex.what());
                }
            }
        }
        CloseDecoder(decoder);  // opened for an entry closed meanwhile
        if (started || !current) return;
    }
}

void KOV_CPanelMovie::OnEndOfFile(WPARAM index, LPARAM generation) {
    if (m_mode != MOVIE_MODE_PLAYLIST || !m_currentFile.decoder ||
        static_cast<int>(index) != m_currentFile.client.user2 ||
        static_cast<int>(generation) != Shared().playGeneration) {
        LOG_WARN("movie", "end of file %d of an earlier play ignored", static_cast<int>(index));
        return;
    }
    m_currentFile.decoder->Close();
    const int length = m_currentFile.length;
    m_presenter->Update([length](MovieShared& s) { s.fileStart += length; });
    // The background job may still be appending the next files. A card that
    // went away may hold it for long: the entry goes on with the files known.
    if (!WaitBackgroundIdle(kFileWaitMs))
        LOG_WARN("movie", "the entry's files still loading %d ms after the end of a file; going on with those known",
                 kFileWaitMs);
    // The next file that plays: files that cannot be played are not in the list.
    const _KOV_SPlaylistEntry* next = nullptr;
    {
        std::lock_guard lk(m_playlistLock);
        for (const auto& e : m_playlist)
            if (e->client.user2 > m_currentFile.client.user2) {
                next = e.get();
                break;
            }
    }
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
    const MovieShared before = m_presenter->Update([](MovieShared& s) {
        const MovieShared old = s;
        s.position = s.total;
        return old;
    });
    if (before.position != before.total)
        PostToControl(PANEL_CMD_PLAY_TIME, static_cast<WPARAM>(before.total), before.total);
    int playMode = g_SettingValue.GetPlayMode();
    // Without a calendar there is no next entry: stop at the start instead of on a dead player.
    if (playMode == PLAY_MODE_CONTINUE && !m_calendar) playMode = PLAY_MODE_ONE_TIME;
    switch (playMode) {
        case PLAY_MODE_CONTINUE: StepEntry(1); break;
        case PLAY_MODE_ONE_TIME: {
            SetFastTimer(false);
            if (m_owner) m_owner->BroadcastCommand(PANEL_CMD_PAUSED, PANEL_ID_MOVIE, 0);
            m_presenter->SetPlayState(PLAY_STATE_PAUSED);
            DropTransforms();
            const _KOV_SPlaylistEntry* first = nullptr;
            {
                std::lock_guard lk(m_playlistLock);
                if (!m_playlist.empty()) first = m_playlist.front().get();
            }
            if (!first || !StartCurrentFile(*first)) break;
            ReconfigureFor(m_currentFile.info);
            StartDecoder();
            m_currentFile.decoder->Cue();
            m_currentFile.decoder->SeekToTime(m_currentFile.startOffset);
            m_presenter->Update([](MovieShared& s) {
                s.fileStart = 0;
                s.position = 0;
            });
            break;
        }
        case PLAY_MODE_REPEAT: OpenEntry(m_entry); break;
        default: break;
    }
}

void KOV_CPanelMovie::StepEntry(int direction) {
    if (!m_currentFile.decoder || !m_calendar || !m_entry) return;
    const int category = m_entry->category;
    if (category < 0 || category >= REC_LIST_COUNT) return;
    const auto& items = m_calendar->items[category];
    const int n = static_cast<int>(items.size());
    const int at = m_entry->flatIndex;
    if (n == 0 || at < 0 || at >= n || items[at] != m_entry) {
        LOG_WARN("movie", "current entry is not in the calendar; no %s entry", direction > 0 ? "next" : "previous");
        return;
    }
    OpenEntry(items[(at + direction + n) % n]);
}

FileChoice KOV_CPanelMovie::SelectFileAt(int ms, int* fileMs) {
    if (!m_currentFile.decoder) return FILE_CHOICE_NONE;
    // Tried once: waiting here would stall the panel for as long as the
    // files take to open.
    if (!WaitBackgroundIdle(0)) return FILE_CHOICE_LATER;
    if (ms < 0) ms = 0;
    if (ms > Shared().total) return FILE_CHOICE_NONE;
    int before = 0;
    const _KOV_SPlaylistEntry* chosen;
    {
        std::lock_guard lk(m_playlistLock);
        chosen = EntryAt(ms, &before);
    }
    if (!chosen) return FILE_CHOICE_NONE;
    if (chosen->client.user2 != m_currentFile.client.user2) {
        m_currentFile.decoder->Close();
        if (!StartCurrentFile(*chosen)) return FILE_CHOICE_NONE;
        ReconfigureFor(m_currentFile.info);
        StartDecoder();
    }
    m_presenter->Update([before](MovieShared& s) {
        s.fileStart = before;
        ++s.playGeneration;
    });
    *fileMs = m_currentFile.startOffset + ms - before;
    return FILE_CHOICE_MADE;
}

// Under the playlist lock.
const _KOV_SPlaylistEntry* KOV_CPanelMovie::EntryAt(int ms, int* start) const {
    int before = 0;
    for (const auto& e : m_playlist) {
        if (before + e->length >= ms) {
            *start = before;
            return e.get();
        }
        before += e->length;
    }
    return nullptr;
}

std::string KOV_CPanelMovie::FileAt(int ms, int* start) {
    std::lock_guard lk(m_playlistLock);
    // A seek to a file's end selects that file; a picture shown at the
    // boundary is the next file's first.
    const _KOV_SPlaylistEntry* entry = EntryAt(ms + 1, start);
    return entry ? entry->path : "";
}

int KOV_CPanelMovie::OnDataScanEvent(int code, const void* payload, const _KOV_SDecoderClient* client) {
    return Self(client)->OnScanEvent(code, payload, client);
}

int KOV_CPanelMovie::OnScanEvent(int code, const void* payload, const _KOV_SDecoderClient* client) {
    if (code == DECODER_NOTIFY_ERROR) {
        // The scan's end follows: the scan goes on with the next file.
        LOG_WARN("movie", "the data scan of file %d failed (notice %d, status %d)", client->user2, code,
                 static_cast<const _KOV_SDecoderStatus*>(payload)->status);
        return 0;
    }
    std::lock_guard lk(m_scanLock);
    // Once the entry is closed its list is another one's or empty.
    const size_t index = static_cast<size_t>(client->user2);
    if (index >= m_dataLoad.size()) return -1;
    KOV_CPanelRecInfoData& store = PanelRecInfoData();
    if (code == DECODER_NOTIFY_DATA) {
        const auto* d = static_cast<const _KOV_SDecoderDataNotify*>(payload);
        if (d->status != 0) {
            PostThreadCommand(MOVIE_CMD_BLOCKS_DONE, 0, Shared().entryGeneration);
            return 0;
        }
        if (d->end) return 0;
        if (m_scanZero == MOVIE_UNKNOWN_ZERO) {
            m_scanZero = d->timeMs;
            m_presenter->NoteZeroTime(index, d->timeMs);
        }
        const int fileTime = d->timeMs - m_scanZero;
        store.AppendFrame(static_cast<int>(index), m_scanOffset + fileTime, fileTime, d->data, d->dataSize);
        return 0;
    }
    if (code != DECODER_NOTIFY_SCAN_END) return 0;
    store.CommitFileList();
    PostToRecordPanels(PANEL_CMD_RECORD_BLOCK, index, 0);
    m_scanOffset += m_dataLoad[index]->length;
    const int generation = Shared().entryGeneration;
    PostThreadCommand(MOVIE_CMD_SCAN_FILE_DONE, index, generation);
    if (!m_background.PostThreadCommand(MOVIE_CMD_SCAN_FROM, index + 1, generation))
        LOG_WARN("movie", "data of the files after file %zu not scanned: the background job is gone", index);
    return 0;
}
