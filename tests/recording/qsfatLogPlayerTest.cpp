#include "recording/qsfatLogPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "fat/fatImageFixture.h"
#include "fixtures/historyLogFixture.h"
#include "platform/event.h"
#include "platform/messageQueue.h"
#include "recording/fat/fatFile.h"
#include "recording/fat/logImage.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kLiveness = 30s;  // generous: sanitizer builds on a busy machine

struct Note {
    int code;
    int status;
    _KOV_SLogSample sample;
};

// Collects every notification of a player. An optional hook runs inside the
// callback (on the player's thread) before the note is stored.
class Recorder {
public:
    std::function<void(int code)> hook;

    _KOV_SLogPlayerCallback Callback(bool withData = true) {
        return {&Recorder::OnNotify, withData ? &Recorder::OnData : nullptr, this, 7};
    }

    // Waits until pred(notes, data notes) holds; false after kLiveness.
    bool WaitFor(const std::function<bool(const std::vector<Note>&, const std::vector<Note>&)>& pred) {
        std::unique_lock lk(lock_);
        return changed_.wait_for(lk, kLiveness, [&] { return pred(notes_, data_); });
    }
    bool WaitCount(int code, size_t count) {
        return WaitFor([&](const std::vector<Note>& n, const std::vector<Note>& d) {
            return Count(n, code) + Count(d, code) >= count;
        });
    }
    std::vector<Note> Notes() {
        std::lock_guard lk(lock_);
        return notes_;
    }
    std::vector<Note> Data() {
        std::lock_guard lk(lock_);
        return data_;
    }
    size_t CountOf(int code) {
        std::lock_guard lk(lock_);
        return Count(notes_, code) + Count(data_, code);
    }
    static size_t Count(const std::vector<Note>& notes, int code) {
        size_t n = 0;
        for (const Note& note : notes) n += note.code == code;
        return n;
    }

private:
    static Recorder* Self(const _KOV_SLogPlayerCallback* self) {
        EXPECT_EQ(self->userIndex, 7);
        return static_cast<Recorder*>(self->user);
    }
    static int OnNotify(int code, const void* payload, const _KOV_SLogPlayerCallback* self) {
        Self(self)->Store(code, payload, false);
        return 0;
    }
    static int OnData(int code, const void* payload, const _KOV_SLogPlayerCallback* self) {
        Self(self)->Store(code, payload, true);
        return 0;
    }
    void Store(int code, const void* payload, bool data) {
        if (hook) hook(code);
        const auto* p = static_cast<const _KOV_SLogPlayerNotify*>(payload);
        std::lock_guard lk(lock_);
        (data ? data_ : notes_).push_back({code, p->status, p->sample});
        changed_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Note> notes_;
    std::vector<Note> data_;
};

// Ticks of a timer like the player's own measure out the time in which a
// sample would have come, without the test's own clock.
class LogPlayerBeat {
public:
    // Waits for n ticks at periodMs; false when the hang guard ran out.
    bool Await(int n, int periodMs) {
        {
            std::lock_guard lk(lock_);
            ticks_ = 0;
        }
        const int slot = timer_.AddTimer(this, 0, periodMs, &LogPlayerBeat::Tick);
        bool ok;
        {
            std::unique_lock lk(lock_);
            ok = ticked_.wait_for(lk, kLiveness, [&] { return ticks_ >= n; });
        }
        timer_.KillTimer(slot);
        return ok;
    }
    int Tick(int, INT_PTR) {
        std::lock_guard lk(lock_);
        ++ticks_;
        ticked_.notify_all();
        return 0;
    }

private:
    std::mutex lock_;
    std::condition_variable ticked_;
    int ticks_ = 0;
    KOV_CNormalTimer<LogPlayerBeat> timer_;  // last: stops before the rest goes
};

std::vector<Note> Only(const std::vector<Note>& notes, int code) {
    std::vector<Note> out;
    for (const Note& n : notes)
        if (n.code == code) out.push_back(n);
    return out;
}

// Record number i of a generated log, as a sample gives it back.
void ExpectRecord(const _KOV_SLogSample& s, int i, int intervalMs) {
    EXPECT_EQ(s.time, i * intervalMs);
    EXPECT_EQ(s.record.source, REC_SOURCE_LOG);
    EXPECT_EQ(s.record.gx, fixtures::SampleGx(i));
    EXPECT_EQ(s.record.gz, fixtures::SampleGz(i));
}

// Logs under a temporary folder, opened by players through their wide paths.
class LogPlayerTest : public ::testing::Test {
protected:
    std::wstring WriteLog(const fixtures::LogOptions& options, const char* name = "20161231235000_0001.LOG") {
        const auto path = folder_.Path() / name;
        fixtures::WriteFile(path, fixtures::MakeLog(options));
        return path.wstring();
    }
    std::unique_ptr<KOV_ILogPlayer> Started(const std::wstring& path, Recorder& recorder, bool withData = true) {
        std::unique_ptr<KOV_ILogPlayer> player(CreateLogPlayer());
        player->Open(path.c_str());
        const _KOV_SLogPlayerCallback callback = recorder.Callback(withData);
        player->Start(&callback);
        return player;
    }

