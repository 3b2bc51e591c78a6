#pragma once
// Application messages (WM_APP + n and the tool messages) for windows that
// live on the main thread. Any thread posts or sends; the main loop delivers
// them in the order they were queued through one GSource on GLib's default
// context. A target is what a window handle stands for: a number that is
// never reused, so a message to a window that is gone finds nobody.

#include <functional>

#include "platform/winTypes.h"

namespace plat {

using MessageTarget = uint32_t;  // 0 is no target
using MessageHandler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

// Main thread only. The handler runs on the main thread, outside every lock
// of this module, so it may post, send, register or remove targets.
MessageTarget AddMessageTarget(MessageHandler handler);
// Main thread only. Messages still queued for the target are dropped and
// senders waiting for it are released with a failure.
void RemoveMessageTarget(MessageTarget target);
bool MessageTargetExists(MessageTarget target);

// Queues the message; false when the target does not exist.
bool PostAppMessage(MessageTarget target, UINT message, WPARAM wParam, LPARAM lParam);

enum class SendResult { Handled, NoTarget, TimedOut };

// Delivers the message and waits for its handler. From the main thread the
// handler runs at once; from another thread the caller waits until the main
// loop ran it, the target was removed (NoTarget) or timeoutMs passed
// (TimedOut; a negative timeout waits without limit). A handler that runs
// after its sender gave up still runs; its result is dropped.
SendResult SendAppMessage(MessageTarget target, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result,
                          int timeoutMs = -1);

// Whether the caller is the thread that made the first target (the main
// thread); before any target exists, the thread that asks first.
bool IsMainThread();

}  // namespace plat
