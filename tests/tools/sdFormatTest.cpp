#include "tools/sdFormat.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/fakeCardDevice.h"
#include "platform/standInDiskService.h"
#include "runtime/diagLog.h"
#include "testSupport.h"

namespace fs = std::filesystem;

namespace {

class SdFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = temp_.Path();
        fs::create_directories(dir / "card");
        // Canonical, because tests compare this string with the root that Format reports and with
        // the paths in the device's call list; a symbolic link in the temporary path could make
        // equal folders compare unequal.
        card = fs::canonical(dir / "card").string();
        image = (dir / "card.img").string();
    }

    // A sparse image that reads as zeros.
    void MakeImage(uint64_t bytes) {
        // O_TRUNC drops what an earlier case wrote, and ftruncate then grows the file as one hole.
        // Images of over 2 GiB so take next to no disk space, and a nonzero byte found later was
        // written after this.
        int fd = open(image.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
        close(fd);
        // Appends rather than replaces: a second call without a new FakeCardDevice leaves two
        // cards at the same mount folder, so loops that call this reset the device first.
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
    // The smallest size that is accepted, 2,147,729,408 bytes; the refusal test takes one sector
    // less, so the two pin the limit from both sides.
    MakeImage(CSdFormat::MinimumBytes(512));
    CSdFormat format(device);
    std::string formattedRoot;
    unsigned otherClusterBytes = 1;
    ASSERT_EQ(format.Format(Root().c_str(), &formattedRoot, &otherClusterBytes), 0);
    EXPECT_EQ(formattedRoot, card);
    EXPECT_EQ(otherClusterBytes, 0u);
    // The partition is unmounted before it is opened for writing and mounted at the same folder
    // afterwards. No "run" call appears, so no outside formatter took part.
    EXPECT_EQ(device.calls,
              (std::vector<std::string>{"unmount " + card, "open " + image, "mount " + image + " " + card}));
    EXPECT_EQ(static_cast<unsigned char>(ImageBytes(13, 1)[0]), 64u);  // sectors per cluster
    EXPECT_EQ(ImageBytes(71, 11), "RURAZEDE1  ");                      // volume label
    EXPECT_EQ(ImageBytes(82, 8), "FAT32   ");
    EXPECT_EQ(plat::RunProcess({"fsck.fat", "-n", image}, 60000), 0);
}

// Each case of the table breaks one condition and leaves the others met, so a refusal can be
// traced to it. 2300 MiB is above the limit of about 2048.2 MiB, which keeps the size out of the
// last three cases.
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
        // Made in each case, so the last one is refused because the folder is not the mount point,
        // not because it is missing.
        fs::create_directories(dir / "card" / "sub");
        std::wstring root = Root() + (c.subfolder ? L"/sub" : L"");
        CSdFormat format(device);
        EXPECT_EQ(format.Format(root.c_str()), -1) << c.what;
        EXPECT_TRUE(device.calls.empty()) << c.what;
        EXPECT_EQ(ImageBytes(0, 512), std::string(512, '\0')) << c.what;
    }
    // The device still holds the last case's card, which is removable, a partition and big enough,
    // so here only the path can cause the refusal.
    CSdFormat format(device);
    EXPECT_EQ(format.Format(L"/no/such/folder"), -1);
    EXPECT_EQ(format.Format(L""), -1);
    EXPECT_EQ(format.Format(nullptr), -1);
}

TEST_F(SdFormatTest, FailuresAreReportedAndTheCardIsMountedAgain) {
    MakeImage(2300ull * 1024 * 1024);
    struct Case {
        const char* what;
        int unmount, restore;
        bool readOnly;
        // The formatter's exit code comes back negated, 3 as -3, while the -1 of a timeout stays
        // -1. A failed mount gives -1 though the format itself went through.
        int run, mount, result;
        // Empty only where the unmount fails, as the card is then still mounted; once it is
        // unmounted, each failure must still end with a mount.
        std::vector<std::string> calls;  // after "unmount"
        const char* logged;              // the reason, in the log
    } cases[] = {
        {"cannot unmount", 1, 0, false, 0, 0, -1, {}, "stand-in unmount"},
        {"a write to the card fails", 0, 0, true, 0, 0, -1, {"open", "mount"}, "a write to the card failed"},
        {"opening refused, the formatter fails", 0, 1, false, 3, 0, -3, {"open", "run", "mount"}, "stand-in formatter"},
        {"opening refused, the formatter times out",
         0,
         1,
         false,
         -1,
         0,
         -1,
         {"open", "run", "mount"},
         "stand-in formatter"},
        {"cannot mount again", 0, 0, false, 0, 1, -1, {"open", "mount"}, "stand-in mount"},
    };
    for (const Case& c : cases) {
        device.calls.clear();
        device.unmountResult = c.unmount;
        device.restoreResult = c.restore;
        device.restoreReadOnly = c.readOnly;
        device.forcedRunResult = c.run;
        device.mountResult = c.mount;
        CSdFormat format(device);
        diag::Capture warnings(LogLevel::Warning);
        // Must stay as it is unless Format succeeds, even where only the mount at the end failed.
        std::string formattedRoot = "unchanged";
        EXPECT_EQ(format.Format(Root().c_str(), &formattedRoot), c.result) << c.what;
        EXPECT_EQ(formattedRoot, "unchanged") << c.what;
        EXPECT_TRUE(warnings.Contains(c.logged)) << c.what;
        std::vector<std::string> verbs;
        for (const std::string& call : device.calls) verbs.push_back(call.substr(0, call.find(' ')));
        std::vector<std::string> expected = {"unmount"};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(verbs, expected) << c.what;
    }
}

