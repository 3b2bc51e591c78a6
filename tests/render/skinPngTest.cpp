/*
 * Checks how image rows become pictures, from bytes in memory or from built-in resources. The PNG
 * tests take real skin data, load it whole or damage it first, and expect either the same pixels
 * or DRAW_ERR_PICTURE. The bitmap tests build small files by hand so that one property at a time
 * can be wrong. Loaded pictures belong to the caller and go back through ReleasePicture.
 */
#include "render/drawerGdi.h"
#include "render/skinPng.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "runtime/thrownCode.h"

namespace {

const auto SkinCodeOf = ThrownCode<KOV_EDrawException>;

// Copies the resource so that a test can damage it. Picture numbers start at 0 and resource
// numbers at 101, so picture 166 is resource 267.
std::vector<unsigned char> SkinBytes(int index) {
    int size = 0;
    const unsigned char* data = FindSkinResource(SKIN_RESOURCE_PNG, 101 + index, &size);
    return std::vector<unsigned char>(data, data + size);
}

// The row points into the vector and copies nothing, so the vector has to outlive the row and must
// not be resized while it is in use.
_KOV_SSkinImage MemoryRow(int format, const std::vector<unsigned char>& bytes) {
    return {format, SKIN_IMAGE_STORAGE_MEMORY, 0, bytes.data(), static_cast<int>(bytes.size()), "TEST"};
}

TEST(SkinPng, MemoryRowsDecodeLikeResources) {
    KOV_CDrawerGdi d;
    const auto bytes = SkinBytes(166);
    _KOV_SPicHandle* fromMemory = d.LoadPictureFromRow(MemoryRow(SKIN_IMAGE_FORMAT_PNG, bytes));
    _KOV_SPicHandle* fromResource = d.LoadPicture(166);
    // The comparison below takes its length from one picture alone, so the test stops here if the
    // widths differ.
    ASSERT_EQ(fromResource->width, fromMemory->width);
    EXPECT_EQ(FRAME_FORMAT_BGRA, fromMemory->kind);
    EXPECT_EQ(1, fromMemory->alpha);
    EXPECT_EQ(0, std::memcmp(fromMemory->bits, fromResource->bits, fromMemory->stride * fromMemory->height));
    d.ReleasePicture(fromMemory);
    d.ReleasePicture(fromResource);
}

// Damaged bytes give DRAW_ERR_PICTURE and leave nothing behind (AddressSanitizer checks the leaks).
TEST(SkinPng, CorruptOrTruncatedPngFails) {
    KOV_CDrawerGdi d;
    const auto good = SkinBytes(171);
    // Keeps the cuts below inside the data and the subtractions from wrapping around.
    ASSERT_GT(good.size(), 200u);
    // The cuts fall at format boundaries: a PNG signature is 8 bytes and the header chunk ends at
    // 33. The closing chunk is 12 bytes, so dropping 13 also damages the chunk before it, and
    // dropping 1 leaves its checksum incomplete.
    std::vector<std::vector<unsigned char>> bad;
    for (size_t cut :
         {size_t{0}, size_t{7}, size_t{8}, size_t{33}, size_t{60}, good.size() / 2, good.size() - 13, good.size() - 1})
        bad.emplace_back(good.begin(), good.begin() + cut);
    auto flipped = good;
    // Starts beyond the signature and header chunk, so the damage is in what follows them.
    for (size_t i = 40; i < flipped.size(); i += 97) flipped[i] ^= 0x5A;
    bad.push_back(flipped);
    auto hugeHeader = good;
    // Byte 16 is the highest byte of the width, which PNG stores high byte first.
    hugeHeader[16] = 0x7F;  // width far beyond any picture
    bad.push_back(hugeHeader);
    for (const auto& bytes : bad) {
        EXPECT_EQ(DRAW_ERR_PICTURE,
                  SkinCodeOf([&] { d.ReleasePicture(d.LoadPictureFromRow(MemoryRow(SKIN_IMAGE_FORMAT_PNG, bytes))); }))
            << bytes.size() << " bytes";
    }
}

TEST(SkinPng, RowsThatAreNotPicturesFail) {
    KOV_CDrawerGdi d;
    const auto good = SkinBytes(0);
    plat::DecodedPng png;
    // The bytes are a good PNG; the format number alone has the row refused.
    const _KOV_SSkinImage format2 = MemoryRow(2, good);
    EXPECT_EQ(DRAW_ERR_PICTURE, SkinCodeOf([&] { MakeSkinBitmap(&format2, png); }));
    EXPECT_EQ(DRAW_ERR_PICTURE, SkinCodeOf([&] { d.LoadPictureFromRow(format2); }));
    const _KOV_SSkinImage missing{SKIN_IMAGE_FORMAT_PNG, SKIN_IMAGE_STORAGE_RESOURCE, 99999, nullptr, 0, "MISSING"};
    EXPECT_EQ(DRAW_ERR_PICTURE, SkinCodeOf([&] { d.LoadPictureFromRow(missing); }));
    const _KOV_SSkinImage bitmapResource{SKIN_IMAGE_FORMAT_BITMAP, SKIN_IMAGE_STORAGE_RESOURCE, 0, nullptr, 0, "NONE"};
    EXPECT_EQ(DRAW_ERR_PICTURE, SkinCodeOf([&] { d.LoadPictureFromRow(bitmapResource); }));
}

// Builds a 54-byte header followed by pixel bytes of 0x40. The image size written in the header
// and the number of bytes present are separate arguments, so they can be made to disagree.
std::vector<unsigned char> BitmapFile(int width, int height, int bitCount, int imageSize, int present) {
    std::vector<unsigned char> b(54 + present, 0x40);
    std::fill(b.begin(), b.begin() + 54, 0);
    auto le32 = [&](int at, int v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    le32(10, 54);
    le32(14, 40);
    le32(18, width);
    le32(22, height);
    b[26] = 1;
    b[28] = static_cast<unsigned char>(bitCount);
    le32(34, imageSize);
    return b;
}

TEST(SkinPng, InMemoryBitmapFiles) {
    KOV_CDrawerGdi d;
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        bool loads;
    };
    // Three 24-bit pixels take 9 bytes, padded to 12, so two rows need 24. The failing sizes are
    // one byte short and one byte over. At 32 bits the picture also needs 24, which leaves the
    // depth as the only difference.
    const Case cases[] = {
        {"complete 24-bit", BitmapFile(3, 2, 24, 24, 24), true},
        {"image size beyond the bytes present", BitmapFile(3, 2, 24, 24, 23), false},
        {"image size beyond the picture", BitmapFile(3, 2, 24, 25, 25), false},
        {"32-bit", BitmapFile(3, 2, 32, 24, 24), false},
        {"no magic",
         [] {
             auto b = BitmapFile(3, 2, 24, 24, 24);
             b[0] = 'X';
             return b;
         }(),
         false},
        {"header only",
         [] {
             auto b = BitmapFile(3, 2, 24, 0, 0);
             b.resize(20);
             return b;
         }(),
         false},
        {"zero width", BitmapFile(0, 2, 24, 0, 0), false},
    };
    for (const auto& c : cases) {
        const _KOV_SSkinImage row = MemoryRow(SKIN_IMAGE_FORMAT_BITMAP, c.bytes);
        _KOV_SPicHandle* p = nullptr;
        const int code = SkinCodeOf([&] { p = d.LoadPictureFromRow(row); });
        if (c.loads) {
            // A code of -1 means nothing was thrown. The test must stop otherwise, since p would
            // still be null.
            ASSERT_EQ(-1, code) << c.what;
            EXPECT_EQ(FRAME_FORMAT_BGR24, p->kind);
            EXPECT_EQ(0x40, static_cast<unsigned char*>(p->bits)[0]);
            d.ReleasePicture(p);
        } else {
            EXPECT_EQ(DRAW_ERR_PICTURE, code) << c.what;
        }
    }
}

}  // namespace
