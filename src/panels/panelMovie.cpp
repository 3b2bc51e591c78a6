#include "panels/panelMovie.h"

#include "panels/skinIndex.h"
#include "platform/codePage.h"
#include "panels/calendarSource.h"
#include "recording/panelRecInfoData.h"
#include "runtime/diagLog.h"
#include "runtime/settingValue.h"
#include "shell/objectFactory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {
constexpr int PIC_MOVIE_PRE_PLAY = 82;
constexpr int kUnknownZero = INT_MIN;
constexpr int kFileWaitMs = 1000;
const int kRecordPanelSlots[] = {PANEL_SLOT_ACC_GRAPH, PANEL_SLOT_ACC_PLOT, PANEL_SLOT_SPEED_METER,
                                 PANEL_SLOT_MOVIE_INFO, PANEL_SLOT_COMPASS};
const int kBlockPanelSlots[] = {PANEL_SLOT_ACC_GRAPH, PANEL_SLOT_ACC_PLOT, PANEL_SLOT_MAP};
// The part of a picture's paint that is the movie's own picture; the record
// panels' parts are their slots' bits.
constexpr int kPicturePart = 1 << PANEL_SLOT_MOVIE;
// A picture and the panels that show its record go to the screen in one paint.
const std::vector<int> kPaintedWithPicture = {PANEL_ID_MOVIE,       PANEL_ID_ACC_GRAPH,  PANEL_ID_ACC_PLOT,
                                              PANEL_ID_SPEED_METER, PANEL_ID_MOVIE_INFO, PANEL_ID_COMPASS};

KOV_CPanelMovie* Self(const _KOV_SDecoderClient* client) { return static_cast<KOV_CPanelMovie*>(client->user); }

void CloseDecoder(KOV_IDecoder* decoder) {
    if (!decoder) return;
    decoder->Close();
    delete decoder;
}
}  // namespace

int SpeedPercent(int speedIndex) {
    static const int kSlow[] = {12, 25, 50};
    return speedIndex >= 0 && speedIndex < 3 ? kSlow[speedIndex] : 100;
}

int SpeedMode(int speedIndex) { return speedIndex == SPEED_INDEX_NORMAL ? 0 : 1; }

int NextSpeedIndex(int oldIndex, int faster) {
    static const int kSlower[SPEED_INDEX_COUNT] = {3, 0, 1, 2, 3, 4, 5};
    static const int kFaster[SPEED_INDEX_COUNT] = {1, 2, 3, 4, 5, 6, 3};
    if (oldIndex < 0 || oldIndex >= SPEED_INDEX_COUNT) return SPEED_INDEX_NORMAL;
    return faster ? kFaster[oldIndex] : kSlower[oldIndex];
}

int FastJumpMs(int speedIndex) {
    switch (speedIndex) {
        case 4: return 200;
        case 5: return 400;
        case 6: return 800;
        default: return 0;
    }
}

int SkipStepMs(int count) { return count < 50 ? (count + 9) / 10 * 1000 : 5000; }

int PostShowStill(KOV_CPanelOwner* owner, const char* path, int packet) {
    if (!owner || !path) return 0;
    const size_t length = std::strlen(path);
    if (length >= MOVIE_PATH_MAX) {
        LOG_WARN("movie", "still picture path of %zu bytes refused", length);
        return 0;
    }
    char* copy = new char[length + 1];
    std::memcpy(copy, path, length + 1);
    if (owner->PostToPanel(PANEL_SLOT_MOVIE, PANEL_CMD_SHOW_STILL, reinterpret_cast<WPARAM>(copy), packet)) return 1;
    delete[] copy;
    return 0;
}

KOV_CPanelMovie::KOV_CPanelMovie(KOV_CPanelOwner* owner, DecoderMaker makeDecoder)
    : KOV_CCommandPanel(owner, PANEL_ID_MOVIE, 3), m_makeDecoder(std::move(makeDecoder)) {
    if (!m_makeDecoder) m_makeDecoder = [] { return CreateDecoder(); };
}

KOV_CPanelMovie::~KOV_CPanelMovie() {
    JoinThreads("movie panel");
    SetFastTimer(0);
    ClosePlaylist();
    // A job still opening a file lets go of it once the open returns.
    m_background.JoinThreads("movie background");
    CloseStillDecoders();
    if (m_prePlay && m_surface) m_surface->ReleasePicture(m_prePlay);
    m_prePlay = nullptr;
    delete m_frameDrawer;
}

void KOV_CPanelMovie::CreateSurface(int width, int height) {
    KOV_CCommandPanel::CreateSurface(width, height);
    m_transform.SetPanelSize(width, height);
    if (!m_frameDrawer) {
        m_frameDrawer = CreateDrawer();
        if (!m_frameDrawer) throw KOV_EPanelException(PANEL_ERR_CREATE);
    }
}

KOV_IAvDrawer* KOV_CPanelMovie::FrameDrawer() const { return m_frameDrawer; }

void KOV_CPanelMovie::OnInit() {
    m_background.StartThread(this, &KOV_CPanelMovie::BackgroundThreadMain, 0);
    m_prePlay = m_surface->LoadPicture(PIC_MOVIE_PRE_PLAY);
    RestoreTransform();
    Draw();
    m_surface->NextBuffer();
}

void KOV_CPanelMovie::Stop() { StopWithin(PANEL_RESET_WAIT_MS); }

void KOV_CPanelMovie::Resize(int width, int height) {
    SendThreadCommand(PANEL_CMD_RESIZE, static_cast<WPARAM>((width & 0xFFFF) | (height & 0xFFFF) << 16), 0,
                      PANEL_SYNC_WAIT_MS);
}

int KOV_CPanelMovie::PlaylistSize() {
    std::lock_guard lk(m_playlistLock);
    return static_cast<int>(m_playlist.size());
}

// ---------------------------------------------------------------- commands

