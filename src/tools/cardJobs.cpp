/*
 * Prepares a card for the recorder and clears it again: folders, installer files and the log image
 * on one side, deletion of recordings, logs and settings on the other. Paths are built by CardPath
 * and then tested by IsInsideCard before something is written or removed there. Logs live either
 * inside a FAT image, which has to be mounted before its entries can be listed or unlinked, or as
 * plain files in LOG. Deletion gathers its lists first and then works through them, so progress
 * has a fixed total and a cancel takes effect between two files.
 */
#include "tools/cardJobs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/codePage.h"
#include "platform/fileSystem.h"
#include "platform/replaceFile.h"
#include "recording/fat/fatFile.h"
#include "recording/fat/logImage.h"
#include "runtime/diagLog.h"
#include "runtime/jobHold.h"
#include "tools/cardSettingsFile.h"

namespace fs = std::filesystem;

namespace {

// A folder missing on the card adds no files, so PARK can be listed here although MakeCardFolders
// does not create it.
constexpr const char* kRecordingFolders[] = {"NORMAL", "EVGS", "EVSW", "PARK"};
constexpr size_t kImageChunk = 0x100000;

// Files of one folder of the card whose names pass the filter, in directory
// order; none when the folder is missing or leads outside the card.
std::vector<std::string> CardFiles(const std::string& root, const char* folder, const wchar_t* pattern) {
    std::vector<std::string> files;
    const std::string dir = CardPath(root, folder);
    // Tested before the directory is opened, because a folder that is itself a link would
    // otherwise list files outside the card for deletion.
    if (!IsInsideCard(root, dir)) return files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        // symlink_status looks at the entry itself, so only real subfolders are skipped here; a
        // link that points to a folder is still treated as a file.
        if (it->symlink_status(typeEc).type() == fs::file_type::directory) continue;
        std::wstring name;
        if (plat::Utf8ToWide(it->path().filename().string(), name) && plat::WildcardMatch(pattern, name))
            files.push_back(it->path().string());
    }
    return files;
}

// Linux lets the owner (and root) delete a file whatever its mode, so the
// read-only attribute, which the FAT driver shows as missing write bits, is
// honoured here.
bool IsReadOnly(const std::string& path) {
    // The status is that of the path itself, not of a link's target, so a link never counts as
    // read-only. If the status cannot be read the answer is false and the caller goes on to try
    // the deletion.
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    constexpr fs::perms kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return !ec && status.type() == fs::file_type::regular && (status.permissions() & kWrite) == fs::perms::none;
}

// A recording or settings file that could not be deleted (none is no failure).
bool RemoveFailed(const std::string& path) {
    // ENOENT counts as success: the file is gone either way, for instance a settings file the card
    // never had.
    const int e = plat::RemoveFile(path);
    if (e == 0 || e == ENOENT) return false;
    LOG_WARN("cardJobs", "cannot delete %s: %s", path.c_str(), std::strerror(e));
    return true;
}

std::wstring ImageDataFolder(wchar_t volume) { return std::wstring(1, volume) + L":\\DATA"; }

// Names of the plain files in the image's DATA folder (read-only ones flagged).
struct ImageEntry {
    std::wstring name;
    bool readOnly;
};

// A DATA folder that cannot be listed holds nothing to delete.
void ListImageLogs(wchar_t volume, std::vector<ImageEntry>* out) {
    _KOV_SFatDir dir{};
    _KOV_SFatFileInfo info{};
    const std::wstring folder = ImageDataFolder(volume);
    // An entry with an empty name ends the listing even though the result is still FAT_OK. The
    // first result is kept in ok, so a directory that was opened is closed also when a later
    // FatFindNext fails.
    FatResult r = FatFindFirst(&dir, &info, folder.c_str(), L"*.*");
    bool ok = r == FAT_OK;
    while (r == FAT_OK && info.name[0]) {
        if (!(info.attributes & FAT_ATTR_DIRECTORY))
            out->push_back({info.name, (info.attributes & FAT_ATTR_READ_ONLY) != 0});
        r = FatFindNext(&dir, &info);
    }
    if (ok) FatCloseDir(&dir);
}

}  // namespace

std::string CardPath(const std::string& root, std::string_view relative) {
    std::string path = root;
    if (path.empty() || path.back() != '/') path += '/';
    path += relative;
    return plat::ResolvePathCase(path);
}

// The comparison goes element by element rather than by characters, so with root /media/card the
// path /media/card2/x is refused. The root must exist, while the target may still be missing,
// which lets callers test a file before creating it. The root itself is not inside: the target
// must have at least one element left after the root's are used up.
bool IsInsideCard(const std::string& root, const std::string& path) {
    std::error_code ec;
    fs::path base = fs::canonical(root, ec);
    if (ec) return false;
    fs::path target = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto b = base.begin(), t = target.begin();
    for (; b != base.end(); ++b, ++t)
        if (t == target.end() || *b != *t) return false;
    return t != target.end();
}

void MakeCardFolders(const std::string& root) {
    for (const char* folder : {"config", "EVSW", "EVGS", "NORMAL", "LOG", "pcsw"}) {
        const std::string dir = CardPath(root, folder);
        std::error_code ec;
        // create_directory also returns false for a folder that already exists, but leaves ec
        // clear then; only a real error is logged.
        if (IsInsideCard(root, dir) && !fs::create_directory(dir, ec) && ec)
            LOG_WARN("cardJobs", "cannot make %s: %s", dir.c_str(), ec.message().c_str());
    }
}

