/*
 * Builds two lists from an entry's files, one of those that play and one with a place per file for
 * the data scan, and feeds the scanned records to the record store. Begin probes on the caller's
 * thread until a file plays; LoadRest then hands the rest to the background thread, which fills
 * both lists and starts the first scan. From there a scan's end notice posts the next file's index
 * back to that thread. The generation ties these steps together: Close moves it on, and work
 * carrying an older number is dropped. Start comes first, then Begin, then LoadRest.
 */
#include "panels/moviePlaylist.h"

#include "panels/calendarSource.h"
#include "panels/panelMovieParts.h"
#include "platform/codePage.h"
#include "recording/panelRecInfoData.h"
#include "runtime/diagLog.h"
#include "shell/panelOwner.h"

#include <chrono>
#include <cstring>
#include <utility>

using panelmovie::CloseDecoder;

namespace {
const int kBlockPanelSlots[] = {PANEL_SLOT_ACC_GRAPH, PANEL_SLOT_ACC_PLOT, PANEL_SLOT_MAP};
constexpr const char* kNoPicture = "it has no picture to show";

// Scan decoders carry a handle from this registry instead of a pointer, so a notice that comes
// late looks the playlist up and may find none.
KOV_CHandleRegistry<KOV_CMoviePlaylist>& Playlists() {
    static KOV_CHandleRegistry<KOV_CMoviePlaylist> registry;
    return registry;
}
}  // namespace

std::shared_ptr<KOV_CMoviePlaylist> KOV_CMoviePlaylist::Make(KOV_CPanelOwner* owner, KOV_CPanelBase& panel,
                                                             KOV_CMoviePresenter& presenter,
                                                             const DecoderMaker& makeDecoder) {
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<KOV_CMoviePlaylist> playlist(new KOV_CMoviePlaylist(owner, panel, presenter, makeDecoder));
    // The handle must be in place before a file is probed for its data, since ProbeFile copies it
    // into the decoder's client.
    playlist->m_handle = Playlists().Add(playlist);
    return playlist;
}

KOV_CMoviePlaylist::KOV_CMoviePlaylist(KOV_CPanelOwner* owner, KOV_CPanelBase& panel, KOV_CMoviePresenter& presenter,
                                       const DecoderMaker& makeDecoder)
    : m_owner(owner), m_panel(panel), m_presenter(presenter), m_makeDecoder(makeDecoder) {}

KOV_CMoviePlaylist::~KOV_CMoviePlaylist() {
    // The handle goes first, so a scan notice arriving while Stop closes the decoders no longer
    // finds a playlist half torn down.
    Playlists().Remove(m_handle);
    Stop();
}

// Must run before Begin too: ProbeFile copies m_drawer into the client of each entry it makes, and
// an entry probed earlier would keep a null drawer.
void KOV_CMoviePlaylist::Start(KOV_IAvDrawer* drawer) {
    m_drawer = drawer;
    m_background.StartThread(this, &KOV_CMoviePlaylist::BackgroundThreadMain, 0, "movie-playlist");
}

void KOV_CMoviePlaylist::Stop() {
    // Closing before the join moves the generation on, so a running job gives up at its next check
    // instead of probing the remaining files while Stop waits.
    Close();
    m_background.JoinThreads("movie background");
}

// Expects an empty playlist, because the background job takes the front entry for the file chosen
// here. If file 0 fails to open, file 1 has no picture and file 2 plays, damaged is 1 and the
// front entry has index 2.
const _KOV_SPlaylistEntry* KOV_CMoviePlaylist::Begin(const std::vector<_KOV_SRecPathItem>& files, size_t* damaged) {
    // A file that cannot be played is skipped; the entry plays from the first one that can.
    std::unique_ptr<_KOV_SPlaylistEntry> first;
    *damaged = 0;
    for (size_t i = 0; i < files.size() && !first; ++i) {
        bool noPicture = false;
        first = ProbePlayable(files, static_cast<int>(i), DECODER_STREAM_ALL, &noPicture);
        if (noPicture) {
            ++*damaged;
            TellDamaged(files[i], kNoPicture);
        }
    }
    if (!first) {
        LOG_WARN("movie", "no file of the entry can be played");
        return nullptr;
    }
    // Probing is finished by now, so the lock is not held while a file opens.
    std::lock_guard lk(m_playlistLock);
    m_playlist.push_back(std::move(first));
    // The pointer stays good while the background thread appends: the vector may move its
    // unique_ptrs, but not the entries they own.
    return m_playlist.back().get();
}

