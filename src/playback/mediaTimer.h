#pragma once
// Periodic timers whose ticks run on a thread of their own: each entry is one
// thread that sleeps until absolute deadlines on the media clock (the
// monotonic clock, or a test's; runtime/timerPacer.h) and calls a member
// function of the owner T. Ticks of one entry never overlap;
// ticks of different entries may run at the same time. The period can change
// at every tick (SetTimerPeriod, from the tick itself).
//
// The owner derives from KOV_CMediaTimer<T> and must call KillAllTimers()
// in its own destructor: the entry threads call into the owner, so they have
// to end before the owner's members go.
#include "platform/thread.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/exclusion.h"
#include "runtime/multiThread.h"
#include "runtime/timerPacer.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

constexpr int MEDIA_TIMER_COUNT = 10;
constexpr int MEDIA_TIMER_KILL_WAIT_MS = 1000;

template <class T>
class KOV_CMediaTimer {
public:
    using Callback = void (T::*)(int index, int user);

    KOV_CMediaTimer() = default;
    KOV_CMediaTimer(const KOV_CMediaTimer&) = delete;
    KOV_CMediaTimer& operator=(const KOV_CMediaTimer&) = delete;
    virtual ~KOV_CMediaTimer() { KillAllTimers(); }

    // First free entry with its thread started; running unless createStopped.
    // No free entry: GENERAL_ERR_SLOT; no thread or a period below 1 ms:
    // GENERAL_ERR_START (the entry stays free).
    int AddTimer(int user, int periodMs, int createStopped, Callback callback) {
        ExclusionGuard g(m_lock);
        ReapEnded();
        const int index = FirstFreeEntry();
        if (index < 0) throw KOV_EGeneralException(GENERAL_ERR_SLOT);
        if (periodMs < 1) throw KOV_EGeneralException(GENERAL_ERR_START);
        auto control = std::make_shared<Control>();
        control->index = index;
        control->user = user;
        control->callback = callback;
        control->period = periodMs;
        control->running = !createStopped;
        Entry& e = m_entries[index];
        // Held by the body, so it goes after the body let the entry's lock
        // go: a test's clock may wait for that lock while the thread's end
        // counts it out.
        std::shared_ptr<KOV_IMediaSleep> sleep = AttachMediaSleep();
        auto thread = std::make_unique<plat::Thread>();
        if (!thread->Create("tick", [this, control, sleep] {
                TimerThreadEntry(*control, *sleep);
                return 0;
            }))
            throw KOV_EGeneralException(GENERAL_ERR_START);
        thread->Resume();
        e.thread = std::move(thread);
        e.control = control;
        e.restartPeriod = periodMs;
        return index;
    }

    // Starts a stopped entry again at the period it was added with.
    void RestartTimer(int index) {
        ExclusionGuard g(m_lock);
        Control& c = ActiveControl(index);
        std::lock_guard<std::mutex> lk(c.mutex);
        if (c.running) throw KOV_EGeneralException(GENERAL_ERR_SLOT);
        c.period = m_entries[index].restartPeriod;
        c.running = true;
        c.restartedUs = MediaClockNowUs();
        ++c.generation;
        c.wake.notify_all();
    }

    // Pauses an entry; its thread stays. Stopping a stopped entry is allowed.
    void StopTimer(int index) {
        ExclusionGuard g(m_lock);
        Control& c = ActiveControl(index);
        std::lock_guard<std::mutex> lk(c.mutex);
        c.running = false;
        c.wake.notify_all();
    }

    // Ends an entry and waits up to MEDIA_TIMER_KILL_WAIT_MS for its thread
    // (a thread that takes longer is joined later, never abandoned).
    void KillTimer(int index) { Kill(index, true); }

    // As KillTimer without waiting: for the entry's own thread.
    void KillTimerNoWait(int index) { Kill(index, false); }

    // A new period, the next deadline counted from this call (the restart
    // period stays); the same period changes nothing. Meant for the entry's
    // own tick.
    void SetTimerPeriod(int index, int periodMs) { SetPeriod(index, periodMs, false); }

    // As SetTimerPeriod, and with the same period too: for a tick whose owner
    // found the beat broken (a stall held it), so the next tick comes a whole
    // period on instead of at once to make up the late one.
    void RestartTimerBeat(int index, int periodMs) { SetPeriod(index, periodMs, true); }

    // The period an entry ticks at now; 0 for a free entry.
    int GetTimerPeriod(int index) {
        std::shared_ptr<Control> control;
        {
            ExclusionGuard g(m_lock);
            if (index < 0 || index >= MEDIA_TIMER_COUNT || !m_entries[index].control) return 0;
            control = m_entries[index].control;
        }
        std::lock_guard<std::mutex> lk(control->mutex);
        return control->period;
    }

    // First free entry, or -1.
    int FindFreeTimerSlot() {
        ExclusionGuard g(m_lock);
        return FirstFreeEntry();
    }