void CopyInstallerFiles(const std::string& programFolder, const std::string& root) {
    if (programFolder.empty()) return;
    for (const char* name : {"pcsw/setup.exe", "pcsw/setup.msi"}) {
        const std::string source = CardPath(programFolder, name);
        const std::string target = CardPath(root, name);
        std::error_code ec;
        // A missing installer file is skipped silently; only a copy that was tried and failed is
        // logged, and the remaining file is still attempted.
        if (fs::is_regular_file(source, ec) && IsInsideCard(root, target) && !plat::ReplaceFileWithCopy(source, target))
            LOG_WARN("cardJobs", "cannot copy %s to the card", source.c_str());
    }
}

bool CreateLogImage(const std::string& root, KOV_FJobProgress progress, void* user) {
    const std::string image = CardPath(root, LOG_IMAGE_FILE);
    if (!IsInsideCard(root, image)) return false;
    // Written beside and renamed when complete, so an image that was there
    // stays whole until the new one is.
    plat::FileReplacement out;
    bool ok = out.Open(image) == 0;
    {
        // One zero buffer serves every write. 309,657,600 bytes make 295 full chunks and a last
        // one of 327,680 bytes, so progress is called 296 times. The total fits an int, which the
        // progress callback needs.
        const std::vector<char> zeros(kImageChunk, 0);
        uint64_t written = 0;
        while (ok && written < LOG_IMAGE_BYTES) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(LOG_IMAGE_BYTES - written, kImageChunk));
            ok = out.Write(std::string_view(zeros.data(), n)) == 0;
            written += n;
            if (ok && progress) progress(static_cast<int>(LOG_IMAGE_BYTES), static_cast<int>(written), user);
        }
    }
    // Commit is reached only when every write succeeded; after a failed write the image already on
    // the card is not replaced.
    if (!ok || out.Commit() != 0) {
        LOG_WARN("cardJobs", "the log image %s could not be written", image.c_str());
        return false;
    }
    std::wstring wideRoot;
    // The order matters: FormatLogImage takes no path and works on what MountLogImage has just
    // mounted, so a failed mount must stop the chain before it.
    ok = plat::Utf8ToWide(root, wideRoot) && MountLogImage(wideRoot.c_str()) >= 0 && FormatLogImage() == 1;
    if (ok) {
        FatResult r = FatMakeDir(L"0:\\DATA");
        ok = r == FAT_OK || r == FAT_ERR_EXIST;
    }
    if (!ok) {
        LOG_WARN("cardJobs", "the log image %s could not be formatted", image.c_str());
        // The new image has already taken the old one's place, so a failure at this point leaves
        // the card without a log image rather than with an unformatted one.
        plat::RemoveFile(image);
    }
    return ok;
}

// All names are collected before the first deletion, so no directory is changed while it is being
// read. One failure does not stop the job; it is remembered and turns the final result into 1,
// while a cancel returns 2 even if something failed before.
int DeleteRecordings(const KOV_SDeleteJob& job) {
    std::vector<std::string> movies;
    for (const char* folder : kRecordingFolders)
        for (std::string& file : CardFiles(job.root, folder, L"*.mp4")) movies.push_back(std::move(file));

    wchar_t volume = 0;
    std::vector<ImageEntry> imageLogs;
    std::vector<std::string> plainLogs;
    bool failed = false;
    if (job.logsInImage) {
        std::wstring wideRoot;
        const std::string image = CardPath(job.root, LOG_IMAGE_FILE);
        // Stays negative when the image is missing, leads outside the card or cannot be mounted;
        // the job then has no logs to delete and does not count that as a failure.
        int mounted = -1;
        if (IsInsideCard(job.root, image) && plat::PathExists(image) && plat::Utf8ToWide(job.root, wideRoot))
            mounted = MountLogImage(wideRoot.c_str());
        if (mounted >= 0) {
            volume = static_cast<wchar_t>(mounted);
            ListImageLogs(volume, &imageLogs);
        }
    } else {
        plainLogs = CardFiles(job.root, "LOG", L"*.log");
    }

    const int total = static_cast<int>(movies.size() + imageLogs.size() + plainLogs.size());
    int handled = 0;
    const auto cancelRequested = [&job] { return job.cancel && job.cancel->load() != 0; };
    // Each file is a step of the test hold (runtime/jobHold).
    auto cancelled = [&] {
        // The flag is read after JobStep returns, so a cancel set during that call still spares
        // the next file.
        JobStep(cancelRequested);
        return cancelRequested();
    };
    auto step = [&] {
        // Read-only files that stay are counted too, so handled always reaches total: 3 recordings
        // and 2 logs report 1 to 5 of 5 whatever was kept.
        ++handled;
        if (job.progress) job.progress(total, handled, job.user);
    };

    for (const std::string& movie : movies) {
        if (cancelled()) return 2;
        if (!IsReadOnly(movie) && RemoveFailed(movie)) failed = true;
        step();
    }
    for (const ImageEntry& log : imageLogs) {
        if (cancelled()) return 2;
        if (!log.readOnly) {
            const std::wstring path = ImageDataFolder(volume) + L"\\" + log.name;
            if (FatUnlink(path.c_str()) != FAT_OK) failed = true;
        }
        step();
    }
    for (const std::string& log : plainLogs) {
        if (cancelled()) return 2;
        if (!IsReadOnly(log) && RemoveFailed(log)) failed = true;
        step();
    }

    // Reached only after all the loops ran to their end, so a cancelled job leaves the settings in
    // place. These files are not part of the progress total, and their write bits are not looked
    // at.
    if (!job.keepSettings) {
        for (const char* file : {CARD_SETTINGS_FILE, CARD_CLOCK_FILE}) {
            const std::string path = CardPath(job.root, file);
            if (IsInsideCard(job.root, path) && RemoveFailed(path)) failed = true;
        }
    }
    return failed ? 1 : 0;
}