    fixtures::TempFolder folder_;
};

}  // namespace

TEST_F(LogPlayerTest, PlaysEverySampleThenEndAtTheHeaderPace) {
    constexpr int kRecords = 300, kInterval = 15;
    Recorder rec;
    auto player = Started(WriteLog({.records = kRecords, .intervalMs = kInterval}), rec);
    const auto begin = Clock::now();
    ASSERT_TRUE(player->Play());
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_END, 1));
    const auto elapsed = Clock::now() - begin;

    const std::vector<Note> notes = rec.Notes();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front().code, LOGPLAYER_NOTIFY_PLAY);
    EXPECT_EQ(notes.front().status, 0);
    EXPECT_EQ(notes.back().code, LOGPLAYER_NOTIFY_END);
    const std::vector<Note> samples = Only(notes, LOGPLAYER_NOTIFY_SAMPLE);
    ASSERT_EQ(samples.size(), static_cast<size_t>(kRecords));
    for (int i = 0; i < kRecords; ++i) {
        EXPECT_EQ(samples[i].status, 0);
        ExpectRecord(samples[i].sample, i, kInterval);
    }
    EXPECT_EQ(notes.size(), kRecords + 2u);
    // One sample per tick of 15 ms: never faster (a lower bound only).
    EXPECT_GE(elapsed, std::chrono::milliseconds(kRecords * kInterval * 8 / 10));

    // Indexing handed over every record in file order, then the end once.
    const std::vector<Note> data = rec.Data();
    ASSERT_EQ(data.size(), kRecords + 1u);
    for (int i = 0; i < kRecords; ++i) {
        EXPECT_EQ(data[i].code, LOGPLAYER_NOTIFY_INDEXED);
        ExpectRecord(data[i].sample, i, kInterval);
    }
    EXPECT_EQ(data.back().code, LOGPLAYER_NOTIFY_INDEX_END);
    EXPECT_EQ(data.back().status, 0);
    EXPECT_EQ(data.back().sample.time, kRecords * kInterval);
    int firstInt = 0;
    memcpy(&firstInt, &data.back().sample, sizeof firstInt);
    EXPECT_EQ(firstInt, kRecords * kInterval);

    // At the end the player is paused at the start: Resume plays record 0 again.
    ASSERT_TRUE(player->Resume());
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_SAMPLE, kRecords + 1));
    ExpectRecord(Only(rec.Notes(), LOGPLAYER_NOTIFY_SAMPLE)[kRecords].sample, 0, kInterval);
    player->Close();
}

TEST_F(LogPlayerTest, IndexingReportsEveryRecordOnceForEveryRoundSize) {
    // Stop indexes without playing, as the player that only collects the track
    // is used. Record counts around the round size of 256.
    for (int records : {0, 1, 255, 256, 257, 512, 600}) {
        Recorder rec;
        auto player = Started(WriteLog({.records = records}), rec);
        ASSERT_TRUE(player->Stop());
        ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_INDEX_END, 1)) << records;
        ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_STOP, 1)) << records;
        player->Close();  // nothing is reported after it: a record reported twice would be here now
        const std::vector<Note> data = rec.Data();
        ASSERT_EQ(data.size(), records + 1u) << records;
        for (int i = 0; i < records; ++i) ExpectRecord(data[i].sample, i, 1000);
        EXPECT_EQ(data.back().code, LOGPLAYER_NOTIFY_INDEX_END);
        EXPECT_EQ(data.back().sample.time, records * 1000);
        EXPECT_EQ(Only(rec.Notes(), LOGPLAYER_NOTIFY_STOP).size(), 1u);
        EXPECT_EQ(Only(rec.Notes(), LOGPLAYER_NOTIFY_SAMPLE).size(), 0u);  // stopped means no samples
    }
}

