/*
 * Gives each thread that asks for one a message queue that other threads can post to by thread id.
 * Post finds the queue in a shared registry, appends the entry and wakes the reader; GetMessage,
 * PeekMessage and WaitMessage work on the calling thread's own queue, creating it when needed. The
 * registry and each queue have separate locks, and no code here holds both at once.
 */
#include "platform/messageQueue.h"

#include "platform/event.h"
#include "platform/thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace plat {

namespace {

// With ownsBlock set, lParam is a malloc block that the queue frees if the message is never taken.
// Once GetMessage or a removing PeekMessage takes it, the block is the receiver's to free.
struct Entry {
    Message msg;
    bool ownsBlock;
};

struct Queue {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Entry> entries;
    bool closed = false;
    std::function<void()> notify;
};

std::mutex g_registryLock;
std::unordered_map<uint32_t, std::shared_ptr<Queue>> g_registry;

void FreeBlocks(std::deque<Entry>& entries) {
    for (const Entry& e : entries)
        if (e.ownsBlock) std::free(reinterpret_cast<void*>(e.msg.lParam));
    entries.clear();
}

// The calling thread's queue; ends with the thread when nothing ended it before.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    ~QueueHolder() { DestroyMessageQueue(); }
};
thread_local QueueHolder t_holder;

Queue& OwnQueue() {
    EnsureMessageQueue();
    return *t_holder.queue;
}

// On false nothing was queued, so a block still belongs to the caller. The shared pointer keeps
// the queue alive if its thread ends meanwhile.
bool Post(uint32_t threadId, const Entry& entry) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard lk(g_registryLock);
        auto it = g_registry.find(threadId);
        if (it == g_registry.end()) return false;
        q = it->second;
    }
    std::function<void()> notify;
    {
        std::lock_guard lk(q->lock);
        // Catches a post that found the queue just before its thread unregistered it; an entry
        // added now would never be read or freed.
        if (q->closed) return false;
        q->entries.push_back(entry);
        notify = q->notify;
    }
    q->arrived.notify_one();
    // Called on the posting thread from a copy made under the lock, with no lock held, so the
    // callback may itself use the queue.
    if (notify) notify();
    return true;
}

}  // namespace

void EnsureMessageQueue() {
    if (t_holder.queue) return;
    auto q = std::make_shared<Queue>();
    {
        std::lock_guard lk(g_registryLock);
        g_registry[CurrentThreadId()] = q;
    }
    t_holder.queue = std::move(q);
}

bool PostThreadMessage(uint32_t threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    return Post(threadId, Entry{{message, wParam, lParam}, false});
}

bool PostThreadBlock(uint32_t threadId, UINT message, WPARAM wParam, void* block) {
    return Post(threadId, Entry{{message, wParam, reinterpret_cast<LPARAM>(block)}, true});
}

int GetMessage(Message* msg) {
    Queue& q = OwnQueue();
    std::unique_lock lk(q.lock);
    // The condition covers spurious wake-ups and messages that came before the wait.
    q.arrived.wait(lk, [&] { return !q.entries.empty(); });
    *msg = q.entries.front().msg;
    q.entries.pop_front();
    return msg->message == WM_QUIT ? 0 : 1;
}

bool PeekMessage(Message* msg, bool remove) {
    Queue& q = OwnQueue();
    std::lock_guard lk(q.lock);
    if (q.entries.empty()) return false;
    *msg = q.entries.front().msg;
    if (remove) q.entries.pop_front();
    return true;
}

bool WaitMessage(uint32_t ms) {
    Queue& q = OwnQueue();
    std::unique_lock lk(q.lock);
    auto ready = [&] { return !q.entries.empty(); };
    if (ms == WAIT_INFINITE) {
        q.arrived.wait(lk, ready);
        return true;
    }
    // False means the time ran out with the queue still empty; 0 ms only tests it.
    return q.arrived.wait_for(lk, std::chrono::milliseconds(ms), ready);
}

void SetMessageNotify(std::function<void()> notify) {
    Queue& q = OwnQueue();
    std::lock_guard lk(q.lock);
    q.notify = std::move(notify);
}

void DestroyMessageQueue() {
    // Moving the pointer out makes a second call, such as the one from QueueHolder at thread end,
    // return at once.
    std::shared_ptr<Queue> q = std::move(t_holder.queue);
    if (!q) return;
    {
        std::lock_guard lk(g_registryLock);
        g_registry.erase(CurrentThreadId());
    }
    std::deque<Entry> left;
    {
        std::lock_guard lk(q->lock);
        q->closed = true;
        left.swap(q->entries);
    }
    FreeBlocks(left);
}

}  // namespace plat
