/*
 * Round-trips small images through the PNG encoder and decoder, then checks how both fail. Pixels
 * are written to a file under the temp folder, read back as bytes and decoded from memory, so one
 * pass covers both directions. Cases share no state, since each removes its file before and after
 * use.
 */
#include "platform/pngImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string TempPath(const char* name) {
    // The process id keeps runs going on at the same time from sharing a file.
    return std::string(testing::TempDir()) + "travisk_png_" + std::to_string(getpid()) + "_" + name;
}

std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Both pixel sizes and both row orders come back as written, in B,G,R(,A) order, top row first.
TEST(PngImage, EncodesAndDecodesEveryLayout) {
    struct Case {
        int bitsPerPixel;
        bool topDown, alpha;
    };
    for (const Case c : {Case{24, false, false}, Case{24, true, false}, Case{32, false, true}, Case{32, true, false}}) {
        // Rows are padded to whole 4-byte units: three 24-bit pixels take 72 bits, (72 + 31) / 32
        // = 3 units, so stride is 12 with 3 bytes unused.
        const int w = 3, h = 2, bytes = c.bitsPerPixel / 8, stride = ((w * c.bitsPerPixel + 31) / 32) * 4;
        std::vector<unsigned char> memory(stride * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // In a bottom-up image the top row is last in memory: with h = 2, y = 0 lands in
                // row 1.
                const int row = c.topDown ? y : h - 1 - y;
                unsigned char* p = &memory[row * stride + x * bytes];
                p[0] = static_cast<unsigned char>(10 * x);       // blue
                p[1] = static_cast<unsigned char>(100 + y);      // green
                p[2] = static_cast<unsigned char>(200 + x + y);  // red
                // Filled for both 32-bit cases, so the one without alpha shows that the fourth
                // byte is dropped.
                if (bytes == 4) p[3] = static_cast<unsigned char>(50 + x);
            }
        const std::string path = TempPath("layout.png");
        std::remove(path.c_str());
        ASSERT_TRUE(plat::EncodePngFile({memory.data(), w, h, stride, c.bitsPerPixel, c.topDown}, c.alpha, path));
        const auto file = ReadFile(path);
        plat::DecodedPng png;
        ASSERT_TRUE(plat::DecodePng(file.data(), file.size(), png));
        EXPECT_EQ(w, png.width);
        EXPECT_EQ(h, png.height);
        // Channels follow the alpha flag, not the source's pixel size.
        ASSERT_EQ(c.alpha ? 4 : 3, png.channels);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Decoded rows carry no padding, so the index uses width times channels rather
                // than stride.
                const unsigned char* p = &png.rows[(y * w + x) * png.channels];
                EXPECT_EQ(10 * x, p[0]);
                EXPECT_EQ(100 + y, p[1]);
                EXPECT_EQ(200 + x + y, p[2]);
                if (c.alpha) {
                    EXPECT_EQ(50 + x, p[3]);
                }
            }
        std::remove(path.c_str());
    }
}

TEST(PngImage, RefusesDamagedInputAndLeavesNoPartialFile) {
    plat::DecodedPng png;
    EXPECT_FALSE(plat::DecodePng(nullptr, 10, png));
    const unsigned char notPng[] = "not a png at all";
    EXPECT_FALSE(plat::DecodePng(notPng, sizeof notPng, png));
    EXPECT_TRUE(png.rows.empty());

    unsigned char pixels[4 * 4] = {};
    const std::string path = TempPath("damaged.png");
    std::remove(path.c_str());
    ASSERT_TRUE(plat::EncodePngFile({pixels, 2, 2, 8, 32, false}, true, path));
    const auto file = ReadFile(path);
    // Every cut is shorter than the file, starting from zero bytes, so each decode must fail.
    for (size_t cut = 0; cut < file.size(); cut += 7) {
        EXPECT_FALSE(plat::DecodePng(file.data(), cut, png)) << cut;
        EXPECT_EQ(0, png.width);
    }
    std::remove(path.c_str());

    // A bad image or an unwritable place gives false and no file.
    EXPECT_FALSE(plat::EncodePngFile({nullptr, 2, 2, 8, 32, false}, false, path));
    EXPECT_FALSE(plat::EncodePngFile({pixels, 2, 2, 8, 32, false}, false, "/nonexistent-dir/x.png"));
    // The file was removed above, so finding one here would mean the refused encode had created
    // it.
    EXPECT_NE(0, access(path.c_str(), F_OK));
}

}  // namespace
