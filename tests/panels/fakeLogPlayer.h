/*
 * Plays scripted logs on real threads, so that panel code can be tested without log files. One
 * registry is shared by the players its factory makes: it holds the logs, the list of calls, the
 * seek permits, and the one mutex and condition variable they all wait on. A command is recorded
 * on the caller's thread, then queued as a job that the player's thread runs, and the job calls
 * back into the code under test. The players and the factory refer to the registry, so it must
 * outlive them.
 */
#pragma once
// A stand-in for the history-log player: logs are scripted by path, every
// call is written down (with the player's number), and notifications come
// from each player's own thread, as the real player's do. Seeks may be held
// until the test lets them answer.
#include "recording/logPlayerInterface.h"
#include "recording/qsfatDataread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace paneltest {

struct FakeLog {
    // Nothing ties the duration to the samples; GetInfo and the record that closes the index
    // report it just as it was set.
    int rate = 10;
    int duration = 0;
    std::vector<_KOV_SLogSample> samples;  // in time order
};

class FakeLogPlayers {
public:
    // Open reads this without the lock and copies the log it finds, so add logs while no player is
    // opening one; later changes do not reach a player that has opened its log.
    std::map<std::wstring, FakeLog> logs;
    // Commands return only once the player answered them, as a player
    // faster than its caller's thread does.
    bool answersBeforeReturning = false;

    LogPlayerFactory Factory();

    struct Call {
        int player;
        std::string what;  // "open", "start", "play", "pause", "resume", "stop", "seek", "seekplay", "halt", "close"
        int value;
        bool indexing;  // started with a data function
    };
    std::vector<Call> Calls(const std::string& what = "") {
        std::lock_guard lk(m_lock);
        std::vector<Call> out;
        for (const Call& c : m_calls)
            if (what.empty() || c.what == what) out.push_back(c);
        return out;
    }
    void Record(Call call) {
        std::lock_guard lk(m_lock);
        m_calls.push_back(std::move(call));
        m_changed.notify_all();
    }
    // Counts the calls of all players since the registry was made, as the list is never cleared:
    // to wait for a second halt, pass 2. Gives false after 30 seconds.
    bool WaitFor(const std::string& what, size_t count) {
        std::unique_lock lk(m_lock);
        return m_changed.wait_for(lk, std::chrono::seconds(30), [&] {
            size_t n = 0;
            for (const Call& c : m_calls) n += c.what == what;
            return n >= count;
        });
    }
    // Seeks answer only while permits are left (unlimited until HoldSeeks).
    void HoldSeeks() {
        std::lock_guard lk(m_lock);
        m_permits = 0;
    }
    // Call HoldSeeks first: the count starts at -1 for no limit, so adding 2 to that would leave a
    // single permit.
    void PermitSeeks(int n) {
        std::lock_guard lk(m_lock);
        m_permits += n;
        m_changed.notify_all();
    }
    // Waits for a seek permit or the player's end; false at the end.
    bool TakeSeekPermit(const bool& closing, std::unique_lock<std::mutex>& lk) {
        // The caller holds the registry lock through lk. The flag comes by reference so that the
        // wait sees it change, and it is tested before the permits so that an ending player uses
        // none up.
        m_changed.wait(lk, [&] { return closing || m_permits != 0; });
        if (closing) return false;
        if (m_permits > 0) --m_permits;
        return true;
    }
    // Players guard their own job queue and closing flag with this same lock, so one wait can be
    // woken by a job, a permit or the player's end.
    std::mutex& Lock() { return m_lock; }
    std::condition_variable& Changed() { return m_changed; }
    int NextNumber() {
        std::lock_guard lk(m_lock);
        return m_count++;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    int m_permits = -1;
    int m_count = 0;
};

class FakeLogPlayer : public KOV_ILogPlayer {
public:
    explicit FakeLogPlayer(FakeLogPlayers& registry) : m_registry(registry), m_number(registry.NextNumber()) {}
    // The thread must be joined while the members it uses still exist; destroying a joinable
    // std::thread would also end the program.
    ~FakeLogPlayer() override { Close(); }

