#pragma once
// Who decides when the periodic timers' threads tick. The program leaves it to
// the clock (every TIMER_RESOLUTION_MS); a test installs a pacer that hands out
// ticks one by one, so times counted in ticks (a button's hold repeat, a hide
// delay) come out exact and nothing waits on the wall clock.
#include "platform/event.h"

#include <memory>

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
