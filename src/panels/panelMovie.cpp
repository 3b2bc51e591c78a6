// The movie panel's construction, start and stop, its command loop, and the
// answers it gives the tools. Opening and stepping the entry is in
// panelMoviePlaylist, drawing in panelMoviePicture; the work goes to the
// presenter, the playlist, the seek controller and the still viewer.
#include "panels/panelMovie.h"

#include "panels/calendarSource.h"
#include "panels/panelMovieParts.h"
#include "runtime/diagLog.h"
#include "shell/objectFactory.h"

#include <cstring>
#include <utility>

namespace {
constexpr int PIC_MOVIE_PRE_PLAY = 82;
}  // namespace

KOV_CPanelMovie::KOV_CPanelMovie(KOV_CPanelOwner* owner, DecoderMaker makeDecoder)
    : KOV_CCommandPanel(owner, PANEL_ID_MOVIE, 3),
      m_makeDecoder(std::move(makeDecoder)),
      m_presenter(KOV_CMoviePresenter::Make(owner, *this)),
      m_still(KOV_CMovieStill::Make(owner, *this, *this, m_makeDecoder)),
      m_playlist(KOV_CMoviePlaylist::Make(owner, *this, *m_presenter, m_makeDecoder)) {
    if (!m_makeDecoder) m_makeDecoder = [] { return CreateDecoder(); };
}

// The order matters: the threads are joined before the parts they work with are closed, and the
// frame drawer is deleted last because the playlist was started with it. The picture is usually
// gone by then, as PANEL_CMD_STOP releases it and clears the pointer.
KOV_CPanelMovie::~KOV_CPanelMovie() {
    JoinThreads("movie panel");
    SetFastTimer(false);
    ClosePlaylist();
    m_playlist->Stop();
    m_still->Close();
    if (m_prePlay && m_surface) m_surface->ReleasePicture(m_prePlay);
    m_prePlay = nullptr;
    delete m_frameDrawer;
}

void KOV_CPanelMovie::CreateSurface(int width, int height) {
    KOV_CCommandPanel::CreateSurface(width, height);
    m_transform.SetPanelSize(width, height);
    // The drawer is made once and kept when the surface is created again, since the playlist holds
    // on to the one it was given in OnInit.
    if (!m_frameDrawer) {
        m_frameDrawer = CreateDrawer();
        if (!m_frameDrawer) throw KOV_EPanelException(PANEL_ERR_CREATE);
    }
}

// The panel keeps ownership; the result is null until CreateSurface has run.
KOV_IAvDrawer* KOV_CPanelMovie::FrameDrawer() const { return m_frameDrawer; }

// CreateSurface has to come first, because the playlist is started with the drawer made there. The
// transform restored here is the one PANEL_CMD_STOP saved.
void KOV_CPanelMovie::OnInit() {
    m_playlist->Start(m_frameDrawer);
    m_prePlay = m_surface->LoadPicture(PIC_MOVIE_PRE_PLAY);
    RestoreTransform();
    Draw();
    m_surface->NextBuffer();
}

void KOV_CPanelMovie::Stop() { StopWithin(PANEL_RESET_WAIT_MS); }

// Only queues the new size. The PANEL_CMD_RESIZE case applies it, so the surface does not change
// size in the middle of another command's drawing.
void KOV_CPanelMovie::Resize(int width, int height) { PostResize(width, height); }

// ---------------------------------------------------------------- commands

