#pragma once
// The hold of the long jobs (tool jobs, card scans, card deletions) that the
// whole-program tests ask for through the test control channel, so that a
// card can go away while a job is surely half done. Off unless asked for:
// then every step of a job after the first few waits until that job is
// cancelled or the hold is let go. Any thread.
#include <functional>

// From now on `passing` more steps go on, and every later one waits.
void HoldJobSteps(int passing);
// Every waiting step goes on, and no later one waits.
void ReleaseJobSteps();
// Waits until at least count steps wait; false after timeoutMs.
bool WaitForHeldJobSteps(int count, int timeoutMs);
// A job's step: returns at once while nothing is held; else, past the
// passing steps, waits until cancelled() answers true (asked again at every
// WakeJobSteps) or the hold is let go. cancelled() must not take locks.
void JobStep(const std::function<bool()>& cancelled);
// A job was cancelled: the waiting steps ask their cancelled() again.
void WakeJobSteps();
