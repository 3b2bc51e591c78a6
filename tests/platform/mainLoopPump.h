#pragma once
// Runs GLib's default main loop on the test's thread until a condition holds
// or a generous hang guard runs out.
#include <glib.h>

#include <chrono>
#include <functional>

inline bool PumpUntil(const std::function<bool()>& done, int guardSeconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!done()) g_usleep(1000);
    }
    return true;
}

// Blocks until the default main context has something to dispatch, without
// dispatching it: a barrier for "another thread queued work for the loop".
inline bool WaitUntilPending(int guardSeconds = 30) {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        gint priority = 0;
        g_main_context_prepare(context, &priority);
        GPollFD fds[32];
        gint timeout = 0;
        gint count = g_main_context_query(context, priority, &timeout, fds, 32);
        g_poll(fds, count, 1000);  // woken at once when a message is queued
        ready = g_main_context_check(context, priority, fds, count);
    }
    g_main_context_release(context);
    return ready;
}
