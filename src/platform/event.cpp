#include "platform/event.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace plat {

// One lock guards the state of every event. It is only ever held for a few
// instructions, and it makes a wait for several events at once atomic without
// any ordering between events.
namespace {
std::mutex g_eventLock;
}

struct EventWaiter {
    std::condition_variable cv;
};

namespace {

// Runs ready() under the lock until it returns true or the time is up.
// ready() both tests and consumes.
template <class Ready>
bool WaitUntilReady(std::span<Event* const> events, uint32_t ms, Ready ready,
                    std::vector<EventWaiter*> Event::*waiters) {
    std::unique_lock lk(g_eventLock);
    if (ready()) return true;
    if (ms == 0) return false;
    EventWaiter self;
    for (Event* e : events) (e->*waiters).push_back(&self);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool ok = false;
    for (;;) {
        if (ready()) {
            ok = true;
            break;
        }
        if (ms == WAIT_INFINITE) {
            self.cv.wait(lk);
        } else if (self.cv.wait_until(lk, deadline) == std::cv_status::timeout) {
            ok = ready();
            break;
        }
    }
    for (Event* e : events) {
        auto& list = e->*waiters;
        list.erase(std::find(list.begin(), list.end(), &self));
    }
    return ok;
}

}  // namespace

Event::Event(bool manualReset, bool initiallySignalled) : m_manual(manualReset), m_signalled(initiallySignalled) {}

Event::~Event() = default;

void Event::Set() {
    std::lock_guard lk(g_eventLock);
    m_signalled = true;
    for (EventWaiter* w : m_waiters) w->cv.notify_one();
}

void Event::Reset() {
    std::lock_guard lk(g_eventLock);
    m_signalled = false;
}

bool Event::Wait(uint32_t ms) {
    Event* self = this;
    return WaitAny(std::span<Event* const>(&self, 1), ms) == 0;
}

SharedEvent MakeSharedEvent(bool manualReset, bool initiallySignalled) {
    return std::make_shared<Event>(manualReset, initiallySignalled);
}

bool WaitAll(std::span<Event* const> events, uint32_t ms) {
    auto ready = [&] {
        for (Event* e : events)
            if (!e->m_signalled) return false;
        for (Event* e : events)
            if (!e->m_manual) e->m_signalled = false;
        return true;
    };
    return WaitUntilReady(events, ms, ready, &Event::m_waiters);
}

int WaitAny(std::span<Event* const> events, uint32_t ms) {
    int index = -1;
    auto ready = [&] {
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i]->m_signalled) {
                if (!events[i]->m_manual) events[i]->m_signalled = false;
                index = static_cast<int>(i);
                return true;
            }
        }
        return false;
    };
    return WaitUntilReady(events, ms, ready, &Event::m_waiters) ? index : -1;
}

}  // namespace plat
