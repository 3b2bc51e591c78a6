/*
 * These tests drive the FAT functions through paths and handles on a card image that is mounted,
 * formatted and given a DATA folder before each fixture test. Files go in with WriteFatFile and
 * come back with ReadFatFile or ListDir, so contents, sizes and result codes are checked from
 * outside. Where the outside view isn't enough, a test locks the volume and looks at the
 * allocation table itself, or damages it on purpose. Pattern matching is tested on its own,
 * without a mounted image.
 */
#include "recording/fat/fatFile.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fatImageFixture.h"
#include "recording/fat/fatBytes.h"
#include "recording/fat/logImage.h"

using namespace fatfix;

namespace {

// A name byte string widened one character per byte, as paths carry code page 932 text.
std::wstring Bytes(std::initializer_list<unsigned> bytes) {
    std::wstring text;
    for (unsigned b : bytes) text += static_cast<wchar_t>(b);
    return text;
}

// card_ is constructed with the test object, so the image exists before SetUp mounts it, and each
// test starts on its own empty volume.
class FatFileTest : public testing::Test {
protected:
    void SetUp() override {
        // The order matters: FormatLogImage takes no path and works on what was mounted, and the
        // folder needs a formatted volume. '0' is the drive that the paths below name as "0:".
        ASSERT_EQ(MountLogImage(card_.WideRoot().c_str()), '0');
        ASSERT_EQ(FormatLogImage(), 1);
        ASSERT_EQ(FatMakeDir(L"0:\\DATA"), FAT_OK);
    }
    // Runs f with volume 0 locked.
    template <typename F>
    void WithVolume(F f) {
        // FatFindVolume takes the address of the path pointer, so the path has to be a variable of
        // its own. An ASSERT inside f returns only from f, so the unlock below still runs.
        const wchar_t* path = L"0:";
        _KOV_SFatVolume* volume;
        ASSERT_EQ(FatFindVolume(&path, &volume, false), FAT_OK);
        f(volume);
        FatUnlockVolume(volume);
    }
    // Gives the first cluster of a file's chain, or 0 for a file without data. The value is copied
    // before the close. EXPECT is used because ASSERT can't return from a function that has a
    // result.
    uint32_t StartCluster(const std::wstring& path) {
        _KOV_SFatFile file;
        EXPECT_EQ(FatOpen(&file, path.c_str(), FAT_MODE_READ), FAT_OK);
        const uint32_t cluster = file.startCluster;
        FatClose(&file);
        return cluster;
    }
    CardDir card_{kCardImageBytes};
};

TEST_F(FatFileTest, NamesAndPaths) {
    // The size of 10 bytes shows later that each accepted spelling reached this very file.
    ASSERT_EQ(WriteFatFile(L"0:\\DATA\\5C.LOG", Pattern(10, 1)), FAT_OK);
    // The first eight paths spell the same file: letter case, either slash, doubled separators,
    // "." and "..", and a missing drive or leading separator make no difference. After them come
    // the errors. A seven-letter name plus one double-byte character is nine bytes, one over the
    // eight allowed, and a lead byte 0x83 can't be followed by a dot. A folder opened as a file
    // gives FAT_ERR_NO_FILE, while a missing folder or a file in the middle of the path gives
    // FAT_ERR_NO_PATH.
    struct Case {
        std::wstring path;
        FatResult result;
    } cases[] = {
        {L"0:\\DATA\\5C.LOG", FAT_OK},
        {L"0:\\DATA\\5c.log", FAT_OK},
        {L"0:/data/5c.Log", FAT_OK},
        {L"0:DATA\\5C.LOG", FAT_OK},
        {L"DATA\\5C.LOG", FAT_OK},
        {L"0:\\\\DATA\\\\5C.LOG", FAT_OK},
        {L"0:\\DATA\\..\\DATA\\.\\5C.LOG", FAT_OK},
        {L"0:\\.\\DATA\\5C.LOG", FAT_OK},
        {L"0:\\DATA\\ABCDEFGHI.LOG", FAT_ERR_INVALID_NAME},
        {L"0:\\DATA\\A.B.C", FAT_ERR_INVALID_NAME},
        {L"0:\\DATA\\ABC.LOGX", FAT_ERR_INVALID_NAME},
        {L"0:\\DATA\\A*.LOG", FAT_ERR_INVALID_NAME},
        {L"0:\\DATA\\A?.LOG", FAT_ERR_INVALID_NAME},
        {L"0:\\DATA\\A+B.LOG", FAT_ERR_INVALID_NAME},
        {L"0:\\DATA\\5C .LOG", FAT_ERR_INVALID_NAME},  // not silently "5C"
        {L"0:\\DATA\\5C.LOG ", FAT_ERR_INVALID_NAME},
        {L"0:\\DATA\\5C\x3042.LOG", FAT_ERR_INVALID_NAME},  // not a byte of a name
        {L"0:\\DATA\\...", FAT_ERR_INVALID_NAME},
        {L"0:\\DATA\\.X", FAT_ERR_INVALID_NAME},
        {L"0:\\DATA\\" + Bytes({'A', 'B', 'C', 'D', 'E', 'F', 'G', 0x83, 0x65}), FAT_ERR_INVALID_NAME},
        {L"0:\\DATA\\" + Bytes({0x83, '.', 'L'}), FAT_ERR_INVALID_NAME},
        {L"0:", FAT_ERR_INVALID_NAME},
        {L"0:\\", FAT_ERR_INVALID_NAME},
        {L"0:\\DATA\\", FAT_ERR_INVALID_NAME},
        {L"0:\\DATA", FAT_ERR_NO_FILE},
        {L"0:\\DATA\\.", FAT_ERR_NO_FILE},
        {L"0:\\DATA\\NONE.LOG", FAT_ERR_NO_FILE},
        {L"0:\\NONE\\5C.LOG", FAT_ERR_NO_PATH},
        {L"0:\\DATA\\5C.LOG\\X", FAT_ERR_NO_PATH},
        {L"8:\\DATA\\5C.LOG", FAT_ERR_INVALID_DRIVE},
        {L"12:\\DATA\\5C.LOG", FAT_ERR_INVALID_DRIVE},
    };
    for (const auto& c : cases) {
        _KOV_SFatFile file;
        const FatResult result = FatOpen(&file, c.path.c_str(), FAT_MODE_READ);
        EXPECT_EQ(result, c.result) << std::string(c.path.begin(), c.path.end());
        if (result == FAT_OK) {
            EXPECT_EQ(file.size, 10u);
            EXPECT_EQ(FatClose(&file), FAT_OK);
        } else {
            // A failed open must leave the handle without a volume, so that it can't pass for an
            // open file.
            EXPECT_EQ(file.volume, nullptr);
        }
    }
}

TEST_F(FatFileTest, DoubleByteNamesAreStoredAsTheyAre) {
    // The trail byte 0x61 is not a letter here and must not be folded to upper case.
    const std::wstring name = Bytes({0x83, 0x65, 0x83, 0x58, 0x83, 0x61}) + L".LOG";
    ASSERT_EQ(WriteFatFile(L"0:\\DATA\\" + name, Pattern(5, 2)), FAT_OK);
    std::vector<_KOV_SFatFileInfo> entries;
    // Each "?" takes one character, not one byte: the six bytes before the dot are three
    // double-byte characters, so three marks match.
    ASSERT_EQ(ListDir(L"0:\\DATA", L"???.LOG", &entries), FAT_OK);
    ASSERT_EQ(entries.size(), 1u);
    // Folding 0x61 as a letter would bring the name back with 0x41 as its last byte before the
    // dot.
    EXPECT_EQ(Name(entries[0]), name);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadFatFile(L"0:\\DATA\\" + name, &bytes), FAT_OK);
    // A first byte 0xE5 is kept as 0x05 on disk and shown as 0xE5.
    const std::wstring e5 = Bytes({0xE5, 0x40}) + L"X.LOG";
    // 0xE5 as the first byte of a slot marks a deleted entry, so a name stored with it unchanged
    // would vanish from the listing.
    ASSERT_EQ(WriteFatFile(L"0:\\DATA\\" + e5, Pattern(5, 3)), FAT_OK);
    ASSERT_EQ(ListDir(L"0:\\DATA", e5, &entries), FAT_OK);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(Name(entries[0]), e5);
}

