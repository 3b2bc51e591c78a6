/*
 * Checks the volume layer from inside: what a mount reads from the boot sector, how FAT links and
 * chains are judged, how clusters run out and come back, and which errors callers get for bad
 * prefixes, lost mounts and a busy lock. FormattedCard mounts and formats a fresh image before the
 * test body; tests then change it through the module, or patch its bytes and remount. VolumeView
 * shows the volume's fields under its lock and must be gone before the next call that opens a
 * path. Volume 0 is shared by the whole process, so a test that needs it first mounts or unmounts.
 */
#include "recording/fat/fatVolume.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fatImageFixture.h"
#include "platform/event.h"
#include "recording/fat/fatBytes.h"
#include "recording/fat/fatFile.h"
#include "recording/fat/logImage.h"

using namespace fatfix;

namespace {

// Locks volume 0 for a look at its fields.
struct VolumeView {
    _KOV_SFatVolume* volume = nullptr;
    FatResult result;
    // The lookup is also where a bad image shows: MountLogImage reports success even for a folder
    // with no image, and the error comes with the first access. On FAT_OK the lock is held until
    // the destructor.
    VolumeView() {
        const wchar_t* path = L"0:";
        result = FatFindVolume(&path, &volume, false);
    }
    ~VolumeView() {
        if (result == FAT_OK) FatUnlockVolume(volume);
    }
};

class FormattedCard : public testing::Test {
protected:
    explicit FormattedCard(uint64_t bytes = kCardImageBytes) : card_(bytes) {}
    void SetUp() override {
        ASSERT_EQ(MountLogImage(card_.WideRoot().c_str()), '0');
        ASSERT_EQ(FormatLogImage(), 1);
    }
    CardDir card_;
};

TEST_F(FormattedCard, LayoutOfTheCardImage) {
    const auto head = ReadBytes(card_.Image(), 64 * 512);
    EXPECT_EQ(head[446 + 4], 0x06);
    EXPECT_EQ(LoadLe32(&head[446 + 8]), 63u);
    EXPECT_EQ(LoadLe32(&head[446 + 12]), 604737u);
    EXPECT_EQ(LoadLe16(&head[510]), 0xAA55);
    const uint8_t* boot = &head[63 * 512];
    EXPECT_EQ(std::string(boot + 3, boot + 11), "MSDOS5.0");
    EXPECT_EQ(LoadLe16(boot + 26), 255);
    EXPECT_EQ(std::string(boot + 43, boot + 62), "NO NAME    FAT     ");

    VolumeView view;
    ASSERT_EQ(view.result, FAT_OK);
    const _KOV_SFatVolume& v = *view.volume;
    EXPECT_EQ(v.type, FAT_TYPE_FAT16);
    EXPECT_EQ(v.clusterSize, 16);
    EXPECT_EQ(v.fatCount, 1);
    EXPECT_EQ(v.sectorsPerFat, 148u);
    EXPECT_EQ(v.rootEntries, 512);
    EXPECT_EQ(v.volumeBase, 63u);
    // Sector numbers count from the start of the image: FAT at 63 + 1 = 64, root at 64 + 148 =
    // 212, data at 212 + 32 = 244, as 512 entries of 32 bytes fill 32 sectors. The 604556 sectors
    // from there on hold 37784 whole clusters of 16.
    EXPECT_EQ(v.fatBase, 64u);
    EXPECT_EQ(v.rootBase, 212u);
    EXPECT_EQ(v.dataBase, 244u);
    EXPECT_EQ(v.fatEntries, 37784u + 2);
    // FAT16 stores no free count, so the value is unknown after a mount.
    EXPECT_EQ(v.freeClusters, FAT_UNKNOWN);
}

// Chains of every shape, laid into the FAT of a formatted card: where each
// ends, or after how many distinct clusters it leads back into itself.
TEST_F(FormattedCard, MeasuresChainsAndFindsTheirLoops) {
    struct ChainCase {
        const char* label;
        uint32_t length;    // clusters linked one after another from the case's first
        // Written as -1 - n and not -n because the case's cluster 0 would otherwise become the
        // value 0, a link to a free entry. 64 bits keep every 32-bit link value non-negative.
        int64_t lastLink;   // what the last one links to: a value, or -1 - n for the case's cluster n
        uint32_t clusters;  // expected
        FatChainEnd end;
    };
    // The loop cases vary the way in and the loop's length separately: 17 clusters with the last
    // linked to number 10 are a lead-in of 10 and a loop of 7; 1002 linked to 1000 are a lead-in
    // of 1000 and a loop of 2. The expected count is the sum of both.
    const ChainCase cases[] = {
        {"one cluster", 1, FAT_END_OF_CHAIN, 1, FAT_CHAIN_END_MARK},
        {"long chain", 1500, 0xFFF8, 1500, FAT_CHAIN_END_MARK},
        {"bad-cluster mark", 3, 0xFFF7, 3, FAT_CHAIN_END_BROKEN},
        {"link to a free entry", 2, 0, 2, FAT_CHAIN_END_BROKEN},
        {"link to a reserved entry", 4, 1, 4, FAT_CHAIN_END_BROKEN},
        {"linked to itself", 1, -1, 1, FAT_CHAIN_END_LOOP},
        {"loop back to the start", 5, -1, 5, FAT_CHAIN_END_LOOP},
        {"loop into the middle", 17, -1 - 10, 17, FAT_CHAIN_END_LOOP},
        {"long way to a short loop", 1002, -1 - 1000, 1002, FAT_CHAIN_END_LOOP},
        {"short way to a long loop", 1001, -1 - 1, 1001, FAT_CHAIN_END_LOOP},
        {"last cluster linked to itself", 9, -1 - 8, 9, FAT_CHAIN_END_LOOP},
    };
    VolumeView view;
    ASSERT_EQ(view.result, FAT_OK);
    _KOV_SFatVolume* v = view.volume;
    // Data clusters start at 2, and each case takes the ones after the case before. All cases
    // together use 3545 of the 37784, so no chain overlaps another.
    uint32_t first = 2;
    for (const ChainCase& c : cases) {
        for (uint32_t i = 0; i + 1 < c.length; ++i) ASSERT_EQ(FatPutEntry(v, first + i, first + i + 1), FAT_OK);
        // The loop into the middle starts at cluster 1518 and has lastLink -11, so n is 10 and its
        // last cluster, 1534, links to 1528.
        const uint32_t last =
            c.lastLink >= 0 ? static_cast<uint32_t>(c.lastLink) : first + static_cast<uint32_t>(-1 - c.lastLink);
        ASSERT_EQ(FatPutEntry(v, first + c.length - 1, last), FAT_OK);
        const FatChainExtent chain = FatMeasureChain(v, first);
        EXPECT_EQ(chain.clusters, c.clusters) << c.label;
        EXPECT_EQ(chain.end, c.end) << c.label;
        first += c.length;
    }
    // Start 0 means no clusters and is a proper end, not damage; 1 is reserved and fatEntries is
    // one past the last cluster, so both are broken.
    EXPECT_EQ(FatMeasureChain(v, 0).clusters, 0u);  // no chain
    EXPECT_EQ(FatMeasureChain(v, 0).end, FAT_CHAIN_END_MARK);
    EXPECT_EQ(FatMeasureChain(v, 1).end, FAT_CHAIN_END_BROKEN);
    EXPECT_EQ(FatMeasureChain(v, v->fatEntries).end, FAT_CHAIN_END_BROKEN);
}

// Only the end marks end a chain; every other value that is not a cluster of
// the volume cuts it.
TEST(FatVolume, ClassifiesLinksByTheVolumesType) {
    // With 102 entries, clusters 2 to 101 exist. The same number can mean different things by
    // type: 0xFFF ends a FAT12 chain but on FAT16 is a cluster outside the volume.
    struct Case {
        uint8_t type;
        uint32_t entry;
        FatLink link;
    } cases[] = {
        {FAT_TYPE_FAT12, 0, FAT_LINK_BROKEN},
        {FAT_TYPE_FAT12, 1, FAT_LINK_BROKEN},
        {FAT_TYPE_FAT12, 2, FAT_LINK_NEXT},
        {FAT_TYPE_FAT12, 101, FAT_LINK_NEXT},
        {FAT_TYPE_FAT12, 102, FAT_LINK_BROKEN},
        {FAT_TYPE_FAT12, 0xFF6, FAT_LINK_BROKEN},
        {FAT_TYPE_FAT12, 0xFF7, FAT_LINK_BROKEN},
        {FAT_TYPE_FAT12, 0xFF8, FAT_LINK_END},
        {FAT_TYPE_FAT12, 0xFFF, FAT_LINK_END},
        {FAT_TYPE_FAT16, 0xFFF, FAT_LINK_BROKEN},
        {FAT_TYPE_FAT16, 0xFFF0, FAT_LINK_BROKEN},
        {FAT_TYPE_FAT16, 0xFFF7, FAT_LINK_BROKEN},
        {FAT_TYPE_FAT16, 0xFFF8, FAT_LINK_END},
        {FAT_TYPE_FAT16, 0xFFFF, FAT_LINK_END},
        {FAT_TYPE_FAT32, 0xFFFF, FAT_LINK_BROKEN},
        {FAT_TYPE_FAT32, 0x0FFFFFF7, FAT_LINK_BROKEN},
        {FAT_TYPE_FAT32, 0x0FFFFFF8, FAT_LINK_END},
        {FAT_TYPE_FAT32, FAT_END_OF_CHAIN, FAT_LINK_END},
        {FAT_TYPE_FAT32, FAT_CHAIN_DISK_ERROR, FAT_LINK_DISK_ERROR},
    };
    for (const auto& c : cases) {
        _KOV_SFatVolume volume{};
        volume.type = c.type;
        volume.fatEntries = 102;
        EXPECT_EQ(FatClassifyLink(&volume, c.entry), c.link) << int{c.type} << " 0x" << std::hex << c.entry;
    }
}

TEST(FatVolume, VolumeNumberFromThePrefix) {
    struct Case {
        const wchar_t* path;
        int number;
        // How many characters the pointer moves: past the digit and colon of a valid prefix, and
        // not at all for a bad one or none. A path without a prefix means volume 0, and a blank
        // before the colon makes it such a path.
        int advanced;
    } cases[] = {{L"0:", 0, 2},      {L"0:\\DATA", 0, 2}, {L"7:x", 7, 2},     {L"8:\\x", -1, 0},
                 {L"10:\\x", -1, 0}, {L"a:\\x", -1, 0},   {L"DATA\\X", 0, 0}, {L"\\DATA", 0, 0},
                 {L"", 0, 0},        {L"DA:TA", -1, 0},   {L"A B:", 0, 0}};
    for (const auto& c : cases) {
        const wchar_t* p = c.path;
        EXPECT_EQ(FatGetVolumeNumber(&p), c.number) << c.path;
        EXPECT_EQ(p - c.path, c.advanced) << c.path;
    }
}

TEST(FatVolume, UnregisteredVolumesAndBadPrefixes) {
    ASSERT_EQ(UnmountLogImage(), 0);  // tests run before this one in the same process leave the image mounted
    _KOV_SFatFile file;
    // A number in range with no volume behind it gives NOT_ENABLED; a number out of range gives
    // INVALID_DRIVE.
    EXPECT_EQ(FatOpen(&file, L"0:\\X", FAT_MODE_READ), FAT_ERR_NOT_ENABLED);
    EXPECT_EQ(FatMakeFileSystem(), FAT_ERR_NOT_ENABLED);
    EXPECT_EQ(FatOpen(&file, L"8:\\X", FAT_MODE_READ), FAT_ERR_INVALID_DRIVE);
    EXPECT_EQ(FatOpen(&file, L"12:\\X", FAT_MODE_READ), FAT_ERR_INVALID_DRIVE);
    EXPECT_EQ(FatMount(nullptr, L"9:"), FAT_ERR_INVALID_DRIVE);
    EXPECT_EQ(FatMount(nullptr, L"0:"), FAT_OK);  // nothing to unregister
    CardDir card;                                 // no image
    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
    EXPECT_EQ(FatOpen(&file, L"0:\\X", FAT_MODE_READ), FAT_ERR_NOT_READY);
    EXPECT_EQ(FatOpen(&file, L"1:\\X", FAT_MODE_READ), FAT_ERR_NOT_ENABLED);
    EXPECT_EQ(FormatLogImage(), 0);
}

TEST(FatVolume, FormatRefusesVolumesTooSmall) {
    CardDir tiny(100 * 512);
    ASSERT_EQ(MountLogImage(tiny.WideRoot().c_str()), '0');
    EXPECT_EQ(FatMakeFileSystem(), FAT_ERR_DISK);
    // Just above the FAT32 estimate, the FAT leaves too few clusters for FAT32.
    CardDir edge((65526ull * 64 + 63) * 512);
    // Less the 63 sectors in front, the volume is 65526 times 64 sectors, enough for FAT32 by
    // division alone. The FAT takes at least 512 of them, which is 8 clusters, so at most 65518
    // remain and the minimum is 65525.
    ASSERT_EQ(MountLogImage(edge.WideRoot().c_str()), '0');
    EXPECT_EQ(FatMakeFileSystem(), FAT_ERR_MKFS_ABORTED);
}

TEST_F(FormattedCard, MountsTheFirstPartitionWithAFatVolume) {
    // Entry 0 becomes a partition without a file system, entry 1 the real one.
    auto table = ReadBytes(card_.Image(), 512);
    std::vector<uint8_t> entries(table.begin() + 446, table.begin() + 462);
    std::vector<uint8_t> junk(16, 0);
    // The entry points at sector 5, which holds no boot sector, so the mount has to go on to the
    // next entry. Inserting it moves the real entry 16 bytes up.
    junk[4] = 0x83;
    junk[8] = 5;
    entries.insert(entries.begin(), junk.begin(), junk.end());
    PatchBytes(card_.Image(), 446, entries);
    ASSERT_EQ(MountLogImage(card_.WideRoot().c_str()), '0');
    VolumeView view;
    ASSERT_EQ(view.result, FAT_OK);
    EXPECT_EQ(view.volume->volumeBase, 63u);
}

TEST_F(FormattedCard, RemountInvalidatesObjectsOpenedBefore) {
    ASSERT_EQ(WriteFatFile(L"0:\\A.LOG", Pattern(100, 1)), FAT_OK);
    _KOV_SFatFile file;
    ASSERT_EQ(FatOpen(&file, L"0:\\A.LOG", FAT_MODE_READ), FAT_OK);
    _KOV_SFatDir dir;
    ASSERT_EQ(FatOpenDir(&dir, L"0:\\"), FAT_OK);
    ASSERT_EQ(MountLogImage(card_.WideRoot().c_str()), '0');
    uint8_t buffer[10];
    // Preset to 99 so that the 0 below proves FatRead sets the count even when it fails.
    unsigned read = 99;
    EXPECT_EQ(FatRead(&file, buffer, 10, &read), FAT_ERR_INVALID_OBJECT);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(FatSeek(&file, 1), FAT_ERR_INVALID_OBJECT);
    EXPECT_EQ(FatClose(&file), FAT_ERR_INVALID_OBJECT);
    _KOV_SFatFileInfo info;
    EXPECT_EQ(FatReadDir(&dir, &info), FAT_ERR_INVALID_OBJECT);
    // Opened anew it reads again.
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadFatFile(L"0:\\A.LOG", &bytes), FAT_OK);
    EXPECT_EQ(bytes, Pattern(100, 1));
}