TEST_F(LogPlayerTest, IndexingAfterHaltAndStartReportsEverything) {
    // Halted while its read-ahead was still queued: started again, the player
    // indexes and reports the whole log.
    // The first stop holds the worker, its read-ahead queued, until Halt has
    // queued the quit behind it.
    plat::Event atStop(true, false), quitQueued(true, false);
    std::atomic<bool> held{false};
    Recorder rec;
    rec.hook = [&](int code) {
        if (code != LOGPLAYER_NOTIFY_STOP || held.exchange(true)) return;
        plat::SetMessageNotify([&] { quitQueued.Set(); });  // on this worker's queue
        atStop.Set();
        EXPECT_TRUE(quitQueued.Wait(30000));  // hang guard only
        plat::SetMessageNotify({});
    };
    const std::wstring path = WriteLog({.records = 600});
    auto player = Started(path, rec);
    ASSERT_TRUE(player->Stop());
    ASSERT_TRUE(atStop.Wait(30000));  // hang guard only
    player->Halt();
    const size_t before = rec.Data().size();
    EXPECT_EQ(before, 256u) << "the first round only: the halt stopped the queued read-ahead";
    const _KOV_SLogPlayerCallback callback = rec.Callback();
    player->Start(&callback);
    ASSERT_TRUE(player->Stop());
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_INDEX_END, 1));
    const std::vector<Note> data = rec.Data();
    ASSERT_EQ(data.size(), before + 601);
    for (int i = 0; i < 600; ++i) ExpectRecord(data[before + i].sample, i, 1000);
    player->Close();
}

TEST_F(LogPlayerTest, SeekAndStep) {
    Recorder rec;
    auto player = Started(WriteLog({.records = 300}), rec);
    // A seek before anything was indexed builds the index first.
    ASSERT_TRUE(player->Seek(150400));
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_SEEK, 1));
    Note seek = Only(rec.Notes(), LOGPLAYER_NOTIFY_SEEK).back();
    ASSERT_EQ(seek.status, 0);
    EXPECT_LT(std::abs(seek.sample.time - 150400), 1000);
    ExpectRecord(seek.sample, seek.sample.time / 1000, 1000);

    // Step delivers the records after the one sought.
    ASSERT_TRUE(player->Step());
    ASSERT_TRUE(player->Step());
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_SAMPLE, 2));
    std::vector<Note> steps = Only(rec.Notes(), LOGPLAYER_NOTIFY_SAMPLE);
    ExpectRecord(steps[0].sample, seek.sample.time / 1000, 1000);
    ExpectRecord(steps[1].sample, seek.sample.time / 1000 + 1, 1000);

    // Seeks to the start, into the middle, to the end time and far beyond it.
    const struct {
        int time;
        int record;
    } seeks[] = {{0, 0}, {-5000, 0}, {299000, 299}, {300000, 299}, {2000000000, 299}, {1000, 1}};
    for (const auto& s : seeks) {
        const size_t before = rec.CountOf(LOGPLAYER_NOTIFY_SEEK);
        ASSERT_TRUE(player->Seek(s.time));
        ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_SEEK, before + 1));
        seek = Only(rec.Notes(), LOGPLAYER_NOTIFY_SEEK).back();
        ASSERT_EQ(seek.status, 0) << s.time;
        ExpectRecord(seek.sample, s.record, 1000);
    }
    // No seek started playing.
    EXPECT_EQ(rec.CountOf(LOGPLAYER_NOTIFY_SAMPLE), 2u);
    player->Close();
}

TEST_F(LogPlayerTest, SeekToTheEndOfAFullRoundLandsOnTheLastRecord) {
    for (int records : {256, 512}) {
        Recorder rec;
        auto player = Started(WriteLog({.records = records}), rec);
        ASSERT_TRUE(player->Play());
        ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_INDEX_END, 1));
        ASSERT_TRUE(player->Seek(records * 1000));
        ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_SEEK, 1));
        const Note seek = Only(rec.Notes(), LOGPLAYER_NOTIFY_SEEK).back();
        ASSERT_EQ(seek.status, 0);
        ExpectRecord(seek.sample, records - 1, 1000);
        // The seek paused the playing player, with one PAUSE.
        EXPECT_EQ(rec.CountOf(LOGPLAYER_NOTIFY_PAUSE), 1u);
        // From there: the last record, then the end.
        ASSERT_TRUE(player->Step());
        ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_END, 1));
        const std::vector<Note> notes = rec.Notes();
        ExpectRecord(Only(notes, LOGPLAYER_NOTIFY_SAMPLE).back().sample, records - 1, 1000);
        player->Close();
    }
}

