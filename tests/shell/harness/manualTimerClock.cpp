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
// Where the media clock starts: any time but 0.
constexpr int64_t kMediaStartUs = 1000000000;
constexpr int64_t kTickUs = TIMER_RESOLUTION_MS * 1000;
}  // namespace

struct ManualTimerClock::State : KOV_ITimerPacer, KOV_IMediaClock, std::enable_shared_from_this<State> {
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

    // A thread sleeping on the media clock. It counts as busy from its
    // attachment until it sleeps, and again once it is woken; while it
    // sleeps, `mutex`, `wake` and `woken` are those of its sleep.
    struct Sleeper {
        bool sleeping = false;
        int64_t deadlineUs = MEDIA_CLOCK_NEVER;  // relative to kMediaStartUs
        std::mutex* mutex = nullptr;
        std::condition_variable* wake = nullptr;
        const std::function<bool()>* woken = nullptr;
    };

    class Sleep : public KOV_IMediaSleep {
    public:
        Sleep(std::shared_ptr<State> state, std::shared_ptr<Sleeper> sleeper)
            : m_state(std::move(state)), m_sleeper(std::move(sleeper)) {}
        ~Sleep() override {
            std::lock_guard lk(m_state->lock);
            std::erase(m_state->sleepers, m_sleeper);
            m_state->changed.notify_all();
        }
        bool SleepUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t deadlineUs,
                        const std::function<bool()>& woken) override {
            State& s = *m_state;
            const int64_t deadline = deadlineUs == MEDIA_CLOCK_NEVER ? deadlineUs : deadlineUs - kMediaStartUs;
            const auto due = [&] { return s.nowUs.load() >= deadline; };
            while (!woken() && !due()) {
                // the mover takes the state's lock, then the sleeper's: the
                // sleeper never holds its own while it takes the state's
                lock.unlock();
                Mark(true, deadline, lock.mutex(), &wake, &woken);
                lock.lock();
                wake.wait(lock, [&] { return woken() || due(); });
                lock.unlock();
                Mark(false, MEDIA_CLOCK_NEVER, nullptr, nullptr, nullptr);
                lock.lock();
            }
            return woken();
        }

    private:
        void Mark(bool sleeping, int64_t deadline, std::mutex* mutex, std::condition_variable* wake,
                  const std::function<bool()>* woken) {
            std::lock_guard lk(m_state->lock);
            *m_sleeper = Sleeper{sleeping, deadline, mutex, wake, woken};
            m_state->changed.notify_all();
        }

        std::shared_ptr<State> m_state;
        std::shared_ptr<Sleeper> m_sleeper;
    };

    std::unique_ptr<KOV_ITimerPace> Attach() override {
        auto thread = std::make_shared<Thread>();
        std::lock_guard lk(lock);
        thread->seen = ticks;
        threads.push_back(thread);
        return std::make_unique<Pace>(shared_from_this(), thread);
    }

    int64_t NowUs() override { return kMediaStartUs + nowUs.load(); }

    std::unique_ptr<KOV_IMediaSleep> AttachSleep() override {
        auto sleeper = std::make_shared<Sleeper>();
        std::lock_guard lk(lock);
        sleepers.push_back(sleeper);
        return std::make_unique<Sleep>(shared_from_this(), sleeper);
    }

    // Under `lock`: every media thread sleeps until a deadline later than
    // `after`, none of them woken by the program (which notified it, but it
    // has not run yet).
    bool MediaSettled(int64_t after) const {
        return std::all_of(sleepers.begin(), sleepers.end(), [&](const auto& t) {
            if (!t->sleeping || t->deadlineUs <= after) return false;
            std::lock_guard sleeperLock(*t->mutex);
            return !(*t->woken)();
        });
    }
    // Under `lock` (held as `lk`): waits until MediaSettled(after); false,
    // with a test failure, when a thread did not go back to sleep within the
    // guard.
    bool WaitSettled(std::unique_lock<std::mutex>& lk, int64_t after) {
        if (changed.wait_for(lk, kHangGuard, [&] { return MediaSettled(after); })) return true;
        ADD_FAILURE() << "a media-clock thread did not go back to sleep at " << nowUs.load() << " us";
        return false;
    }
    // Under `lock`: wakes every thread sleeping until upTo or before. The
    // sleeper holds its mutex only until it waits, never while it takes ours.
    void WakeDue(int64_t upTo) {
        for (const auto& t : sleepers) {
            if (!t->sleeping || t->deadlineUs > upTo) continue;
            std::lock_guard wakeLock(*t->mutex);
            t->wake->notify_all();
        }
    }
    // The test's settle: before the time moves (lk null, `at` "before") and
    // after each event handed out (lk held, and let go meanwhile).
    bool Settle(std::unique_lock<std::mutex>* lk, const char* at) {
        if (!settle) return true;
        if (lk) lk->unlock();
        const bool done = settle();
        if (lk) lk->lock();
        if (!done) ADD_FAILURE() << "the work given " << at << " " << nowUs.load() << " us was not done";
        return done;
    }
    int64_t NextMediaDeadline() const {
        int64_t next = MEDIA_CLOCK_NEVER;
        for (const auto& t : sleepers)
            if (t->sleeping) next = std::min(next, t->deadlineUs);
        return next;
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Thread>> threads;    // guarded by lock
    std::vector<std::shared_ptr<Sleeper>> sleepers;  // guarded by lock
    long long ticks = 0;                             // handed out so far; guarded by lock
    std::function<bool()> settle;                    // set by the test's thread only
    std::atomic<int64_t> nowUs{0};                   // since the clock was made; written under lock
};

