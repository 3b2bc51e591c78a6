#pragma once
// A fixed ring of trace records that any thread adds to without a lock and
// without waiting, and one reader at a time drains. A thread timed to the
// millisecond must not wait for another one that is writing its own record:
// with a lock around the file, a record panel's thread preempted while
// writing its line held up the movie panel's next step. A full ring drops
// the record and counts it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace plat {

struct TraceRecord {
    long long micros = 0;  // monotonic clock
    uint32_t thread = 0;
    int step = 0;
    long value = 0;
    long extra = 0;
};

class TraceRing {
public:
    // capacity: rounded up to a power of two.
    explicit TraceRing(size_t capacity);
    TraceRing(const TraceRing&) = delete;
    TraceRing& operator=(const TraceRing&) = delete;

    // Any thread; false when the ring was full and the record dropped.
    bool Add(const TraceRecord& record);
    // Hands every record added and complete so far to take, in the order
    // they were added, and frees their cells; returns how many. A record
    // still being written ends the batch: it comes with the next one.
    template <class Take>
    size_t Drain(Take take) {
        std::lock_guard reader(m_readerLock);
        size_t taken = 0;
        for (;; ++m_next, ++taken) {
            Cell& cell = m_cells[m_next & m_mask];
            if (cell.seq.load(std::memory_order_acquire) != m_next + 1) return taken;
            take(cell.record);
            cell.seq.store(m_next + m_mask + 1, std::memory_order_release);
        }
    }
    uint64_t Dropped() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    // A cell is free for the writer of position p when its seq is p, and
    // holds that writer's record once its seq is p + 1.
    struct Cell {
        std::atomic<uint64_t> seq{0};
        TraceRecord record;
    };
    const uint64_t m_mask;
    const std::unique_ptr<Cell[]> m_cells;
    std::atomic<uint64_t> m_dropped{0};
    alignas(64) std::atomic<uint64_t> m_claimed{0};  // the writers' next position

    std::mutex m_readerLock;  // guards what follows; the writers never take it
    uint64_t m_next = 0;
};

}  // namespace plat
