#pragma once
// Files and directories of our FAT module: 8.3 names (code page 932 double-byte
// names allowed), path walking, listing with wildcard patterns, reading,
// writing, seeking, stat, unlink and mkdir. Paths are wide strings holding one
// name byte per character (a double-byte character is two characters); a
// character above 0xFF cannot be a name byte and makes the name invalid.
// Every call takes the volume's lock for its whole run and answers a FatResult.
#include <cstddef>
#include <cstdint>

#include "recording/fat/fatVolume.h"

// Open modes.
constexpr uint8_t FAT_MODE_OPEN_EXISTING = 0x00;
constexpr uint8_t FAT_MODE_READ = 0x01;
constexpr uint8_t FAT_MODE_WRITE = 0x02;
constexpr uint8_t FAT_MODE_CREATE_NEW = 0x04;
constexpr uint8_t FAT_MODE_CREATE_ALWAYS = 0x08;
constexpr uint8_t FAT_MODE_OPEN_ALWAYS = 0x10;

constexpr size_t FAT_PATTERN_LIMIT = 260;  // characters, the terminating zero included
constexpr uint16_t FAT_NO_ENTRY = 0xFFFF;  // an object that names a directory itself

struct _KOV_SFatFile {
    _KOV_SFatVolume* volume;  // null when not open
    uint16_t mountId;
    uint8_t flags;  // mode bits, plus written 0x20 and buffer dirty 0x40
    uint8_t error;  // a sticky FAT_ERR_INTERNAL or FAT_ERR_DISK
    uint32_t pointer;
    uint32_t size;
    uint32_t startCluster;  // 0 when the file has no cluster
    uint32_t currentCluster;
    uint32_t bufferedSector;  // 0 when the buffer holds nothing
    uint32_t entrySector;
    uint16_t entry;  // offset of the directory entry in the entry's sector
    uint8_t buffer[FAT_MAX_SECTOR_SIZE];
};

struct _KOV_SFatDir {
    _KOV_SFatVolume* volume;
    uint16_t mountId;
    uint16_t index;         // 0xFFFF at the end
    uint32_t startCluster;  // 0 = root
    uint32_t clusters;      // the chain's distinct clusters (FatMeasureChain): a listing ends there
    uint32_t currentCluster;
    uint32_t currentSector;              // 0 at the end
    uint16_t entry;                      // offset in the window, FAT_NO_ENTRY for the directory itself
    uint8_t name[12];                    // the parsed 8.3 name and its status byte
    wchar_t pattern[FAT_PATTERN_LIMIT];  // our own copy of the search pattern
};

struct _KOV_SFatFileInfo {
    uint32_t size;
    uint16_t writeDate;
    uint16_t writeTime;
    uint8_t attributes;
    wchar_t name[13];  // "BODY.EXT", one character per name byte; empty at the end of a listing
};

FatResult FatOpen(_KOV_SFatFile* file, const wchar_t* path, uint8_t mode);
FatResult FatRead(_KOV_SFatFile* file, void* buffer, unsigned count, unsigned* read);
FatResult FatWrite(_KOV_SFatFile* file, const void* buffer, unsigned count, unsigned* written);
FatResult FatSeek(_KOV_SFatFile* file, uint32_t offset);
FatResult FatSync(_KOV_SFatFile* file);
FatResult FatClose(_KOV_SFatFile* file);

FatResult FatOpenDir(_KOV_SFatDir* dir, const wchar_t* path);
FatResult FatCloseDir(_KOV_SFatDir* dir);
FatResult FatReadDir(_KOV_SFatDir* dir, _KOV_SFatFileInfo* info);
// A pattern longer than FAT_PATTERN_LIMIT - 1 characters is FAT_ERR_INVALID_NAME.
FatResult FatFindFirst(_KOV_SFatDir* dir, _KOV_SFatFileInfo* info, const wchar_t* path, const wchar_t* pattern);
FatResult FatFindNext(_KOV_SFatDir* dir, _KOV_SFatFileInfo* info);
// Windows wildcard matching ('?' one character, '*' any run; a to z match A to Z;
// a double-byte pair counts as one character). Names without a dot do not match "*.*".
bool FatMatchPattern(const wchar_t* pattern, const wchar_t* name, int skip, bool any);

FatResult FatStat(const wchar_t* path, _KOV_SFatFileInfo* info);
FatResult FatUnlink(const wchar_t* path);
FatResult FatMakeDir(const wchar_t* path);
