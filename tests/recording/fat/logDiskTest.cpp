#include "recording/fat/logDisk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "fatImageFixture.h"

using namespace fatfix;

namespace {

uint32_t SectorCount() {
    uint32_t count = 0;
    EXPECT_EQ(LogDiskIoctl(LOG_DISK_GET_SECTOR_COUNT, &count), LOG_DISK_OK);
    return count;
}

// Each test runs in a process of its own, so this one sees the state at start.
TEST(LogDisk, NotReadyBeforeTheFirstInitialisation) {
    EXPECT_EQ(LogDiskStatus(), LOG_DISK_NOT_INITIALISED);
    uint32_t out = 0;
    for (uint8_t command = 0; command < 6; ++command) EXPECT_EQ(LogDiskIoctl(command, &out), LOG_DISK_NOT_READY);
    uint8_t sector[512];
    EXPECT_EQ(LogDiskRead(sector, 0, 1), LOG_DISK_ERROR);  // no image path yet
}

TEST(LogDisk, GeometryOfTheCardImage) {
    CardDir card(kCardImageBytes);
    ASSERT_TRUE(SetLogImagePathFromFolder(card.WideRoot().c_str()));
    EXPECT_EQ(LogDiskInitialize(), 0);
    EXPECT_EQ(LogDiskStatus(), 0);
    EXPECT_EQ(SectorCount(), 604800u);
    uint16_t sectorSize = 0;
    EXPECT_EQ(LogDiskIoctl(LOG_DISK_GET_SECTOR_SIZE, &sectorSize), LOG_DISK_OK);
    EXPECT_EQ(sectorSize, 512);
    uint32_t block = 0;
    EXPECT_EQ(LogDiskIoctl(LOG_DISK_GET_ERASE_BLOCK, &block), LOG_DISK_OK);
    EXPECT_EQ(block, 1u);
    EXPECT_EQ(LogDiskIoctl(LOG_DISK_SYNC, nullptr), LOG_DISK_OK);
    EXPECT_EQ(LogDiskIoctl(7, &block), LOG_DISK_BAD_PARAMETER);
}

TEST(LogDisk, FolderAndFileNamesMatchIgnoringCase) {
    CardDir card;
    std::filesystem::remove(card.Path("LOG"));
    std::filesystem::create_directory(card.Path("log"));
    WriteBytes(card.Path("log/LOG_System_File.BIN"), std::vector<uint8_t>(4096, 1));
    ASSERT_TRUE(SetLogImagePathFromFolder((card.WideRoot() + L"/").c_str()));
    EXPECT_EQ(LogDiskInitialize(), 0);
    EXPECT_EQ(SectorCount(), 8u);
}

TEST(LogDisk, RefusesUnusableFolders) {
    EXPECT_FALSE(SetLogImagePathFromFolder(nullptr));
    EXPECT_FALSE(SetLogImagePathFromFolder(L""));
    EXPECT_FALSE(SetLogImagePathFromFolder(std::wstring(250, L'a').c_str()));  // with the image name past 260
}

// A card without an image after an earlier success: not ready, and no stale size.
TEST(LogDisk, MissingImageAfterASuccessIsNotReady) {
    CardDir first(64 * 512);
    ASSERT_TRUE(SetLogImagePathFromFolder(first.WideRoot().c_str()));
    ASSERT_EQ(LogDiskInitialize(), 0);
    CardDir second;
    ASSERT_TRUE(SetLogImagePathFromFolder(second.WideRoot().c_str()));
    EXPECT_EQ(LogDiskInitialize() & LOG_DISK_NOT_INITIALISED, LOG_DISK_NOT_INITIALISED);
    EXPECT_EQ(LogDiskStatus(), 0);  // it was initialised once during the run
    EXPECT_EQ(SectorCount(), 0u);
}

TEST(LogDisk, TransfersWholeSectorsAndNeverGrowsTheImage) {
    CardDir card;
    WriteBytes(card.Image(), std::vector<uint8_t>(1000, 0));  // one whole sector and a part
    ASSERT_TRUE(SetLogImagePathFromFolder(card.WideRoot().c_str()));
    ASSERT_EQ(LogDiskInitialize(), 0);
    const auto data = Pattern(1024, 3);
    EXPECT_EQ(LogDiskWrite(data.data(), 0, 1), LOG_DISK_OK);
    std::vector<uint8_t> back(1024);
    EXPECT_EQ(LogDiskRead(back.data(), 0, 1), LOG_DISK_OK);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 512, back.begin()));
    EXPECT_EQ(LogDiskRead(back.data(), 0, 2), LOG_DISK_ERROR);  // a short read is a failure
    EXPECT_EQ(LogDiskRead(back.data(), 1, 1), LOG_DISK_ERROR);
    EXPECT_EQ(LogDiskWrite(data.data(), 1, 1), LOG_DISK_ERROR);
    EXPECT_EQ(LogDiskWrite(data.data(), 0, 2), LOG_DISK_ERROR);
    EXPECT_EQ(LogDiskWrite(data.data(), 0x7FFFFFFF, 1), LOG_DISK_ERROR);
    EXPECT_EQ(FileSize(card.Image()), 1000u);
    std::filesystem::remove(card.Image());
    EXPECT_EQ(LogDiskRead(back.data(), 0, 1), LOG_DISK_ERROR);
    EXPECT_EQ(LogDiskWrite(data.data(), 0, 1), LOG_DISK_ERROR);
    EXPECT_FALSE(std::filesystem::exists(card.Image()));  // a write never creates the image
}