TEST_F(FatFileTest, ListingWithPatterns) {
    for (const wchar_t* name : {L"A.LOG", L"B.LOG", L"C.TXT", L"GONE.LOG", L"NOEXT"}) {
        ASSERT_EQ(WriteFatFile(std::wstring(L"0:\\DATA\\") + name, Pattern(3, 4)), FAT_OK);
    }
    // SUB is made before GONE.LOG is removed, so it takes a slot of its own and not the freed one.
    ASSERT_EQ(FatMakeDir(L"0:\\DATA\\SUB"), FAT_OK);
    ASSERT_EQ(FatUnlink(L"0:\\DATA\\GONE.LOG"), FAT_OK);
    auto names = [](const std::vector<_KOV_SFatFileInfo>& entries) {
        std::vector<std::wstring> out;
        for (const auto& e : entries) out.push_back(Name(e));
        return out;
    };
    std::vector<_KOV_SFatFileInfo> entries;
    ASSERT_EQ(ListDir(L"0:\\DATA", L"*.*", &entries), FAT_OK);
    // "*.*" asks for a real dot in the name. NOEXT and SUB therefore drop out, while "." and ".."
    // stay in.
    EXPECT_EQ(names(entries), (std::vector<std::wstring>{L".", L"..", L"A.LOG", L"B.LOG", L"C.TXT"}));
    ASSERT_EQ(ListDir(L"0:\\DATA", L"*", &entries), FAT_OK);
    // The seven are the two dot entries, A.LOG, B.LOG, C.TXT, NOEXT and SUB. The unlinked GONE.LOG
    // is not among them.
    EXPECT_EQ(names(entries).size(), 7u);
    ASSERT_EQ(ListDir(L"0:\\DATA", L"*.log", &entries), FAT_OK);
    EXPECT_EQ(names(entries), (std::vector<std::wstring>{L"A.LOG", L"B.LOG"}));
    EXPECT_TRUE(entries[0].attributes & FAT_ATTR_ARCHIVE);
    EXPECT_EQ(entries[0].size, 3u);
    ASSERT_EQ(ListDir(L"0:\\DATA\\SUB", L"*", &entries), FAT_OK);
    EXPECT_EQ(names(entries), (std::vector<std::wstring>{L".", L".."}));
    EXPECT_EQ(ListDir(L"0:\\NONE", L"*", &entries), FAT_ERR_NO_PATH);
    EXPECT_EQ(ListDir(L"0:\\DATA\\A.LOG", L"*", &entries), FAT_ERR_NO_PATH);
    // A pattern that is too long is refused instead of being cut to a shorter one that would match
    // other names.
    EXPECT_EQ(ListDir(L"0:\\DATA", std::wstring(300, L'*'), &entries), FAT_ERR_INVALID_NAME);
}