void KOV_CPanelMovie::OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    // The transport commands below do nothing unless this holds, so a click that arrives after the
    // file was closed never reaches a null decoder.
    const bool playlist = m_mode == MOVIE_MODE_PLAYLIST && m_currentFile.decoder != nullptr;
    switch (command) {
        case PANEL_CMD_RESET:
        case PANEL_CMD_DRIVE_REMOVED:
        // The menu bar sends this one and waits for it before a scan rebuilds the calendar, so
        // Reset must have dropped every pointer into the calendar when it returns.
        case PANEL_CMD_RESET_SOURCE: Reset(); break;
        case PANEL_CMD_SWAP_MOVIE_MAP:
        case PANEL_CMD_ZOOM_RECT:
        case PANEL_CMD_ZOOM:
        case PANEL_CMD_MOVE:
        case PANEL_CMD_ROTATE:
            if (HandleTransform(command, wParam, lParam)) Redraw();
            break;
        case PANEL_CMD_STILL_PICTURE:
        case PANEL_CMD_BACKUP:
        case PANEL_CMD_REC_INFO: AnswerTool(command, wParam, lParam); break;
        case PANEL_CMD_SCALING_QUALITY:
            m_surface->SetStretchQuality(static_cast<int>(wParam));
            Redraw();
            break;
        // The calendar is borrowed, not owned; it is good until the next Reset, which clears the
        // pointer.
        case PANEL_CMD_DATA_LOADED: m_calendar = PanelCalendar(); break;
        case PANEL_CMD_OPEN_ENTRY: {
            const auto* entry = reinterpret_cast<const _KOV_SRecDayItem*>(wParam);
            m_quietFrom = nullptr;
            OpenEntry(entry);
            break;
        }
        case PANEL_CMD_CLOSE_ENTRY:
            m_mode = MOVIE_MODE_NONE;
            // Without an open file there is no record to clear and no picture to replace, so only
            // the mode changes.
            if (m_currentFile.decoder) {
                ClosePlaylist();
                ClearRecordPanels();
                if (m_owner) m_owner->PostToWindow(MAIN_MSG_ENABLE_STILL_PICTURE, 0, 0);
                Redraw();
            }
            break;
        case PANEL_CMD_PREV_ENTRY: StepEntry(-1); break;
        case PANEL_CMD_NEXT_ENTRY: StepEntry(1); break;
        case PANEL_CMD_PLAY: {
            if (!playlist) break;
            const int speed = Shared().speedIndex;
            m_currentFile.decoder->ResumeAtSpeed(SpeedMode(speed), SpeedPercent(speed));
            m_presenter->SetPlayState(PLAY_STATE_PLAYING);
            // The timer is needed only for indexes above normal; at the others the decoder's own
            // speed setting does the work.
            if (speed > SPEED_INDEX_NORMAL) SetFastTimer(true);
            Redraw();
            break;
        }
        case PANEL_CMD_PAUSE:
            if (!playlist) break;
            m_seek.NoResume();
            SetFastTimer(false);
            // Pausing gives up the chosen speed, and the control is told so. The next
            // PANEL_CMD_PLAY therefore starts at normal speed and without the timer.
            m_presenter->ResetSpeed();
            PostToControl(PANEL_CMD_SPEED_CHANGED, SPEED_INDEX_NORMAL, 0);
            m_currentFile.decoder->Pause();
            m_presenter->SetPlayState(PLAY_STATE_PAUSED);
            Redraw();
            break;
        // Unlike a pause, grabbing the slider stops the decoder but leaves the shared play state
        // and speed as they were. PANEL_CMD_SEEK_RELEASE relies on that to know whether to go on
        // playing.
        case PANEL_CMD_SEEK_GRAB:
            if (!playlist) break;
            m_seek.NoResume();
            SetFastTimer(false);
            m_currentFile.decoder->Pause();
            Redraw();
            break;
        case PANEL_CMD_SEEK_DRAG:
            if (!playlist) break;
            SetFastTimer(false);
            m_seek.SeekTo(static_cast<int>(wParam));
            break;
        case PANEL_CMD_SEEK_RELEASE:
            if (!playlist) break;
            // For example, a movie grabbed while playing and released at 5000 still has the
            // playing state and goes to ResumeAt(5000); one paused beforehand goes to SeekTo(5000)
            // and stays paused.
            if (Shared().playState == PLAY_STATE_PAUSED) m_seek.SeekTo(static_cast<int>(wParam));
            else m_seek.ResumeAt(static_cast<int>(wParam));
            break;
        case PANEL_CMD_CHANGE_SPEED:
            if (playlist) m_seek.ChangeSpeed(wParam != 0);
            break;
        case PANEL_CMD_SET_REPEAT:
            if (playlist) PostToControl(PANEL_CMD_REPEAT_CHANGED, wParam, 0);
            break;
        case PANEL_CMD_SKIP_BACK:
            if (playlist) m_seek.Skip(static_cast<int>(wParam), -1);
            break;
        case PANEL_CMD_SKIP_FORWARD:
            if (playlist) m_seek.Skip(static_cast<int>(wParam), 1);
            break;
        case PANEL_CMD_STEP_FRAME:
            if (m_currentFile.decoder) m_currentFile.decoder->Step();
            break;
        case PANEL_CMD_FAST_TICK:
            // A tick already queued when the mode changed can still arrive here; it must not move
            // a file that is no longer played.
            if (m_mode == MOVIE_MODE_PLAYLIST) m_seek.OnFastTick(static_cast<int>(wParam), static_cast<int>(lParam));
            else SetFastTimer(false);
            break;
        case PANEL_CMD_STILL_MODE:
            // The stills share the frame buffers with the playlist's decoder.
            m_still->Close();
            ClosePlaylist();
            m_mode = MOVIE_MODE_STILL;
            DropTransforms();
            // Without a picture yet the panel no longer waits for a play.
            Redraw();
            break;
        case PANEL_CMD_SHOW_STILL: {
            // The command carries a string made with new[] by PostShowStill, and this side owns
            // it. Taking it into the pointer at once frees it on each way out, including when the
            // still is not shown.
            std::unique_ptr<char[]> path(reinterpret_cast<char*>(wParam));
            if (path) ShowStill(path.get(), static_cast<int>(lParam));
            break;
        }
        case PANEL_CMD_STILL_END:
            m_mode = MOVIE_MODE_NONE;
            m_still->Close();
            break;
        // Differs from PANEL_CMD_STILL_END, which leaves the last still on the panel: here the
        // picture is let go and the panel redrawn without it.
        case PANEL_CMD_STILL_STOP:
            m_mode = MOVIE_MODE_NONE;
            m_still->Close();
            LetGoOfPicture();
            Redraw();
            break;
        case PANEL_CMD_STOP:
            // Saved for the next OnInit to restore.
            SaveTransform();
            if (m_prePlay) m_surface->ReleasePicture(m_prePlay);
            m_prePlay = nullptr;
            SetFastTimer(false);
            m_still->Close();
            ClosePlaylist();
            break;
        case PANEL_CMD_RESIZE: {
            // Both sizes travel in one parameter, width in the low word and height in the high
            // one: 1280 by 720 arrives as 0x02D00500.
            const int w = LOWORD(wParam), h = HIWORD(wParam);
            m_surface->Resize(w, h);
            m_width = w;
            m_height = h;
            // Refit works from the transform, so the transform has to learn the new panel size
            // first.
            m_transform.SetPanelSize(w, h);
            Refit();
            AskOutputSize();
            // The owner has composed the old picture already: a paused movie
            // sends no other frame.
            Redraw();
            break;
        }
        case MOVIE_CMD_DRAW_FRAME: {
            // Each frame is posted with the generation of the decoder that made it. If a file was
            // opened or closed since, say the frame carries 7 and the current generation is 8, the
            // frame is dropped instead of drawn over the newer picture.
            const int current = m_presenter->DrawTaken();
            if (static_cast<int>(lParam) == current) DrawFrame(static_cast<int>(wParam), true);
            else DropFrame(static_cast<int>(wParam), static_cast<int>(lParam));
            break;
        }
        case MOVIE_CMD_END_OF_FILE: OnEndOfFile(wParam, lParam); break;
        case MOVIE_CMD_SEEK_DONE: {
            const int frameBuffer = static_cast<int>(wParam), generation = static_cast<int>(lParam);
            const bool current = generation == Shared().decoderGeneration;
            // A seek may end without a frame, told by -1. It still counts as answered when it
            // belongs to the current decoder; an outdated answer only has its frame dropped and
            // leaves the seek controller alone.
            if (frameBuffer != -1) {
                if (current) DrawFrame(frameBuffer, true);
                else DropFrame(frameBuffer, generation);
            }
            if (current) m_seek.Answered();
            break;
        }
        case MOVIE_CMD_STILL_DONE:
            if (static_cast<int>(wParam) != -1) DrawFrame(static_cast<int>(wParam), false);
            // A still asked for while another was being decoded is handed back here and started
            // now.
            if (const auto next = m_still->Answered()) ShowStill(next->path, next->packet);
            break;
        case MOVIE_CMD_TOTAL_KNOWN:
            // The entry's generation changes on this thread alone.
            if (!m_playlist->IsCurrent(static_cast<int>(lParam))) break;
            // The total is stored before the control is told, because the message carries no
            // value.
            m_presenter->SetTotal(static_cast<int>(wParam));
            PostToControl(PANEL_CMD_DURATION_CHANGED, 0, 0);
            break;
        case MOVIE_CMD_SCAN_FILE_DONE: m_playlist->ScanFileDone(wParam, static_cast<int>(lParam)); break;
        case MOVIE_CMD_BLOCKS_DONE: m_playlist->BlocksDone(static_cast<int>(lParam)); break;
        case MOVIE_CMD_LOWER_QUALITY: m_surface->ToggleStretchQuality(0); break;
        case MOVIE_CMD_BACKGROUND_IDLE:
            if (m_seek.HasQueued()) m_seek.IssueQueued();
            break;
        case MOVIE_CMD_FILE_FAILED:
            // The notice was queued by a decoder and may be handled after its file was closed.
            // Without the generation check it would end the play of the file opened next.
            if (m_mode != MOVIE_MODE_PLAYLIST || static_cast<int>(lParam) != Shared().decoderGeneration) {
                LOG_WARN("movie", "failure notice %d of a closed file ignored", static_cast<int>(wParam));
                break;
            }
            LOG_WARN("movie", "file %d of the entry cannot be read on (decoder notice %d): the play ends",
                     m_currentFile.client.user2, static_cast<int>(wParam));
            EndPlayOnFailure(PLAY_FAILURE_READ);
            break;
        default: break;
    }
}