void KOV_CMoviePlaylist::LoadRest(const std::vector<_KOV_SRecPathItem>& files) {
    // The job gets the entry's files as they are now: the calendar they came
    // from may be rebuilt or released while it still works.
    int generation;
    {
        std::lock_guard lk(m_jobLock);
        m_jobFiles = files;
        // Set before the command is posted, so a WaitBackgroundIdle right after this call waits
        // for the job. The generation is read under the same lock and so belongs to these files.
        m_jobBusy = true;
        generation = m_generation;
    }
    if (!m_background.PostThreadCommand(MOVIE_CMD_LOAD_ENTRY, static_cast<WPARAM>(generation), 0)) {
        LOG_WARN("movie", "background job not reached: the other files of the entry are not loaded");
        // No job will run to clear m_jobBusy, so it is ended here; the -1 keeps a total from being
        // posted.
        EndJob(generation, -1);
    }
}

// Closes every decoder of the entry at once: a job still busy with one of its
// files is not waited for (a card that went away may hold it for long), it
// throws away what it finds.
void KOV_CMoviePlaylist::Close() {
    {
        std::lock_guard lk(m_jobLock);
        // The generation moves before the lists are emptied. KeepForEntry compares it under the
        // list's lock, so a late file either sees the new number and is closed, or got in before
        // the swap and is closed below.
        ++m_generation;
        m_jobBusy = false;
    }
    // Wakes a waiter even though the closed entry's job may still be inside an open.
    m_jobIdle.notify_all();
    EntryList playlist, dataLoad;
    {
        std::lock_guard lk(m_playlistLock);
        playlist.swap(m_playlist);
    }
    {
        std::lock_guard lk(m_scanLock);
        dataLoad.swap(m_dataLoad);
    }
    // Decoders close after the locks are released, so a scan notice that needs m_scanLock
    // meanwhile can still get it.
    for (auto& e : playlist) CloseDecoder(e->decoder);
    for (auto& e : dataLoad) CloseDecoder(e->decoder);
}

// Only the decoder leaves the list; the entry keeps its place, since the scan addresses files by
// position. A stale generation or an index past the end takes nothing.
void KOV_CMoviePlaylist::ScanFileDone(size_t index, int generation) {
    KOV_IDecoder* done = nullptr;
    {
        std::lock_guard lk(m_scanLock);
        if (IsCurrent(generation) && index < m_dataLoad.size()) std::swap(done, m_dataLoad[index]->decoder);
    }
    CloseDecoder(done);
}

void KOV_CMoviePlaylist::BlocksDone(int generation) {
    if (IsCurrent(generation)) PostToRecordPanels(PANEL_CMD_RECORD_BLOCKS_DONE, 0, 0);
}

void KOV_CMoviePlaylist::PostToRecordPanels(PanelCmd code, WPARAM wParam, LPARAM lParam) {
    if (!m_owner) return;
    for (int slot : kBlockPanelSlots) m_owner->PostToPanel(slot, code, wParam, lParam);
}

int KOV_CMoviePlaylist::Size() {
    std::lock_guard lk(m_playlistLock);
    return static_cast<int>(m_playlist.size());
}

const _KOV_SPlaylistEntry* KOV_CMoviePlaylist::EntryAt(int ms, int* start) {
    std::lock_guard lk(m_playlistLock);
    return EntryAtLocked(ms, start);
}

// The index is the file's place in the entry, not in the playlist. With files 0, 2 and 3 in the
// list, After(0) gives file 2. This relies on files being appended in ascending order.
const _KOV_SPlaylistEntry* KOV_CMoviePlaylist::After(int index) {
    // Files that cannot be played are not in the list.
    std::lock_guard lk(m_playlistLock);
    for (const auto& e : m_playlist)
        if (e->client.user2 > index) return e.get();
    return nullptr;
}

const _KOV_SPlaylistEntry* KOV_CMoviePlaylist::First() {
    std::lock_guard lk(m_playlistLock);
    return m_playlist.empty() ? nullptr : m_playlist.front().get();
}

