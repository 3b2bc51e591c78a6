#pragma once
// The probes of a card scan: a movie's length, start time or link to the
// continuous file it follows, read from its boxes or through a decoder, and a
// history log's length and start time through a log player. A file a probe
// cannot measure is told to the probe's owner, with the reason.
//
// One thread probes at a time (the scan's); the decoder's or log player's
// worker only answers while a probe waits, and is joined before it returns.

#include <functional>
#include <memory>
#include <string>

#include "platform/event.h"
#include "recording/recCalendar.h"

class KOV_IDecoder;
class KOV_ILogPlayer;
class KOV_IMovieSource;
struct _KOV_SMovieBoxFacts;

// How long a probe waits for its first answers before it keeps what it has.
constexpr int PROBE_MOVIE_WAIT_MS = 30000;
constexpr int PROBE_LOG_WAIT_MS = 3000;
// Data packets a movie probe's scan reads per round; the scan ends with the
// round in which the probe has its answer.
constexpr int PROBE_PACKETS_PER_ROUND = 16;

// Makes the decoder a movie probe runs on (one per day builder).
using DecoderFactory = std::function<std::unique_ptr<KOV_IDecoder>()>;
// Makes the log player a log probe runs on (one per log day builder).
using LogPlayerFactory = std::function<std::unique_ptr<KOV_ILogPlayer>()>;
// Opens a movie's bytes for a probe that reads its boxes itself; null when
// the file cannot be opened (the decoder then tells why).
using MovieSourceFactory = std::function<std::unique_ptr<KOV_IMovieSource>(const char* path)>;

// Answer of the start-time probes.
struct _KOV_SStartTimeAnswer {
    _KOV_SDateTime startTime;
    int found = 0;
};

// Answer of the link probe of an event movie.
struct _KOV_SLinkAnswer {
    std::wstring linkName;  // FNAME of the last frame that named a continuous file
    int linkOffset = 0;     // ms: data time of that frame, once a later frame names none
    int linkFlag = 0;
    int nameSeen = 0;
    _KOV_SDateTime startTime;
    int startFound = 0;
};

// Hears of the files a scan found and cannot show.
class KOV_ILeftOutNotes {
public:
    // reason is one of REC_LEFT_OUT_*; why is a line for the log.
    virtual void LeaveOut(const std::wstring& path, int reason, const std::string& why) = 0;

protected:
    ~KOV_ILeftOutNotes() = default;
};

class KOV_CRecProbe {
public:
    // Empty factories give the program's decoder and history-log player.
    KOV_CRecProbe(KOV_ILeftOutNotes& notes, DecoderFactory decoders, LogPlayerFactory logPlayers);
    ~KOV_CRecProbe();

    // Each answers the duration in ms, or -1 with the file left out.
    int ReadMovieDuration(_KOV_SRecFile* file, KOV_IDecoder* decoder);
    int ReadMovieStartTime(_KOV_SRecFile* file, KOV_IDecoder* decoder, _KOV_SStartTimeAnswer* answer);
    int ReadMovieLink(_KOV_SRecFile* file, KOV_IDecoder* decoder, _KOV_SLinkAnswer* answer);
    int ReadLogDuration(_KOV_SRecFile* file, KOV_ILogPlayer* player);
    int ReadLogStartTime(_KOV_SRecFile* file, KOV_ILogPlayer* player, _KOV_SStartTimeAnswer* answer);

    std::unique_ptr<KOV_IDecoder> NewDecoder() const;
    std::unique_ptr<KOV_ILogPlayer> NewLogPlayer() const;

    // Tests shorten the waits for answers that never come.
    void SetWaits(int movieMs, int logMs);
    // Tests read the movies a probe reads itself from elsewhere (the local
    // files by default).
    void SetMovieSources(MovieSourceFactory sources) { m_movieSources = std::move(sources); }

private:
    struct Context;
    int ProbeMovie(_KOV_SRecFile* file, KOV_IDecoder* decoder, Context* context);
    int ProbeBoxes(_KOV_SRecFile* file, KOV_IMovieSource& source, const _KOV_SMovieBoxFacts& facts, Context* context);
    // The probe's answer: the duration, or -1 with the movie left out (also
    // one with nothing to show).
    int Result(_KOV_SRecFile* file, int durationMs, bool noPicture, const Context* context);
    // The event a probe waits on, made once and reset for each probe.
    plat::Event* ResetEvent();
    static int MovieDataCallback(int code, const void* payload, const struct _KOV_SDecoderClient* client);
    static int LogNotifyCallback(int code, const void* payload, const struct _KOV_SLogPlayerCallback* self);

    KOV_ILeftOutNotes& m_notes;
    DecoderFactory m_decoders;
    LogPlayerFactory m_logPlayers;
    MovieSourceFactory m_movieSources;
    plat::SharedEvent m_event;
    int m_movieWaitMs = PROBE_MOVIE_WAIT_MS;
    int m_logWaitMs = PROBE_LOG_WAIT_MS;
};
