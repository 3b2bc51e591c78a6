/*
 * Turns the movie folders of a card or backup into the calendar's continuous and event items, and
 * lays out the same folders for a backup. Scanning only collects names, write times and read-only
 * marks into m_normalGroups and m_eventFiles; building then measures those files and makes the day
 * items. Continuous days have to be built before event days, because an event linked to a
 * continuous movie is inserted into an item that is already in the calendar. A 0 from AddProgress
 * means cancelled and is passed straight up.
 */
#include "recording/qsfatDatareadGeneMgt.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

#include "platform/fileSystem.h"
#include "playback/decoderInterface.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/fileEntry.h"

namespace {

int SecondOfDay(const _KOV_SDateTime& t) { return t.hour * 3600 + t.minute * 60 + t.second; }

// The letter of the last file of a kind that is not read-only, or -1.
int CurrentLetter(const std::vector<const _KOV_SRecFile*>& files, int kind) {
    // Later files overwrite earlier ones, so the result depends on the list's order. -1 means no
    // writable file of the kind was found; any that exist are read-only and count as held
    // regardless.
    int letter = -1;
    for (const auto* f : files)
        if (f->kind == kind && !f->readOnly) letter = f->letter;
    return letter;
}

bool Held(const _KOV_SRecFile& f, int currentLetter) { return f.readOnly || f.letter == currentLetter; }

// Capped before the cast, so a huge file cannot turn into a negative size.
int SizeKB(const std::wstring& path) {
    return static_cast<int>(std::min<uint64_t>(GetFileSizeKB(path.c_str()), INT_MAX));
}

}  // namespace

int SecondsFromDay(int year, int month, int day, const _KOV_SDateTime& t) {
    _KOV_SDateTime midnight{year, month, day, 0, 0, 0};
    _KOV_SDateTime date{t.year, t.month, t.day, 0, 0, 0};
    // Both dates are taken at midnight, so the division counts calendar days: 00:10:00 on the next
    // day gives 1 * 86400 + 600 = 87000. An earlier date gives a negative result.
    const int64_t days = (date.ToTime() - midnight.ToTime()) / 86400;
    return static_cast<int>(std::clamp<int64_t>(days * 86400 + SecondOfDay(t), INT_MIN / 2, INT_MAX / 2));
}

