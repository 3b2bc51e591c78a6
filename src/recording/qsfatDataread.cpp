/*
 * Scans a card or a backup folder and fills a calendar with its recordings. ReadAll first lists
 * the files into groups by start time, then counts the progress units, then measures each group's
 * files and turns the groups into day items. The history log steps are written out here, along
 * with the listing, grouping and measuring helpers. Cancelling works through one shared flag:
 * Cancel sets it, AddProgress tests it and answers 0, and each step has to pass that 0 up until
 * ReadAll clears the calendar. Copying and removing files is handed to m_copier.
 */
#include "recording/qsfatDataread.h"

#include <algorithm>
#include <climits>
#include <cwchar>

#include "platform/codePage.h"
#include "platform/fileSystem.h"
#include "playback/decoderInterface.h"
#include "recording/fat/fatFile.h"
#include "recording/fat/logImage.h"
#include "recording/logPlayerInterface.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/fileEntry.h"
#include "runtime/jobHold.h"

namespace {

// A path inside the mounted log image, used with the Fat calls and not with the disk's file
// system.
const wchar_t kImageLogFolder[] = L"0:\\DATA";
const wchar_t kImageFileName[] = L"log_system_file.bin";

}  // namespace

// True only when the log image exists as a plain file under the root. A folder of that name, or a
// path of MAX_PATH characters or more, gives false.
bool IsCardRoot(const std::wstring& root) {
    WIN32_FIND_DATAW found;
    const std::wstring imagePath = root + L"/LOG/" + kImageFileName;
    return imagePath.size() < static_cast<size_t>(MAX_PATH) && plat::StatPath(imagePath.c_str(), &found) &&
           !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

KOV_CQsfatDataread::KOV_CQsfatDataread(DecoderFactory decoders, LogPlayerFactory logPlayers)
    : m_probe(*this, std::move(decoders), std::move(logPlayers)) {}

KOV_CQsfatDataread::~KOV_CQsfatDataread() = default;

void KOV_CQsfatDataread::Cancel() {
    // The flag is set before the wake-up, so that a step woken by it finds the cancel already
    // there.
    m_abort.store(1);
    WakeJobSteps();
}

void KOV_CQsfatDataread::ClearCreatedFiles() { m_copier.ClearCreatedFiles(); }

int KOV_CQsfatDataread::CopySelected(const _KOV_SRecDayItem* item, const wchar_t* destRoot, int overwrite,
                                     wchar_t* existing, int capacity, CopyProgressFn progress, void* user) {
    return m_copier.CopySelected(*this, item, destRoot, overwrite, existing, capacity, progress, user);
}

// The paths are owned by the list: clearing it frees them.
void KOV_CQsfatDataread::FreeCreatedFiles() { m_copier.ClearCreatedFiles(); }

int KOV_CQsfatDataread::RemoveCreatedFiles(RemoveProgressFn progress, void* user) {
    m_copier.RemoveCreatedFiles(progress, user);
    return 0;
}

void KOV_CQsfatDataread::ParseDataFrame(const void* frame, int length, _KOV_SRecInfo* out) {
    ::ParseDataFrame(frame, length, out);
}

// Answers 0 once the scan is cancelled, else 1. Calling it with 0 units reports nothing and serves
// as a plain test for a cancel, which the listing loops use.
int KOV_CQsfatDataread::AddProgress(int units) {
    // Each piece of progress is a step of the test hold (runtime/jobHold).
    JobStep([this] { return m_abort.load() != 0; });
    if (m_abort.load()) return 0;
    if (m_progress && units != 0) {
        m_doneUnits += units;
        m_progress(m_user, m_totalUnits, m_doneUnits);
    }
    return 1;
}

// The weights have to match what the build steps report. A log counts 2: one unit from
// MeasureGroups and one from BuildLogDays. With 2 event files, 3 normal files and 10 logs the
// total is 40 + 60 + 20 = 120.
int KOV_CQsfatDataread::CountUnits() const {
    int units = 20 * static_cast<int>(m_eventFiles.size());
    for (const auto& g : m_normalGroups) units += 20 * static_cast<int>(g.files.size());
    for (const auto& g : m_logGroups) units += 2 * static_cast<int>(g.files.size());
    return units;
}

int KOV_CQsfatDataread::ReadAll(const wchar_t* root, _KOV_SRecCalendar* calendar, ReadProgressFn progress, void* user) {
    if (calendar == nullptr) return READALL_DONE;
    m_progress = progress;
    m_user = user;
    calendar->Clear();
    m_normalGroups.clear();
    m_eventFiles.clear();
    m_logGroups.clear();
    m_totalUnits = m_doneUnits = 0;
    m_leftOut.clear();
    const std::wstring base = WithoutTrailingSeparator(root);
    m_root = base;
    if (root == nullptr || std::wcslen(root) >= REC_PATH_MAX) {  // nothing can be listed
        // Reads and clears the flag in one operation, so a cancel meant for this scan does not
        // stop the next one.
        const bool cancelled = m_abort.exchange(0) != 0;
        return cancelled ? READALL_CANCELLED : READALL_DONE;
    }

    // A step that throws is passed over; one that answers 0 was cancelled, and
    // a cancelled scan leaves nothing half built behind.
    auto run = [&](const std::function<int()>& step) {
        try {
            // A step that throws counts as done, and whatever it had gathered in the groups is
            // still used by the steps after it.
            if (step() == 0) return false;
        } catch (...) {
            LOG_WARN("cardScan", "a scan step failed (%s); the scan goes on", DescribeCurrentException().c_str());
        }
        return !m_abort.load();
    };
    // The && chain stops at the first step that was cancelled. The files are counted between the
    // scans and the builds: earlier the groups are not complete, later MeasureGroups has removed
    // the files it could not measure.
    const bool done = run([&] { return ScanNormal(base); }) && run([&] { return ScanEvent(base); }) &&
                      run([&] { return ScanLog(base); }) && run([&] {
                          m_totalUnits = CountUnits();
                          m_doneUnits = 0;
                          return 1;
                      }) &&
                      run([&] { return BuildNormalDays(calendar); }) && run([&] { return BuildEventDays(calendar); }) &&
                      run([&] { return BuildLogDays(calendar); });
    // The flag is cleared when a scan ends, not when one begins: a cancel
    // that comes while the scan is being set up still stops it.
    m_abort.store(0);
    if (!done) {
        calendar->Clear();
        return READALL_CANCELLED;
    }
    calendar->root = base;
    calendar->leftOut = std::move(m_leftOut);
    m_leftOut.clear();
    return READALL_DONE;
}

// Needs m_root, which ReadAll sets before the first scan step.
void KOV_CQsfatDataread::LeaveOut(const std::wstring& path, int reason, const std::string& why) {
    LOG_WARN("cardScan", "%ls left out: %s", path.c_str(), why.c_str());
    m_leftOut.push_back(_KOV_SRecLeftOut{NameUnderRoot(m_root, path), reason});
}

int KOV_CQsfatDataread::ListFolder(
    const std::wstring& folder, const wchar_t* pattern,
    const std::function<int(const std::wstring& path, const _KOV_SFindEntry& entry)>& take) {
    const std::wstring directory = folder + L"/";
    const std::wstring search = directory + pattern;
    // A search path that is too long lists nothing but still answers 1, since 0 would be taken as
    // a cancel.
    if (search.size() >= static_cast<size_t>(MAX_PATH)) return 1;
    _KOV_SFindHandle* handle = nullptr;
    _KOV_SFindEntry entry{};
    int result = 1;
    for (int found = FindFirstEntry(search.c_str(), &handle, &entry); found == 0;
         found = FindNextEntry(handle, &entry)) {
        if (entry.findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        wchar_t path[MAX_PATH];
        if (GetEntryPath(path, directory.c_str(), &entry) < 0) {
            LeaveOut(directory + entry.findData.cFileName, REC_LEFT_OUT_PATH_TOO_LONG, "its path is too long");
            continue;
        }
        try {
            // A 0 from the callback ends the listing and becomes the result, which carries a
            // cancel up to ReadAll.
            if (take(path, entry) == 0) {
                result = 0;
                break;
            }
        } catch (...) {
            // ReadAll swallows the exception and goes on scanning, so the search handle has to be
            // closed here or it would stay open.
            FindCloseEntry(handle);
            throw;
        }
    }
    FindCloseEntry(handle);
    return result;
}

// Files with an equal start time form one group, in the order they are found; MeasureGroups sorts
// them later.
void KOV_CQsfatDataread::AddToGroup(std::vector<_KOV_SRecFileGroup>& groups, const _KOV_SRecFile& file,
                                    const _KOV_SDateTime& dateTime) {
    for (auto& g : groups) {
        if (g.dateTime == dateTime) {
            g.files.push_back(file);
            return;
        }
    }
    groups.push_back(_KOV_SRecFileGroup{{file}, dateTime});
}

// Finds the month or appends it. The months are held by pointer, so the returned address stays
// valid when the vector grows.
_KOV_SRecMonth* KOV_CQsfatDataread::MonthOf(_KOV_SRecCalendar* calendar, int year, int month) {
    for (auto& m : calendar->months)
        if (m->year == year && m->month == month) return m.get();
    auto made = std::make_unique<_KOV_SRecMonth>();
    made->year = year;
    made->month = month;
    calendar->months.push_back(std::move(made));
    return calendar->months.back().get();
}

// Sorts the groups and their files, then reads each file's duration and drops the files that have
// none. Sorting comes first because only the file at index 0 is asked for the real start time.
// Answers 0 on a cancel, which leaves the groups partly measured.
int KOV_CQsfatDataread::MeasureGroups(std::vector<_KOV_SRecFileGroup>& groups, int unitsPerFile, GroupFiles files) {
    for (auto& g : groups) {
        SortGroupFiles(g);
        OrderGroup(g);
    }
    std::stable_sort(groups.begin(), groups.end(), GroupLess);
    const bool movies = files == GroupFiles::Movies;
    // One decoder or one log player serves the whole run; the one not needed stays null.
    const std::unique_ptr<KOV_IDecoder> decoder = movies ? m_probe.NewDecoder() : nullptr;
    const std::unique_ptr<KOV_ILogPlayer> player = movies ? nullptr : m_probe.NewLogPlayer();
    for (auto& g : groups) {
        bool firstValid = false;
        std::vector<_KOV_SRecFile> kept;
        for (size_t i = 0; i < g.files.size(); ++i) {
            _KOV_SRecFile& f = g.files[i];
            int duration;
            if (i == 0) {
                _KOV_SStartTimeAnswer answer;
                duration = movies ? m_probe.ReadMovieStartTime(&f, decoder.get(), &answer)
                                  : m_probe.ReadLogStartTime(&f, player.get(), &answer);
                // A valid start time from the file itself replaces the one the group was made
                // with. Otherwise the group keeps its time and the files keep theirs.
                if (answer.found && answer.startTime.IsValid()) {
                    g.dateTime = answer.startTime;
                    firstValid = true;
                }
            } else {
                duration =
                    movies ? m_probe.ReadMovieDuration(&f, decoder.get()) : m_probe.ReadLogDuration(&f, player.get());
            }
            // A negative duration means the file could not be measured. If it was the first file,
            // the start time it gave still holds for the rest of the group.
            if (duration >= 0) {
                f.duration = duration;
                if (firstValid) f.startTime = g.dateTime;
                kept.push_back(f);
            }
            if (!AddProgress(unitsPerFile)) return 0;
        }
        g.files = std::move(kept);
    }
    // Groups that lost their last file go, so the build steps do not make items without files.
    std::erase_if(groups, [](const _KOV_SRecFileGroup& g) { return g.files.empty(); });
    return 1;
}

// The history logs, shared by the recorder families: found in the card's log
// image or a backup folder's LOG folder, measured, made into the calendar's
// log items, and named in a backup.

int KOV_CQsfatDataread::ScanLog(const std::wstring& root) {
    m_logGroups.clear();
    // A card keeps its logs in the log image; a backup folder keeps plain logs
    // in LOG. The image's presence tells the two apart, so a card copied whole
    // to a disk still shows its logs. The look goes to the file system
    // itself: the drop root's LOG folder is the list of dropped logs, which
    // must never pass for an image.
    if (!IsCardRoot(root)) {
        return ListFolder(root + L"/LOG", L"*.log", [this](const std::wstring& path, const _KOV_SFindEntry& e) {
            _KOV_SRecFile file;
            const int number = ParseMovieName(PathTail(path.c_str()), &file.startTime);
            // A name that does not parse is passed over, but the cancel flag is still tested.
            if (number < 0) return AddProgress(0);
            file.path = path;
            file.number = number;
            file.kind = REC_KIND_LOG;
            GetEntryWriteTime(&e, &file.writeTime);
            AddToGroup(m_logGroups, file, file.startTime);
            return AddProgress(0);
        });
    }
    // A damaged image hides every log it holds: the user hears of it as of a
    // file left out, by the name the card spells. The scan goes on either way.
    std::wstring image = root + L"/LOG/" + kImageFileName;
    std::string imageBytes;
    std::wstring spelled;
    // If a conversion fails, the path built above is used as it stands.
    if (plat::ToSystemPath(image, &imageBytes) && plat::Utf8ToWide(plat::ResolvePathCase(imageBytes), spelled))
        image = spelled;
    if (MountLogImage(root.c_str()) < 0) {
        LeaveOut(image, REC_LEFT_OUT_LOG_IMAGE, "the log image cannot be mounted; no history logs are shown");
        return 1;
    }
    _KOV_SFatDir dir{};
    _KOV_SFatFileInfo info{};
    int result = 1;
    FatResult r = FatFindFirst(&dir, &info, kImageLogFolder, L"*.*");
    // A missing folder is only logged, while any other error is also reported to the user as a
    // left-out image.
    if (r == FAT_ERR_NO_PATH) LOG_WARN("cardScan", "the log image has no DATA folder: no history logs");
    else if (r != FAT_OK)
        LeaveOut(image, REC_LEFT_OUT_LOG_IMAGE,
                 "the log image's DATA folder cannot be listed (FAT result " + std::to_string(static_cast<int>(r)) +
                     "); no history logs are shown");
    // An empty name marks the end of the folder; an error result ends the loop in the same way.
    for (; r == FAT_OK && info.name[0]; r = FatFindNext(&dir, &info)) {
        if (info.attributes & FAT_ATTR_DIRECTORY) continue;
        _KOV_SRecFile file;
        const int number = ParseImageLogName(info.name, &file.startTime);
        if (number >= 0) {
            // The full path inside the image is kept, because BuildLogDays and MakeDestPath tell
            // image logs from plain files by their path.
            file.path = std::wstring(kImageLogFolder) + L"\\" + info.name;
            file.number = number;
            file.kind = REC_KIND_LOG;
            FatDateTimeToDateTime(info.writeDate, info.writeTime, &file.writeTime);
            AddToGroup(m_logGroups, file, file.startTime);
        }
        if (!AddProgress(0)) {
            result = 0;
            break;
        }
    }
    FatCloseDir(&dir);
    return result;
}

// Makes one day item per group, holding the group's files in order.
int KOV_CQsfatDataread::BuildLogDays(_KOV_SRecCalendar* calendar) {
    if (!MeasureGroups(m_logGroups, 1, GroupFiles::Logs)) return 0;

    for (const auto& g : m_logGroups) {
        _KOV_SRecDayItem item;
        item.category = REC_LIST_LOG;
        item.kind = REC_KIND_LOG;
        int64_t totalMs = 0, size = 0;
        for (const auto& f : g.files) {
            item.files.push_back(_KOV_SRecPathItem{f.path, f.duration, 0, 1});
            totalMs += f.duration;
            // An image log is not visible to the disk's file system, so its size comes from the
            // image. If that query fails, the file adds nothing to the size.
            if (IsLogImagePath(f.path.c_str()) == 0) {
                _KOV_SFatFileInfo info{};
                if (FatStat(f.path.c_str(), &info) == FAT_OK) size += info.size;
            } else {
                size += static_cast<int64_t>(GetFileSizeBytes(f.path.c_str()));
            }
            if (!AddProgress(1)) return 0;
        }
        // Rounded down once, after summing: three files of 1500 ms give 4 seconds, where rounding
        // each one would give 3.
        item.duration = static_cast<int>(totalMs / 1000);
        // The sum is kept in 64 bits and capped, as the item's size is an int.
        item.size = static_cast<int>(std::min<int64_t>(size, INT_MAX));
        item.startSecond = g.dateTime.hour * 3600 + g.dateTime.minute * 60 + g.dateTime.second;
        // May pass the end of the day: a 60-second log starting at 23:59:30 runs from 86370 to
        // 86430. The item stays under the day it starts on.
        item.endSecond = item.startSecond + item.duration;
        // Days count from 1 and the array from 0, so the group's date must have a day of at least
        // 1.
        MonthOf(calendar, g.dateTime.year, g.dateTime.month)
            ->days[g.dateTime.day - 1]
            .lists[REC_LIST_LOG]
            .push_back(std::move(item));
    }
    return 1;
}

// Builds the path a log gets in a backup. For other categories it answers true with an empty path.
// False means the path is too long, though it is still written to *out.
bool KOV_CQsfatDataread::MakeDestPath(const _KOV_SRecDayItem& item, const std::wstring& source,
                                      const std::wstring& destRoot, std::wstring* out) {
    out->clear();
    if (item.category != REC_LIST_LOG) return true;
    std::wstring name;
    if (IsLogImagePath(source.c_str()) == 0) {
        const size_t dot = source.rfind(L'.');
        // The image keeps a log's counter in its extension, written in base 42; without an
        // extension the counter is 0.
        const int counter = dot == std::wstring::npos ? 0 : DecodeBase42(source.c_str() + dot + 1);
        const _KOV_SDateTime t = DayItemStartToDateTime(item);
        wchar_t buffer[64];
        // The time is the item's start, shared by its files, so the counter keeps their names
        // apart. A start of 2021-03-04 05:06:07 with counter 12 gives 20210304050607_0012.LOG.
        std::swprintf(buffer, 64, L"%04d%02d%02d%02d%02d%02d_%04d.LOG", t.year, t.month, t.day, t.hour, t.minute,
                      t.second, counter);
        name = buffer;
    } else {
        // A plain log already has its backup name and keeps it.
        name = PathTail(source.c_str());
    }
    *out = destRoot + L"/LOG/" + name;
    return out->size() < static_cast<size_t>(REC_PATH_MAX);
}
