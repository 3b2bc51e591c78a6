#pragma once
// A hand-driven clock under the periodic timers (KOV_CNormalTimer): timer
// threads started while it exists tick only when the test advances it, and
// Advance returns once every such thread has run the tick's callbacks. Hold
// repeats and hide delays then happen at exact times, without sleeping.
// Make it before the objects whose timers it drives.
#include <memory>

namespace harness {

class ManualTimerClock {
public:
    ManualTimerClock();
    // Threads started later run on the real clock again; threads still paced
    // by this clock keep waiting for ticks that never come until stopped.
    ~ManualTimerClock();
    ManualTimerClock(const ManualTimerClock&) = delete;
    ManualTimerClock& operator=(const ManualTimerClock&) = delete;

    // Moves the time on by ms and hands out, one at a time, the tick of every
    // TIMER_RESOLUTION_MS boundary passed. False (with a test failure) when a
    // timer thread did not finish a tick within the hang guard.
    bool Advance(int ms);
    // Milliseconds since the clock was made; while a tick is handed out, the
    // tick's own time (callbacks may read it on their threads).
    int NowMs() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace harness
