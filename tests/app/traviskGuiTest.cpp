// The program itself under a display: two real starts, and real X input
// through xdotool on what the program drew.
#include "runtime/settingValue.h"
#include "testSupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr auto kGuard = std::chrono::seconds(40);

std::string Program() { return std::string(std::getenv("TRAVISK_BUILD_DIR")) + "/src/app/travisk"; }

// Waits for a condition on another process (the program), with a hang guard.
template <class Done>
bool WaitUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class Travisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (Xvfb)";
        ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (config.Path() / "cache").c_str(), 1);
        ::setenv("TRAVISK_INSTANCE_NAME", ("travisk-test-" + std::to_string(::getpid())).c_str(), 1);
        ::setenv("TRAVISK_MAP_KEY", "", 1);
        // The open map asks a port where nothing listens, never the public tile servers.
        ::setenv("TRAVISK_MAP_TILES", "http://127.0.0.1:9/{z}/{x}/{y}.png", 1);
        ::setenv("TRAVISK_LOG", "info", 1);
    }
    void TearDown() override {
        for (pid_t pid : started)
            if (::kill(pid, 0) == 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
    }
    // Its log lines go to log (in the config folder).
    pid_t Start(const std::string& log = "log.txt") {
        const std::string program = Program();
        const std::string logPath = (config.Path() / log).string();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
        ::posix_spawn_file_actions_destroy(&actions);
        started.push_back(pid);
        return pid;
    }
    // Exit status once the process ended within the guard, else -1.
    int WaitExit(pid_t pid) {
        int status = 0;
        if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    // The program's main window (by its pid and size), or "".
    std::string MainWindowOf(pid_t pid, bool visibleOnly) {
        const std::string ids = ShellOutput("xdotool search --all " + std::string(visibleOnly ? "--onlyvisible " : "") +
                                            "--pid " + std::to_string(pid) + " --name '.' 2>/dev/null");
        size_t at = 0;
        while (at < ids.size()) {
            size_t end = ids.find('\n', at);
            const std::string id = ids.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (ShellOutput("xdotool getwindowgeometry " + id).find("1152x720") != std::string::npos) return id;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return {};
    }
    // What a failed window search saw: the windows of pid with their
    // geometry, and the program's log.
    std::string WindowsOf(pid_t pid) {
        std::string seen = "windows of " + std::to_string(pid) + ":\n";
        const std::string ids = ShellOutput("xdotool search --all --pid " + std::to_string(pid) + " 2>/dev/null");
        for (size_t at = 0; at < ids.size();) {
            const size_t end = ids.find('\n', at);
            const std::string id = ids.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!id.empty()) seen += ShellOutput("xdotool getwindowname " + id + "; xdotool getwindowgeometry " + id);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return seen + "log:\n" + ReadFile((config.Path() / "log.txt").string());
    }
    TempFolder config;
    std::vector<pid_t> started;
};

TEST_F(Travisk, ASecondStartRaisesTheFirstWindowAndEndsWithoutOne) {
    const pid_t first = Start();
    std::string window;
    ASSERT_TRUE(WaitUntil([&] { return !(window = MainWindowOf(first, true)).empty(); })) << WindowsOf(first);
    const pid_t second = Start("second.txt");
    EXPECT_EQ(WaitExit(second), 0);
    EXPECT_EQ(MainWindowOf(second, false), "");
    // Xvfb has no window manager to show a raise; the first start says it did.
    EXPECT_TRUE(WaitUntil(
        [&] { return ReadFile((config.Path() / "log.txt").string()).find("window: raised") != std::string::npos; }));
}

// Start-up timing reads these two lines; each comes once.
TEST_F(Travisk, LogsItsFirstPaintAndTheLoadedMapPageOnce) {
    ::setenv("TRAVISK_MAP_SCRIPT",
             (std::string("file://") + std::getenv("TRAVISK_SOURCE_DIR") + "/tests/data/map/standinMaps.js").c_str(),
             1);
    Start();
    const std::string log = (config.Path() / "log.txt").string();
    auto count = [&](const std::string& line) {
        const std::string text = ReadFile(log);
        int found = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
        return found;
    };
    EXPECT_TRUE(WaitUntil(
        [&] { return count("map: the map page loaded") > 0 && count("mainwin: first paint of the main window") > 0; }));
    EXPECT_EQ(count("mainwin: first paint of the main window"), 1);
    EXPECT_EQ(count("map: the map page loaded"), 1) << "the hidden popup map loads no page at start";
    ::unsetenv("TRAVISK_MAP_SCRIPT");
}

// What a task bar or a window switcher shows: the program's icon at every size
// (GDK hands the window manager none above 128 px; the icon theme has 256).
TEST_F(Travisk, ItsMainWindowCarriesTheProgramIconForTheWindowManager) {
    const pid_t pid = Start();
    std::string window;
    ASSERT_TRUE(WaitUntil([&] { return !(window = MainWindowOf(pid, true)).empty(); })) << WindowsOf(pid);
    const std::string icons = ShellOutput("xprop -id " + window + " _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)'");
    EXPECT_EQ(icons,
              "Icon (16 x 16)\nIcon (24 x 24)\nIcon (32 x 32)\nIcon (48 x 48)\nIcon (64 x 64)\nIcon (128 x 128)");
    // The desktop entry's StartupWMClass ties the window to it.
    EXPECT_EQ(ShellOutput("xprop -id " + window + " WM_CLASS"), "WM_CLASS(STRING) = \"travisk\", \"Travisk\"");
}

TEST_F(Travisk, AClickOnTheDrawnCloseButtonEndsTheProgramAndSavesItsSettings) {
    const pid_t pid = Start();
    std::string window;
    ASSERT_TRUE(WaitUntil([&] { return !(window = MainWindowOf(pid, true)).empty(); })) << WindowsOf(pid);
    // The close button's middle: 10 px from the right edge, 3 px down, about 24 px square.
    ShellOutput("xdotool mousemove --window " + window + " 1130 15 click 1");
    EXPECT_EQ(WaitExit(pid), 0);
    EXPECT_TRUE(std::filesystem::exists(config.Path() / "Orvanta" / "Travisk" / "pcsw.ini"));
}

}  // namespace
