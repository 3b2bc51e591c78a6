#pragma once
// Holds a KOV_CExclusion for the length of a scope.
#include "runtime/exclusion.h"

class ExclusionGuard {
public:
    explicit ExclusionGuard(KOV_CExclusion& lock) : m_lock(lock) { m_lock.Lock(); }
    ~ExclusionGuard() { m_lock.Unlock(); }
    ExclusionGuard(const ExclusionGuard&) = delete;
    ExclusionGuard& operator=(const ExclusionGuard&) = delete;

private:
    KOV_CExclusion& m_lock;
};