TEST_F(FatFileTest, TheDirectoryKeepsItsOwnPattern) {
    for (const wchar_t* name : {L"A.LOG", L"B.TXT", L"C.LOG"}) {
        ASSERT_EQ(WriteFatFile(std::wstring(L"0:\\DATA\\") + name, Pattern(3, 5)), FAT_OK);
    }
    // This is a writable array and not a pointer to a literal, because the test overwrites it
    // between two calls.
    wchar_t pattern[] = L"*.LOG";
    _KOV_SFatDir dir;
    _KOV_SFatFileInfo info;
    ASSERT_EQ(FatFindFirst(&dir, &info, L"0:\\DATA", pattern), FAT_OK);
    EXPECT_EQ(Name(info), L"A.LOG");
    std::wcscpy(pattern, L"*.TXT");  // the caller reuses its buffer
    // If the directory had kept only the pointer, it would now search for "*.TXT" and return
    // B.TXT.
    ASSERT_EQ(FatFindNext(&dir, &info), FAT_OK);
    EXPECT_EQ(Name(info), L"C.LOG");
    // The end of a listing is no error: the call succeeds and leaves the name empty. Loops such as
    // the one in ListDir rely on this.
    ASSERT_EQ(FatFindNext(&dir, &info), FAT_OK);
    EXPECT_EQ(info.name[0], L'\0');
    ASSERT_EQ(FatFindNext(&dir, &info), FAT_OK);  // stays at its end
    EXPECT_EQ(info.name[0], L'\0');
    EXPECT_EQ(FatCloseDir(&dir), FAT_OK);
    EXPECT_EQ(FatFindNext(&dir, &info), FAT_ERR_INVALID_OBJECT);
}

