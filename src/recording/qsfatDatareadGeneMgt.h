#pragma once
// The folder reader of the first recorder family's card layout: NORMAL
// (continuous recording), EVGS (G-sensor events), EVSW (record-switch events)
// and LOG (a backup folder's history logs), movies named
// Xnnnn_YYYYMMDDhhmmss.mp4 or, for a parking recording, ..._P.mp4.

#include "recording/qsfatDataread.h"

// Seconds from midnight of day's date to t (above 86399 on a later day).
int SecondsFromDay(int year, int month, int day, const _KOV_SDateTime& t);

class KOV_CQsfatDatareadGeneMgt : public KOV_CQsfatDataread {
public:
    using KOV_CQsfatDataread::KOV_CQsfatDataread;

    // The card's folders: EVSW, EVGS and NORMAL by the item's kind, and LOG.
    bool MakeDestPath(const _KOV_SRecDayItem& item, const std::wstring& source, const std::wstring& destRoot,
                      std::wstring* out) override;
    void MakeDestFolders(const std::wstring& destRoot) override;

protected:
    int ScanNormal(const std::wstring& root) override;
    int ScanEvent(const std::wstring& root) override;
    int BuildNormalDays(_KOV_SRecCalendar* calendar) override;
    int BuildEventDays(_KOV_SRecCalendar* calendar) override;
    void AttachToDayItem(_KOV_SRecCalendar* calendar, const _KOV_SRecFile& eventFile,
                         const _KOV_SLinkAnswer& link) override;
    void OrderGroup(_KOV_SRecFileGroup& group) override;

private:
    int ScanMovieFolder(const std::wstring& folder, int kind);
};
