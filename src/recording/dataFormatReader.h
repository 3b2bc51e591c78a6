#pragma once
// A folder reader: knows the folder layout and file names of one recorder
// family. It turns a card or backup folder into the recording calendar, parses
// data frames, and copies the selected files of a calendar item into a backup
// folder in the card's own layout.
//
// A reader is used by one thread at a time; only Cancel may come from another.

#include <memory>

#include "recording/recCalendar.h"
#include "recording/recInfo.h"

// Answers of CopySelected.
constexpr int COPY_RESULT_OK = 0;         // every selected file copied
constexpr int COPY_RESULT_EXISTS = 1;     // a destination exists and overwrite is 0: nothing copied
constexpr int COPY_RESULT_CANCELLED = 2;  // the progress callback answered 0
constexpr int COPY_RESULT_FAILED = 3;     // memory, open, read, write, refused or over-long destination

// Answers of ReadAll.
constexpr int READALL_DONE = 0;
constexpr int READALL_CANCELLED = 2;

// Scan progress: (user, total units, done units).
using ReadProgressFn = void (*)(void* user, int total, int done);
// Copy progress: (user, size of the current file in KB, KB done); 0 cancels.
using CopyProgressFn = int (*)(void* user, int fileKB, int doneKB);
// Taking back a backup: (user, number of files, 1-based index).
using RemoveProgressFn = void (*)(void* user, int count, int index);

class KOV_IDataFormatReader {
public:
    virtual ~KOV_IDataFormatReader() = default;
    // Scans root into calendar (emptied first). READALL_DONE or
    // READALL_CANCELLED; on READALL_CANCELLED the calendar is left empty.
    // Flat lists, used days, sorting and lanes are the caller's.
    virtual int ReadAll(const wchar_t* root, _KOV_SRecCalendar* calendar, ReadProgressFn progress, void* user) = 0;
    // Asks a running scan to stop at its next progress step; any thread. A
    // cancel given just before ReadAll stops that scan.
    virtual void Cancel() = 0;
    virtual void ParseDataFrame(const void* frame, int length, _KOV_SRecInfo* out) = 0;
    // Forgets the files the last CopySelected created (they stay on disk).
    virtual void ClearCreatedFiles() = 0;
    // Copies the selected files of item under destRoot in the card layout.
    // On COPY_RESULT_EXISTS the existing destination's path is written to
    // existing (capacity characters with the NUL; may be null).
    virtual int CopySelected(const _KOV_SRecDayItem* item, const wchar_t* destRoot, int overwrite, wchar_t* existing,
                             int capacity, CopyProgressFn progress, void* user) = 0;
    virtual void FreeCreatedFiles() = 0;
    // Deletes the files created by the last CopySelected calls (never a file
    // that existed before); the list is kept. Answers 0.
    virtual int RemoveCreatedFiles(RemoveProgressFn progress, void* user) = 0;
};

// The reader every scan and backup uses (the first recorder family); the
// caller owns it. Null when memory runs out.
KOV_IDataFormatReader* CreateDataFormatReader();
