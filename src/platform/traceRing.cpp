/*
 * Writers claim a position by advancing m_claimed, fill its cell, then publish it through the
 * cell's seq, which Drain checks before reading.
 */
#include "platform/traceRing.h"

#include <bit>

namespace plat {

// Capacity 5 gives 8 cells and mask 7. With a single cell, p + 1 would mean both filled and free
// for the next lap.
TraceRing::TraceRing(size_t capacity)
    : m_mask(std::bit_ceil(capacity < 2 ? size_t{2} : capacity) - 1), m_cells(new Cell[m_mask + 1]) {
    for (uint64_t i = 0; i <= m_mask; ++i) m_cells[i].seq.store(i, std::memory_order_relaxed);
}

bool TraceRing::Add(const TraceRecord& record) {
    uint64_t pos = m_claimed.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = m_cells[pos & m_mask];
        const uint64_t seq = cell.seq.load(std::memory_order_acquire);
        const auto ahead = static_cast<int64_t>(seq - pos);
        if (ahead == 0) {
            if (m_claimed.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                cell.record = record;
                // Release makes the whole record visible to Drain's acquire load.
                cell.seq.store(pos + 1, std::memory_order_release);
                return true;
            }
        } else if (ahead < 0) {
            // the cell still holds a record a ring ago: the reader is that far behind
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            pos = m_claimed.load(std::memory_order_relaxed);
        }
    }
}

}  // namespace plat