TEST_F(FormattedCard, LockHeldElsewhereTimesOut) {
    plat::Event locked(true, false), release(true, false);
    // The lock has to belong to another thread for the calls to wait. The view is made before
    // locked is set, so the main thread tries the volume while the lock is held.
    std::thread holder([&] {
        VolumeView view;
        locked.Set();
        release.Wait(10000);
    });
    ASSERT_TRUE(locked.Wait(10000));
    _KOV_SFatFile file;
    EXPECT_EQ(FatOpen(&file, L"0:\\A.LOG", FAT_MODE_READ), FAT_ERR_TIMEOUT);
    EXPECT_EQ(FatMakeDir(L"0:\\D"), FAT_ERR_TIMEOUT);
    release.Set();
    // The join is what guarantees that the view is destroyed and the lock free; release only wakes
    // the thread.
    holder.join();
    EXPECT_EQ(FatMakeDir(L"0:\\D"), FAT_OK);
}

// A small volume: writing runs out of clusters without an error.
class SmallCard : public FormattedCard {
protected:
    SmallCard() : FormattedCard(256 * 512) {}
};

TEST_F(SmallCard, FullVolumeGivesShortWritesAndRefusesDirectories) {
    // On the heap so that delete can drop the lock before FatOpen needs the volume.
    VolumeView* view = new VolumeView;
    ASSERT_EQ(view->result, FAT_OK);
    EXPECT_EQ(view->volume->type, FAT_TYPE_FAT12);
    const uint32_t clusters = view->volume->fatEntries - 2;
    const uint32_t clusterBytes = view->volume->clusterSize * 512u;
    delete view;
    _KOV_SFatFile file;
    ASSERT_EQ(FatOpen(&file, L"0:\\BIG.BIN", FAT_MODE_WRITE | FAT_MODE_CREATE_NEW), FAT_OK);
    const auto data = Pattern(clusters * clusterBytes + 5000, 2);
    unsigned written = 0;
    // A full volume is no error for FatWrite: it returns FAT_OK, and callers must compare written
    // with the size they asked for. Here the last 5000 bytes stay unwritten.
    EXPECT_EQ(FatWrite(&file, data.data(), static_cast<unsigned>(data.size()), &written), FAT_OK);
    EXPECT_EQ(written, clusters * clusterBytes);
    EXPECT_EQ(FatClose(&file), FAT_OK);
    EXPECT_EQ(FatMakeDir(L"0:\\SUB"), FAT_ERR_DENIED);
    {
        VolumeView full;
        // 0 as the start asks for a new chain, and 0 as the answer means no cluster was free, as 0
        // is no data cluster.
        EXPECT_EQ(FatCreateChain(full.volume, 0), 0u);
    }
    std::vector<uint8_t> back;
    EXPECT_EQ(ReadFatFile(L"0:\\BIG.BIN", &back), FAT_OK);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    EXPECT_EQ(back.size(), written);
    // Freed, the clusters serve again.
    EXPECT_EQ(FatUnlink(L"0:\\BIG.BIN"), FAT_OK);
    EXPECT_EQ(FatMakeDir(L"0:\\SUB"), FAT_OK);
}

