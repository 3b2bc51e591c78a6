/*
 * Runs plat::UdisksClient over a private bus against StandInDiskService, with an image file
 * standing for the card. The client turns a device path into the service's object through
 * ResolveDevice before each operation, so the recorded calls come in pairs. Tests start the
 * service, check that it is ready and then make the client. They judge it by its return code, 0 or
 * -1, by its out-parameters and error text, and by what reached the image.
 */
#include "platform/udisksClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/standInDiskService.h"
#include "testSupport.h"

using namespace standin;

namespace {

class UdisksClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so the tests can take address
        // and image as set.
        if (m_bus.Address().empty()) GTEST_SKIP() << "needs dbus-daemon for a private bus (scripts/setup installs it)";
        address = m_bus.Address();
        image = (temp_.Path() / "card.img").string();
        const int fd = ::open(image.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Gives the image its 64 MiB without writing them; what nobody has written reads back as
        // zeros.
        ASSERT_EQ(::ftruncate(fd, 64ll * 1024 * 1024), 0);
        ::close(fd);
    }
    std::string ImageBytes(size_t offset, size_t n) const { return ReadFileAt(image, offset, n); }

    TempFolder temp_{"travisk-udisks-"};
    PrivateBus m_bus;
    std::string address, image;
};

TEST_F(UdisksClientTest, UnmountsFormatsAndMountsThroughTheDiskService) {
    StandInDiskService service(address, image);
    ASSERT_TRUE(service.Ready());
    plat::UdisksClient client(address);
    std::string error, mountedAt;
    EXPECT_EQ(client.Unmount("/dev/mmcblk0p1", &error), 0) << error;
    // 64 MiB are 131072 sectors of 512 bytes, which at 8 to a cluster make at most 16384 clusters.
    // That is below the 65525 from which a volume normally counts as FAT32, so -F 32 names the
    // type instead of leaving it to the size.
    EXPECT_EQ(client.Format("/dev/mmcblk0p1", "vfat", "RURAZEDE1", {"-F", "32", "-s", "8"}, 60000, &error), 0) << error;
    EXPECT_EQ(client.Mount("/dev/mmcblk0p1", &mountedAt, &error), 0) << error;
    EXPECT_EQ(mountedAt, kMountPath);

    const std::vector<std::string> calls = service.Calls();
    const std::string resolve = "ResolveDevice ({'path': <'/dev/mmcblk0p1'>}, {})";
    // The texts are GVariant's print form, in which a tuple of one element keeps a trailing comma:
    // ({},). The options must come in the order the client adds them, label before mkfs-args.
    const std::vector<std::string> expected = {
        resolve, "Unmount ({},)",
        resolve, "Format ('vfat', {'label': <'RURAZEDE1'>, 'mkfs-args': <['-F', '32', '-s', '8']>})",
        resolve, "Mount ({},)",
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(static_cast<unsigned char>(ImageBytes(13, 1)[0]), 8u);  // sectors per cluster
    // The label field holds 11 bytes padded with spaces, here nine letters and two spaces. FAT12
    // and FAT16 keep it at another offset, so finding it at 71 also shows the FAT32 layout.
    EXPECT_EQ(ImageBytes(71, 11), "RURAZEDE1  ");
    EXPECT_EQ(ImageBytes(82, 8), "FAT32   ");
}

// The partition comes as a descriptor the bus carries, open for writing: what
// goes through it lands in the card's image.
TEST_F(UdisksClientTest, OpensThePartitionForRestoreAndRescansIt) {
    StandInDiskService service(address, image);
    ASSERT_TRUE(service.Ready());
    plat::UdisksClient client(address);
    std::string error;
    int fd = -1;
    ASSERT_EQ(client.OpenForRestore(kDevice, &fd, &error), 0) << error;
    ASSERT_GE(fd, 0);
    // The descriptor is write-only, so the bytes are read back through the image's path. The new
    // image held zeros at 4096, so they can only have come through the descriptor.
    EXPECT_EQ(::pwrite(fd, "RURAZEDE1", 9, 4096), 9);
    // The descriptor received over the bus is the caller's own and has to be closed here.
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(ImageBytes(4096, 9), "RURAZEDE1");
    EXPECT_EQ(client.Rescan(kDevice, &error), 0) << error;
    const std::string resolve = "ResolveDevice ({'path': <'/dev/mmcblk0p1'>}, {})";
    EXPECT_EQ(service.Calls(), (std::vector<std::string>{resolve, "OpenForRestore ({},)", resolve, "Rescan ({},)"}));
}

// Refused by the desktop's policy, not offered by the service, or failing
// in it: no descriptor, and the reason.
TEST_F(UdisksClientTest, AnOpeningThatCannotBeHadSaysWhy) {
    const struct {
        const char* what;
        Behaviour behaviour;
        const char* reason;
    } cases[] = {
        {"refused", {"OpenForRestore"}, "Not authorized"},
        {"not offered", {"", false}, "OpenForRestore"},
    };
    for (const auto& c : cases) {
        StandInDiskService service(address, image, c.behaviour);
        ASSERT_TRUE(service.Ready()) << c.what;
        plat::UdisksClient client(address);
        std::string error;
        // A value that is neither a descriptor nor the -1 of a failure, so finding it again shows
        // that a failed call leaves the out-parameter alone.
        int fd = -7;
        EXPECT_EQ(client.OpenForRestore(kDevice, &fd, &error), -1) << c.what;
        EXPECT_EQ(fd, -7) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
    ::unlink(image.c_str());  // the service cannot open its device
    // The service opens the image by path at each OpenForRestore, so it still starts and resolves
    // the device, and only the opening itself fails.
    StandInDiskService service(address, image);
    ASSERT_TRUE(service.Ready());
    std::string error;
    int fd = -7;
    EXPECT_EQ(plat::UdisksClient(address).OpenForRestore(kDevice, &fd, &error), -1);
    EXPECT_NE(error.find("Error opening the device"), std::string::npos) << error;
}

TEST_F(UdisksClientTest, EveryRefusalComesBackWithTheServicesReason) {
    struct Case {
        const char* what;
        const char* refuse;  // the method the service refuses
        const char* device;
        bool serviceRuns;
        const char* reason;
    } cases[] = {
        {"unmount refused", "Unmount", "/dev/mmcblk0p1", true, "Not authorized"},
        {"format refused", "Format", "/dev/mmcblk0p1", true, "Not authorized"},
        {"mount refused", "Mount", "/dev/mmcblk0p1", true, "Not authorized"},
        {"an unknown device", "", "/dev/sdz9", true, "does not know /dev/sdz9"},
        {"no service on the bus", "", "/dev/mmcblk0p1", false, "ResolveDevice"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<StandInDiskService> service;
        if (c.serviceRuns) {
            service = std::make_unique<StandInDiskService>(address, image, Behaviour{c.refuse});
            ASSERT_TRUE(service->Ready()) << c.what;
        }
        plat::UdisksClient client(address);
        std::string error, mountedAt = "unchanged";
        // The braces run the three calls in order, and all share one error text. When Unmount is
        // refused, Format and Mount succeed after it, so a success must not clear the reason
        // checked below.
        const int results[] = {client.Unmount(c.device, &error),
                               client.Format(c.device, "vfat", "RURAZEDE1", {}, 60000, &error),
                               client.Mount(c.device, &mountedAt, &error)};
        const int refusals = (results[0] != 0) + (results[1] != 0) + (results[2] != 0);
        // A refused method fails alone, which makes 1. An unknown device or an absent service
        // already fails at ResolveDevice, which each of the three calls needs, which makes 3.
        EXPECT_EQ(refusals, *c.refuse ? 1 : 3) << c.what;
        for (int result : results) EXPECT_TRUE(result == 0 || result == -1) << c.what;
        // The client does not tie the steps together: Mount still goes through after a refused
        // Unmount or Format.
        const bool mounted = std::string(c.refuse) == "Unmount" || std::string(c.refuse) == "Format";
        EXPECT_EQ(mountedAt, mounted ? kMountPath : "unchanged") << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    }
    // No socket exists at this path. The constructor has no way to return that, so the first call
    // reports it, with a text of its own rather than a failed ResolveDevice.
    plat::UdisksClient nowhere("unix:path=" + (temp_.Path() / "no-bus").string());
    std::string error;
    EXPECT_EQ(nowhere.Unmount("/dev/mmcblk0p1", &error), -1);
    EXPECT_NE(error.find("no connection to the disk service"), std::string::npos) << error;
}

}  // namespace
