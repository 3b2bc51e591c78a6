#include "runtime/timerPacer.h"

#include <mutex>

namespace {
std::mutex g_pacerLock;
std::shared_ptr<KOV_ITimerPacer> g_pacer;  // guarded by g_pacerLock
}  // namespace

void SetTimerPacer(std::shared_ptr<KOV_ITimerPacer> pacer) {
    std::lock_guard lk(g_pacerLock);
    g_pacer = std::move(pacer);
}

std::shared_ptr<KOV_ITimerPacer> GetTimerPacer() {
    std::lock_guard lk(g_pacerLock);
    return g_pacer;
}