    void Open(const wchar_t* path) override {
        auto it = m_registry.logs.find(path);
        if (it == m_registry.logs.end()) throw std::runtime_error("no such log");
        m_log = it->second;
        Record("open", 0);
    }
    void Start(const _KOV_SLogPlayerCallback* callback) override {
        // Copied before Record, which takes the call's indexing flag from it.
        m_callback = *callback;
        Record("start", 0);
        // Cleared before the thread exists, so it needs no lock here; left set by an earlier End,
        // it would make Run return at once.
        m_closing = false;
        m_thread = std::thread([this] { Run(); });
        if (m_callback.data)
            Enqueue([this] {
                for (const _KOV_SLogSample& s : m_log.samples) Data(LOGPLAYER_NOTIFY_INDEXED, 0, s);
                _KOV_SLogSample end{};
                end.time = m_log.duration;
                Data(LOGPLAYER_NOTIFY_INDEX_END, 0, end);
            });
    }
    bool Play() override {
        return Command("play", 0, [this] {
            Notify(LOGPLAYER_NOTIFY_PLAY);
            PlayOn();
        });
    }
    bool Pause() override {
        // Playing delivers all its samples within one job, so a pause queued meanwhile is answered
        // only after the end notice.
        return Command("pause", 0, [this] { Notify(LOGPLAYER_NOTIFY_PAUSE); });
    }
    bool Resume() override {
        return Command("resume", 0, [this] { Notify(LOGPLAYER_NOTIFY_RESUME); });
    }
    bool Stop() override {
        return Command("stop", 0, [this] {
            m_next = 0;
            Notify(LOGPLAYER_NOTIFY_STOP);
        });
    }
    bool Seek(int t) override {
        return Command("seek", t, [this, t] { SeekAnswer(t, false); });
    }
    bool SeekAndPlay(int t) override {
        return Command("seekplay", t, [this, t] { SeekAnswer(t, true); });
    }
    bool Step() override { return false; }
    void Close() override { End("close"); }
    void Halt() override { End("halt"); }
    void GetInfo(int out[2]) override {
        out[0] = m_log.rate;
        out[1] = m_log.duration;
    }
    bool FindLinkRecord() override { return false; }

private:
    void Record(const char* what, int value) { m_registry.Record({m_number, what, value, m_callback.data != nullptr}); }
    bool Command(const char* what, int value, std::function<void()> job) {
        // Recorded before the thread is checked, so a refused command shows in the list too.
        Record(what, value);
        if (!m_thread.joinable()) return false;
        if (!m_registry.answersBeforeReturning) {
            Enqueue(std::move(job));
            return true;
        }
        // A job dropped by the player's end breaks the promise: the wait ends too.
        auto answered = std::make_shared<std::promise<void>>();
        std::future<void> done = answered->get_future();
        Enqueue([job = std::move(job), answered] {
            job();
            answered->set_value();
        });
        done.wait_for(std::chrono::seconds(30));
        return true;
    }
    void Enqueue(std::function<void()> job) {
        std::lock_guard lk(m_registry.Lock());
        m_jobs.push_back(std::move(job));
        m_registry.Changed().notify_all();
    }
    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lk(m_registry.Lock());
                m_registry.Changed().wait(lk, [this] { return m_closing || !m_jobs.empty(); });
                if (m_closing) return;
                // Taken out under the lock but run without it: a job may wait for a seek permit,
                // or its callback may give a new command, and both lock this mutex again.
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }
    // A player that is not running records nothing, so the destructor adds no second entry after a
    // close or halt.
    void End(const char* what) {
        if (!m_thread.joinable()) return;
        Record(what, 0);
        {
            std::lock_guard lk(m_registry.Lock());
            m_closing = true;
            m_jobs.clear();
            m_registry.Changed().notify_all();
        }
        // Joined with the lock released, as the thread needs it to see the flag. A job already
        // under way finishes first, and a callback must not come here, since a thread cannot join
        // itself.
        m_thread.join();
    }
    void Notify(int code, int status = 0, const _KOV_SLogSample* sample = nullptr) {
        _KOV_SLogPlayerNotify n{};
        n.status = status;
        if (sample) n.sample = *sample;
        m_callback.notify(code, &n, &m_callback);
    }
    void Data(int code, int status, const _KOV_SLogSample& sample) {
        _KOV_SLogPlayerNotify n{};
        n.status = status;
        n.sample = sample;
        m_callback.data(code, &n, &m_callback);
    }
    // The last sample at or before t: with samples at 0, 100 and 200, 150 gives 1, a negative time
    // 0 and 900 gives 2. The log must not be empty, which SeekAnswer checks first.
    size_t IndexAt(int t) const {
        size_t i = 0;
        while (i + 1 < m_log.samples.size() && m_log.samples[i + 1].time <= t) ++i;
        return i;
    }
    void SeekAnswer(int t, bool play) {
        {
            std::unique_lock lk(m_registry.Lock());
            if (!m_registry.TakeSeekPermit(m_closing, lk)) return;
        }
        if (m_log.samples.empty()) {
            Notify(LOGPLAYER_NOTIFY_SEEK, -1);
            return;
        }
        m_next = IndexAt(t);
        Notify(LOGPLAYER_NOTIFY_SEEK, 0, &m_log.samples[m_next]);
        // The seek notice has already carried this sample, so playing goes on with the one after
        // it.
        ++m_next;
        if (play) PlayOn();
    }
    // Delivers the rest of the log, then its end.
    void PlayOn() {
        // Leaves m_next at the sample count, so a further Play without a stop or seek brings only
        // the end notice.
        for (; m_next < m_log.samples.size(); ++m_next) Notify(LOGPLAYER_NOTIFY_SAMPLE, 0, &m_log.samples[m_next]);
        Notify(LOGPLAYER_NOTIFY_END);
    }

    FakeLogPlayers& m_registry;
    const int m_number;
    FakeLog m_log;
    _KOV_SLogPlayerCallback m_callback{};
    std::thread m_thread;
    std::deque<std::function<void()>> m_jobs;  // registry lock
    bool m_closing = false;                    // registry lock
    size_t m_next = 0;                         // player thread
};

// Defined down here because it needs the complete player class.
inline LogPlayerFactory FakeLogPlayers::Factory() {
    return [this] { return std::unique_ptr<KOV_ILogPlayer>(new FakeLogPlayer(*this)); };
}

}  // namespace paneltest
