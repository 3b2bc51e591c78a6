/*
 * Plays through SDL and judges the sound object by counters that its own callbacks keep. A test
 * sets up a Feed, hands it over as the user pointer together with kCallbacks, and starts playing;
 * Fill, Played and Ended then update the Feed's atomics while the test thread polls them with
 * Eventually. The volume and the sound system are shared by the whole process, so the SoundTest
 * fixture resets and starts them before a test and quits the system after it, while tests outside
 * the fixture do this themselves where they need it. A Feed must live until its playback has been
 * stopped or its sound object deleted.
 */
#include "playback/soundSdl.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/thrownCode.h"

#include <gtest/gtest.h>

#include "testSupport.h"
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Waits for a condition with a generous liveness bound.
template <class F>
bool Eventually(F done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is looked at before the deadline, so one that already holds gives true
    // whatever the limit is. The deadline comes from the steady clock, which a change of the
    // system time does not move.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Gives the code of the sound exception that a call throws; the tests below read -1 as no
// exception thrown.
const auto SoundCode = ThrownCode<KOV_ESoundException>;

// What a test's callbacks see and do.
struct Feed {
    std::atomic<int> fills{0};
    std::atomic<int> ends{0};
    std::atomic<int> played{0};
    // Takes the first report alone, with -1 meaning none yet; later reports go to lastBuffered.
    std::atomic<int> firstBuffered{-1};
    std::atomic<int> lastBuffered{-1};
    std::atomic<int> fillsLeft{0};  // fills that write `bytes` of `sample`
    // When true, the fill that uses up fillsLeft, or any fill after it, returns 1 for the end.
    // When false, fills go on with no bytes and no end, which keeps the device playing.
    std::atomic<bool> endWhenDone{true};
    // This and sample are plain values, so they are set before Play and left alone while the
    // device thread may read them.
    int bytes = 0;
    int16_t sample = 0;
    std::atomic<int> sleepMs{0};
    std::atomic<bool> inFill{false};
    // Starts outside the nice range of -20 to 19, so a fill that never ran cannot pass for a
    // measured value.
    std::atomic<int> fillNice{100};  // the device thread's nice value at the last fill
};

// Plays the role of the program's data supplier. With bytes 2048 and fillsLeft 2, the first call
// writes 1024 samples and returns 0, and the second writes as many and returns 1, so the end
// arrives together with the last bytes.
int Fill(void* user, int, _KOV_SSoundFill* fill) {
    auto* feed = static_cast<Feed*>(user);
    feed->inFill = true;
    // Linux keeps a nice value for each thread, so asking with the thread's own id gives the
    // device thread's value and not that of the test thread.
    feed->fillNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    // Counted before the sleep, so a test that sees the count rise knows that the callback has
    // begun and, with sleepMs set, is probably still inside it.
    feed->fills++;
    if (feed->sleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(feed->sleepMs.load()));
    int result = 0;
    if (feed->fillsLeft > 0) {
        feed->fillsLeft--;
        auto* out = static_cast<int16_t*>(fill->buffer);
        for (int i = 0; i < feed->bytes / 2; ++i) out[i] = feed->sample;
        fill->bytes = feed->bytes;
        result = feed->fillsLeft == 0 && feed->endWhenDone ? 1 : 0;
    } else {
        fill->bytes = 0;
        result = feed->endWhenDone ? 1 : 0;
    }
    feed->inFill = false;
    return result;
}

void Played(void* user, int, int buffered) {
    auto* feed = static_cast<Feed*>(user);
    feed->played++;
    int none = -1;
    // Stores the value only while firstBuffered is still -1. A failed exchange writes the current
    // value into its first argument, which is why that is a fresh local on each call.
    feed->firstBuffered.compare_exchange_strong(none, buffered);
    feed->lastBuffered = buffered;
}

void Ended(void* user, int) { static_cast<Feed*>(user)->ends++; }

const _KOV_SSoundCallbacks kCallbacks{&Fill, &Played, &Ended};

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The volume outlives a test, so one that failed before putting it back must not change
        // what the next one hears.
        SetSoundVolume(SOUND_DEFAULT_VOLUME);
        InitSoundSystem();
    }
    void TearDown() override { QuitSoundSystem(); }
};

