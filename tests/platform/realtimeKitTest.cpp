#include "platform/realtimeKit.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/privateBus.h"
#include "platform/thread.h"
#include "realtimeRun.h"
#include "testSupport.h"

using namespace standin;

namespace {

const char* const kRealtimeKitInterface = R"(<node>
  <interface name="org.freedesktop.RealtimeKit1">
    <method name="MakeThreadHighPriority">
      <arg name="thread" type="t" direction="in"/>
      <arg name="priority" type="i" direction="in"/>
    </method>
    <method name="MakeThreadRealtime">
      <arg name="thread" type="t" direction="in"/>
      <arg name="priority" type="u" direction="in"/>
    </method>
  </interface>
</node>)";

struct Asked {
    std::string method;
    long tid = 0;
    int priority = 0;   // a nice value, or a realtime priority
    rlim_t cpuCap = 0;  // the asking process's realtime CPU cap then
    bool operator==(const Asked&) const = default;
};

// RealtimeKit as the desktop runs it: it sets the nice value or realtime
// turn it is asked for (it runs as root), or refuses as its policy does: a
// realtime turn only for a process whose realtime CPU time is capped.
class StandInRealtimeKit {
public:
    StandInRealtimeKit(const std::string& busAddress, bool grantsNice, bool grantsRealtime = false)
        : m_grantsNice(grantsNice),
          m_grantsRealtime(grantsRealtime),
          m_service(busAddress, kRealtimeKitInterface, {{"/org/freedesktop/RealtimeKit1", 0}},
                    "org.freedesktop.RealtimeKit1",
                    [this](const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
                        Answer(method, parameters, invocation);
                    }) {}
    bool Ready() const { return m_service.Ready(); }
    std::vector<Asked> AskedFor() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_asked;
    }
    // The bus names the calls came from: one per connection.
    std::vector<std::string> Senders() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_senders;
    }

private:
    void Answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        Asked a{method};
        guint64 thread = 0;
        bool done = false;
        rlimit cap{};
        getrlimit(RLIMIT_RTTIME, &cap);  // the caller's process is ours
        a.cpuCap = cap.rlim_max;
        if (method == "MakeThreadRealtime") {
            guint32 priority = 0;
            g_variant_get(parameters, "(tu)", &thread, &priority);
            a.priority = static_cast<int>(priority);
            sched_param param{};
            param.sched_priority = a.priority;
            done = m_grantsRealtime && cap.rlim_max <= 200000 &&
                   sched_setscheduler(static_cast<pid_t>(thread), SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
        } else {
            gint32 nice = 0;
            g_variant_get(parameters, "(ti)", &thread, &nice);
            a.priority = nice;
            done = m_grantsNice && setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice) == 0;
        }
        a.tid = static_cast<long>(thread);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_asked.push_back(a);
            m_senders.emplace_back(g_dbus_method_invocation_get_sender(invocation));
        }
        if (!done) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "Operation not permitted");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    const bool m_grantsNice, m_grantsRealtime;
    std::mutex m_lock;
    std::vector<Asked> m_asked;          // under m_lock
    std::vector<std::string> m_senders;  // under m_lock
    StandInService m_service;            // last: its calls use the members above
};

struct RaiseOutcome {
    bool raised = false;
    std::string why;
    long tid = 0;
    int nice = 0;
    bool realtime = false;
};

// RaiseCurrentThread on a fresh thread, without the right to raise unless
// mayRaise.
RaiseOutcome RaiseOnAPlainThread(int priority = plat::THREAD_PRIORITY_HIGHEST, bool mayRaise = false) {
    RaiseOutcome o;
    std::thread([&] {
        if (!mayRaise) DropRaisingRight();
        o.tid = static_cast<long>(gettid());
        o.raised = plat::RaiseCurrentThread(priority, &o.why);
        o.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        o.realtime = (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_RR;
    }).join();
    return o;
}

// Without the right to raise, a thread may still set a realtime turn under a
// realtime priority limit of the session's.
bool RealtimeLimitGranted() {
    rlimit limit{};
    return getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0;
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
    ASSERT_EQ(service.AskedFor().size(), 1u);
    EXPECT_EQ(service.AskedFor()[0], (Asked{"MakeThreadHighPriority", o.tid, -10, service.AskedFor()[0].cpuCap}));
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
        // A bus address of this run's own: a silent bus is remembered for
        // the whole process, and a repeated run must meet it anew.
        const TempFolder nowhere("travisk-no-bus-");
        const std::string address = c.onABus ? bus.Address() : "unix:path=" + (nowhere.Path() / "bus").string();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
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
            EXPECT_EQ(service->AskedFor().size(), 2u);
        }
    }
}

