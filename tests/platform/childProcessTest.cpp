#include "platform/childProcess.h"

#include "platform/cardDevice.h"
#include "platform/thread.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "realtimeRun.h"
#include "testSupport.h"

namespace {

// As /proc/PID/limits writes a value.
std::string Shown(rlim_t value) { return value == RLIM_INFINITY ? "unlimited" : std::to_string(value); }

// The soft and hard realtime timeouts as the line "Max realtime timeout" shows them.
std::string Shown(const rlimit& limit) { return Shown(limit.rlim_cur) + " " + Shown(limit.rlim_max); }

rlimit RealtimeLimits() {
    rlimit limit{};
    getrlimit(RLIMIT_RTTIME, &limit);
    return limit;
}

// What this process started with, whatever an earlier test of it changed:
// what it inherited from its parent, which changes none of its own.
rlimit StartingLimits() {
    std::ifstream limits("/proc/" + std::to_string(::getppid()) + "/limits");
    const std::string label = "Max realtime timeout";
    for (std::string line; std::getline(limits, line);) {
        if (line.compare(0, label.size(), label) != 0) continue;
        std::istringstream values(line.substr(label.size()));
        std::string soft, hard;
        values >> soft >> hard;
        const auto value = [](const std::string& v) {
            return v == "unlimited" ? RLIM_INFINITY : static_cast<rlim_t>(std::stoull(v));
        };
        return {value(soft), value(hard)};
    }
    ADD_FAILURE() << "no realtime timeout in the parent's limits";
    return RealtimeLimits();
}

// A child started by the program writes the realtime timeouts it runs with
// into a FIFO, which the test reads with a hang guard.
class LimitsProbe {
public:
    LimitsProbe() : m_fifo(m_folder.Path() / "limits"), m_script(m_folder.Path() / "probe.sh") {
        if (::mkfifo(m_fifo.c_str(), 0600) != 0) return;
        m_read = ::open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::ofstream(m_script) << "awk '/^Max realtime timeout/ { print $4, $5 }' /proc/self/limits > '"
                                << m_fifo.string() << "'\n";
    }
    ~LimitsProbe() {
        if (m_read >= 0) ::close(m_read);
    }
    bool Ready() const { return m_read >= 0; }
    std::string Script() const { return m_script.string(); }

    // The line the child wrote; "" when none came within the guard.
    std::string Line() {
        std::string line;
        char buffer[128];
        pollfd wait{m_read, POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&wait, 1, 30000) > 0) {
            const ssize_t got = ::read(m_read, buffer, sizeof buffer);
            if (got > 0) line.append(buffer, static_cast<size_t>(got));
            else if (got == 0) break;  // the writer closed: all of it came
        }
        line.erase(std::find(line.begin(), line.end(), '\n'), line.end());
        return line;
    }

private:
    TempFolder m_folder;
    std::filesystem::path m_fifo, m_script;
    int m_read = -1;
};

bool StartedAndEnded(pid_t pid) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether this process may raise a hard limit again (root may, unless a
// container took the right away).
bool MayLiftLimits() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    return syscall(SYS_capget, &header, data) == 0 &&
           (data[CAP_SYS_RESOURCE / 32].effective & (1u << (CAP_SYS_RESOURCE % 32))) != 0;
}

// The ways the program starts another program, each until the child has
// written what the probe asks.
struct Way {
    const char* name;
    std::function<bool(const std::string& script)> start;
};
const Way kWaysToStart[] = {
    {"a program and its end awaited (the editor)",
     [](const std::string& script) {
         return StartedAndEnded(plat::StartChild({"sh", script}, {}, nullptr));
     }},
    {"a command run to its end (the formatter, mount)",
     [](const std::string& script) {
         return plat::RunProcess({"sh", script}, 30000) == 0;
     }},
    {"an application opening an address (the browser)",
     [](const std::string& script) {
         GAppInfo* app =
             g_app_info_create_from_commandline(("sh " + script).c_str(), "probe", G_APP_INFO_CREATE_NONE, nullptr);
         if (!app) return false;
         std::string error;
         const bool launched = plat::LaunchApp(app, "file:///dev/null", nullptr, &error);
         g_object_unref(app);
         return launched;
     }},
};

// The limits the process sets for its realtime thread (the soft limit that
// sets a thread back, the hard cap before it asks the desktop) are its own: a
// program it starts, in each way it starts them, runs with those the process
// started with. Where it may not lift the cap again (a user), its children
// keep the cap, with their soft limit back as far as the cap lets them.
TEST(ChildProcess, ChildrenRunWithTheRealtimeLimitsTheProcessStartedWith) {
    const rlimit starting = StartingLimits();
    struct Stage {
        const char* name;
        bool mayRaise;
    };
    // The second stage asks the desktop, which is not there: the cap is set all the same.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/travisk-bus", 1);
    struct Restore {  // however the test ends; the limits where this process may
        rlimit limits;
        ~Restore() {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
            setrlimit(RLIMIT_RTTIME, &limits);
        }
    } restore{starting};
    for (const Stage& stage : {Stage{"a thread made realtime by the process itself", true},
                               Stage{"a thread made realtime through the desktop", false}}) {
        SCOPED_TRACE(stage.name);
        std::thread([&stage] {
            if (!stage.mayRaise) DropRaisingRight();
            std::string why;
            plat::RaiseCurrentThread(plat::THREAD_PRIORITY_TIME_CRITICAL, &why);
        }).join();
        const rlimit changed = RealtimeLimits();
        ASSERT_NE(Shown(changed), Shown(starting)) << "the process did not change its limits";
        rlimit expected = starting;
        if (changed.rlim_max < starting.rlim_max && !MayLiftLimits())
            expected = {std::min(starting.rlim_cur, changed.rlim_max), changed.rlim_max};
        for (const Way& way : kWaysToStart) {
            SCOPED_TRACE(way.name);
            LimitsProbe probe;
            ASSERT_TRUE(probe.Ready());
            ASSERT_TRUE(way.start(probe.Script()));
            EXPECT_EQ(probe.Line(), Shown(expected));
        }
    }
}

TEST(ChildProcess, AProgramThatCannotStartSaysWhy) {
    std::string why;
    EXPECT_EQ(plat::StartChild({"no-such-command-travisk"}, {}, &why), -1);
    EXPECT_FALSE(why.empty());
    why.clear();
    EXPECT_EQ(plat::StartChild({}, {}, &why), -1);
    EXPECT_FALSE(why.empty());
}

}  // namespace
