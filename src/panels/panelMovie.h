#pragma once
// The main area: plays one calendar entry as a playlist of its movie files,
// one decoder per file, while a background thread learns the other files'
// lengths and scans every file's data frames into the record store. Each
// shown picture becomes the current record and goes out to the record
// panels. For history logs it shows still pictures instead. The picture is
// fitted, zoomed, turned and moved by the movie transform. The panel takes
// the commands and hands the work to its presenter, playlist, seek
// controller and still viewer.
#include "panels/commandPanel.h"
#include "panels/moviePlaylist.h"
#include "panels/moviePresenter.h"
#include "panels/movieSeek.h"
#include "panels/movieStill.h"
#include "panels/movieTransform.h"
#include "playback/decoderInterface.h"
#include "recording/recCalendar.h"
#include "recording/recInfo.h"
#include "runtime/normalTimer.h"

#include <memory>
#include <string>

class KOV_CDataReader;
class KOV_IDrawer;

enum MovieMode : int { MOVIE_MODE_PLAYLIST = 0, MOVIE_MODE_STILL = 1, MOVIE_MODE_NONE = 2 };
// The PLAY_MODE setting: what the end of an entry does.
enum : int { PLAY_MODE_CONTINUE = 0, PLAY_MODE_ONE_TIME = 1, PLAY_MODE_REPEAT = 2 };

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

    // What the panel's record updates carry for KOV_CMoviePresenter::OnPanelDrawn.
    LPARAM RecordUser() const { return m_presenter->RecordUser(); }
    int OnFastTimer(int index, INT_PTR argument);

    // Read on the panel's thread or after a barrier.
    int Mode() const { return m_mode; }
    bool HasEntry() const { return m_entry != nullptr; }
    int CurrentFileIndex() const { return m_currentFile.client.user2; }
    KOV_IDecoder* CurrentFileDecoder() const { return m_currentFile.decoder; }
    const KOV_CMovieTransform& Transform() const { return m_transform; }
    // Any thread.
    int PlaylistSize() { return m_playlist->Size(); }
    // The path of the playlist's file whose picture shows at ms and where
    // it starts in the playlist; "" at or past the end.
    std::string FileAt(int ms, int* start) { return m_playlist->FileAt(ms, start); }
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
    void OnCommand(PanelCmd command, WPARAM wParam, LPARAM lParam) override;
    void Draw() override;

private:
    // Playlist.
    void OpenEntry(const _KOV_SRecDayItem* entry);
    void ClosePlaylist();
    // False when the file can no longer be opened: the play has ended then.
    bool StartCurrentFile(const _KOV_SPlaylistEntry& entry);
    void OnEndOfFile(WPARAM index, LPARAM generation);
    void OnEndOfEntry();
    void StepEntry(int direction);
    // The calendar's entry after (1) or before (-1) the open one, round its
    // category; null without one.
    const _KOV_SRecDayItem* EntryBeside(int direction) const;
    // The seeks' host.
    KOV_IDecoder* CurrentDecoder() override;
    FileChoice SelectFileAt(int ms, int* fileMs) override;
    void SetFastTimer(bool on) override;
    void StopPlay();
    // The play stops as at a failure, the user told already why (a damaged movie).
    void EndPlay();
    void EndPlayOnFailure(PlayFailure why);
    void Reset();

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
    int HandleTransform(PanelCmd command, WPARAM wParam, LPARAM lParam);
    void DropTransforms();
    void SaveTransform();
    void RestoreTransform();

    // Tools.
    void AnswerTool(PanelCmd command, WPARAM wParam, LPARAM lParam);

    void PostToControl(PanelCmd code, WPARAM wParam, LPARAM lParam) override;

    // Set at construction. Each object owns its state and the locks that
    // guard it; the presenter, the playlist and the still viewer are found
    // by handle from other threads' late answers.
    DecoderMaker m_makeDecoder;
    const std::shared_ptr<KOV_CMoviePresenter> m_presenter;
    const std::shared_ptr<KOV_CMovieStill> m_still;
    const std::shared_ptr<KOV_CMoviePlaylist> m_playlist;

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
    // The first of the entries played on one after another that showed no
    // picture (see OnEndOfEntry); null once one did, or the user opened one.
    const _KOV_SRecDayItem* m_quietFrom = nullptr;
    int m_mode = MOVIE_MODE_NONE;
    _KOV_SPlaylistEntry m_currentFile{};  // copy; its decoder belongs to the playlist entry
    KOV_CMovieSeek m_seek{*this, *m_presenter};
    int m_buffersGeneration = 0;  // the decoder generation the frame buffers were made for
};
