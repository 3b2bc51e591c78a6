// Command traffic between two threads: the round trip of a synchronous
// command and the throughput of posted commands, beside the same patterns on
// a plain mutex + condition-variable queue as the peer.
#include "runtime/multiThread.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 20000;
constexpr int kPosts = 200000;
constexpr int CMD_COUNT = 1;

// Command 0 goes through the loop uncounted, so the timed round trips leave the counter alone and
// only CMD_COUNT posts raise it. Any result other than MT_RESULT_COMMAND ends the body.
class Worker {
public:
    int Body(INT_PTR) {
        int command = 0;
        WPARAM p1 = 0;
        LPARAM p2 = 0;
        while (thread.GetThreadCommand(&command, &p1, &p2) == MT_RESULT_COMMAND)
            if (command == CMD_COUNT) ++counted;
        return 0;
    }
    long counted = 0;  // read only after a synchronous command
    KOV_CMultiThread<Worker> thread;
};

// The peer: one queue, one reply per synchronous request.
class PeerWorker {
public:
    PeerWorker() : m_thread([this] { Run(); }) {}
    // The -1 goes in behind whatever is still queued, so Run works through the earlier items
    // before it returns and the join can finish.
    ~PeerWorker() {
        Push(-1, false);
        m_thread.join();
    }
    void Post(int command) { Push(command, false); }
    // The ticket is taken under the same lock as the push, so tickets follow queue order. The
    // third Send gets ticket 3 and waits until m_done goes from 2 to 3; posted items don't move
    // m_done. The test is >= because later requests may be answered before this sender wakes.
    void Send(int command) {
        std::unique_lock lk(m_lock);
        const long ticket = ++m_sent;
        m_queue.push_back({command, true});
        m_arrived.notify_one();
        m_replied.wait(lk, [&] { return m_done >= ticket; });
    }

private:
    struct Item {
        int command;
        bool sync;
    };
    void Push(int command, bool sync) {
        std::lock_guard lk(m_lock);
        m_queue.push_back({command, sync});
        m_arrived.notify_one();
    }
    void Run() {
        for (;;) {
            std::unique_lock lk(m_lock);
            m_arrived.wait(lk, [&] { return !m_queue.empty(); });
            Item item = m_queue.front();
            m_queue.pop_front();
            if (item.command < 0) return;
            if (item.sync) {
                ++m_done;
                // Several senders could wait with different tickets, so all are woken and each
                // checks its own.
                m_replied.notify_all();
            }
        }
    }
    std::mutex m_lock;
    std::condition_variable m_arrived, m_replied;
    std::deque<Item> m_queue;
    long m_sent = 0, m_done = 0;
    // Declared last so that the lock, conditions, queue and counters exist before Run starts using
    // them.
    std::thread m_thread;
};

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main() {
    Worker w;
    w.thread.StartThread(&w, &Worker::Body, 0, "bench-worker");
    PeerWorker peer;

    auto t = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) w.thread.SendThreadCommand(0, 0, 0, 5000);
    // Total seconds to microseconds per trip: 0.5 s over 20000 trips gives 25 us.
    const double oursRound = Seconds(t) / kRoundTrips * 1e6;
    t = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) peer.Send(0);
    const double peerRound = Seconds(t) / kRoundTrips * 1e6;

    t = Clock::now();
    for (int i = 0; i < kPosts; ++i) w.thread.PostThreadCommand(CMD_COUNT, 0, 0);
    // The clock stops only once this command returns, so the rate is not just the cost of posting.
    w.thread.SendThreadCommand(0, 0, 0, 60000);
    const double oursRate = kPosts / Seconds(t);
    t = Clock::now();
    for (int i = 0; i < kPosts; ++i) peer.Post(CMD_COUNT);
    peer.Send(0);
    const double peerRate = kPosts / Seconds(t);

    std::printf("%-38s %14s %14s\n", "", "ours", "peer (mutex+cv)");
    std::printf("%-38s %14.2f %14.2f\n", "synchronous command round trip (us)", oursRound, peerRound);
    std::printf("%-38s %14.0f %14.0f\n", "posted commands per second", oursRate, peerRate);
    std::printf("(%ld posted commands counted by the worker)\n", w.counted);
    w.thread.QuitThread();
    // The worker's body uses w, so its end is awaited before w goes out of scope.
    w.thread.WaitThreadEnd();
    return 0;
}
