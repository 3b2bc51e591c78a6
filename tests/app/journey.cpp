#include "journey.h"

#include "fixtures/sampleCard.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace apptest {

namespace fs = std::filesystem;

namespace {

fs::path DumpRoot() { return fs::path(std::getenv("TRAVISK_BUILD_DIR")) / "test-dumps" / "journeys"; }

// One row per journey, its dumps in name order shrunk to a quarter, written
// as contact-sheet.png for a person to review the runs at a glance.
class ContactSheet : public ::testing::Environment {
public:
    void TearDown() override {
        constexpr int kShrink = 4, kGap = 4;
        std::vector<std::vector<plat::DecodedPng>> rows;
        std::error_code error;
        std::vector<fs::path> journeys;
        for (const auto& entry : fs::directory_iterator(DumpRoot(), error))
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
        if (rows.empty()) return;
        std::vector<unsigned char> sheet(static_cast<size_t>(width) * height * 3, 0x40);
        int top = 0;
        for (const auto& row : rows) {
            int left = 0, rowHeight = 0;
            for (const auto& picture : row) {
                const int w = picture.width / kShrink, h = picture.height / kShrink;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const unsigned char* from =
                            &picture.rows[(static_cast<size_t>(y * kShrink) * picture.width + x * kShrink) *
                                          picture.channels];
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
        plat::EncodePngFile(image, false, (DumpRoot() / "contact-sheet.png").string());
    }
};

const auto* const kContactSheet = ::testing::AddGlobalTestEnvironment(new ContactSheet);

}  // namespace

std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        std::ostringstream what;
        what << info.st_size << " " << info.st_mtim.tv_sec << "." << info.st_mtim.tv_nsec;
        if (entry.is_regular_file()) what << " " << ReadFile(entry.path().string());
        files[fs::relative(entry.path(), root).string()] = what.str();
    }
    return files;
}

int Changed(const plat::DecodedPng& a, const plat::DecodedPng& b, const Rect& r) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels) return -1;
    int changed = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, a.height); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, a.width); ++x) {
            const size_t at = (static_cast<size_t>(y) * a.width + x) * a.channels;
            changed += std::memcmp(&a.rows[at], &b.rows[at], 3) != 0;
        }
    return changed;
}

void Journey::SetUp() {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
    fixtures::MakeSampleCard(card.string());
    Start();
}

void Journey::Start() {
    app.reset();
    app = std::make_unique<ControlClient>(home.Path(), arguments);
    ASSERT_TRUE(app->Connected()) << ReadFile((home.Path() / "log.txt").string());
    ASSERT_TRUE(app->Until([&] { return !PanelRect(SLOT_CALENDAR).Empty(); }));
}

Rect Journey::PanelRect(int slot) {
    std::istringstream in(app->Send("rect " + std::to_string(slot)));
    std::string ok;
    Rect r;
    in >> ok >> r.left >> r.top >> r.right >> r.bottom;
    return ok == "ok" ? r : Rect{};
}

plat::DecodedPng Journey::Dump(const std::string& name) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Parameterised tests name themselves with '/': one folder each all the same.
    std::string journey = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(journey.begin(), journey.end(), '/', '-');
    const fs::path folder = DumpRoot() / journey;
    fs::create_directories(folder);
    const fs::path file = folder / (name + ".png");
    plat::DecodedPng picture;
    if (!app->Ok("dump " + file.string())) return picture;
    const std::string bytes = ReadFile(file.string());
    plat::DecodePng(bytes.data(), bytes.size(), picture);
    return picture;
}

void Journey::OpenCard(const plat::DecodedPng& before, const fs::path& root) {
    const fs::path path = root.empty() ? card : root;
    ASSERT_TRUE(app->Ok("drop " + path.string()));
    ASSERT_TRUE(app->Until([&] { return app->StateField("path") == path.string(); })) << app->Send("state");
    const Rect calendar = PanelRect(SLOT_CALENDAR);
    ASSERT_TRUE(app->Until([&] { return Changed(before, Dump("opening"), calendar) > 0; }));
}

}  // namespace apptest