// How many of this process's open files are `path`.
int OpenedTimes(const std::string& path) {
    const auto wanted = std::filesystem::canonical(path);
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == wanted) ++count;
    }
    return count;
}

// Within an operation (a volume lock held, re-entered or not) the image stays
// open and keeps every rule of a single transfer; it is closed with the last
// lock, and another card chosen meanwhile is the one written.
TEST(LogDisk, AnOperationHoldsTheImageOpenUntilItsLastLockIsReleased) {
    CardDir card;
    WriteBytes(card.Image(), std::vector<uint8_t>(1000, 0));
    ASSERT_TRUE(SetLogImagePathFromFolder(card.WideRoot().c_str()));
    ASSERT_EQ(LogDiskInitialize(), 0);
    FatLockHandle lock = nullptr;
    ASSERT_EQ(FatCreateLock(&lock), 1);
    ASSERT_EQ(FatRequestLock(lock), 1);
    ASSERT_EQ(FatRequestLock(lock), 1);
    const auto data = Pattern(1024, 5);
    std::vector<uint8_t> back(1024);
    EXPECT_EQ(LogDiskWrite(data.data(), 0, 1), LOG_DISK_OK);
    EXPECT_EQ(LogDiskRead(back.data(), 0, 1), LOG_DISK_OK);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 512, back.begin()));
    EXPECT_EQ(OpenedTimes(card.Image()), 2);                     // one opening to read, one to write
    EXPECT_EQ(LogDiskWrite(data.data(), 1, 1), LOG_DISK_ERROR);  // past the last whole sector
    EXPECT_EQ(LogDiskRead(back.data(), 0, 2), LOG_DISK_ERROR);
    EXPECT_EQ(LogDiskWrite(data.data(), 0, 1), LOG_DISK_OK);  // after a failure the image is opened again
    EXPECT_EQ(FileSize(card.Image()), 1000u);

    CardDir other;
    WriteBytes(other.Image(), std::vector<uint8_t>(512, 0));
    ASSERT_TRUE(SetLogImagePathFromFolder(other.WideRoot().c_str()));
    EXPECT_EQ(LogDiskWrite(data.data() + 512, 0, 1), LOG_DISK_OK);
    EXPECT_EQ(OpenedTimes(card.Image()), 0);
    EXPECT_EQ(ReadBytes(other.Image()), std::vector<uint8_t>(data.begin() + 512, data.end()));

    FatReleaseLock(lock);
    EXPECT_EQ(OpenedTimes(other.Image()), 1);  // the operation goes on
    FatReleaseLock(lock);
    EXPECT_EQ(OpenedTimes(other.Image()), 0);
    std::filesystem::remove(other.Image());
    EXPECT_EQ(LogDiskRead(back.data(), 0, 1), LOG_DISK_ERROR);  // nothing stale is read
    FatDeleteLock(lock);
}

TEST(LogDisk, PacksLocalTimeAsFatDateTime) {
    struct Case {
        int year, month, day, hour, minute, second;
        uint32_t packed;
    } cases[] = {
        {2026, 12, 10, 5, 41, 41, (46u << 9 | 12u << 5 | 10u) << 16 | (5u << 11 | 41u << 5 | 20u)},
        {1980, 1, 1, 0, 0, 0, (1u << 5 | 1u) << 16},
        {1975, 6, 1, 12, 0, 0, (1u << 5 | 1u) << 16},
        {2107, 12, 31, 23, 59, 59, (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u)},
        {2300, 1, 1, 0, 0, 0, (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u)},
    };
    for (const auto& c : cases) {
        struct tm local {};
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        EXPECT_EQ(LogDiskPackFatTime(local), c.packed) << c.year;
    }
    EXPECT_GE(LogDiskFatTime() >> 25, 46u);  // this program runs after 2026
}

TEST(FatLock, ReentrantForItsOwnerAndTimedForOthers) {
    FatLockHandle lock = nullptr;
    ASSERT_EQ(FatCreateLock(&lock), 1);
    ASSERT_EQ(FatRequestLock(lock), 1);
    ASSERT_EQ(FatRequestLock(lock), 1);
    std::atomic<int> other{-1};
    std::thread waiter([&] { other = FatRequestLock(lock); });
    waiter.join();
    EXPECT_EQ(other.load(), 0);  // given up after its wait
    FatReleaseLock(lock);
    FatReleaseLock(lock);
    std::thread taker([&] {
        other = FatRequestLock(lock);
        if (other == 1) FatReleaseLock(lock);
    });
    taker.join();
    EXPECT_EQ(other.load(), 1);
    FatDeleteLock(lock);
}

TEST(FatLock, WaitEndsWhenTheHolderReleases) {
    FatLockHandle lock = nullptr;
    ASSERT_EQ(FatCreateLock(&lock), 1);
    ASSERT_EQ(FatRequestLock(lock), 1);
    std::atomic<int> got{-1};
    std::thread waiter([&] {
        got = FatRequestLock(lock);
        if (got == 1) FatReleaseLock(lock);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    FatReleaseLock(lock);
    waiter.join();
    EXPECT_EQ(got.load(), 1);
    FatDeleteLock(lock);
}

}  // namespace
