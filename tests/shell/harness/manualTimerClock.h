#pragma once
// A hand-driven clock under the timers: periodic timers (KOV_CNormalTimer)
// whose threads start while it exists tick only when the test advances it,
// and it is the media clock that the media timers sleep on and the movie
// decoder reads. Advance returns once every thread it drives has run what
// fell due and sleeps again. Hold repeats, hide delays and the times of
// played pictures then come out exact, without sleeping.
// Make it before the objects whose timers it drives, and let it go after.
#include <cstdint>
#include <functional>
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

    // Moves the time on by ms, one event at a time in time order: the tick
    // of every TIMER_RESOLUTION_MS boundary passed and every media deadline
    // reached. False (with a test failure) when a thread did not finish what
    // fell due within the hang guard.
    bool Advance(int ms);
    // Moves the time on by ms at once, as when the whole machine stalled:
    // then every media-clock thread whose deadline passed runs once, the
    // earliest deadline first, each finding the time already on. Periodic
    // timers' ticks in between are lost. False (with a test failure) as
    // Advance.
    bool Stall(int ms);
    // Called as Advance or Stall starts and after each event it hands out, before the
    // next: a test makes it wait for the work given to other threads (a
    // barrier on a worker), so that every event finds that work done, as on
    // an idle machine. False stops Advance, which then fails.
    void SetSettle(std::function<bool()> settle);
    // Milliseconds since the clock was made; while a tick is handed out, the
    // tick's own time (callbacks may read it on their threads).
    int NowMs() const;
    // The media clock's reading now, microseconds (not 0: the decoder takes
    // a time of 0 for "never").
    int64_t MediaNowUs() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace harness
