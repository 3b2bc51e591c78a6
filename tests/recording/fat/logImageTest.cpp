/*
 * Tests the log file layer over its two backends, a file inside a mounted FAT image and a plain
 * file, which must give the same lines, offsets and results. The fixture prepares an image, Both
 * stores the same bytes on each side, and Lines reads a path back through open, gets and close.
 * The mount is shared by the whole process: image paths go to the card mounted last, and a remount
 * makes earlier image handles fail. Several tests depend on that, two of them with reader threads.
 */
#include "recording/fat/logImage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fatImageFixture.h"

using namespace fatfix;

namespace {

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class LogImageTest : public testing::Test {
protected:
    // The order matters: FormatLogImage takes no path and works on the mounted image, and the
    // folder can only be made once there is a file system. A successful mount answers the drive
    // character '0', not the number 0.
    void SetUp() override {
        ASSERT_EQ(MountLogImage(card_.WideRoot().c_str()), '0');
        ASSERT_EQ(FormatLogImage(), 1);
        ASSERT_EQ(FatMakeDir(L"0:\\DATA"), FAT_OK);
    }
    // The same bytes as a file inside the image and as a plain file.
    std::pair<std::wstring, std::wstring> Both(const std::string& name, const std::vector<uint8_t>& bytes) {
        // Widens char by char, which is right for ASCII names only.
        const std::wstring wide(name.begin(), name.end());
        EXPECT_EQ(WriteFatFile(L"0:\\DATA\\" + wide, bytes), FAT_OK);
        WriteBytes(card_.Path(name), bytes);
        return {L"0:\\DATA\\" + wide, card_.WideRoot() + L"/" + wide};
    }
    // Uses no fixture state, so reader threads can call it too. If the open fails, file stays
    // null, the loop is skipped and the close reports a second failure.
    static std::vector<std::string> Lines(const std::wstring& path, int size = 1024) {
        _KOV_SLogFile* file = nullptr;
        EXPECT_EQ(LogFileOpen(&file, path.c_str()), 0);
        std::vector<std::string> lines;
        std::vector<char> buffer(size);
        while (file != nullptr && LogFileGets(buffer.data(), size, file) != nullptr) lines.emplace_back(buffer.data());
        EXPECT_EQ(LogFileClose(file), 0);
        return lines;
    }
    CardDir card_{kCardImageBytes};
};

// The answer is 0 for an image path and -1 otherwise. Both characters of "0:" are needed, so "0"
// alone and "0backup" are plain paths.
TEST(LogImagePath, RecognisedByTheFullPrefix) {
    EXPECT_EQ(IsLogImagePath(L"0:\\DATA\\A.LOG"), 0);
    EXPECT_EQ(IsLogImagePath(L"0:"), 0);
    EXPECT_EQ(IsLogImagePath(L"D:\\LOG\\A.LOG"), -1);
    EXPECT_EQ(IsLogImagePath(L"0backup/LOG/A.LOG"), -1);  // a relative Linux path
    EXPECT_EQ(IsLogImagePath(L"0"), -1);
    EXPECT_EQ(IsLogImagePath(L"/media/card/LOG/A.LOG"), -1);
    EXPECT_EQ(IsLogImagePath(nullptr), -1);
}

// A line keeps its LF and loses the CRs before it; a last line without LF is still returned. Long
// lines come in pieces of the buffer size less the terminator: with 1024 bytes, 1500 characters
// give 1023, then 477 and the LF.
TEST_F(LogImageTest, BothBackendsGiveTheSameLines) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"AB\r\nCD", {"AB\n", "CD"}},
        {"AB\nCD\n", {"AB\n", "CD\n"}},
        {"\r\n\r\n", {"\n", "\n"}},
        {"A\r\r\nB", {"A\n", "B"}},
        {"", {}},
        {std::string(1500, 'x') + "\n", {std::string(1023, 'x'), std::string(477, 'x') + "\n"}},
        {std::string(5000, 'y') + "\r\nz",
         {std::string(1023, 'y'), std::string(1023, 'y'), std::string(1023, 'y'), std::string(1023, 'y'),
          std::string(908, 'y') + "\n", "z"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // n is advanced here, before the checks print it, so a failure labelled 1 belongs to the
        // first case, file L0.LOG.
        const auto [image, plain] = Both("L" + std::to_string(n++) + ".LOG", Text(c.bytes));
        EXPECT_EQ(Lines(image), c.lines) << n;
        EXPECT_EQ(Lines(plain), c.lines) << n;
    }
    // The caller's buffer size bounds every line.
    const auto [image, plain] = Both("SMALL.LOG", Text("ABCDEFG\nH"));
    // Four bytes hold three characters and the terminator. The third piece is shorter because the
    // LF ends it.
    const std::vector<std::string> expected = {"ABC", "DEF", "G\n", "H"};
    EXPECT_EQ(Lines(image, 4), expected);
    EXPECT_EQ(Lines(plain, 4), expected);
    _KOV_SLogFile* file = nullptr;
    ASSERT_EQ(LogFileOpen(&file, image.c_str()), 0);
    char one[1];
    // One byte has room for the terminator only. The answer is null and not an empty string, which
    // a loop like the one in Lines would take for progress.
    EXPECT_EQ(LogFileGets(one, 1, file), nullptr);
    EXPECT_EQ(LogFileGets(nullptr, 10, file), nullptr);
    EXPECT_EQ(LogFileClose(file), 0);
}

