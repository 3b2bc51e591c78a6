// A whole history log as a card or a backup hands it over: any bytes must be
// measured, read line by line, indexed, sought and searched for their link
// record without a crash or hang, and every reading must agree with the others.
#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logSampleCheck.h"
#include "recording/fat/logImage.h"
#include "recording/logPlayerInterface.h"
#include "runtime/exceptions.h"
#include "testSupport.h"

namespace {

// Everything the player reports; read once the link answer, the last one
// asked for, has come (commands run in order), or Close has joined.
struct Notes {
    struct Note {
        int code, status;
        _KOV_SLogSample sample;
    };
    std::mutex lock;
    std::condition_variable linked;
    std::vector<Note> notes;
    static int Take(int code, const void* payload, const _KOV_SLogPlayerCallback* self) {
        const auto* notify = static_cast<const _KOV_SLogPlayerNotify*>(payload);
        Require(notify != nullptr);
        auto* me = static_cast<Notes*>(self->user);
        std::lock_guard<std::mutex> guard(me->lock);
        me->notes.push_back({code, notify->status, notify->sample});
        if (code == LOGPLAYER_NOTIFY_LINK_RECORD) me->linked.notify_all();
        return 0;
    }
    // A hang guard only: the answer comes in milliseconds.
    bool WaitForLink() {
        std::unique_lock<std::mutex> guard(lock);
        return linked.wait_for(guard, std::chrono::seconds(60), [this] {
            return std::any_of(notes.begin(), notes.end(),
                               [](const Note& n) { return n.code == LOGPLAYER_NOTIFY_LINK_RECORD; });
        });
    }
};

struct LogCloser {
    void operator()(_KOV_SLogFile* log) const { LogFileClose(log); }
};
using LogHandle = std::unique_ptr<_KOV_SLogFile, LogCloser>;

LogHandle OpenLog(const std::wstring& path) {
    _KOV_SLogFile* log = nullptr;
    Require(LogFileOpen(&log, path.c_str()) == 0 && log != nullptr);
    return LogHandle(log);
}

// The line layer from `offset` on: the lines are the bytes without their
// carriage returns, however small the buffer, and the position ends at the end.
void CheckLines(const std::wstring& path, const std::string& bytes, int offset, int bufferSize) {
    LogHandle log = OpenLog(path);
    Require(LogFileSeek(log.get(), offset, 0) == 0);
    std::string expected;
    for (size_t i = static_cast<size_t>(offset); i < bytes.size(); ++i)
        if (bytes[i] != '\r') expected += bytes[i];
    const bool comparable = expected.find('\0') == std::string::npos;
    std::string lines;
    std::vector<char> buffer(static_cast<size_t>(bufferSize));
    long position = LogFileTell(log.get());
    while (LogFileGets(buffer.data(), bufferSize, log.get()) != nullptr) {
        const size_t length = std::strlen(buffer.data());
        Require(length < static_cast<size_t>(bufferSize));
        lines.append(buffer.data(), length);
        const long next = LogFileTell(log.get());
        Require(next > position && next <= static_cast<long>(bytes.size()));
        position = next;
    }
    Require(LogFileTell(log.get()) == static_cast<long>(bytes.size()));
    if (comparable) Require(lines == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    static TempFolder folder("travisk-logfuzz-");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    WriteFile(folder.Path() / "20161231235000_0001.log", bytes);
    const std::wstring path = (folder.Path() / "20161231235000_0001.log").wstring();

    // Measured straight from the file.
    int interval, kind, duration;
    {
        LogHandle log = OpenLog(path);
        interval = ReadLogInterval(log.get());
        Require(interval >= 1 && interval <= LOG_MAX_INTERVAL_MS);
        kind = DetectLogRecordKind(log.get());
        Require(kind >= LOG_LINE_GGA && kind <= LOG_LINE_OTHER);
        duration = ReadLogDurationMs(log.get());
        Require(duration >= 0);
        Require(LogFileTell(log.get()) == 0);  // measuring keeps the position
        // A group read anywhere, even past the end, is a well-formed sample or none.
        for (int offset : {0, static_cast<int>(size / 3), static_cast<int>(size / 2), static_cast<int>(size),
                           static_cast<int>(size) + 100, -1}) {
            _KOV_SLogRecordGroup group{};
            if (ReadLogRecordGroup(log.get(), offset, kind, &group)) {
                _KOV_SLogSample sample;
                MakeLogSample({0, offset, 0}, group, &sample);
                RequireWellFormedLogSample(sample);
            }
        }
    }
    for (int bufferSize : {2, 7, LOG_LINE_MAX}) CheckLines(path, bytes, 0, bufferSize);
    if (size > 0) CheckLines(path, bytes, static_cast<int>(size / 2), 7);

    // Played: the index completed by a seek, two steps and the link search,
    // all answered before Close returns.
    Notes notes;
    std::unique_ptr<KOV_ILogPlayer> player(CreateLogPlayer());
    try {
        player->Open(path.c_str());
    } catch (const KOV_ELogPlayerException&) {
        return 0;
    }
    int info[2];
    player->GetInfo(info);
    Require(info[1] == duration && info[0] == 1000 / interval);
    const _KOV_SLogPlayerCallback callback{&Notes::Take, &Notes::Take, &notes, 0};
    player->Start(&callback);
    Require(player->Seek(duration / 2));
    Require(player->Step());
    Require(player->Step());
    Require(player->FindLinkRecord());
    Require(notes.WaitForLink());
    player->Close();

    int endTime = -1, links = 0, linkStatus = 1, seeks = 0, lastIndexed = -1;
    for (const Notes::Note& n : notes.notes) {
        Require(n.status == 0 || n.status == -1);
        Require(n.code != LOGPLAYER_NOTIFY_ERROR);
        switch (n.code) {
            case LOGPLAYER_NOTIFY_INDEXED:
                Require(endTime < 0 && n.status == 0);
                Require(n.sample.time > lastIndexed && n.sample.time % interval == 0);
                lastIndexed = n.sample.time;
                RequireWellFormedLogSample(n.sample);
                break;
            case LOGPLAYER_NOTIFY_INDEX_END:
                Require(endTime < 0 && n.sample.time > lastIndexed);
                endTime = n.sample.time;
                break;
            case LOGPLAYER_NOTIFY_LINK_RECORD:
                ++links;
                linkStatus = n.status;
                if (n.status == 0) RequireWellFormedLogSample(n.sample);
                break;
            case LOGPLAYER_NOTIFY_END:  // a step delivered the last record
                break;
            case LOGPLAYER_NOTIFY_SEEK:
            case LOGPLAYER_NOTIFY_SAMPLE:
                seeks += n.code == LOGPLAYER_NOTIFY_SEEK;
                if (n.status == 0) RequireWellFormedLogSample(n.sample);
                break;
            default: fprintf(stderr, "code %d status %d\n", n.code, n.status); Require(false);
        }
    }
    Require(endTime >= 0 && seeks == 1 && links == 1);
    // The link search reads the same first hundred records as the index: a
    // record found by one is found by the other.
    const int firstIndexed = [&] {
        for (const Notes::Note& n : notes.notes)
            if (n.code == LOGPLAYER_NOTIFY_INDEXED) return n.sample.time;
        return -1;
    }();
    Require((linkStatus == 0) == (firstIndexed >= 0 && firstIndexed / interval < 100));
    return 0;
}
