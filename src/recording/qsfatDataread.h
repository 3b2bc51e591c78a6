#pragma once
// The machinery every card scan and backup shares: movie probes through a
// decoder, history-log probes through a log player, the scan and calendar
// items of the history logs, progress and cancellation, and the backup copy.
// The recorder family's own folders and names are KOV_CQsfatDatareadGeneMgt's.
// One class in files by concern: the scan's course here, the probes in
// qsfatDatareadProbes, the history logs in qsfatDatareadLogs, the backup in
// qsfatDatareadBackup.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/event.h"
#include "recording/dataFormatReader.h"
#include "recording/recFileNames.h"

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
constexpr int COPY_CHUNK_BYTES = 0x100000;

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

// A card root holds the log image (LOG/log_system_file.bin, names matched
// without regard to case); any other root is a backup folder.
bool IsCardRoot(const std::wstring& root);

class KOV_CQsfatDataread : public KOV_IDataFormatReader {
public:
    explicit KOV_CQsfatDataread(DecoderFactory decoders = {}, LogPlayerFactory logPlayers = {});
    ~KOV_CQsfatDataread() override;

    int ReadAll(const wchar_t* root, _KOV_SRecCalendar* calendar, ReadProgressFn progress, void* user) override;
    void Cancel() override;
    void ParseDataFrame(const void* frame, int length, _KOV_SRecInfo* out) override;
    void ClearCreatedFiles() override;
    int CopySelected(const _KOV_SRecDayItem* item, const wchar_t* destRoot, int overwrite, wchar_t* existing,
                     int capacity, CopyProgressFn progress, void* user) override;
    void FreeCreatedFiles() override;
    int RemoveCreatedFiles(RemoveProgressFn progress, void* user) override;

    // Probes; each answers the duration in ms or -1 (unreadable file).
    int ReadMovieDuration(_KOV_SRecFile* file, KOV_IDecoder* decoder);
    int ReadMovieStartTime(_KOV_SRecFile* file, KOV_IDecoder* decoder, _KOV_SStartTimeAnswer* answer);
    int ReadMovieLink(_KOV_SRecFile* file, KOV_IDecoder* decoder, _KOV_SLinkAnswer* answer);
    int ReadLogDuration(_KOV_SRecFile* file, KOV_ILogPlayer* player);
    int ReadLogStartTime(_KOV_SRecFile* file, KOV_ILogPlayer* player, _KOV_SStartTimeAnswer* answer);

    // 0 when the abort flag is set; otherwise adds units (when a callback is
    // set and units is not 0), reports, and answers 1.
    int AddProgress(int units);

    // Tests shorten the probes' waits for answers that never come.
    void SetProbeWaits(int movieMs, int logMs);
    // Tests read the movies a probe reads itself from elsewhere (the local
    // files by default).
    void SetMovieSources(MovieSourceFactory sources) { m_movieSources = std::move(sources); }

    const std::vector<std::wstring>& CreatedFiles() const { return m_createdFiles; }

protected:
    // The recorder family's steps. Each answers 0 only when the abort flag was set.
    virtual int ScanNormal(const std::wstring& root) = 0;
    virtual int ScanEvent(const std::wstring& root) = 0;
    virtual int BuildNormalDays(_KOV_SRecCalendar* calendar) = 0;
    virtual int BuildEventDays(_KOV_SRecCalendar* calendar) = 0;
    virtual void AttachToDayItem(_KOV_SRecCalendar* calendar, const _KOV_SRecFile& eventFile,
                                 const _KOV_SLinkAnswer& link) = 0;
    virtual void OrderGroup(_KOV_SRecFileGroup& group) = 0;
    // The destination of one file of a backup, or "" when it has none; false
    // when it would not fit REC_PATH_MAX.
    virtual bool MakeDestPath(const _KOV_SRecDayItem& item, const std::wstring& source, const std::wstring& destRoot,
                              std::wstring* out);
    virtual void MakeDestFolders(const std::wstring& destRoot) = 0;

    using StartTimeProbe = std::function<int(_KOV_SRecFile* file, _KOV_SStartTimeAnswer* answer)>;
    using DurationProbe = std::function<int(_KOV_SRecFile* file)>;
    // Puts each group's files in order and the groups by date-time, then probes
    // the first file of a group for its start time and the others for their
    // duration. Unreadable files leave their group; empty groups go. Answers 0
    // only when the abort flag was set.
    int MeasureGroups(std::vector<_KOV_SRecFileGroup>& groups, int unitsPerFile, const StartTimeProbe& readStartTime,
                      const DurationProbe& readDuration);
    int ScanLog(const std::wstring& root);
    int BuildLogDays(_KOV_SRecCalendar* calendar);
    // Units counted for one file of each sort (probe + item).
    int CountUnits() const;
    // The month record of a year and month, appended when the calendar has none.
    static _KOV_SRecMonth* MonthOf(_KOV_SRecCalendar* calendar, int year, int month);
    // Adds file to the group with its date-time, or a new one.
    static void AddToGroup(std::vector<_KOV_SRecFileGroup>& groups, const _KOV_SRecFile& file,
                           const _KOV_SDateTime& dateTime);
    std::unique_ptr<KOV_IDecoder> NewDecoder();
    // Notes a file the scan found and cannot show (the calendar reports it),
    // with a log line that tells why.
    void LeaveOut(const std::wstring& path, int reason, const std::string& why);
    // Lists folder/pattern with the shared enumeration (drop folders included)
    // and calls take(path, entry) for each entry; answers 0 when take answered 0.
    int ListFolder(const std::wstring& folder, const wchar_t* pattern,
                   const std::function<int(const std::wstring& path, const struct _KOV_SFindEntry& entry)>& take);

    ReadProgressFn m_progress = nullptr;
    void* m_user = nullptr;
    std::atomic<int> m_abort{0};
    std::vector<_KOV_SRecFileGroup> m_normalGroups;
    std::vector<_KOV_SRecFile> m_eventFiles;
    std::vector<_KOV_SRecFileGroup> m_logGroups;
    int m_totalUnits = 0;
    int m_doneUnits = 0;
    std::vector<std::wstring> m_createdFiles;
    std::wstring m_root;                      // of the running scan
    std::vector<_KOV_SRecLeftOut> m_leftOut;  // of the running scan

private:
    struct ProbeContext;
    int ProbeMovie(_KOV_SRecFile* file, KOV_IDecoder* decoder, ProbeContext* context);
    int ProbeBoxes(_KOV_SRecFile* file, KOV_IMovieSource& source, const _KOV_SMovieBoxFacts& facts,
                   ProbeContext* context);
    // The probe's answer: the duration, or -1 with the movie left out.
    int ProbeResult(_KOV_SRecFile* file, int durationMs, const ProbeContext* context);
    static int MovieDataCallback(int code, const void* payload, const struct _KOV_SDecoderClient* client);
    static int LogNotifyCallback(int code, const void* payload, const struct _KOV_SLogPlayerCallback* self);
    int CopyOne(const _KOV_SRecDayItem& item, const std::wstring& source, const std::wstring& dest,
                std::vector<char>& buffer, int doneKB, int* fileKB, CopyProgressFn progress, void* user);

    DecoderFactory m_decoders;
    LogPlayerFactory m_logPlayers;
    MovieSourceFactory m_movieSources;
    plat::SharedEvent m_probeEvent;
    int m_movieWaitMs = PROBE_MOVIE_WAIT_MS;
    int m_logWaitMs = PROBE_LOG_WAIT_MS;
};
