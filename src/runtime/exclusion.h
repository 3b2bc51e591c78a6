#pragma once
// The program's lock: one or more auto-reset events taken all together.
// Every wait has a time-out after which the caller goes on as if it held the
// lock (and still unlocks), so a hung holder delays others but never blocks
// them for good. Not recursive.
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
    // Signals every event; the result of the last signal (1).
    int Unlock();
    // Signals one event; an index outside the lock throws
    // KOV_EGeneralException(GENERAL_ERR_INDEX).
    int UnlockOne(int index);

private:
    std::vector<std::unique_ptr<plat::Event>> m_events;
    std::vector<plat::Event*> m_view;  // the same events, as WaitAll takes them
};

// Holds a KOV_CExclusion for the length of a scope. Like every holder of the
// lock it goes on after the lock's time-out and signals it again at the end.
class ExclusionGuard {
public:
    explicit ExclusionGuard(KOV_CExclusion& lock) : m_lock(lock) { m_lock.Lock(); }
    ~ExclusionGuard() { m_lock.Unlock(); }
    ExclusionGuard(const ExclusionGuard&) = delete;
    ExclusionGuard& operator=(const ExclusionGuard&) = delete;

private:
    KOV_CExclusion& m_lock;
};
