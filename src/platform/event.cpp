#include "platform/event.h"

#include <algorithm>
#include <chrono>
#include <functional>

namespace plat {

// Each event has a lock of its own. A wait for one event sleeps on the
// event's condition variable. A wait for several takes every event's lock at
// once (in address order, so two such waits never deadlock), which keeps it
// atomic, and sleeps on a condition variable of its own that a Set on any of
// them wakes. Lock order: an event's lock, then a waiter's; never the reverse.
struct EventWaiter {
    std::mutex lock;
    std::condition_variable cv;
    bool woken = false;  // guarded by lock
};

// Holds the locks of a set of events, taken in address order; the same event
// named twice is locked once.
class EventSetLock {
public:
    explicit EventSetLock(std::span<Event* const> events) : m_order(events.begin(), events.end()) {
        std::sort(m_order.begin(), m_order.end(), std::less<Event*>());
        m_order.erase(std::unique(m_order.begin(), m_order.end()), m_order.end());
        for (Event* e : m_order) e->m_lock.lock();
    }
    ~EventSetLock() {
        for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) (*it)->m_lock.unlock();
    }
    EventSetLock(const EventSetLock&) = delete;
    EventSetLock& operator=(const EventSetLock&) = delete;

    // Adds or removes a waiter on every event; the locks are held.
    void Enlist(EventWaiter* w) {
        for (Event* e : m_order) e->m_waiters.push_back(w);
    }
    void Delist(EventWaiter* w) {
        for (Event* e : m_order) std::erase(e->m_waiters, w);
    }

private:
    std::vector<Event*> m_order;
};

namespace {

// Runs ready() with every event locked until it returns true or the time is
// up. ready() both tests and consumes.
template <class Ready>
bool WaitUntilReady(std::span<Event* const> events, uint32_t ms, Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    EventWaiter self;
    bool enlisted = false;
    bool timedOut = false;
    for (;;) {
        {
            EventSetLock locks(events);
            const bool ok = ready();
            if (ok || timedOut || ms == 0) {
                if (enlisted) locks.Delist(&self);
                return ok;
            }
            // Enlisted under the events' locks: a Set after this point finds us.
            if (!enlisted) locks.Enlist(&self);
            enlisted = true;
        }
        std::unique_lock lk(self.lock);
        auto woken = [&] { return self.woken; };
        if (ms == WAIT_INFINITE) {
            self.cv.wait(lk, woken);
        } else {
            timedOut = !self.cv.wait_until(lk, deadline, woken);
        }
        self.woken = false;
    }
}

}  // namespace

Event::Event(bool manualReset, bool initiallySignalled) : m_manual(manualReset), m_signalled(initiallySignalled) {}

Event::~Event() = default;

bool Event::TakeLocked() {
    if (!m_signalled) return false;
    if (!m_manual) m_signalled = false;
    return true;
}

void Event::Set() {
    // Everything is notified under the lock: a waiter woken by this Set may
    // free the event as soon as it returns, and it cannot return before the
    // lock is released.
    std::lock_guard lk(m_lock);
    m_signalled = true;
    for (EventWaiter* w : m_waiters) {
        std::lock_guard wl(w->lock);
        w->woken = true;
        w->cv.notify_one();
    }
    if (m_manual) {
        m_changed.notify_all();
    } else {
        m_changed.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard lk(m_lock);
    m_signalled = false;
}

bool Event::Wait(uint32_t ms) {
    std::unique_lock lk(m_lock);
    auto taken = [this] { return TakeLocked(); };
    if (ms == WAIT_INFINITE) {
        m_changed.wait(lk, taken);
        return true;
    }
    return m_changed.wait_for(lk, std::chrono::milliseconds(ms), taken);
}

SharedEvent MakeSharedEvent(bool manualReset, bool initiallySignalled) {
    return std::make_shared<Event>(manualReset, initiallySignalled);
}

bool WaitAll(std::span<Event* const> events, uint32_t ms) {
    if (events.size() == 1) return events[0]->Wait(ms);
    auto ready = [&] {
        for (Event* e : events)
            if (!e->m_signalled) return false;
        for (Event* e : events) e->TakeLocked();
        return true;
    };
    return WaitUntilReady(events, ms, ready);
}

int WaitAny(std::span<Event* const> events, uint32_t ms) {
    if (events.size() == 1) return events[0]->Wait(ms) ? 0 : -1;
    int index = -1;
    auto ready = [&] {
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i]->TakeLocked()) {
                index = static_cast<int>(i);
                return true;
            }
        }
        return false;
    };
    return WaitUntilReady(events, ms, ready) ? index : -1;
}

}  // namespace plat
