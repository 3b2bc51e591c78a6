#include "platform/realtimeKit.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/privateBus.h"
#include "platform/thread.h"

using namespace standin;

namespace {

const char* const kRealtimeKitInterface = R"(<node>
  <interface name="org.freedesktop.RealtimeKit1">
    <method name="MakeThreadHighPriority">
      <arg name="thread" type="t" direction="in"/>
      <arg name="priority" type="i" direction="in"/>
    </method>
  </interface>
</node>)";

// RealtimeKit as the desktop runs it: it sets the nice value it is asked for
// (it runs as root), or refuses as its policy does.
class StandInRealtimeKit {
public:
    StandInRealtimeKit(const std::string& busAddress, bool grants)
        : m_grants(grants),
          m_service(busAddress, kRealtimeKitInterface, {{"/org/freedesktop/RealtimeKit1", 0}},
                    "org.freedesktop.RealtimeKit1",
                    [this](const std::string&, GVariant* parameters, GDBusMethodInvocation* invocation) {
                        Answer(parameters, invocation);
                    }) {}
    bool Ready() const { return m_service.Ready(); }
    std::vector<std::pair<long, int>> Asked() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_asked;
    }

private:
    void Answer(GVariant* parameters, GDBusMethodInvocation* invocation) {
        guint64 thread = 0;
        gint32 nice = 0;
        g_variant_get(parameters, "(ti)", &thread, &nice);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_asked.emplace_back(static_cast<long>(thread), nice);
        }
        if (!m_grants || setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "Operation not permitted");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    const bool m_grants;
    std::mutex m_lock;
    std::vector<std::pair<long, int>> m_asked;
    StandInService m_service;  // last: its calls use the members above
};

// The calling thread without the right to raise priorities, as a desktop
// user's threads are (capabilities are per thread; the test may run as root).
void DropRaisingRight() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    data[CAP_SYS_NICE / 32].permitted &= ~(1u << (CAP_SYS_NICE % 32));
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

struct RaiseOutcome {
    bool raised = false;
    std::string why;
    long tid = 0;
    int nice = 0;
};

// RaiseCurrentThread(HIGHEST) on a fresh thread without the right to raise.
RaiseOutcome RaiseOnAPlainThread() {
    RaiseOutcome o;
    std::thread([&] {
        DropRaisingRight();
        o.tid = static_cast<long>(gettid());
        o.raised = plat::RaiseCurrentThread(plat::THREAD_PRIORITY_HIGHEST, &o.why);
        o.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    }).join();
    return o;
}

class RealtimeKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (m_bus.Address().empty()) GTEST_SKIP() << "needs dbus-daemon for a private bus (scripts/setup installs it)";
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.Address().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
    PrivateBus m_bus;
};

TEST_F(RealtimeKitTest, AThreadAUserMayNotRaiseIsRaisedByTheService) {
    StandInRealtimeKit service(m_bus.Address(), true);
    ASSERT_TRUE(service.Ready());
    const RaiseOutcome o = RaiseOnAPlainThread();
    ASSERT_EQ(service.Asked(), (std::vector<std::pair<long, int>>{{o.tid, -10}}));
    if (geteuid() != 0) GTEST_SKIP() << "the stand-in cannot raise a thread without root";
    EXPECT_TRUE(o.raised) << o.why;
    EXPECT_EQ(o.nice, -10);
}

// Without the service the thread runs on at normal priority, told why; a
// bus where nobody answered is not asked again, one that said no is.
TEST_F(RealtimeKitTest, AThreadNotRaisedRunsAtNormalAndSaysWhy) {
    struct Case {
        const char* name;
        bool onABus, serviceThere;
        const char* why;
        const char* whyAgain;
    };
    for (const Case& c : {Case{"refused", true, true, "Operation not permitted", "Operation not permitted"},
                          Case{"no service", true, false, "RealtimeKit:", "did not answer"},
                          Case{"no bus", false, false, "no connection", "did not answer"}}) {
        SCOPED_TRACE(c.name);
        PrivateBus bus;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", c.onABus ? bus.Address().c_str() : "unix:path=/nonexistent/travisk-bus", 1);
        std::unique_ptr<StandInRealtimeKit> service;
        if (c.serviceThere) {
            service = std::make_unique<StandInRealtimeKit>(bus.Address(), false);
            ASSERT_TRUE(service->Ready());
        }
        for (const char* why : {c.why, c.whyAgain}) {
            const RaiseOutcome o = RaiseOnAPlainThread();
            EXPECT_FALSE(o.raised);
            EXPECT_NE(o.why.find(why), std::string::npos) << o.why;
            EXPECT_EQ(o.nice, 0);
        }
        if (service) {
            EXPECT_EQ(service->Asked().size(), 2u);
        }
    }
}

}  // namespace