int KOV_CMoviePlaylist::OnDataScanEvent(int code, const void* payload, const _KOV_SDecoderClient* client) {
    const auto playlist =
        Playlists().Find(reinterpret_cast<KOV_CHandleRegistry<KOV_CMoviePlaylist>::Handle>(client->user));
    return playlist ? playlist->OnScanEvent(code, payload, client) : -1;
}

std::unique_ptr<_KOV_SPlaylistEntry> KOV_CMoviePlaylist::ProbePlayable(const std::vector<_KOV_SRecPathItem>& files,
                                                                       int index, int streams, bool* noPicture) {
    try {
        // The probe has three outcomes: an entry, null for a file that is passed over, or an
        // exception when the media libraries are missing. Without noPicture, a file lacking a
        // picture is still returned, which the data probe relies on.
        std::unique_ptr<_KOV_SPlaylistEntry> entry = ProbeFile(files[static_cast<size_t>(index)], index, streams);
        if (noPicture && entry->info.noPicture) {
            *noPicture = true;
            // The entry holds its decoder as a raw pointer and has no destructor, so dropping the
            // entry alone would leak it.
            CloseDecoder(entry->decoder);
            return nullptr;
        }
        return entry;
    } catch (const std::exception& e) {
        if (panelmovie::NoMediaLibraries(e)) throw;  // no other file opens either
        std::string path;
        // Replaces what does not convert, because a failed conversion may be the very reason
        // ProbeFile refused the path.
        plat::WideToUtf8(files[static_cast<size_t>(index)].path, path, plat::Invalid::Replace);
        // a file that plays may still carry no data stream: it only has no records
        LOG_WARN("movie", "file %d of the entry %s (%s): %s", index,
                 streams == DECODER_STREAM_DATA ? "has no data" : "cannot be played and is skipped", path.c_str(),
                 DescribeCurrentException().c_str());
        return nullptr;
    }
}

std::unique_ptr<_KOV_SPlaylistEntry> KOV_CMoviePlaylist::ProbeFile(const _KOV_SRecPathItem& item, int index,
                                                                   int streams) {
    std::string path;
    // The longest path accepted is MOVIE_PATH_MAX - 1 bytes, which with its terminating zero just
    // fills entry->path in the copy below.
    if (!plat::WideToUtf8(item.path, path) || path.size() >= MOVIE_PATH_MAX) {
        LOG_WARN("movie", "movie path of file %d refused", index);
        throw KOV_EPanelException(PANEL_ERR_ARGUMENT);
    }
    // Held by unique_ptr until the entry is complete, so an exception from Open or GetInfo
    // destroys the decoder.
    std::unique_ptr<KOV_IDecoder> decoder(m_makeDecoder());
    if (!decoder) throw KOV_EPanelException(PANEL_ERR_CREATE);
    auto entry = std::make_unique<_KOV_SPlaylistEntry>();
    std::memcpy(entry->path, path.c_str(), path.size() + 1);
    // Opened just long enough to read the info. The decoder object is kept closed, and ScanFrom
    // opens it again when the file's turn comes.
    const int slot = decoder->Open(entry->path, streams);
    decoder->GetInfo(slot, &entry->info);
    decoder->Close();
    // The playlist's files play through the presenter; the data scan comes here.
    const bool scan = streams == DECODER_STREAM_DATA;
    const DecoderCallback callback = scan ? &KOV_CMoviePlaylist::OnDataScanEvent : &KOV_CMoviePresenter::OnDecoderEvent;
    void* const user = scan ? reinterpret_cast<void*>(m_handle) : m_presenter.DecoderUser();
    // The file index becomes client.user2, by which After, OnScanEvent and the presenter tell the
    // files apart.
    entry->client = {slot, m_drawer, DECODER_SCALE_NATIVE, callback, user, index, item.startOffset};
    entry->startOffset = item.startOffset;
    // A file of 60000 ms that starts at 5000 adds 55000 ms to the playlist.
    entry->length = entry->info.durationMs - item.startOffset;
    entry->decoder = decoder.release();
    return entry;
}

void KOV_CMoviePlaylist::TellDamaged(const _KOV_SRecPathItem& file, const char* why) {
    LeaveOutOfPanelCalendar(m_owner, file.path, REC_LEFT_OUT_DAMAGED, why);
}

