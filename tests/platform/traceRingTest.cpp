#include "platform/traceRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Writers add numbered records while the reader drains: every record comes
// out once, each writer's in its own order.
TEST(TraceRing, EveryRecordOfManyWritersComesOutOnceInEachWritersOrder) {
    constexpr int kWriters = 4, kEach = 20000;
    plat::TraceRing ring(256);
    std::atomic<int> started{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&ring, &started, w] {
            ++started;
            while (started.load() < kWriters) {}
            for (int i = 0; i < kEach; ++i) {
                plat::TraceRecord r;
                r.step = w;
                r.value = i;
                while (!ring.Add(r)) std::this_thread::yield();  // full: the reader catches up
            }
        });
    std::vector<long> next(kWriters, 0);
    int taken = 0, faults = 0;
    while (taken < kWriters * kEach) {
        taken += static_cast<int>(ring.Drain([&](const plat::TraceRecord& r) {
            if (r.step < 0 || r.step >= kWriters || r.value != next[r.step]) ++faults;
            else ++next[r.step];
        }));
        ASSERT_EQ(faults, 0);
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(ring.Drain([](const plat::TraceRecord&) {}), 0u);
    for (long n : next) EXPECT_EQ(n, kEach);
}

// A reader that stalls costs the newest records, counted, never the older
// ones; drained, the ring takes records again.
TEST(TraceRing, AFullRingDropsTheNewRecordsAndCountsThem) {
    plat::TraceRing ring(5);  // rounds up to 8
    for (long i = 0; i < 11; ++i) {
        plat::TraceRecord r;
        r.value = i;
        EXPECT_EQ(ring.Add(r), i < 8) << i;
    }
    EXPECT_EQ(ring.Dropped(), 3u);
    std::vector<long> values;
    EXPECT_EQ(ring.Drain([&](const plat::TraceRecord& r) { values.push_back(r.value); }), 8u);
    EXPECT_EQ(values, (std::vector<long>{0, 1, 2, 3, 4, 5, 6, 7}));
    plat::TraceRecord last;
    last.value = 42;
    EXPECT_TRUE(ring.Add(last));
    values.clear();
    ring.Drain([&](const plat::TraceRecord& r) { values.push_back(r.value); });
    EXPECT_EQ(values, std::vector<long>{42});
}

}  // namespace
