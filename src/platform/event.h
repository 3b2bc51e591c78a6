#pragma once
// Events in the Windows sense: manual-reset events stay signalled until reset;
// auto-reset events release one waiter and reset themselves. Waits take a
// time-out in milliseconds (WAIT_INFINITE waits forever; 0 only tests).
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace plat {

constexpr uint32_t WAIT_INFINITE = 0xFFFFFFFFu;

struct EventWaiter;

class Event {
public:
    Event(bool manualReset, bool initiallySignalled);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was (or became) signalled within ms; an auto-reset
    // event is consumed by the successful wait.
    bool Wait(uint32_t ms);

private:
    friend bool WaitAll(std::span<Event* const>, uint32_t);
    friend int WaitAny(std::span<Event* const>, uint32_t);
    friend class EventSetLock;

    // Takes the signal if it is there (an auto-reset event resets); m_lock held.
    bool TakeLocked();

    const bool m_manual;
    std::mutex m_lock;
    std::condition_variable m_changed;  // wakes waits on this event alone
    // Guarded by m_lock:
    bool m_signalled;
    std::vector<EventWaiter*> m_waiters;  // waits on several events at once
};

// Events handed between threads that may give up waiting: whoever still holds
// a reference keeps the event valid, so a late Set never touches a freed one.
using SharedEvent = std::shared_ptr<Event>;
SharedEvent MakeSharedEvent(bool manualReset, bool initiallySignalled);

// Waits until every event is signalled at the same moment and consumes the
// auto-reset ones together; no event is consumed when the wait times out.
bool WaitAll(std::span<Event* const> events, uint32_t ms);

// Waits until any event is signalled; returns the lowest such index (consuming
// that one event when it is auto-reset), or -1 on time-out.
int WaitAny(std::span<Event* const> events, uint32_t ms);

}  // namespace plat