TEST(SoundTables, SamplesForHint) {
    const struct {
        int hint, samples;
    } cases[] = {{1024, 1024}, {1000, 512}, {1023, 512},  {300, 256},     {100, 256},
                 {0, 256},     {-5, 256},   {4096, 4096}, {65535, 32768}, {1 << 20, 32768}};
    // The result is the largest power of two not above the hint, kept within 256 to 32768: 1023
    // gives 512, -5 gives 256 and 65535 gives 32768.
    for (const auto& c : cases) EXPECT_EQ(KOV_CSoundSdl::SamplesForHint(c.hint), c.samples) << c.hint;
}

TEST(SoundTables, VolumeIsClampedAndScaled) {
    const struct {
        unsigned asked;
        int stored, mix;
    } cases[] = {{150, 100, 128},
                 {100, 100, 128},
                 {50, 50, 64},
                 {33, 33, 42},
                 {1, 1, 1},
                 {0, 0, 0},
                 {static_cast<unsigned>(-1), 100, 128}};
    // The volume is cut to 100 and then scaled to 128 steps, rounding down: 33 * 128 / 100 is
    // 42.24, so 42. An unsigned -1 is a huge number and ends up as 100.
    for (const auto& c : cases) {
        EXPECT_EQ(SetSoundVolume(c.asked), c.stored) << c.asked;
        EXPECT_EQ(GetSoundVolume(), static_cast<unsigned>(c.stored));
        EXPECT_EQ(KOV_CSoundSdl::MixVolume(GetSoundVolume()), c.mix) << c.asked;
    }
    SetSoundVolume(SOUND_DEFAULT_VOLUME);
}

