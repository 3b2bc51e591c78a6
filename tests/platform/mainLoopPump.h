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
