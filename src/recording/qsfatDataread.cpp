#include "recording/qsfatDataread.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>

#include "platform/codePage.h"
#include "platform/fileSystem.h"
#include "platform/replaceFile.h"
#include "playback/decoderFfmpeg.h"
#include "playback/decoderInterface.h"
#include "playback/movieSource.h"
#include "recording/fat/fatFile.h"
#include "recording/fat/logImage.h"
#include "recording/logPlayerInterface.h"
#include "recording/movieBoxes.h"
#include "runtime/diagLog.h"
#include "runtime/exceptions.h"
#include "runtime/fileEntry.h"
#include "runtime/jobHold.h"

namespace {

std::wstring WithoutTrailingSeparator(const wchar_t* root) {
    std::wstring r = root ? root : L"";
    if (!r.empty() && IsPathSeparator(r.back())) r.pop_back();
    return r;
}

// Reads count decimal digits; -1 when one of them is not a digit.
int ReadDigits(const wchar_t* text, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return -1;
        value = value * 10 + (text[i] - L'0');
    }
    return value;
}

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

bool SystemPath(const std::wstring& path, std::string* out) { return plat::ToSystemPath(path, out); }

const wchar_t kImageLogFolder[] = L"0:\\DATA";
const wchar_t kImageFileName[] = L"log_system_file.bin";

// Why a movie the decoder refused cannot be shown, told by its first bytes:
// the recorder's movies begin with their file-type box, so one that does and
// still cannot be opened was cut short (a power loss leaves the movie without
// the index it writes last).
int UnopenedMovieReason(const std::wstring& path) {
    std::string bytes;
    if (!SystemPath(path, &bytes)) return REC_LEFT_OUT_PATH_TOO_LONG;
    FILE* file = std::fopen(bytes.c_str(), "rb");
    if (file == nullptr) return REC_LEFT_OUT_UNREADABLE;
    char head[8];
    const size_t count = std::fread(head, 1, sizeof head, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return REC_LEFT_OUT_UNREADABLE;
    if (count == 0) return REC_LEFT_OUT_EMPTY;
    return count == sizeof head && std::memcmp(head + 4, "ftyp", 4) == 0 ? REC_LEFT_OUT_CUT_SHORT
                                                                         : REC_LEFT_OUT_NOT_MOVIE;
}

}  // namespace

int ParseMovieName(const wchar_t* name, _KOV_SDateTime* dateTime) {
    if (name == nullptr || std::wcslen(name) != 23) return -1;
    _KOV_SDateTime t;
    t.year = ReadDigits(name, 4);
    t.month = ReadDigits(name + 4, 2);
    t.day = ReadDigits(name + 6, 2);
    t.hour = ReadDigits(name + 8, 2);
    t.minute = ReadDigits(name + 10, 2);
    t.second = ReadDigits(name + 12, 2);
    const int number = ReadDigits(name + 15, 4);
    if (number < 0 || t.year < 0 || t.month < 0 || t.day < 0 || t.hour < 0 || t.minute < 0 || t.second < 0 ||
        !t.IsValid())
        return -1;
    if (dateTime) *dateTime = t;
    return number;
}

void FatDateTimeToDateTime(unsigned date, unsigned time, _KOV_SDateTime* out) {
    out->year = static_cast<int>((date >> 9) & 0x7F) + 1980;
    out->month = static_cast<int>((date >> 5) & 0x0F);
    out->day = static_cast<int>(date & 0x1F);
    out->hour = static_cast<int>((time >> 11) & 0x1F);
    out->minute = static_cast<int>((time >> 5) & 0x3F);
    out->second = static_cast<int>(time & 0x1F) * 2;
}