void KOV_CPanelMovie::PostToControl(PanelCmd code, WPARAM wParam, LPARAM lParam) {
    if (m_owner) m_owner->PostToPanel(PANEL_SLOT_MOVIE_CONTROL, code, wParam, lParam);
}

// Copies the path, so the caller may free its own as soon as this returns. When the post is
// accepted, the copy belongs to the PANEL_CMD_SHOW_STILL case; when it is refused, it is freed
// here and 0 is returned. A path of MOVIE_PATH_MAX bytes or more is refused before anything is
// allocated.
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

// A still that fails and a request that arrives outside still mode end the same way: the picture
// is dropped and the panel redrawn.
void KOV_CPanelMovie::ShowStill(const char* path, int packet) {
    if (m_mode == MOVIE_MODE_STILL && m_still->Show(path, packet) != STILL_FAILED) return;
    LetGoOfPicture();
    Redraw();
}

// Ends a running timer in either case, so switching on twice restarts the timer instead of adding
// a second one. Slot 0 is a real timer; a negative slot means none was running.
void KOV_CPanelMovie::SetFastTimer(bool on) {
    const int slot = m_presenter->FastTimerEnded();
    if (slot >= 0) {
        m_seek.FastEnded();
        KillTimerIfRunning(slot, "fast play");
    }
    if (on) {
        const int added = AddTimer(this, 0, MOVIE_FAST_TICK_MS, &KOV_CPanelMovie::OnFastTimer);
        m_presenter->FastTimerStarted(added);
    }
}

