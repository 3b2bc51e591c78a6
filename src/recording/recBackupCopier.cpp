/*
 * Copies the selected files of one recorded day to a backup folder, reading plain files through
 * stdio and files inside a log image through the FAT layer. CopySelected first settles every
 * source and destination pair, and then hands the pairs one by one to CopyOne with a shared
 * buffer. CopyOne notes each destination that did not exist before in m_createdFiles. After a
 * cancelled or failed run the files already copied stay in place, and RemoveCreatedFiles works
 * from that list to take them away again.
 */
#include "recording/recBackupCopier.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>

#include "platform/fileSystem.h"
#include "platform/replaceFile.h"
#include "recording/fat/fatFile.h"
#include "recording/fat/logImage.h"
#include "recording/recFileNames.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/fileEntry.h"

// Overwritten files are not in the list, so they survive this call. A file that cannot be removed
// is logged and the loop goes on; progress counts it all the same. The list is left as it is, so a
// second call finds the files gone, which ENOENT lets pass.
void KOV_CRecBackupCopier::RemoveCreatedFiles(RemoveProgressFn progress, void* user) const {
    const int count = static_cast<int>(m_createdFiles.size());
    for (int i = 0; i < count; ++i) {
        std::string path;
        const int e = plat::ToSystemPath(m_createdFiles[i], &path) ? plat::RemoveFile(path) : EINVAL;
        if (e != 0 && e != ENOENT) LOG_WARN("backup", "cannot remove %s: %s", path.c_str(), std::strerror(e));
        if (progress) progress(user, count, i + 1);
    }
}

namespace {

// True when dest is the folder or lies inside it (after links are resolved).
bool IsInside(const std::filesystem::path& dest, const std::filesystem::path& folder) {
    std::error_code ec;
    const auto d = std::filesystem::weakly_canonical(dest, ec);
    if (ec) return false;
    const auto f = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return false;
    auto di = d.begin();
    // Comparing whole path components keeps /a/recs from passing as inside /a/rec, which a plain
    // string prefix test would allow.
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++di) {
        if (fi->empty()) continue;  // a trailing separator
        if (di == d.end() || *di != *fi) return false;
    }
    return true;
}

// One source being read: a plain file or a file inside the log image.
struct CopySource {
    FILE* plain = nullptr;
    _KOV_SFatFile fat{};
    bool image = false;
    // CopyOne returns from many places, and this closes the source on each of them. The image flag
    // is set only after FatOpen succeeded, so FatClose never sees a file that was not opened.
    ~CopySource() {
        if (plain) std::fclose(plain);
        if (image) FatClose(&fat);
    }
    // A short read counts as failure. The caller asks for no more than the size measured at the
    // start, so a source that has shrunk since then fails the copy.
    bool Read(char* buffer, unsigned count) {
        if (!image) return std::fread(buffer, 1, count, plain) == count;
        unsigned read = 0;
        return FatRead(&fat, buffer, count, &read) == FAT_OK && read == count;
    }
};

}  // namespace

int KOV_CRecBackupCopier::CopyOne(const _KOV_SRecDayItem& item, const std::wstring& source, const std::wstring& dest,
                                  std::vector<char>& buffer, int doneKB, int* fileKB, CopyProgressFn progress,
                                  void* user) {
    CopySource in;
    _KOV_SFileTimes times{};
    uint64_t size = 0;
    // Zero means that the path lies in a log image. Such a copy gets the start time of the day
    // item as its file times, while a plain file passes on its own.
    if (IsLogImagePath(source.c_str()) == 0) {
        const _KOV_SDateTime start = DayItemStartToDateTime(item);
        if (!DateTimeToFileTimes(&start, &times)) return COPY_RESULT_FAILED;
        if (FatOpen(&in.fat, source.c_str(), FAT_MODE_READ) != FAT_OK) return COPY_RESULT_FAILED;
        in.image = true;
        size = in.fat.size;
    } else {
        std::string path;
        if (!plat::ToSystemPath(source, &path) || !GetFileTimes(source.c_str(), &times)) return COPY_RESULT_FAILED;
        in.plain = std::fopen(path.c_str(), "rb");
        if (in.plain == nullptr || std::fseek(in.plain, 0, SEEK_END) != 0) return COPY_RESULT_FAILED;
        const long end = std::ftell(in.plain);
        if (end < 0 || std::fseek(in.plain, 0, SEEK_SET) != 0) return COPY_RESULT_FAILED;
        size = static_cast<uint64_t>(end);
    }
    *fileKB = static_cast<int>(std::min<uint64_t>(size / 1024, INT_MAX));

    // The copy goes to a new file beside the destination and replaces it only
    // when complete: an existing destination is never truncated by a copy that
    // fails or is cancelled.
    std::string target;
    if (!plat::ToSystemPath(dest, &target)) return COPY_RESULT_FAILED;
    plat::FileReplacement out;
    if (const int e = out.Open(target)) {
        LOG_WARN("backup", "cannot create a file beside %s: %s", target.c_str(), std::strerror(e));
        return COPY_RESULT_FAILED;
    }
    // An empty source skips the loop, so progress is not called and an empty file is committed.
    // The buffer must not be empty, or chunk would be 0 and the loop would never end.
    uint64_t remaining = size;
    while (remaining > 0) {
        const unsigned chunk = static_cast<unsigned>(std::min<uint64_t>(remaining, buffer.size()));
        if (!in.Read(buffer.data(), chunk) || out.Write(std::string_view(buffer.data(), chunk)) != 0) {
            LOG_WARN("backup", "copying to %s failed", target.c_str());
            return COPY_RESULT_FAILED;
        }
        // The chunk just written is not counted yet: with a 64 KB buffer, a 100 KB file and doneKB
        // at 10, the calls report 10 and then 74. A return of 0 cancels, even after the last
        // chunk, because nothing is committed before the loop ends.
        if (progress &&
            progress(user, *fileKB,
                     doneKB + static_cast<int>(std::min<uint64_t>((size - remaining) / 1024, INT_MAX))) == 0)
            return COPY_RESULT_CANCELLED;
        remaining -= chunk;
    }
    // This must be asked before Commit, after which the target exists in either case. Listing an
    // overwritten file would make RemoveCreatedFiles delete it.
    const bool existed = plat::PathExists(target);
    if (const int e = out.Commit()) {
        LOG_WARN("backup", "cannot complete %s: %s", target.c_str(), std::strerror(e));
        return COPY_RESULT_FAILED;
    }
    if (!existed) m_createdFiles.push_back(dest);
    if (!SetFileTimes(dest.c_str(), &times)) LOG_WARN("backup", "cannot set the times of %s", target.c_str());
    return COPY_RESULT_OK;
}