void KOV_CPanelMovie::OnCommand(int command, WPARAM wParam, LPARAM lParam) {
    const bool playlist = m_mode == MOVIE_MODE_PLAYLIST && m_currentFile.decoder != nullptr;
    switch (command) {
        case PANEL_CMD_RESET:
        case OWNER_CMD_DRIVE_REMOVED:
        case PANEL_CMD_RESET_SOURCE: Reset(); break;
        case OWNER_CMD_SWAP_MOVIE_MAP:
        case PANEL_CMD_ZOOM_RECT:
        case PANEL_CMD_ZOOM:
        case PANEL_CMD_MOVE:
        case PANEL_CMD_ROTATE:
            if (HandleTransform(command, wParam, lParam)) Redraw();
            break;
        case OWNER_CMD_STILL_PICTURE:
        case OWNER_CMD_BACKUP:
        case OWNER_CMD_REC_INFO: AnswerTool(command, wParam, lParam); break;
        case PANEL_CMD_SCALING_QUALITY:
            m_surface->SetStretchQuality(static_cast<int>(wParam));
            Redraw();
            break;
        case PANEL_CMD_DATA_LOADED: m_calendar = PanelCalendar(); break;
        case PANEL_CMD_OPEN_ENTRY: {
            const auto* entry = reinterpret_cast<const _KOV_SRecDayItem*>(wParam);
            OpenEntry(entry);
            break;
        }
        case PANEL_CMD_CLOSE_ENTRY:
            m_mode = MOVIE_MODE_NONE;
            if (m_currentFile.decoder) {
                ClosePlaylist();
                ClearRecordPanels();
                if (m_owner) m_owner->PostToWindow(MAIN_MSG_ENABLE_STILL_PICTURE, 0, 0);
                Redraw();
            }
            break;
        case PANEL_CMD_PREV_ENTRY: StepEntry(-1); break;
        case PANEL_CMD_NEXT_ENTRY: StepEntry(1); break;
        case PANEL_CMD_PLAY:
            if (!playlist) break;
            m_currentFile.decoder->ResumeAtSpeed(SpeedMode(m_speedIndex), SpeedPercent(m_speedIndex));
            m_playState = PLAY_STATE_PLAYING;
            if (m_speedIndex > SPEED_INDEX_NORMAL) SetFastTimer(1);
            Redraw();
            break;
        case PANEL_CMD_PAUSE:
            if (!playlist) break;
            m_resumeAfterSeek = 0;
            SetFastTimer(0);
            m_speedIndex = SPEED_INDEX_NORMAL;
            PostToControl(PANEL_CMD_SPEED_CHANGED, SPEED_INDEX_NORMAL, 0);
            m_currentFile.decoder->Pause();
            m_playState = PLAY_STATE_PAUSED;
            Redraw();
            break;
        case PANEL_CMD_SEEK_GRAB:
            if (!playlist) break;
            m_resumeAfterSeek = 0;
            SetFastTimer(0);
            m_currentFile.decoder->Pause();
            Redraw();
            break;
        case PANEL_CMD_SEEK_DRAG:
            if (!playlist) break;
            SetFastTimer(0);
            SeekTo(static_cast<int>(wParam));
            break;
        case PANEL_CMD_SEEK_RELEASE:
            if (!playlist) break;
            if (m_playState == PLAY_STATE_PAUSED) {
                SeekTo(static_cast<int>(wParam));
            } else {
                // The drags waiting behind a seek in flight must not replay after the release.
                m_seekQueue.clear();
                ResumeAt(static_cast<int>(wParam));
            }
            break;
        case PANEL_CMD_CHANGE_SPEED:
            if (playlist) ChangeSpeed(wParam != 0);
            break;
        case PANEL_CMD_SET_REPEAT:
            if (playlist) PostToControl(PANEL_CMD_REPEAT_CHANGED, wParam, 0);
            break;
        case PANEL_CMD_SKIP_BACK:
            if (playlist) Skip(static_cast<int>(wParam), -1);
            break;
        case PANEL_CMD_SKIP_FORWARD:
            if (playlist) Skip(static_cast<int>(wParam), 1);
            break;
        case PANEL_CMD_STEP_FRAME:
            if (m_currentFile.decoder) m_currentFile.decoder->Step();
            break;
        case PANEL_CMD_FAST_TICK: OnFastTick(static_cast<int>(wParam), static_cast<int>(lParam)); break;
        case PANEL_CMD_STILL_MODE:
            // The stills share the frame buffers with the playlist's decoder.
            CloseStillDecoders();
            ClosePlaylist();
            m_mode = MOVIE_MODE_STILL;
            DropTransforms();
            break;
        case PANEL_CMD_SHOW_STILL: {
            std::unique_ptr<char[]> path(reinterpret_cast<char*>(wParam));
            if (path && ShowStill(path.get(), static_cast<int>(lParam))) Redraw();
            break;
        }
        case PANEL_CMD_STILL_END:
            m_mode = MOVIE_MODE_NONE;
            CloseStillDecoders();
            break;
        case PANEL_CMD_STILL_STOP:
            m_mode = MOVIE_MODE_NONE;
            CloseStillDecoders();
            LetGoOfPicture();
            Redraw();
            break;
        case PANEL_CMD_STOP:
            SaveTransform();
            if (m_prePlay) m_surface->ReleasePicture(m_prePlay);
            m_prePlay = nullptr;
            SetFastTimer(0);
            CloseStillDecoders();
            ClosePlaylist();
            break;
        case PANEL_CMD_RESIZE: {
            const int w = LOWORD(wParam), h = HIWORD(wParam);
            m_surface->Resize(w, h);
            m_width = w;
            m_height = h;
            m_transform.SetPanelSize(w, h);
            Refit();
            AskOutputSize();
            // The owner waits only a moment for this and may have composed
            // the old picture already: a paused movie sends no other frame.
            Redraw();
            break;
        }
        case MOVIE_CMD_DRAW_FRAME:
            --m_pendingDraws;
            if (static_cast<int>(lParam) == m_decoderGeneration) DrawFrame(static_cast<int>(wParam), true);
            else DropFrame(static_cast<int>(wParam), static_cast<int>(lParam));
            break;
        case MOVIE_CMD_END_OF_FILE: OnEndOfFile(wParam, lParam); break;
        case MOVIE_CMD_SEEK_DONE: OnSeekDone(static_cast<int>(wParam), lParam); break;
        case MOVIE_CMD_STILL_DONE: OnStillDone(static_cast<int>(wParam)); break;
        case MOVIE_CMD_TOTAL_KNOWN:
            if (static_cast<int>(lParam) != m_entryGeneration) break;
            m_total = static_cast<int>(wParam);
            PostToControl(PANEL_CMD_DURATION_CHANGED, 0, 0);
            break;
        case MOVIE_CMD_SCAN_FILE_DONE: {
            KOV_IDecoder* done = nullptr;
            {
                std::lock_guard lk(m_scanLock);
                if (static_cast<int>(lParam) == m_entryGeneration && wParam < m_dataLoad.size())
                    std::swap(done, m_dataLoad[wParam]->decoder);
            }
            CloseDecoder(done);
            break;
        }
        case MOVIE_CMD_BLOCKS_DONE:
            if (static_cast<int>(lParam) == m_entryGeneration) PostToRecordPanels(PANEL_CMD_RECORD_BLOCKS_DONE, 0, 0);
            break;
        case MOVIE_CMD_LOWER_QUALITY: m_surface->ToggleStretchQuality(0); break;
        case MOVIE_CMD_BACKGROUND_IDLE:
            if (!m_seekQueue.empty()) IssueQueuedSeek();
            break;
        case MOVIE_CMD_FILE_FAILED:
            if (m_mode != MOVIE_MODE_PLAYLIST || static_cast<int>(lParam) != m_decoderGeneration) {
                LOG_WARN("movie", "failure notice %d of a closed file ignored", static_cast<int>(wParam));
                break;
            }
            LOG_WARN("movie", "file %d of the entry cannot be read on (decoder notice %d): the play ends",
                     m_currentFile.client.user2, static_cast<int>(wParam));
            EndPlayOnFailure();
            break;
        default: break;
    }
}

void KOV_CPanelMovie::PostToControl(int code, WPARAM wParam, LPARAM lParam) {
    if (m_owner) m_owner->PostToPanel(PANEL_SLOT_MOVIE_CONTROL, code, wParam, lParam);
}

void KOV_CPanelMovie::PostToRecordPanels(int code, WPARAM wParam, LPARAM lParam) {
    if (!m_owner) return;
    for (int slot : kBlockPanelSlots) m_owner->PostToPanel(slot, code, wParam, lParam);
}

