#pragma once
// The main area: plays one calendar entry as a playlist of its movie files,
// one decoder per file, while a background thread learns the other files'
// lengths and scans every file's data frames into the record store. Each
// shown picture becomes the current record and goes out to the record
// panels. For history logs it shows still pictures instead. The picture is
// fitted, zoomed, turned and moved by the movie transform.
#include "panels/commandPanel.h"
#include "panels/movieTransform.h"
#include "playback/decoderInterface.h"
#include "recording/recCalendar.h"
#include "recording/recInfo.h"
#include "runtime/normalTimer.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KOV_CDataReader;
class KOV_IDrawer;

// The panel's own commands (posted to itself by the decoders' callbacks and
// the background thread).
constexpr PanelCmd MOVIE_CMD_DRAW_FRAME = PANEL_CMD_PRIVATE;     // wParam frame buffer, lParam decoder generation
constexpr PanelCmd MOVIE_CMD_END_OF_FILE = PANEL_CMD_PRIVATE_1;  // wParam playlist index, lParam play generation
constexpr PanelCmd MOVIE_CMD_SEEK_DONE = PANEL_CMD_PRIVATE_2;    // wParam frame buffer or -1, lParam decoder generation
constexpr PanelCmd MOVIE_CMD_STILL_DONE = PANEL_CMD_PRIVATE_3;   // wParam frame buffer or -1
constexpr PanelCmd MOVIE_CMD_TOTAL_KNOWN = PANEL_CMD_PRIVATE_4;  // wParam total ms, lParam entry generation
constexpr PanelCmd MOVIE_CMD_SCAN_FILE_DONE =
    PANEL_CMD_PRIVATE_5;  // wParam index in the data-load list, lParam entry generation
constexpr PanelCmd MOVIE_CMD_BLOCKS_DONE = PANEL_CMD_PRIVATE_6;      // lParam entry generation
constexpr PanelCmd MOVIE_CMD_LOWER_QUALITY = PANEL_CMD_PRIVATE_7;    // frames are being dropped
constexpr PanelCmd MOVIE_CMD_BACKGROUND_IDLE = PANEL_CMD_PRIVATE_8;  // the background job let go of the entry's files
constexpr PanelCmd MOVIE_CMD_FILE_FAILED =
    PANEL_CMD_PRIVATE_9;  // wParam the decoder's notice, lParam decoder generation
// The background thread's commands: a receiver of its own, not a panel.
enum : int {
    MOVIE_CMD_LOAD_ENTRY = static_cast<int>(PANEL_CMD_PRIVATE),  // wParam entry generation
    MOVIE_CMD_SCAN_FROM,  // wParam index in the data-load list, lParam entry generation
};

// How a seek target found its file: the background job still opening the
// entry's files holds the playlist back, so the seek has to wait for it.
enum FileChoice : int { FILE_CHOICE_MADE = 0, FILE_CHOICE_NONE = -1, FILE_CHOICE_LATER = 1 };
// What became of a seek.
enum SeekOutcome : int { SEEK_ISSUED = 0, SEEK_QUEUED = 1, SEEK_DROPPED = -1 };

enum MovieMode : int { MOVIE_MODE_PLAYLIST = 0, MOVIE_MODE_STILL = 1, MOVIE_MODE_NONE = 2 };
enum PlayState : int { PLAY_STATE_PLAYING = 0, PLAY_STATE_PAUSED = 1, PLAY_STATE_STOPPED = 2 };
// The PLAY_MODE setting: what the end of an entry does.
enum : int { PLAY_MODE_CONTINUE = 0, PLAY_MODE_ONE_TIME = 1, PLAY_MODE_REPEAT = 2 };

// 1/8, 1/4, 1/2, 1, 2, 4, 8 times.
constexpr int SPEED_INDEX_NORMAL = 3;
constexpr int SPEED_INDEX_COUNT = 7;
constexpr int MOVIE_FAST_TICK_MS = 100;
constexpr int MOVIE_MAX_PENDING_DRAWS = 2;
constexpr int MOVIE_PATH_MAX = 260;
// How long a still's first picture (and its record) may take to come: the
// decoder reads the start of the file, which a slow card may take a while for.
constexpr int MOVIE_STILL_GRAB_WAIT_MS = 2000;