ManualTimerClock::ManualTimerClock() : m_state(std::make_shared<State>()) {
    SetTimerPacer(m_state);
    SetMediaClock(m_state);
}

ManualTimerClock::~ManualTimerClock() {
    if (GetTimerPacer() == m_state) SetTimerPacer(nullptr);
    SetMediaClock(nullptr);
}

bool ManualTimerClock::Advance(int ms) {
    State& s = *m_state;
    // the work given before the time moves is done first
    if (!s.Settle(nullptr, "before")) return false;
    std::unique_lock lk(s.lock);
    // a thread the program just started or woke runs to its sleep first
    const auto settled = [&] { return s.WaitSettled(lk, s.nowUs.load()); };
    const int64_t to = s.nowUs.load() + static_cast<int64_t>(ms) * 1000;
    for (;;) {
        if (!settled()) return false;
        // without a paced thread the boundaries pass unseen
        const int64_t tick = s.threads.empty() ? MEDIA_CLOCK_NEVER : (s.nowUs.load() / kTickUs + 1) * kTickUs;
        const int64_t media = s.NextMediaDeadline();
        const int64_t next = std::min({to, tick, media});
        s.nowUs.store(next);
        if (next != tick && next != media) return true;
        if (next == tick) {
            const long long handed = ++s.ticks;
            for (const auto& t : s.threads) t->tick.Set();
            const bool done = s.changed.wait_for(lk, kHangGuard, [&] {
                return std::all_of(s.threads.begin(), s.threads.end(),
                                   [&](const auto& t) { return t->waiting && t->seen >= handed; });
            });
            if (!done) {
                ADD_FAILURE() << "a timer thread did not finish the tick at " << next / 1000 << " ms";
                return false;
            }
        }
        if (next == media) {
            s.WakeDue(next);
            if (!settled()) return false;
        }
        if (!s.Settle(&lk, "by the events at")) return false;
    }
}

bool ManualTimerClock::Stall(int ms) {
    State& s = *m_state;
    if (!s.Settle(nullptr, "before")) return false;
    std::unique_lock lk(s.lock);
    if (!s.WaitSettled(lk, s.nowUs.load())) return false;
    s.nowUs.store(s.nowUs.load() + static_cast<int64_t>(ms) * 1000);
    for (;;) {
        const int64_t earliest = s.NextMediaDeadline();
        if (earliest > s.nowUs.load()) return true;
        // the ones woken run once, and sleep again until a later deadline
        s.WakeDue(earliest);
        if (!s.WaitSettled(lk, earliest)) return false;
        if (!s.Settle(&lk, "in a stall at")) return false;
    }
}

void ManualTimerClock::SetSettle(std::function<bool()> settle) { m_state->settle = std::move(settle); }

int ManualTimerClock::NowMs() const { return static_cast<int>(m_state->nowUs.load() / 1000); }

int64_t ManualTimerClock::MediaNowUs() const { return kMediaStartUs + m_state->nowUs.load(); }

}  // namespace harness