TEST(FatPattern, Matching) {
    const std::wstring dbcs = Bytes({0x83, 0x65}) + L".LOG";
    // "*?*?" needs at least two characters, so "A" fails and "AB" passes. The double-byte name
    // matches a single "?" because its two bytes count as one character. In the last case no split
    // of the A's among the stars can supply the final B, so the matcher has to give up after
    // trying them.
    struct Case {
        std::wstring pattern, name;
        bool match;
    } cases[] = {
        {L"*.*", L"A.LOG", true},     {L"*.*", L"DATA", false},     {L"*", L"DATA", true},
        {L"*.LOG", L"A.LOG", true},   {L"*.log", L"A.LOG", true},   {L"*.LOG", L"A.TXT", false},
        {L"?.LOG", L"AB.LOG", false}, {L"??.LOG", L"AB.LOG", true}, {L"A*B", L"AXXB", true},
        {L"A*B", L"AXXBC", false},    {L"*B", L"B", true},          {L"", L"A", false},
        {L"A", L"A", true},           {L"A", L"AB", false},         {L"AB", L"A", false},
        {L"*?*?", L"A", false},       {L"*?*?", L"AB", true},       {L"?.LOG", dbcs, true},
        {L"*.*", L".", true},         {L"*.*", L"..", true},        {L"*A*A*A*A*A*A*A*A*A*A*B", L"AAAAAAAAAAAA", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FatMatchPattern(c.pattern.c_str(), c.name.c_str(), 0, false), c.match)
            << std::string(c.pattern.begin(), c.pattern.end()) << " " << std::string(c.name.begin(), c.name.end());
    }
}

TEST_F(FatFileTest, ReadingStopsAtTheSize) {
    const auto data = Pattern(20, 6);
    ASSERT_EQ(WriteFatFile(L"0:\\DATA\\R.LOG", data), FAT_OK);
    _KOV_SFatFile file;
    ASSERT_EQ(FatOpen(&file, L"0:\\DATA\\R.LOG", FAT_MODE_READ), FAT_OK);
    // From offset 16 of 20 only four bytes are left, so a request for ten is answered with four
    // and still succeeds.
    ASSERT_EQ(FatSeek(&file, 16), FAT_OK);
    uint8_t buffer[10];
    unsigned read = 0;
    EXPECT_EQ(FatRead(&file, buffer, 10, &read), FAT_OK);
    EXPECT_EQ(read, 4u);
    EXPECT_TRUE(std::equal(buffer, buffer + 4, data.begin() + 16));
    // At the end of the file a read succeeds with zero bytes. Callers must look at the count, not
    // the result, to find the end.
    EXPECT_EQ(FatRead(&file, buffer, 10, &read), FAT_OK);
    EXPECT_EQ(read, 0u);
    unsigned written = 0;
    EXPECT_EQ(FatWrite(&file, buffer, 1, &written), FAT_ERR_DENIED);  // opened for reading
    EXPECT_EQ(FatSeek(&file, 1000), FAT_OK);                          // cut to the size without write mode
    EXPECT_EQ(file.pointer, 20u);
    EXPECT_EQ(FatClose(&file), FAT_OK);
    EXPECT_EQ(FatClose(&file), FAT_ERR_INVALID_OBJECT);
    ASSERT_EQ(FatOpen(&file, L"0:\\DATA\\R.LOG", FAT_MODE_WRITE), FAT_OK);
    EXPECT_EQ(FatRead(&file, buffer, 1, &read), FAT_ERR_DENIED);
    EXPECT_EQ(FatClose(&file), FAT_OK);
}