TEST_F(LogPlayerTest, StepPastTheEndAnswersNoSample) {
    Recorder rec;
    std::binary_semaphore release(0);
    std::atomic<bool> holdSeek{true};
    // Hold the worker inside the SEEK notification until both steps are queued,
    // so that they run before the END that the first one posts.
    rec.hook = [&](int code) {
        if (code == LOGPLAYER_NOTIFY_SEEK && holdSeek.exchange(false)) release.acquire();
    };
    auto player = Started(WriteLog({.records = 10}), rec);
    ASSERT_TRUE(player->Seek(9000));
    ASSERT_TRUE(player->Step());
    ASSERT_TRUE(player->Step());
    release.release();
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_END, 1));
    const std::vector<Note> notes = rec.Notes();
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].code, LOGPLAYER_NOTIFY_SEEK);
    ExpectRecord(notes[0].sample, 9, 1000);
    EXPECT_EQ(notes[1].code, LOGPLAYER_NOTIFY_SAMPLE);
    ExpectRecord(notes[1].sample, 9, 1000);
    EXPECT_EQ(notes[2].code, LOGPLAYER_NOTIFY_SAMPLE);
    EXPECT_EQ(notes[2].status, -1);
    EXPECT_EQ(notes[3].code, LOGPLAYER_NOTIFY_END);
    player->Close();
}

TEST_F(LogPlayerTest, PauseResumeStopAndOneTimerOnly) {
    constexpr int kInterval = 30;  // two ticks
    Recorder rec;
    auto player = Started(WriteLog({.records = 2000, .intervalMs = kInterval}), rec);
    // Play twice and Resume while playing: still one sample per interval.
    const auto begin = Clock::now();
    ASSERT_TRUE(player->Play());
    ASSERT_TRUE(player->Play());
    ASSERT_TRUE(player->Resume());
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_SAMPLE, 60));
    EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(60 * kInterval * 8 / 10));

    ASSERT_TRUE(player->Pause());
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_PAUSE, 1));
    const size_t paused = rec.CountOf(LOGPLAYER_NOTIFY_SAMPLE);
    LogPlayerBeat beat;
    ASSERT_TRUE(beat.Await(10, kInterval));
    EXPECT_EQ(rec.CountOf(LOGPLAYER_NOTIFY_SAMPLE), paused);  // Pause stops samples

    ASSERT_TRUE(player->Resume());
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_SAMPLE, paused + 3));
    std::vector<Note> samples = Only(rec.Notes(), LOGPLAYER_NOTIFY_SAMPLE);
    EXPECT_EQ(samples[paused].sample.time, samples[paused - 1].sample.time + kInterval);  // goes on where it paused

    ASSERT_TRUE(player->Stop());
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_STOP, 1));
    const size_t stopped = rec.CountOf(LOGPLAYER_NOTIFY_SAMPLE);
    ASSERT_TRUE(beat.Await(10, kInterval));
    EXPECT_EQ(rec.CountOf(LOGPLAYER_NOTIFY_SAMPLE), stopped);  // Stop stops samples too

    // After a stop, Resume starts again from the first record.
    ASSERT_TRUE(player->Resume());
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_SAMPLE, stopped + 1));
    ExpectRecord(Only(rec.Notes(), LOGPLAYER_NOTIFY_SAMPLE)[stopped].sample, 0, kInterval);

    // SeekAndPlay from playing: PAUSE, SEEK, RESUME, then samples after the seek.
    const size_t pauses = rec.CountOf(LOGPLAYER_NOTIFY_PAUSE);
    ASSERT_TRUE(player->SeekAndPlay(30000));
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_RESUME, 4));
    EXPECT_EQ(rec.CountOf(LOGPLAYER_NOTIFY_PAUSE), pauses + 1);
    const size_t seekCount = rec.Notes().size();
    ASSERT_TRUE(
        rec.WaitFor([&](const std::vector<Note>& n, const std::vector<Note>&) { return n.size() >= seekCount + 2; }));
    samples = Only(rec.Notes(), LOGPLAYER_NOTIFY_SAMPLE);
    EXPECT_GE(samples.back().sample.time, 30000 - kInterval);
    player->Close();
}