int KOV_CQsfatDatareadGeneMgt::ScanMovieFolder(const std::wstring& folder, int kind) {
    return ListFolder(folder, L"*.mp4", [this, kind](const std::wstring& path, const _KOV_SFindEntry& entry) {
        _KOV_SRecFile file;
        const bool continuous = kind == REC_KIND_NORMAL;
        const int number = ParseSequencedMovieName(PathTail(path.c_str()), &file.startTime, &file.letter,
                                                   continuous ? nullptr : &file.parking);
        // A name that does not parse is passed over, but the abort flag is still looked at, so a
        // folder full of foreign files can be cancelled too.
        if (number < 0) return AddProgress(0);
        file.path = path;
        file.number = number;
        file.kind = kind;
        file.readOnly = (entry.findData.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 1 : 0;
        GetEntryWriteTime(&entry, &file.writeTime);
        // Continuous files with the same date-time in their names form one run and later one item;
        // event files stay single.
        if (continuous) AddToGroup(m_normalGroups, file, file.startTime);
        else m_eventFiles.push_back(file);
        return AddProgress(0);
    });
}

int KOV_CQsfatDatareadGeneMgt::ScanNormal(const std::wstring& root) {
    m_normalGroups.clear();
    return ScanMovieFolder(root + L"/NORMAL", REC_KIND_NORMAL);
}

int KOV_CQsfatDatareadGeneMgt::ScanEvent(const std::wstring& root) {
    m_eventFiles.clear();
    // Both folders fill the same list, which is why it is cleared here and not in ScanMovieFolder.
    // An abort in the first folder skips the second.
    return ScanMovieFolder(root + L"/EVGS", REC_KIND_GSENSOR) && ScanMovieFolder(root + L"/EVSW", REC_KIND_SWITCH);
}

void KOV_CQsfatDatareadGeneMgt::OrderGroup(_KOV_SRecFileGroup& group) {
    auto& files = group.files;
    // One break is enough to distrust the names for the whole group. A0005 followed by A0007 is a
    // break; A9999 followed by B0000 is not.
    bool broken = false;
    for (size_t i = 1; i < files.size() && !broken; ++i) {
        const auto& before = files[i - 1];
        const auto& f = files[i];
        // Z9999 -> A0000 sorts as A0000 ... Z9999: only the write times know the order.
        broken = (f.letter == before.letter && f.number != before.number + 1) || (before.letter == 0 && f.letter == 25);
    }
    if (!broken) return;
    // Every file gets the mode before sorting, so that all of them are compared by the same rule.
    for (auto& f : files) f.orderMode = 1;
    SortGroupFiles(group);
}

int KOV_CQsfatDatareadGeneMgt::BuildNormalDays(_KOV_SRecCalendar* calendar) {
    // Measuring comes first because it drops unreadable files and empty groups and fills in the
    // durations summed below.
    if (!MeasureGroups(m_normalGroups, 10, GroupFiles::Movies)) return 0;

    std::vector<const _KOV_SRecFile*> all;
    for (const auto& g : m_normalGroups)
        for (const auto& f : g.files) all.push_back(&f);
    // Taken over all runs together, so a run recorded under an older letter counts as held only
    // through its read-only files.
    const int current = CurrentLetter(all, REC_KIND_NORMAL);

    for (const auto& g : m_normalGroups) {
        const _KOV_SDateTime& d = g.dateTime;
        _KOV_SRecDayItem item;
        item.category = REC_LIST_NORMAL;
        item.startSecond = SecondOfDay(d);
        // Milliseconds are summed first and divided once: two files of 1500 ms make 3 seconds,
        // where rounding each would give 2.
        int64_t totalMs = 0;
        int64_t size = 0, held = 0;
        for (const auto& f : g.files) {
            item.files.push_back(_KOV_SRecPathItem{f.path, f.duration, 0, 1});
            totalMs += f.duration;
            const int kb = SizeKB(f.path);
            size += kb;
            if (f.kind == REC_KIND_NORMAL && Held(f, current)) held += kb;
            // A file is written when it ends; a run that goes past midnight ends on
            // a later day, counted from the day the run started.
            item.endSecond = SecondsFromDay(d.year, d.month, d.day, f.writeTime);
            // Kind, parking and end are overwritten by each file, so the last file of the run
            // decides them.
            item.kind = f.kind;
            item.parking = f.parking;
            if (!AddProgress(10)) return 0;
        }
        item.duration = static_cast<int>(totalMs / 1000);
        item.size = static_cast<int>(std::min<int64_t>(size, INT_MAX));
        item.heldSize = static_cast<int>(std::min<int64_t>(held, INT_MAX));
        // A recorder clock set back leaves write times before the start.
        if (item.endSecond < item.startSecond) item.endSecond = item.startSecond + item.duration;
        MonthOf(calendar, d.year, d.month)->days[d.day - 1].lists[REC_LIST_NORMAL].push_back(std::move(item));
    }
    return 1;
}

int KOV_CQsfatDatareadGeneMgt::BuildEventDays(_KOV_SRecCalendar* calendar) {
    {
        std::unique_ptr<KOV_IDecoder> decoder = m_probe.NewDecoder();
        std::vector<_KOV_SRecFile> kept;
        for (auto& f : m_eventFiles) {
            _KOV_SLinkAnswer answer;
            const int duration = m_probe.ReadMovieLink(&f, decoder.get(), &answer);
            // A negative duration marks a movie that could not be measured; it gets no item and is
            // not attached to a run.
            if (duration >= 0) {
                f.duration = duration;
                // The name's time stays unless the movie gives a valid one, since this date picks
                // the month and day list below.
                if (answer.startFound && answer.startTime.IsValid()) f.startTime = answer.startTime;
                if (answer.linkFlag) AttachToDayItem(calendar, f, answer);
                kept.push_back(f);
            }
            if (!AddProgress(10)) return 0;
        }
        m_eventFiles = std::move(kept);
    }
    std::vector<const _KOV_SRecFile*> all;
    for (const auto& f : m_eventFiles) all.push_back(&f);
    // Indexed by kind, so the order must match the values of REC_KIND_SWITCH and REC_KIND_GSENSOR.
    // Each event folder has its own current letter.
    const int current[3] = {-1, CurrentLetter(all, REC_KIND_SWITCH), CurrentLetter(all, REC_KIND_GSENSOR)};

    for (const auto& f : m_eventFiles) {
        const _KOV_SDateTime& t = f.startTime;
        _KOV_SRecDayItem item;
        item.category = REC_LIST_EVENT;
        item.files.push_back(_KOV_SRecPathItem{f.path, f.duration, 0, 1});
        item.size = SizeKB(f.path);
        const bool eventKind = f.kind == REC_KIND_SWITCH || f.kind == REC_KIND_GSENSOR;
        item.heldSize = eventKind && Held(f, current[f.kind]) ? item.size : 0;
        item.startSecond = SecondOfDay(t);
        item.duration = f.duration / 1000;
        // The end comes from the duration, not the write time, and may pass midnight: 23:59:50
        // plus 30 seconds is 86420.
        item.endSecond = item.startSecond + item.duration;
        item.kind = f.kind;
        item.parking = f.parking;
        MonthOf(calendar, t.year, t.month)->days[t.day - 1].lists[REC_LIST_EVENT].push_back(std::move(item));
        if (!AddProgress(10)) return 0;
    }
    return 1;
}

void KOV_CQsfatDatareadGeneMgt::AttachToDayItem(_KOV_SRecCalendar* calendar, const _KOV_SRecFile& eventFile,
                                                const _KOV_SLinkAnswer& link) {
    _KOV_SDateTime linked;
    int letter = 0;
    // The link names a continuous movie. Its date-time finds the run, then number and letter find
    // the file within it; without a match the event remains only an item of its own.
    const int number = ParseSequencedMovieName(PathTail(link.linkName.c_str()), &linked, &letter);
    if (number < 0) return;
    for (auto& month : calendar->months) {
        if (month->year != linked.year || month->month != linked.month) continue;
        for (auto& item : month->days[linked.day - 1].lists[REC_LIST_NORMAL]) {
            if (item.files.empty()) continue;
            _KOV_SDateTime first;
            if (ParseSequencedMovieName(PathTail(item.files.front().path.c_str()), &first, nullptr) < 0 ||
                !(first == linked))
                continue;
            for (size_t k = 0; k < item.files.size(); ++k) {
                _KOV_SDateTime t;
                int l = 0;
                if (ParseSequencedMovieName(PathTail(item.files[k].path.c_str()), &t, &l) != number || l != letter ||
                    !(t == linked))
                    continue;
                // The event goes right behind its movie, marked 0 where a run's own files carry 1.
                // With a duration of 20000 and an offset of 5000 the run grows by 15 seconds; an
                // offset beyond the duration adds nothing.
                item.files.insert(item.files.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                  _KOV_SRecPathItem{eventFile.path, eventFile.duration, link.linkOffset, 0});
                // Only the part after the continuous file's overlap lengthens the run.
                item.duration += std::max(0, eventFile.duration - link.linkOffset) / 1000;
                // An event written before the run's end must not shorten it.
                item.endSecond = std::max(item.endSecond,
                                          SecondsFromDay(month->year, month->month, linked.day, eventFile.writeTime));
                return;
            }
        }
    }
}

bool KOV_CQsfatDatareadGeneMgt::MakeDestPath(const _KOV_SRecDayItem& item, const std::wstring& source,
                                             const std::wstring& destRoot, std::wstring* out) {
    if (item.category == REC_LIST_LOG) return KOV_CQsfatDataread::MakeDestPath(item, source, destRoot, out);
    out->clear();
    const wchar_t* folder = item.kind == REC_KIND_SWITCH    ? L"EVSW"
                            : item.kind == REC_KIND_GSENSOR ? L"EVGS"
                            : item.kind == REC_KIND_NORMAL  ? L"NORMAL"
                                                            : nullptr;
    // A kind without a folder answers true with an empty path, as the base class does for items
    // other than logs.
    if (folder == nullptr) return true;
    *out = destRoot + L"/" + folder + L"/" + PathTail(source.c_str());
    // False means the path, with its terminator, would not fit in REC_PATH_MAX characters.
    return out->size() < static_cast<size_t>(REC_PATH_MAX);
}

void KOV_CQsfatDatareadGeneMgt::MakeDestFolders(const std::wstring& destRoot) {
    for (const wchar_t* folder : {L"EVSW", L"EVGS", L"NORMAL", L"LOG"}) {
        // A folder that cannot be made fails its files' copies, which say so.
        std::string path;
        // create_directory also answers false for a folder that already exists, so only the error
        // code tells a real failure. It makes one level, so destRoot must exist.
        std::error_code error;
        if (plat::ToSystemPath(destRoot + L"/" + folder, &path) && !std::filesystem::create_directory(path, error) &&
            error)
            LOG_WARN("backup", "cannot make %s: %s", path.c_str(), error.message().c_str());
    }
}

KOV_IDataFormatReader* CreateDataFormatReader() {
    // Exceptions end here as a null result, which callers must check; otherwise they own the
    // reader.
    try {
        return new KOV_CQsfatDatareadGeneMgt();
    } catch (...) {
        LOG_WARN("cardScan", "no folder reader: %s", DescribeCurrentException().c_str());
        return nullptr;
    }
}
