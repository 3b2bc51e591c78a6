// Damaged images: each gets result codes, within a bounded time, and a full
// walk (reads and writes) over it ends without a fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "fatImageFixture.h"
#include "fatWalk.h"
#include "recording/fat/logImage.h"

using namespace fatfix;

namespace {

// The layout of the formatted card image (see the volume tests).
constexpr uint64_t kBoot = 63 * 512;
constexpr uint64_t kFat = 64 * 512;
constexpr uint64_t kRoot = 212 * 512;
uint64_t ClusterAt(uint32_t cluster) { return (244 + (cluster - 2) * 16ull) * 512; }
// DATA is cluster 2, A.LOG clusters 3 to 5, B.LOG cluster 6.
constexpr uint64_t kEntryA = 2 * 32;

std::vector<uint8_t> U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
std::vector<uint8_t> U32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

struct Patch {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

struct CorruptCase {
    const char* label;
    std::vector<Patch> patches;
    int64_t truncateTo;  // -1: keep the size
    FatResult mount, list, read;
    size_t listed = 4;     // entries listed in DATA when the listing succeeds
    size_t bytes = 20000;  // bytes read of A.LOG when the read succeeds
};

// Directory entries of files named <letter>0000000.LOG, <letter>0000001.LOG, ...
std::vector<uint8_t> FileEntries(char letter, size_t count) {
    std::vector<uint8_t> entries(count * 32);
    for (size_t i = 0; i < count; ++i) {
        char name[12];
        snprintf(name, sizeof name, "%c%07uLOG", letter, static_cast<unsigned>(i % 10000000));
        std::copy(name, name + 11, entries.begin() + i * 32);
        entries[i * 32 + 11] = FAT_ATTR_ARCHIVE;
    }
    return entries;
}
constexpr size_t kEntriesPerCluster = 16 * 512 / 32;
constexpr uint32_t kCyclicSize = 30000000;  // fits the volume, not the chain

// The formatted card image with DATA, A.LOG and B.LOG, then patched.
void MakeCard(const CardDir& card, const std::vector<Patch>& patches) {
    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
    ASSERT_EQ(FormatLogImage(), 1);
    ASSERT_EQ(FatMakeDir(L"0:\\DATA"), FAT_OK);
    ASSERT_EQ(WriteFatFile(L"0:\\DATA\\A.LOG", Pattern(20000, 1)), FAT_OK);
    ASSERT_EQ(WriteFatFile(L"0:\\DATA\\B.LOG", Pattern(100, 2)), FAT_OK);
    for (const auto& p : patches) PatchBytes(card.Image(), p.offset, p.bytes);
}

class CorruptImageTest : public testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptImageTest, AnswersResultCodesAndNeverLoops) {
    const CorruptCase& c = GetParam();
    CardDir card(kCardImageBytes);
    ASSERT_NO_FATAL_FAILURE(MakeCard(card, c.patches));
    if (c.truncateTo >= 0) {
        ASSERT_EQ(truncate(card.Image().c_str(), c.truncateTo), 0);
    }
    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');