TEST_F(FatFileTest, OneByteIntoAnEmptyFile) {
    _KOV_SFatFile file;
    ASSERT_EQ(FatOpen(&file, L"0:\\DATA\\ONE.LOG", FAT_MODE_WRITE | FAT_MODE_CREATE_NEW), FAT_OK);
    // An empty file owns no cluster, and 0 stands for that. The first byte written makes the
    // allocation.
    EXPECT_EQ(file.startCluster, 0u);
    const uint8_t byte = 'x';
    unsigned written = 0;
    ASSERT_EQ(FatWrite(&file, &byte, 1, &written), FAT_OK);
    EXPECT_EQ(written, 1u);
    const uint32_t cluster = file.startCluster;
    // Data clusters are numbered from 2, as the first two table entries are reserved.
    EXPECT_GE(cluster, 2u);
    // The file is still open, so the size seen by FatStat through the path depends on this sync
    // having updated the directory entry.
    ASSERT_EQ(FatSync(&file), FAT_OK);
    _KOV_SFatFileInfo info;
    ASSERT_EQ(FatStat(L"0:\\DATA\\ONE.LOG", &info), FAT_OK);
    EXPECT_EQ(info.size, 1u);
    EXPECT_TRUE(info.attributes & FAT_ATTR_ARCHIVE);
    // The year is held above the low nine bits and counts from 1980, so 46 stands for 2026.
    EXPECT_GE(info.writeDate >> 9, 46u);  // stamped with the present
    EXPECT_EQ(FatClose(&file), FAT_OK);
    // A value at or beyond fatEntries names no cluster and ends the chain: the single byte took
    // exactly one cluster.
    WithVolume([&](_KOV_SFatVolume* v) { EXPECT_GE(FatGetEntry(v, cluster), v->fatEntries); });
    EXPECT_EQ(FatOpen(&file, L"0:\\DATA\\ONE.LOG", FAT_MODE_WRITE | FAT_MODE_CREATE_NEW), FAT_ERR_EXIST);
    EXPECT_EQ(FatOpen(&file, L"0:\\DATA", FAT_MODE_WRITE | FAT_MODE_OPEN_ALWAYS), FAT_ERR_DENIED);
    // The root has no directory entry of its own, so there is nothing to report for it.
    EXPECT_EQ(FatStat(L"0:\\", &info), FAT_ERR_INVALID_NAME);
}

TEST_F(FatFileTest, WritesReadsAndSeeksAcrossClusters) {
    // 3 * 8192 + 100 is 24676 bytes: three full clusters of 8192 and a fourth that is barely used.
    const auto data = Pattern(3 * 8192 + 100, 7);
    // The chunks cover single bytes, one byte less than a sector, a whole sector, several sectors
    // and the whole file in one call. Reading with 13 bytes more keeps the read borders apart from
    // the write borders.
    for (unsigned chunk : {1u, 511u, 512u, 4096u, 100000u}) {
        ASSERT_EQ(WriteFatFile(L"0:\\DATA\\S.BIN", data, chunk), FAT_OK) << chunk;
        std::vector<uint8_t> back;
        ASSERT_EQ(ReadFatFile(L"0:\\DATA\\S.BIN", &back, chunk + 13), FAT_OK) << chunk;
        EXPECT_EQ(back, data) << chunk;
    }
    _KOV_SFatFile file;
    ASSERT_EQ(FatOpen(&file, L"0:\\DATA\\S.BIN", FAT_MODE_READ), FAT_OK);
    // The offsets lie on and beside sector and cluster borders. Some go backwards, such as 20000
    // to 3, where the position can't be reached by following the chain onwards from the current
    // cluster.
    for (uint32_t offset : {0u, 1u, 511u, 512u, 8191u, 8192u, 8193u, 20000u, 3u, 16384u, 24000u, 24676u, 9000u}) {
        ASSERT_EQ(FatSeek(&file, offset), FAT_OK) << offset;
        std::vector<uint8_t> block(1500);
        unsigned read = 0;
        ASSERT_EQ(FatRead(&file, block.data(), 1500, &read), FAT_OK) << offset;
        // Near the end the count shrinks: at 24000 it is 676, and at 24676, which is the size
        // itself, it is 0.
        ASSERT_EQ(read, std::min<uint32_t>(1500, static_cast<uint32_t>(data.size()) - offset)) << offset;
        EXPECT_TRUE(std::equal(block.begin(), block.begin() + read, data.begin() + offset)) << offset;
    }
    EXPECT_EQ(FatClose(&file), FAT_OK);
    // Overwrite the middle in place, and extend by seeking past the end.
    ASSERT_EQ(FatOpen(&file, L"0:\\DATA\\S.BIN", FAT_MODE_READ | FAT_MODE_WRITE), FAT_OK);
    const auto patch = Pattern(9000, 8);
    // The patch covers 5000 to 13999 and so crosses the cluster border at 8192 inside existing
    // data. The size must not change by it.
    ASSERT_EQ(FatSeek(&file, 5000), FAT_OK);
    unsigned written = 0;
    ASSERT_EQ(FatWrite(&file, patch.data(), 9000, &written), FAT_OK);
    // In write mode a seek past the end enlarges the file at once, before anything is written
    // there. The bytes between 24676 and 40000 are not compared below.
    ASSERT_EQ(FatSeek(&file, 40000), FAT_OK);
    EXPECT_EQ(file.size, 40000u);
    ASSERT_EQ(FatWrite(&file, patch.data(), 10, &written), FAT_OK);
    EXPECT_EQ(FatClose(&file), FAT_OK);
    auto expected = data;
    std::copy(patch.begin(), patch.end(), expected.begin() + 5000);
    std::vector<uint8_t> back;
    ASSERT_EQ(ReadFatFile(L"0:\\DATA\\S.BIN", &back), FAT_OK);
    ASSERT_EQ(back.size(), 40010u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), back.begin()));
    EXPECT_TRUE(std::equal(patch.begin(), patch.begin() + 10, back.begin() + 40000));
}