TEST_F(LogPlayerTest, CommandLockNotTakenAnswersFailure) {
    // The first sample holds the command lock (on the timer thread) for longer
    // than the worker waits for it: the Pause that comes meanwhile fails, and
    // the player keeps playing.
    plat::Event holding(true, false);
    std::binary_semaphore release(0);
    std::atomic<bool> holdFirst{true};
    Recorder rec;
    rec.hook = [&](int code) {
        if (code != LOGPLAYER_NOTIFY_SAMPLE || !holdFirst.exchange(false)) return;
        holding.Set();
        release.acquire();
    };
    auto player = Started(WriteLog({.records = 1000, .intervalMs = 15}), rec);
    ASSERT_TRUE(player->Play());
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_PLAY, 1));
    ASSERT_TRUE(holding.Wait(30000));  // the first sample is being held; hang guard only
    ASSERT_TRUE(player->Pause());
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_PAUSE, 1));
    release.release();
    const Note pause = Only(rec.Notes(), LOGPLAYER_NOTIFY_PAUSE).front();
    EXPECT_EQ(pause.status, -1);
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_SAMPLE, 5));  // still playing
    player->Close();
}

TEST_F(LogPlayerTest, FindLinkRecordKeepsThePosition) {
    Recorder rec;
    auto player = Started(WriteLog({.records = 300, .firstLinkedRecord = 40}), rec);
    ASSERT_TRUE(player->Seek(100000));
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_SEEK, 1));
    const size_t indexed = rec.Data().size();
    ASSERT_TRUE(player->FindLinkRecord());
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_LINK_RECORD, 1));
    const Note link = Only(rec.Notes(), LOGPLAYER_NOTIFY_LINK_RECORD).front();
    ASSERT_EQ(link.status, 0);
    ExpectRecord(link.sample, 40, 1000);
    EXPECT_STREQ(link.sample.record.FileName(), fixtures::SampleMovie(40).c_str());
    // The search neither moved the position nor reported anything again.
    ASSERT_TRUE(player->Step());
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_SAMPLE, 1));
    ExpectRecord(Only(rec.Notes(), LOGPLAYER_NOTIFY_SAMPLE).front().sample, 100, 1000);
    EXPECT_EQ(rec.Data().size(), indexed);
    player->Close();

    // No record within the first hundred names a movie: the first record with
    // a valid recorder clock, naming none, however long the log.
    const struct { int records, record; } unlinked[] = {{300, 0}, {30, 0}};
    for (const auto& u : unlinked) {
        Recorder none;
        player = Started(WriteLog({.records = u.records, .firstLinkedRecord = 1000}, "late.LOG"), none);
        ASSERT_TRUE(player->FindLinkRecord());
        ASSERT_TRUE(none.WaitCount(LOGPLAYER_NOTIFY_LINK_RECORD, 1));
        const Note answer = Only(none.Notes(), LOGPLAYER_NOTIFY_LINK_RECORD).front();
        ASSERT_EQ(answer.status, 0);
        ExpectRecord(answer.sample, u.record, 1000);
        EXPECT_EQ(answer.sample.record.fileBlock.log.hasFileName, 0);
        player->Close();
    }

    // The first two records carry no valid recorder date (month 13): the third
    // one answers.
    {
        std::string log = fixtures::MakeLog({.records = 30, .firstLinkedRecord = 1000});
        for (const char* stamp : {",235000,161231,", ",235001,161231,"}) {
            const size_t at = log.find(stamp);
            ASSERT_NE(at, std::string::npos);
            log.replace(at + 8, 6, "161331");
        }
        fixtures::WriteFile(folder_.Path() / "clockless.LOG", log);
        Recorder clockless;
        player = Started((folder_.Path() / "clockless.LOG").wstring(), clockless);
        ASSERT_TRUE(player->FindLinkRecord());
        ASSERT_TRUE(clockless.WaitCount(LOGPLAYER_NOTIFY_LINK_RECORD, 1));
        const Note answer = Only(clockless.Notes(), LOGPLAYER_NOTIFY_LINK_RECORD).front();
        ASSERT_EQ(answer.status, 0);
        ExpectRecord(answer.sample, 2, 1000);
        EXPECT_TRUE(answer.sample.record.recTime.IsValid());
        player->Close();
    }

    // A log without records has none to answer.
    Recorder empty;
    player = Started(WriteLog({.records = 0}, "empty.LOG"), empty);
    ASSERT_TRUE(player->FindLinkRecord());
    ASSERT_TRUE(empty.WaitCount(LOGPLAYER_NOTIFY_LINK_RECORD, 1));
    EXPECT_EQ(Only(empty.Notes(), LOGPLAYER_NOTIFY_LINK_RECORD).front().status, -1);
    player->Close();
}

