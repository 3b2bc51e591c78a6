#pragma once
// Realtime turns as the program's threads get them: a thread without the
// right to raise itself, as a desktop user's are, and a realtime thread that
// runs without a rest, for the tests of the guard that sets such a thread
// back before the realtime CPU cap ends the process.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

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

// The calling thread without the right to raise priorities, as a desktop
// user's threads are (capabilities are per thread; the test may run as root).
inline void DropRaisingRight() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    data[CAP_SYS_NICE / 32].permitted &= ~(1u << (CAP_SYS_NICE % 32));
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}