TEST_F(FatFileTest, ReplacingAFileReusesItsClusters) {
    // 30000 bytes need four clusters, while the replacement of 100 bytes needs one.
    ASSERT_EQ(WriteFatFile(L"0:\\DATA\\OLD.BIN", Pattern(30000, 9)), FAT_OK);
    const uint32_t first = StartCluster(L"0:\\DATA\\OLD.BIN");
    ASSERT_EQ(WriteFatFile(L"0:\\DATA\\OLD.BIN", Pattern(100, 10)), FAT_OK);
    EXPECT_EQ(StartCluster(L"0:\\DATA\\OLD.BIN"), first);
    ASSERT_EQ(WriteFatFile(L"0:\\DATA\\NEXT.BIN", Pattern(100, 11)), FAT_OK);
    // The neighbouring cluster can only be handed out here if replacing the file freed the rest of
    // its old chain, not just the first cluster.
    EXPECT_EQ(StartCluster(L"0:\\DATA\\NEXT.BIN"), first + 1);
}

TEST_F(FatFileTest, UnlinkAndMakeDir) {
    ASSERT_EQ(FatMakeDir(L"0:\\DATA\\SUB"), FAT_OK);
    ASSERT_EQ(WriteFatFile(L"0:\\DATA\\SUB\\F.LOG", Pattern(10, 12)), FAT_OK);
    // The cluster number is noted while the folder exists, because it can't be looked up by path
    // after the unlink.
    const uint32_t dirCluster = [&] {
        _KOV_SFatDir dir;
        EXPECT_EQ(FatOpenDir(&dir, L"0:\\DATA\\SUB"), FAT_OK);
        const uint32_t c = dir.startCluster;
        FatCloseDir(&dir);
        return c;
    }();
    EXPECT_EQ(FatUnlink(L"0:\\DATA\\SUB"), FAT_ERR_DENIED);
    EXPECT_EQ(FatUnlink(L"0:\\DATA\\SUB\\F.LOG"), FAT_OK);
    EXPECT_EQ(FatUnlink(L"0:\\DATA\\SUB\\F.LOG"), FAT_ERR_NO_FILE);
    EXPECT_EQ(FatUnlink(L"0:\\DATA\\SUB"), FAT_OK);
    // A table entry of 0 means free: removing the folder must also give back its cluster.
    WithVolume([&](_KOV_SFatVolume* v) { EXPECT_EQ(FatGetEntry(v, dirCluster), 0u); });
    EXPECT_EQ(FatMakeDir(L"0:\\DATA"), FAT_ERR_EXIST);
    EXPECT_EQ(FatMakeDir(L"0:\\"), FAT_ERR_INVALID_NAME);
    // DATA holds a real ".." entry, so that name exists already. The root has none, so the same
    // name is invalid there.
    EXPECT_EQ(FatMakeDir(L"0:\\DATA\\.."), FAT_ERR_EXIST);
    EXPECT_EQ(FatMakeDir(L"0:\\.."), FAT_ERR_INVALID_NAME);
    EXPECT_EQ(FatMakeDir(L"0:\\NONE\\X"), FAT_ERR_NO_PATH);
    EXPECT_EQ(FatUnlink(L"0:\\DATA\\."), FAT_ERR_INVALID_NAME);
    EXPECT_EQ(FatUnlink(L"0:\\"), FAT_ERR_INVALID_NAME);
    // The ".." of a folder in the root points to the root.
    ASSERT_EQ(FatMakeDir(L"0:\\DATA\\SUB2"), FAT_OK);
    // The path climbs from SUB2 to DATA and from there to the root, so the file must show up as
    // TOP.LOG in the root.
    ASSERT_EQ(WriteFatFile(L"0:\\DATA\\SUB2\\..\\..\\TOP.LOG", Pattern(4, 13)), FAT_OK);
    _KOV_SFatFileInfo info;
    EXPECT_EQ(FatStat(L"0:\\TOP.LOG", &info), FAT_OK);
}