bool KOV_CMoviePlaylist::WaitBackgroundIdle(int ms) {
    std::unique_lock lk(m_jobLock);
    // Tells only that no job is busy: it is also true after Close, after a failed load, or when no
    // load was asked for.
    return m_jobIdle.wait_for(lk, std::chrono::milliseconds(ms), [this] { return !m_jobBusy; });
}

int KOV_CMoviePlaylist::BackgroundThreadMain(INT_PTR) {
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
            // With a newer generation m_jobFiles may already hold the next entry's files, which
            // must stay for that entry's own command.
            if (generation != m_generation) continue;  // closed before the job began
            files.swap(m_jobFiles);
        }
        // Stays -1 when loading throws; EndJob still runs then, so waiters are released and no
        // total is posted.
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

void KOV_CMoviePlaylist::EndJob(int generation, int total) {
    {
        std::lock_guard lk(m_jobLock);
        // A closed entry's job must not clear m_jobBusy, which may by now stand for the next
        // entry's job.
        if (generation != m_generation) return;
        m_jobBusy = false;
    }
    m_jobIdle.notify_all();
    // Whoever hears the total finds the files known.
    if (total >= 0) m_panel.PostThreadCommand(MOVIE_CMD_TOTAL_KNOWN, static_cast<WPARAM>(total), generation);
    // Seeks made while the files were loading wait for this.
    if (!m_panel.PostThreadCommand(MOVIE_CMD_BACKGROUND_IDLE, 0, 0))
        LOG_WARN("movie", "panel not told the entry's files are loaded: a waiting seek is lost");
}

bool KOV_CMoviePlaylist::KeepForEntry(std::mutex& lock, EntryList& list, std::unique_ptr<_KOV_SPlaylistEntry> entry,
                                      int generation) {
    {
        std::lock_guard lk(lock);
        if (generation == m_generation) {
            list.push_back(std::move(entry));
            return true;
        }
    }
    // The entry was not moved from on this path, so its decoder is still here to close, outside
    // the lock.
    CloseDecoder(entry->decoder);
    return false;
}

int KOV_CMoviePlaylist::LoadEntryInBackground(const std::vector<_KOV_SRecPathItem>& files, int generation) {
    int total, first;
    {
        std::lock_guard lk(m_playlistLock);
        if (m_playlist.empty() || generation != m_generation) return -1;
        total = m_playlist.front()->length;
        first = m_playlist.front()->client.user2;
    }
    const int count = static_cast<int>(files.size());
    // Files up to first were already tried by Begin. Lengths of 55000, 60000 and 30000 ms make a
    // total of 145000; files that do not play add nothing.
    for (int i = first + 1; i < count; ++i) {
        bool noPicture = false;
        auto probed = ProbePlayable(files, i, DECODER_STREAM_ALL, &noPicture);
        if (noPicture && IsCurrent(generation)) TellDamaged(files[static_cast<size_t>(i)], kNoPicture);
        if (!probed) continue;
        total += probed->length;
        if (!KeepForEntry(m_playlistLock, m_playlist, std::move(probed), generation)) return -1;
    }
    // The data list keeps one place per file (the scan finds a file by its
    // index); a file that cannot be read has no decoder and is passed over.
    for (int i = 0; i < count; ++i) {
        // Starts again from file 0 with no picture asked for, so a file left out of the playlist
        // can still give its records.
        auto probed = ProbePlayable(files, i, DECODER_STREAM_DATA);
        if (!probed) {
            probed = std::make_unique<_KOV_SPlaylistEntry>();
            probed->client.user2 = i;
        }
        if (!KeepForEntry(m_scanLock, m_dataLoad, std::move(probed), generation)) return -1;
    }
    {
        std::lock_guard lk(m_scanLock);
        if (generation != m_generation) return -1;
        m_scanOffset = 0;
    }
    // Needs the whole data list in place, because ScanFrom takes the list's end for the end of the
    // entry. It returns once a scan has started; the later files follow through posted commands.
    ScanFrom(0, generation);
    return total;
}

