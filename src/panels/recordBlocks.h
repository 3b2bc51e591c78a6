#pragma once
// The per-file record lists a G-sensor panel holds, in file order. Each list
// is shared with the record store, so it stays valid while the panel draws
// it, even after the store started a new playlist.
#include "recording/panelRecInfoData.h"

#include <memory>
#include <vector>

class KOV_CRecordBlocks {
public:
    // PANEL_CMD_RECORD_BLOCK: takes the store's list of fileIndex only when it
    // is the next one (the count held); other indexes are ignored.
    void Take(int fileIndex);
    void Clear() { m_lists.clear(); }
    int Count() const { return static_cast<int>(m_lists.size()); }
    const _KOV_SRecInfoList& operator[](int i) const { return *m_lists[static_cast<size_t>(i)]; }
    // True when item (block, index) exists.
    bool Holds(int block, int index) const {
        return block >= 0 && block < Count() && index >= 0 &&
               index < static_cast<int>(m_lists[static_cast<size_t>(block)]->items.size());
    }

private:
    std::vector<std::shared_ptr<const _KOV_SRecInfoList>> m_lists;
};