int KOV_CPanelMovie::OnFastTimer(int index, INT_PTR) {
    // tick 0: the timer is no longer the fast play's
    const auto [tick, jump] = m_presenter->FastTick(index);
    if (tick == 0) return 1;
    // The timer callback does not touch the seek controller itself; the tick is queued, and
    // OnCommand passes it on in turn with the seeks and pauses.
    PostThreadCommand(PANEL_CMD_FAST_TICK, static_cast<WPARAM>(tick), jump);
    return jump == 0 ? 1 : 0;
}

KOV_IDecoder* KOV_CPanelMovie::CurrentDecoder() { return m_currentFile.decoder; }

// Can be called with nothing open, as Reset does on every reset. The timer is stopped before the
// playlist closes, since its ticks act on the open file.
void KOV_CPanelMovie::StopPlay() {
    SetFastTimer(false);
    ClosePlaylist();
    ClearRecordPanels();
    m_still->Close();
    m_presenter->SetPlayState(PLAY_STATE_STOPPED);
    m_presenter->PlayCleared();
    m_mode = MOVIE_MODE_NONE;
    // The closed decoders' last play times may still wait in the control's
    // queue: this one comes after them.
    PostToControl(PANEL_CMD_PLAY_TIME, 0, 0);
    // The entry is an item of the calendar, so it must not be kept beyond a reset that lets the
    // calendar be rebuilt.
    m_entry = nullptr;
    m_quietFrom = nullptr;
    if (m_owner) m_owner->PostToWindow(MAIN_MSG_ENABLE_STILL_PICTURE, 0, 0);
    Redraw();
}