// Every call goes over one connection of the process's, whichever thread asks.
TEST_F(RealtimeKitTest, CallsFromEveryThreadShareOneConnection) {
    StandInRealtimeKit service(m_bus.Address(), false);
    ASSERT_TRUE(service.Ready());
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(RaiseOnAPlainThread().raised);
    const std::vector<std::string> senders = service.Senders();
    ASSERT_EQ(senders.size(), 3u);
    EXPECT_EQ(senders[1], senders[0]);
    EXPECT_EQ(senders[2], senders[0]);
}

// A time-critical thread (the media timer's) runs round-robin above every
// normal thread. A user gets that turn from the service once the process's
// realtime CPU time is capped; refused, the thread takes the highest nice
// value it can get and says why.
TEST_F(RealtimeKitTest, ATimeCriticalThreadRunsRealtimeOrFallsBackToTheHighestNiceValue) {
    if (RealtimeLimitGranted()) GTEST_SKIP() << "this session lets any thread run realtime itself";
    struct Case {
        const char* name;
        bool grantsNice, grantsRealtime;
        bool realtime;
        int nice;
        const char* why;
    };
    for (const Case& c : {Case{"realtime granted", true, true, true, 0, ""},
                          Case{"only a nice value", true, false, false, -10, "raised instead"},
                          Case{"refused", false, false, false, 0, "Operation not permitted"}}) {
        SCOPED_TRACE(c.name);
        StandInRealtimeKit service(m_bus.Address(), c.grantsNice, c.grantsRealtime);
        ASSERT_TRUE(service.Ready());
        const RaiseOutcome o = RaiseOnAPlainThread(plat::THREAD_PRIORITY_TIME_CRITICAL);
        // the stand-in grants nothing without root: then the nice value is asked for too
        std::vector<std::string> expected{"MakeThreadRealtime"};
        if (!c.realtime || geteuid() != 0) expected.push_back("MakeThreadHighPriority");
        const std::vector<Asked> asked = service.AskedFor();
        ASSERT_EQ(asked.size(), expected.size());
        for (size_t i = 0; i < asked.size(); ++i) {
            EXPECT_EQ(asked[i].method, expected[i]);
            EXPECT_EQ(asked[i].tid, o.tid);
        }
        EXPECT_EQ(asked[0].priority, 1);  // the lowest realtime priority: below the sound servers'
        EXPECT_LE(asked[0].cpuCap, static_cast<rlim_t>(plat::kRealtimeCpuCapUs));
        if (geteuid() != 0) continue;  // the stand-in changes nothing without root
        EXPECT_EQ(o.raised, c.realtime) << o.why;
        EXPECT_EQ(o.realtime, c.realtime);
        EXPECT_EQ(o.nice, c.nice);
        EXPECT_NE(o.why.find(c.why), std::string::npos) << o.why;
    }
}

// Where the thread may set its realtime turn itself, nobody is asked.
TEST_F(RealtimeKitTest, ATimeCriticalThreadThatMayRaiseItselfAsksNobody) {
    if (geteuid() != 0 && !RealtimeLimitGranted()) GTEST_SKIP() << "needs root or a realtime priority limit";
    StandInRealtimeKit service(m_bus.Address(), false);
    ASSERT_TRUE(service.Ready());
    const RaiseOutcome o = RaiseOnAPlainThread(plat::THREAD_PRIORITY_TIME_CRITICAL, true);
    EXPECT_TRUE(o.raised) << o.why;
    EXPECT_TRUE(o.realtime);
    EXPECT_TRUE(service.AskedFor().empty());
}

// A thread the service made realtime may not raise itself, nor clear the
// reset-on-fork flag the service set; it is still set back when it runs too
// long, and the realtime CPU cap the service asked for does not end the process.
TEST_F(RealtimeKitTest, AThreadTheServiceMadeRealtimeIsSetBackWhenItRunsTooLong) {
    if (RealtimeLimitGranted()) GTEST_SKIP() << "this session lets any thread run realtime itself";
    if (geteuid() != 0) GTEST_SKIP() << "the stand-in cannot make a thread realtime without root";
    StandInRealtimeKit service(m_bus.Address(), true, true);
    ASSERT_TRUE(service.Ready());
    bool raised = false, setBack = false, told = false;
    std::string why;
    double cpuMs = 0;
    std::thread([&] {
        DropRaisingRight();
        raised = plat::RaiseCurrentThread(plat::THREAD_PRIORITY_TIME_CRITICAL, &why);
        cpuMs = RunUntilSetBack();
        setBack = !RunsRealtime();
        told = plat::TakeRealtimeSetBack();
    }).join();
    ASSERT_TRUE(raised) << why;
    EXPECT_TRUE(setBack);
    EXPECT_TRUE(told);
    EXPECT_GE(cpuMs, plat::kRealtimeRunLimitUs / 2000.0);
    EXPECT_LT(cpuMs, plat::kRealtimeCpuCapUs / 1000.0);
}

}  // namespace
