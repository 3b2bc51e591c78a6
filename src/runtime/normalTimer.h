#pragma once
// Up to three periodic timers per object, served by one timer thread of the
// object's own that wakes every TIMER_RESOLUTION_MS and counts each timer
// down in whole ticks. A callback returning nonzero ends its timer (one-shot
// timers). The thread starts with the first timer and ends by itself when no
// timer is left.
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/winTypes.h"
#include "runtime/exceptions.h"
#include "runtime/exclusion.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

constexpr int TIMER_SLOT_COUNT = 3;
constexpr int TIMER_RESOLUTION_MS = 15;
constexpr int TIMER_THREAD_WAIT_MS = 1000;

struct _KOV_STimerSlot {
    int active = 0;
    int periodMs = 0;
    int ticksLeft = 0;
    int index = 0;
    std::function<int(int index, INT_PTR argument)> callback;
    INT_PTR argument = 0;
    // Tells this use of the slot from a later one, so that work decided on
    // a copy never lands on a timer that replaced it.
    uint32_t generation = 0;
};

class KOV_CNormalTimerCore {
public:
    KOV_CNormalTimerCore(const KOV_CNormalTimerCore&) = delete;
    KOV_CNormalTimerCore& operator=(const KOV_CNormalTimerCore&) = delete;
    // Stops the timer thread and waits for it to end.
    virtual ~KOV_CNormalTimerCore();

    // Ends the timer in the slot; throws KOV_EGeneralException(GENERAL_ERR_SLOT)
    // for an index outside 0..2 or a free slot. Once it returns, the timer's
    // callback does not start again, and a call in progress on the timer
    // thread has returned (waited for up to TIMER_THREAD_WAIT_MS). Killing
    // the last timer stops the thread.
    void KillTimer(int index);
    // KillTimer for a timer that may have ended by itself meanwhile (its
    // callback returned nonzero): a slot found free is then no fault and only
    // leaves an informational line naming who. A negative index does nothing.
    void KillTimerIfRunning(int index, const char* who);

    // Ticks a period takes: ceil(period / resolution), at least one.
    static int TicksFor(int periodMs);

protected:
    KOV_CNormalTimerCore();
    int AddSlot(std::function<int(int, INT_PTR)> callback, INT_PTR argument, int periodMs);

private:
    int FindFreeTimerSlot() const;
    int CountActiveTimers() const;
    void ClearTimerSlot(int index);
    int StartTimerThread();
    void StopTimerThread(std::unique_ptr<plat::Thread> thread, const plat::SharedEvent& stop);
    int TimerThreadEntry(plat::Event& started, const plat::SharedEvent& stop);
    void Retire(std::unique_ptr<plat::Thread> thread);

    const int m_resolution = TIMER_RESOLUTION_MS;

    // The timer table and the current thread. Held for short copies only,
    // never across a callback or a wait for the thread.
    KOV_CExclusion m_lock;
    _KOV_STimerSlot m_slots[TIMER_SLOT_COUNT];
    std::unique_ptr<plat::Thread> m_thread;
    bool m_threadEnding = false;  // the thread found no timer left and is ending
    plat::SharedEvent m_stopEvent;
    uint32_t m_lastGeneration = 0;

    // Which use of each slot has its callback running right now (0: none).
    std::mutex m_callLock;
    std::condition_variable m_callDone;
    uint32_t m_inCallback[TIMER_SLOT_COUNT] = {};

    std::mutex m_retiredLock;
    std::vector<std::unique_ptr<plat::Thread>> m_retired;  // stopped late; joined later
};

template <class T>
class KOV_CNormalTimer : public KOV_CNormalTimerCore {
public:
    using Callback = int (T::*)(int index, INT_PTR argument);

    KOV_CNormalTimer() = default;

    // Starts a timer calling owner->callback(slot index, argument) every
    // TicksFor(periodMs) ticks, first after one whole period. Returns the
    // slot index; throws KOV_EGeneralException with GENERAL_ERR_SLOT when all
    // three slots are in use, GENERAL_ERR_START when the thread cannot start.
    int AddTimer(T* owner, INT_PTR argument, int periodMs, Callback callback) {
        if (owner == nullptr || callback == nullptr) throw KOV_EGeneralException(GENERAL_ERR_SLOT);
        return AddSlot([owner, callback](int index, INT_PTR arg) { return (owner->*callback)(index, arg); }, argument,
                       periodMs);
    }
};
