#include "tools/sdFormat.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/fakeCardDevice.h"
#include "runtime/diagLog.h"
#include "testSupport.h"

namespace fs = std::filesystem;

namespace {

class SdFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp_.Path();
        fs::create_directories(dir / "card");
        card = fs::canonical(dir / "card").string();
        image = (dir / "card.img").string();
    }

    // A sparse image that reads as zeros.
    void MakeImage(uint64_t bytes) {
        int fd = open(image.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
        close(fd);
        device.cards.push_back({card, image});
    }
    std::string ImageBytes(size_t offset, size_t n) const { return ReadFileAt(image, offset, n); }
    std::wstring Root() const { return std::wstring(card.begin(), card.end()); }

    TempFolder temp_{"travisk-format-"};

    fs::path dir;
    std::string card, image;
    FakeCardDevice device;
};

TEST_F(SdFormatTest, FormatsTheCardsPartitionAsFat32With32KiBClusters) {
    MakeImage(CSdFormat::MinimumBytes(512));
    CSdFormat format(device);
    std::string formattedRoot;
    ASSERT_EQ(format.Format(Root().c_str(), &formattedRoot), 0);
    EXPECT_EQ(formattedRoot, card);
    ASSERT_EQ(device.calls.size(), 3u);
    EXPECT_EQ(device.calls[0], "unmount " + card);
    EXPECT_EQ(device.calls[1], "run /sbin/mkfs.fat -F 32 -s 64 -n RURAZEDE1 " + image);
    EXPECT_EQ(device.calls[2], "mount " + image + " " + card);
    EXPECT_EQ(static_cast<unsigned char>(ImageBytes(13, 1)[0]), 64u);  // sectors per cluster
    EXPECT_EQ(ImageBytes(71, 11), "RURAZEDE1  ");                      // volume label
    EXPECT_EQ(ImageBytes(82, 8), "FAT32   ");
    EXPECT_EQ(plat::RunProcess({"fsck.fat", "-n", image}, 60000), 0);
}

TEST_F(SdFormatTest, RefusesWithoutTouchingAnything) {
    struct Case {
        const char* what;
        uint64_t size;
        bool removable, partition;
        bool subfolder;
    } cases[] = {
        {"too small for FAT32 with 32 KiB clusters", 1024ull * 1024 * 1024, true, true, false},
        {"one sector short", CSdFormat::MinimumBytes(512) - 512, true, true, false},
        {"not removable", 2300ull * 1024 * 1024, false, true, false},
        {"a whole disk, not a partition", 2300ull * 1024 * 1024, true, false, false},
        {"a folder below the mount point", 2300ull * 1024 * 1024, true, true, true},
    };
    for (const Case& c : cases) {
        device = FakeCardDevice();
        MakeImage(c.size);
        device.cards.back().removable = c.removable;
        device.cards.back().partition = c.partition;
        fs::create_directories(dir / "card" / "sub");
        std::wstring root = Root() + (c.subfolder ? L"/sub" : L"");
        CSdFormat format(device);
        EXPECT_EQ(format.Format(root.c_str()), -1) << c.what;
        EXPECT_TRUE(device.calls.empty()) << c.what;
        EXPECT_EQ(ImageBytes(0, 512), std::string(512, '\0')) << c.what;
    }
    CSdFormat format(device);
    EXPECT_EQ(format.Format(L"/no/such/folder"), -1);
    EXPECT_EQ(format.Format(L""), -1);
    EXPECT_EQ(format.Format(nullptr), -1);
}

TEST_F(SdFormatTest, FailuresAreReportedAndTheCardIsMountedAgain) {
    MakeImage(2300ull * 1024 * 1024);
    struct Case {
        const char* what;
        int unmount, run, mount, result;
        size_t calls;
        const char* logged;  // the device's reason, in the log
    } cases[] = {
        {"cannot unmount", 1, 0, 0, -1, 1, "stand-in unmount"},
        {"formatter fails", 0, 3, 0, -3, 3, "stand-in formatter"},
        {"formatter times out", 0, -1, 0, -1, 3, "stand-in formatter"},
        {"cannot mount again", 0, 0, 1, -1, 3, "stand-in mount"},
    };
    for (const Case& c : cases) {
        device.calls.clear();
        device.unmountResult = c.unmount;
        device.forcedRunResult = c.run;
        device.mountResult = c.mount;
        CSdFormat format(device);
        diag::Capture warnings(LogLevel::Warning);
        std::string formattedRoot = "unchanged";
        EXPECT_EQ(format.Format(Root().c_str(), &formattedRoot), c.result) << c.what;
        EXPECT_EQ(formattedRoot, "unchanged") << c.what;
        EXPECT_TRUE(warnings.Contains(c.logged)) << c.what;
        EXPECT_EQ(device.calls.size(), c.calls) << c.what;
        if (c.calls == 3) {
            EXPECT_EQ(device.calls[2].rfind("mount ", 0), 0u) << c.what;
        }
    }
}

TEST_F(SdFormatTest, AFormatWithTheFormattersOwnClustersIsToldInTheLog) {
    MakeImage(CSdFormat::MinimumBytes(512));
    device.forcedRunResult = 0;
    device.clusterBytes = 4096;  // a disk service that passed no formatter arguments
    diag::Capture warnings(LogLevel::Warning);
    CSdFormat format(device);
    EXPECT_EQ(format.Format(Root().c_str()), 0);
    EXPECT_TRUE(warnings.Contains("4096-byte clusters, not 32768"));
}

TEST(SdFormatSize, SmallestFat32With32KiBClusters) {
    // 65,525 clusters of 64 sectors, two FATs of 512 sectors, 32 reserved
    // sectors and two clusters of room for the formatter's alignment.
    EXPECT_EQ(CSdFormat::MinimumBytes(512), (32ull + 1024 + 128 + 65525ull * 64) * 512);
    EXPECT_EQ(CSdFormat::MinimumBytes(4096), (32ull + 2 * 64 + 16 + 65525ull * 8) * 4096);
}

}  // namespace
