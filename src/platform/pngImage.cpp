/*
 * Turns PNG bytes in memory into packed B,G,R(,A) rows, and writes pixel images out as PNG files.
 * DecodePng and EncodePngFile own what must be freed: the libpng structs, the file and the
 * buffers. DecodeRows and WriteRows make the libpng calls behind a setjmp, so a libpng error in
 * them comes back as false and the owner cleans up.
 */
#include "platform/pngImage.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace plat {

namespace {

// Larger sides mean a damaged or hostile file, not a picture of ours.
constexpr png_uint_32 kMaxPngSide = 16384;

struct Reader {
    const unsigned char* data;
    size_t size;
    size_t offset;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t count) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // Compared by subtraction, which cannot wrap because offset stays within size: with 100 bytes
    // and offset 90, a request for 11 fails and one for 10 passes. png_error does not return.
    if (count > r->size - r->offset) png_error(png, "truncated");
    std::memcpy(out, r->data + r->offset, count);
    r->offset += count;
}

// Errors end the decoding through the jump buffer without a word on stderr.
void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Quiet(png_structp, png_const_charp) {}

// libpng reports errors by longjmp: nothing in this frame may need a destructor.
// The row buffer belongs to the caller's frame.
bool DecodeRows(png_structp png, png_infop info, Reader* reader, DecodedPng* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, reader, ReadBytes);
    // Set before png_read_info, since the limits are tested when the header is read: a side of
    // 16385 fails there, before rows is sized.
    png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    // From here the colour types are brought to 8-bit colour: a 4-bit grey image with a tRNS chunk
    // grows to 8 bits, gains alpha, then becomes B,G,R,A with 4 channels.
    if (depth == 16) png_set_strip_16(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    if (channels != 3 && channels != 4) return false;
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != static_cast<size_t>(width) * channels) return false;
    out->rows.resize(rowBytes * height);
    // An interlaced image takes several passes over the same rows, each filling in more pixels, so
    // the buffer must persist between them.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, out->rows.data() + rowBytes * y, nullptr);
    // Reads on to the end chunk, so a file cut off after its pixels fails too.
    png_read_end(png, nullptr);
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    out->channels = channels;
    return true;
}

bool WriteRows(png_structp png, png_infop info, FILE* file, const PixelImage* image, bool alpha,
               std::vector<unsigned char>* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, image->width, image->height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // What we write (window dumps, the skin sheet) is read back at once by a
    // test or a person: the fastest compression writes a dump in a fraction of
    // the default's time, for somewhat larger files.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    const int inBytes = image->bitsPerPixel / 8, outBytes = alpha ? 4 : 3;
    for (int y = 0; y < image->height; ++y) {
        // PNG rows run from the top; in a bottom-up image of 3 rows, y = 0 takes memory row 2.
        const int memoryRow = image->topDown ? y : image->height - 1 - y;
        const unsigned char* in = image->bits + static_cast<long>(memoryRow) * image->stride;
        unsigned char* o = row->data();
        for (int x = 0; x < image->width; ++x, in += inBytes, o += outBytes) {
            o[0] = in[2];
            o[1] = in[1];
            o[2] = in[0];
            if (alpha) o[3] = in[3];
        }
        png_write_row(png, row->data());
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool DecodePng(const void* data, size_t size, DecodedPng& out) {
    out = DecodedPng{};
    if (!data || size < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    Reader reader{static_cast<const unsigned char*>(data), size, 0};
    const bool ok = info && DecodeRows(png, info, &reader, &out);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!ok) out = DecodedPng{};
    return ok;
}

bool EncodePngFile(const PixelImage& image, bool withAlpha, const std::string& path) {
    if (!image.bits || image.width <= 0 || image.height <= 0 || (image.bitsPerPixel != 24 && image.bitsPerPixel != 32))
        return false;
    const bool alpha = withAlpha && image.bitsPerPixel == 32;
    const std::string temporary = path + ".part";
    // The x mode refuses an existing .part file; that return comes before the unlink, so the
    // existing file stays.
    FILE* file = std::fopen(temporary.c_str(), "wbx");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Four bytes a pixel suit both formats; the buffer lives here because a longjmp out of
    // WriteRows would skip its destructor.
    std::vector<unsigned char> row(static_cast<size_t>(image.width) * 4);
    bool ok = info && WriteRows(png, info, file, &image, alpha, &row);
    png_destroy_write_struct(&png, info ? &info : nullptr);
    // fclose stands first so that it runs after a failed write too; it also reports data that
    // could not be flushed. The rename waits for it, so path is not replaced by a half-written
    // file.
    ok = std::fclose(file) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

}  // namespace plat
