#include "shell/harness/manualTimerClock.h"

#include "runtime/normalTimer.h"
#include "runtime/timerPacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace harness {

namespace {
constexpr auto kHangGuard = std::chrono::seconds(30);
}

struct ManualTimerClock::State : KOV_ITimerPacer, std::enable_shared_from_this<State> {
    // One paced thread. `seen` is the last tick it took; it has finished that
    // tick once it waits again.
    struct Thread {
        plat::Event tick{false, false};
        long long seen = 0;
        bool waiting = false;
    };

    class Pace : public KOV_ITimerPace {
    public:
        Pace(std::shared_ptr<State> state, std::shared_ptr<Thread> thread)
            : m_state(std::move(state)), m_thread(std::move(thread)) {}
        ~Pace() override {
            std::lock_guard lk(m_state->lock);
            std::erase(m_state->threads, m_thread);
            m_state->changed.notify_all();
        }
        bool WaitTick(plat::Event& stop) override {
            {
                std::lock_guard lk(m_state->lock);
                m_thread->waiting = true;
                m_state->changed.notify_all();
            }
            plat::Event* events[] = {&stop, &m_thread->tick};
            const bool ticked = plat::WaitAny(events, plat::WAIT_INFINITE) == 1;
            std::lock_guard lk(m_state->lock);
            m_thread->waiting = false;
            if (ticked) ++m_thread->seen;
            return ticked;
        }

    private:
        std::shared_ptr<State> m_state;
        std::shared_ptr<Thread> m_thread;
    };

    std::unique_ptr<KOV_ITimerPace> Attach() override {
        auto thread = std::make_shared<Thread>();
        std::lock_guard lk(lock);
        thread->seen = ticks;
        threads.push_back(thread);
        return std::make_unique<Pace>(shared_from_this(), thread);
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Thread>> threads;  // guarded by lock
    long long ticks = 0;                           // handed out so far; guarded by lock
    std::atomic<int> nowMs{0};                     // the time of the tick being handed out
};

ManualTimerClock::ManualTimerClock() : m_state(std::make_shared<State>()) { SetTimerPacer(m_state); }

ManualTimerClock::~ManualTimerClock() {
    if (GetTimerPacer() == m_state) SetTimerPacer(nullptr);
}

bool ManualTimerClock::Advance(int ms) {
    State& s = *m_state;
    const int from = s.nowMs.load();
    const int to = from + ms;
    for (int boundary = (from / TIMER_RESOLUTION_MS + 1) * TIMER_RESOLUTION_MS; boundary <= to;
         boundary += TIMER_RESOLUTION_MS) {
        s.nowMs.store(boundary);
        std::unique_lock lk(s.lock);
        const long long tick = ++s.ticks;
        for (const auto& t : s.threads) t->tick.Set();
        const bool done = s.changed.wait_for(lk, kHangGuard, [&] {
            return std::all_of(s.threads.begin(), s.threads.end(),
                               [&](const auto& t) { return t->waiting && t->seen >= tick; });
        });
        if (!done) {
            ADD_FAILURE() << "a timer thread did not finish the tick at " << boundary << " ms";
            return false;
        }
    }
    s.nowMs.store(to);
    return true;
}

int ManualTimerClock::NowMs() const { return m_state->nowMs; }

}  // namespace harness