// Decoder playback percent of a speed index.
int SpeedPercent(int speedIndex);
// Decoder speed mode of a speed index: 0 (the sound's own clock, with sound)
// only at normal speed.
int SpeedMode(int speedIndex);
// The speed index after slower (faster = 0) or faster (1).
int NextSpeedIndex(int oldIndex, int faster);
// Fast-forward jump per 100 ms tick of a speed index (0: not fast).
int FastJumpMs(int speedIndex);
// Skip step (ms) of a held skip button's repeat count above 1.
int SkipStepMs(int count);

struct _KOV_SPlaylistEntry {
    KOV_IDecoder* decoder = nullptr;  // owned
    _KOV_SDecoderClient client{};
    _KOV_SMovieInfo info{};
    char path[MOVIE_PATH_MAX] = {};
    int startOffset = 0;
    int length = 0;
};

struct _KOV_SStillEntry {
    KOV_IDecoder* decoder = nullptr;  // owned
    _KOV_SDecoderClient client{};
    _KOV_SMovieInfo info{};
    char path[MOVIE_PATH_MAX] = {};
    _KOV_SRecInfo record{};  // of the first frame: its picture number is the base
    int hasRecord = 0;
};

struct _KOV_SStillRequest {
    int packet = 0;
    char path[MOVIE_PATH_MAX] = {};
};

// Posts PANEL_CMD_SHOW_STILL to the movie panel with a heap copy of the path,
// which the panel frees (the caller frees it when the post fails). 0 when the
// path is too long or the post failed.
int PostShowStill(KOV_CPanelOwner* owner, const char* path, int packet);

using DecoderMaker = std::function<KOV_IDecoder*()>;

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

// What the movie panel's threads share, read as one copy and changed in one
// step (KOV_CPanelMovie::Shared and UpdateShared).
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
    // A late notice is told from a current one by its generation.
    int playGeneration = 0;     // a new file or a new seek: end-of-file notices before it are stale
    int decoderGeneration = 0;  // a new current decoder: pictures and seek answers before it are stale
    int entryGeneration = 0;    // the entry was closed: the background job throws away what it finds
    // Fast play: the timer's slot (-1: none) and its ticks since it started.
    int fastSlot = -1;
    int fastTicks = 0;
};

class KOV_CPanelMovie : public KOV_CCommandPanel, public KOV_CNormalTimer<KOV_CPanelMovie> {
public:
    // makeDecoder defaults to the program's decoder factory.
    explicit KOV_CPanelMovie(KOV_CPanelOwner* owner, DecoderMaker makeDecoder = {});
    ~KOV_CPanelMovie() override;

    void CreateSurface(int width, int height) override;
    void OnInit() override;
    void Stop() override;
    void Resize(int width, int height) override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelMovie"; }

    // The decoders' callbacks (decoder threads) and the record panels' answer.
    static int OnDecoderEvent(int code, const void* payload, const _KOV_SDecoderClient* client);
    static int OnDataScanEvent(int code, const void* payload, const _KOV_SDecoderClient* client);
    static int OnStillEvent(int code, const void* payload, const _KOV_SDecoderClient* client);
    static int OnRecordPanelDone(int panelId, LPARAM user);
    // Record panels' late answers reach only a panel that is still alive.
    void MarkAlive(bool alive);
    int OnFastTimer(int index, INT_PTR argument);

    // Read on the panel's thread or after a barrier.
    int Mode() const { return m_mode; }
    bool HasEntry() const { return m_entry != nullptr; }
    int CurrentFileIndex() const { return m_currentFile.client.user2; }
    const KOV_CMovieTransform& Transform() const { return m_transform; }
    // Any thread.
    int PlaylistSize();
    // The path of the playlist's file whose picture shows at ms and where
    // it starts in the playlist; "" at or past the end.
    std::string FileAt(int ms, int* start);
    MoviePlayFigures PlayFigures();
    // The play clock, the paint and the generations as of one moment.
    MovieShared Shared() const {
        std::lock_guard lk(m_sharedLock);
        return m_shared;
    }
    int PlayStateNow() const { return Shared().playState; }
    int SpeedIndex() const { return Shared().speedIndex; }
    int Total() const { return Shared().total; }
    int Position() const { return Shared().position; }
    int CurrentFrame() const { return Shared().currentFrame; }
    int FastTimerOn() const { return Shared().fastSlot >= 0; }
    KOV_IAvDrawer* FrameDrawer() const;

protected:
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;
    void Draw() override;

private:
    using EntryList = std::vector<std::unique_ptr<_KOV_SPlaylistEntry>>;

