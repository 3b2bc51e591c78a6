// Cross-checks of our FAT module against dosfstools and mtools: what we write
// the tools accept and read back, and what the tools write we list and read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>

#include "fatImageFixture.h"
#include "recording/fat/logImage.h"

using namespace fatfix;

namespace {

// Base for the tests that call external programs. GTEST_SKIP in SetUp keeps the test body from
// running, so a machine without the tools reports skips and not failures. The check for mcopy also
// stands for mmd, mdel and mlabel.
class FatToolsTest : public testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("mkfs.fat") || !HaveTool("fsck.fat") || !HaveTool("mcopy")) {
            GTEST_SKIP() << "dosfstools and mtools are needed (scripts/setup installs them)";
        }
    }
};

// Reads an n-byte little-endian number, n up to 4, by starting at the highest byte and shifting:
// the bytes 3F 00 give 0x003F = 63. Working byte by byte, it can take fields at odd offsets, such
// as the root entry count at 17.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

// The volume of a partitioned image as a file of its own, for fsck.fat.
std::string ExtractVolume(const CardDir& card, uint64_t offsetSectors) {
    const std::string part = card.Path("volume.img");
    CopySparse(card.Image(), offsetSectors * 512, part);
    return part;
}

// Returns the path of the copied-out file. That path is the same for every call on a card, so read
// the bytes before the next call.
std::string McopyOut(const CardDir& card, uint64_t offset, const std::string& inner) {
    const std::string out = card.Path("out.bin");
    // Without this, a failed mcopy would leave the previous file's bytes to be compared.
    std::remove(out.c_str());
    // mtools takes a volume inside a larger file as image@@byteoffset; with offset 0 the volume
    // starts the file and needs no suffix.
    const std::string image = card.Image() + (offset ? "@@" + std::to_string(offset) : std::string());
    EXPECT_EQ(Shell("mcopy -n -i " + Quote(image) + " " + Quote("::" + inner) + " " + Quote(out)), 0) << inner;
    return out;
}

struct OurFormatCase {
    const char* label;
    uint64_t imageBytes;
    uint8_t expectedType;
};

class OurFormatTest : public FatToolsTest, public testing::WithParamInterface<OurFormatCase> {};

