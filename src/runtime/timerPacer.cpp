/*
 * Keeps the process-wide pacer and media clock behind one lock. While no media clock is installed,
 * time readings and newly attached sleeps fall back on the steady clock.
 */
#include "runtime/timerPacer.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace {
std::mutex g_pacerLock;
std::shared_ptr<KOV_ITimerPacer> g_pacer;  // guarded by g_pacerLock
// The installed clock stays owned here; reading the time takes no lock.
std::shared_ptr<KOV_IMediaClock> g_mediaClock;  // guarded by g_pacerLock
std::atomic<KOV_IMediaClock*> g_mediaClockNow{nullptr};

using Monotonic = std::chrono::steady_clock;

class MonotonicSleep : public KOV_IMediaSleep {
public:
    bool SleepUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t deadlineUs,
                    const std::function<bool()>& woken) override {
        if (deadlineUs == MEDIA_CLOCK_NEVER) {
            wake.wait(lock, woken);
            return true;
        }
        // The deadline counts from the steady clock's epoch, as MediaClockNowUs does without an
        // installed clock. False means it passed with woken() still false.
        return wake.wait_until(lock, Monotonic::time_point(std::chrono::microseconds(deadlineUs)), woken);
    }
};
}  // namespace

void SetTimerPacer(std::shared_ptr<KOV_ITimerPacer> pacer) {
    std::lock_guard lk(g_pacerLock);
    g_pacer = std::move(pacer);
}

std::shared_ptr<KOV_ITimerPacer> GetTimerPacer() {
    std::lock_guard lk(g_pacerLock);
    return g_pacer;
}

void SetMediaClock(std::shared_ptr<KOV_IMediaClock> clock) {
    std::lock_guard lk(g_pacerLock);
    // This must precede the move, which empties clock and would make the published pointer null.
    g_mediaClockNow.store(clock.get());
    g_mediaClock = std::move(clock);
}

int64_t MediaClockNowUs() {
    if (KOV_IMediaClock* clock = g_mediaClockNow.load(std::memory_order_acquire)) return clock->NowUs();
    return std::chrono::duration_cast<std::chrono::microseconds>(Monotonic::now().time_since_epoch()).count();
}

// The clock is chosen once, here: a MonotonicSleep already handed out stays on the steady clock
// after a later SetMediaClock.
std::unique_ptr<KOV_IMediaSleep> AttachMediaSleep() {
    std::lock_guard lk(g_pacerLock);
    if (g_mediaClock) return g_mediaClock->AttachSleep();
    return std::make_unique<MonotonicSleep>();
}
