#pragma once
// The program's lock: one or more auto-reset events taken all together.
// Lock and LockTimeout give up after their time-out; a caller that uses them
// for liveness (a command that is then not queued) must not touch guarded data
// or unlock when they answer -1. Where the lock guards data, LockWait (and
// ExclusionGuard) wait until the lock is held, logging each stalled time-out,
// since going on unlocked would race. Not recursive.
#include "platform/event.h"

#include <memory>
#include <vector>

constexpr int EXCLUSION_TIMEOUT_MS = 1000;

class KOV_CExclusion {
public:
    KOV_CExclusion();
    // n events, taken together; fewer than one is taken as one.
    explicit KOV_CExclusion(int n);
    virtual ~KOV_CExclusion();
    KOV_CExclusion(const KOV_CExclusion&) = delete;
    KOV_CExclusion& operator=(const KOV_CExclusion&) = delete;

    // 0 when every event was taken within EXCLUSION_TIMEOUT_MS, else -1.
    int Lock();
    // 0 when taken within ms (0 = try once), else -1.
    int LockTimeout(int ms);
    // Waits until every event is taken; each EXCLUSION_TIMEOUT_MS that passes
    // leaves a warning naming what (a short text) stalls.
    void LockWait(const char* what = "lock");
    // Signals every event; the result of the last signal (1).
    int Unlock();
    // Signals one event; an index outside the lock throws
    // KOV_EGeneralException(GENERAL_ERR_INDEX).
    int UnlockOne(int index);

private:
    std::vector<std::unique_ptr<plat::Event>> m_events;
    std::vector<plat::Event*> m_view;  // the same events, as WaitAll takes them
};

// Holds a KOV_CExclusion for the length of a scope: waits until it is held
// (LockWait), so the guarded data is never touched unlocked.
class ExclusionGuard {
public:
    explicit ExclusionGuard(KOV_CExclusion& lock, const char* what = "lock") : m_lock(lock) { m_lock.LockWait(what); }
    ~ExclusionGuard() { m_lock.Unlock(); }
    ExclusionGuard(const ExclusionGuard&) = delete;
    ExclusionGuard& operator=(const ExclusionGuard&) = delete;

private:
    KOV_CExclusion& m_lock;
};
