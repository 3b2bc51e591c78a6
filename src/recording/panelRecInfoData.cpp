/*
 * Keeps the records of a playlist in one list per file and, apart from them, the current record in
 * two slots. Lists are filled between BeginFileList and CommitFileList; a committed list no longer
 * changes, so readers search it through copied pointers without holding a lock. A writer fills one
 * slot and Publish swaps the two; the first reader then parses the raw frame and finds its place
 * in the lists, and later readers get the stored answer. Where locks nest, the order is
 * m_writeLock, m_currentLock, m_listLock; new code has to keep it or risk a deadlock.
 */
#include "recording/panelRecInfoData.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/diagLog.h"

KOV_CPanelRecInfoData::KOV_CPanelRecInfoData() {
    // The writer fills the write slot without the current lock, so the two
    // indexes must differ from the start.
    m_writeIndex = 0;
    m_readIndex = 1;
}

KOV_CPanelRecInfoData::~KOV_CPanelRecInfoData() = default;

KOV_CPanelRecInfoData& PanelRecInfoData() {
    static KOV_CPanelRecInfoData store;
    return store;
}

void KOV_CPanelRecInfoData::SetOwner(KOV_IRecInfoOwner* owner) { m_owner.store(owner); }

// The counter is relaxed because it orders no other data. GetCurrentRecord calls this with
// m_currentLock held.
void KOV_CPanelRecInfoData::Parse(const void* frame, int length, _KOV_SRecInfo* out) {
    ParseDataFrame(frame, length, out);
    m_parseCount.fetch_add(1, std::memory_order_relaxed);
}

void KOV_CPanelRecInfoData::ResetSlot(_KOV_SRecInfoSlot& slot) {
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<unsigned char>().swap(slot.raw);
    slot.rawLength = 0;
    slot.parsed = 0;
    slot.located = 0;
    // With -1 as the file index, LocateItem skips its walk from the last place, which belonged to
    // the old lists, and searches by time.
    slot.item.fileIndex = -1;
    slot.item.index = -1;
}

void KOV_CPanelRecInfoData::BeginFileList(int fileIndex, int durationMs) {
    auto list = std::make_shared<_KOV_SRecInfoList>();
    list->duration = durationMs;
    list->fileIndex = fileIndex;
    {
        std::lock_guard lock(m_listLock);
        if (fileIndex == 0) {
            m_lists.clear();
            // The counter restarts only with file 0, so sequence numbers run on across the files
            // of a playlist.
            m_sequence = 0;
        }
        m_building = std::move(list);  // an uncommitted list goes here
    }
    // The writer may be filling its slot right now on another thread: wait for
    // it rather than free the block under it.
    std::lock_guard write(m_writeLock);
    // Both slots are reset, and one of them is the read slot, so readers have to be kept out as
    // well as the writer.
    std::lock_guard current(m_currentLock);
    ResetSlot(m_slots[0]);
    ResetSlot(m_slots[1]);
}

int KOV_CPanelRecInfoData::GetPendingCount() {
    std::lock_guard lock(m_listLock);
    return m_building ? static_cast<int>(m_building->items.size()) : 0;
}

void KOV_CPanelRecInfoData::AppendFrame(int fileIndex, int playlistTimeMs, int fileTimeMs, const void* frame,
                                        int length) {
    _KOV_SRecInfo record;
    Parse(frame, length, &record);
    Append(fileIndex, playlistTimeMs, fileTimeMs, record);
}

void KOV_CPanelRecInfoData::AppendRecord(int fileIndex, int playlistTimeMs, int fileTimeMs,
                                         const _KOV_SRecInfo* record) {
    Append(fileIndex, playlistTimeMs, fileTimeMs, record ? *record : _KOV_SRecInfo{});
}