TEST_F(LogImageTest, SeekTellAndReadAgreeOnBothBackends) {
    const auto data = Pattern(20000, 1);
    std::vector<uint8_t> text = Text("AB\r\nCD\n");
    text.insert(text.end(), data.begin(), data.end());
    const auto [image, plain] = Both("SEEK.LOG", text);
    for (const auto& path : {image, plain}) {
        _KOV_SLogFile* file = nullptr;
        ASSERT_EQ(LogFileOpen(&file, path.c_str()), 0);
        char line[64];
        ASSERT_NE(LogFileGets(line, sizeof line, file), nullptr);
        // Offsets count the bytes in the file, not those returned: "AB\r\n" is 4 bytes although
        // the line comes back as 3 characters.
        EXPECT_EQ(LogFileTell(file), 4);
        EXPECT_EQ(LogFileSeek(file, -10, SEEK_CUR), -1);  // before the start: refused
        EXPECT_EQ(LogFileTell(file), 4);
        EXPECT_EQ(LogFileSeek(file, -4, SEEK_CUR), 0);
        EXPECT_EQ(LogFileTell(file), 0);
        EXPECT_EQ(LogFileSeek(file, -1, SEEK_SET), -1);
        EXPECT_EQ(LogFileSeek(file, 0, 3), -1);
        // The two text lines take 4 + 3 = 7 bytes, so the pattern data starts here and reading
        // 5000 of it ends at 5007.
        ASSERT_EQ(LogFileSeek(file, 7, SEEK_SET), 0);
        std::vector<uint8_t> block(30000);
        EXPECT_EQ(LogFileRead(block.data(), 5000, file), 5000);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 5000, block.begin()));
        EXPECT_EQ(LogFileTell(file), 5007);
        ASSERT_EQ(LogFileSeek(file, -3, SEEK_END), 0);
        EXPECT_EQ(LogFileTell(file), static_cast<long>(text.size()) - 3);
        // A read across the end returns what is left, and the next one 0; -1 is kept for errors.
        EXPECT_EQ(LogFileRead(block.data(), 30000, file), 3);
        EXPECT_EQ(LogFileRead(block.data(), 30000, file), 0);
        EXPECT_EQ(LogFileGets(line, sizeof line, file), nullptr);
        // After a line, reading goes on right behind it.
        ASSERT_EQ(LogFileSeek(file, 0, SEEK_SET), 0);
        // Whatever the line reader fetched beyond the LF must still reach the next block read.
        ASSERT_NE(LogFileGets(line, sizeof line, file), nullptr);
        EXPECT_EQ(LogFileRead(block.data(), 3, file), 3);
        EXPECT_EQ(std::string(block.begin(), block.begin() + 3), "CD\n");
        EXPECT_EQ(LogFileClose(file), 0);
    }
}