    // A damaged chain or directory must not loop: the test's time-out is the
    // hang guard.
    _KOV_SFatFileInfo info;
    const FatResult mount = FatStat(L"0:\\DATA\\B.LOG", &info);
    EXPECT_EQ(mount, c.mount);
    std::vector<_KOV_SFatFileInfo> entries;
    EXPECT_EQ(ListDir(L"0:\\DATA", L"*", &entries), c.list);
    if (c.list == FAT_OK) {
        EXPECT_EQ(entries.size(), c.listed);
        std::set<std::wstring> names;
        for (const auto& entry : entries) names.insert(Name(entry));
        EXPECT_EQ(names.size(), entries.size());  // each entry once
    }
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadFatFile(L"0:\\DATA\\A.LOG", &bytes), c.read);
    if (c.read == FAT_OK) {
        const auto expected = Pattern(20000, 1);
        ASSERT_EQ(bytes.size(), c.bytes);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
    }
    _KOV_SFatFile file;
    const FatResult missing = FatOpen(&file, L"0:\\DATA\\NONE.LOG", FAT_MODE_READ);
    EXPECT_NE(missing, FAT_OK);
    WalkVolume(true);
    EXPECT_EQ(FileSize(card.Image()), c.truncateTo >= 0 ? static_cast<uint64_t>(c.truncateTo) : kCardImageBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, CorruptImageTest,
    testing::Values(
        CorruptCase{"Intact", {}, -1, FAT_OK, FAT_OK, FAT_OK},
        CorruptCase{"NoTableSignature",
                    {{510, {0, 0}}},
                    -1,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM},
        CorruptCase{"NoBootSignature",
                    {{kBoot + 510, {0, 0}}},
                    -1,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM},
        CorruptCase{"NoFatName",
                    {{kBoot + 54, {'X'}}},
                    -1,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM},
        CorruptCase{"PartitionBeyondImage",
                    {{446 + 8, U32(0x7FFFFFF0)}},
                    -1,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM},
        CorruptCase{"SectorSize1024",
                    {{kBoot + 11, U16(1024)}},
                    -1,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM},
        CorruptCase{
            "ThreeFats", {{kBoot + 16, {3}}}, -1, FAT_ERR_NO_FILESYSTEM, FAT_ERR_NO_FILESYSTEM, FAT_ERR_NO_FILESYSTEM},
        CorruptCase{"ThreeSectorClusters",
                    {{kBoot + 13, {3}}},
                    -1,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM},
        CorruptCase{"ZeroSectorClusters",
                    {{kBoot + 13, {0}}},
                    -1,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM},
        CorruptCase{"NoReservedSector",
                    {{kBoot + 14, U16(0)}},
                    -1,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM},
        CorruptCase{"NoRootEntries",
                    {{kBoot + 17, U16(0)}},
                    -1,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM},
        CorruptCase{"RootEntriesNotWholeSectors",
                    {{kBoot + 17, U16(20)}},
                    -1,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM},
        CorruptCase{"VolumeLargerThanImage",
                    {{kBoot + 32, U32(0xFFFFFFF0)}},
                    -1,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM},
        CorruptCase{"FatTooSmall",
                    {{kBoot + 22, U16(1)}},
                    -1,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM},
        CorruptCase{"SystemAreaBeyondVolume",
                    {{kBoot + 22, U16(0xFFFF)}, {kBoot + 32, U32(1000)}},
                    -1,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM,
                    FAT_ERR_NO_FILESYSTEM},
        // A volume larger than its image is mounted; only transfers past the image's end fail.
        CorruptCase{"ImageEndsInsideFat", {}, 100 * 512, FAT_ERR_DISK, FAT_ERR_DISK, FAT_ERR_DISK},
        CorruptCase{"EmptyImage", {}, 0, FAT_ERR_DISK, FAT_ERR_DISK, FAT_ERR_DISK},
        CorruptCase{"ImageEndsInsideAFile", {}, 295 * 512, FAT_OK, FAT_OK, FAT_ERR_DISK},
        CorruptCase{"ImageEndsAfterTheFiles", {}, 1000 * 512, FAT_OK, FAT_OK, FAT_OK},
        CorruptCase{"VolumeOneSectorPastImage", {}, kCardImageBytes - 512, FAT_OK, FAT_OK, FAT_OK},
        CorruptCase{"FolderClusterOutOfRange",
                    {{kRoot + 26, U16(0xFFF0)}},
                    -1,
                    FAT_ERR_INTERNAL,
                    FAT_ERR_INTERNAL,
                    FAT_ERR_INTERNAL},
        CorruptCase{"FolderBecameAFile",
                    {{kRoot + 11, {FAT_ATTR_ARCHIVE}}},
                    -1,
                    FAT_ERR_NO_PATH,
                    FAT_ERR_NO_PATH,
                    FAT_ERR_NO_PATH},
        // A size beyond a chain that ends well is read up to the chain's end.
        CorruptCase{
            "SizeBeyondChain", {{ClusterAt(2) + kEntryA + 28, U32(1000000)}}, -1, FAT_OK, FAT_OK, FAT_OK, 4, 3 * 8192},
        CorruptCase{"SizeBeyondVolume",
                    {{ClusterAt(2) + kEntryA + 28, U32(0xFFFFFFFF)}},
                    -1,
                    FAT_OK,
                    FAT_OK,
                    FAT_OK,
                    4,
                    3 * 8192},
        CorruptCase{"ChainEndsInFreeEntry", {{kFat + 4 * 2, U16(0)}}, -1, FAT_OK, FAT_OK, FAT_ERR_INTERNAL},
        CorruptCase{"ChainHoldsReservedValue", {{kFat + 3 * 2, U16(1)}}, -1, FAT_OK, FAT_OK, FAT_ERR_INTERNAL},
        CorruptCase{
            "FileWithoutCluster", {{ClusterAt(2) + kEntryA + 26, U16(0)}}, -1, FAT_OK, FAT_OK, FAT_ERR_INTERNAL},
        // A file chain that loops after the clusters its size needs is read as
        // far as the size says; one that loops before is refused.
        CorruptCase{"CyclicFileChain", {{kFat + 5 * 2, U16(3)}}, -1, FAT_OK, FAT_OK, FAT_OK},
        CorruptCase{"FileChainLoopsBeforeItsSize",
                    {{kFat + 5 * 2, U16(3)}, {ClusterAt(2) + kEntryA + 28, U32(kCyclicSize)}},
                    -1,
                    FAT_OK,
                    FAT_OK,
                    FAT_ERR_INTERNAL},
        CorruptCase{"FileChainLoopsIntoItsMiddle",
                    {{kFat + 5 * 2, U16(4)}, {ClusterAt(2) + kEntryA + 28, U32(kCyclicSize)}},
                    -1,
                    FAT_OK,
                    FAT_OK,
                    FAT_ERR_INTERNAL},
        // A folder whose chain leads back into itself lists each entry once.
        CorruptCase{"FullFolderLinkedToItself",
                    {{kFat + 2 * 2, U16(2)}, {ClusterAt(2), FileEntries('Q', kEntriesPerCluster)}},
                    -1,
                    FAT_ERR_NO_FILE,
                    FAT_OK,
                    FAT_ERR_NO_FILE,
                    kEntriesPerCluster},
        CorruptCase{"FullFolderLoopsOnItsSecondCluster",
                    {{kFat + 2 * 2, U16(7)},
                     {kFat + 7 * 2, U16(7)},
                     {ClusterAt(2) + 4 * 32, FileEntries('Q', kEntriesPerCluster - 4)},
                     {ClusterAt(7), FileEntries('R', kEntriesPerCluster)}},
                    -1,
                    FAT_OK,
                    FAT_OK,
                    FAT_OK,
                    2 * kEntriesPerCluster}),
    [](const auto& info) { return std::string(info.param.label); });

// A.LOG (20000 bytes, clusters 3 to 5) with the link from cluster 4 replaced:
// only an end mark ends the chain there, and the file is then read up to it;
// any other value that is not a cluster cuts the chain before the file's size
// is covered, and the file is refused for reading and for writing.
TEST(CutChain, OnlyAnEndMarkEndsAFilesChain) {
    constexpr uint16_t kPastLastCluster = 37784 + 2;  // the card image's FAT entries
    struct Case {
        uint16_t link;
        FatResult open;  // for reading and for writing alike
    } cases[] = {
        {0, FAT_ERR_INTERNAL},      {1, FAT_ERR_INTERNAL},      {kPastLastCluster, FAT_ERR_INTERNAL},
        {0xFFF0, FAT_ERR_INTERNAL}, {0xFFF6, FAT_ERR_INTERNAL}, {0xFFF7, FAT_ERR_INTERNAL},
        {0xFFF8, FAT_OK},           {0xFFFF, FAT_OK},
    };
    CardDir card(kCardImageBytes);
    ASSERT_NO_FATAL_FAILURE(MakeCard(card, {}));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "link 0x" << std::hex << c.link);
        PatchBytes(card.Image(), kFat + 4 * 2, U16(c.link));
        ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
        std::vector<uint8_t> bytes;
        EXPECT_EQ(ReadFatFile(L"0:\\DATA\\A.LOG", &bytes), c.open);
        if (c.open == FAT_OK) {
            const auto expected = Pattern(20000, 1);
            ASSERT_EQ(bytes.size(), 2 * 8192u);  // the chain's two clusters
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin()));
        }
        _KOV_SFatFile file;
        EXPECT_EQ(FatOpen(&file, L"0:\\DATA\\A.LOG", FAT_MODE_READ | FAT_MODE_WRITE), c.open);
        if (c.open == FAT_OK) {
            EXPECT_EQ(FatClose(&file), FAT_OK);
        }
        // The file's damage costs that file alone.
        EXPECT_EQ(ReadFatFile(L"0:\\DATA\\B.LOG", &bytes), FAT_OK);
        EXPECT_EQ(bytes, Pattern(100, 2));
    }
}