TEST_F(FatFileTest, DirectoriesGrowByClusters) {
    ASSERT_EQ(FatMakeDir(L"0:\\DATA\\MANY"), FAT_OK);
    constexpr int kFiles = 300;  // more than the 256 entries of one 8 KiB cluster
    // With "." and ".." the folder needs 302 slots, so it has to gain a second cluster on the way.
    for (int i = 0; i < kFiles; ++i) {
        const std::wstring path = L"0:\\DATA\\MANY\\F" + std::to_wstring(i) + L".LOG";
        ASSERT_EQ(WriteFatFile(path, Pattern(1, i)), FAT_OK) << i;
    }
    std::vector<_KOV_SFatFileInfo> entries;
    ASSERT_EQ(ListDir(L"0:\\DATA\\MANY", L"*.LOG", &entries), FAT_OK);
    EXPECT_EQ(entries.size(), static_cast<size_t>(kFiles));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadFatFile(L"0:\\DATA\\MANY\\F299.LOG", &bytes), FAT_OK);
    EXPECT_EQ(bytes, Pattern(1, 299));
    // The fixed root holds 512 entries and no more.
    for (int i = 0; i < 511; ++i) {  // DATA is the first
        // R0 to R510 are 511 names of one slot each. Together with DATA they fill the 512 slots,
        // and the empty files use no clusters.
        ASSERT_EQ(WriteFatFile(L"0:\\R" + std::to_wstring(i), {}), FAT_OK) << i;
    }
    EXPECT_EQ(WriteFatFile(L"0:\\FULL", {}), FAT_ERR_DENIED);
    if (HaveTool("fsck.fat")) {
        const std::string volume = card_.Path("volume.img");
        // fsck.fat expects the volume to begin at byte 0, so only the part from the partition's
        // start is copied.
        CopySparse(card_.Image(), kPartitionOffset, volume);
        EXPECT_EQ(Shell("fsck.fat -n " + Quote(volume) + " >/dev/null"), 0);
    }
}

TEST_F(FatFileTest, BrokenChainIsStickyUntilClosed) {
    ASSERT_EQ(WriteFatFile(L"0:\\DATA\\B.BIN", Pattern(3 * 8192, 14)), FAT_OK);
    const uint32_t first = StartCluster(L"0:\\DATA\\B.BIN");
    _KOV_SFatFile file;
    // The file is opened before the damage, so the handle starts out sound and meets the broken
    // link only while reading.
    ASSERT_EQ(FatOpen(&file, L"0:\\DATA\\B.BIN", FAT_MODE_READ), FAT_OK);
    WithVolume([&](_KOV_SFatVolume* v) {
        ASSERT_EQ(FatPutEntry(v, first, 0), FAT_OK);  // the chain ends in a free entry
        // Writes the changed table sector out before the volume is unlocked.
        ASSERT_EQ(FatSyncWindow(v), FAT_OK);
    });
    std::vector<uint8_t> block(20000);
    unsigned read = 0;
    EXPECT_EQ(FatRead(&file, block.data(), 20000, &read), FAT_ERR_INTERNAL);
    // The first cluster is still readable, so its 8192 bytes are delivered and counted before the
    // step to the next one fails.
    EXPECT_EQ(read, 8192u);
    // Offset 0 lies in the intact cluster, yet the seek fails: the handle remembers the error.
    EXPECT_EQ(FatSeek(&file, 0), FAT_ERR_INTERNAL);
    EXPECT_EQ(FatRead(&file, block.data(), 1, &read), FAT_ERR_INTERNAL);
    EXPECT_EQ(FatClose(&file), FAT_ERR_INTERNAL);  // a failed close leaves it open
    EXPECT_NE(file.volume, nullptr);
}

}  // namespace