TEST_F(LogImageTest, FailuresAnswerMinusOne) {
    // A non-null start value shows that a failed open clears the caller's pointer.
    _KOV_SLogFile* file = reinterpret_cast<_KOV_SLogFile*>(1);
    EXPECT_EQ(LogFileOpen(&file, L"0:\\DATA\\NONE.LOG"), -1);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(LogFileOpen(&file, (card_.WideRoot() + L"/none.log").c_str()), -1);
    EXPECT_EQ(LogFileOpen(&file, card_.WideRoot().c_str()), -1);  // a folder
    // Opening a FIFO to read normally blocks until a writer comes, and none ever does here.
    ASSERT_EQ(mkfifo(card_.Path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(LogFileOpen(&file, (card_.WideRoot() + L"/fifo").c_str()), -1);  // and no hang
    EXPECT_EQ(LogFileOpen(&file, (L"/" + std::wstring(300, L'a')).c_str()), -1);
    EXPECT_EQ(LogFileOpen(&file, L""), -1);
    EXPECT_EQ(LogFileOpen(&file, nullptr), -1);
    EXPECT_EQ(LogFileOpen(nullptr, L"0:\\DATA\\NONE.LOG"), -1);
    EXPECT_EQ(LogFileClose(nullptr), -1);
    EXPECT_EQ(LogFileTell(nullptr), -1);
    EXPECT_EQ(LogFileSeek(nullptr, 0, SEEK_SET), -1);
    char line[8];
    EXPECT_EQ(LogFileGets(line, sizeof line, nullptr), nullptr);
    EXPECT_EQ(LogFileRead(line, 1, nullptr), -1);
    // A card without an image: image paths fail, plain files still open.
    CardDir bare;
    WriteBytes(bare.Path("a.log"), Text("x\n"));
    // Mounting succeeds even with no image in the folder; the lack shows only when an image path
    // is opened.
    ASSERT_EQ(MountLogImage(bare.WideRoot().c_str()), '0');
    EXPECT_EQ(LogFileOpen(&file, L"0:\\DATA\\A.LOG"), -1);
    ASSERT_EQ(LogFileOpen(&file, (bare.WideRoot() + L"/a.log").c_str()), 0);
    EXPECT_EQ(LogFileClose(file), 0);
    EXPECT_EQ(MountLogImage(nullptr), -1);
    EXPECT_EQ(UnmountLogImage(), 0);
}

TEST_F(LogImageTest, HandlesOpenedBeforeARemountFailCleanly) {
    const auto [image, plain] = Both("R.LOG", Text("line\n"));
    _KOV_SLogFile* file = nullptr;
    ASSERT_EQ(LogFileOpen(&file, image.c_str()), 0);
    // Even a remount of the same folder invalidates open handles.
    ASSERT_EQ(MountLogImage(card_.WideRoot().c_str()), '0');
    char line[16];
    EXPECT_EQ(LogFileGets(line, sizeof line, file), nullptr);
    EXPECT_EQ(LogFileRead(line, 4, file), -1);
    // The -1 reports the lost mount. The handle is gone, so it must not be closed again.
    EXPECT_EQ(LogFileClose(file), -1);  // freed all the same
    EXPECT_EQ(Lines(image), std::vector<std::string>{"line\n"});
}

// Several readers share the image; each sees its own log whole.
TEST_F(LogImageTest, ConcurrentReadersOfTheImage) {
    constexpr int kReaders = 4;
    std::vector<std::string> contents;
    for (int i = 0; i < kReaders; ++i) {
        std::string text;
        for (int line = 0; line < 3000; ++line)
            text += "$GPRMC," + std::to_string(i) + "," + std::to_string(line) + "\r\n";
        contents.push_back(text);
        ASSERT_EQ(WriteFatFile(L"0:\\DATA\\T" + std::to_wstring(i) + L".LOG", Text(text)), FAT_OK);
    }
    // The threads only count differences; the main thread checks the total after joining them.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i) {
        threads.emplace_back([&, i] {
            std::string joined;
            for (const auto& l : Lines(L"0:\\DATA\\T" + std::to_wstring(i) + L".LOG")) joined += l;
            // A copy of its own, since the CRs are removed from it to match what Lines returns.
            std::string expected = contents[i];
            expected.erase(std::remove(expected.begin(), expected.end(), '\r'), expected.end());
            if (joined != expected) ++mismatches;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Remounting while others read: their handles fail cleanly, nothing races.
TEST_F(LogImageTest, RemountWhileReading) {
    std::string text;
    for (int line = 0; line < 2000; ++line) text += "$GPGGA," + std::to_string(line) + "\r\n";
    ASSERT_EQ(WriteFatFile(L"0:\\DATA\\M.LOG", Text(text)), FAT_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> wholeReads{0};
    std::thread reader([&] {
        // An open can fail while a remount is under way, so the reader simply tries again. Nothing
        // is asserted in this thread, because broken reads are expected.
        while (!stop) {
            _KOV_SLogFile* file = nullptr;
            if (LogFileOpen(&file, L"0:\\DATA\\M.LOG") != 0) continue;
            char line[64];
            int lines = 0;
            while (LogFileGets(line, sizeof line, file) != nullptr) ++lines;
            // A null from LogFileGets means either the end or a stale handle; only the full count
            // of 2000 proves a complete read.
            if (lines == 2000) ++wholeReads;
            LogFileClose(file);
        }
    });
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(MountLogImage(card_.WideRoot().c_str()), '0');
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    while (wholeReads == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Set only after at least one complete read, so the test cannot pass with a reader that failed
    // every time.
    stop = true;
    reader.join();
    EXPECT_EQ(Lines(L"0:\\DATA\\M.LOG").size(), 2000u);
}

}  // namespace
