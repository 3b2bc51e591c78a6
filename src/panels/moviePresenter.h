#pragma once
// The way of a played picture to the movie panel, on the threads that bring
// it: the playlist decoders' callbacks place it on the play clock, pace the
// drawing, make its data frame the current record and post the picture to the
// panel; the record panels' answers join their paint to the picture's. What
// those threads and the panel share (MovieShared) is here, under one lock.
// Decoders and record panels reach the presenter through its handle, which
// finds nothing once the presenter is gone.
#include "panels/movieCommands.h"
#include "panels/movieSpeed.h"
#include "playback/decoderInterface.h"
#include "runtime/handleRegistry.h"
#include "shell/panelBase.h"

#include <climits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

enum PlayState : int { PLAY_STATE_PLAYING = 0, PLAY_STATE_PAUSED = 1, PLAY_STATE_STOPPED = 2 };

// How a picture's paint is asked for: queued for the user-interface thread's
// next composition, or composed and put at once by the thread that drew the
// picture (the owner's PaintNow), which no other thread then holds up.
enum PaintRoute : int { PAINT_ROUTE_QUEUED = 0, PAINT_ROUTE_AT_ONCE = 1 };

constexpr int MOVIE_MAX_PENDING_DRAWS = 2;
// A file's zero time before its first data packet was read.
constexpr int MOVIE_UNKNOWN_ZERO = INT_MIN;

// How the open entry's pictures fared since it was opened: drawn on the
// panel, dropped because drawing fell behind, and the picture-to-sound skew
// of the pictures the sound clock timed.
struct MoviePlayFigures {
    int drawn = 0;
    int dropped = 0;
    int skewSamples = 0;
    double skewAbsSum = 0;  // seconds
    double skewAbsMax = 0;  // seconds
};

// What the movie panel's threads share, read as one copy (Shared) and
// changed only by the presenter's named steps below, each under one lock, so
// the rules that keep these fields together live in one file.
struct MovieShared {
    // Play clock and state: set by the panel's thread; the decoders'
    // callbacks move the position on, and the fast-play timer reads the speed.
    int total = 0;
    int fileStart = 0;  // where the current file starts in the playlist
    int position = 0;
    int fileFps = 0;       // the control bar hears the play time once per second of pictures,
    int frameCounter = 0;  // counted from each file's first
    int speedIndex = SPEED_INDEX_NORMAL;
    int playState = PLAY_STATE_STOPPED;
    int currentFrame = -1;  // the buffer of the picture on screen, held until another replaces it
    // Drawing pace and the current picture's paint.
    int pendingDraws = 0;
    int drawBacklog = 0;
    int paintParts = 0;       // of the current picture's paint, still to be drawn
    bool paintAsked = false;  // the current picture's paint was asked for
    int drawnRecords = 0;     // record panels' slot bits drawn since the last paint was asked for
    int lastSeekTarget = 0;   // goes to the control bar with the sought picture's play time
    // A picture of the current file, and of the open entry, was shown (played or sought).
    bool filePictured = false;
    bool entryPictured = false;
    // A late notice is told from a current one by its generation.
    int playGeneration = 0;     // a new file or a new seek: end-of-file notices before it are stale
    int decoderGeneration = 0;  // a new current decoder: pictures and seek answers before it are stale
    // Fast play: the timer's slot (-1: none) and its ticks since it started.
    int fastSlot = -1;
    int fastTicks = 0;
};

class KOV_CMoviePresenter {
public:
    using Handle = KOV_CHandleRegistry<KOV_CMoviePresenter>::Handle;

    // Posts to panel, which must outlive every decoder started with
    // DecoderUser; record panels' answers may come later and touch only the
    // presenter and owner.
    static std::shared_ptr<KOV_CMoviePresenter> Make(KOV_CPanelOwner* owner, KOV_CPanelBase& panel);
    ~KOV_CMoviePresenter();
    KOV_CMoviePresenter(const KOV_CMoviePresenter&) = delete;
    KOV_CMoviePresenter& operator=(const KOV_CMoviePresenter&) = delete;

    // What a playlist decoder's client carries (its user) for OnDecoderEvent,
    // and what a record update and the movie's PANEL_CMD_PLAYING carry for
    // OnPanelDrawn.
    void* DecoderUser() const { return reinterpret_cast<void*>(m_handle); }
    LPARAM RecordUser() const { return static_cast<LPARAM>(m_handle); }
    static int OnDecoderEvent(int code, const void* payload, const _KOV_SDecoderClient* client);
    // A record panel drew the current record, or the control bar the play
    // time (a RecordDoneCallback): nonzero asks the panel to ask for its own
    // paint, which it also does once the movie's panel is gone.
    static int OnPanelDrawn(int panelId, LPARAM user);

    // The play clock, the paint and the generations as of one moment.
    MovieShared Shared() const {
        std::lock_guard lk(m_sharedLock);
        return m_shared;
    }

