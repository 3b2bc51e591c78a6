#pragma once
// The recording calendar that one scan of a card or backup folder produces,
// and the per-folder file records the scan builds it from.

#include <memory>
#include <string>
#include <vector>

#include "runtime/dateTime.h"

// Longest path, in characters with the terminating NUL, that a record holds.
// Longer paths are refused where they enter, never cut.
constexpr int REC_PATH_MAX = 260;

// Day lists (and an item's category).
constexpr int REC_LIST_EVENT = 0;
constexpr int REC_LIST_NORMAL = 1;
constexpr int REC_LIST_LOG = 2;
constexpr int REC_LIST_COUNT = 3;

// Recorder kinds of a file or item.
constexpr int REC_KIND_LOG = 0;
constexpr int REC_KIND_SWITCH = 1;
constexpr int REC_KIND_GSENSOR = 2;
constexpr int REC_KIND_NORMAL = 3;

// One file of a calendar item.
struct _KOV_SRecPathItem {
    std::wstring path;    // a file inside the log image starts with '0'
    int duration = 0;     // ms
    int startOffset = 0;  // ms already covered by a continuous file (attached event movie)
    int selected = 0;     // 1: a file the item is built from (backed up)
};

// One calendar entry: a run of continuous recording, an event movie or a log.
struct _KOV_SRecDayItem {
    int year = 0, month = 0, day = 0;      // the day of the start
    int startSecond = 0;                   // since midnight of that day
    int endSecond = 0;                     // since the same midnight, may exceed 86399
    int duration = 0;                      // seconds
    int flatIndex = 0;                     // position in the calendar's flat list
    int lane = 0;                          // time-line row
    int category = 0;                      // REC_LIST_*
    int kind = 0;                          // REC_KIND_*
    int parking = 0;                       // 1: last file is a parking recording
    int size = 0;                          // movies: KB; logs: bytes
    int heldSize = 0;                      // movies: KB of protected files; logs: 0
    std::vector<_KOV_SRecPathItem> files;  // playing order
};

struct _KOV_SRecDay {
    int year = 0, month = 0, day = 0;
    std::vector<_KOV_SRecDayItem> lists[REC_LIST_COUNT];

    void Clear();
    bool Empty() const;
};

// A month holds pointers into its own days, so it never moves: the calendar
// keeps months behind unique_ptr and the type can be neither copied nor moved.
struct _KOV_SRecMonth {
    int year = 0, month = 0;
    _KOV_SRecDay days[31];                // index day - 1
    std::vector<_KOV_SRecDay*> usedDays;  // days holding an item, in day order

    _KOV_SRecMonth() = default;
    _KOV_SRecMonth(const _KOV_SRecMonth&) = delete;
    _KOV_SRecMonth& operator=(const _KOV_SRecMonth&) = delete;

    void Clear();
};

// Why a scan left a file out of the calendar.
constexpr int REC_LEFT_OUT_EMPTY = 0;          // a movie of zero bytes
constexpr int REC_LEFT_OUT_CUT_SHORT = 1;      // a movie that begins as one but has no readable index
constexpr int REC_LEFT_OUT_NOT_MOVIE = 2;      // a movie's name on something that is no movie
constexpr int REC_LEFT_OUT_UNREADABLE = 3;     // the file could not be read (a read failed, no permission)
constexpr int REC_LEFT_OUT_LOG_IMAGE = 4;      // the log image cannot be read: none of its logs is shown
constexpr int REC_LEFT_OUT_PATH_TOO_LONG = 5;  // the path does not fit REC_PATH_MAX
constexpr int REC_LEFT_OUT_DAMAGED = 6;        // a movie whose index is damaged and that no decoder opens

// A file a scan found but could not show.
struct _KOV_SRecLeftOut {
    std::wstring name;  // as the user finds it: relative to the scanned root where it lies under it
    int reason = 0;     // REC_LEFT_OUT_*
};

struct _KOV_SRecCalendar {
    std::vector<std::unique_ptr<_KOV_SRecMonth>> months;
    // Flat list k: every item of day list k, month by month, day by day. The
    // pointers go into the months above and live as long as they do.
    std::vector<_KOV_SRecDayItem*> items[REC_LIST_COUNT];
    std::wstring root;  // as given, without a trailing separator
    // The files the scan found and could not show, in the order it met them.
    std::vector<_KOV_SRecLeftOut> leftOut;

    void Clear();
};

// One recording file found by a folder scan.
struct _KOV_SRecFile {
    std::wstring path;
    int number = 0;    // 4-digit sequence number (or image log counter)
    int duration = 0;  // ms; negative removes the file from its group
    int letter = 0;    // sequence letter, 0 = 'A'
    int kind = 0;      // REC_KIND_*
    int parking = 0;
    int readOnly = 0;
    _KOV_SDateTime writeTime;  // local
    _KOV_SDateTime startTime;  // from the name, then from the data when found
    int orderMode = 0;         // 1: the group is ordered by write time
};

struct _KOV_SRecFileGroup {
    std::vector<_KOV_SRecFile> files;
    _KOV_SDateTime dateTime;
};

// Where a calendar item starts, as a date-time on its day.
_KOV_SDateTime DayItemStartToDateTime(const _KOV_SRecDayItem& item);

// Sort orders. Each is a strict weak ordering usable with std::sort.
// Files of a group: by write time when the first file's order mode is 1,
// otherwise by letter, then number.
void SortGroupFiles(_KOV_SRecFileGroup& group);
// Groups of one folder: by year, then month.
bool GroupLess(const _KOV_SRecFileGroup& a, const _KOV_SRecFileGroup& b);
// Months of a calendar: by year, then month.
bool MonthLess(const _KOV_SRecMonth& a, const _KOV_SRecMonth& b);
void SortMonths(_KOV_SRecCalendar& calendar);
// Items of a day list: by start second, then end second.
bool DayItemLess(const _KOV_SRecDayItem& a, const _KOV_SRecDayItem& b);
void SortDayLists(_KOV_SRecDay& day);
