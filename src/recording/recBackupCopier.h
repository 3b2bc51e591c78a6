#pragma once
// The backup copy: the selected files of a calendar item copied into a backup
// folder in a recorder family's layout, each whole beside its destination
// before it replaces it, and the list of the files the copies created.

#include <string>
#include <vector>

#include "recording/dataFormatReader.h"

constexpr int COPY_CHUNK_BYTES = 0x100000;

// Where a recorder family's backup puts each file.
class KOV_IBackupLayout {
public:
    // The destination of one file of a backup, or "" when it has none; false
    // when it would not fit REC_PATH_MAX.
    virtual bool MakeDestPath(const _KOV_SRecDayItem& item, const std::wstring& source, const std::wstring& destRoot,
                              std::wstring* out) = 0;
    // Makes the family's folders under destRoot; a folder that cannot be made
    // fails the copies of its files, which say so.
    virtual void MakeDestFolders(const std::wstring& destRoot) = 0;

protected:
    ~KOV_IBackupLayout() = default;
};

class KOV_CRecBackupCopier {
public:
    // Copies the selected files of item under destRoot where layout puts them;
    // answers and reports as KOV_IDataFormatReader::CopySelected.
    int CopySelected(KOV_IBackupLayout& layout, const _KOV_SRecDayItem* item, const wchar_t* destRoot, int overwrite,
                     wchar_t* existing, int capacity, CopyProgressFn progress, void* user);
    // Deletes the files the copies created (never one that existed before);
    // the list is kept.
    void RemoveCreatedFiles(RemoveProgressFn progress, void* user) const;
    // Forgets the files the copies created (they stay on disk).
    void ClearCreatedFiles() { m_createdFiles.clear(); }
    const std::vector<std::wstring>& CreatedFiles() const { return m_createdFiles; }

private:
    int CopyOne(const _KOV_SRecDayItem& item, const std::wstring& source, const std::wstring& dest,
                std::vector<char>& buffer, int doneKB, int* fileKB, CopyProgressFn progress, void* user);

    std::vector<std::wstring> m_createdFiles;
};