int DecodeBase42(const wchar_t* text) {
    static const wchar_t kExtra[] = L"&-@$%#";
    int value = 0;
    for (; text && *text; ++text) {
        const wchar_t c = *text;
        int digit;
        if (c >= L'0' && c <= L'9') digit = c - L'0';
        else if (c >= L'a' && c <= L'z') digit = c - L'a' + 10;
        else if (c >= L'A' && c <= L'Z') digit = c - L'A' + 10;
        else if (const wchar_t* p = std::wcschr(kExtra, c); p && c != 0) digit = 36 + static_cast<int>(p - kExtra);
        else break;
        if (value > (INT_MAX - digit) / 42) return INT_MAX;
        value = value * 42 + digit;
    }
    return value;
}

int ParseImageLogName(const wchar_t* name, _KOV_SDateTime* dateTime) {
    if (name == nullptr || std::wcslen(name) != 12 || name[8] != L'.') return -1;
    uint32_t packed = 0;
    for (int i = 0; i < 8; ++i) {
        const int v = HexValue(name[i]);
        if (v < 0) return -1;
        packed = packed << 4 | static_cast<uint32_t>(v);
    }
    _KOV_SDateTime t;
    FatDateTimeToDateTime(packed >> 16, packed & 0xFFFF, &t);
    if (!t.IsValid()) return -1;
    if (dateTime) *dateTime = t;
    return DecodeBase42(name + 9);
}

const wchar_t* PathTail(const wchar_t* path) {
    const wchar_t* tail = path;
    for (const wchar_t* p = path; p && *p; ++p)
        if (IsPathSeparator(*p)) tail = p + 1;
    return tail;
}

// What one probe waits for; lives on the probing thread's stack until the
// decoder or log player was closed, which joins the threads that answer.
struct KOV_CQsfatDataread::ProbeContext {
    _KOV_SStartTimeAnswer* start = nullptr;  // start-time probe
    _KOV_SLinkAnswer* link = nullptr;        // link probe
    int lastLinkTime = 0;
    plat::Event* event = nullptr;
    // Set once the prober stopped waiting: an answer after that changes nothing.
    std::atomic<int> finished{0};
    // The scan ended on a failed read (a card pulled): what was measured
    // describes only the part read before it.
    std::atomic<int> readError{0};
};

KOV_CQsfatDataread::KOV_CQsfatDataread(DecoderFactory decoders, LogPlayerFactory logPlayers)
    : m_decoders(std::move(decoders)), m_logPlayers(std::move(logPlayers)) {
    if (!m_decoders) m_decoders = [] { return std::unique_ptr<KOV_IDecoder>(new KOV_CDecoderFfmpeg()); };
    if (!m_logPlayers) m_logPlayers = [] { return std::unique_ptr<KOV_ILogPlayer>(CreateLogPlayer()); };
    m_movieSources = [](const char* path) { return OpenMovieFile(path); };
}

KOV_CQsfatDataread::~KOV_CQsfatDataread() = default;

void KOV_CQsfatDataread::SetProbeWaits(int movieMs, int logMs) {
    m_movieWaitMs = movieMs;
    m_logWaitMs = logMs;
}

std::unique_ptr<KOV_IDecoder> KOV_CQsfatDataread::NewDecoder() { return m_decoders(); }

void KOV_CQsfatDataread::Cancel() {
    m_abort.store(1);
    WakeJobSteps();
}

void KOV_CQsfatDataread::ParseDataFrame(const void* frame, int length, _KOV_SRecInfo* out) {
    ::ParseDataFrame(frame, length, out);
}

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
        const bool cancelled = m_abort.exchange(0) != 0;
        return cancelled ? READALL_CANCELLED : READALL_DONE;
    }

    // A step that throws is passed over; one that answers 0 was cancelled, and
    // a cancelled scan leaves nothing half built behind.
    auto run = [&](const std::function<int()>& step) {
        try {
            if (step() == 0) return false;
        } catch (...) {
            LOG_WARN("cardScan", "a scan step failed (%s); the scan goes on", DescribeCurrentException().c_str());
        }
        return !m_abort.load();
    };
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