void KOV_CPanelMovie::StopPlay() {
    SetFastTimer(0);
    ClosePlaylist();
    ClearRecordPanels();
    CloseStillDecoders();
    m_playState = PLAY_STATE_STOPPED;
    m_mode = MOVIE_MODE_NONE;
    m_total = 0;
    m_fileStart = 0;
    m_position = 0;
    // The closed decoders' last play times may still wait in the control's
    // queue: this one comes after them.
    PostToControl(PANEL_CMD_PLAY_TIME, 0, 0);
    m_entry = nullptr;
    if (m_owner) m_owner->PostToWindow(MAIN_MSG_ENABLE_STILL_PICTURE, 0, 0);
    Redraw();
}

// A file of the entry can no longer be opened or read (a card reader that
// dropped out, a folder renamed or deleted): the play ends with a notice,
// and the main window resets every panel when the source went with it.
void KOV_CPanelMovie::EndPlayOnFailure() {
    StopPlay();
    if (!m_owner) return;
    m_owner->BroadcastCommand(PANEL_CMD_PAUSED, PANEL_ID_MOVIE, 0);
    m_owner->PostToWindow(MAIN_MSG_PLAY_FAILED, 0, 0);
}

void KOV_CPanelMovie::Reset() {
    StopPlay();
    // The calendar may be rebuilt or gone after a reset.
    m_calendar = nullptr;
}

// ---------------------------------------------------------------- playlist

std::unique_ptr<_KOV_SPlaylistEntry> KOV_CPanelMovie::ProbePlayable(const std::vector<_KOV_SRecPathItem>& files,
                                                                    int index, int streams, DecoderCallback callback) {
    try {
        return ProbeFile(files[static_cast<size_t>(index)], index, streams, callback);
    } catch (const std::exception&) {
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
                                                                DecoderCallback callback) {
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
    entry->client = {slot, m_frameDrawer, DECODER_SCALE_NATIVE, callback, this, index, item.startOffset};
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
                 entry.path, e.what());
        EndPlayOnFailure();
        return false;
    }
    m_fileFps = m_currentFile.info.fps > 0 ? m_currentFile.info.fps : 1;
    m_frameCounter = 0;
    ++m_decoderGeneration;
    ++m_playGeneration;
    // A seek the closed decoder had in flight never answers; the seeks
    // queued behind it go with it. Seeks waiting for the background job
    // still go out once it is done.
    if (m_seekInFlight) m_seekQueue.clear();
    m_seekInFlight = 0;
    return true;
}