// Where the partition cannot be opened, the disk service formats it; the
// cluster size the card got is read back and given to the caller when it is
// not the one asked for.
TEST_F(SdFormatTest, ARefusedOpeningFallsBackToTheServicesFormat) {
    MakeImage(CSdFormat::MinimumBytes(512));
    device.restoreResult = 1;
    CSdFormat format(device);
    unsigned otherClusterBytes = 1;
    EXPECT_EQ(format.Format(Root().c_str(), nullptr, &otherClusterBytes), 0);
    // The third call, after the unmount and the refused open. 64 sectors of 512 bytes ask the
    // formatter for the same 32 KiB clusters as the direct write.
    EXPECT_EQ(device.calls[2], "run mkfs.fat -F 32 -s 64 -n RURAZEDE1 " + image);
    EXPECT_EQ(otherClusterBytes, 0u) << "the service took the formatter's arguments";

    device.forcedRunResult = 0;
    device.clusterBytes = 4096;  // a disk service that passed no formatter arguments
    diag::Capture warnings(LogLevel::Warning);
    EXPECT_EQ(format.Format(Root().c_str(), nullptr, &otherClusterBytes), 0);
    EXPECT_EQ(otherClusterBytes, 4096u);
    EXPECT_TRUE(warnings.Contains("4096-byte clusters, not 32768"));
}

TEST_F(SdFormatTest, ThroughTheDesktopsDiskService) {
    standin::PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << "needs dbus-daemon for a private bus (scripts/setup installs it)";
    const struct {
        const char* what;
        standin::Behaviour behaviour;
        bool ours;                         // our FAT module wrote the file system
        std::vector<std::string> methods;  // what the service was asked, ResolveDevice aside
    } cases[] = {
        {"the partition opened for us", {}, true, {"Unmount", "OpenForRestore", "Rescan", "Mount"}},
        {"opening refused by the desktop's policy",
         {"OpenForRestore", true, false},
         false,
         {"Unmount", "OpenForRestore", "Format", "Rescan", "Mount"}},
        {"a service without OpenForRestore", {"", false, false}, false, {"Unmount", "Format", "Rescan", "Mount"}},
    };
    for (const auto& c : cases) {
        device = FakeCardDevice();
        MakeImage(CSdFormat::MinimumBytes(512));
        // The card's facts from the fake, what it asks of the system through
        // the disk service, as for a desktop user; the service's partition
        // is the card's image.
        const std::unique_ptr<plat::ICardDevice> desktop = plat::MakeDiskServiceCardDevice(device, bus.Address());
        standin::Behaviour behaviour = c.behaviour;
        behaviour.device = image;
        standin::StandInDiskService service(bus.Address(), image, behaviour);
        ASSERT_TRUE(service.Ready()) << c.what;
        CSdFormat format(*desktop);
        std::string formattedRoot;
        unsigned otherClusterBytes = 1;
        ASSERT_EQ(format.Format(Root().c_str(), &formattedRoot, &otherClusterBytes), 0) << c.what;
        // The reported root is the service's mount path, not the root passed in, since the card
        // may come back at another place.
        EXPECT_EQ(formattedRoot, standin::kMountPath) << c.what;

        std::vector<std::string> methods;
        // rfind with position 0 matches at the start only, so this drops the ResolveDevice calls.
        // The test fixes the order of the steps, not how often the device is looked up.
        for (const std::string& call : service.Calls())
            if (call.rfind("ResolveDevice ", 0) != 0) methods.push_back(call.substr(0, call.find(' ')));
        EXPECT_EQ(methods, c.methods) << c.what;

        EXPECT_EQ(plat::RunProcess({"fsck.fat", "-n", image}, 60000), 0) << c.what;
        EXPECT_EQ(ShellOutput("PATH=$PATH:/usr/sbin:/sbin fatlabel " + image), "RURAZEDE1") << c.what;
        // Read straight from the boot sector and then confirmed by fsck.fat's own report, so the
        // comparisons below do not rest on one reader.
        const unsigned clusterBytes = FakeCardDevice::BootSectorClusterBytes(image);
        const std::string clusterLine = std::to_string(clusterBytes) + " bytes per cluster";
        EXPECT_NE(ShellOutput("PATH=$PATH:/usr/sbin:/sbin fsck.fat -n -v " + image).find(clusterLine),
                  std::string::npos)
            << c.what;
        if (c.ours) {
            EXPECT_EQ(clusterBytes, CSdFormat::CLUSTER_BYTES) << c.what;
            EXPECT_EQ(otherClusterBytes, 0u) << c.what;
        } else {
            // The service made FAT32 in the formatter's own cluster size, as
            // udisks before 2.10 does, and the caller learns which.
            EXPECT_NE(clusterBytes, CSdFormat::CLUSTER_BYTES) << c.what;
            EXPECT_EQ(otherClusterBytes, clusterBytes) << c.what;
        }
    }
}