TEST(FatVolume, TwoFatsAreKeptEqual) {
    if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "dosfstools needed";
    CardDir card(8 << 20);
    ASSERT_EQ(Shell("mkfs.fat -F 16 -s 1 -f 2 " + Quote(card.Image()) + " >/dev/null"), 0);
    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
    ASSERT_EQ(FatMakeDir(L"0:\\DATA"), FAT_OK);
    ASSERT_EQ(WriteFatFile(L"0:\\DATA\\X.BIN", Pattern(50000, 3)), FAT_OK);
    VolumeView view;
    ASSERT_EQ(view.result, FAT_OK);
    ASSERT_EQ(view.volume->fatCount, 2);
    const uint32_t fatBytes = view.volume->sectorsPerFat * 512;
    const uint64_t first = uint64_t{view.volume->fatBase} * 512;
    const auto bytes = ReadBytes(card.Image(), first + 2 * fatBytes);
    const std::vector<uint8_t> fat1(bytes.begin() + first, bytes.begin() + first + fatBytes);
    const std::vector<uint8_t> fat2(bytes.begin() + first + fatBytes, bytes.end());
    EXPECT_EQ(fat1, fat2);
    // Entry 3 sits at byte 6, two bytes per entry; a value there rules out that two empty FATs
    // were compared.
    EXPECT_NE(LoadLe16(&fat1[6]), 0);  // the first clusters are in use
}

