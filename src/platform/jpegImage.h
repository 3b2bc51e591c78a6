#pragma once
// JPEG encoding with libjpeg-turbo, from pictures in the Windows pixel layout
// (B, G, R or B, G, R, x bytes).
#include <string>

#include "platform/canvas.h"

namespace plat {

enum class JpegWrite {
    Written,  // the file was created and holds the whole picture
    Exists,   // a file of that name exists already; it was not touched
    Failed,   // nothing is left at the path (a partial file is deleted)
};

// The quality the exports use unless told otherwise (the encoders' usual default).
constexpr int JPEG_DEFAULT_QUALITY = 75;

// Creates path exclusively (never over an existing file) and writes the
// picture as a baseline YCbCr 4:2:0 JPEG of the given quality (1..100).
JpegWrite EncodeJpegFile(const PixelImage& image, int quality, const std::string& path);

}  // namespace plat