    // Ends every entry and joins every thread, those killed without waiting
    // included. Not for an entry's own thread.
    void KillAllTimers() {
        std::vector<std::unique_ptr<plat::Thread>> threads;
        {
            ExclusionGuard g(m_lock);
            for (Entry& e : m_entries) {
                if (!e.control) continue;
                RequestQuit(*e.control);
                e.control.reset();
                threads.push_back(std::move(e.thread));
            }
            for (Retired& r : m_retired) threads.push_back(std::move(r.thread));
            m_retired.clear();
        }
        threads.clear();  // joins them
    }

private:
    struct Control {
        std::mutex mutex;
        std::condition_variable wake;
        int index = -1;
        int user = 0;
        Callback callback = nullptr;
        int period = 0;
        bool running = false;
        bool quit = false;
        bool ended = false;
        unsigned generation = 0;  // bumped when the deadline must restart from restartedUs
        int64_t restartedUs = 0;  // when the period was set or the entry restarted
    };
    struct Entry {
        std::shared_ptr<Control> control;  // null: entry free
        std::unique_ptr<plat::Thread> thread;
        int restartPeriod = 0;
    };
    struct Retired {
        std::shared_ptr<Control> control;
        std::unique_ptr<plat::Thread> thread;
    };

    int FirstFreeEntry() const {
        for (int i = 0; i < MEDIA_TIMER_COUNT; ++i) {
            if (!m_entries[i].control) return i;
        }
        return -1;
    }

    Control& ActiveControl(int index) {
        if (index < 0 || index >= MEDIA_TIMER_COUNT || !m_entries[index].control)
            throw KOV_EGeneralException(GENERAL_ERR_SLOT);
        return *m_entries[index].control;
    }

    void SetPeriod(int index, int periodMs, bool always) {
        std::shared_ptr<Control> control;
        {
            ExclusionGuard g(m_lock);
            if (index < 0 || index >= MEDIA_TIMER_COUNT || !m_entries[index].control) return;
            control = m_entries[index].control;
        }
        const int64_t now = MediaClockNowUs();
        std::lock_guard<std::mutex> lk(control->mutex);
        if (periodMs < 1 || (periodMs == control->period && !always)) return;
        control->period = periodMs;
        control->restartedUs = now;
        ++control->generation;
        control->wake.notify_all();
    }

    static void RequestQuit(Control& c) {
        std::lock_guard<std::mutex> lk(c.mutex);
        c.quit = true;
        c.wake.notify_all();
    }

    void Kill(int index, bool wait) {
        std::shared_ptr<Control> control;
        std::unique_ptr<plat::Thread> thread;
        {
            ExclusionGuard g(m_lock);
            ActiveControl(index);
            control = m_entries[index].control;
            RequestQuit(*control);
            thread = std::move(m_entries[index].thread);
            m_entries[index] = Entry{};
        }
        // outside the table lock: the ending tick may still use the table
        if (wait && thread->Id() != plat::CurrentThreadId()) {
            std::unique_lock<std::mutex> lk(control->mutex);
            const bool ended = control->wake.wait_for(lk, std::chrono::milliseconds(MEDIA_TIMER_KILL_WAIT_MS),
                                                      [&] { return control->ended; });
            lk.unlock();
            if (ended) {
                thread.reset();  // joins it
                return;
            }
        }
        ExclusionGuard g(m_lock);
        m_retired.push_back(Retired{control, std::move(thread)});
    }

    // Joins retired threads that have already ended (under the table lock).
    void ReapEnded() {
        for (auto it = m_retired.begin(); it != m_retired.end();) {
            bool ended;
            {
                std::lock_guard<std::mutex> lk(it->control->mutex);
                ended = it->control->ended;
            }
            if (ended) {
                it = m_retired.erase(it);  // joins it
            } else {
                ++it;
            }
        }
    }

    void TimerThreadEntry(Control& c, KOV_IMediaSleep& sleep) {
        // The thread stands for the system's multimedia timer service, whose
        // callbacks run above every normal thread: a tick that waits for a
        // core holds a picture on the screen. A tick's turn is short (it
        // hands over a picture decoded ahead), so it runs realtime: the one
        // thread of ours that does, as the one where that was seen to help.
        RaiseCurrentThreadPriority(plat::THREAD_PRIORITY_TIME_CRITICAL);
        T* owner = static_cast<T*>(this);
        std::unique_lock<std::mutex> lk(c.mutex);
        unsigned generation = c.generation;
        const auto periodUs = [&] { return static_cast<int64_t>(c.period) * 1000; };
        int64_t next = MediaClockNowUs() + periodUs();
        while (!c.quit) {
            if (!c.running) {
                sleep.SleepUntil(lk, c.wake, MEDIA_CLOCK_NEVER, [&] { return c.quit || c.running; });
                continue;
            }
            // A new period counts from when it was set, not from when this
            // thread gets to it: a tick that sets its own next period and
            // then waits for a core must not push the next tick back too.
            if (generation != c.generation) {
                generation = c.generation;
                next = c.restartedUs + periodUs();
            }
            if (sleep.SleepUntil(lk, c.wake, next, [&] { return c.quit || !c.running || c.generation != generation; }))
                continue;
            const Callback callback = c.callback;
            const int index = c.index, user = c.user;
            lk.unlock();
            try {
                (owner->*callback)(index, user);
            } catch (...) {
                // the owner reports its own failures; the beat goes on
                LOG_WARN("timer", "media timer %d: a tick failed; the beat goes on", index);
            }
            RetakeCurrentThreadPriority();
            lk.lock();
            next += periodUs();
            // more than a period behind (a long tick): resume the beat from
            // now instead of firing a burst of late ticks
            const int64_t now = MediaClockNowUs();
            if (next + periodUs() < now) next = now;
        }
        c.ended = true;
        c.wake.notify_all();
    }

    KOV_CExclusion m_lock;
    Entry m_entries[MEDIA_TIMER_COUNT];
    std::vector<Retired> m_retired;
};
