#pragma once
// Per-thread message queues in the Windows sense: first in, first out,
// {message, wParam, lParam}, addressed by thread id. A thread's queue is made
// the first time the thread peeks, waits or gets; posting to a thread without
// one fails. The queue goes when its thread ends (or calls
// DestroyMessageQueue), and blocks posted with PostThreadBlock that were never
// taken are freed then.
#include "platform/winTypes.h"

#include <cstdint>
#include <functional>

namespace plat {

struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Makes the calling thread's queue when it has none.
void EnsureMessageQueue();

// False when the thread has no queue (not made yet, or gone).
bool PostThreadMessage(uint32_t threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Like PostThreadMessage with lParam = block, a std::malloc'd block that the
// queue frees when the message is never taken. On success the block belongs
// to the receiver, which frees it with std::free; on failure it stays the
// caller's.
bool PostThreadBlock(uint32_t threadId, UINT message, WPARAM wParam, void* block);

// Waits for the next message of the calling thread and takes it: 0 when it is
// WM_QUIT, else 1.
int GetMessage(Message* msg);

// Looks at the oldest message without waiting; takes it when remove is true.
bool PeekMessage(Message* msg, bool remove);

// Waits up to ms (WAIT_INFINITE: forever) for a message; does not take it.
bool WaitMessage(uint32_t ms);

// Called on the posting thread after each successful post to the calling
// thread's queue, for a loop that drains the queue from an event source of
// its own (the UI thread). Empty function: none.
void SetMessageNotify(std::function<void()> notify);

// Ends the calling thread's queue now: later posts fail, untaken blocks are
// freed. Threads started through Thread do this when their body returns.
void DestroyMessageQueue();

}  // namespace plat