// FAT32 keeps its FSInfo free count up to date.
TEST(FatVolume, Fat32FsInfoFollowsAllocations) {
    CardDir card(2300ull << 20);
    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
    ASSERT_EQ(FormatLogImage(), 1);
    const uint64_t fsInfo = 64 * 512;
    const uint32_t freeAtStart = LoadLe32(&ReadBytes(card.Image(), fsInfo + 512)[fsInfo + 488]);
    ASSERT_EQ(FatMakeDir(L"0:\\DATA"), FAT_OK);
    ASSERT_EQ(WriteFatFile(L"0:\\DATA\\X.BIN", Pattern(100000, 4)), FAT_OK);  // 4 clusters of 32 KiB
    const auto info = ReadBytes(card.Image(), fsInfo + 512);
    // 100000 bytes take 4 clusters of 32768 and the folder DATA takes 1, hence 5.
    EXPECT_EQ(LoadLe32(&info[fsInfo + 488]), freeAtStart - 5);
    EXPECT_EQ(LoadLe32(&info[fsInfo]), 0x41615252u);
    // A fresh mount starts from the stored count.
    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
    VolumeView view;
    ASSERT_EQ(view.result, FAT_OK);
    EXPECT_EQ(view.volume->type, FAT_TYPE_FAT32);
    EXPECT_EQ(view.volume->freeClusters, freeAtStart - 5);
}

// Damaged FAT32 fields: a free count the volume cannot hold is a stale hint;
// a root cluster outside the volume is no file system.
TEST(FatVolume, Fat32DamagedFields) {
    CardDir card(2300ull << 20);
    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
    ASSERT_EQ(FormatLogImage(), 1);
    // Little-endian 0xFFFFFFF0 free clusters, while 2300 MiB holds at most 73600 of 32 KiB. The
    // mount must still succeed and drop the count.
    PatchBytes(card.Image(), 64 * 512 + 488, {0xF0, 0xFF, 0xFF, 0xFF});
    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
    {
        VolumeView view;
        ASSERT_EQ(view.result, FAT_OK);
        EXPECT_EQ(view.volume->freeClusters, FAT_UNKNOWN);
    }
    // The root cluster, at byte 44 of the boot sector, becomes 0x0FFFFFF0. MountLogImage still
    // returns '0'; the lookup is what fails.
    PatchBytes(card.Image(), 63 * 512 + 44, {0xF0, 0xFF, 0xFF, 0x0F});
    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
    VolumeView view;
    EXPECT_EQ(view.result, FAT_ERR_NO_FILESYSTEM);
}

}  // namespace