TEST_F(LogPlayerTest, StatesInfoAndErrors) {
    std::unique_ptr<KOV_ILogPlayer> player(CreateLogPlayer());
    auto expectState = [](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const KOV_ELogPlayerException& e) {
            EXPECT_EQ(e.Code(), LOGPLAYER_ERR_STATE);
        }
    };
    int info[2] = {};
    expectState([&] { player->Play(); });
    expectState([&] { player->GetInfo(info); });
    expectState([&] { player->Start(nullptr); });

    try {
        player->Open((folder_.Path() / "missing.LOG").wstring().c_str());
        ADD_FAILURE() << "opened a missing log";
    } catch (const KOV_ELogPlayerException& e) {
        EXPECT_EQ(e.Code(), LOGPLAYER_ERR_OPEN);
    }
    expectState([&] { player->GetInfo(info); });  // nothing left open

    player->Open(WriteLog({.records = 30, .intervalMs = 200}).c_str());
    player->GetInfo(info);
    EXPECT_EQ(info[0], 5);      // samples per second
    EXPECT_EQ(info[1], 30000);  // 30 records, one second apart on the clocks
    expectState([&] { player->Seek(0); });

    Recorder rec;
    const _KOV_SLogPlayerCallback callback = rec.Callback();
    player->Start(&callback);
    expectState([&] { player->Start(&callback); });
    expectState([&] { player->Open(L"x"); });

    // Halt keeps the log: Start may follow and plays it again.
    player->Halt();
    player->GetInfo(info);
    EXPECT_EQ(info[0], 5);
    expectState([&] { player->Play(); });
    player->Start(&callback);
    ASSERT_TRUE(player->Play());
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_SAMPLE, 2));
    player->Close();
    expectState([&] { player->Play(); });
    expectState([&] { player->GetInfo(info); });

    // A header interval of 0 counts as missing: one sample a second.
    player->Open(WriteLog({.records = 3, .intervalMs = 0}, "zero.LOG").c_str());
    player->GetInfo(info);
    EXPECT_EQ(info[0], 1);
}

TEST_F(LogPlayerTest, LogWithoutRecordsEnds) {
    Recorder rec;
    auto player = Started(WriteLog({.records = 0, .intervalMs = 15}), rec);
    ASSERT_TRUE(player->Play());
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_END, 1));
    EXPECT_EQ(rec.CountOf(LOGPLAYER_NOTIFY_SAMPLE), 0u);
    ASSERT_TRUE(player->Seek(0));
    ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_SEEK, 1));
    EXPECT_EQ(Only(rec.Notes(), LOGPLAYER_NOTIFY_SEEK).front().status, -1);
    player->Close();
}

TEST_F(LogPlayerTest, NoCallbackAfterCloseAndNoEndlessIndexing) {
    // Close while samples, indexing and a slow callback are under way.
    std::atomic<bool> closed{false};
    std::atomic<int> late{0};
    Recorder rec;
    rec.hook = [&](int) {
        if (closed) ++late;
        std::this_thread::sleep_for(1ms);
    };
    const std::wstring path = WriteLog({.records = 5000, .intervalMs = 15});
    for (int round = 0; round < 3; ++round) {
        auto player = Started(path, rec);
        ASSERT_TRUE(player->Play());
        ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_SAMPLE, 3u * (round + 1)));
        player->FindLinkRecord();
        player->Close();
        closed = true;
        player.reset();  // joins every thread of the player: a late callback would have come by now
        closed = false;
    }
    EXPECT_EQ(late.load(), 0);

    // A log that shrinks under the player: indexing ends at what is left rather
    // than going round for ever, and the seek is answered.
    Recorder shrink;
    const auto file = folder_.Path() / "shrinking.LOG";
    fixtures::WriteFile(file, fixtures::MakeLog({.records = 2000}));
    auto player = Started(file.wstring(), shrink);
    std::filesystem::resize_file(file, 50000);
    ASSERT_TRUE(player->Seek(1900000));
    ASSERT_TRUE(shrink.WaitCount(LOGPLAYER_NOTIFY_SEEK, 1));
    ASSERT_TRUE(shrink.WaitCount(LOGPLAYER_NOTIFY_INDEX_END, 1));
    const std::vector<Note> data = shrink.Data();
    EXPECT_LT(data.size(), 2000u);
    player->Close();
}

