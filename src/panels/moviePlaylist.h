#pragma once
// The open entry's playlist on the movie panel: the first file that plays is
// probed at once, and a background thread learns the other files' lengths and
// scans every file's data frames into the record store. Closing the entry
// moves its generation on and closes every decoder at once: a job still busy
// with a file of the closed entry is not waited for, it throws away what it
// finds. The data scan's decoders reach the playlist through its handle,
// which finds nothing once the playlist is gone.
#include "panels/moviePresenter.h"
#include "panels/panelMovieParts.h"
#include "playback/decoderInterface.h"
#include "recording/recCalendar.h"
#include "runtime/handleRegistry.h"
#include "runtime/multiThread.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct _KOV_SPlaylistEntry {
    KOV_IDecoder* decoder = nullptr;  // owned
    _KOV_SDecoderClient client{};
    _KOV_SMovieInfo info{};
    char path[MOVIE_PATH_MAX] = {};
    int startOffset = 0;
    int length = 0;
};

class KOV_CMoviePlaylist {
public:
    // Posts to panel, which must outlive the playlist's thread and decoders
    // (Stop); the playlist's files play through presenter.
    static std::shared_ptr<KOV_CMoviePlaylist> Make(KOV_CPanelOwner* owner, KOV_CPanelBase& panel,
                                                    KOV_CMoviePresenter& presenter, const DecoderMaker& makeDecoder);
    ~KOV_CMoviePlaylist();
    KOV_CMoviePlaylist(const KOV_CMoviePlaylist&) = delete;
    KOV_CMoviePlaylist& operator=(const KOV_CMoviePlaylist&) = delete;

    // Starts the background thread; the files' decoders write into drawer's frame buffers.
    void Start(KOV_IAvDrawer* drawer);
    // Closes the entry and ends the background thread, which lets go of a
    // file it still opens once the open returns.
    void Stop();

    // Panel's thread. The entry's first file that plays, now in the
    // playlist; null (logged) when none plays. The files before it that have
    // no picture to show are told of as damaged, and counted in `damaged`.
    // Throws when the media libraries cannot be loaded.
    const _KOV_SPlaylistEntry* Begin(const std::vector<_KOV_SRecPathItem>& files, size_t* damaged);
    // The background job loads the other files of the entry Begin opened,
    // from its own copy of them.
    void LoadRest(const std::vector<_KOV_SRecPathItem>& files);
    void Close();
    // True once the open entry's files are all known; false when they are not within ms.
    bool WaitBackgroundIdle(int ms);
    // Whether a notice of the background job's is of the open entry.
    bool IsCurrent(int generation) const { return generation == m_generation; }
    // The data scan of a file is done: its decoder closes.
    void ScanFileDone(size_t index, int generation);
    // The record panels hear that every file's records are loaded.
    void BlocksDone(int generation);

    // The entries below stay until Close; panel's thread.
    // The file whose picture shows at ms, and where it starts in the playlist.
    const _KOV_SPlaylistEntry* EntryAt(int ms, int* start);
    // The first file after the playlist's file index, or null.
    const _KOV_SPlaylistEntry* After(int index);
    const _KOV_SPlaylistEntry* First();

    // Any thread.
    int Size();
    // The user hears that a file of the entry is a damaged movie (why: for the log).
    void TellDamaged(const _KOV_SRecPathItem& file, const char* why);
    // The path of the file whose picture shows at ms and where it starts in
    // the playlist; "" at or past the end.
    std::string FileAt(int ms, int* start);

    static int OnDataScanEvent(int code, const void* payload, const _KOV_SDecoderClient* client);

private:
    using EntryList = std::vector<std::unique_ptr<_KOV_SPlaylistEntry>>;

    KOV_CMoviePlaylist(KOV_CPanelOwner* owner, KOV_CPanelBase& panel, KOV_CMoviePresenter& presenter,
                       const DecoderMaker& makeDecoder);

    int BackgroundThreadMain(INT_PTR);
    // The playlist's total length, or -1 when the entry was closed meanwhile.
    int LoadEntryInBackground(const std::vector<_KOV_SRecPathItem>& files, int generation);
    // Appends a probed file to list (under lock) while generation is the open
    // entry's; false, the file closed, when the entry was closed meanwhile.
    bool KeepForEntry(std::mutex& lock, EntryList& list, std::unique_ptr<_KOV_SPlaylistEntry> entry, int generation);
    // The job of generation is over: its total (unless negative) goes to the panel.
    void EndJob(int generation, int total);
    // ProbeFile of file index of files, or null (logged) when it cannot be
    // played, or has no data when probed for its data alone. With noPicture,
    // a file that has no picture to show is no play's either: null, and
    // noPicture set.
    std::unique_ptr<_KOV_SPlaylistEntry> ProbePlayable(const std::vector<_KOV_SRecPathItem>& files, int index,
                                                       int streams, bool* noPicture = nullptr);
    std::unique_ptr<_KOV_SPlaylistEntry> ProbeFile(const _KOV_SRecPathItem& item, int index, int streams);
    // Under the playlist lock.
    const _KOV_SPlaylistEntry* EntryAtLocked(int ms, int* start) const;
    // Starts the data scan of the first file from index on that can be
    // scanned, or tells the record panels that none is left. Background thread.
    void ScanFrom(size_t index, int generation);
    int OnScanEvent(int code, const void* payload, const _KOV_SDecoderClient* client);
    void PostToRecordPanels(PanelCmd code, WPARAM wParam, LPARAM lParam);

    KOV_CPanelOwner* const m_owner;
    KOV_CPanelBase& m_panel;
    KOV_CMoviePresenter& m_presenter;
    const DecoderMaker& m_makeDecoder;
    KOV_CHandleRegistry<KOV_CMoviePlaylist>::Handle m_handle = 0;
    KOV_IAvDrawer* m_drawer = nullptr;  // set before the background thread starts

    // The open entry's: moved on by the panel's thread when it closes.
    std::atomic<int> m_generation{0};

    // The playlist: appended by the background thread, read by the panel's.
    std::mutex m_playlistLock;  // guards what follows
    EntryList m_playlist;

    // Data-load list and scan cursor: shared by the panel's thread, the
    // background thread and the scanning decoder's worker, which opens the next scan.
    std::mutex m_scanLock;  // guards what follows
    EntryList m_dataLoad;
    int m_scanOffset = 0;
    int m_scanZero = 0;

    // Background job: it loads the open entry from its own copy of the
    // entry's files.
    KOV_CMultiThread<KOV_CMoviePlaylist> m_background;
    std::mutex m_jobLock;  // guards what follows
    std::condition_variable m_jobIdle;
    std::vector<_KOV_SRecPathItem> m_jobFiles;  // handed over with MOVIE_CMD_LOAD_ENTRY
    bool m_jobBusy = false;                     // the open entry's files are not all known yet
};