    int BackgroundThreadMain(INT_PTR);
    // The playlist's total length, or -1 when the entry was closed meanwhile.
    int LoadEntryInBackground(const std::vector<_KOV_SRecPathItem>& files, int generation);
    // Appends a probed file to list (under lock) while generation is the open
    // entry's; false, the file closed, when the entry was closed meanwhile.
    bool KeepForEntry(std::mutex& lock, EntryList& list, std::unique_ptr<_KOV_SPlaylistEntry> entry, int generation);
    // The job of generation is over: its total (unless negative) goes to the panel.
    void EndJob(int generation, int total);
    // True once the open entry's files are all known; false when they are not within ms.
    bool WaitBackgroundIdle(int ms);

    // Playlist.
    void OpenEntry(const _KOV_SRecDayItem* entry);
    void ClosePlaylist();
    // ProbeFile of file index of files, or null (logged) when it cannot be
    // played, or has no data when probed for its data alone.
    std::unique_ptr<_KOV_SPlaylistEntry> ProbePlayable(const std::vector<_KOV_SRecPathItem>& files, int index,
                                                       int streams, DecoderCallback callback);
    std::unique_ptr<_KOV_SPlaylistEntry> ProbeFile(const _KOV_SRecPathItem& item, int index, int streams,
                                                   DecoderCallback callback);
    // False when the file can no longer be opened: the play has ended then.
    bool StartCurrentFile(const _KOV_SPlaylistEntry& entry);
    void OnEndOfFile(WPARAM index, LPARAM generation);
    void OnEndOfEntry();
    void StepEntry(int direction);
    const _KOV_SPlaylistEntry* EntryAt(int ms, int* start) const;
    FileChoice SelectFileAt(int ms, int* fileMs);
    SeekOutcome SeekTo(int ms);
    void ResumeAt(int ms);
    void OnSeekDone(int frameBuffer, LPARAM generation);
    void IssueQueuedSeek();
    void ChangeSpeed(int faster);
    void SetFastTimer(int on);
    void OnFastTick(int tick, int jump);
    void Skip(int count, int direction);
    void StopPlay();
    void EndPlayOnFailure(PlayFailure why);
    void Reset();

    // Decoder-thread side.
    int ZeroTimeFor(const _KOV_SDecoderClient* client);
    void OnFrame(const _KOV_SDecoderFrameNotify* frame, const _KOV_SDecoderClient* client);
    void StoreCurrentFrame(const void* data, int size, int fileStart, int fileTime);
    // Posts a picture to draw; false (its buffer given back) when it cannot go.
    bool PostDraw(int frameBuffer, const _KOV_SDecoderClient* client);
    // The parts of a played or sought picture's paint: the picture (when it
    // has a buffer) and, when it has a record, the five record panels.
    void ExpectPaint(const _KOV_SDecoderFrameNotify* frame);
    // The picture is drawn, or will not be (joined: it was a played or
    // sought one): the paint of the movie and of the record panels drawn
    // since the last paint is asked for now. A record panel that draws the
    // picture's record later joins the next picture's paint.
    void AskPicturePaint(bool joined);
    // A record panel drawn while the play stands still waits for no picture:
    // the ones kept for the next picture's paint go now. Panel's thread.
    void SetPlayState(int state);
    int OnScanEvent(int code, const void* payload, const _KOV_SDecoderClient* client);
    // Starts the data scan of the first file from index on that can be
    // scanned, or tells the record panels that none is left. Background thread.
    void ScanFrom(size_t index, int generation);

    // Stills.
    int ShowStill(const char* path, int packet);
    _KOV_SStillEntry* OpenStill(const char* path);
    void CloseStillDecoders();
    void OnStillDone(int frameBuffer);

    // Drawing.
    // joined: the picture's paint waits for its record panels (a played or sought picture).
    void DrawFrame(int frameBuffer, bool joined);
    void LetGoOfPicture();
    void StartDecoder();
    void AskOutputSize();
    void DropFrame(int frameBuffer, int generation);
    void Refit();
    void ReconfigureFor(const _KOV_SMovieInfo& info);
    void SendPictureRect();
    void FillAround(const RECT& picture);
    int HandleTransform(PanelCmd command, WPARAM wParam, LPARAM lParam);
    void DropTransforms();
    void SaveTransform();
    void RestoreTransform();

    // Tools.
    void AnswerTool(PanelCmd command, WPARAM wParam, LPARAM lParam);