// The sequence counts through the playlist, the index within one file: after three records in file
// 0 (sequence 0 to 2), the first record of file 1 gets sequence 3 and index 0.
void KOV_CPanelRecInfoData::Append(int fileIndex, int playlistTimeMs, int fileTimeMs, const _KOV_SRecInfo& record) {
    bool firstOfPlaylist = false;
    {
        std::lock_guard lock(m_listLock);
        if (!m_building) return;
        auto& items = m_building->items;
        firstOfPlaylist = fileIndex == 0 && items.empty();
        _KOV_SRecInfoItem item;
        item.playlistTime = playlistTimeMs;
        item.fileTime = fileTimeMs;
        item.sequence = m_sequence++;
        item.fileIndex = fileIndex;
        item.index = static_cast<int>(items.size());
        item.record = record;
        items.push_back(item);
    }
    // The owner is called after m_listLock is released, so it may call back into the store without
    // deadlocking on that lock.
    if (!firstOfPlaylist) return;
    if (KOV_IRecInfoOwner* owner = m_owner.load()) {
        owner->PostMapEnable((record.validBits & REC_VALID_POSITION) ? 1 : 0);
    }
}

void KOV_CPanelRecInfoData::CommitFileList() {
    std::lock_guard lock(m_listLock);
    if (!m_building) return;
    // LocateItem takes an item's file index as a position in m_lists, so files have to be
    // committed in the order 0, 1, 2 with no gaps.
    m_lists.push_back(std::move(m_building));
    m_building.reset();
}

std::shared_ptr<const _KOV_SRecInfoList> KOV_CPanelRecInfoData::GetFileList(int index) {
    std::lock_guard lock(m_listLock);
    if (index < 0 || index >= static_cast<int>(m_lists.size())) return nullptr;
    return m_lists[index];
}

void KOV_CPanelRecInfoData::ClearAll() {
    ListSet dropped;
    std::shared_ptr<_KOV_SRecInfoList> building;
    {
        std::lock_guard lock(m_listLock);
        dropped.swap(m_lists);
        building.swap(m_building);
    }
    // Lists nobody else holds are freed here, outside the lock.
}

// Copies the pointers, not the records. The shared ownership keeps the lists alive for the caller
// even if BeginFileList or ClearAll drops them meanwhile.
KOV_CPanelRecInfoData::ListSet KOV_CPanelRecInfoData::SnapshotLists() {
    std::lock_guard lock(m_listLock);
    return m_lists;
}

void KOV_CPanelRecInfoData::Publish() {
    {
        // A reader holds this lock while it works on the read slot, so the swap waits until that
        // slot is free to become the next write slot. With write 0 and read 1, the result is read
        // 0 and write 1.
        std::lock_guard lock(m_currentLock);
        m_readIndex = m_writeIndex;
    }
    m_writeIndex ^= 1;
}

void KOV_CPanelRecInfoData::SetCurrentFrame(const void* frame, int length, int playlistTimeMs, int fileTimeMs) {
    if (!frame || length < 0) length = 0;
    std::lock_guard write(m_writeLock);
    _KOV_SRecInfoSlot& slot = m_slots[m_writeIndex];
    // The block only grows. After a 300-byte frame, a 100-byte one leaves the size at 300, and
    // rawLength alone tells how many bytes count.
    if (slot.raw.size() < static_cast<size_t>(length)) {
        try {
            slot.raw.resize(length);
        } catch (const std::bad_alloc&) {
            LOG_WARN("recInfo", "no memory for a %d-byte data frame; the previous record stays", length);
            // Nothing but the allocation has been tried yet and the indexes are unchanged, so
            // readers still get the last published slot.
            return;  // keep showing the previous record
        }
    }
    if (length > 0) std::memcpy(slot.raw.data(), frame, length);
    slot.rawLength = length;
    slot.playlistTime = playlistTimeMs;
    slot.fileTime = fileTimeMs;
    slot.parsed = 0;
    slot.located = 0;
    Publish();
}

void KOV_CPanelRecInfoData::SetCurrentRecord(const _KOV_SRecInfo* record, int playlistTimeMs, int fileTimeMs) {
    std::lock_guard write(m_writeLock);
    _KOV_SRecInfoSlot& slot = m_slots[m_writeIndex];
    slot.item.record = record ? *record : _KOV_SRecInfo{};
    slot.playlistTime = playlistTimeMs;
    slot.fileTime = fileTimeMs;
    slot.item.playlistTime = playlistTimeMs;
    slot.item.fileTime = fileTimeMs;
    // Marked as parsed so that GetCurrentRecord does not overwrite the record from the slot's raw
    // bytes. That is also why the item's times are set here and not left to the reader.
    slot.parsed = 1;
    slot.located = 0;
    Publish();
}