// What the disk service hands over is written only when it is the partition
// the card was found mounted from, as big as it was measured: another
// partition now under the card's name, a device that is no disk, or another
// card in the same reader gets no byte, and nothing is mounted in the card's
// place.
TEST_F(SdFormatTest, APartitionThatIsNotTheCardsGetsNothingWrittenAndNothingMounted) {
    standin::PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << "needs dbus-daemon for a private bus (scripts/setup installs it)";
    const uint64_t bytes = CSdFormat::MinimumBytes(512);
    const std::string other = (dir / "other.img").string();
    const struct {
        const char* what;
        std::string handed;  // what the service opens in the card's place
        uint64_t swappedBytes;
    } cases[] = {
        {"another partition of the same size under the card's name", other, 0},
        {"a device that is no disk", "/dev/null", 0},
        {"a bigger card in the same reader", "", bytes + 1024 * 1024},
    };
    for (const auto& c : cases) {
        device = FakeCardDevice();
        MakeImage(bytes);
        { std::ofstream emptied(other, std::ios::binary | std::ios::trunc); }
        // The other partition has the card's exact size and reads as zeros, so neither size nor
        // content tells the two apart; the refusal has to come from which device it is.
        fs::resize_file(other, bytes);
        standin::Behaviour behaviour;
        behaviour.device = image;
        behaviour.restoreOpens = c.handed;
        behaviour.swappedCardBytes = c.swappedBytes;
        const std::unique_ptr<plat::ICardDevice> desktop = plat::MakeDiskServiceCardDevice(device, bus.Address());
        standin::StandInDiskService service(bus.Address(), image, behaviour);
        ASSERT_TRUE(service.Ready()) << c.what;
        CSdFormat format(*desktop);
        diag::Capture warnings(LogLevel::Warning);
        std::string formattedRoot = "unchanged";
        EXPECT_EQ(format.Format(Root().c_str(), &formattedRoot), CSdFormat::CARD_CHANGED) << c.what;
        EXPECT_EQ(formattedRoot, "unchanged") << c.what;
        EXPECT_TRUE(warnings.Contains("the card changed, nothing is written or mounted")) << warnings.Text();
        std::vector<std::string> methods;
        for (const std::string& call : service.Calls())
            if (call.rfind("ResolveDevice ", 0) != 0) methods.push_back(call.substr(0, call.find(' ')));
        // Stops at OpenForRestore. A refused opening goes on to the service's Format, but a wrong
        // partition must not, or the service would format whatever is there now.
        EXPECT_EQ(methods, (std::vector<std::string>{"Unmount", "OpenForRestore"})) << c.what;
        // 64 KiB reaches past the 32 reserved sectors (16 KiB) into the first FAT, so a boot
        // sector or the start of a FAT would show.
        EXPECT_EQ(ImageBytes(0, 65536), std::string(65536, '\0')) << c.what;
        EXPECT_EQ(ReadFileAt(other, 0, 65536), std::string(65536, '\0')) << c.what;
    }
}

// 65,525 is the least cluster count that makes a FAT volume FAT32. With 512-byte sectors the sum
// is 4,194,784 sectors.
TEST(SdFormatSize, SmallestFat32With32KiBClusters) {
    // 65,525 clusters of 64 sectors, two FATs of 512 sectors, 32 reserved
    // sectors and two clusters of room for the formatter's alignment.
    EXPECT_EQ(CSdFormat::MinimumBytes(512), (32ull + 1024 + 128 + 65525ull * 64) * 512);
    // The same layout in bigger sectors: a cluster is 8 sectors, two clusters of room are 16, and
    // a FAT of 65,527 four-byte entries is 262,108 bytes, which rounds up to 64 sectors.
    EXPECT_EQ(CSdFormat::MinimumBytes(4096), (32ull + 2 * 64 + 16 + 65525ull * 8) * 4096);
}

}  // namespace
