/*
 * Writes an uncompressed B, G, R picture to disk as a JPEG through libjpeg. EncodeJpegFile checks
 * the picture, creates the file and decides success or removal; Compress sets up libjpeg, and
 * WriteRows hands it one converted row at a time. A libjpeg error jumps back into Compress, which
 * returns false, and the partial file is then deleted.
 */
#include "platform/jpegImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace plat {
namespace {

// manager has to stay the first member: Fail receives a pointer to it and casts that back to the
// whole ErrorJump to reach jump.
struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg expects error_exit not to return, and its default one ends the process; the jump turns
// an error into a false result.
void Fail(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1); }
void Quiet(j_common_ptr, int) {}
void QuietOutput(j_common_ptr) {}

// Kept out of the function that calls setjmp, so no local there changes
// between setjmp and a longjmp.
bool WriteRows(jpeg_compress_struct* info, const PixelImage& image, std::vector<unsigned char>* row) {
    const int bytes = image.bitsPerPixel / 8;
    while (info->next_scanline < info->image_height) {
        const int y = static_cast<int>(info->next_scanline);
        // A bottom-up picture holds its lowest line first: with height 10, y 0 reads memory row 9
        // and y 9 reads row 0.
        const int memoryRow = image.topDown ? y : image.height - 1 - y;
        const unsigned char* in = image.bits + static_cast<ptrdiff_t>(memoryRow) * image.stride;
        unsigned char* out = row->data();
        for (int x = 0; x < image.width; ++x, in += bytes, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        JSAMPROW rows[1] = {row->data()};
        jpeg_write_scanlines(info, rows, 1);
    }
    return true;
}

bool Compress(const PixelImage& image, int quality, FILE* file) {
    jpeg_compress_struct info{};
    ErrorJump error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = Fail;
    error.manager.emit_message = Quiet;
    error.manager.output_message = QuietOutput;
    // Built before setjmp, so a longjmp skips no destructor and the buffer is freed on both
    // returns.
    std::vector<unsigned char> row(static_cast<size_t>(image.width) * 3);
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    WriteRows(&info, image, &row);
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

JpegWrite EncodeJpegFile(const PixelImage& image, int quality, const std::string& path) {
    // The stride must hold a full row: 5 pixels at 24 bits need at least 15 bytes.
    if (!image.bits || image.width <= 0 || image.height <= 0 ||
        (image.bitsPerPixel != 24 && image.bitsPerPixel != 32) ||
        image.stride < image.width * (image.bitsPerPixel / 8) || image.width > JPEG_MAX_DIMENSION ||
        image.height > JPEG_MAX_DIMENSION)
        return JpegWrite::Failed;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EEXIST ? JpegWrite::Exists : JpegWrite::Failed;
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(path.c_str());
        return JpegWrite::Failed;
    }
    bool ok = Compress(image, quality, file);
    // The call stands left of && so that it runs even after a failure; fclose below must release
    // the descriptor in any case.
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    // The file is ours (created exclusively above), so a partial picture goes.
    if (!ok) unlink(path.c_str());
    return ok ? JpegWrite::Written : JpegWrite::Failed;
}

}  // namespace plat
