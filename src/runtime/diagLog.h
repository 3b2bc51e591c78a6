#pragma once
// The program's diagnostic log: one line per event, with level, thread and
// time, to standard error and, when asked, to travisk.log in the user's state
// folder ($XDG_STATE_HOME/Orvanta/Travisk).
//
// TRAVISK_LOG sets the level and the file: "error", "warning" (the default),
// "info" or "debug", optionally followed by ",file". Every failure that is
// caught and dropped writes a warning, so a user's report can say what went
// wrong even where the program carried on.
#include <functional>
#include <string>

enum class LogLevel { Error = 0, Warning = 1, Info = 2, Debug = 3 };

namespace diag {

// True when a line of this level would be written anywhere.
bool Enabled(LogLevel level);

// Writes one line: "<time> <E|W|I|D> [t<thread>] <module>: <text>".
void Write(LogLevel level, const char* module, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Re-reads TRAVISK_LOG (the first write reads it on its own).
void Configure();

// Sends every line that passes the level to a test's receiver as well, for the
// object's life. Only one capture at a time.
class Capture {
public:
    explicit Capture(LogLevel level = LogLevel::Debug);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    // Every line written since the capture began, each ending in '\n'.
    std::string Text() const;
    bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }
    // Waits until a captured line contains part, for at most ms (a test's hang
    // guard); true when it came.
    bool WaitFor(const std::string& part, int ms) const;
};

}  // namespace diag

#define LOG_ERROR(module, ...) ::diag::Write(LogLevel::Error, module, __VA_ARGS__)
#define LOG_WARN(module, ...) ::diag::Write(LogLevel::Warning, module, __VA_ARGS__)
#define LOG_INFO(module, ...)                                                                    \
    do {                                                                                         \
        if (::diag::Enabled(LogLevel::Info)) ::diag::Write(LogLevel::Info, module, __VA_ARGS__); \
    } while (0)
#define LOG_DEBUG(module, ...)                                                                     \
    do {                                                                                           \
        if (::diag::Enabled(LogLevel::Debug)) ::diag::Write(LogLevel::Debug, module, __VA_ARGS__); \
    } while (0)