    // What the panel's thread does to the shared state.
    // An entry opens: its length, and the play clock at its start.
    void EntryOpened(int totalMs);
    // A playlist's length learnt since.
    void SetTotal(int totalMs);
    // An entry starts to play: at normal speed, drawing with no backlog.
    void EntryStarted();
    // A file becomes the current one: its pictures a second, counted from its
    // first, and the notices of the decoder before are stale.
    void FileStarted(int fps);
    // The current file played to its end: the next starts after it.
    void FileEnded(int lengthMs);
    // The play clock stands at the entry's end; the state as it was before.
    MovieShared EntryEnded();
    // Back at the entry's start, paused there.
    void Rewound();
    // A seek made the file starting at fileStartMs current.
    void FileSelected(int fileStartMs);
    // The playlist closed: nothing of it is current; the new decoder generation.
    int PlaylistClosed();
    // Nothing is played any more.
    void PlayCleared();
    // A seek to ms (playlist time) went out; its answer shows that time.
    void SeekIssued(int ms);
    // Slower (faster = 0) or faster: the speed indexes before and after.
    std::pair<int, int> StepSpeed(int faster);
    void ResetSpeed();
    // The fast-play timer's slot, once started; and once ended, the slot it had.
    void FastTimerStarted(int slot);
    int FastTimerEnded();
    // A tick of the fast-play timer in slot: its count and the jump (ms) of
    // the speed; 0, 0 when the timer is no longer the fast play's.
    std::pair<int, int> FastTick(int slot);
    // A posted picture reached the panel: the decoder generation it must be of.
    int DrawTaken();
    // The picture in buffer is on screen; and the one on screen let go of (-1: none).
    void PictureShown(int buffer);
    int TakeShownPicture();

    // Each file's zero time (its first data packet), by playlist index:
    // unknown for count files, then learnt by the data scan.
    void ResetZeroTimes(size_t count);
    void NoteZeroTime(size_t index, int ms);

    MoviePlayFigures PlayFigures() const;
    void ResetFigures();
    void NoteDrawn();
    // The picture last played or sought.
    _KOV_SDecoderFrameNotify LastFrame() const;

    // The picture is drawn, or will not be (joined: it was a played or
    // sought one): the paint of the movie and of the record panels drawn
    // since the last paint is asked for now. A record panel that draws the
    // picture's record later, and the control bar with the play time, join
    // the next picture's paint when that is due soon, and otherwise paint on
    // their own.
    void AskPicturePaint(bool joined, PaintRoute route);
    // A record panel drawn while the play stands still waits for no picture:
    // the ones kept for the next picture's paint go now. Panel's thread.
    void SetPlayState(int state);

private:
    KOV_CMoviePresenter(KOV_CPanelOwner* owner, KOV_CPanelBase& panel);

    // Reads and changes the shared state in one step: change runs under the
    // lock and must not call out (no post, send, decoder, callback or lock).
    template <class Change>
    auto Update(Change change) {
        std::lock_guard lk(m_sharedLock);
        return change(m_shared);
    }

    int OnEvent(int code, const void* payload, const _KOV_SDecoderClient* client);
    int JoinPaint(int slot);
    void OnSought(const _KOV_SDecoderFrameNotify* frame, const _KOV_SDecoderClient* client);
    int ZeroTimeFor(const _KOV_SDecoderClient* client);
    void OnFrame(const _KOV_SDecoderFrameNotify* frame, const _KOV_SDecoderClient* client);
    void StoreCurrentFrame(const _KOV_SDecoderFrameNotify* frame, int fileStart, int zero);
    // Posts a picture to draw; false (its buffer given back) when it cannot go.
    bool PostDraw(int frameBuffer, const _KOV_SDecoderClient* client);
    // The parts of a played or sought picture's paint: the picture (when it
    // has a buffer) and, when it has a record, the five record panels.
    void ExpectPaint(const _KOV_SDecoderFrameNotify* frame);
    void PostToControl(PanelCmd code, WPARAM wParam, LPARAM lParam);

    KOV_CPanelOwner* const m_owner;
    KOV_CPanelBase& m_panel;
    Handle m_handle = 0;

    // The panel's thread, the decoders' callbacks, the fast-play timer, the
    // record panels' answers and the test control share m_shared. A leaf
    // lock: it may be taken under the lock a decoder holds around its picture
    // callbacks, and nothing is taken under it.
    mutable std::mutex m_sharedLock;
    MovieShared m_shared;

    // Written by the data scan (under the playlist's scan lock), read by the
    // decoders' callbacks. A leaf lock.
    std::mutex m_zeroLock;  // guards what follows
    std::vector<int> m_fileZeroTimes;

    // Written by the decoders' callbacks and the panel's thread, read by any.
    mutable std::mutex m_figuresLock;  // guards what follows
    MoviePlayFigures m_figures;
    _KOV_SDecoderFrameNotify m_lastFrame{};  // for the tools
};