void KOV_CQsfatDataread::LeaveOut(const std::wstring& path, int reason, const std::string& why) {
    LOG_WARN("cardScan", "%ls left out: %s", path.c_str(), why.c_str());
    const bool underRoot = !m_root.empty() && path.size() > m_root.size() + 1 &&
                           path.compare(0, m_root.size(), m_root) == 0 && IsPathSeparator(path[m_root.size()]);
    m_leftOut.push_back(_KOV_SRecLeftOut{underRoot ? path.substr(m_root.size() + 1) : PathTail(path.c_str()), reason});
}

int KOV_CQsfatDataread::ListFolder(
    const std::wstring& folder, const wchar_t* pattern,
    const std::function<int(const std::wstring& path, const _KOV_SFindEntry& entry)>& take) {
    const std::wstring directory = folder + L"/";
    const std::wstring search = directory + pattern;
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
            if (take(path, entry) == 0) {
                result = 0;
                break;
            }
        } catch (...) {
            FindCloseEntry(handle);
            throw;
        }
    }
    FindCloseEntry(handle);
    return result;
}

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

_KOV_SRecMonth* KOV_CQsfatDataread::MonthOf(_KOV_SRecCalendar* calendar, int year, int month) {
    for (auto& m : calendar->months)
        if (m->year == year && m->month == month) return m.get();
    auto made = std::make_unique<_KOV_SRecMonth>();
    made->year = year;
    made->month = month;
    calendar->months.push_back(std::move(made));
    return calendar->months.back().get();
}

// ---- History logs ------------------------------------------------------------

