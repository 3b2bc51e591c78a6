// Directories whose last slot is taken: the listing ends with the directory,
// whatever its last slot holds and whatever lies on the disk after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fatImageFixture.h"
#include "recording/fat/logImage.h"

using namespace fatfix;

namespace {

// A 1 MiB image formatted by our module: FAT12, one 512-byte sector per
// cluster (16 entries), a fixed root of 512 entries, data up to the image's end.
constexpr uint64_t kSmallImage = 1 << 20;
constexpr uint32_t kEntriesPerCluster = 16;
constexpr uint32_t kRootEntries = 512;

// Where the full directory lies decides how its end is found: the root by its fixed number of
// slots, a folder by the end of its cluster chain. FolderAtVolumeEnd puts the folder into the last
// cluster, with no data cluster after it.
enum class Place { FixedRoot, OneClusterFolder, MultiClusterFolder, FolderAtVolumeEnd };
// Each of these slots is hidden from a listing but is not the zero byte that marks the end of the
// used slots. A listing must therefore skip it and then stop by the directory's own limit.
enum class LastSlot { Deleted, LongNamePart, VolumeLabel };

struct FullDirCase {
    Place place;
    LastSlot last;
};

std::string CaseName(const testing::TestParamInfo<FullDirCase>& info) {
    // The names are picked by enum value, so both arrays must keep the order of the enums. The
    // joined text, such as "FixedRootDeleted", has to be unique for each case.
    static const char* const kPlaces[] = {"FixedRoot", "OneClusterFolder", "MultiClusterFolder", "FolderAtVolumeEnd"};
    static const char* const kSlots[] = {"Deleted", "LongNamePart", "VolumeLabel"};
    return std::string(kPlaces[static_cast<int>(info.param.place)]) + kSlots[static_cast<int>(info.param.last)];
}

// An empty file takes a directory slot but no cluster. Files can thus be added when the volume is
// full, and the folder's clusters stay next to each other.
FatResult CreateEmpty(const std::wstring& path) {
    _KOV_SFatFile file;
    const FatResult opened = FatOpen(&file, path.c_str(), FAT_MODE_WRITE | FAT_MODE_CREATE_NEW);
    return opened == FAT_OK ? FatClose(&file) : opened;
}

std::wstring FileName(int i) {
    wchar_t name[16];
    swprintf(name, 16, L"F%03d.LOG", i);
    return name;
}

// Rewrites the directory's last slot through the volume window.
void PatchLastSlot(const std::wstring& folder, LastSlot last) {
    // The directory is opened only to learn its start cluster, and is closed again before the
    // volume is locked.
    _KOV_SFatDir dir{};
    ASSERT_EQ(FatOpenDir(&dir, folder.c_str()), FAT_OK);
    const uint32_t start = dir.startCluster;
    ASSERT_EQ(FatCloseDir(&dir), FAT_OK);
    const wchar_t* path = L"0:";
    _KOV_SFatVolume* v;
    ASSERT_EQ(FatFindVolume(&path, &v, true), FAT_OK);
    uint32_t sector;
    if (start == 0) {
        // Start cluster 0 stands for the fixed root. With 512 entries and 16 to a sector it has 32
        // sectors, so the last is rootBase + 31.
        sector = v->rootBase + v->rootEntries / (v->sectorSize / 32) - 1;
    } else {
        uint32_t cluster = start;
        // Follows the chain until the next value is no data cluster, which leaves cluster at the
        // last one.
        for (uint32_t next = FatGetEntry(v, cluster); next >= 2 && next < v->fatEntries; next = FatGetEntry(v, next)) {
            cluster = next;
        }
        sector = FatClusterToSector(v, cluster) + v->clusterSize - 1;
    }
    ASSERT_EQ(FatMoveWindow(v, sector), FAT_OK);
    uint8_t* entry = v->window + v->sectorSize - 32;
    // Makes sure the slot to be changed is the one LAST.LOG was given. Names are stored padded
    // with spaces to eight plus three characters, without the dot.
    EXPECT_EQ(std::string(entry, entry + 11), "LAST    LOG");
    switch (last) {
        case LastSlot::Deleted: entry[0] = 0xE5; break;
        case LastSlot::LongNamePart: entry[11] = FAT_ATTR_LONG_NAME; break;
        case LastSlot::VolumeLabel: entry[11] = FAT_ATTR_VOLUME; break;
    }
    // The bytes were changed directly in the window, so it has to be marked for the sync to write
    // it back.
    v->windowDirty = 1;
    EXPECT_EQ(FatSyncVolume(v), FAT_OK);
    FatUnlockVolume(v);
}

class FullDirectoryTest : public testing::TestWithParam<FullDirCase> {};

TEST_P(FullDirectoryTest, ListsExactlyItsEntriesAndEmptiesOut) {
    const FullDirCase c = GetParam();
    CardDir card(kSmallImage);
    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
    ASSERT_EQ(FormatLogImage(), 1);
    // Text right after the directory's last sector, where a listing that runs
    // on would find "entries".
    const std::vector<uint8_t> text(700, 'T');

    std::wstring folder = L"0:\\";
    std::vector<std::wstring> expected;
    uint32_t slots = kEntriesPerCluster;
    switch (c.place) {
        case Place::FixedRoot:
            // As the first file on the volume, it gets the first data cluster, which follows the
            // root's sectors directly.
            ASSERT_EQ(WriteFatFile(L"0:\\AFTER.LOG", text), FAT_OK);
            expected.push_back(L"AFTER.LOG");
            slots = kRootEntries;
            break;
        case Place::FolderAtVolumeEnd: {
            _KOV_SFatVolume* v;
            const wchar_t* path = L"0:";
            ASSERT_EQ(FatFindVolume(&path, &v, false), FAT_OK);
            // fatEntries includes the two reserved entries, which hold no data.
            const uint32_t clusters = v->fatEntries - 2;
            FatUnlockVolume(v);
            // Fills all clusters but one, at 512 bytes each, so the folder made next gets the
            // last.
            ASSERT_EQ(WriteFatFile(L"0:\\FILLER.BIN", std::vector<uint8_t>((clusters - 1) * 512, 'F')), FAT_OK);
            break;
        }
        case Place::MultiClusterFolder: slots = 3 * kEntriesPerCluster; break;
        case Place::OneClusterFolder: break;
    }
    if (c.place != Place::FixedRoot) {
        ASSERT_EQ(FatMakeDir(L"0:\\DATA"), FAT_OK);
        folder = L"0:\\DATA";
        expected = {L".", L".."};
    }
    // One slot is held back for LAST.LOG. That makes 16 - 2 - 1 = 13 files for one cluster, 45 for
    // three and 510 for the root.
    const uint32_t files = slots - static_cast<uint32_t>(expected.size()) - 1;
    for (uint32_t i = 0; i < files; ++i) {
        ASSERT_EQ(CreateEmpty(folder + L"\\" + FileName(i)), FAT_OK) << i;
        expected.push_back(FileName(i));
    }
    ASSERT_EQ(CreateEmpty(folder + L"\\LAST.LOG"), FAT_OK);
    // Written only now, when the folder has all its clusters, so that the text lands behind them.
    if (c.place == Place::OneClusterFolder || c.place == Place::MultiClusterFolder) {
        ASSERT_EQ(WriteFatFile(L"0:\\AFTER.LOG", text), FAT_OK);
    }
    PatchLastSlot(folder, c.last);
    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');

    std::vector<_KOV_SFatFileInfo> entries;
    ASSERT_EQ(ListDir(folder, L"*", &entries), FAT_OK);
    std::vector<std::wstring> names;
    for (const auto& e : entries) names.push_back(Name(e));
    EXPECT_EQ(names, expected);

    // The rest empties and removes the folder, which can't be done with the root.
    if (c.place == Place::FixedRoot) return;
    for (uint32_t i = 0; i < files; ++i) ASSERT_EQ(FatUnlink((folder + L"\\" + FileName(i)).c_str()), FAT_OK) << i;
    if (c.last != LastSlot::Deleted) {
        // Neither a long-name part nor a label is visible: the folder counts as empty.
        ASSERT_EQ(ListDir(folder, L"*", &entries), FAT_OK);
        EXPECT_EQ(entries.size(), 2u);
    }
    // Unlinking a folder succeeds only if it counts as empty, so the patched last slot must not
    // hold it back.
    EXPECT_EQ(FatUnlink(folder.c_str()), FAT_OK);
    EXPECT_EQ(FatStat(folder.c_str(), nullptr), FAT_ERR_NO_FILE);
}

std::vector<FullDirCase> AllCases() {
    std::vector<FullDirCase> cases;
    for (Place p : {Place::FixedRoot, Place::OneClusterFolder, Place::MultiClusterFolder, Place::FolderAtVolumeEnd}) {
        for (LastSlot s : {LastSlot::Deleted, LastSlot::LongNamePart, LastSlot::VolumeLabel}) cases.push_back({p, s});
    }
    return cases;
}

// Four places with three slot states each give twelve tests.
INSTANTIATE_TEST_SUITE_P(LastSlot, FullDirectoryTest, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
