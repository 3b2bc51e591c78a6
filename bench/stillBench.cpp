// Still pictures of a 60-second 1080p30 movie at one picture per second,
// saved by the still-picture dialog's own job (driven without a window, as
// its tests drive it), beside `ffmpeg -i movie -vf fps=1 out%04d.jpg`. Our
// JPEG quality is the encoders' usual 75; ffmpeg's encoder takes a scale
// instead, so both mean picture sizes are printed to show the two are alike.
//
//   bench_still
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "benchMovie.h"
#include "fixtures/movieFixture.h"
#include "platform/jpegImage.h"
#include "platform/mainLoopPump.h"
#include "tools/toolDialogTestSupport.h"
#include "platform/messageBox.h"
#include "runQuiet.h"
#include "runtime/uiText.h"
#include "tools/savePictureDlg.h"

namespace fs = std::filesystem;

namespace {

// Both the length of the movie and the number typed into the dialog's seconds field, so the job is
// asked for the same stretch that ffmpeg converts.
constexpr int kSeconds = 60;
constexpr int kOnePerSecondText = 195;  // the rate row of 3,600 an hour
const char* const kFfmpegScale = "4";   // -q:v, near quality 75 in picture size

struct Folder {
    int pictures = 0;
    double meanBytes = 0;
};

// Counts the entries of one folder without going into subfolders. Both folders hold nothing but
// the pictures saved into them, so no file names are checked.
Folder Count(const fs::path& folder) {
    Folder out;
    uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        ++out.pictures;
        bytes += entry.file_size();
    }
    // An empty folder keeps a mean of 0 instead of dividing by zero. With 60 pictures of 6,000,000
    // bytes together the mean is 100,000.
    if (out.pictures) out.meanBytes = static_cast<double>(bytes) / out.pictures;
    return out;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/travisk-stillbench-XXXXXX";
    // mkdtemp writes the folder's real name over the X's, so the pattern must be a writable array
    // and is read only afterwards.
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    fs::create_directories(root / "ours");
    fs::create_directories(root / "ffmpeg");
    // The playback benchmark's movie: made once, shared.
    const std::string movie = bench::BenchMovie(kSeconds);
    const fixtures::MovieFacts facts = fixtures::ReadFacts(movie);

    _KOV_SRecDayItem entry;
    entry.year = 2024, entry.month = 1, entry.day = 5;
    // Whole seconds: a movie of 60,033 ms gives 60.
    entry.duration = facts.durationMs / 1000;
    entry.category = REC_LIST_NORMAL;
    entry.files.push_back({std::wstring(movie.begin(), movie.end()), facts.durationMs, 0, 1});
    std::unique_ptr<KOV_IDataFormatReader> reader(CreateDataFormatReader());
    SavePictureRequest request;
    // The request borrows the entry and the reader by pointer. Both are declared before the
    // dialog, so they are destroyed after it.
    request.entry = &entry;
    request.reader = reader.get();

    // Nobody is there to press a button, so each message box is answered with OK.
    plat::SetMessageBoxAnswerer([](const plat::MessageBoxRequest&) { return plat::IDOK; });
    CSavePictureDlg dialog;
    if (!dialog.InitDialog(request)) return 1;
    const std::string ours = (root / "ours").string();
    dialog.SetFolder(std::wstring(ours.begin(), ours.end()));
    user::Check(dialog.Form(), CSavePictureDlg::IDC_SPAN, true);
    const auto choices = ItemTexts(dialog.Form(), CSavePictureDlg::IDC_RATE);
    // The row is looked up by its text, not by a fixed position. Its distance from the start is
    // the index to select: the third text gives 2.
    const auto row = std::find(choices.begin(), choices.end(), ToolText(kOnePerSecondText));
    if (row == choices.end()) return 1;
    user::Select(dialog.Form(), CSavePictureDlg::IDC_RATE, static_cast<int>(row - choices.begin()));
    user::Type(dialog.Form(), CSavePictureDlg::IDC_SECONDS, std::to_string(kSeconds));
    // Taken after the dialog is set up, so that only the job itself is measured.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    user::Press(dialog.Form(), CSavePictureDlg::IDC_START);
    if (!PumpUntil([&] { return dialog.Ended(); }, 600)) return 1;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // User and system time of the whole process in seconds: 2 s and 500,000 µs of user time with
    // 250,000 µs of system time give 2.75.
    auto cpu = [](const rusage& u) {
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    plat::SetMessageBoxAnswerer(nullptr);

    // Runs after our own job has ended, so the two do not compete for the processor.
    const bench::QuietRun peer = bench::RunQuiet({"ffmpeg", "-nostdin", "-i", movie, "-vf", "fps=1", "-q:v",
                                                  kFfmpegScale, (root / "ffmpeg" / "out%04d.jpg").string()});
    const Folder oursFolder = Count(root / "ours"), peerFolder = Count(root / "ffmpeg");
    std::printf("bench_still: %dx%d, %d s movie, one picture a second\n", facts.width, facts.height,
                facts.durationMs / 1000);
    std::printf("  ours (quality %d):      %7.2f s wall %7.2f s CPU  %3d pictures  %8.0f bytes mean  (%d failed)\n",
                plat::JPEG_DEFAULT_QUALITY, wall, cpu(after) - cpu(before), oursFolder.pictures, oursFolder.meanBytes,
                dialog.Failed());
    std::printf("  ffmpeg fps=1 (-q:v %s):  %7.2f s wall %7.2f s CPU  %3d pictures  %8.0f bytes mean  (exit %d)\n",
                kFfmpegScale, peer.wallSeconds, peer.cpuSeconds, peerFolder.pictures, peerFolder.meanBytes,
                peer.exitCode);
    fs::remove_all(root);
    // Only the dialog's result decides the exit code; the failed pictures and ffmpeg's exit code
    // are just printed.
    return dialog.Result() == TOOL_RESULT_DONE ? 0 : 1;
}
