#pragma once
// A realtime thread that runs without a rest, for the tests of the guard that
// sets such a thread back before the realtime CPU cap ends the process.
#include <sched.h>
#include <time.h>

#include <chrono>
#include <mutex>

inline bool RunsRealtime() { return (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_RR; }

inline double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs without sleeping until the calling thread is no longer realtime (10 s
// hang guard); the CPU time it took. The lock lets the thread sanitizer hand
// over the signal it holds back until the thread calls into the library.
inline double RunUntilSetBack() {
    std::mutex lock;
    const double cpuStart = ThreadCpuMs();
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (RunsRealtime() && std::chrono::steady_clock::now() < guard) std::lock_guard<std::mutex> hold(lock);
    return ThreadCpuMs() - cpuStart;
}