// A file of the entry can no longer be opened or read (a card reader that
// dropped out, a folder renamed or deleted), or no movie opens at all: the
// play ends with a notice, and the main window resets every panel when the
// source went with it.
void KOV_CPanelMovie::EndPlayOnFailure(PlayFailure why) {
    // The play is fully stopped before the window hears of the failure, so whatever it does in
    // answer finds no open file.
    EndPlay();
    if (m_owner) m_owner->PostToWindow(MAIN_MSG_PLAY_FAILED, why, 0);
}

// m_calendar is kept, unlike in Reset, so a backup can still be asked for after the play has
// ended.
void KOV_CPanelMovie::EndPlay() {
    StopPlay();
    if (m_owner) m_owner->BroadcastCommand(PANEL_CMD_PAUSED, PANEL_ID_MOVIE, 0);
}

void KOV_CPanelMovie::Reset() {
    StopPlay();
    // The calendar may be rebuilt or gone after a reset.
    m_calendar = nullptr;
}

// ---------------------------------------------------------------- tools

void KOV_CPanelMovie::AnswerTool(PanelCmd command, WPARAM wParam, LPARAM lParam) {
    // wParam is the address of the asker's own pointer, which has to stay valid until this has
    // run. It is nulled first, so a refused request does not leave an old value in it.
    auto* pointer = reinterpret_cast<const void**>(wParam);
    if (pointer) *pointer = nullptr;
    // Anything but playing counts, so a paused movie can be used by the tools.
    const bool stopped = Shared().playState != PLAY_STATE_PLAYING;
    const bool playlist = m_mode == MOVIE_MODE_PLAYLIST && m_currentFile.decoder;
    // Posted to the window whether or not the request is granted; 0 tells it that there is nothing
    // to work on.
    int answer = 0;
    switch (command) {
        case PANEL_CMD_STILL_PICTURE:
            if (playlist && stopped && pointer) {
                *pointer = m_entry;
                if (auto* record = reinterpret_cast<_KOV_SDecoderFrameNotify*>(lParam)) {
                    *record = m_presenter->LastFrame();
                    // The status field is replaced in the asker's copy by the number of the file
                    // within the entry, the same number the read failure log prints.
                    record->status = m_currentFile.client.user2;
                }
                answer = 1;
            }
            if (m_owner) m_owner->PostToWindow(MAIN_MSG_SAVE_PICTURE_DIALOG, answer, 0);
            break;
        case PANEL_CMD_BACKUP: {
            auto* code = reinterpret_cast<int*>(lParam);
            // The code holds the category from bit 24 up and the flat index below it, so category
            // 1 with index 5 gives 0x1000005. This default, category 3 with index 0, stays when no
            // entry is open.
            if (code) *code = 0x3000000;
            // Needs only the calendar, not an open file, so a backup is possible before anything
            // was played.
            if (m_calendar && stopped && pointer) {
                *pointer = m_calendar;
                if (m_entry && code) *code = (m_entry->category << 24) | m_entry->flatIndex;
                answer = 1;
            }
            if (m_owner) m_owner->PostToWindow(MAIN_MSG_BACKUP_DIALOG, answer, 0);
            break;
        }
        case PANEL_CMD_REC_INFO:
            if (playlist && stopped && pointer) {
                *pointer = m_entry;
                answer = 1;
            }
            if (m_owner) m_owner->PostToWindow(MAIN_MSG_REC_INFO_DIALOG, answer, 0);
            break;
        default: break;
    }
}
