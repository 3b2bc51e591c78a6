/*
 * Adds a file's record list when its index is next in order; a list the store lacks changes
 * nothing.
 */
#include "panels/recordBlocks.h"

void KOV_CRecordBlocks::Take(int fileIndex) {
    if (fileIndex != Count()) return;
    std::shared_ptr<const _KOV_SRecInfoList> list = PanelRecInfoData().GetFileList(fileIndex);
    if (list) m_lists.push_back(std::move(list));
}
