/*
 * Runs a folder scan on a worker thread and answers calendar queries from its result. StartRead
 * takes the busy lock and passes it to ReadThread, which fills m_result, has FinishCalendar sort
 * and index it, gives the lock back and then reports. Queries of the result take the request lock
 * and only try the busy lock, so they do not wait for a scan. CancelRead takes the reader lock
 * alone, which lets it through while a scan runs. Where locks nest, the request lock comes first,
 * then the busy lock, then the reader lock.
 */
#include "recording/dataReader.h"

#include <algorithm>
#include <cwchar>

#include "recording/qsfatDatareadGeneMgt.h"
#include "recording/recFileNames.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/exclusion.h"

KOV_CDataReader::KOV_CDataReader() = default;

KOV_CDataReader::~KOV_CDataReader() {
    // The scan writes our calendars: it must be over before they go.
    CancelRead();
    while (m_busyLock.LockTimeout(1000) != 0) CancelRead();
    // The worker gives this lock back before it calls done, so a free lock does not mean the
    // thread is over; the wait that follows covers that last stretch.
    m_busyLock.Unlock();
    WaitThreadEnd(10000);
}

// The worker reads both factories without the request lock, so they may change only while no scan
// runs.
void KOV_CDataReader::SetProbeFactories(DecoderFactory decoders, LogPlayerFactory logPlayers) {
    ExclusionGuard request(m_requestLock);
    m_decoders = std::move(decoders);
    m_logPlayers = std::move(logPlayers);
}

void KOV_CDataReader::StartRead(const wchar_t* root, DataReaderDoneFn done, ReadProgressFn progress, void* user) {
    int answer = DATAREADER_DONE_BUSY;
    {
        ExclusionGuard request(m_requestLock, "data reader request");
        // Busy is an answer, not a wait: a scan is running.
        if (m_busyLock.LockTimeout(0) == 0) {
            if (root != nullptr && std::wcslen(root) < static_cast<size_t>(REC_PATH_MAX)) {
                // Written with the busy lock held, so an earlier worker is already past taking its
                // own copy.
                m_request = Request{done, progress, user, root};
                {
                    ExclusionGuard reader(m_readerLock);
                    // A cancel given while nothing ran leaves the flag set. Cleared here, it
                    // cannot stop this scan, while one given from now on still does.
                    m_cancelPending = false;
                }
                try {
                    StartThread(this, &KOV_CDataReader::ReadThread, 0, "data-reader");
                } catch (...) {
                    // No worker will give the busy lock back: do it here, or every
                    // later scan would be answered busy.
                    m_busyLock.Unlock();
                    throw;
                }
                return;  // the worker answers
            }
            // Nothing can be found under a root that cannot be named; an old result
            // must not pass for this root's.
            m_result.Clear();
            m_busyLock.Unlock();
            answer = DATAREADER_DONE_EMPTY;
        }
    }
    // Only the busy and empty answers get here, with both locks released, so the callback may
    // query the reader or start a scan.
    if (done) done(user, answer);
}

// The lock keeps ReadThread from deleting the reader while Cancel runs on it.
void KOV_CDataReader::CancelRead() {
    ExclusionGuard reader(m_readerLock);
    if (m_reader) m_reader->Cancel();
    else m_cancelPending = true;  // the scan may not have made its reader yet
}

int KOV_CDataReader::ReadThread(INT_PTR) {
    // The request may be replaced once the busy lock is free: keep a copy.
    const Request request = m_request;
    m_result.Clear();
    KOV_IDataFormatReader* reader = nullptr;
    {
        // Making the reader and testing the pending flag under one lock leaves no gap: a cancel
        // either finds m_reader or has set the flag before the test.
        ExclusionGuard hold(m_readerLock);
        try {
            m_reader = reader = new KOV_CQsfatDatareadGeneMgt(m_decoders, m_logPlayers);
            if (m_cancelPending) reader->Cancel();
        } catch (...) {
            LOG_WARN("dataReader", "no folder reader for the scan of %ls: %s", request.root.c_str(),
                     DescribeCurrentException().c_str());
            m_reader = nullptr;
        }
    }
    // Stays like this when no reader could be made, so that case is reported as cancelled.
    int code = READALL_CANCELLED;
    if (reader) {
        try {
            code = reader->ReadAll(request.root.c_str(), &m_result, request.progress, request.user);
        } catch (...) {
            LOG_WARN("dataReader", "the scan of %ls failed; taken as cancelled: %s", request.root.c_str(),
                     DescribeCurrentException().c_str());
            code = READALL_CANCELLED;
        }
        ExclusionGuard hold(m_readerLock);
        delete reader;
        m_reader = nullptr;
    }
    if (code == READALL_DONE) {
        code = FinishCalendar(&m_result) ? DATAREADER_DONE_OK : DATAREADER_DONE_EMPTY;
    } else {
        m_result.Clear();  // never leave a half-built calendar for the next query
        code = DATAREADER_DONE_CANCELLED;
    }
    // Released before the callback, which can then read the calendar or start the next scan. From
    // here on m_result may be rebuilt, so only the local request and code are used.
    m_busyLock.Unlock();
    if (request.done) request.done(request.user, code);
    return 0;
}

// The pointer is used after the locks are gone; it holds until the next scan rebuilds m_result in
// place.
void KOV_CDataReader::GetCalendar(_KOV_SRecCalendar** out) {
    ExclusionGuard request(m_requestLock);
    if (m_busyLock.LockTimeout(0) == 0) {
        *out = &m_result;
        m_busyLock.Unlock();
    } else {
        *out = &m_empty;
    }
}

