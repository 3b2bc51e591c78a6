#pragma once
// PNG decoding and encoding with libpng, in the Windows pixel layout
// (B, G, R or B, G, R, A bytes).
#include "platform/canvas.h"

#include <cstddef>
#include <string>
#include <vector>

namespace plat {

struct DecodedPng {
    int width = 0;
    int height = 0;
    int channels = 0;                 // 3: B,G,R; 4: B,G,R,A (straight alpha)
    std::vector<unsigned char> rows;  // top-down, width * channels bytes per row, no padding
};

// False for anything that is not a complete, sane PNG (the output is then empty).
// Palette, grey and 16-bit images are expanded to 8-bit B,G,R(,A).
bool DecodePng(const void* data, size_t size, DecodedPng& out);

// Writes the image as an 8-bit PNG (RGB for 24-bit images, RGBA for 32-bit
// ones when withAlpha, else RGB); the file is written whole to a temporary name
// and then renamed. False on any failure.
bool EncodePngFile(const PixelImage& image, bool withAlpha, const std::string& path);

}  // namespace plat
