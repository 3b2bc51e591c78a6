/*
 * Checks how DriveWatch turns raw drive events into removal reports. A fake source raises added
 * and removed events, from another thread where that matters, and DriveWatch queues the reports
 * for the main loop. Nothing reaches the callback until the test pumps that loop, so each test
 * raises its events first and pumps afterwards. The last test starts the watch without a fake, on
 * the system's own monitor.
 */
#include "platform/driveWatch.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "mainLoopPump.h"

namespace {

// Stands in for the volume monitor: a removable drive that comes and goes.
class FakeSource : public plat::DriveEventSource {
public:
    explicit FakeSource(std::vector<std::string> present) : m_present(std::move(present)) {}
    // Drives already present are announced through added before Start returns, so a later removal
    // of one is known to the watch.
    bool Start(Sink sink) override {
        m_sink = std::move(sink);
        for (const std::string& root : m_present) m_sink.added(root);
        return true;
    }
    // The emptied sink holds no callbacks, so events must not be raised after this.
    void Stop() override { m_sink = Sink{}; }
    Sink& Raise() { return m_sink; }

private:
    std::vector<std::string> m_present;
    Sink m_sink;
};

struct Removals {
    std::vector<std::string> roots;
    bool offMainThread = false;
    // Call this on the main thread, since the id taken here is what later calls are compared with.
    // The callback keeps a pointer to this object, which therefore has to outlive the watch.
    std::function<void(const std::string&)> Callback() {
        const auto mainId = std::this_thread::get_id();
        return [this, mainId](const std::string& root) {
            if (std::this_thread::get_id() != mainId) offMainThread = true;
            roots.push_back(root);
        };
    }
};

TEST(DriveWatch, EachRemovalIsReportedOnceOnTheMainThreadWithItsMountPoint) {
    Removals seen;
    auto source = std::make_unique<FakeSource>(std::vector<std::string>{"/media/user/CARD/", "/media/user/OTHER"});
    // The watch takes ownership of the source, so this plain pointer is good only as long as the
    // watch keeps it.
    FakeSource* fake = source.get();
    plat::DriveWatch watch;
    ASSERT_TRUE(watch.Start(seen.Callback(), std::move(source)));
    // GIO tells one removal as an unmount, a removed mount and a removed
    // volume; a drive never seen is nobody's card.
    std::thread system([fake] {
        fake->Raise().removed("/media/user/CARD");
        fake->Raise().removed("/media/user/CARD/");
        fake->Raise().removed("/media/user/CARD");
        fake->Raise().removed("/mnt/never");
        fake->Raise().removed("/media/user/OTHER");
    });
    system.join();
    EXPECT_TRUE(PumpUntil([&] { return seen.roots.size() >= 2; }));
    // Two reports are already in, so the loop is pumped until idle to let a wrong third one arrive
    // before the comparison.
    PumpUntil([] { return !g_main_context_pending(nullptr); }, 5);
    // CARD was announced with a trailing slash and removed in both spellings, yet it counts as one
    // drive and is reported without the slash.
    EXPECT_EQ(seen.roots, (std::vector<std::string>{"/media/user/CARD", "/media/user/OTHER"}));
    EXPECT_FALSE(seen.offMainThread);
}

TEST(DriveWatch, ACardPutBackIsReportedAgainWhenItGoesAgain) {
    Removals seen;
    auto source = std::make_unique<FakeSource>(std::vector<std::string>{"/media/user/CARD"});
    FakeSource* fake = source.get();
    plat::DriveWatch watch;
    ASSERT_TRUE(watch.Start(seen.Callback(), std::move(source)));
    fake->Raise().removed("/media/user/CARD");
    // Without this the second removal would be taken for a repeat of the first and dropped.
    fake->Raise().added("/media/user/CARD");
    fake->Raise().removed("/media/user/CARD");
    EXPECT_TRUE(PumpUntil([&] { return seen.roots.size() >= 2; }));
    EXPECT_EQ(seen.roots, (std::vector<std::string>{"/media/user/CARD", "/media/user/CARD"}));
}

TEST(DriveWatch, NothingIsReportedAfterStop) {
    Removals seen;
    auto source = std::make_unique<FakeSource>(std::vector<std::string>{"/media/user/CARD"});
    FakeSource* fake = source.get();
    plat::DriveWatch watch;
    ASSERT_TRUE(watch.Start(seen.Callback(), std::move(source)));
    fake->Raise().removed("/media/user/CARD");  // queued, not yet delivered
    watch.Stop();
    // Running the loop until it is idle gives the queued report its chance to be delivered
    // wrongly.
    PumpUntil([] { return !g_main_context_pending(nullptr); }, 5);
    EXPECT_TRUE(seen.roots.empty());
}

TEST(DriveWatch, TheVolumeMonitorCanBeWatched) {
    Removals seen;
    plat::DriveWatch watch;
    EXPECT_TRUE(watch.Start(seen.Callback()));
    watch.Stop();
}

}  // namespace
