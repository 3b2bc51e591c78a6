/*
 * Lists a volume folder by folder, with one entry budget and one running byte total shared by the
 * whole recursion. WalkVolume finds the volume first and stops there on failure. Walk then
 * collects a folder's entries, goes down into its subfolders and hands each file to ReadWhole. The
 * write pass comes last, so what it makes is not in the counts.
 */
#include "fatWalk.h"

#include <vector>

#include "recording/fat/fatFile.h"

namespace fatfix {

namespace {

constexpr int kMaxDepth = 4;
constexpr int kMaxEntries = 512;
constexpr unsigned kMaxFileBytes = 256 << 10;
constexpr uint64_t kMaxWalkBytes = 4 << 20;  // keeps a walk of any image short

void ReadWhole(const std::wstring& path, WalkSummary* summary) {
    // Checked between files only, so the last file may overshoot. A large file stops after 14
    // blocks, 280000 bytes, the first multiple of 20000 to reach 262144.
    if (summary->bytesRead >= kMaxWalkBytes) return;
    _KOV_SFatFileInfo info;
    FatStat(path.c_str(), &info);
    _KOV_SFatFile file;
    if (FatOpen(&file, path.c_str(), FAT_MODE_READ) != FAT_OK) return;
    std::vector<uint8_t> block(20000);
    unsigned total = 0;
    for (;;) {
        unsigned read = 0;
        if (FatRead(&file, block.data(), static_cast<unsigned>(block.size()), &read) != FAT_OK || read == 0) break;
        total += read;
        if (total >= kMaxFileBytes) break;
    }
    summary->bytesRead += total;
    unsigned read = 0;
    // Jumps back to the middle after the sequential read; these bytes are not added to bytesRead.
    if (FatSeek(&file, file.size / 2) == FAT_OK) FatRead(&file, block.data(), 700, &read);
    if (FatClose(&file) != FAT_OK) file.volume = nullptr;  // a sticky error: let it go
}

void Walk(const std::wstring& folder, int depth, int* budget, WalkSummary* summary) {
    _KOV_SFatDir dir{};
    _KOV_SFatFileInfo info{};
    // Entries are gathered first so that the search is closed before the recursion opens another.
    std::vector<std::pair<std::wstring, bool>> entries;
    FatResult result = FatFindFirst(&dir, &info, folder.c_str(), L"*");
    // "." and ".." use up budget too. An empty name marks the end of the listing.
    while (result == FAT_OK && info.name[0] != L'\0' && (*budget)-- > 0) {
        const std::wstring name = info.name;
        if (name != L"." && name != L"..") entries.emplace_back(name, (info.attributes & FAT_ATTR_DIRECTORY) != 0);
        result = FatFindNext(&dir, &info);
    }
    if (dir.volume != nullptr) FatCloseDir(&dir);
    for (const auto& [name, isFolder] : entries) {
        const std::wstring path = folder + L"\\" + name;
        if (isFolder) {
            ++summary->folders;
            // The root is depth 0, so folders found at depth 4 are counted but not entered. This
            // also ends a loop of folders in a damaged image.
            if (depth < kMaxDepth) Walk(path, depth + 1, budget, summary);
        } else {
            ++summary->files;
            ReadWhole(path, summary);
        }
    }
}

}  // namespace

WalkSummary WalkVolume(bool write) {
    WalkSummary summary;
    const wchar_t* prefix = L"0:";
    _KOV_SFatVolume* volume;
    summary.mount = FatFindVolume(&prefix, &volume, false);
    if (summary.mount != FAT_OK) return summary;
    FatUnlockVolume(volume);
    int budget = kMaxEntries;
    Walk(L"0:", 0, &budget, &summary);
    if (write) {
        FatMakeDir(L"0:\\WALK");
        _KOV_SFatFile file;
        if (FatOpen(&file, L"0:\\WALK\\W.BIN", FAT_MODE_WRITE | FAT_MODE_CREATE_ALWAYS) == FAT_OK) {
            std::vector<uint8_t> bytes(40000, 0x5A);
            unsigned written = 0;
            FatWrite(&file, bytes.data(), static_cast<unsigned>(bytes.size()), &written);
            FatSeek(&file, 100);
            FatWrite(&file, bytes.data(), 10, &written);
            FatClose(&file);
        }
        FatUnlink(L"0:\\WALK\\W.BIN");
        FatUnlink(L"0:\\WALK");
    }
    return summary;
}

}  // namespace fatfix