namespace {

// A card folder whose LOG/log_system_file.bin holds a FAT file system.
class CardImage {
public:
    CardImage() { std::filesystem::create_directories(folder_.Path() / "LOG"); }
    std::filesystem::path Image() const { return folder_.Path() / "LOG" / "log_system_file.bin"; }
    std::wstring Root() const { return folder_.Path().wstring(); }

private:
    fixtures::TempFolder folder_;
};

// Mounts the card's image, formatted as the card initialisation does it and
// holding an empty DATA folder.
void MountFormattedImage(const CardImage& card) {
    fixtures::WriteFile(card.Image(), "");
    std::filesystem::resize_file(card.Image(), 309657600);  // sparse
    ASSERT_EQ(MountLogImage(card.Root().c_str()), '0');
    ASSERT_EQ(FormatLogImage(), 1);
    ASSERT_EQ(FatMakeDir(L"0:\\DATA"), FAT_OK);
}

// Writes a file of the mounted image through our module.
void WriteImageFile(const wchar_t* path, const std::string& text) {
    _KOV_SFatFile f{};
    ASSERT_EQ(FatOpen(&f, path, FAT_MODE_WRITE | FAT_MODE_CREATE_ALWAYS), FAT_OK);
    unsigned written = 0;
    ASSERT_EQ(FatWrite(&f, text.data(), static_cast<unsigned>(text.size()), &written), FAT_OK);
    ASSERT_EQ(written, text.size());
    ASSERT_EQ(FatClose(&f), FAT_OK);
}

// Bytes this process has read so far by any read call (the kernel's count),
// or -1 when the kernel does not keep the count.
int64_t BytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return -1;
}

std::vector<Note> PlayAll(const std::wstring& path, int records) {
    Recorder rec;
    std::unique_ptr<KOV_ILogPlayer> player(CreateLogPlayer());
    player->Open(path.c_str());
    const _KOV_SLogPlayerCallback callback = rec.Callback();
    player->Start(&callback);
    EXPECT_TRUE(player->Play());
    EXPECT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_END, 1));
    player->Close();
    std::vector<Note> samples = Only(rec.Notes(), LOGPLAYER_NOTIFY_SAMPLE);
    EXPECT_EQ(samples.size(), static_cast<size_t>(records));
    return samples;
}

void ExpectSameSamples(const std::vector<Note>& a, const std::vector<Note>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const _KOV_SRecInfo& x = a[i].sample.record;
        const _KOV_SRecInfo& y = b[i].sample.record;
        EXPECT_EQ(a[i].sample.time, b[i].sample.time);
        EXPECT_EQ(x.gx, y.gx);
        EXPECT_EQ(x.gy, y.gy);
        EXPECT_EQ(x.gz, y.gz);
        EXPECT_EQ(x.latitude, y.latitude);
        EXPECT_EQ(x.longitude, y.longitude);
        EXPECT_EQ(x.speed, y.speed);
        EXPECT_EQ(x.course, y.course);
        EXPECT_EQ(x.altitude, y.altitude);
        EXPECT_EQ(x.gpsTime, y.gpsTime);
        EXPECT_EQ(x.recTime, y.recTime);
        EXPECT_EQ(x.validBits, y.validBits);
        EXPECT_STREQ(x.deviceId, y.deviceId);
        EXPECT_STREQ(x.FileName(), y.FileName());
        EXPECT_EQ(x.logNumber, y.logNumber);
    }
}

}  // namespace

