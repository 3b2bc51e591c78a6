/*
 * A gate for job steps: while a hold is on, a set number pass and later ones block until release
 * or cancellation. Held steps and the thread awaiting their arrival share one condition variable,
 * so each change wakes all of them. Whoever cancels a job must then call WakeJobSteps, because a
 * held step tests cancelled() only when woken.
 */
#include "runtime/jobHold.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "runtime/diagLog.h"

namespace {

struct Hold {
    std::mutex lock;
    std::condition_variable changed;
    // Guarded by lock.
    bool on = false;
    int passing = 0;
    int waiting = 0;
};

Hold& TheHold() {
    static Hold hold;
    return hold;
}

// Read without the lock, so that a job step costs one load while nothing is held.
std::atomic<bool> g_holding{false};

}  // namespace

void HoldJobSteps(int passing) {
    Hold& hold = TheHold();
    std::lock_guard<std::mutex> guard(hold.lock);
    hold.on = true;
    // With 2, two steps pass and the third is held.
    hold.passing = std::max(0, passing);
    g_holding = true;
}

void ReleaseJobSteps() {
    Hold& hold = TheHold();
    std::lock_guard<std::mutex> guard(hold.lock);
    hold.on = false;
    g_holding = false;
    hold.changed.notify_all();
}

bool WaitForHeldJobSteps(int count, int timeoutMs) {
    Hold& hold = TheHold();
    std::unique_lock<std::mutex> guard(hold.lock);
    return hold.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return hold.waiting >= count; });
}

void JobStep(const std::function<bool()>& cancelled) {
    if (!g_holding) return;
    Hold& hold = TheHold();
    std::unique_lock<std::mutex> guard(hold.lock);
    // The hold may have ended between the unlocked load and taking the lock.
    if (!hold.on) return;
    if (hold.passing > 0) {
        --hold.passing;
        return;
    }
    ++hold.waiting;
    hold.changed.notify_all();
    LOG_INFO("jobHold", "a job step is held");
    // cancelled runs with the lock held, so it must not call back into these functions.
    hold.changed.wait(guard, [&] { return !hold.on || cancelled(); });
    --hold.waiting;
}

void WakeJobSteps() {
    if (!g_holding) return;
    Hold& hold = TheHold();
    std::lock_guard<std::mutex> guard(hold.lock);
    hold.changed.notify_all();
}
