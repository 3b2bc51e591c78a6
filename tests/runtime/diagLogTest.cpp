/*
 * Checks the diagnostic log through its two outputs: a Capture, which collects lines in memory for
 * a test to search, and the log file, which is switched on by environment variables.
 * LogEnvironment sets those variables and makes the log read them again, both on entry and on
 * exit.
 */
#include "runtime/diagLog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>
#include <vector>

#include "testSupport.h"

namespace {

// Sets an environment variable for the object's life and re-reads the log's settings.
class LogEnvironment {
public:
    LogEnvironment(const char* log, const std::string& stateHome) {
        ::setenv("TRAVISK_LOG", log, 1);
        ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
        // The log takes its settings from the environment here, so both variables must be set
        // before this call.
        diag::Configure();
    }
    ~LogEnvironment() {
        ::unsetenv("TRAVISK_LOG");
        ::unsetenv("XDG_STATE_HOME");
        // Runs after the variables are removed, so later tests get the default level.
        diag::Configure();
    }
};

TEST(DiagLog, LinesCarryLevelThreadModuleAndText) {
    diag::Capture capture(LogLevel::Info);
    LOG_WARN("fat", "chain of %s loops at cluster %d", "LOG0001.TXT", 17);
    LOG_DEBUG("fat", "below the capture's level");
    const std::string text = capture.Text();
    EXPECT_NE(text.find(" W [t"), std::string::npos) << text;
    EXPECT_NE(text.find("] fat: chain of LOG0001.TXT loops at cluster 17\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("below"), std::string::npos) << text;
}

TEST(DiagLog, ACaptureWaitsForALineFromAnotherThread) {
    diag::Capture capture(LogLevel::Warning);
    // A wait of 0 ms only looks at what is there, and nothing has been written yet.
    EXPECT_FALSE(capture.WaitFor("from the writer", 0));
    std::thread writer([] { LOG_WARN("test", "a line from the writer"); });
    EXPECT_TRUE(capture.WaitFor("from the writer", 30000));  // hang guard only
    writer.join();
}

TEST(DiagLog, LevelAndFileComeFromTheEnvironment) {
    TempFolder state;
    {
        LogEnvironment env("info,file", state.Path().string());
        EXPECT_TRUE(diag::Enabled(LogLevel::Info));
        EXPECT_FALSE(diag::Enabled(LogLevel::Debug));
        LOG_INFO("scan", "scan of %s started", "/media/card");
        LOG_DEBUG("scan", "not written");
    }
    // The folder outlives the inner block, so the file can still be read after the log has been
    // reconfigured.
    const std::string file = ReadFile(state.Path() / "Orvanta/Travisk/travisk.log");
    EXPECT_NE(file.find("scan: scan of /media/card started\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("not written"), std::string::npos);
    // Back to the default: warnings and errors only.
    EXPECT_TRUE(diag::Enabled(LogLevel::Warning));
    EXPECT_FALSE(diag::Enabled(LogLevel::Info));
}

TEST(DiagLog, LinesFromManyThreadsStayWhole) {
    diag::Capture capture(LogLevel::Warning);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) LOG_WARN("test", "thread %d line %d end", t, i);
        });
    }
    for (auto& th : threads) th.join();
    const std::string text = capture.Text();
    size_t lines = 0;
    for (size_t pos = 0; (pos = text.find('\n', pos)) != std::string::npos; ++pos) {
        ++lines;
        // Each message ends in " end", so a line broken into by another thread would show other
        // characters before its newline.
        EXPECT_EQ(text.compare(pos - 4, 4, " end"), 0);
    }
    // Four threads write 50 lines each.
    EXPECT_EQ(lines, 200u);
}

}  // namespace
