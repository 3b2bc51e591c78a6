#pragma once
// A history log's pictures on the movie panel: each is the frame of a movie
// file that a log record names, sought by its data packet counted from the
// file's first frame. One still is sought at a time and the newest request
// waiting goes next; the decoders of the last two files stay open. The panel
// draws what the seeks answer (MOVIE_CMD_STILL_DONE). Decoders reach the
// viewer through its handle, which finds nothing once the viewer is gone.
#include "panels/movieCommands.h"
#include "panels/panelMovieParts.h"
#include "playback/decoderInterface.h"
#include "recording/recInfo.h"
#include "runtime/handleRegistry.h"
#include "shell/panelBase.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// How long a still's first picture (and its record) may take to come: the
// decoder reads the start of the file, which a slow card may take a while for.
constexpr int MOVIE_STILL_GRAB_WAIT_MS = 2000;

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

// What became of a request to show a still.
enum StillOutcome : int { STILL_SOUGHT = 0, STILL_QUEUED = 1, STILL_FAILED = -1 };

class KOV_CMovieStill {
public:
    // What the viewer needs of the panel, on the panel's thread.
    class Host {
    public:
        virtual ~Host() = default;
        // The frame buffers the stills' decoders write into.
        virtual KOV_IAvDrawer* StillDrawer() = 0;
        // A still file of info's size is about to show: first when no other
        // still file is open, whose picture may be let go of.
        virtual void FitStill(const _KOV_SMovieInfo& info, bool first) = 0;
    };

    // Posts to panel and calls host, which must outlive the viewer's decoders
    // (Close); the panel's thread alone calls what follows but OnStillEvent.
    static std::shared_ptr<KOV_CMovieStill> Make(KOV_CPanelOwner* owner, KOV_CPanelBase& panel, Host& host,
                                                 const DecoderMaker& makeDecoder);
    ~KOV_CMovieStill();
    KOV_CMovieStill(const KOV_CMovieStill&) = delete;
    KOV_CMovieStill& operator=(const KOV_CMovieStill&) = delete;

    static int OnStillEvent(int code, const void* payload, const _KOV_SDecoderClient* client);

    // Seeks the still of packet in path, or queues it behind the seek in flight.
    StillOutcome Show(const char* path, int packet);
    // The seek in flight was answered: the newest request that waited for it, if any.
    std::optional<_KOV_SStillRequest> Answered();
    // The current still's movie, or null.
    const _KOV_SMovieInfo* CurrentInfo() const;
    // Closes every still decoder and forgets the requests.
    void Close();

private:
    KOV_CMovieStill(KOV_CPanelOwner* owner, KOV_CPanelBase& panel, Host& host, const DecoderMaker& makeDecoder);
    _KOV_SStillEntry* Open(const char* path);
    void OnEvent(int code, const _KOV_SDecoderFrameNotify* frame, const _KOV_SDecoderClient* client);

    KOV_CPanelOwner* const m_owner;
    KOV_CPanelBase& m_panel;
    Host& m_host;
    const DecoderMaker& m_makeDecoder;
    KOV_CHandleRegistry<KOV_CMovieStill>::Handle m_handle = 0;

    // Panel's thread only.
    std::vector<std::unique_ptr<_KOV_SStillEntry>> m_stills;
    _KOV_SStillEntry* m_current = nullptr;
    int m_inFlight = 0;
    std::vector<_KOV_SStillRequest> m_queue;

    // The panel's thread waits for the still decoder's worker to answer the
    // grab of a new still's first frame.
    std::mutex m_grabLock;  // guards what follows
    std::condition_variable m_grabAnswered;
    _KOV_SStillEntry* m_grabbing = nullptr;  // the still whose first frame is being grabbed
    bool m_grabDone = false;                 // its answer came
};
