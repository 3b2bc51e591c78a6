/*
 * Writes log lines to standard error, optionally to a file, and to a capture that code can read
 * back or wait on. Write asks Enabled first, which on first use reads the settings from the
 * environment, then formats the line and hands it out under one lock. The two levels are atomics
 * so that a line nobody wants is turned away without the lock; file and captured text are touched
 * only while holding it.
 */
#include "runtime/diagLog.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/fileSystem.h"
#include "platform/thread.h"

namespace diag {
namespace {

struct LogState {
    std::mutex lock;
    // Guarded by lock:
    bool configured = false;
    FILE* file = nullptr;
    bool capturing = false;
    LogLevel captureLevel = LogLevel::Debug;
    std::string captured;
    std::condition_variable capturedMore;  // a captured line was added
};

LogState& State() {
    static LogState* state = new LogState;  // never destroyed: threads may log during exit
    return *state;
}

std::atomic<int> g_level{static_cast<int>(LogLevel::Warning)};
std::atomic<int> g_captureLevel{-1};  // -1 while no capture runs

// The caller must hold the lock. It may run again: the level is set afresh and an open file is
// closed before another is opened.
void ConfigureLocked(LogState& s) {
    s.configured = true;
    int level = static_cast<int>(LogLevel::Warning);
    bool toFile = false;
    if (const char* env = std::getenv("TRAVISK_LOG")) {
        std::string value = env;
        const size_t comma = value.find(',');
        if (comma != std::string::npos) {
            // "debug,file" gives level 3 and a file. The part after the comma must be exactly
            // "file", and an unknown level name leaves Warning in place.
            toFile = value.compare(comma + 1, std::string::npos, "file") == 0;
            value.resize(comma);
        }
        static const char* const names[] = {"error", "warning", "info", "debug"};
        for (int i = 0; i < 4; ++i) {
            if (value == names[i]) level = i;
        }
    }
    g_level = level;
    if (s.file != nullptr) {
        ::fclose(s.file);
        s.file = nullptr;
    }
    if (toFile) {
        const std::string base = plat::UserStateHome();
        if (!base.empty()) {
            const std::string folder = base + "/Orvanta/Travisk";
            plat::MakeFolders(folder);
            s.file = ::fopen((folder + "/travisk.log").c_str(), "ae");
        }
        // This also covers an empty home folder, where no open was tried.
        if (s.file == nullptr)
            ::fprintf(stderr, "travisk: the log file cannot be opened; logging to standard error only\n");
    }
}

}  // namespace

void Configure() {
    LogState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    ConfigureLocked(s);
}

bool Enabled(LogLevel level) {
    static std::once_flag once;
    std::call_once(once, [] {
        LogState& s = State();
        std::lock_guard<std::mutex> hold(s.lock);
        // An earlier call to Configure has already read the settings, so they are not read twice.
        if (!s.configured) ConfigureLocked(s);
    });
    const int l = static_cast<int>(level);
    // Lower numbers are more severe. A line passes if either the log or a capture wants it, and -1
    // matches no level.
    return l <= g_level.load() || l <= g_captureLevel.load();
}

void Write(LogLevel level, const char* module, const char* format, ...) {
    if (!Enabled(level)) return;
    // Longer messages are cut to 1023 bytes by vsnprintf.
    char text[1024];
    va_list args;
    va_start(args, format);
    ::vsnprintf(text, sizeof text, format, args);
    va_end(args);

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char stamp[40];
    // The milliseconds go right after the n characters written here: 45600000 ns is added as
    // ".045".
    const size_t n = ::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    ::snprintf(stamp + n, sizeof stamp - n, ".%03ld", now.tv_nsec / 1000000);

    static const char letters[] = {'E', 'W', 'I', 'D'};
    char line[1200];
    ::snprintf(line, sizeof line, "%s %c [t%u] %s: %s\n", stamp, letters[static_cast<int>(level)],
               plat::CurrentThreadId(), module != nullptr ? module : "-", text);

    LogState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    const int l = static_cast<int>(level);
    // The level is tested again because the line may have passed Enabled only for the capture, and
    // must then stay out of standard error and the file.
    if (l <= g_level.load()) {
        ::fputs(line, stderr);
        if (s.file != nullptr) {
            ::fputs(line, s.file);
            ::fflush(s.file);
        }
    }
    if (s.capturing && l <= static_cast<int>(s.captureLevel)) {
        s.captured += line;
        s.capturedMore.notify_all();
    }
}

Capture::Capture(LogLevel level) {
    Enabled(level);  // reads the environment before the capture takes over
    LogState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    // The process has a single capture slot, so captures must not overlap: a second one clears the
    // first one's text, and the end of either stops capturing.
    s.capturing = true;
    s.captureLevel = level;
    s.captured.clear();
    g_captureLevel = static_cast<int>(level);
}

Capture::~Capture() {
    LogState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    s.capturing = false;
    s.captured.clear();
    g_captureLevel = -1;
}

std::string Capture::Text() const {
    LogState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.captured;
}

bool Capture::WaitFor(const std::string& part, int ms) const {
    LogState& s = State();
    std::unique_lock<std::mutex> hold(s.lock);
    // The text is searched before waiting, so a part captured earlier returns true at once. The
    // wait releases the lock so writers can add lines, and the result is false if the time runs
    // out without a match.
    return s.capturedMore.wait_for(hold, std::chrono::milliseconds(ms),
                                   [&] { return s.captured.find(part) != std::string::npos; });
}

}  // namespace diag
