#pragma once
// Who decides when the timers' threads tick. The program leaves it to the
// clock; a test installs its own, moved by hand, so that times counted in
// ticks (a button's hold repeat, a hide delay) and the pictures' times
// against their sound come out exact and nothing waits on the wall clock.
//
// The periodic timers (KOV_CNormalTimer) are paced tick by tick, every
// TIMER_RESOLUTION_MS; the media timers and the movie decoder sleep until
// deadlines on the media clock and read the time from it.
#include "platform/event.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

// One timer thread's tie to its pacer, held for the thread's whole life.
class KOV_ITimerPace {
public:
    virtual ~KOV_ITimerPace() = default;  // the thread ends: it is no longer paced
    // Waits until the pacer hands this thread its next tick (true), or until
    // stop is signalled (false).
    virtual bool WaitTick(plat::Event& stop) = 0;
};

class KOV_ITimerPacer {
public:
    virtual ~KOV_ITimerPacer() = default;
    // Called on a timer thread as it starts, before its starter goes on.
    virtual std::unique_ptr<KOV_ITimerPace> Attach() = 0;
};

// Timer threads started from now on are paced by pacer (null: by the clock).
// A thread keeps the pacer it started with.
void SetTimerPacer(std::shared_ptr<KOV_ITimerPacer> pacer);
std::shared_ptr<KOV_ITimerPacer> GetTimerPacer();

// ---------------------------------------------------------------- media clock

// A deadline that never comes: sleep until woken.
constexpr int64_t MEDIA_CLOCK_NEVER = std::numeric_limits<int64_t>::max();

// One thread's tie to the media clock, held for the thread's whole life.
class KOV_IMediaSleep {
public:
    virtual ~KOV_IMediaSleep() = default;  // the thread ends
    // With `lock` held: waits on `wake` until woken() holds or the media
    // clock reaches deadlineUs, and returns woken(). Whoever makes woken()
    // true does so under lock's mutex and notifies `wake`. Never call it
    // holding another lock that the clock's mover may wait for.
    virtual bool SleepUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t deadlineUs,
                            const std::function<bool()>& woken) = 0;
};

class KOV_IMediaClock {
public:
    virtual ~KOV_IMediaClock() = default;
    virtual int64_t NowUs() = 0;
    // Called by the starter of a thread that will sleep on the clock, before
    // the thread starts: the clock counts it from then on.
    virtual std::unique_ptr<KOV_IMediaSleep> AttachSleep() = 0;
};

// The media clock from now on (null: the monotonic clock, the program's).
// The clock must outlive every thread that reads it: a test installs it
// before it makes what the clock drives, and removes it after that is gone.
void SetMediaClock(std::shared_ptr<KOV_IMediaClock> clock);
// Microseconds on the media clock; the monotonic clock's are those of
// CLOCK_MONOTONIC.
int64_t MediaClockNowUs();
// For a thread about to be started that will sleep on the media clock.
std::unique_ptr<KOV_IMediaSleep> AttachMediaSleep();