    void PostToControl(PanelCmd code, WPARAM wParam, LPARAM lParam);
    void PostToRecordPanels(PanelCmd code, WPARAM wParam, LPARAM lParam);

    // Reads and changes the shared state in one step: change runs under the
    // lock and must not call out (no post, send, decoder, callback or lock).
    template <class Change>
    auto UpdateShared(Change change) {
        std::lock_guard lk(m_sharedLock);
        return change(m_shared);
    }

    // Set at construction; the panel's thread and the background job call it.
    DecoderMaker m_makeDecoder;

    // Panel thread only.
    KOV_IDrawer* m_frameDrawer = nullptr;  // owned; its frame buffers hold the current video's pictures
    int m_outputWidth = 0;                 // what the current decoder was asked to convert to
    int m_outputHeight = 0;
    _KOV_SPicHandle* m_prePlay = nullptr;
    KOV_CMovieTransform m_transform;
    RECT m_sentPicture{};  // what the overlay copies during PANEL_CMD_PICTURE_RECT
    RECT m_sentClamp{};
    _KOV_SRecCalendar* m_calendar = nullptr;
    const _KOV_SRecDayItem* m_entry = nullptr;
    int m_mode = MOVIE_MODE_NONE;
    _KOV_SPlaylistEntry m_currentFile{};  // copy; its decoder belongs to the playlist entry
    // Seeks and stills are issued and answered on the panel's thread alone.
    int m_seekInFlight = 0;
    std::vector<int> m_seekQueue;  // behind the seek in flight, or waiting for the background job
    int m_resumeAfterSeek = 0;     // the play goes on once the seeks in flight and queued are done
    int m_stillInFlight = 0;
    std::vector<_KOV_SStillRequest> m_stillQueue;
    std::vector<std::unique_ptr<_KOV_SStillEntry>> m_stills;
    _KOV_SStillEntry* m_currentStill = nullptr;
    int m_skipBackTarget = 0;
    int m_skipForwardTarget = 0;
    int m_fastTarget = -1;        // -1: none; fast forward starts from the position
    int m_buffersGeneration = 0;  // the decoder generation the frame buffers were made for

    // The playlist: appended by the background thread, read by the panel's.
    std::mutex m_playlistLock;
    std::vector<std::unique_ptr<_KOV_SPlaylistEntry>> m_playlist;

    // Data-load list and scan cursor: shared by the panel's thread and the
    // scanning decoder's worker, which opens the next scan.
    std::mutex m_scanLock;
    std::vector<std::unique_ptr<_KOV_SPlaylistEntry>> m_dataLoad;
    int m_scanOffset = 0;
    int m_scanZero = 0;

    // Each file's zero time (its first data packet), by playlist index.
    std::mutex m_zeroLock;
    std::vector<int> m_fileZeroTimes;  // INT32_MIN: not known yet

    // The picture last played or sought, for the tools: written by the
    // decoders' threads.
    std::mutex m_lastFrameLock;
    _KOV_SDecoderFrameNotify m_lastFrame{};

    // Written by the decoders' threads, read by any.
    std::mutex m_figuresLock;
    MoviePlayFigures m_figures;

    // The panel's thread, the decoders' callbacks, the background job, the
    // fast-play timer, the record panels' answers and the test control share
    // m_shared. A leaf lock: it may be taken under m_jobLock, m_playlistLock,
    // m_scanLock, the live-panel lock and the lock a decoder holds around its
    // picture callbacks, and nothing is taken under it.
    mutable std::mutex m_sharedLock;
    MovieShared m_shared;

    // Still grab handshake: the panel's thread waits for the still decoder's
    // worker to answer the grab of a new still's first frame.
    std::mutex m_grabLock;  // guards what follows
    std::condition_variable m_grabAnswered;
    _KOV_SStillEntry* m_grabbing = nullptr;  // the still whose first frame is being grabbed
    bool m_grabDone = false;                 // its answer came

    // Background job: it loads the open entry from its own copy of the
    // entry's files. Closing the entry moves the generation on, so a job
    // still waiting for a file of a closed entry throws away what it finds.
    KOV_CMultiThread<KOV_CPanelMovie> m_background;
    std::mutex m_jobLock;  // guards what follows
    std::condition_variable m_jobIdle;
    std::vector<_KOV_SRecPathItem> m_jobFiles;  // handed over with MOVIE_CMD_LOAD_ENTRY
    bool m_jobBusy = false;                     // the open entry's files are not all known yet
};
