#pragma once
// The one process-wide scanner of a recording source and owner of the
// resulting calendar. A scan runs on the reader's own worker thread; while it
// runs every query answers an empty calendar or month, so no panel ever sees
// a calendar under construction.
//
// Calendars and months handed out belong to the data reader and are rebuilt
// in place by the next scan: holders let go of them before starting one.

#include "recording/qsfatDataread.h"
#include "runtime/exclusion.h"
#include "runtime/multiThread.h"

constexpr int DATAREADER_DONE_OK = 0;         // finished, at least one month
constexpr int DATAREADER_DONE_EMPTY = 1;      // finished, no recording found
constexpr int DATAREADER_DONE_CANCELLED = 2;  // stopped by CancelRead; the calendar stays empty
constexpr int DATAREADER_DONE_BUSY = 3;       // another scan runs; nothing started

using DataReaderDoneFn = void (*)(void* user, int code);

class KOV_CDataReader : public KOV_CMultiThread<KOV_CDataReader> {
public:
    KOV_CDataReader();
    // Stops a running scan and waits for it before the calendars go.
    virtual ~KOV_CDataReader();

    // Starts a scan of root (at most 259 characters). A busy answer (and the
    // answer for a root that is too long, DATAREADER_DONE_EMPTY) is given at
    // once on the caller's thread; otherwise done runs on the worker thread
    // after the scan released its lock. Throws KOV_EMultiThreadException when
    // the worker cannot start; no scan is then marked running.
    void StartRead(const wchar_t* root, DataReaderDoneFn done, ReadProgressFn progress, void* user);
    void CancelRead();

    void GetCalendar(_KOV_SRecCalendar** out);
    void GetWorkCalendar(_KOV_SRecCalendar** out);
    void FindMonth(int year, int month, _KOV_SRecMonth** out);
    int GetNextMonth(int year, int month, int* nextYear, int* nextMonth);
    int GetPrevMonth(int year, int month, int* prevYear, int* prevMonth);
    // The files the last finished scan found and could not show, handed out
    // once (so the user hears of them once); none while a scan runs.
    std::vector<_KOV_SRecLeftOut> TakeLeftOut();
    // A file of the last scan's calendar that a player found it cannot show
    // (a movie whose play ended before its first picture): it joins the files
    // left out, named as they are, to be handed out by TakeLeftOut. False
    // while a scan runs (the calendar is being made anew).
    bool LeaveOutAtPlay(const std::wstring& path, int reason);

    // Sorts months, collects used days, sorts day lists, builds the flat
    // lists and assigns lanes. 1 when the calendar has a month.
    static int FinishCalendar(_KOV_SRecCalendar* calendar);
    static void AssignLanes(_KOV_SRecCalendar* calendar);

    // The decoders and log players of the scans' probes (tests give fakes);
    // empty factories mean the program's own. Set while no scan runs.
    void SetProbeFactories(DecoderFactory decoders, LogPlayerFactory logPlayers);

private:
    int ReadThread(INT_PTR argument);
    int StepMonth(int year, int month, int direction, int* outYear, int* outMonth);

    _KOV_SRecCalendar m_empty;
    _KOV_SRecMonth m_emptyMonth;

    // Requests and queries, one at a time; the request, the factories and
    // starting the worker.
    KOV_CExclusion m_requestLock;
    struct Request {
        DataReaderDoneFn done = nullptr;
        ReadProgressFn progress = nullptr;
        void* user = nullptr;
        std::wstring root;
    } m_request;
    DecoderFactory m_decoders;
    LogPlayerFactory m_logPlayers;

    // Held by a running scan (taken by StartRead, given back by the worker);
    // whoever holds it owns the result. Queries only try it: a scan in
    // progress answers empty.
    KOV_CExclusion m_busyLock;
    _KOV_SRecCalendar m_result;

    // The scan's reader, for a cancel from another thread.
    KOV_CExclusion m_readerLock;
    KOV_IDataFormatReader* m_reader = nullptr;
    bool m_cancelPending = false;  // a cancel that came before the scan made its reader

    KOV_CExclusion m_workLock;
    _KOV_SRecCalendar m_work;
};

// The process's one data reader: the menu bar scans into it, the calendar,
// the media list and the thumbnail read its calendar.
KOV_CDataReader& DataReader();