// A holder that keeps the device or the volume past the lock's time-out
// holds every caller up: none goes on unlocked, none releases the holder's lock.
TEST_F(SoundTest, CallsWaitForAHolderPastTheTimeOut) {
    KOV_CSoundSdl sound;
    sound.Open(22050, 2, 1024);
    const struct {
        const char* name;
        KOV_CExclusion& lock;
        const char* stall;
        std::function<void()> call;
    } cases[] = {
        {"volume", SoundVolumeLock(), "sound volume still held", [] { SetSoundVolume(30); }},
        {"pause", SoundDeviceLock(), "sound device still held", [&] { sound.Pause(); }},
        {"open", SoundDeviceLock(), "sound device still held", [] { KOV_CSoundSdl().Open(22050, 1, 512); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, because the pause and open cases wait for the same message
        // and the second would otherwise find the first one's.
        diag::Capture log(LogLevel::Warning);
        // The test thread is the holder here, so the call made on the other thread has to wait
        // until the Unlock below.
        c.lock.LockWait();
        std::atomic<bool> done{false};
        std::thread caller([&] {
            c.call();
            done = true;
        });
        const bool stalled = Eventually([&] { return log.Contains(c.stall); }, 30000ms);
        // Both this and the lock probe must be read before Unlock; afterwards the caller may
        // finish and take or free the lock rightfully.
        const bool wentOn = done.load();
        const bool released = c.lock.LockTimeout(0) == 0;  // only a caller that released it frees it
        c.lock.Unlock();
        caller.join();
        EXPECT_TRUE(stalled);
        EXPECT_FALSE(wentOn);
        EXPECT_FALSE(released);
        EXPECT_TRUE(done.load());
    }
    // The value set by the volume call that was held up: it waited and then took effect, and was
    // not dropped.
    EXPECT_EQ(GetSoundVolume(), 30u);
    SetSoundVolume(SOUND_DEFAULT_VOLUME);
}

TEST_F(SoundTest, StateRulesOfTheDevice) {
    KOV_CSoundSdl sound;
    EXPECT_NO_THROW(sound.CheckInit());
    // no device, no buffer, no callbacks yet
    EXPECT_EQ(SoundCode([&] { sound.Play(); }), SOUND_ERR_STATE);
    EXPECT_EQ(sound.Status(), SOUND_STATUS_STOPPED);
    // Opening leaves the device paused, and playing still needs callbacks, as the refused Play
    // below shows.
    sound.Open(48000, 2, 1023);
    EXPECT_EQ(sound.Status(), SOUND_STATUS_PAUSED);
    EXPECT_EQ(sound.GetFrequency(), 48000);
    EXPECT_EQ(sound.GetChannels(), 2);
    EXPECT_EQ(SoundCode([&] { sound.Play(); }), SOUND_ERR_STATE);  // no fill callback
    Feed feed;
    feed.endWhenDone = false;
    sound.SetCallbacks(&kCallbacks, &feed, 7);
    // CheckPlayable returns the paused status when playing could start, and throws once the device
    // is playing.
    EXPECT_EQ(sound.CheckPlayable(), SOUND_STATUS_PAUSED);
    EXPECT_EQ(SoundCode([&] { sound.ResumePaused(); }), -1);
    EXPECT_EQ(sound.Status(), SOUND_STATUS_PLAYING);
    EXPECT_EQ(SoundCode([&] { sound.Play(); }), SOUND_ERR_STATE);  // already playing
    EXPECT_EQ(SoundCode([&] { sound.CheckPlayable(); }), SOUND_ERR_STATE);
    EXPECT_EQ(SoundCode([&] { sound.Flush(); }), SOUND_ERR_STATE);
    EXPECT_EQ(SoundCode([&] { sound.ResumePaused(); }), SOUND_ERR_STATE);
    EXPECT_EQ(SoundCode([&] { sound.PausePlaying(); }), -1);
    EXPECT_EQ(sound.Status(), SOUND_STATUS_PAUSED);
    EXPECT_EQ(SoundCode([&] { sound.PausePlaying(); }), SOUND_ERR_STATE);
    EXPECT_EQ(SoundCode([&] { sound.Flush(); }), -1);
    sound.Stop();
    // With the sound system gone, CheckInit and Stop throw, while Status still answers and says
    // stopped.
    QuitSoundSystem();
    EXPECT_EQ(SoundCode([&] { sound.CheckInit(); }), SOUND_ERR_STATE);
    EXPECT_EQ(SoundCode([&] { sound.Stop(); }), SOUND_ERR_STATE);
    EXPECT_EQ(sound.Status(), SOUND_STATUS_STOPPED);
    // Started again so that the fixture's TearDown has a system to quit.
    InitSoundSystem();
}

TEST_F(SoundTest, EndWithoutBytesPausesAndEndsOnce) {
    KOV_CSoundSdl sound;
    sound.OpenDefault(44100, 1);
    Feed feed;  // first fill: end, no bytes
    sound.SetCallbacks(&kCallbacks, &feed, 0);
    sound.Play();
    ASSERT_TRUE(Eventually([&] { return feed.ends.load() == 1; }));
    ASSERT_TRUE(Eventually([&] { return sound.CheckPlayable() == SOUND_STATUS_PAUSED; }));
    // Time for several more device callbacks: had the device not been paused, the fill and end
    // counts would pass 1.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(feed.ends.load(), 1);
    EXPECT_EQ(feed.fills.load(), 1);
    EXPECT_GE(feed.played.load(), 1);
    EXPECT_EQ(feed.lastBuffered.load(), 0);
    sound.Stop();
}

TEST_F(SoundTest, EmptyFillWithoutEndLeavesSilenceInsteadOfSpinning) {
    KOV_CSoundSdl sound;
    sound.Open(48000, 2, 1024);  // about 21 ms per device callback
    Feed feed;
    feed.endWhenDone = false;
    sound.SetCallbacks(&kCallbacks, &feed, 0);
    sound.Play();
    // At about 21 ms a callback this is some 14 fills; the bound of 200 leaves room for a driver
    // that runs faster than real time.
    std::this_thread::sleep_for(300ms);
    sound.Stop();
    // one fill per device callback; a spinning callback would ask millions of times
    EXPECT_GE(feed.fills.load(), 1);
    EXPECT_LT(feed.fills.load(), 200);
    EXPECT_EQ(feed.ends.load(), 0);
}

TEST_F(SoundTest, BufferedBytesAreReportedAfterEachCallback) {
    KOV_CSoundSdl sound;
    sound.Open(48000, 2, 256);  // 1024 bytes per device callback
    Feed feed;
    feed.bytes = 4000;
    // One fill of 4000 bytes, then empty ones. That covers three callbacks of 1024 bytes and 928
    // bytes of a fourth.
    feed.fillsLeft = 1;
    feed.endWhenDone = false;
    sound.SetCallbacks(&kCallbacks, &feed, 0);
    sound.Play();
    ASSERT_TRUE(Eventually([&] { return feed.played.load() >= 1; }));
    // 4000 written and 1024 of them handed to the device, which plays them
    // over the next periods: all of it is still to be heard
    EXPECT_EQ(feed.firstBuffered.load(), 4000);
    // and none of it once the device had two periods more
    ASSERT_TRUE(Eventually([&] { return feed.lastBuffered.load() == 0 && feed.fills.load() >= 2; }));
    sound.Stop();
}

TEST_F(SoundTest, DeviceThreadRunsAboveNormalPriority) {
    if (geteuid() != 0) GTEST_SKIP() << "raising a thread needs root here";
    KOV_CSoundSdl sound;
    sound.Open(48000, 2, 256);
    Feed feed;
    feed.endWhenDone = false;
    sound.SetCallbacks(&kCallbacks, &feed, 0);
    sound.Play();
    ASSERT_TRUE(Eventually([&] { return feed.fills.load() >= 1; }));
    sound.Stop();
    EXPECT_EQ(feed.fillNice.load(), -10);
    // The raise has to happen on the device thread itself; the thread that called Open and Play
    // keeps its normal value.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), 0) << "only SDL's thread is raised";
}

TEST_F(SoundTest, SecondObjectTakesTheDeviceFromTheFirst) {
    auto first = std::make_unique<KOV_CSoundSdl>();
    KOV_CSoundSdl second;
    Feed feedA, feedB;
    feedA.endWhenDone = feedB.endWhenDone = false;
    first->Open(48000, 2, 512);
    first->SetCallbacks(&kCallbacks, &feedA, 0);
    first->Play();
    ASSERT_TRUE(Eventually([&] { return feedA.fills.load() >= 1; }));
    second.Open(22050, 1, 512);
    second.SetCallbacks(&kCallbacks, &feedB, 0);
    // Taken after the second Open, when the first object's callbacks should have ended; the same
    // count is expected at the end of the test.
    const int fillsA = feedA.fills.load();
    // the first object no longer owns a device: it may neither start nor
    // pause the second one's
    EXPECT_EQ(SoundCode([&] { first->Play(); }), SOUND_ERR_STATE);
    EXPECT_EQ(SoundCode([&] { first->PausePlaying(); }), SOUND_ERR_STATE);
    EXPECT_EQ(SoundCode([&] { first->CheckPlayable(); }), SOUND_ERR_STATE);
    EXPECT_EQ(first->Status(), SOUND_STATUS_STOPPED);
    second.Play();
    EXPECT_EQ(second.Status(), SOUND_STATUS_PLAYING);
    // Unlike Play and PausePlaying, these three do not throw for an object that lost the device;
    // they do nothing.
    first->Stop();
    first->Pause();
    first->Flush();
    ASSERT_TRUE(Eventually([&] { return feedB.fills.load() >= 3; }));
    // still playing: the first object's Stop and Pause did not touch it
    EXPECT_EQ(SoundCode([&] { second.CheckPlayable(); }), SOUND_ERR_STATE);
    first.reset();  // deleting a former owner leaves the device alone
    const int fillsB = feedB.fills.load();
    ASSERT_TRUE(Eventually([&] { return feedB.fills.load() > fillsB; }));
    EXPECT_EQ(feedA.fills.load(), fillsA);
    second.Stop();
}

TEST_F(SoundTest, DeletingAPlayingObjectWaitsForItsCallback) {
    for (int round = 0; round < 5; ++round) {
        auto feed = std::make_unique<Feed>();
        feed->endWhenDone = false;
        // A callback of 256 samples at 48000 Hz lasts about 5 ms, so a fill of 30 ms keeps the
        // device thread inside the callback nearly all the time and the deletion lands in it.
        feed->sleepMs = 30;
        auto sound = std::make_unique<KOV_CSoundSdl>();
        sound->Open(48000, 2, 256);
        sound->SetCallbacks(&kCallbacks, feed.get(), 0);
        sound->Play();
        ASSERT_TRUE(Eventually([&] { return feed->fills.load() >= 1; }));
        sound.reset();
        EXPECT_FALSE(feed->inFill.load());
        const int fills = feed->fills.load();
        // Longer than one sleeping fill, so a callback that outlived the object would show up in
        // the count.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(feed->fills.load(), fills);
    }
}

// The disk driver writes what the device plays to a file: the mixed samples
// show the volume at work. SDL 1.2 writes them as they were mixed; SDL 1.2 on
// SDL 2 converts them to its device's rate and channels first, so the sum of
// the samples, which either keeps in proportion, is compared with full volume's.
TEST(SoundDisk, MixesAtTheOutputVolume) {
    TempFolder scratch;
    const std::string rawPath = (scratch.Path() / "sound.raw").string();
    const char* path = rawPath.c_str();
    // Copied into a string, because the setenv below may invalidate the pointer getenv returned.
    const std::string oldDriver = std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path, 1);
    setenv("SDL_DISKAUDIODELAY", "5", 1);
    const struct {
        unsigned volume;
        double share;  // of full volume's sum
    } cases[] = {{100, 1.0}, {50, 0.5}, {0, 0.0}};
    double fullVolumeSum = 0;
    for (const auto& c : cases) {
        InitSoundSystem();
        SetSoundVolume(c.volume);
        Feed feed;
        feed.bytes = 2048;
        feed.sample = 1000;
        feed.fillsLeft = 2;
        {
            // The inner scope destroys the object before the sound system is quit, and the quit
            // comes before the file is read so that the driver has finished with it.
            KOV_CSoundSdl sound;
            sound.Open(22050, 1, 256);
            sound.SetCallbacks(&kCallbacks, &feed, 0);
            sound.Play();
            ASSERT_TRUE(Eventually([&] { return feed.ends.load() == 1; }));
            sound.Stop();
        }
        QuitSoundSystem();
        std::ifstream in(path, std::ios::binary);
        double sum = 0;
        int16_t s;
        while (in.read(reinterpret_cast<char*>(&s), sizeof s)) sum += s;
        if (c.volume == 100) {
            fullVolumeSum = sum;
            // Two fills of 2048 bytes are 2048 samples of 1000, a sum of 2048000; 2 percent may be
            // lost in conversion.
            EXPECT_GE(sum, 2048 * 1000 * 0.98) << "every sample fed is played";
        } else {
            // The tolerance is 2 percent of full volume's sum and not of the expected value, which
            // would leave no room at all for volume 0.
            EXPECT_NEAR(sum, fullVolumeSum * c.share, fullVolumeSum * 0.02) << c.volume;
        }
    }
    SetSoundVolume(SOUND_DEFAULT_VOLUME);
    setenv("SDL_AUDIODRIVER", oldDriver.c_str(), 1);
}

}  // namespace
