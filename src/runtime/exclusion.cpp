/*
 * Builds a lock from auto-reset events that start signalled: taking it consumes all of them in one
 * wait, and unlocking sets them again.
 */
#include "runtime/exclusion.h"

#include "runtime/diagLog.h"
#include "runtime/exceptions.h"

KOV_CExclusion::KOV_CExclusion() : KOV_CExclusion(1) {}

KOV_CExclusion::KOV_CExclusion(int n) {
    const int count = n < 1 ? 1 : n;
    for (int i = 0; i < count; ++i) {
        m_events.push_back(std::make_unique<plat::Event>(false, true));
        m_view.push_back(m_events.back().get());
    }
}

KOV_CExclusion::~KOV_CExclusion() = default;

int KOV_CExclusion::Lock() { return LockTimeout(EXCLUSION_TIMEOUT_MS); }

int KOV_CExclusion::LockTimeout(int ms) {
    // As an unsigned wait a negative time-out would become very long, so it counts as 0, a single
    // try.
    const uint32_t wait = ms < 0 ? 0u : static_cast<uint32_t>(ms);
    return plat::WaitAll(m_view, wait) ? 0 : -1;
}

void KOV_CExclusion::LockWait(const char* what) {
    // Each failed try adds one time-out to the total: the third warning reports 3 * 1000 = 3000
    // ms.
    for (int stalls = 1; LockTimeout(EXCLUSION_TIMEOUT_MS) != 0; ++stalls) {
        LOG_WARN("lock", "%s still held by another thread after %d ms; waiting on", what,
                 stalls * EXCLUSION_TIMEOUT_MS);
    }
}

int KOV_CExclusion::Unlock() {
    for (plat::Event* e : m_view) e->Set();
    return 1;
}

int KOV_CExclusion::UnlockOne(int index) {
    if (index < 0 || index >= static_cast<int>(m_view.size())) throw KOV_EGeneralException(GENERAL_ERR_INDEX);
    m_view[static_cast<size_t>(index)]->Set();
    return 1;
}