// The file opens outside the scan lock: closing the entry takes that lock and
// must not wait for a card that no longer answers. Meanwhile the decoder is
// this thread's alone.
void KOV_CMoviePlaylist::ScanFrom(size_t index, int generation) {
    const size_t first = index;
    for (;; ++index) {
        KOV_IDecoder* decoder = nullptr;
        _KOV_SPlaylistEntry file;
        {
            std::lock_guard lk(m_scanLock);
            if (generation != m_generation) return;
            if (index >= m_dataLoad.size()) {
                // A call that began at 0 reaches the end only when no scan could be started, so
                // the closing block notice is left out.
                if (first > 0) PostToRecordPanels(PANEL_CMD_RECORD_BLOCK, 0, 1);
                m_panel.PostThreadCommand(MOVIE_CMD_BLOCKS_DONE, 0, generation);
                return;
            }
            // While the decoder is out of the list, Close finds null in its place and leaves this
            // one to the code below. The copy taken next therefore holds no decoder either.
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
            // Checked again because the entry may have been closed during the open, and the same
            // index could then belong to another entry's list.
            current = generation == m_generation;
            if (current) {
                _KOV_SPlaylistEntry& e = *m_dataLoad[index];
                // Leaves the local pointer null, so the CloseDecoder after this block closes a
                // decoder only if the entry is gone.
                e.decoder = std::exchange(decoder, nullptr);
                // The slot stored by the probe belonged to an open that has since been closed.
                e.client.slot = file.client.slot;
                // The store and the zero time are made ready before the scan starts. Notices from
                // another thread wait for m_scanLock in OnScanEvent until this block ends.
                PanelRecInfoData().BeginFileList(static_cast<int>(index), e.length);
                m_scanZero = MOVIE_UNKNOWN_ZERO;
                try {
                    // The client's address stays valid for the scan because the entry lives on the
                    // heap, not inside the vector.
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

// Under the playlist lock.
const _KOV_SPlaylistEntry* KOV_CMoviePlaylist::EntryAtLocked(int ms, int* start) const {
    int before = 0;
    for (const auto& e : m_playlist) {
        // A boundary belongs to the file that ends there. With lengths 10000 and 5000, ms 10000
        // gives the first file with start 0, and 10001 the second with start 10000; 15001 gives
        // null and leaves *start unset.
        if (before + e->length >= ms) {
            *start = before;
            return e.get();
        }
        before += e->length;
    }
    return nullptr;
}

// Returns a copy of the path, so the caller holds nothing that a Close on another thread could
// release.
std::string KOV_CMoviePlaylist::FileAt(int ms, int* start) {
    std::lock_guard lk(m_playlistLock);
    // A seek to a file's end selects that file; a picture shown at the
    // boundary is the next file's first.
    const _KOV_SPlaylistEntry* entry = EntryAtLocked(ms + 1, start);
    return entry ? entry->path : "";
}

int KOV_CMoviePlaylist::OnScanEvent(int code, const void* payload, const _KOV_SDecoderClient* client) {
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
            m_panel.PostThreadCommand(MOVIE_CMD_BLOCKS_DONE, 0, m_generation);
            return 0;
        }
        if (d->end) return 0;
        // The first data frame of a file sets its zero. The presenter gets the same value, so
        // picture positions and stored records count from one origin.
        if (m_scanZero == MOVIE_UNKNOWN_ZERO) {
            m_scanZero = d->timeMs;
            m_presenter.NoteZeroTime(index, d->timeMs);
        }
        // With a zero of 5200, a frame at 7200 has file time 2000; after 55000 ms of scanned files
        // it is stored at 57000.
        const int fileTime = d->timeMs - m_scanZero;
        store.AppendFrame(static_cast<int>(index), m_scanOffset + fileTime, fileTime, d->data, d->dataSize);
        return 0;
    }
    if (code != DECODER_NOTIFY_SCAN_END) return 0;
    // Committed before the panels are told, so the block is in the store when they look for it.
    store.CommitFileList();
    PostToRecordPanels(PANEL_CMD_RECORD_BLOCK, index, 0);
    // Added only after this file's last frame, as its own frames count from the offset before it.
    m_scanOffset += m_dataLoad[index]->length;
    const int generation = m_generation;
    // The panel closes this decoder and the background thread opens the next one, so neither
    // happens inside the decoder's own notice.
    m_panel.PostThreadCommand(MOVIE_CMD_SCAN_FILE_DONE, index, generation);
    if (!m_background.PostThreadCommand(MOVIE_CMD_SCAN_FROM, index + 1, generation))
        LOG_WARN("movie", "data of the files after file %zu not scanned: the background job is gone", index);
    return 0;
}
