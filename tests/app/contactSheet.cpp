// Writes contact-sheet.png beside the journeys' window dumps: one row per
// journey, its dumps in name order shrunk to a quarter, for a person to review
// the runs at a glance. CTest runs it once after the journeys (their fixture's
// cleanup), since journeys run side by side and none sees the others' end.
// It ends the normal CI stage alone, so the dumps are decoded side by side and
// each is shrunk as soon as it is read: a few hundred full-size windows held
// at once were gigabytes of memory.
#include "platform/pngImage.h"
#include "testSupport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kShrink = 4, kGap = 4;

struct Thumb {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // width * 3 bytes per row, top-down; empty when unreadable
};

Thumb Shrink(const fs::path& file) {
    const std::string bytes = ReadFile(file.string());
    plat::DecodedPng picture;
    Thumb thumb;
    if (!plat::DecodePng(bytes.data(), bytes.size(), picture)) return thumb;
    thumb.width = picture.width / kShrink;
    thumb.height = picture.height / kShrink;
    thumb.rgb.resize(static_cast<size_t>(thumb.width) * thumb.height * 3);
    for (int y = 0; y < thumb.height; ++y)
        for (int x = 0; x < thumb.width; ++x)
            std::memcpy(
                &thumb.rgb[(static_cast<size_t>(y) * thumb.width + x) * 3],
                &picture.rows[(static_cast<size_t>(y * kShrink) * picture.width + x * kShrink) * picture.channels], 3);
    return thumb;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const fs::path root = argv[1];
    std::error_code error;
    std::vector<fs::path> journeys;
    for (const auto& entry : fs::directory_iterator(root, error))
        if (entry.is_directory()) journeys.push_back(entry.path());
    std::sort(journeys.begin(), journeys.end());

    // Every dump in sheet order, with the row it belongs to.
    std::vector<fs::path> files;
    std::vector<size_t> rowOf;
    for (size_t row = 0; row < journeys.size(); ++row) {
        std::vector<fs::path> own;
        for (const auto& entry : fs::directory_iterator(journeys[row], error))
            if (entry.path().extension() == ".png") own.push_back(entry.path());
        std::sort(own.begin(), own.end());
        for (auto& file : own) {
            files.push_back(std::move(file));
            rowOf.push_back(row);
        }
    }
    std::vector<Thumb> thumbs(files.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers(std::max(1u, std::thread::hardware_concurrency()));
    for (auto& worker : workers)
        worker = std::thread([&] {
            for (size_t i; (i = next++) < files.size();) thumbs[i] = Shrink(files[i]);
        });
    for (auto& worker : workers) worker.join();

    // Rows of the journeys that left a readable dump, each as tall as its tallest.
    struct Row {
        int width = 0, height = 0;
        std::vector<const Thumb*> thumbs;
    };
    std::vector<Row> rows(journeys.size());
    for (size_t i = 0; i < thumbs.size(); ++i) {
        if (thumbs[i].rgb.empty()) continue;
        Row& row = rows[rowOf[i]];
        row.width += thumbs[i].width + kGap;
        row.height = std::max(row.height, thumbs[i].height);
        row.thumbs.push_back(&thumbs[i]);
    }
    std::erase_if(rows, [](const Row& row) { return row.thumbs.empty(); });
    if (rows.empty()) return 0;
    int width = 0, height = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.width);
        height += row.height + kGap;
    }
    std::vector<unsigned char> sheet(static_cast<size_t>(width) * height * 3, 0x40);
    int top = 0;
    for (const auto& row : rows) {
        int left = 0;
        for (const Thumb* thumb : row.thumbs) {
            for (int y = 0; y < thumb->height; ++y)
                std::memcpy(&sheet[(static_cast<size_t>(top + y) * width + left) * 3],
                            &thumb->rgb[static_cast<size_t>(y) * thumb->width * 3],
                            static_cast<size_t>(thumb->width) * 3);
            left += thumb->width + kGap;
        }
        top += row.height + kGap;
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
