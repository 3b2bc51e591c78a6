#pragma once
// The main area: plays one calendar entry as a playlist of its movie files,
// one decoder per file, while a background thread learns the other files'
// lengths and scans every file's data frames into the record store. Each
// shown picture becomes the current record and goes out to the record
// panels. For history logs it shows still pictures instead. The picture is
// fitted, zoomed, turned and moved by the movie transform.
#include "panels/commandPanel.h"
#include "panels/moviePresenter.h"
#include "panels/movieSeek.h"
#include "panels/movieStill.h"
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

enum MovieMode : int { MOVIE_MODE_PLAYLIST = 0, MOVIE_MODE_STILL = 1, MOVIE_MODE_NONE = 2 };
// The PLAY_MODE setting: what the end of an entry does.
enum : int { PLAY_MODE_CONTINUE = 0, PLAY_MODE_ONE_TIME = 1, PLAY_MODE_REPEAT = 2 };

struct _KOV_SPlaylistEntry {
    KOV_IDecoder* decoder = nullptr;  // owned
    _KOV_SDecoderClient client{};
    _KOV_SMovieInfo info{};
    char path[MOVIE_PATH_MAX] = {};
    int startOffset = 0;
    int length = 0;
};

// Posts PANEL_CMD_SHOW_STILL to the movie panel with a heap copy of the path,
// which the panel frees (the caller frees it when the post fails). 0 when the
// path is too long or the post failed.
int PostShowStill(KOV_CPanelOwner* owner, const char* path, int packet);

class KOV_CPanelMovie : public KOV_CCommandPanel,
                        public KOV_CNormalTimer<KOV_CPanelMovie>,
                        private KOV_CMovieStill::Host,
                        private KOV_CMovieSeek::Host {
public:
    // makeDecoder defaults to the program's decoder factory.
    explicit KOV_CPanelMovie(KOV_CPanelOwner* owner, DecoderMaker makeDecoder = {});
    ~KOV_CPanelMovie() override;

    void CreateSurface(int width, int height) override;
    void OnInit() override;
    void Stop() override;
    void Resize(int width, int height) override;
    const wchar_t* GetPanelName() override { return L"KOV_CPanelMovie"; }

    // The decoders' callbacks (decoder threads).
    static int OnDataScanEvent(int code, const void* payload, const _KOV_SDecoderClient* client);
    // What the panel's record updates carry for KOV_CMoviePresenter::OnRecordPanelDone.
    LPARAM RecordUser() const { return m_presenter->RecordUser(); }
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
    MoviePlayFigures PlayFigures() const { return m_presenter->PlayFigures(); }
    // The play clock, the paint and the generations as of one moment.
    MovieShared Shared() const { return m_presenter->Shared(); }
    int PlayStateNow() const { return Shared().playState; }
    int SpeedIndex() const { return Shared().speedIndex; }
    int Total() const { return Shared().total; }
    int Position() const { return Shared().position; }
    int CurrentFrame() const { return Shared().currentFrame; }
    int FastTimerOn() const { return Shared().fastSlot >= 0; }
    KOV_IAvDrawer* FrameDrawer() const;

protected:
    void OnCommand(int command, WPARAM wParam, LPARAM lParam) override;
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
                                                       int streams, DecoderCallback callback, void* user);
    std::unique_ptr<_KOV_SPlaylistEntry> ProbeFile(const _KOV_SRecPathItem& item, int index, int streams,
                                                   DecoderCallback callback, void* user);
    // False when the file can no longer be opened: the play has ended then.
    bool StartCurrentFile(const _KOV_SPlaylistEntry& entry);
    void OnEndOfFile(WPARAM index, LPARAM generation);
    void OnEndOfEntry();
    void StepEntry(int direction);
    const _KOV_SPlaylistEntry* EntryAt(int ms, int* start) const;
    // The seeks' host.
    KOV_IDecoder* CurrentDecoder() override;
    FileChoice SelectFileAt(int ms, int* fileMs) override;
    void SetFastTimer(bool on) override;
    void StopPlay();
    void EndPlayOnFailure(PlayFailure why);
    void Reset();

    int OnScanEvent(int code, const void* payload, const _KOV_SDecoderClient* client);
    // Starts the data scan of the first file from index on that can be
    // scanned, or tells the record panels that none is left. Background thread.
    void ScanFrom(size_t index, int generation);

    // Stills: outside still mode, or when the still cannot be sought, the
    // panel shows none.
    void ShowStill(const char* path, int packet);
    KOV_IAvDrawer* StillDrawer() override { return m_frameDrawer; }
    void FitStill(const _KOV_SMovieInfo& info, bool first) override;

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
    int HandleTransform(int command, WPARAM wParam, LPARAM lParam);
    void DropTransforms();
    void SaveTransform();
    void RestoreTransform();

    // Tools.
    void AnswerTool(int command, WPARAM wParam, LPARAM lParam);

    void PostToControl(int code, WPARAM wParam, LPARAM lParam) override;
    void PostToRecordPanels(int code, WPARAM wParam, LPARAM lParam);

    // Set at construction; the panel's thread and the background job call them.
    DecoderMaker m_makeDecoder;
    const std::shared_ptr<KOV_CMoviePresenter> m_presenter;
    const std::shared_ptr<KOV_CMovieStill> m_still;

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
    KOV_CMovieSeek m_seek{*this, *m_presenter};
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

    // Background job: it loads the open entry from its own copy of the
    // entry's files. Closing the entry moves the generation on, so a job
    // still waiting for a file of a closed entry throws away what it finds.
    KOV_CMultiThread<KOV_CPanelMovie> m_background;
    std::mutex m_jobLock;  // guards what follows
    std::condition_variable m_jobIdle;
    std::vector<_KOV_SRecPathItem> m_jobFiles;  // handed over with MOVIE_CMD_LOAD_ENTRY
    bool m_jobBusy = false;                     // the open entry's files are not all known yet
};