// A file whose chain loops is never opened for writing, even when its size
// ends before the loop: a write would follow the loop into the file's own
// clusters. Read, it ends where its size says. With a size beyond the loop it
// is refused at once, rather than read round the loop up to 4 GiB.
TEST(CyclicChain, IsNeitherWrittenNorReadRound) {
    CardDir card(kCardImageBytes);
    ASSERT_NO_FATAL_FAILURE(MakeCard(card, {{kFat + 5 * 2, U16(3)}}));
    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
    _KOV_SFatFile file;
    EXPECT_EQ(FatOpen(&file, L"0:\\DATA\\A.LOG", FAT_MODE_READ | FAT_MODE_WRITE), FAT_ERR_INTERNAL);
    ASSERT_EQ(FatOpen(&file, L"0:\\DATA\\A.LOG", FAT_MODE_READ), FAT_OK);
    EXPECT_EQ(FatSeek(&file, 0xF0000000u), FAT_OK);
    EXPECT_EQ(file.pointer, 20000u);
    EXPECT_EQ(FatClose(&file), FAT_OK);

    PatchBytes(card.Image(), ClusterAt(2) + kEntryA + 28, U32(0xFFFFFFFF));
    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
    _KOV_SFatFileInfo info;
    ASSERT_EQ(FatStat(L"0:\\DATA\\A.LOG", &info), FAT_OK);
    EXPECT_EQ(info.size, 0xFFFFFFFFu);
    EXPECT_EQ(FatOpen(&file, L"0:\\DATA\\A.LOG", FAT_MODE_READ), FAT_ERR_INTERNAL);
}

}  // namespace
