// Tick jitter of a 15 ms periodic timer over a few seconds: how far each
// interval between two calls strays from the period, beside a plain
// sleep_until loop on the same period as the peer.
#include "runtime/normalTimer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeriodMs = 15;
constexpr int kTicks = 200;  // 3 s

struct Stats {
    double meanUs;
    double p99Us;
};

// Deviations are absolute, so early and late ticks don't cancel out: intervals of 17 ms and 13 ms
// both count 2000 us. At least two time points are needed to have an interval.
Stats Jitter(const std::vector<Clock::time_point>& at) {
    std::vector<double> dev;
    for (size_t i = 1; i < at.size(); ++i) {
        const double us = std::chrono::duration<double, std::micro>(at[i] - at[i - 1]).count();
        dev.push_back(std::fabs(us - kPeriodMs * 1000.0));
    }
    std::sort(dev.begin(), dev.end());
    double sum = 0;
    for (double d : dev) sum += d;
    // With 200 deviations the p99 index is 198, the second largest; the min keeps the index within
    // the vector.
    return {sum / dev.size(), dev[std::min(dev.size() - 1, dev.size() * 99 / 100)]};
}

class Owner {
public:
    int Tick(int, INT_PTR) {
        std::lock_guard lk(lock);
        at.push_back(Clock::now());
        return at.size() >= kTicks + 1 ? 1 : 0;
    }
    std::mutex lock;
    std::vector<Clock::time_point> at;
    // Declared last, so it is destroyed before the lock and the vector that its ticks use.
    KOV_CNormalTimer<Owner> timer;
};

}  // namespace

int main() {
    Owner o;
    o.timer.AddTimer(&o, 0, kPeriodMs, &Owner::Tick);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Taken after the sleep and dropped each round, so a tick waits only for the size check.
        std::lock_guard lk(o.lock);
        if (o.at.size() >= kTicks + 1) break;
    }
    Stats ours;
    {
        std::lock_guard lk(o.lock);
        ours = Jitter(o.at);
    }

    std::vector<Clock::time_point> peerAt;
    auto next = Clock::now();
    // 201 wake-ups give the 200 intervals wanted.
    for (int i = 0; i <= kTicks; ++i) {
        // Deadlines build on the previous deadline, not on the wake-up time, so lateness doesn't
        // add up: one wake-up 0.3 ms late gives intervals of 15.3 and 14.7 ms.
        next += std::chrono::milliseconds(kPeriodMs);
        std::this_thread::sleep_until(next);
        peerAt.push_back(Clock::now());
    }
    const Stats peer = Jitter(peerAt);

    std::printf("%-34s %10s %18s\n", "15 ms tick, |interval - 15 ms|", "ours", "peer (sleep_until)");
    std::printf("%-34s %10.1f %18.1f\n", "mean (us)", ours.meanUs, peer.meanUs);
    std::printf("%-34s %10.1f %18.1f\n", "p99 (us)", ours.p99Us, peer.p99Us);
    return 0;
}