void KOV_CPanelMovie::OpenEntry(const _KOV_SRecDayItem* entry) {
    if (!entry || entry->files.empty()) {
        LOG_WARN("movie", "entry without files ignored");
        return;
    }
    SetFastTimer(0);
    m_fastTarget = -1;
    DropTransforms();
    ClosePlaylist();
    // Until the entry's first picture the panels would show the last entry's record.
    ClearRecordPanels();
    {
        std::lock_guard lk(m_figuresLock);
        m_figures = {};
    }
    {
        std::lock_guard lk(m_zeroLock);
        m_fileZeroTimes.assign(entry->files.size(), kUnknownZero);
    }
    // A file that cannot be played is skipped; the entry plays from the first one that can.
    std::unique_ptr<_KOV_SPlaylistEntry> first;
    for (size_t i = 0; i < entry->files.size() && !first; ++i)
        first = ProbePlayable(entry->files, static_cast<int>(i), DECODER_STREAM_ALL, &KOV_CPanelMovie::OnDecoderEvent);
    if (!first) {
        LOG_WARN("movie", "no file of the entry can be played");
        EndPlayOnFailure();
        return;
    }
    m_entry = entry;
    m_total = entry->duration * 1000;
    {
        std::lock_guard lk(m_playlistLock);
        m_playlist.push_back(std::move(first));
    }
    if (!StartCurrentFile(*m_playlist.front())) return;
    m_frameDrawer->CreateFrameBuffers(m_currentFile.info.width, m_currentFile.info.height);
    m_transform.FitPicture(m_currentFile.info.width, m_currentFile.info.height);
    SendPictureRect();
    StartDecoder();
    m_fileStart = 0;
    m_position = 0;
    m_speedIndex = SPEED_INDEX_NORMAL;
    PostToControl(PANEL_CMD_SPEED_CHANGED, SPEED_INDEX_NORMAL, 0);
    m_surface->SetStretchQuality(STRETCH_QUALITY_HIGH);
    m_drawBacklog = 0;
    if (m_currentFile.startOffset != 0) m_currentFile.decoder->SeekToTimeAndPlay(m_currentFile.startOffset, 0, 0);
    else m_currentFile.decoder->Play();
    if (m_owner) m_owner->PostToPanel(PANEL_SLOT_MEDIA_LIST, PANEL_CMD_MARK_ENTRY, reinterpret_cast<WPARAM>(entry), 0);
    m_playState = PLAY_STATE_PLAYING;
    m_mode = MOVIE_MODE_PLAYLIST;
    if (m_owner) m_owner->PostToWindow(MAIN_MSG_ENABLE_STILL_PICTURE, 1, 0);

    // The job gets the entry's files as they are now: the calendar they came
    // from may be rebuilt or released while it still works.
    int generation;
    {
        std::lock_guard lk(m_jobLock);
        m_jobFiles = entry->files;
        m_jobBusy = true;
        generation = m_entryGeneration;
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
        ++m_entryGeneration;
        m_jobBusy = false;
    }
    m_jobIdle.notify_all();
    SetFastTimer(0);
    m_fastTarget = -1;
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
    CloseStillDecoders();
    for (auto& e : dataLoad) CloseDecoder(e->decoder);
    m_seekQueue.clear();
    m_seekInFlight = 0;
    m_resumeAfterSeek = 0;
    LetGoOfPicture();
    ++m_playGeneration;
    m_buffersGeneration = ++m_decoderGeneration;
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
            if (generation != m_entryGeneration) continue;  // closed before the job began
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
        if (generation != m_entryGeneration) return;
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
        if (generation == m_entryGeneration) {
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
        if (m_playlist.empty() || generation != m_entryGeneration) return -1;
        total = m_playlist.front()->length;
        first = m_playlist.front()->client.user2;
    }
    const int count = static_cast<int>(files.size());
    for (int i = first + 1; i < count; ++i) {
        auto probed = ProbePlayable(files, i, DECODER_STREAM_ALL, &KOV_CPanelMovie::OnDecoderEvent);
        if (!probed) continue;
        total += probed->length;
        if (!KeepForEntry(m_playlistLock, m_playlist, std::move(probed), generation)) return -1;
    }
    // The data list keeps one place per file (the scan finds a file by its
    // index); a file that cannot be read has no decoder and is passed over.
    for (int i = 0; i < count; ++i) {
        auto probed = ProbePlayable(files, i, DECODER_STREAM_DATA, &KOV_CPanelMovie::OnDataScanEvent);
        if (!probed) {
            probed = std::make_unique<_KOV_SPlaylistEntry>();
            probed->client.user2 = i;
        }
        if (!KeepForEntry(m_scanLock, m_dataLoad, std::move(probed), generation)) return -1;
    }
    {
        std::lock_guard lk(m_scanLock);
        if (generation != m_entryGeneration) return -1;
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
            if (generation != m_entryGeneration) return;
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
            current = generation == m_entryGeneration;
            if (current) {
                _KOV_SPlaylistEntry& e = *m_dataLoad[index];
                e.decoder = std::exchange(decoder, nullptr);
                e.client.slot = file.client.slot;
                PanelRecInfoData().BeginFileList(static_cast<int>(index), e.length);
                m_scanZero = kUnknownZero;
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
        static_cast<int>(index) != m_currentFile.client.user2 || static_cast<int>(generation) != m_playGeneration) {
        LOG_WARN("movie", "end of file %d of an earlier play ignored", static_cast<int>(index));
        return;
    }
    m_currentFile.decoder->Close();
    m_fileStart += m_currentFile.length;
    // The background job may still be appending the next files.
    WaitBackgroundIdle(kFileWaitMs);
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
    const int mode = SpeedMode(m_speedIndex), percent = SpeedPercent(m_speedIndex);
    if (m_currentFile.startOffset != 0)
        m_currentFile.decoder->SeekToTimeAndPlay(m_currentFile.startOffset, mode, percent);
    else m_currentFile.decoder->PlayAtSpeed(mode, percent);
}

void KOV_CPanelMovie::OnEndOfEntry() {
    const int total = m_total;
    if (m_position != total) {
        m_position = total;
        PostToControl(PANEL_CMD_PLAY_TIME, static_cast<WPARAM>(total), total);
    }
    int playMode = g_SettingValue.GetPlayMode();
    // Without a calendar there is no next entry: stop at the start instead of on a dead player.
    if (playMode == PLAY_MODE_CONTINUE && !m_calendar) playMode = PLAY_MODE_ONE_TIME;
    switch (playMode) {
        case PLAY_MODE_CONTINUE: StepEntry(1); break;
        case PLAY_MODE_ONE_TIME: {
            SetFastTimer(0);
            if (m_owner) m_owner->BroadcastCommand(PANEL_CMD_PAUSED, PANEL_ID_MOVIE, 0);
            m_playState = PLAY_STATE_PAUSED;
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
            m_fileStart = 0;
            m_position = 0;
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

FileChoice KOV_CPanelMovie::SelectFileAt(int ms, int* fileMs) {
    if (!m_currentFile.decoder) return FILE_CHOICE_NONE;
    // Tried once: waiting here would stall the panel for as long as the
    // files take to open.
    if (!WaitBackgroundIdle(0)) return FILE_CHOICE_LATER;
    if (ms < 0) ms = 0;
    if (ms > m_total) return FILE_CHOICE_NONE;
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
    m_fileStart = before;
    *fileMs = m_currentFile.startOffset + ms - before;
    ++m_playGeneration;
    return FILE_CHOICE_MADE;
}

SeekOutcome KOV_CPanelMovie::SeekTo(int ms) {
    if (m_seekInFlight) {
        m_seekQueue.push_back(ms);
        return SEEK_QUEUED;
    }
    int fileMs = 0;
    switch (SelectFileAt(ms, &fileMs)) {
        case FILE_CHOICE_LATER:
            // Goes out when the background job is done (MOVIE_CMD_BACKGROUND_IDLE).
            m_seekQueue.push_back(ms);
            return SEEK_QUEUED;
        case FILE_CHOICE_NONE: return SEEK_DROPPED;
        case FILE_CHOICE_MADE: break;
    }
    // Whatever waited is older than this seek.
    m_seekQueue.clear();
    m_lastSeekTarget = ms;
    m_seekInFlight = 1;
    m_currentFile.decoder->SeekToTime(fileMs);
    return SEEK_ISSUED;
}

void KOV_CPanelMovie::ResumeAt(int ms) {
    // The picture at ms shows first and the play goes on from it: a play
    // started by time alone starts again at the key frame before ms, which
    // may lie most of a file earlier.
    if (!m_currentFile.decoder) return;
    m_currentFile.decoder->Pause();
    m_seekQueue.clear();
    m_resumeAfterSeek = 1;
    if (SeekTo(ms) == SEEK_DROPPED) m_resumeAfterSeek = 0;
}

void KOV_CPanelMovie::OnSeekDone(int frameBuffer, LPARAM generation) {
    const bool current = static_cast<int>(generation) == m_decoderGeneration;
    if (frameBuffer != -1) {
        if (current) {
            DrawFrame(frameBuffer, true);
        } else {
            DropFrame(frameBuffer, static_cast<int>(generation));
        }
    }
    if (!current) return;
    m_seekInFlight = 0;
    IssueQueuedSeek();
}

// With no seek in flight: the newest queued seek goes out, and once none is
// left a resume waiting for the seeks plays on.
void KOV_CPanelMovie::IssueQueuedSeek() {
    if (m_seekInFlight || !m_currentFile.decoder) return;
    if (!m_seekQueue.empty()) {
        const int newest = m_seekQueue.back();
        m_seekQueue.clear();
        if (SeekTo(newest) != SEEK_DROPPED) return;
        LOG_WARN("movie", "seek to %d ms given up: the entry has no picture there", newest);
    }
    if (m_resumeAfterSeek) {
        m_resumeAfterSeek = 0;
        if (m_speedIndex > SPEED_INDEX_NORMAL) SetFastTimer(1);
        m_currentFile.decoder->ResumeAtSpeed(SpeedMode(m_speedIndex), SpeedPercent(m_speedIndex));
    }
}

void KOV_CPanelMovie::ChangeSpeed(int faster) {
    const int oldIndex = m_speedIndex;
    const int newIndex = NextSpeedIndex(oldIndex, faster);
    m_speedIndex = newIndex;
    if (newIndex < SPEED_INDEX_NORMAL || oldIndex < SPEED_INDEX_NORMAL) {
        SetFastTimer(0);
    } else if (newIndex != oldIndex) {
        SetFastTimer(1);
    }
    m_currentFile.decoder->SetSpeed(SpeedMode(newIndex), SpeedPercent(newIndex));
    PostToControl(PANEL_CMD_SPEED_CHANGED, static_cast<WPARAM>(newIndex), 0);
}

void KOV_CPanelMovie::SetFastTimer(int on) {
    const int slot = m_fastSlot.exchange(-1);
    if (slot >= 0) {
        m_seekInFlight = 0;
        m_seekQueue.clear();
        m_fastTicks = 0;
        KillTimerIfRunning(slot, "fast play");
    }
    if (on) {
        m_fastTicks = 0;
        m_fastSlot = AddTimer(this, 0, MOVIE_FAST_TICK_MS, &KOV_CPanelMovie::OnFastTimer);
    }
}

int KOV_CPanelMovie::OnFastTimer(int index, INT_PTR) {
    if (m_fastSlot.load() != index) return 1;
    const int tick = ++m_fastTicks;
    const int jump = FastJumpMs(m_speedIndex);
    PostThreadCommand(PANEL_CMD_FAST_TICK, static_cast<WPARAM>(tick), jump);
    return jump == 0 ? 1 : 0;
}

void KOV_CPanelMovie::OnFastTick(int tick, int jump) {
    if (m_mode != MOVIE_MODE_PLAYLIST || !m_currentFile.decoder || m_playState == PLAY_STATE_PAUSED) {
        SetFastTimer(0);
        return;
    }
    if (jump != 0 && m_fastSlot >= 0) {
        const int from = tick == 1 || m_fastTarget < 0 ? m_position.load() : m_fastTarget;
        m_fastTarget = from + jump;
        if (m_fastTarget < m_total) SeekTo(m_fastTarget);
        else m_currentFile.decoder->Resume();
        return;
    }
    int fileMs = 0;
    const int target = m_fastTarget >= 0 ? m_fastTarget : m_position.load();
    SetFastTimer(0);
    m_fastTarget = -1;
    switch (SelectFileAt(target, &fileMs)) {
        case FILE_CHOICE_MADE:
            m_currentFile.decoder->SeekToTimeAndPlay(fileMs, SpeedMode(m_speedIndex), SpeedPercent(m_speedIndex));
            break;
        case FILE_CHOICE_LATER: ResumeAt(target); break;
        case FILE_CHOICE_NONE: break;
    }
}

void KOV_CPanelMovie::Skip(int count, int direction) {
    int& target = direction < 0 ? m_skipBackTarget : m_skipForwardTarget;
    const int total = m_total;
    if (count == 1) {
        target = std::clamp(m_position.load() + direction * 1000, 0, std::max(total, 0));
        if (m_speedIndex > SPEED_INDEX_NORMAL) {
            SetFastTimer(0);
            m_currentFile.decoder->Play();
        }
        SeekTo(target);
    } else if (count > 1) {
        if ((direction < 0 && target == 0) || (direction > 0 && target == total)) return;
        target = std::clamp(target + direction * SkipStepMs(count), 0, std::max(total, 0));
        SeekTo(target);
    } else if (m_playState == PLAY_STATE_PAUSED) {
        SeekTo(target);
    } else {
        m_seekQueue.clear();
        ResumeAt(target);
    }
}

// ---------------------------------------------------------------- decoder threads

int KOV_CPanelMovie::ZeroTimeFor(const _KOV_SDecoderClient* client) {
    std::lock_guard lk(m_zeroLock);
    const int index = client->user2;
    if (index >= 0 && index < static_cast<int>(m_fileZeroTimes.size()) && m_fileZeroTimes[index] != kUnknownZero)
        return m_fileZeroTimes[index];
    return client->user3;
}

int KOV_CPanelMovie::OnDecoderEvent(int code, const void* payload, const _KOV_SDecoderClient* client) {
    KOV_CPanelMovie* self = Self(client);
    switch (code) {
        case DECODER_NOTIFY_PLAY:
        case DECODER_NOTIFY_RESUME:
            if (self->m_owner) self->m_owner->BroadcastCommand(PANEL_CMD_PLAYING, PANEL_ID_MOVIE, 0);
            break;
        case DECODER_NOTIFY_PAUSE:
            // Fast forward pauses the decoder at every jump.
            if (self->m_fastSlot < 0 && self->m_owner)
                self->m_owner->BroadcastCommand(PANEL_CMD_PAUSED, PANEL_ID_MOVIE, 0);
            break;
        case DECODER_NOTIFY_FRAME: self->OnFrame(static_cast<const _KOV_SDecoderFrameNotify*>(payload), client); break;
        case DECODER_NOTIFY_PRESENT_AGAIN:
            self->PostDraw(static_cast<const _KOV_SDecoderFrameNotify*>(payload)->frameBuffer, client);
            break;
        case DECODER_NOTIFY_SEEK: {
            const auto* frame = static_cast<const _KOV_SDecoderFrameNotify*>(payload);
            const LPARAM generation = self->m_decoderGeneration;
            if (frame->status != 0) {
                self->PostThreadCommand(MOVIE_CMD_SEEK_DONE, static_cast<WPARAM>(-1), generation);
                break;
            }
            self->ExpectPaint(frame);
            if (!self->PostThreadCommand(MOVIE_CMD_SEEK_DONE, static_cast<WPARAM>(frame->frameBuffer), generation) &&
                frame->frameBuffer != -1) {
                client->drawer->ReleaseFrameBuffer(frame->frameBuffer);
                self->JoinPaint(kPicturePart);
            }
            const int zero = self->ZeroTimeFor(client);
            self->m_position = self->m_fileStart + frame->positionMs - zero;
            self->PostToControl(PANEL_CMD_PLAY_TIME, static_cast<WPARAM>(self->m_total.load()),
                                self->m_lastSeekTarget.load());
            self->StoreCurrentFrame(frame->data, frame->dataSize, frame->dataTimeMs - zero);
            {
                std::lock_guard lk(self->m_lastFrameLock);
                self->m_lastFrame = *frame;
            }
            self->m_lastSeekTarget = 0;
            break;
        }
        case DECODER_NOTIFY_END_OF_FILE:
            if (static_cast<const _KOV_SDecoderStatus*>(payload)->status == DECODER_STATUS_READ_ERROR)
                self->PostThreadCommand(MOVIE_CMD_FILE_FAILED, DECODER_NOTIFY_END_OF_FILE,
                                        self->m_decoderGeneration.load());
            else
                self->PostThreadCommand(MOVIE_CMD_END_OF_FILE, static_cast<WPARAM>(client->user2),
                                        self->m_playGeneration.load());
            break;
        case DECODER_NOTIFY_ERROR:
            LOG_WARN("movie", "the decoder of file %d failed (notice %d, status %d)", client->user2, code,
                     static_cast<const _KOV_SDecoderStatus*>(payload)->status);
            self->PostThreadCommand(MOVIE_CMD_FILE_FAILED, DECODER_NOTIFY_ERROR, self->m_decoderGeneration.load());
            break;
        default: break;
    }
    return 0;
}

void KOV_CPanelMovie::OnFrame(const _KOV_SDecoderFrameNotify* frame, const _KOV_SDecoderClient* client) {
    const int i = frame->frameBuffer;
    if (!std::isnan(frame->skew)) {
        std::lock_guard lk(m_figuresLock);
        ++m_figures.skewSamples;
        m_figures.skewAbsSum += std::fabs(frame->skew);
        m_figures.skewAbsMax = std::max(m_figures.skewAbsMax, std::fabs(frame->skew));
    }
    if (i == -1) {
        // every buffer was taken: drawing fell behind
        std::lock_guard lk(m_figuresLock);
        ++m_figures.dropped;
    } else {
        if (m_pendingDraws >= MOVIE_MAX_PENDING_DRAWS) {
            client->drawer->ReleaseFrameBuffer(i);
            {
                std::lock_guard lk(m_figuresLock);
                ++m_figures.dropped;
            }
            const int backlog = m_drawBacklog.load();
            if (backlog < 31) {
                if (backlog + 2 >= 30) {
                    m_drawBacklog = 0;
                    PostThreadCommand(MOVIE_CMD_LOWER_QUALITY, 0, 0);
                } else {
                    m_drawBacklog = backlog + 2;
                }
            }
            return;
        }
    }
    ExpectPaint(frame);
    if (i != -1) {
        if (PostDraw(i, client)) {
            if (m_drawBacklog > 0) --m_drawBacklog;
        } else {
            JoinPaint(kPicturePart);
        }
    }
    const int zero = ZeroTimeFor(client);
    const int position = m_fileStart + frame->positionMs - zero;
    m_position = position;
    int counter = m_frameCounter.load();
    if (counter == 0) PostToControl(PANEL_CMD_PLAY_TIME, static_cast<WPARAM>(m_total.load()), position);
    if (++counter >= m_fileFps) counter = 0;
    m_frameCounter = counter;
    StoreCurrentFrame(frame->data, frame->dataSize, frame->dataTimeMs - zero);
    std::lock_guard lk(m_lastFrameLock);
    m_lastFrame = *frame;
}

void KOV_CPanelMovie::StoreCurrentFrame(const void* data, int size, int fileTime) {
    if (!data || size <= 0) return;
    PanelRecInfoData().SetCurrentFrame(data, size, m_fileStart + fileTime, fileTime);
    if (!m_owner) return;
    for (int slot : kRecordPanelSlots)
        m_owner->PostToPanel(slot, PANEL_CMD_UPDATE_RECORD,
                             reinterpret_cast<WPARAM>(&KOV_CPanelMovie::OnRecordPanelDone),
                             reinterpret_cast<LPARAM>(this));
    m_owner->PostToPanel(PANEL_SLOT_MAP, PANEL_CMD_UPDATE_RECORD, 0, 0);
    // The debug window reads the frame of a movie as it reads a log's sample.
    m_owner->PostToPanel(PANEL_SLOT_DEBUG_INFO, PANEL_CMD_UPDATE_RECORD, 0, 0);
}

int KOV_CPanelMovie::OnRecordPanelDone(int panelId, LPARAM user) {
    auto* self = reinterpret_cast<KOV_CPanelMovie*>(user);
    const int slot = PanelIdSlot(panelId);
    if (!self || slot < 0 || slot > 30) return 0;
    // An answer the picture was not waiting for asks for its own repaint.
    return self->JoinPaint(1 << slot) ? 0 : 1;
}

// Set before the picture or any of its record panels may be drawn.
void KOV_CPanelMovie::ExpectPaint(const _KOV_SDecoderFrameNotify* frame) {
    if (frame->data && frame->dataSize > 0)
        m_paintParts = RECORD_PANELS_MASK | (frame->frameBuffer != -1 ? kPicturePart : 0);
}

bool KOV_CPanelMovie::JoinPaint(int part) {
    const int before = m_paintParts.fetch_and(~part);
    if (!(before & part)) return false;
    // The last part drawn asks for the one paint that shows them all.
    if (before == part && m_owner) m_owner->RequestRedraws(kPaintedWithPicture);
    return true;
}

bool KOV_CPanelMovie::PostDraw(int frameBuffer, const _KOV_SDecoderClient* client) {
    if (frameBuffer == -1) return false;
    ++m_pendingDraws;
    if (PostThreadCommand(MOVIE_CMD_DRAW_FRAME, static_cast<WPARAM>(frameBuffer), m_decoderGeneration.load()))
        return true;
    --m_pendingDraws;
    client->drawer->ReleaseFrameBuffer(frameBuffer);
    return false;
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
            PostThreadCommand(MOVIE_CMD_BLOCKS_DONE, 0, m_entryGeneration.load());
            return 0;
        }
        if (d->end) return 0;
        if (m_scanZero == kUnknownZero) {
            m_scanZero = d->timeMs;
            std::lock_guard zl(m_zeroLock);
            if (index < m_fileZeroTimes.size()) m_fileZeroTimes[index] = d->timeMs;
        }
        const int fileTime = d->timeMs - m_scanZero;
        store.AppendFrame(static_cast<int>(index), m_scanOffset + fileTime, fileTime, d->data, d->dataSize);
        return 0;
    }
    if (code != DECODER_NOTIFY_SCAN_END) return 0;
    store.CommitFileList();
    PostToRecordPanels(PANEL_CMD_RECORD_BLOCK, index, 0);
    m_scanOffset += m_dataLoad[index]->length;
    const int generation = m_entryGeneration;
    PostThreadCommand(MOVIE_CMD_SCAN_FILE_DONE, index, generation);
    if (!m_background.PostThreadCommand(MOVIE_CMD_SCAN_FROM, index + 1, generation))
        LOG_WARN("movie", "data of the files after file %zu not scanned: the background job is gone", index);
    return 0;
}

// ---------------------------------------------------------------- stills

int KOV_CPanelMovie::ShowStill(const char* path, int packet) {
    if (m_mode != MOVIE_MODE_STILL) {
        LetGoOfPicture();
        return 1;
    }
    if (m_stillInFlight) {
        _KOV_SStillRequest request;
        request.packet = packet;
        std::snprintf(request.path, sizeof request.path, "%s", path);
        m_stillQueue.push_back(request);
        return 0;
    }
    try {
        _KOV_SStillEntry* still = nullptr;
        for (auto& s : m_stills)
            if (std::strcmp(s->path, path) == 0) still = s.get();
        if (!still) {
            still = OpenStill(path);
        } else if (still != m_currentStill) {
            ReconfigureFor(still->info);
        }
        m_currentStill = still;
        const int base = still->hasRecord ? still->record.fileBlock.frame.pictureNumber : 0;
        m_stillInFlight = 1;
        still->decoder->SeekToDataPacket(packet > base ? packet - base : 0);
    } catch (const std::exception& e) {
        LOG_WARN("movie", "still picture not shown: %s", e.what());
        m_stillInFlight = 0;
        LetGoOfPicture();
        return 1;
    }
    return 0;
}

_KOV_SStillEntry* KOV_CPanelMovie::OpenStill(const char* path) {
    if (std::strlen(path) >= MOVIE_PATH_MAX) throw KOV_EPanelException(PANEL_ERR_ARGUMENT);
    std::unique_ptr<KOV_IDecoder> decoder(m_makeDecoder());
    if (!decoder) throw KOV_EPanelException(PANEL_ERR_CREATE);
    auto still = std::make_unique<_KOV_SStillEntry>();
    std::snprintf(still->path, sizeof still->path, "%s", path);
    const int slot = decoder->Open(still->path, DECODER_STREAM_VIDEO | DECODER_STREAM_DATA);
    decoder->GetInfo(slot, &still->info);
    if (m_stills.empty()) {
        LetGoOfPicture();
        m_frameDrawer->CreateFrameBuffers(still->info.width, still->info.height);
    }
    // A still of another size needs frame buffers of its size.
    ReconfigureFor(still->info);
    still->client = {slot, m_frameDrawer, DECODER_SCALE_NATIVE, &KOV_CPanelMovie::OnStillEvent, this, 0, 0};
    decoder->Start(&still->client, 1);
    {
        std::lock_guard lk(m_grabLock);
        m_grabbing = still.get();
    }
    m_replyHolder.ResetReplyEvent();
    decoder->Grab(slot, 0);
    if (!m_replyHolder.WaitReplyEvent(MOVIE_STILL_GRAB_WAIT_MS))
        LOG_WARN("movie", "the first picture of %s did not come within %d ms: its stills are placed without its record",
                 path, MOVIE_STILL_GRAB_WAIT_MS);
    {
        std::lock_guard lk(m_grabLock);
        m_grabbing = nullptr;
    }
    still->decoder = decoder.release();
    m_stills.push_back(std::move(still));
    while (m_stills.size() >= 2) {
        m_stills.front()->decoder->Close();
        delete m_stills.front()->decoder;
        m_stills.erase(m_stills.begin());
    }
    return m_stills.back().get();
}

int KOV_CPanelMovie::OnStillEvent(int code, const void* payload, const _KOV_SDecoderClient* client) {
    KOV_CPanelMovie* self = Self(client);
    const auto* frame = static_cast<const _KOV_SDecoderFrameNotify*>(payload);
    switch (code) {
        case DECODER_NOTIFY_GRAB:
            if (frame->status == 0) {
                if (frame->frameBuffer != -1) client->drawer->ReleaseFrameBuffer(frame->frameBuffer);
                std::lock_guard lk(self->m_grabLock);
                if (self->m_grabbing && frame->data && frame->dataSize > 0) {
                    ParseDataFrame(frame->data, frame->dataSize, &self->m_grabbing->record);
                    self->m_grabbing->hasRecord = 1;
                }
            }
            self->m_replyHolder.SignalReplyEvent();
            break;
        case DECODER_NOTIFY_SEEK: {
            const int i = frame->status == 0 ? frame->frameBuffer : -1;
            if (!self->PostThreadCommand(MOVIE_CMD_STILL_DONE, static_cast<WPARAM>(i), 0) && i != -1)
                client->drawer->ReleaseFrameBuffer(i);
            break;
        }
        case DECODER_NOTIFY_FRAME:
            // A still decoder shows nothing by itself; its buffer goes back.
            if (frame->frameBuffer != -1) client->drawer->ReleaseFrameBuffer(frame->frameBuffer);
            break;
        default: break;
    }
    return 0;
}

void KOV_CPanelMovie::CloseStillDecoders() {
    for (auto& s : m_stills) {
        s->decoder->Close();
        delete s->decoder;
    }
    m_stills.clear();
    m_currentStill = nullptr;
    m_stillQueue.clear();
    m_stillInFlight = 0;
}

void KOV_CPanelMovie::OnStillDone(int frameBuffer) {
    if (frameBuffer != -1) DrawFrame(frameBuffer, false);
    m_stillInFlight = 0;
    if (m_stillQueue.empty()) return;
    const _KOV_SStillRequest newest = m_stillQueue.back();
    m_stillQueue.clear();
    if (ShowStill(newest.path, newest.packet)) Redraw();
}

// ---------------------------------------------------------------- drawing

void KOV_CPanelMovie::DrawFrame(int frameBuffer, bool joined) {
    if (frameBuffer == -1 || !m_frameDrawer) return;
    // The picture on screen keeps its buffer until the next one replaces it:
    // a zoom or a new panel size draws it again, and no decoder may write
    // into it or make it anew meanwhile.
    if (frameBuffer != m_currentFrame) LetGoOfPicture();
    m_currentFrame = frameBuffer;
    Draw();
    m_surface->NextBuffer();
    if (!joined || !JoinPaint(kPicturePart)) RequestOwnRedraw();
    std::lock_guard lk(m_figuresLock);
    ++m_figures.drawn;
}

void KOV_CPanelMovie::LetGoOfPicture() {
    if (m_currentFrame != -1 && m_frameDrawer) m_frameDrawer->ReleaseFrameBuffer(m_currentFrame);
    m_currentFrame = -1;
}

// A picture of a decoder closed since is not shown. Its buffer goes back
// unless the entry was closed since: the buffers made after that are new, and
// the same index may hold a picture waiting to be drawn.
void KOV_CPanelMovie::DropFrame(int frameBuffer, int generation) {
    if (frameBuffer != -1 && m_frameDrawer && generation >= m_buffersGeneration)
        m_frameDrawer->ReleaseFrameBuffer(frameBuffer);
    // its record panels are not kept waiting for it
    JoinPaint(kPicturePart);
}

MoviePlayFigures KOV_CPanelMovie::PlayFigures() {
    std::lock_guard lk(m_figuresLock);
    return m_figures;
}

void KOV_CPanelMovie::Draw() {
    _KOV_SPicHandle* picture = m_currentFrame == -1 ? nullptr : m_frameDrawer->GetFrameBufferPicture(m_currentFrame);
    if (picture && m_transform.Flags() == 0) {
        FillAround(m_transform.PictureRect());
    } else {
        m_surface->ClearWith(SKIN_COLOUR_PANEL_BACK);
    }
    if (m_currentFrame == -1) {
        if (m_prePlay) {
            const _KOV_SDrawPosition centre = PercentPlace(50, DRAW_ALIGN_CENTRE, 50, DRAW_ALIGN_CENTRE);
            m_surface->DrawAt(m_prePlay, &centre);
        }
        return;
    }
    if (!picture) return;
    try {
        if (m_transform.Flags() != 0) {
            m_surface->DrawRotated(picture, m_transform.Corners(), m_transform.TotalRotation());
        } else {
            const RECT& r = m_transform.PictureRect();
            m_surface->StretchSmooth(picture, r.left, r.top, r.right - r.left, r.bottom - r.top);
        }
    } catch (const std::exception& e) {
        LOG_WARN("movie", "frame %d not drawn: %s", m_currentFrame.load(), e.what());
    }
}

// An untransformed picture covers its whole rectangle: only the bars around
// it, where the panel is wider or taller than the picture, need the background.
void KOV_CPanelMovie::FillAround(const RECT& r) {
    const _KOV_SPicHandle* panel = m_surface->GetCurrentPicture();
    const int w = panel->width, h = panel->height;
    const RECT bars[] = {
        {0, 0, w, r.top}, {0, r.bottom, w, h}, {0, r.top, r.left, r.bottom}, {r.right, r.top, w, r.bottom}};
    for (const RECT& bar : bars)
        if (bar.right > bar.left && bar.bottom > bar.top) m_surface->FillRect(&bar, SKIN_COLOUR_PANEL_BACK);
}

void KOV_CPanelMovie::ReconfigureFor(const _KOV_SMovieInfo& info) {
    if (info.width <= 0 || info.height <= 0) {
        LOG_WARN("movie", "video of %d x %d not fitted", info.width, info.height);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        if (m_frameDrawer->GetFrameBufferWidth(i) != info.width ||
            m_frameDrawer->GetFrameBufferHeight(i) != info.height)
            m_frameDrawer->RecreateFrameBuffer(i, info.width, info.height);
    }
    m_transform.FitPicture(info.width, info.height);
    SendPictureRect();
}

void KOV_CPanelMovie::Refit() {
    const _KOV_SMovieInfo* info = nullptr;
    if (m_mode == MOVIE_MODE_PLAYLIST && m_currentFile.decoder) info = &m_currentFile.info;
    if (m_mode == MOVIE_MODE_STILL && m_currentStill) info = &m_currentStill->info;
    if (info && m_transform.FitPicture(info->width, info->height)) SendPictureRect();
}

void KOV_CPanelMovie::SendPictureRect() {
    if (!m_owner) return;
    m_sentPicture = m_transform.PictureRect();
    m_sentClamp = m_transform.ClampRect();
    m_owner->SendToPanel(PANEL_SLOT_MOVIE_OVERLAP, PANEL_CMD_PICTURE_RECT, reinterpret_cast<WPARAM>(&m_sentPicture),
                         m_transform.Flags() != 0 ? reinterpret_cast<LPARAM>(&m_sentClamp) : 0);
}

void KOV_CPanelMovie::DropTransforms() {
    if (m_transform.Stack().empty() && m_transform.Flags() == 0) return;
    m_transform.Remove(DRAW_INFO_ZOOM | DRAW_INFO_ROTATE | DRAW_INFO_MOVE);
    m_surface->SetStretchQuality(STRETCH_QUALITY_HIGH);
}

int KOV_CPanelMovie::HandleTransform(int command, WPARAM wParam, LPARAM lParam) {
    const bool frame = m_currentFrame != -1;
    int changed = 0;
    auto removeKinds = [this](int kinds) {
        if (m_transform.Remove(kinds)) m_surface->SetStretchQuality(STRETCH_QUALITY_HIGH);
        return 1;
    };
    switch (command) {
        case OWNER_CMD_SWAP_MOVIE_MAP: changed = m_transform.Flags() != 0; break;
        case PANEL_CMD_ZOOM_RECT: {
            const int left = LOWORD(wParam), right = HIWORD(wParam);
            const int top = LOWORD(static_cast<uintptr_t>(lParam)), bottom = HIWORD(static_cast<uintptr_t>(lParam));
            if (left == 0 && right == 0 && top == 0 && bottom == 0) changed = removeKinds(DRAW_INFO_ZOOM);
            else if (frame) changed = m_transform.AddZoomRect(left, top, right, bottom);
            break;
        }
        case PANEL_CMD_ZOOM:
            if (wParam == ZOOM_RESET) changed = removeKinds(DRAW_INFO_ZOOM);
            else if (frame && wParam == ZOOM_IN) changed = m_transform.ZoomIn();
            else if (frame && wParam == ZOOM_OUT)
                changed = m_transform.ZoomOut() && (m_transform.Flags() != 0 || removeKinds(0));
            break;
        case PANEL_CMD_MOVE:
            if (wParam == MOVE_RESET) changed = removeKinds(DRAW_INFO_MOVE);
            else if (frame && wParam == MOVE_BY) changed = m_transform.Move(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            if (m_owner) m_owner->PostToPanel(PANEL_SLOT_MOVIE_OVERLAP, PANEL_CMD_MOVE_ACK, 0, 0);
            break;
        case PANEL_CMD_ROTATE:
            if (wParam == ROTATE_RESET) changed = removeKinds(DRAW_INFO_ROTATE);
            else if (frame) changed = m_transform.Rotate(static_cast<int>(wParam));
            if (m_owner) m_owner->PostToPanel(PANEL_SLOT_MOVIE_DETAIL, PANEL_CMD_ROTATE_ACK, 0, 0);
            break;
    }
    if (changed) {
        SendPictureRect();
        AskOutputSize();
    }
    return changed;
}

void KOV_CPanelMovie::StartDecoder() {
    m_currentFile.decoder->Start(&m_currentFile.client, 1);
    // it converts at its frame buffers' size, the movie's own
    m_outputWidth = m_currentFile.info.width;
    m_outputHeight = m_currentFile.info.height;
    AskOutputSize();
}

// An untransformed picture is written by the decoder at the size it is drawn
// at, so drawing it is a copy. A zoomed, moved or turned one, or one that
// would be enlarged, comes at the movie's own size for the drawer to place.
void KOV_CPanelMovie::AskOutputSize() {
    if (!m_currentFile.decoder) return;
    const RECT& r = m_transform.PictureRect();
    int width = m_currentFile.info.width, height = m_currentFile.info.height;
    const int drawnWidth = r.right - r.left, drawnHeight = r.bottom - r.top;
    if (m_transform.Flags() == 0 && drawnWidth > 0 && drawnHeight > 0 && drawnWidth <= width && drawnHeight <= height) {
        width = drawnWidth;
        height = drawnHeight;
    }
    if (width <= 0 || height <= 0 || (width == m_outputWidth && height == m_outputHeight)) return;
    try {
        m_currentFile.decoder->SetOutputSize(m_currentFile.client.slot, width, height);
        m_outputWidth = width;
        m_outputHeight = height;
    } catch (const std::exception& e) {
        LOG_WARN("movie", "pictures stay at %d x %d, not %d x %d: %s", m_outputWidth, m_outputHeight, width, height,
                 e.what());
    }
}

void KOV_CPanelMovie::SaveTransform() {
    _KOV_SSettings& settings = g_SettingValue.Values();
    if (m_transform.Flags() == 0 || m_transform.Stack().empty()) {
        settings.MovieDraw = 0;
        settings.DrawInfoSize = 0;
        KOV_CSettingValue::FreeBlob(&settings.DrawInfo);
        return;
    }
    const std::vector<unsigned char> bytes = m_transform.Save();
    KOV_CSettingValue::SetBlob(&settings.DrawInfo, bytes.data(), static_cast<int>(bytes.size()));
    settings.DrawInfoSize = static_cast<int>(bytes.size());
    settings.MovieDraw = m_transform.Flags();
}

void KOV_CPanelMovie::RestoreTransform() {
    const _KOV_SSettings& settings = g_SettingValue.Values();
    const unsigned char* data = nullptr;
    int length = 0;
    KOV_CSettingValue::GetBlob(settings.DrawInfo, &data, &length);
    if (data && !m_transform.Restore(settings.MovieDraw, data, length, settings.DrawInfoSize))
        LOG_WARN("movie", "stored picture transforms of %d bytes (size %d) ignored", length, settings.DrawInfoSize);
}

// ---------------------------------------------------------------- tools

void KOV_CPanelMovie::AnswerTool(int command, WPARAM wParam, LPARAM lParam) {
    auto* pointer = reinterpret_cast<const void**>(wParam);
    if (pointer) *pointer = nullptr;
    const bool stopped = m_playState != PLAY_STATE_PLAYING;
    const bool playlist = m_mode == MOVIE_MODE_PLAYLIST && m_currentFile.decoder;
    int answer = 0;
    switch (command) {
        case OWNER_CMD_STILL_PICTURE:
            if (playlist && stopped && pointer) {
                *pointer = m_entry;
                if (auto* record = reinterpret_cast<_KOV_SDecoderFrameNotify*>(lParam)) {
                    std::lock_guard lk(m_lastFrameLock);
                    *record = m_lastFrame;
                    record->status = m_currentFile.client.user2;
                }
                answer = 1;
            }
            if (m_owner) m_owner->PostToWindow(MAIN_MSG_SAVE_PICTURE_DIALOG, answer, 0);
            break;
        case OWNER_CMD_BACKUP: {
            auto* code = reinterpret_cast<int*>(lParam);
            if (code) *code = 0x3000000;
            if (m_calendar && stopped && pointer) {
                *pointer = m_calendar;
                if (m_entry && code) *code = (m_entry->category << 24) | m_entry->flatIndex;
                answer = 1;
            }
            if (m_owner) m_owner->PostToWindow(MAIN_MSG_BACKUP_DIALOG, answer, 0);
            break;
        }
        case OWNER_CMD_REC_INFO:
            if (playlist && stopped && pointer) {
                *pointer = m_entry;
                answer = 1;
            }
            if (m_owner) m_owner->PostToWindow(MAIN_MSG_REC_INFO_DIALOG, answer, 0);
            break;
    }
}
