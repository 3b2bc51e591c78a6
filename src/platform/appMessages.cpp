/*
 * Carries messages from other threads to handlers run by the GLib main loop. Posts and sends join
 * one queue and wake the loop; Dispatch calls the handlers in order, and Finish releases a waiting
 * sender through its SendState. One lock guards the shared state and is not held while a handler
 * runs, so handlers may post, send or change targets. The first thread to call IsMainThread or
 * AddMessageTarget is taken as the main one, so that call belongs on the thread that runs the
 * loop.
 */
#include "platform/appMessages.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace plat {
namespace {

// Shared between a waiting sender and the main loop, so a sender that gave
// up never frees what a late handler writes.
struct SendState {
    bool done = false;
    // Still false once done is set when the target went away; the sender then gets NoTarget.
    bool handled = false;
    LRESULT result = 0;
};

struct Message {
    MessageTarget target;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<SendState> send;  // null for a posted message
};

struct Hub {
    std::mutex lock;
    std::condition_variable sendDone;
    // Guarded by lock:
    std::map<MessageTarget, std::shared_ptr<MessageHandler>> targets;
    std::deque<Message> queue;
    MessageTarget nextTarget = 1;
    GSource* source = nullptr;
    std::thread::id mainThread;
    bool mainKnown = false;
};

Hub& TheHub() {
    static Hub* hub = new Hub;  // lives to the end: threads may post during exit
    return *hub;
}

void Finish(Hub& hub, const std::shared_ptr<SendState>& send, bool handled, LRESULT result) {
    // A posted message has nobody waiting.
    if (!send) return;
    {
        std::lock_guard<std::mutex> guard(hub.lock);
        send->done = true;
        send->handled = handled;
        send->result = result;
    }
    // All senders share this condition, so each must wake and check its own done flag.
    hub.sendDone.notify_all();
}

gboolean Prepare(GSource*, gint* timeout) {
    *timeout = -1;
    // The timeout of -1 sets no limit on the loop's sleep, so a newly queued message needs a Wake.
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    return !hub.queue.empty();
}

// Asked after the poll, since a message may have arrived while the loop slept.
gboolean Check(GSource*) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    return !hub.queue.empty();
}

// Delivers what was queued when it started; messages queued by the handlers
// wait for the next round, so other sources (drawing, input) get their turn.
gboolean Dispatch(GSource*, GSourceFunc, gpointer) {
    Hub& hub = TheHub();
    size_t count;
    {
        std::lock_guard<std::mutex> guard(hub.lock);
        count = hub.queue.size();
    }
    for (size_t i = 0; i < count; ++i) {
        Message message;
        std::shared_ptr<MessageHandler> handler;
        {
            std::lock_guard<std::mutex> guard(hub.lock);
            // A nested loop inside a handler, or RemoveMessageTarget, may have taken messages that
            // were counted above.
            if (hub.queue.empty()) break;
            message = std::move(hub.queue.front());
            hub.queue.pop_front();
            auto found = hub.targets.find(message.target);
            // The shared pointer keeps the handler alive if its target is removed while it runs.
            if (found != hub.targets.end()) handler = found->second;
        }
        if (!handler) {
            // The sender has to be released here too, or it would go on waiting.
            Finish(hub, message.send, false, 0);
            continue;
        }
        LRESULT result = (*handler)(message.message, message.wParam, message.lParam);
        Finish(hub, message.send, true, result);
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_funcs = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};

// The caller holds hub.lock. Later calls change nothing.
void NoteMainThread(Hub& hub) {
    if (!hub.mainKnown) {
        hub.mainThread = std::this_thread::get_id();
        hub.mainKnown = true;
    }
}

// Called without hub.lock, which it takes itself and which cannot be taken twice.
void Wake(Hub& hub) {
    GSource* source;
    {
        std::lock_guard<std::mutex> guard(hub.lock);
        source = hub.source;
    }
    if (source) g_main_context_wakeup(g_source_get_context(source));
}

}  // namespace

bool IsMainThread() {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    NoteMainThread(hub);
    return hub.mainThread == std::this_thread::get_id();
}

MessageTarget AddMessageTarget(MessageHandler handler) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    NoteMainThread(hub);
    if (hub.source == nullptr) {
        hub.source = g_source_new(&g_funcs, sizeof(GSource));
        g_source_set_name(hub.source, "travisk app messages");
        // A handler may run a modal dialog (a nested main loop) that lives on
        // the messages queued after its own, such as a progress dialog's.
        g_source_set_can_recurse(hub.source, TRUE);
        g_source_attach(hub.source, nullptr);
    }
    // Numbers count up and are not given out again on removal, so a late message cannot reach a
    // newer target.
    MessageTarget target = hub.nextTarget++;
    hub.targets[target] = std::make_shared<MessageHandler>(std::move(handler));
    return target;
}

// Queued messages go with the target, but a handler that Dispatch has already picked up still runs
// to its end.
void RemoveMessageTarget(MessageTarget target) {
    Hub& hub = TheHub();
    {
        std::lock_guard<std::mutex> guard(hub.lock);
        hub.targets.erase(target);
        for (auto it = hub.queue.begin(); it != hub.queue.end();) {
            if (it->target != target) {
                ++it;
                continue;
            }
            // With handled left false, the waiting sender returns NoTarget.
            if (it->send) it->send->done = true;
            it = hub.queue.erase(it);
        }
    }
    hub.sendDone.notify_all();
}

bool MessageTargetExists(MessageTarget target) {
    Hub& hub = TheHub();
    std::lock_guard<std::mutex> guard(hub.lock);
    return hub.targets.count(target) != 0;
}

// True means queued, not handled: removing the target can still drop the message.
bool PostAppMessage(MessageTarget target, UINT message, WPARAM wParam, LPARAM lParam) {
    Hub& hub = TheHub();
    {
        std::lock_guard<std::mutex> guard(hub.lock);
        if (hub.targets.count(target) == 0) return false;
        hub.queue.push_back(Message{target, message, wParam, lParam, nullptr});
    }
    Wake(hub);
    return true;
}

SendResult SendAppMessage(MessageTarget target, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result,
                          int timeoutMs) {
    Hub& hub = TheHub();
    auto send = std::make_shared<SendState>();
    {
        std::unique_lock<std::mutex> guard(hub.lock);
        auto found = hub.targets.find(target);
        if (found == hub.targets.end()) return SendResult::NoTarget;
        NoteMainThread(hub);
        // Waiting here would block the loop that has to deliver the message, so the handler is
        // called in place, ahead of the queue and without regard to timeoutMs.
        if (hub.mainThread == std::this_thread::get_id()) {
            std::shared_ptr<MessageHandler> handler = found->second;
            guard.unlock();
            LRESULT value = (*handler)(message, wParam, lParam);
            if (result) *result = value;
            return SendResult::Handled;
        }
        hub.queue.push_back(Message{target, message, wParam, lParam, send});
    }
    Wake(hub);
    std::unique_lock<std::mutex> guard(hub.lock);
    // The handler may have finished before this thread waits; testing done first means that signal
    // is not missed.
    auto isDone = [&] { return send->done; };
    // A negative timeout waits without limit.
    if (timeoutMs < 0) {
        hub.sendDone.wait(guard, isDone);
    } else if (!hub.sendDone.wait_for(guard, std::chrono::milliseconds(timeoutMs), isDone)) {
        // The message stays queued and may still be handled; its result then goes into the shared
        // SendState, which nobody reads.
        return SendResult::TimedOut;
    }
    if (!send->handled) return SendResult::NoTarget;
    if (result) *result = send->result;
    return SendResult::Handled;
}

}  // namespace plat
