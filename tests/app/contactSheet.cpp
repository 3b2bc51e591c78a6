// Writes contact-sheet.png beside the journeys' window dumps: one row per
// journey, its dumps in name order shrunk to a quarter, for a person to review
// the runs at a glance. CTest runs it once after the journeys (their fixture's
// cleanup), since journeys run side by side and none sees the others' end.
#include "platform/pngImage.h"
#include "testSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const fs::path root = argv[1];
    constexpr int kShrink = 4, kGap = 4;
    std::vector<std::vector<plat::DecodedPng>> rows;
    std::error_code error;
    std::vector<fs::path> journeys;
    for (const auto& entry : fs::directory_iterator(root, error))
        if (entry.is_directory()) journeys.push_back(entry.path());
    std::sort(journeys.begin(), journeys.end());
    int width = 0, height = 0;
    for (const auto& folder : journeys) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.path().extension() == ".png") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::vector<plat::DecodedPng> row;
        int rowWidth = 0, rowHeight = 0;
        for (const auto& file : files) {
            const std::string bytes = ReadFile(file.string());
            plat::DecodedPng picture;
            if (!plat::DecodePng(bytes.data(), bytes.size(), picture)) continue;
            rowWidth += picture.width / kShrink + kGap;
            rowHeight = std::max(rowHeight, picture.height / kShrink);
            row.push_back(std::move(picture));
        }
        if (row.empty()) continue;
        width = std::max(width, rowWidth);
        height += rowHeight + kGap;
        rows.push_back(std::move(row));
    }
    if (rows.empty()) return 0;
    std::vector<unsigned char> sheet(static_cast<size_t>(width) * height * 3, 0x40);
    int top = 0;
    for (const auto& row : rows) {
        int left = 0, rowHeight = 0;
        for (const auto& picture : row) {
            const int w = picture.width / kShrink, h = picture.height / kShrink;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const unsigned char* from =
                        &picture
                             .rows[(static_cast<size_t>(y * kShrink) * picture.width + x * kShrink) * picture.channels];
                    std::memcpy(&sheet[(static_cast<size_t>(top + y) * width + left + x) * 3], from, 3);
                }
            left += w + kGap;
            rowHeight = std::max(rowHeight, h);
        }
        top += rowHeight + kGap;
    }
    plat::PixelImage image;
    image.bits = sheet.data();
    image.width = width;
    image.height = height;
    image.stride = width * 3;
    image.bitsPerPixel = 24;
    image.topDown = true;
    return plat::EncodePngFile(image, false, (root / "contact-sheet.png").string()) ? 0 : 1;
}
