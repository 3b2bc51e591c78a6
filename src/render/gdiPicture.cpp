/*
 * Builds the drawer's pictures, each one a pixel block with a canvas laid over it. MakePicture
 * fixes the row layout, finds the memory and wraps it. The two loaders check their input, call it
 * for an empty picture and copy pixels in. MakePicture reports failure as null, which the loaders
 * turn into an exception, so their callers never receive a null picture.
 */
#include "render/gdiPicture.h"

#include "runtime/diagLog.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Assembled byte by byte, so p needs no alignment. The top byte is shifted as unsigned because a
// set high bit would overflow a signed int: FF FF FF FF gives -1.
int32_t ReadLe32(const unsigned char* p) {
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

}  // namespace

// Members go in reverse order of declaration, so the canvas is destroyed before the pixels it was
// built on.
_KOV_SPicHandleGdi::~_KOV_SPicHandleGdi() = default;

GdiPicture MakePicture(int width, int height, PictureRequest request, bool topDown, PictureMemory where) {
    // With this limit a row is at most 32767 * 4 = 131068 bytes, so the int stride cannot
    // overflow.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
    const int kind = request == PictureRequest::Bgr24 ? FRAME_FORMAT_BGR24 : FRAME_FORMAT_BGRA;
    auto picture = std::make_unique<_KOV_SPicHandleGdi>();
    picture->width = width;
    picture->height = height;
    picture->kind = kind;
    picture->stride = PictureRowBytes(kind, width);
    // Frame buffers are written by the decoder's converter: rows that start on
    // 64 bytes let its vector code run, and leave an odd-width picture room
    // for the column it converts beyond (see ScaleIntoFrameBuffer).
    if (request == PictureRequest::Surface) picture->stride = (picture->stride + 63) / 64 * 64;
    picture->topDown = topDown ? 1 : 0;
    picture->alpha = 1;
    // Widened before multiplying, since stride times height can exceed an int.
    const size_t bytes = static_cast<size_t>(picture->stride) * height;
    std::string why;
    // Failing to get shared memory is not an error: the warning is logged and the branch below
    // falls back to calloc.
    if (where == PictureMemory::Shared && !(picture->sharedMemory = plat::SharedMemory::Create(bytes, &why)))
        LOG_WARN("drawer", "the window picture is in the program's own memory: %s", why.c_str());
    if (picture->sharedMemory) {
        picture->bits = picture->sharedMemory->Data();
    } else {
        picture->memory.reset(static_cast<unsigned char*>(std::calloc(bytes, 1)));
        if (!picture->memory) return nullptr;
        picture->bits = picture->memory.get();
    }
    plat::PixelImage image{static_cast<unsigned char*>(picture->bits),
                           width,
                           height,
                           picture->stride,
                           kind == FRAME_FORMAT_BGRA ? 32 : 24,
                           topDown,
                           picture->sharedMemory ? picture->sharedMemory->Id() : -1};
    picture->ownCanvas = std::make_unique<plat::Canvas>(image);
    // Returning here frees the pixels too, as the record already owns them.
    if (!picture->ownCanvas->Valid()) return nullptr;
    picture->ownCanvas->SetFilter(plat::StretchFilter::Nearest);
    picture->canvas = picture->ownCanvas.get();
    return picture;
}

GdiPicture PictureFromPng(const plat::DecodedPng& png) {
    GdiPicture picture =
        MakePicture(png.width, png.height, png.channels == 4 ? PictureRequest::Bgra : PictureRequest::Bgr24, false);
    if (!picture) throw KOV_EDrawException(DRAW_ERR_PICTURE);
    const size_t rowBytes = static_cast<size_t>(png.width) * png.channels;
    // Copied row by row because picture rows may carry padding that the decoded rows lack, and
    // because PictureRow flips them into bottom-up order. The bytes are not converted.
    for (int y = 0; y < png.height; ++y)
        std::memcpy(PictureRow(picture.get(), y), png.rows.data() + rowBytes * y, rowBytes);
    return picture;
}

GdiPicture PictureFromBitmapFile(const void* data, int size) {
    constexpr int kFileHeader = 14, kInfoHeader = 40;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes || size < kFileHeader + kInfoHeader || bytes[0] != 'B' || bytes[1] != 'M')
        throw KOV_EDrawException(DRAW_ERR_PICTURE);
    // The size check above must come first: it guarantees all 54 header bytes that these reads
    // touch.
    const int32_t pixelOffset = ReadLe32(bytes + 10);
    const int32_t width = ReadLe32(bytes + 18);
    const int32_t height = ReadLe32(bytes + 22);
    const int bitCount = bytes[28] | (bytes[29] << 8);
    const int32_t imageSize = ReadLe32(bytes + 34);
    // Only 24-bit files are meant; the pixels must be present and fit the picture.
    if (bitCount != 24 || width <= 0 || height == 0 || imageSize < 0 || pixelOffset < kFileHeader + kInfoHeader ||
        imageSize > size - kFileHeader - kInfoHeader || static_cast<int64_t>(pixelOffset) + imageSize > size)
        throw KOV_EDrawException(DRAW_ERR_PICTURE);
    // A negative height marks a file stored top row first; the picture takes over that order
    // instead of flipping rows.
    GdiPicture picture = MakePicture(width, height < 0 ? -height : height, PictureRequest::Bgr24, height < 0);
    if (!picture || picture->kind != FRAME_FORMAT_BGR24 ||
        static_cast<int64_t>(picture->stride) * picture->height < imageSize)
        throw KOV_EDrawException(DRAW_ERR_PICTURE);
    // One copy is enough because file and picture both pad 24-bit rows to 4 bytes: 3 pixels are 9
    // bytes, stored as 12.
    std::memcpy(picture->bits, bytes + pixelOffset, static_cast<size_t>(imageSize));
    return picture;
}