// Our format and our files pass fsck.fat, and mcopy gives back the same bytes.
TEST_P(OurFormatTest, ToolsAcceptAndReadBack) {
    const OurFormatCase& c = GetParam();
    CardDir card(c.imageBytes);
    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
    ASSERT_EQ(FormatLogImage(), 1);
    ASSERT_EQ(FatMakeDir(L"0:\\DATA"), FAT_OK);
    // The card image has clusters of 8192 bytes: 16384 fills exactly two, and 123003 takes fifteen
    // and 123 bytes of a sixteenth. The map is sorted by name, so the writing and the reading loop
    // meet the files in the same order and, with the seed restarted at 1, expect the same
    // patterns.
    const std::map<std::string, size_t> files = {
        {"ONE.LOG", 1}, {"A0000001.LOG", 20000}, {"BIG.BIN", 5 * 8192 * 3 + 123}, {"EXACT.BIN", 16384}, {"EMPTY", 0}};
    uint32_t seed = 1;
    for (const auto& [name, size] : files) {
        const std::wstring path = L"0:\\DATA\\" + std::wstring(name.begin(), name.end());
        ASSERT_EQ(WriteFatFile(path, Pattern(size, seed++)), FAT_OK) << name;
    }
    _KOV_SFatVolume* volume;
    const wchar_t* prefix = L"0:";
    // A successful FatFindVolume returns with the volume locked, so the type is read under the
    // lock and FatUnlockVolume must follow.
    ASSERT_EQ(FatFindVolume(&prefix, &volume, false), FAT_OK);
    EXPECT_EQ(volume->type, c.expectedType);
    FatUnlockVolume(volume);

    const std::string part = ExtractVolume(card, 63);
    EXPECT_EQ(Shell("fsck.fat -n " + Quote(part) + " >/dev/null"), 0);
    seed = 1;
    for (const auto& [name, size] : files) {
        EXPECT_EQ(ReadBytes(McopyOut(card, kPartitionOffset, "DATA/" + name)), Pattern(size, seed++)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, OurFormatTest,
                         testing::Values(OurFormatCase{"Fat12", 1 << 20, FAT_TYPE_FAT12},
                                         OurFormatCase{"CardImage", kCardImageBytes, FAT_TYPE_FAT16},
                                         OurFormatCase{"Fat32", 2300ull << 20, FAT_TYPE_FAT32}),
                         [](const auto& info) { return std::string(info.param.label); });

// The card image's boot sector has the layout mkfs.fat makes with the same
// parameters (its heads field differs: mkfs.fat takes 16 for a plain file).
TEST_F(FatToolsTest, CardImageGeometryEqualsMkfs) {
    CardDir ours(kCardImageBytes);
    ASSERT_EQ(MountLogImage(ours.WideRoot().c_str()), '0');
    ASSERT_EQ(FormatLogImage(), 1);
    CardDir theirs(kCardImageBytes);
    // -a turns off the alignment of structures to clusters, which could change the reserved count.
    // The other options repeat our layout: volume at sector 63, 16 sectors per cluster, one FAT,
    // 512 root entries, one reserved sector and 63 hidden sectors.
    ASSERT_EQ(
        Shell("mkfs.fat -a --offset=63 -F 16 -s 16 -f 1 -r 512 -R 1 -h 63 " + Quote(theirs.Image()) + " >/dev/null"),
        0);
    const auto a = ReadBytes(ours.Image(), 65536);
    const auto b = ReadBytes(theirs.Image(), 65536);
    const size_t base = kPartitionOffset;
    const struct {
        const char* field;
        size_t at;
        int size;
    } fields[] = {{"bytes per sector", 11, 2},
                  {"sectors per cluster", 13, 1},
                  {"reserved", 14, 2},
                  {"FATs", 16, 1},
                  {"root entries", 17, 2},
                  {"total16", 19, 2},
                  {"media", 21, 1},
                  {"sectors per FAT", 22, 2},
                  {"sectors per track", 24, 2},
                  {"hidden", 28, 4},
                  {"total32", 32, 4},
                  {"signature", 510, 2}};
    for (const auto& f : fields) {
        EXPECT_EQ(Le(a, base + f.at, f.size), Le(b, base + f.at, f.size)) << f.field;
    }
    // Worked out apart from mkfs.fat: 309657600 / 512 = 604800 sectors, less the 63 before the
    // volume, is 604737. Less 1 reserved, 32 root and 148 FAT sectors, that holds 37784 clusters
    // of 16; their entries and the 2 reserved ones take 75572 bytes, which need 148 sectors.
    EXPECT_EQ(Le(a, base + 32, 4), 604737u);
    EXPECT_EQ(Le(a, base + 22, 2), 148u);
    EXPECT_EQ(a[446 + 4], 0x06);
    EXPECT_EQ(std::string(a.begin() + base + 43, a.begin() + base + 62), "NO NAME    FAT     ");
}

// A whole partition made FAT32 with the cluster size and label asked for:
// the tools accept it, read the same geometry and label, and can write to it.
TEST_F(FatToolsTest, Fat32PartitionWithItsClustersAndLabel) {
    const struct {
        const char* what;
        uint64_t bytes;
        uint32_t sectorsPerCluster;
    } cases[] = {
        {"the smallest FAT32 with 32 KiB clusters", 2149ull << 20, 64},
        {"an 8 GiB card", 8ull << 30, 64},
        {"4 KiB clusters", 600ull << 20, 8},
    };
    for (const auto& c : cases) {
        CardDir card(c.bytes);
        const int fd = ::open(card.Image().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const FatPartitionFormat format{c.bytes, 512, c.sectorsPerCluster, "RURAZEDE1"};
        // FatMakeFat32Partition takes over the descriptor, so the tests do not close it; the
        // refusal test below checks that it is closed there too.
        EXPECT_EQ(FatMakeFat32Partition(fd, format), FAT_OK) << c.what;
        const std::string image = Quote(card.Image());
        const std::string clusterLine = std::to_string(c.sectorsPerCluster * 512) + " bytes per cluster";
        // The status of a pipeline is that of its last command, so these two lines prove what
        // fsck.fat printed, not that it found no errors. Its own verdict is taken further down,
        // once the tools have written a file.
        EXPECT_EQ(Shell("fsck.fat -n -v " + image + " | grep -q '" + clusterLine + "'"), 0) << c.what;
        EXPECT_EQ(Shell("fsck.fat -n -v " + image + " | grep -q '2 FATs, 32 bit entries'"), 0) << c.what;
        EXPECT_EQ(Shell("test \"$(fatlabel " + image + ")\" = RURAZEDE1"), 0) << c.what;
        EXPECT_EQ(Shell("mlabel -s -i " + image + " :: | grep -q 'Volume label is RURAZEDE1'"), 0) << c.what;
        const auto bytes = Pattern(100000, 3);
        WriteBytes(card.Path("file"), bytes);
        ASSERT_EQ(Shell("mmd -i " + image + " ::DCIM && mcopy -i " + image + " " + Quote(card.Path("file")) +
                        " ::DCIM/FILE.BIN"),
                  0);
        EXPECT_EQ(Shell("fsck.fat -n " + image + " >/dev/null"), 0) << c.what;
        EXPECT_EQ(ReadBytes(McopyOut(card, 0, "DCIM/FILE.BIN")), bytes) << c.what;
        const auto boot = ReadBytes(card.Image(), 512);
        EXPECT_EQ(Le(boot, 13, 1), c.sectorsPerCluster) << c.what;
        EXPECT_EQ(Le(boot, 32, 4), c.bytes / 512) << c.what;
        // The first cluster lies on a multiple of the cluster size.
        const uint32_t dataStart = Le(boot, 14, 2) + 2 * Le(boot, 36, 4);
        // Reserved sectors plus both FATs make the distance to the data; no remainder means they
        // fill whole clusters, of 64 sectors or 8 by the case.
        EXPECT_EQ(dataStart % c.sectorsPerCluster, 0u) << c.what;
    }
}

// A format that cannot be made writes nothing; one whose writes fail says so.
TEST_F(FatToolsTest, Fat32PartitionRefusedBeforeAnyWrite) {
    // 64 MiB holds at most 2048 clusters of 32 KiB, and 65524 clusters is one below FAT32's
    // minimum of 65525. 2049 GiB is 4297064448 sectors, more than a 32-bit total can hold. A size
    // of 0 marks the row that asks for 4 GiB on a file 512 bytes shorter.
    const struct {
        const char* what;
        uint64_t bytes;
        uint16_t sectorSize;
        uint32_t sectorsPerCluster;
        const char* label;
    } cases[] = {
        {"too few clusters for FAT32", 64ull << 20, 512, 64, "RURAZEDE1"},
        {"one cluster short", (32 + 2 * 513 + 32 + 65524ull * 64) * 512, 512, 64, "RURAZEDE1"},
        {"a cluster size not a power of two", 4ull << 30, 512, 48, "RURAZEDE1"},
        {"clusters over 128 sectors", 16ull << 30, 512, 256, "RURAZEDE1"},
        {"a sector size not a power of two", 4ull << 30, 500, 64, "RURAZEDE1"},
        {"a lower-case label", 4ull << 30, 512, 64, "rurazede1"},
        {"a label of 12 characters", 4ull << 30, 512, 64, "RURAZEDE1234"},
        {"an empty label", 4ull << 30, 512, 64, ""},
        {"no label", 4ull << 30, 512, 64, nullptr},
        {"a label with a dot", 4ull << 30, 512, 64, "CARD.1"},
        {"more than 2^32 sectors", 2049ull << 30, 512, 64, "RURAZEDE1"},
        {"a descriptor shorter than the partition", 0, 512, 64, "RURAZEDE1"},
    };
    for (const auto& c : cases) {
        const uint64_t partition = c.bytes ? c.bytes : 4ull << 30;
        CardDir card(c.bytes ? c.bytes : partition - 512);
        const int fd = ::open(card.Image().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(FatMakeFat32Partition(fd, {partition, c.sectorSize, c.sectorsPerCluster, c.label}),
                  FAT_ERR_MKFS_ABORTED)
            << c.what;
        // F_GETFD on a closed descriptor gives -1. Nothing may be opened between the call and this
        // check, as the freed number could be handed out again and hide the result.
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << c.what << ": the descriptor is closed";
        // A new sparse image reads as zeros, so a boot sector written before the refusal would
        // show in these first 64 KiB.
        EXPECT_EQ(ReadBytes(card.Image(), 65536), std::vector<uint8_t>(65536, 0)) << c.what;
    }
    CardDir card(4ull << 30);
    const int readOnly = ::open(card.Image().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    // The same valid format twice: on a read-only descriptor the parameters pass and writing
    // fails, giving the disk error; a descriptor of -1 is turned down like a bad parameter.
    EXPECT_EQ(FatMakeFat32Partition(readOnly, {4ull << 30, 512, 64, "RURAZEDE1"}), FAT_ERR_DISK);
    EXPECT_EQ(FatMakeFat32Partition(-1, {4ull << 30, 512, 64, "RURAZEDE1"}), FAT_ERR_MKFS_ABORTED);
}

// Writes past a byte limit fail (EFBIG) for as long as the object lives: a
// card that stops taking writes part-way through a format.
class WriteLimit {
public:
    // SIGXFSZ ends the process by default, so it is ignored before the limit comes down; a write
    // past the limit then fails with EFBIG instead. The limit covers the whole process and is
    // inherited by child processes, so keep the object's life to the one call under test.
    explicit WriteLimit(rlim_t bytes) {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // Lowering the soft limit and keeping the hard one lets the destructor raise it again
        // without privileges.
        const rlimit limit{bytes, m_old.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~WriteLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int);
};

// A format that stops part-way leaves no file system behind: not the old
// one (its tables are gone) and not a new boot sector over unwritten tables.
TEST_F(FatToolsTest, Fat32PartitionStoppedPartWayLeavesNoFileSystem) {
    const uint64_t bytes = 2149ull << 20;
    CardDir card(bytes);
    const std::string image = Quote(card.Image());
    // A valid old file system has to be there first; on a blank image the zeros checked at the end
    // would prove nothing.
    ASSERT_EQ(Shell("mkfs.fat -F 32 -s 8 -n OLDCARD " + image + " >/dev/null"), 0);
    const int fd = ::open(card.Image().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        // About 68750 clusters of 32 KiB need 4 bytes each, so one FAT is about 269 KiB and the
        // pair about 538 KiB: at 300 KiB the tables cannot be complete.
        WriteLimit limit(300 * 1024);  // inside the second FAT
        EXPECT_EQ(FatMakeFat32Partition(fd, {bytes, 512, 64, "RURAZEDE1"}), FAT_ERR_DISK);
    }
    EXPECT_NE(Shell("fsck.fat -n " + image + " >/dev/null 2>&1"), 0);
    const auto boot = ReadBytes(card.Image(), 512);
    // mkfs.fat had set both fields, the signature to 0xAA55 and the sector size to 512, so zeros
    // show that the old boot sector was cleared before the format stopped.
    EXPECT_EQ(Le(boot, 510, 2), 0u) << "no boot signature";
    EXPECT_EQ(Le(boot, 11, 2), 0u) << "no geometry";
}

struct ToolImageCase {
    const char* label;
    uint64_t imageBytes;
    const char* mkfsOptions;
    bool partitioned;
    uint8_t expectedType;
};

class ToolImageTest : public FatToolsTest, public testing::WithParamInterface<ToolImageCase> {};

// Images made and filled by the tools (long names, a fragmented file, a
// volume label) are listed and read byte for byte.
TEST_P(ToolImageTest, ListedAndReadByteForByte) {
    const ToolImageCase& c = GetParam();
    CardDir card(c.imageBytes);
    const uint64_t offset = c.partitioned ? kPartitionOffset : 0;
    ASSERT_EQ(Shell(std::string("mkfs.fat ") + c.mkfsOptions + (c.partitioned ? " --offset=63 " : " ") +
                    Quote(card.Image()) + " >/dev/null"),
              0);
    if (c.partitioned) WritePartitionTable(card.Image(), static_cast<uint32_t>(c.imageBytes / 512 - 63));
    const std::string target = card.Image() + (offset ? "@@" + std::to_string(offset) : std::string());
    const std::string m = " -i " + Quote(target) + " ";
    ASSERT_EQ(Shell("mmd" + m + "::DATA"), 0);
    // Fragment: fill, delete every other file, then copy a large file over the holes.
    std::map<std::string, std::vector<uint8_t>> expected;
    // The files with even numbers are deleted again, leaving holes of 9000, 11000 and 13000 bytes
    // around F1, F3 and F5. Together they hold less than the 70000 bytes of BIG.DAT, so a copy
    // that uses them has to go on elsewhere.
    for (int i = 0; i < 6; ++i) {
        const std::string name = "F" + std::to_string(i) + ".BIN";
        const auto bytes = Pattern(9000 + 1000 * i, 100 + i);
        WriteBytes(card.Path(name), bytes);
        ASSERT_EQ(Shell("mcopy -n" + m + Quote(card.Path(name)) + " ::DATA/" + name), 0);
        if (i % 2 == 0) {
            ASSERT_EQ(Shell("mdel" + m + "::DATA/" + name), 0);
        } else {
            expected[name] = bytes;
        }
    }
    const auto big = Pattern(70000, 7);
    WriteBytes(card.Path("big"), big);
    ASSERT_EQ(Shell("mcopy -n" + m + Quote(card.Path("big")) + " ::DATA/BIG.DAT"), 0);
    expected["BIG.DAT"] = big;
    const auto longNamed = Pattern(3000, 8);
    WriteBytes(card.Path("long"), longNamed);
    ASSERT_EQ(Shell("mcopy -n" + m + Quote(card.Path("long")) + " " + Quote("::DATA/a rather long name.txt")), 0);
    ASSERT_EQ(Shell("mcopy -n" + m + Quote(card.Path("long")) + " ::ROOT.TXT"), 0);

    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
    _KOV_SFatVolume* volume;
    const wchar_t* prefix = L"0:";
    ASSERT_EQ(FatFindVolume(&prefix, &volume, false), FAT_OK);
    EXPECT_EQ(volume->type, c.expectedType);
    EXPECT_EQ(volume->volumeBase, offset / 512);
    FatUnlockVolume(volume);

    std::vector<_KOV_SFatFileInfo> entries;
    ASSERT_EQ(ListDir(L"0:\\DATA", L"*", &entries), FAT_OK);
    size_t longNames = 0;
    for (const auto& info : entries) {
        if (info.attributes & FAT_ATTR_DIRECTORY) continue;
        std::vector<uint8_t> bytes;
        const std::wstring wide = Name(info);
        ASSERT_EQ(ReadFatFile(L"0:\\DATA\\" + wide, &bytes), FAT_OK);
        const std::string name(wide.begin(), wide.end());
        if (name.find('~') != std::string::npos) {
            ++longNames;
            EXPECT_EQ(bytes, longNamed) << name;
        } else {
            // The check comes before expected[name], which would add an empty entry for an unknown
            // name. A deleted file that still showed up would fail here, and so would a name
            // listed twice, as its entry is erased after the first.
            ASSERT_TRUE(expected.count(name)) << name;
            EXPECT_EQ(bytes, expected[name]) << name;
            expected.erase(name);
        }
    }
    EXPECT_TRUE(expected.empty());
    EXPECT_EQ(longNames, 1u);
    // The root: the file, the folder, and never the volume label.
    ASSERT_EQ(ListDir(L"0:\\", L"*", &entries), FAT_OK);
    std::vector<std::wstring> names;
    for (const auto& info : entries) names.push_back(Name(info));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"DATA", L"ROOT.TXT"}));
}

// At 100 MiB, -s 1 is what gives FAT32 enough clusters: 204800 sectors leave far more than 65524
// clusters of one sector, while clusters of 8 sectors would give at most 25600.
INSTANTIATE_TEST_SUITE_P(
    Images, ToolImageTest,
    testing::Values(ToolImageCase{"Fat12", 2 << 20, "-F 12 -n CARDLABEL", false, FAT_TYPE_FAT12},
                    ToolImageCase{"Fat16", 40 << 20, "-F 16 -n CARDLABEL", false, FAT_TYPE_FAT16},
                    ToolImageCase{"Fat16Partitioned", 40 << 20, "-F 16 -n CARDLABEL", true, FAT_TYPE_FAT16},
                    ToolImageCase{"Fat32", 100 << 20, "-F 32 -s 1 -n CARDLABEL", false, FAT_TYPE_FAT32},
                    ToolImageCase{"Fat32TwoFats", 100 << 20, "-F 32 -s 1 -f 2 -n CARDLABEL", true, FAT_TYPE_FAT32}),
    [](const auto& info) { return std::string(info.param.label); });

// A root filled by mcopy is listed whole, and creating one more entry in it
// is refused rather than written past its end.
TEST_F(FatToolsTest, FullRootListedAndRefusesMore) {
    CardDir card(2 << 20);
    // -r 16 makes a root of 16 entries, one sector of 32-byte entries, and a FAT12 root cannot
    // grow. No label is asked for, since it would take an entry and leave room for 15 files.
    ASSERT_EQ(Shell("mkfs.fat -F 12 -r 16 " + Quote(card.Image()) + " >/dev/null"), 0);
    const std::string m = " -i " + Quote(card.Image()) + " ";
    WriteBytes(card.Path("x"), Pattern(100, 1));
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(Shell("mcopy -n" + m + Quote(card.Path("x")) + " ::R" + std::to_string(i) + ".TXT"), 0);
    }
    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
    std::vector<_KOV_SFatFileInfo> entries;
    ASSERT_EQ(ListDir(L"0:\\", L"*.TXT", &entries), FAT_OK);
    EXPECT_EQ(entries.size(), 16u);
    EXPECT_EQ(WriteFatFile(L"0:\\MORE.TXT", Pattern(10, 2)), FAT_ERR_DENIED);
    EXPECT_EQ(FatMakeDir(L"0:\\MORE"), FAT_ERR_DENIED);
    EXPECT_EQ(Shell("fsck.fat -n " + Quote(card.Image()) + " >/dev/null"), 0);
}

struct ClusterCountCase {
    const char* label;
    const char* mkfsOptions;
    uint32_t mkfsSectors;
    uint32_t clusters;
    uint8_t expectedType;
};

class ClusterCountTest : public FatToolsTest, public testing::WithParamInterface<ClusterCountCase> {};

// The type follows the cluster count at the published limits: a volume set to
// exactly that many clusters is checked by fsck.fat, filled by mcopy, and
// mounted and read by us as the same type.
TEST_P(ClusterCountTest, TypeAtTheLimitsAgreesWithTheTools) {
    const ClusterCountCase& c = GetParam();
    CardDir card(uint64_t{c.mkfsSectors} * 512);
    ASSERT_EQ(Shell(std::string("mkfs.fat ") + c.mkfsOptions + " -s 1 -f 1 " + Quote(card.Image()) + " >/dev/null"), 0);
    auto image = ReadBytes(card.Image());
    // Reserved sectors, FAT sectors and the root's sectors, at 32 bytes per entry. With 1
    // reserved, a FAT of 12 and 512 root entries, for example, this is 1 + 12 + 32 = 45, and 4084
    // clusters make a total of 4129.
    const uint32_t systemArea =
        Le(image, 14, 2) + image[16] * Le(image, 22, 2) + Le(image, 17, 2) * 32 / Le(image, 11, 2);
    const uint32_t total = systemArea + c.clusters;
    image.resize(uint64_t{total} * 512);
    // Both totals stay below 65536, so the count lives in the 16-bit field at 19, low byte first.
    image[19] = static_cast<uint8_t>(total);
    image[20] = static_cast<uint8_t>(total >> 8);
    WriteBytes(card.Image(), image);
    const auto bytes = Pattern(5000, 3);
    WriteBytes(card.Path("x"), bytes);
    ASSERT_EQ(Shell("mcopy -n -i " + Quote(card.Image()) + " " + Quote(card.Path("x")) + " ::X.BIN"), 0);
    ASSERT_EQ(Shell("fsck.fat -n " + Quote(card.Image()) + " >/dev/null"), 0);

    ASSERT_EQ(MountLogImage(card.WideRoot().c_str()), '0');
    _KOV_SFatVolume* volume;
    const wchar_t* prefix = L"0:";
    ASSERT_EQ(FatFindVolume(&prefix, &volume, false), FAT_OK);
    EXPECT_EQ(volume->type, c.expectedType);
    // Entries 0 and 1 of a FAT are reserved, so there are two more entries than clusters: 4086 and
    // 4087 here.
    EXPECT_EQ(volume->fatEntries, c.clusters + 2);
    FatUnlockVolume(volume);
    std::vector<uint8_t> back;
    ASSERT_EQ(ReadFatFile(L"0:\\X.BIN", &back), FAT_OK);
    EXPECT_EQ(back, bytes);
}

// FAT12 ends at 4084 clusters and FAT16 starts at 4085, so the two cases lie one cluster apart on
// either side of the limit.
INSTANTIATE_TEST_SUITE_P(Limits, ClusterCountTest,
                         testing::Values(ClusterCountCase{"LargestFat12", "-F 12", 4100, 4084, FAT_TYPE_FAT12},
                                         ClusterCountCase{"SmallestFat16", "-F 16", 4200, 4085, FAT_TYPE_FAT16}),
                         [](const auto& info) { return std::string(info.param.label); });
}  // namespace