void KOV_CPanelRecInfoData::GetCurrentRecord(_KOV_SRecInfoItem* out) {
    std::lock_guard lock(m_currentLock);
    _KOV_SRecInfoSlot& slot = m_slots[m_readIndex];
    if (!slot.parsed) {
        Parse(slot.raw.data(), slot.rawLength, &slot.item.record);
        slot.item.playlistTime = slot.playlistTime;
        slot.item.fileTime = slot.fileTime;
        slot.parsed = 1;
    }
    // The item still holds the place found when this slot was last located, which LocateItem uses
    // as its starting point.
    if (!slot.located) {
        LocateItem(slot.playlistTime, &slot.item);
        slot.located = 1;
    }
    *out = slot.item;
}

int KOV_CPanelRecInfoData::GetCurrentFrameText(char* buffer) {
    constexpr int kMax = 511;
    std::lock_guard lock(m_currentLock);
    const _KOV_SRecInfoSlot& slot = m_slots[m_readIndex];
    const int n = std::min(slot.rawLength, kMax);
    if (n > 0) std::memcpy(buffer, slot.raw.data(), n);
    buffer[n] = '\0';
    return n;
}

void KOV_CPanelRecInfoData::LocateItem(int playlistTimeMs, _KOV_SRecInfoItem* item) {
    const ListSet lists = SnapshotLists();
    if (lists.empty()) {
        item->fileIndex = item->index = item->sequence = -1;
        return;
    }
    // Playing forward, the record is at or just after where it was last time.
    const int count = static_cast<int>(lists.size());
    const int i = item->fileIndex;
    if (i >= 0 && i < count) {
        const int a = std::max(item->index, 0);
        const auto& here = lists[i]->items;
        if (a < static_cast<int>(here.size())) {
            const int q = here[a].playlistTime;
            if (q == playlistTimeMs) return;
            // The walk is taken only for a step forward of at most one file duration; a step back
            // or a longer jump goes to the search by time. The subtraction is done in 64 bits so
            // that distant times cannot overflow.
            if (q < playlistTimeMs && static_cast<int64_t>(playlistTimeMs) - q <= lists[i]->duration) {
                // Only the first file starts at the old index; the files after it are read from
                // their first record.
                for (int f = i, start = a; f < count; ++f, start = 0) {
                    const auto& items = lists[f]->items;
                    for (int k = start; k < static_cast<int>(items.size()); ++k) {
                        if (items[k].playlistTime >= playlistTimeMs) {
                            item->fileIndex = f;
                            item->index = k;
                            item->sequence = items[k].sequence;
                            return;
                        }
                    }
                }
                // Past the last stored record: the search by time gives the last
                // record of the file that holds t, not a stale place.
            }
        }
    }
    FindByTime(lists, playlistTimeMs, item);
}

void KOV_CPanelRecInfoData::FindItemByTime(int playlistTimeMs, _KOV_SRecInfoItem* item) {
    FindByTime(SnapshotLists(), playlistTimeMs, item);
}

// Adds up durations to find the file, then searches its records, which must be sorted by playlist
// time. With files of 60000 and 30000 ms, time 70000 passes the first sum and falls under the
// second, 90000; time 60000 also belongs to the second file. An empty file or a time past the end
// leaves the indexes at -1.
void KOV_CPanelRecInfoData::FindByTime(const ListSet& lists, int playlistTimeMs, _KOV_SRecInfoItem* item) {
    item->fileIndex = item->index = item->sequence = -1;
    int64_t sum = 0;
    for (const auto& list : lists) {
        sum += list->duration;
        if (sum <= playlistTimeMs) continue;
        const auto& items = list->items;
        if (items.empty()) return;
        auto it = std::lower_bound(items.begin(), items.end(), playlistTimeMs,
                                   [](const _KOV_SRecInfoItem& a, int t) { return a.playlistTime < t; });
        // The time lies after the file's last record but still within its duration, so the last
        // record is taken.
        if (it == items.end()) --it;
        item->fileIndex = list->fileIndex;
        item->index = static_cast<int>(it - items.begin());
        item->sequence = it->sequence;
        return;
    }
}