int KOV_CRecBackupCopier::CopySelected(KOV_IBackupLayout& layout, const _KOV_SRecDayItem* item, const wchar_t* destRoot,
                                       int overwrite, wchar_t* existing, int capacity, CopyProgressFn progress,
                                       void* user) {
    if (item == nullptr || item->files.empty()) return COPY_RESULT_OK;
    if (destRoot == nullptr || std::wcslen(destRoot) >= static_cast<size_t>(REC_PATH_MAX)) return COPY_RESULT_FAILED;
    const std::wstring root = WithoutTrailingSeparator(destRoot);
    std::string rootPath;
    if (root.empty() || !plat::ToSystemPath(root, &rootPath)) return COPY_RESULT_FAILED;

    std::vector<std::pair<std::wstring, std::wstring>> jobs;  // source, destination
    for (const auto& f : item->files) {
        if (!f.selected) continue;
        std::wstring dest;
        if (!layout.MakeDestPath(*item, f.path, root, &dest)) return COPY_RESULT_FAILED;
        // An empty destination means that the layout leaves this file out, which is no error.
        if (dest.empty()) continue;
        if (IsLogImagePath(f.path.c_str()) != 0) {
            // A backup into the folder it reads from would overwrite its own source.
            std::string source;
            if (!plat::ToSystemPath(f.path, &source)) return COPY_RESULT_FAILED;
            // The source root is two levels above the file: for /rec/day/a it is /rec, so a backup
            // to /rec/copy is refused.
            const auto sourceRoot = std::filesystem::path(source).parent_path().parent_path();
            if (IsInside(rootPath, sourceRoot)) return COPY_RESULT_FAILED;
        }
        jobs.emplace_back(f.path, dest);
    }
    // All destinations are checked before the first copy, so a conflict leaves nothing half done.
    // Just the first one found is returned.
    if (!overwrite) {
        for (const auto& job : jobs) {
            std::string target;
            if (plat::ToSystemPath(job.second, &target) && plat::PathExists(target)) {
                if (existing && capacity > 0) {
                    std::wcsncpy(existing, job.second.c_str(), static_cast<size_t>(capacity) - 1);
                    // wcsncpy writes no terminator when it cuts the path short: with capacity 4,
                    // "abcdef" becomes "abc".
                    existing[capacity - 1] = L'\0';
                }
                return COPY_RESULT_EXISTS;
            }
        }
    }
    std::vector<char> buffer;
    try {
        buffer.resize(COPY_CHUNK_BYTES);
    } catch (...) {
        LOG_WARN("backup", "no copy buffer: %s", DescribeCurrentException().c_str());
        return COPY_RESULT_FAILED;
    }
    layout.MakeDestFolders(root);
    int doneKB = 0;
    for (const auto& job : jobs) {
        int fileKB = 0;
        const int result = CopyOne(*item, job.first, job.second, buffer, doneKB, &fileKB, progress, user);
        if (result != COPY_RESULT_OK) return result;
        // Sizes are rounded down per file, so files of 1500 and 1000 bytes add 1 and 0.
        doneKB += fileKB;
    }
    return COPY_RESULT_OK;
}
