// Backing up the sample card: every event, continuous and log item ticked in
// the backup dialog and copied by its own job (driven without a window, as
// its tests drive it), beside `cp -r` of the same card. The dialog copies the
// recordings and logs it lists, cp the whole folder, so both file counts and
// byte totals are printed.
//
//   bench_backup
#include <glib.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "fixtures/sampleCard.h"
#include "platform/messageBox.h"
#include "recording/dataReader.h"
#include "runQuiet.h"
#include "tools/backupDlg.h"
#include "tools/toolDialogTestSupport.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
    int files = 0;
    uintmax_t bytes = 0;
};

Folder Count(const fs::path& folder) {
    Folder out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        ++out.files;
        out.bytes += entry.file_size();
    }
    return out;
}

struct ScanDone {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
};

bool Scan(KOV_CDataReader& scanner, const std::string& card) {
    ScanDone done;
    scanner.StartRead(
        Wide(card).c_str(),
        [](void* user, int) {
            auto* d = static_cast<ScanDone*>(user);
            std::lock_guard<std::mutex> hold(d->lock);
            d->done = true;
            d->changed.notify_all();
        },
        nullptr, &done);
    std::unique_lock<std::mutex> hold(done.lock);
    return done.changed.wait_for(hold, std::chrono::seconds(120), [&] { return done.done; });
}

double Cpu(const rusage& u) {
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/travisk-backupbench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    const std::string card = (root / "card").string();
    fixtures::MakeSampleCard(card);
    fs::create_directories(root / "ours");

    KOV_CDataReader scanner;
    if (!Scan(scanner, card)) return 1;
    _KOV_SRecCalendar* calendar = nullptr;
    scanner.GetCalendar(&calendar);
    if (!calendar) return 1;
    std::unique_ptr<KOV_IDataFormatReader> reader(CreateDataFormatReader());
    BackupRequest request;
    request.reader = reader.get();
    request.calendar = calendar;

    plat::SetMessageBoxAnswerer([](const plat::MessageBoxRequest&) { return plat::IDOK; });
    CBackupDlg dialog;
    if (!dialog.InitDialog(request)) return 1;
    dialog.SetFolder(Wide((root / "ours").string()));
    for (int all : {CBackupDlg::IDC_EVENT_ALL, CBackupDlg::IDC_NORMAL_ALL, CBackupDlg::IDC_LOG_ALL})
        user::Check(dialog.Form(), all, true);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    user::Press(dialog.Form(), CBackupDlg::IDC_START);
    // A blocking main loop, as the dialog runs for a user: the test pump's
    // millisecond naps between messages would be part of the figure.
    bool expired = false;
    const guint guard = g_timeout_add_seconds(
        600, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &expired);
    while (!dialog.Ended() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (expired) return 1;
    g_source_remove(guard);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    plat::SetMessageBoxAnswerer(nullptr);

    const bench::QuietRun peer = bench::RunQuiet({"cp", "-r", card, (root / "cp").string()});
    const Folder oursFolder = Count(root / "ours"), peerFolder = Count(root / "cp");
    std::printf("bench_backup: the sample card, every item ticked\n");
    std::printf("  ours (backup dialog): %7.3f s wall %7.3f s CPU  %4d files %10ju bytes  (end %d)\n", wall,
                Cpu(after) - Cpu(before), oursFolder.files, oursFolder.bytes, dialog.LastEnd());
    std::printf("  cp -r:                %7.3f s wall %7.3f s CPU  %4d files %10ju bytes  (exit %d)\n",
                peer.wallSeconds, peer.cpuSeconds, peerFolder.files, peerFolder.bytes, peer.exitCode);
    fs::remove_all(root);
    return dialog.LastEnd() == CBackupDlg::BACKUP_DONE ? 0 : 1;
}