TEST_F(LogPlayerTest, ImageAndPlainFileGiveTheSameSamples) {
    constexpr int kRecords = 60;
    const fixtures::LogOptions options{.records = kRecords, .intervalMs = 15, .firstLinkedRecord = 10};
    const std::string text = fixtures::MakeLog(options);
    const std::vector<Note> plain = PlayAll(WriteLog(options), kRecords);
    ASSERT_EQ(plain.size(), static_cast<size_t>(kRecords));
    ExpectRecord(plain.back().sample, kRecords - 1, 15);

    // An image as the card initialisation makes it, filled through our module.
    {
        CardImage card;
        ASSERT_NO_FATAL_FAILURE(MountFormattedImage(card));
        ASSERT_NO_FATAL_FAILURE(WriteImageFile(L"0:\\DATA\\LOG00001.TXT", text));
        ExpectSameSamples(PlayAll(L"0:\\DATA\\LOG00001.TXT", kRecords), plain);
        UnmountLogImage();
    }

    // An image made by the system's own tools.
    if (!fatfix::HaveTool("mkfs.fat") || !fatfix::HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat or mcopy missing";
    CardImage card;
    const auto log = folder_.Path() / "tool.log";
    fixtures::WriteFile(log, text);
    const std::string image = card.Image().string();
    const std::string command = "mkfs.fat -F 16 -C " + fatfix::Quote(image) + " 32768 >/dev/null && mmd -i " +
                                fatfix::Quote(image) + " ::/DATA && mcopy -i " + fatfix::Quote(image) + " " +
                                fatfix::Quote(log.string()) + " ::/DATA/LOG00002.TXT";
    ASSERT_EQ(fatfix::Shell(command), 0) << command;
    ASSERT_EQ(MountLogImage(card.Root().c_str()), '0');
    ExpectSameSamples(PlayAll(L"0:\\DATA\\LOG00002.TXT", kRecords), plain);
    UnmountLogImage();
}

namespace {

std::string TextWithoutRecords() {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of a note that is no history log\r\n";
    return text;
}

// Sentences and a header, none of the kinds that begin a record.
std::string SentencesWithoutRecords() {
    std::string text = "$LHEAD,1000,KT470,1.00\r\n";
    for (int i = 0; i < 1000; ++i) {
        text += fixtures::Sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
        text += fixtures::Sentence("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K");
        text += "$,\r\n";
    }
    return text;
}

// Every line a GSV sentence, so every line begins a record.
std::string GsvOnly() {
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += fixtures::Sentence("GPGSV,3," + std::to_string(i % 3 + 1) + ",10,01,40,083,35,02,17,308,40");
    return text;
}

std::string Records() { return fixtures::MakeLog({.records = 1000}); }

struct ReadCase {
    const char* label;
    std::string (*text)();
    size_t records;
};

}  // namespace

// Opening and indexing a log reads each of its bytes a few times at most,
// whatever its lines: a text without records gives an empty index at once.
TEST_F(LogPlayerTest, IndexingReadsTheLogAFewTimesAtMost) {
    if (BytesReadByProcess() < 0) GTEST_SKIP() << "the kernel keeps no read counts";
    const ReadCase cases[] = {
        {"text without records", TextWithoutRecords, 0},
        {"sentences without records", SentencesWithoutRecords, 0},
        {"GSV sentences only", GsvOnly, 3000},
        {"records", Records, 1000},
    };
    CardImage card;
    ASSERT_NO_FATAL_FAILURE(MountFormattedImage(card));
    int n = 0;
    for (const ReadCase& c : cases) {
        const std::string text = c.text();
        const std::wstring name = L"LOG" + std::to_wstring(++n) + L".TXT";
        const auto plain = folder_.Path() / name;
        fixtures::WriteFile(plain, text);
        const std::wstring image = L"0:\\DATA\\" + name;
        ASSERT_NO_FATAL_FAILURE(WriteImageFile(image.c_str(), text));
        for (const std::wstring& path : {plain.wstring(), image}) {
            SCOPED_TRACE(std::string(c.label) + (path == image ? " in the image" : " in a plain file"));
            Recorder rec;
            const int64_t before = BytesReadByProcess();
            auto player = Started(path, rec);
            // Stop indexes and reports every record without playing any.
            ASSERT_TRUE(player->Stop());
            ASSERT_TRUE(rec.WaitCount(LOGPLAYER_NOTIFY_INDEX_END, 1));
            const int64_t read = BytesReadByProcess() - before;
            player->Close();
            EXPECT_EQ(rec.CountOf(LOGPLAYER_NOTIFY_INDEXED), c.records);
            EXPECT_EQ(rec.CountOf(LOGPLAYER_NOTIFY_INDEX_END), 1u);
            EXPECT_LE(read, 5 * static_cast<int64_t>(text.size()) + 64 * 1024) << text.size() << " bytes";
        }
    }
    UnmountLogImage();
}
