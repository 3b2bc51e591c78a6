#pragma once
// The process-wide store of data records of the recording being played: one
// list of records per playlist file, and the current record (the frame on
// screen or the log sample just delivered), double-buffered so that the
// player's thread never waits for a reader to parse.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "recording/recInfo.h"

// One stored record with its place in the playlist.
struct _KOV_SRecInfoItem {
    int playlistTime = 0;  // ms from the start of the playlist
    int fileTime = 0;      // ms from the start of the file
    int sequence = 0;      // counts the items appended since the playlist began
    int fileIndex = 0;
    int index = 0;  // in the file's list
    _KOV_SRecInfo record;
};

// One file's records, in time order.
struct _KOV_SRecInfoList {
    std::vector<_KOV_SRecInfoItem> items;
    int duration = 0;  // ms
    int fileIndex = 0;
};

// One half of the current-record buffer.
struct _KOV_SRecInfoSlot {
    std::vector<unsigned char> raw;  // the raw frame; capacity grows as needed
    int rawLength = 0;
    int playlistTime = 0;
    int fileTime = 0;
    _KOV_SRecInfoItem item;
    int parsed = 0;   // item.record holds the raw frame parsed
    int located = 0;  // item's file index, index and sequence are set
};

// Who is told when a new playlist starts whether it has positions at all (the
// panel owner, which passes it on to its map panel when it has one).
class KOV_IRecInfoOwner {
public:
    virtual ~KOV_IRecInfoOwner() = default;
    virtual void PostMapEnable(int hasPosition) = 0;
};

class KOV_CPanelRecInfoData {
public:
    KOV_CPanelRecInfoData();
    virtual ~KOV_CPanelRecInfoData();
    KOV_CPanelRecInfoData(const KOV_CPanelRecInfoData&) = delete;
    KOV_CPanelRecInfoData& operator=(const KOV_CPanelRecInfoData&) = delete;

    void SetOwner(KOV_IRecInfoOwner* owner);

    // --- file lists (one building thread at a time) ---
    // Starts the list of a file; file index 0 begins a new playlist (all lists
    // dropped, sequence counter reset). An uncommitted list is dropped. Resets
    // the current record.
    void BeginFileList(int fileIndex, int durationMs);
    int GetPendingCount();
    // Parse the frame / take the record and append it to the list being built.
    // Without a list being built the record is dropped.
    void AppendFrame(int fileIndex, int playlistTimeMs, int fileTimeMs, const void* frame, int length);
    void AppendRecord(int fileIndex, int playlistTimeMs, int fileTimeMs, const _KOV_SRecInfo* record);
    // Hands the list being built to the readers; it can no longer change, and
    // appends are dropped until the next BeginFileList.
    void CommitFileList();
    // The committed list at that position, or null. Readers share ownership, so
    // the list stays valid while they hold it, even across a new playlist.
    std::shared_ptr<const _KOV_SRecInfoList> GetFileList(int index);
    // Drops every list, including the one being built.
    void ClearAll();

    // --- current record (one writing thread at a time; any number of readers) ---
    // Copies the raw frame; parsing waits for the first reader.
    void SetCurrentFrame(const void* frame, int length, int playlistTimeMs, int fileTimeMs);
    void SetCurrentRecord(const _KOV_SRecInfo* record, int playlistTimeMs, int fileTimeMs);
    // The current record, parsed (once) and located in the lists.
    void GetCurrentRecord(_KOV_SRecInfoItem* out);
    // Copies at most 511 bytes of the current raw frame and a NUL into a buffer
    // of 512 bytes; returns the number of bytes copied.
    int GetCurrentFrameText(char* buffer);

    // Locates an item by playlist time, starting from where it was located last.
    void LocateItem(int playlistTimeMs, _KOV_SRecInfoItem* item);
    void FindItemByTime(int playlistTimeMs, _KOV_SRecInfoItem* item);

    // How many data frames the store has parsed (appends and current records).
    long ParseCount() const { return m_parseCount.load(std::memory_order_relaxed); }

private:
    using ListSet = std::vector<std::shared_ptr<const _KOV_SRecInfoList>>;

    void Append(int fileIndex, int playlistTimeMs, int fileTimeMs, const _KOV_SRecInfo& record);
    void Publish();  // with m_writeLock held
    ListSet SnapshotLists();
    static void FindByTime(const ListSet& lists, int playlistTimeMs, _KOV_SRecInfoItem* item);
    static void ResetSlot(_KOV_SRecInfoSlot& slot);
    void Parse(const void* frame, int length, _KOV_SRecInfo* out);

    std::atomic<KOV_IRecInfoOwner*> m_owner{nullptr};

    // Lists. The lock is held only for short copies, never while parsing.
    std::mutex m_listLock;
    ListSet m_lists;
    int m_sequence = 0;
    std::shared_ptr<_KOV_SRecInfoList> m_building;

    // Current record. m_writeLock serialises writers (and the reset by
    // BeginFileList) without ever blocking readers; m_currentLock guards the
    // read index and everything a reader does to the read slot.
    std::mutex m_writeLock;
    std::mutex m_currentLock;
    _KOV_SRecInfoSlot m_slots[2];
    int m_writeIndex = 0;
    int m_readIndex = 0;

    std::atomic<long> m_parseCount{0};
};

// The one store of the process.
KOV_CPanelRecInfoData& PanelRecInfoData();