std::vector<_KOV_SRecLeftOut> KOV_CDataReader::TakeLeftOut() {
    ExclusionGuard request(m_requestLock);
    std::vector<_KOV_SRecLeftOut> taken;
    if (m_busyLock.LockTimeout(0) != 0) return taken;
    // The swap empties the stored list, so a second call hands out nothing until a file is added
    // again.
    taken.swap(m_result.leftOut);
    m_busyLock.Unlock();
    return taken;
}

bool KOV_CDataReader::LeaveOutAtPlay(const std::wstring& path, int reason) {
    ExclusionGuard request(m_requestLock);
    if (m_busyLock.LockTimeout(0) != 0) return false;
    m_result.leftOut.push_back(_KOV_SRecLeftOut{NameUnderRoot(m_result.root, path), reason});
    m_busyLock.Unlock();
    return true;
}

// There is one work calendar: a call wipes whatever an earlier caller put into it.
void KOV_CDataReader::GetWorkCalendar(_KOV_SRecCalendar** out) {
    ExclusionGuard work(m_workLock);
    m_work.Clear();
    m_work.root.clear();
    *out = &m_work;
}

void KOV_CDataReader::FindMonth(int year, int month, _KOV_SRecMonth** out) {
    ExclusionGuard request(m_requestLock);
    *out = &m_emptyMonth;
    if (m_busyLock.LockTimeout(0) != 0) return;
    for (auto& m : m_result.months) {
        if (m->year == year && m->month == month) {
            *out = m.get();
            break;
        }
    }
    m_busyLock.Unlock();
}

// Steps through the months in the list, not those of the year: with only March and July present,
// the month after March is July. Answers 0 and leaves the outputs alone when the given month is
// not listed, has no neighbour on that side, or a scan runs.
int KOV_CDataReader::StepMonth(int year, int month, int direction, int* outYear, int* outMonth) {
    ExclusionGuard request(m_requestLock);
    if (m_busyLock.LockTimeout(0) != 0) return 0;
    int found = 0;
    const auto& months = m_result.months;
    for (size_t i = 0; i < months.size(); ++i) {
        if (months[i]->year != year || months[i]->month != month) continue;
        // Signed, so a step back from index 0 gives -1 and fails the range test.
        const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + direction;
        if (j >= 0 && j < static_cast<std::ptrdiff_t>(months.size())) {
            *outYear = months[static_cast<size_t>(j)]->year;
            *outMonth = months[static_cast<size_t>(j)]->month;
            found = 1;
        }
        break;
    }
    m_busyLock.Unlock();
    return found;
}

int KOV_CDataReader::GetNextMonth(int year, int month, int* nextYear, int* nextMonth) {
    return StepMonth(year, month, 1, nextYear, nextMonth);
}

int KOV_CDataReader::GetPrevMonth(int year, int month, int* prevYear, int* prevMonth) {
    return StepMonth(year, month, -1, prevYear, prevMonth);
}

// The order of steps matters: the flat lists hold pointers to items inside the day lists, so
// sorting must be over before they are filled. A later sort would put other items behind those
// pointers.
int KOV_CDataReader::FinishCalendar(_KOV_SRecCalendar* calendar) {
    for (auto& list : calendar->items) list.clear();
    SortMonths(*calendar);
    for (auto& month : calendar->months) {
        month->usedDays.clear();
        for (int d = 0; d < 31; ++d) {
            _KOV_SRecDay& day = month->days[d];
            day.year = month->year;
            day.month = month->month;
            day.day = d + 1;
            if (day.Empty()) continue;
            month->usedDays.push_back(&day);
            SortDayLists(day);
            for (auto& list : day.lists) {
                for (auto& item : list) {
                    item.year = day.year;
                    item.month = day.month;
                    item.day = day.day;
                    item.lane = 0;
                }
            }
        }
    }
    // A flat list runs by month, then day, then the day's own order; flatIndex is the item's
    // position in it, taken before the item is appended.
    for (int k = 0; k < REC_LIST_COUNT; ++k) {
        for (auto& month : calendar->months) {
            for (_KOV_SRecDay* day : month->usedDays) {
                for (auto& item : day->lists[k]) {
                    item.flatIndex = static_cast<int>(calendar->items[k].size());
                    calendar->items[k].push_back(&item);
                }
            }
        }
    }
    AssignLanes(calendar);
    return calendar->months.empty() ? 0 : 1;
}

// Gives an item the lowest lane not held by an earlier item of its list that overlaps it. Spans
// 0-10, 5-15 and 12-20 get lanes 0, 1 and 0; spans 0-10 and 10-20 share an instant and get 0 and
// 1.
void KOV_CDataReader::AssignLanes(_KOV_SRecCalendar* calendar) {
    for (auto& list : calendar->items) {
        std::vector<int64_t> starts, ends;
        starts.reserve(list.size());
        ends.reserve(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            _KOV_SRecDayItem& item = *list[i];
            const _KOV_SDateTime midnight{item.year, item.month, item.day, 0, 0, 0};
            const int64_t base = midnight.ToTime();
            // Times are put on one line across days, so a span running past midnight is still
            // compared with the next day's items.
            const int64_t s = base + item.startSecond;
            const int64_t e = base + item.endSecond;
            uint32_t used = 0;
            for (size_t j = 0; j < i; ++j) {
                // Spans that share an instant, ends included.
                if (starts[j] <= e && ends[j] >= s) used |= 1u << (list[j]->lane % 32);
            }
            // The mask has 32 bits; the bound keeps the shift within them.
            int lane = 0;
            while (lane < 32 && (used & (1u << lane))) ++lane;
            item.lane = lane;
            starts.push_back(s);
            ends.push_back(e);
        }
    }
}

KOV_CDataReader& DataReader() {
    static KOV_CDataReader reader;
    return reader;
}
