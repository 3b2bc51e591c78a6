#pragma once
// The machinery every card scan and backup shares: the scan's course
// (progress, cancellation, folder listings, groups, files left out), and the
// scan, calendar items and backup names of the history logs. The probes are a
// KOV_CRecProbe and the backup copy a KOV_CRecBackupCopier the reader owns;
// the recorder family's own folders and names are KOV_CQsfatDatareadGeneMgt's.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recording/dataFormatReader.h"
#include "recording/recBackupCopier.h"
#include "recording/recFileNames.h"
#include "recording/recProbe.h"

// A card root holds the log image (LOG/log_system_file.bin, names matched
// without regard to case); any other root is a backup folder.
bool IsCardRoot(const std::wstring& root);

class KOV_CQsfatDataread : public KOV_IDataFormatReader, public KOV_IBackupLayout, protected KOV_ILeftOutNotes {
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

    // 0 when the abort flag is set; otherwise adds units (when a callback is
    // set and units is not 0), reports, and answers 1.
    int AddProgress(int units);

    // Tests shorten the probes' waits for answers that never come.
    void SetProbeWaits(int movieMs, int logMs) { m_probe.SetWaits(movieMs, logMs); }

    // The backup's log files, named after their item's start when they come
    // from the log image; a family puts its other files in its own folders.
    bool MakeDestPath(const _KOV_SRecDayItem& item, const std::wstring& source, const std::wstring& destRoot,
                      std::wstring* out) override;

protected:
    // The recorder family's steps. Each answers 0 only when the abort flag was set.
    virtual int ScanNormal(const std::wstring& root) = 0;
    virtual int ScanEvent(const std::wstring& root) = 0;
    virtual int BuildNormalDays(_KOV_SRecCalendar* calendar) = 0;
    virtual int BuildEventDays(_KOV_SRecCalendar* calendar) = 0;
    virtual void AttachToDayItem(_KOV_SRecCalendar* calendar, const _KOV_SRecFile& eventFile,
                                 const _KOV_SLinkAnswer& link) = 0;
    virtual void OrderGroup(_KOV_SRecFileGroup& group) = 0;

    // The sort of files in groups, which tells the probes they are measured with.
    enum class GroupFiles { Movies, Logs };
    // Puts each group's files in order and the groups by date-time, then probes
    // the first file of a group for its start time and the others for their
    // duration, all on one decoder or log player. Unreadable files leave their
    // group; empty groups go. Answers 0 only when the abort flag was set.
    int MeasureGroups(std::vector<_KOV_SRecFileGroup>& groups, int unitsPerFile, GroupFiles files);
    int ScanLog(const std::wstring& root);
    int BuildLogDays(_KOV_SRecCalendar* calendar);
    // Units counted for one file of each sort (probe + item).
    int CountUnits() const;
    // The month record of a year and month, appended when the calendar has none.
    static _KOV_SRecMonth* MonthOf(_KOV_SRecCalendar* calendar, int year, int month);
    // Adds file to the group with its date-time, or a new one.
    static void AddToGroup(std::vector<_KOV_SRecFileGroup>& groups, const _KOV_SRecFile& file,
                           const _KOV_SDateTime& dateTime);
    // Notes a file the scan found and cannot show (the calendar reports it),
    // with a log line that tells why.
    void LeaveOut(const std::wstring& path, int reason, const std::string& why) override;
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
    std::wstring m_root;                      // of the running scan
    std::vector<_KOV_SRecLeftOut> m_leftOut;  // of the running scan
    KOV_CRecProbe m_probe;                    // tells LeaveOut of the files it cannot measure

private:
    KOV_CRecBackupCopier m_copier;
};
