// The log image through our FAT module beside the usual tools, in the same
// run: reading a 20 MB log out of the card image (our file layer against
// mcopy of the same file) and formatting the 309,657,600-byte card image (our
// format against mkfs.fat with the same layout). Each figure is the median of
// several runs; the tools' figures include starting their process.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "recording/fat/fatFile.h"
#include "recording/fat/logImage.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kImageBytes = 309657600;
// 20,971,520 bytes; the MB/s printed at the end are of 1,000,000 bytes, so 100 ms would give
// 209.7.
constexpr size_t kLogBytes = 20 << 20;
// Odd, so that the median is one measured time: the third of five.
constexpr int kRuns = 5;

// Gives up with -1 at the first failed run. No elapsed time is negative, so main can tell a
// failure from a figure.
double MedianMs(const std::function<bool()>& run) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        if (!run()) return -1;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[kRuns / 2];
}

// The sbin folders are added because mkfs.fat often lies outside a user's PATH, and MTOOLSRC keeps
// the user's mtools settings out. The assignments hold for the first command of the string.
bool Shell(const std::string& command) {
    const std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null " + command;
    return std::system(full.c_str()) == 0;
}

bool MakeImage(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Extending by ftruncate writes no data: the image starts as a sparse file that reads as
    // zeros.
    const bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(kImageBytes)) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

std::string LogText() {
    std::string text;
    for (int i = 0; text.size() < kLogBytes; ++i) {
        char line[96];
        // Each line is 67 bytes, and the modulo keeps the number fields at their fixed widths.
        std::snprintf(line, sizeof line, "$GPRMC,%06d.00,A,3539.%04d,N,13945.%04d,E,0.0,0.0,101226,,,A*00\r\n",
                      i % 240000, i % 10000, (i * 7) % 10000);
        text += line;
    }
    // Cuts the text to the exact size that the reads are checked against: 313,007 whole lines and
    // the first 51 bytes of another.
    text.resize(kLogBytes);
    return text;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/travisk-fatbench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string root = pattern;
    const std::string image = root + "/LOG/log_system_file.bin";
    const std::string peerImage = root + "/peer.img";
    std::filesystem::create_directory(root + "/LOG");
    // Widening byte by byte is enough because the temporary path is plain ASCII.
    const std::wstring wideRoot(root.begin(), root.end());
    int status = 0;

    // The image has to exist before it is mounted. Success is the character '0', not the number 0.
    if (!MakeImage(image) || !MakeImage(peerImage) || MountLogImage(wideRoot.c_str()) != '0') return 1;
    // Formats the mounted image five times over; the last run leaves the empty volume that the log
    // is written to below.
    const double ourFormat = MedianMs([] { return FormatLogImage() == 1; });
    const double peerFormat = MedianMs([&] {
        // The offset of 63 sectors of 512 bytes puts the volume at byte 32,256, and 16 sectors
        // make a cluster of 8 KiB. The tool works on its own image, so the mounted one is left
        // alone.
        return Shell("mkfs.fat -a --offset=63 -F 16 -s 16 -f 1 -r 512 -R 1 -h 63 '" + peerImage + "' >/dev/null");
    });

    const std::string text = LogText();
    _KOV_SFatFile file;
    unsigned written = 0;
    // The steps run in order and stop at the first failure; a short write fails even when the call
    // returns FAT_OK. The file is closed before the timings because mcopy reads the image from
    // another process.
    if (FatMakeDir(L"0:\\DATA") != FAT_OK ||
        FatOpen(&file, L"0:\\DATA\\BIG.LOG", FAT_MODE_WRITE | FAT_MODE_CREATE_ALWAYS) != FAT_OK ||
        FatWrite(&file, text.data(), static_cast<unsigned>(text.size()), &written) != FAT_OK ||
        written != text.size() || FatClose(&file) != FAT_OK) {
        std::fprintf(stderr, "cannot write the log into the image\n");
        return 1;
    }
    std::vector<char> block(64 * 1024);
    const double ourRead = MedianMs([&] {
        _KOV_SLogFile* log = nullptr;
        if (LogFileOpen(&log, L"0:\\DATA\\BIG.LOG") != 0) return false;
        size_t total = 0;
        // Stops at the end or on a negative result, so a read that breaks off early leaves the
        // total short and fails the run. A full read takes 320 blocks of 64 KiB.
        for (int n; (n = LogFileRead(block.data(), static_cast<unsigned>(block.size()), log)) > 0;) total += n;
        LogFileClose(log);
        return total == kLogBytes;
    });
    const double ourLines = MedianMs([&] {
        _KOV_SLogFile* log = nullptr;
        if (LogFileOpen(&log, L"0:\\DATA\\BIG.LOG") != 0) return false;
        // Well over the 67 bytes of a line, so no line is split between two calls.
        char line[1024];
        while (LogFileGets(line, sizeof line, log) != nullptr) {}
        LogFileClose(log);
        return true;
    });
    const std::string out = root + "/out.log";
    const double peerRead = MedianMs([&] {
        // The @@32256 is the volume's start, 63 x 512, and -n lets later runs overwrite the copy
        // without asking. The size is looked up after mcopy succeeds, as file_size throws when the
        // file is missing.
        return Shell("mcopy -n -i '" + image + "@@32256' ::DATA/BIG.LOG '" + out + "'") &&
               std::filesystem::file_size(out) == kLogBytes;
    });
    // The figures are printed even so, a failed one as -1.0 ms, and the exit status tells the
    // caller.
    if (ourFormat < 0 || peerFormat < 0 || ourRead < 0 || ourLines < 0 || peerRead < 0) status = 1;

    std::printf("log image: read a 20 MB log (median of %d)\n", kRuns);
    std::printf("  ours  LogFileRead 64 KiB   %8.1f ms  %7.1f MB/s\n", ourRead, kLogBytes / 1e3 / ourRead);
    std::printf("  ours  LogFileGets lines    %8.1f ms  %7.1f MB/s\n", ourLines, kLogBytes / 1e3 / ourLines);
    std::printf("  peer  mcopy                %8.1f ms  %7.1f MB/s\n", peerRead, kLogBytes / 1e3 / peerRead);
    std::printf("log image: format the 309,657,600-byte card image (median of %d)\n", kRuns);
    std::printf("  ours  FormatLogImage       %8.1f ms\n", ourFormat);
    std::printf("  peer  mkfs.fat             %8.1f ms\n", peerFormat);
    // Unmounted before the folder holding the image is deleted.
    UnmountLogImage();
    std::filesystem::remove_all(root);
    return status;
}