bool IsCardRoot(const std::wstring& root) {
    WIN32_FIND_DATAW found;
    const std::wstring imagePath = root + L"/LOG/" + kImageFileName;
    return imagePath.size() < static_cast<size_t>(MAX_PATH) && plat::StatPath(imagePath.c_str(), &found) &&
           !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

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
    if (SystemPath(image, &imageBytes) && plat::Utf8ToWide(plat::ResolvePathCase(imageBytes), spelled)) image = spelled;
    if (MountLogImage(root.c_str()) < 0) {
        LeaveOut(image, REC_LEFT_OUT_LOG_IMAGE, "the log image cannot be mounted; no history logs are shown");
        return 1;
    }
    _KOV_SFatDir dir{};
    _KOV_SFatFileInfo info{};
    int result = 1;
    FatResult r = FatFindFirst(&dir, &info, kImageLogFolder, L"*.*");
    if (r == FAT_ERR_NO_PATH) LOG_WARN("cardScan", "the log image has no DATA folder: no history logs");
    else if (r != FAT_OK)
        LeaveOut(image, REC_LEFT_OUT_LOG_IMAGE,
                 "the log image's DATA folder cannot be listed (FAT result " + std::to_string(static_cast<int>(r)) +
                     "); no history logs are shown");
    for (; r == FAT_OK && info.name[0]; r = FatFindNext(&dir, &info)) {
        if (info.attributes & FAT_ATTR_DIRECTORY) continue;
        _KOV_SRecFile file;
        const int number = ParseImageLogName(info.name, &file.startTime);
        if (number >= 0) {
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

int KOV_CQsfatDataread::MeasureGroups(std::vector<_KOV_SRecFileGroup>& groups, int unitsPerFile,
                                      const StartTimeProbe& readStartTime, const DurationProbe& readDuration) {
    for (auto& g : groups) {
        SortGroupFiles(g);
        OrderGroup(g);
    }
    std::stable_sort(groups.begin(), groups.end(), GroupLess);
    for (auto& g : groups) {
        bool firstValid = false;
        std::vector<_KOV_SRecFile> kept;
        for (size_t i = 0; i < g.files.size(); ++i) {
            _KOV_SRecFile& f = g.files[i];
            int duration;
            if (i == 0) {
                _KOV_SStartTimeAnswer answer;
                duration = readStartTime(&f, &answer);
                if (answer.found && answer.startTime.IsValid()) {
                    g.dateTime = answer.startTime;
                    firstValid = true;
                }
            } else {
                duration = readDuration(&f);
            }
            if (duration >= 0) {
                f.duration = duration;
                if (firstValid) f.startTime = g.dateTime;
                kept.push_back(f);
            }
            if (!AddProgress(unitsPerFile)) return 0;
        }
        g.files = std::move(kept);
    }
    std::erase_if(groups, [](const _KOV_SRecFileGroup& g) { return g.files.empty(); });
    return 1;
}

int KOV_CQsfatDataread::BuildLogDays(_KOV_SRecCalendar* calendar) {
    {
        std::unique_ptr<KOV_ILogPlayer> player = m_logPlayers();
        const int measured = MeasureGroups(
            m_logGroups, 1,
            [&](_KOV_SRecFile* f, _KOV_SStartTimeAnswer* answer) { return ReadLogStartTime(f, player.get(), answer); },
            [&](_KOV_SRecFile* f) { return ReadLogDuration(f, player.get()); });
        if (!measured) return 0;
    }

    for (const auto& g : m_logGroups) {
        _KOV_SRecDayItem item;
        item.category = REC_LIST_LOG;
        item.kind = REC_KIND_LOG;
        int64_t totalMs = 0, size = 0;
        for (const auto& f : g.files) {
            item.files.push_back(_KOV_SRecPathItem{f.path, f.duration, 0, 1});
            totalMs += f.duration;
            if (IsLogImagePath(f.path.c_str()) == 0) {
                _KOV_SFatFileInfo info{};
                if (FatStat(f.path.c_str(), &info) == FAT_OK) size += info.size;
            } else {
                size += static_cast<int64_t>(GetFileSizeBytes(f.path.c_str()));
            }
            if (!AddProgress(1)) return 0;
        }
        item.duration = static_cast<int>(totalMs / 1000);
        item.size = static_cast<int>(std::min<int64_t>(size, INT_MAX));
        item.startSecond = g.dateTime.hour * 3600 + g.dateTime.minute * 60 + g.dateTime.second;
        item.endSecond = item.startSecond + item.duration;
        MonthOf(calendar, g.dateTime.year, g.dateTime.month)
            ->days[g.dateTime.day - 1]
            .lists[REC_LIST_LOG]
            .push_back(std::move(item));
    }
    return 1;
}

// ---- Probes -------------------------------------------------------------------

int KOV_CQsfatDataread::MovieDataCallback(int code, const void* payload, const _KOV_SDecoderClient* client) {
    auto* context = static_cast<ProbeContext*>(client->user);
    if (context->finished.load()) return -1;
    if (code == DECODER_NOTIFY_SCAN_END) {  // a movie without data ends here at once
        const auto* end = static_cast<const _KOV_SDecoderStatus*>(payload);
        if (end && end->status == DECODER_STATUS_READ_ERROR) context->readError.store(1);
        context->event->Set();
        return -1;
    }
    if (code != DECODER_NOTIFY_DATA || payload == nullptr) return 0;
    const auto* data = static_cast<const _KOV_SDecoderDataNotify*>(payload);
    if (data->status != 0 || data->end) {
        if (data->status == DECODER_STATUS_READ_ERROR) context->readError.store(1);
        context->event->Set();
        return -1;
    }
    _KOV_SRecInfo record;
    ::ParseDataFrame(data->data, data->dataSize, &record);
    if (context->start) {
        if (!context->start->found && record.recTime.IsValid()) {
            context->start->startTime = record.recTime;
            context->start->found = 1;
            context->event->Set();
            return -1;
        }
        return 0;
    }
    _KOV_SLinkAnswer* link = context->link;
    if (!link->startFound && record.recTime.IsValid()) {
        link->startTime = record.recTime;
        link->startFound = 1;
    }
    const char* name = record.FileName();
    if (std::strstr(name, "NORMAL") != nullptr) {
        context->lastLinkTime = data->timeMs;
        std::wstring wide;
        if (plat::Cp932ToWide(name, wide, plat::Invalid::Replace) && wide.size() < static_cast<size_t>(REC_PATH_MAX))
            link->linkName = wide;
        link->linkFlag = 1;
        link->nameSeen = 1;
        return 0;
    }
    link->linkOffset = context->lastLinkTime;
    if (link->nameSeen) {
        context->event->Set();
        return -1;
    }
    return 0;
}

int KOV_CQsfatDataread::ProbeMovie(_KOV_SRecFile* file, KOV_IDecoder* decoder, ProbeContext* context) {
    if (file == nullptr || decoder == nullptr) return -1;
    char path[ANSI_PATH_BYTES];
    if (WideToAnsi(file->path.c_str(), path) < 0) {
        LeaveOut(file->path, REC_LEFT_OUT_PATH_TOO_LONG, "its path does not fit the decoder's");
        return -1;
    }
    if (context) {
        if (!m_probeEvent) m_probeEvent = plat::MakeSharedEvent(true, false);
        m_probeEvent->Reset();
        context->event = m_probeEvent.get();
    }
    // A movie laid out as recorders lay theirs out tells all a probe needs in
    // its header boxes and its data track's tables, a fraction of its index,
    // and is read here without a decoder; any other goes to the decoder, a
    // damaged one too: whether it can be shown is the decoder's to say.
    bool damagedIndex = false;
    try {
        if (std::unique_ptr<KOV_IMovieSource> source = m_movieSources(path)) {
            _KOV_SMovieBoxFacts facts;
            std::string damage;
            // a probe for the length alone needs no data sample
            switch (ReadMovieBoxes(*source, context != nullptr, &facts, &damage)) {
                case MovieBoxesRead::Read: return ProbeBoxes(file, *source, facts, context);
                case MovieBoxesRead::Damaged:
                    LOG_WARN("cardScan", "%ls: its index is damaged (%s); the decoder is asked", file->path.c_str(),
                             damage.c_str());
                    damagedIndex = true;
                    break;
                case MovieBoxesRead::OtherLayout: break;
            }
        }
    } catch (...) {
        // what this one movie cost stays with it
        LeaveOut(file->path, UnopenedMovieReason(file->path), DescribeCurrentException());
        return -1;
    }
    // Closing joins the decoder's worker, so no answer can arrive once this
    // returns, whatever happened on the way.
    struct Closer {
        KOV_IDecoder* decoder;
        bool listening = false;
        ~Closer() {
            try {
                decoder->Close();
                if (listening) decoder->SetListener(nullptr);
            } catch (...) {
                LOG_WARN("cardScan", "closing a probed movie failed: %s", DescribeCurrentException().c_str());
            }
        }
    };
    try {
        Closer closer{decoder};
        const int slot = decoder->Open(path, DECODER_STREAM_ALL);
        _KOV_SMovieInfo info{};
        decoder->GetInfo(slot, &info);
        if (context) {
            const _KOV_SDecoderClient client{slot, nullptr, DECODER_SCALE_NATIVE, &MovieDataCallback, context, 0, 0};
            // A movie without a data track is no client of the scan; the scan's
            // end still reaches the listener, so its probe need not wait it out.
            decoder->SetListener(&client);
            closer.listening = true;
            decoder->StartDataScanEx(&client, 1, 0, PROBE_PACKETS_PER_ROUND);
            m_probeEvent->Wait(static_cast<uint32_t>(std::max(0, m_movieWaitMs)));
            context->finished.store(1);
        }
        return ProbeResult(file, info.durationMs, context);
    } catch (...) {
        // a movie whose own index is damaged was not cut short by a power loss
        int reason = UnopenedMovieReason(file->path);
        if (damagedIndex && reason == REC_LEFT_OUT_CUT_SHORT) reason = REC_LEFT_OUT_DAMAGED;
        LeaveOut(file->path, reason, DescribeCurrentException());
        return -1;
    }
}

int KOV_CQsfatDataread::ProbeBoxes(_KOV_SRecFile* file, KOV_IMovieSource& source, const _KOV_SMovieBoxFacts& facts,
                                   ProbeContext* context) {
    if (context) {
        // The data samples go through the decoder's callback as a data scan
        // would hand them over, until it has its answer.
        const _KOV_SDecoderClient client{0, nullptr, DECODER_SCALE_NATIVE, &MovieDataCallback, context, 0, 0};
        std::string bytes;
        for (const _KOV_SMovieBoxSample& sample : facts.dataSamples) {
            const MovieSampleRead read = ReadMovieBoxSample(source, facts, sample, &bytes);
            if (read == MovieSampleRead::Failed) context->readError.store(1);
            if (read != MovieSampleRead::Read) break;
            const _KOV_SDecoderDataNotify data{0, 0, sample.size, bytes.data(), sample.timeMs, 0};
            if (MovieDataCallback(DECODER_NOTIFY_DATA, &data, &client) < 0) break;
        }
        context->finished.store(1);
    }
    return ProbeResult(file, facts.durationMs, context);
}

int KOV_CQsfatDataread::ProbeResult(_KOV_SRecFile* file, int durationMs, const ProbeContext* context) {
    if (context && context->readError.load()) {
        LeaveOut(file->path, REC_LEFT_OUT_UNREADABLE, "a read failed while its data was scanned");
        return -1;
    }
    if (durationMs < 0) {
        LeaveOut(file->path, UnopenedMovieReason(file->path), "its length is unknown");
        return -1;
    }
    return durationMs;
}

int KOV_CQsfatDataread::ReadMovieDuration(_KOV_SRecFile* file, KOV_IDecoder* decoder) {
    return ProbeMovie(file, decoder, nullptr);
}

int KOV_CQsfatDataread::ReadMovieStartTime(_KOV_SRecFile* file, KOV_IDecoder* decoder, _KOV_SStartTimeAnswer* answer) {
    *answer = _KOV_SStartTimeAnswer{};
    ProbeContext context;
    context.start = answer;
    return ProbeMovie(file, decoder, &context);
}

int KOV_CQsfatDataread::ReadMovieLink(_KOV_SRecFile* file, KOV_IDecoder* decoder, _KOV_SLinkAnswer* answer) {
    *answer = _KOV_SLinkAnswer{};
    ProbeContext context;
    context.link = answer;
    return ProbeMovie(file, decoder, &context);
}

int KOV_CQsfatDataread::LogNotifyCallback(int code, const void* payload, const _KOV_SLogPlayerCallback* self) {
    if (code != LOGPLAYER_NOTIFY_LINK_RECORD) return 0;
    auto* context = static_cast<ProbeContext*>(self->user);
    if (context->finished.load()) return 0;
    const auto* notify = static_cast<const _KOV_SLogPlayerNotify*>(payload);
    // An empty answer leaves an invalid date-time: found, but never used.
    context->start->startTime = notify && notify->status == 0 ? notify->sample.record.recTime : _KOV_SDateTime{};
    context->start->found = 1;
    context->event->Set();
    return 0;
}

int KOV_CQsfatDataread::ReadLogDuration(_KOV_SRecFile* file, KOV_ILogPlayer* player) {
    return ReadLogStartTime(file, player, nullptr);
}

int KOV_CQsfatDataread::ReadLogStartTime(_KOV_SRecFile* file, KOV_ILogPlayer* player, _KOV_SStartTimeAnswer* answer) {
    if (file == nullptr || player == nullptr) return -1;
    if (answer) *answer = _KOV_SStartTimeAnswer{};
    ProbeContext context;
    context.start = answer;
    struct Closer {
        KOV_ILogPlayer* player;
        ~Closer() {
            try {
                player->Close();
            } catch (...) {
                LOG_WARN("cardScan", "closing a probed log failed: %s", DescribeCurrentException().c_str());
            }
        }
    };
    try {
        Closer closer{player};
        player->Open(file->path.c_str());
        int info[2] = {0, 0};
        player->GetInfo(info);
        if (answer) {
            if (!m_probeEvent) m_probeEvent = plat::MakeSharedEvent(true, false);
            m_probeEvent->Reset();
            context.event = m_probeEvent.get();
            const _KOV_SLogPlayerCallback callback{&LogNotifyCallback, nullptr, &context, 0};
            player->Start(&callback);
            if (player->FindLinkRecord()) m_probeEvent->Wait(static_cast<uint32_t>(std::max(0, m_logWaitMs)));
            context.finished.store(1);
        }
        if (info[1] < 0) {
            LeaveOut(file->path, REC_LEFT_OUT_UNREADABLE, "its length is unknown");
            return -1;
        }
        return info[1];
    } catch (...) {
        LeaveOut(file->path, REC_LEFT_OUT_UNREADABLE, DescribeCurrentException());
        return -1;
    }
}

// ---- Backup copy ---------------------------------------------------------------

bool KOV_CQsfatDataread::MakeDestPath(const _KOV_SRecDayItem& item, const std::wstring& source,
                                      const std::wstring& destRoot, std::wstring* out) {
    out->clear();
    if (item.category != REC_LIST_LOG) return true;
    std::wstring name;
    if (IsLogImagePath(source.c_str()) == 0) {
        const size_t dot = source.rfind(L'.');
        const int counter = dot == std::wstring::npos ? 0 : DecodeBase42(source.c_str() + dot + 1);
        const _KOV_SDateTime t = DayItemStartToDateTime(item);
        wchar_t buffer[64];
        std::swprintf(buffer, 64, L"%04d%02d%02d%02d%02d%02d_%04d.LOG", t.year, t.month, t.day, t.hour, t.minute,
                      t.second, counter);
        name = buffer;
    } else {
        name = PathTail(source.c_str());
    }
    *out = destRoot + L"/LOG/" + name;
    return out->size() < static_cast<size_t>(REC_PATH_MAX);
}

void KOV_CQsfatDataread::ClearCreatedFiles() { m_createdFiles.clear(); }

// The paths are owned by the list: clearing it frees them.
void KOV_CQsfatDataread::FreeCreatedFiles() { ClearCreatedFiles(); }

int KOV_CQsfatDataread::RemoveCreatedFiles(RemoveProgressFn progress, void* user) {
    const int count = static_cast<int>(m_createdFiles.size());
    for (int i = 0; i < count; ++i) {
        std::string path;
        const int e = SystemPath(m_createdFiles[i], &path) ? plat::RemoveFile(path) : EINVAL;
        if (e != 0 && e != ENOENT) LOG_WARN("backup", "cannot remove %s: %s", path.c_str(), std::strerror(e));
        if (progress) progress(user, count, i + 1);
    }
    return 0;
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
    ~CopySource() {
        if (plain) std::fclose(plain);
        if (image) FatClose(&fat);
    }
    bool Read(char* buffer, unsigned count) {
        if (!image) return std::fread(buffer, 1, count, plain) == count;
        unsigned read = 0;
        return FatRead(&fat, buffer, count, &read) == FAT_OK && read == count;
    }
};

}  // namespace

int KOV_CQsfatDataread::CopyOne(const _KOV_SRecDayItem& item, const std::wstring& source, const std::wstring& dest,
                                std::vector<char>& buffer, int doneKB, int* fileKB, CopyProgressFn progress,
                                void* user) {
    CopySource in;
    _KOV_SFileTimes times{};
    uint64_t size = 0;
    if (IsLogImagePath(source.c_str()) == 0) {
        const _KOV_SDateTime start = DayItemStartToDateTime(item);
        if (!DateTimeToFileTimes(&start, &times)) return COPY_RESULT_FAILED;
        if (FatOpen(&in.fat, source.c_str(), FAT_MODE_READ) != FAT_OK) return COPY_RESULT_FAILED;
        in.image = true;
        size = in.fat.size;
    } else {
        std::string path;
        if (!SystemPath(source, &path) || !GetFileTimes(source.c_str(), &times)) return COPY_RESULT_FAILED;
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
    if (!SystemPath(dest, &target)) return COPY_RESULT_FAILED;
    plat::FileReplacement out;
    if (const int e = out.Open(target)) {
        LOG_WARN("backup", "cannot create a file beside %s: %s", target.c_str(), std::strerror(e));
        return COPY_RESULT_FAILED;
    }
    uint64_t remaining = size;
    while (remaining > 0) {
        const unsigned chunk = static_cast<unsigned>(std::min<uint64_t>(remaining, buffer.size()));
        if (!in.Read(buffer.data(), chunk) || out.Write(std::string_view(buffer.data(), chunk)) != 0) {
            LOG_WARN("backup", "copying to %s failed", target.c_str());
            return COPY_RESULT_FAILED;
        }
        if (progress &&
            progress(user, *fileKB,
                     doneKB + static_cast<int>(std::min<uint64_t>((size - remaining) / 1024, INT_MAX))) == 0)
            return COPY_RESULT_CANCELLED;
        remaining -= chunk;
    }
    const bool existed = plat::PathExists(target);
    if (const int e = out.Commit()) {
        LOG_WARN("backup", "cannot complete %s: %s", target.c_str(), std::strerror(e));
        return COPY_RESULT_FAILED;
    }
    if (!existed) m_createdFiles.push_back(dest);
    if (!SetFileTimes(dest.c_str(), &times)) LOG_WARN("backup", "cannot set the times of %s", target.c_str());
    return COPY_RESULT_OK;
}

int KOV_CQsfatDataread::CopySelected(const _KOV_SRecDayItem* item, const wchar_t* destRoot, int overwrite,
                                     wchar_t* existing, int capacity, CopyProgressFn progress, void* user) {
    if (item == nullptr || item->files.empty()) return COPY_RESULT_OK;
    if (destRoot == nullptr || std::wcslen(destRoot) >= static_cast<size_t>(REC_PATH_MAX)) return COPY_RESULT_FAILED;
    const std::wstring root = WithoutTrailingSeparator(destRoot);
    std::string rootPath;
    if (root.empty() || !SystemPath(root, &rootPath)) return COPY_RESULT_FAILED;

    std::vector<std::pair<std::wstring, std::wstring>> jobs;  // source, destination
    for (const auto& f : item->files) {
        if (!f.selected) continue;
        std::wstring dest;
        if (!MakeDestPath(*item, f.path, root, &dest)) return COPY_RESULT_FAILED;
        if (dest.empty()) continue;
        if (IsLogImagePath(f.path.c_str()) != 0) {
            // A backup into the folder it reads from would overwrite its own source.
            std::string source;
            if (!SystemPath(f.path, &source)) return COPY_RESULT_FAILED;
            const auto sourceRoot = std::filesystem::path(source).parent_path().parent_path();
            if (IsInside(rootPath, sourceRoot)) return COPY_RESULT_FAILED;
        }
        jobs.emplace_back(f.path, dest);
    }
    if (!overwrite) {
        for (const auto& job : jobs) {
            std::string target;
            if (SystemPath(job.second, &target) && plat::PathExists(target)) {
                if (existing && capacity > 0) {
                    std::wcsncpy(existing, job.second.c_str(), static_cast<size_t>(capacity) - 1);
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
    MakeDestFolders(root);
    int doneKB = 0;
    for (const auto& job : jobs) {
        int fileKB = 0;
        const int result = CopyOne(*item, job.first, job.second, buffer, doneKB, &fileKB, progress, user);
        if (result != COPY_RESULT_OK) return result;
        doneKB += fileKB;
    }
    return COPY_RESULT_OK;
}
