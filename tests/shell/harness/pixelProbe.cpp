/*
 * Reads pixels out of picture handles for test checks and writes the pictures of failing tests to
 * disk. Colour lookups go through one bounds-checked pixel read, and the dump on failure goes
 * through the plain PNG dump, whose result decides the message printed. Nothing is kept between
 * calls.
 */
#include "shell/harness/pixelProbe.h"

#include "platform/pngImage.h"
#include "shell/harness/identifyingSkin.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace harness {

long PixelAt(const _KOV_SPicHandle* picture, int x, int y) {
    if (!picture || !picture->bits || x < 0 || y < 0 || x >= picture->width || y >= picture->height) return -1;
    const int bytes = picture->kind == FRAME_FORMAT_BGRA ? 4 : 3;
    const unsigned char* p = PictureRow(picture, y) + static_cast<long>(x) * bytes;
    // The bytes lie blue, green, red in memory, so 0x10 0x20 0x30 gives 0x102030; the fourth byte
    // of a BGRA pixel is left out.
    return static_cast<long>(p[0]) << 16 | p[1] << 8 | p[2];
}

int SkinPictureAt(const _KOV_SPicHandle* picture, int x, int y) {
    const long colour = PixelAt(picture, x, y);
    // The -1 is tested before the cast, which would otherwise turn it into the colour 0xFFFFFFFF.
    return colour < 0 ? -1 : IdentifyColour(static_cast<COLORREF>(colour));
}

bool DumpPicture(const _KOV_SPicHandle* picture, const std::filesystem::path& path) {
    if (!picture || !picture->bits) return false;
    plat::PixelImage image;
    image.bits = static_cast<unsigned char*>(picture->bits);
    image.width = picture->width;
    image.height = picture->height;
    image.stride = picture->stride;
    image.bitsPerPixel = picture->kind == FRAME_FORMAT_BGRA ? 32 : 24;
    image.topDown = picture->topDown != 0;
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    return plat::EncodePngFile(image, false, path.string());
}

void DumpPictureOnFailure(const _KOV_SPicHandle* picture, const std::string& name) {
    if (!::testing::Test::HasFailure()) return;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const char* buildDir = std::getenv("TRAVISK_BUILD_DIR");
    std::filesystem::path folder = buildDir ? std::filesystem::path(buildDir) / "test-dumps"
                                            : std::filesystem::temp_directory_path() / "travisk-test-dumps";
    std::string file =
        std::string(test ? test->test_suite_name() : "test") + "." + (test ? test->name() : "") + "-" + name + ".png";
    // A '/' would split the name into folders: "Set/Suite.Draws/0-main.png" becomes
    // "Set_Suite.Draws_0-main.png".
    for (char& c : file)
        if (c == '/') c = '_';  // parameterised test names
    const std::filesystem::path path = folder / file;
    if (DumpPicture(picture, path)) std::cerr << "picture dumped to " << path.string() << "\n";
    else std::cerr << "could not dump the picture to " << path.string() << "\n";
}

}  // namespace harness
