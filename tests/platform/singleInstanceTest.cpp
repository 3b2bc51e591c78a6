#include "platform/singleInstance.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mainLoopPump.h"
#include "testSupport.h"

namespace {

std::string UniqueName() { return "Travisk test " + std::to_string(g_get_monotonic_time()); }

// A line from a child's output (the read blocks until the child writes or ends).
std::string ReadLine(FILE* output) {
    char line[256] = {};
    if (!std::fgets(line, sizeof(line), output)) return "";
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(SingleInstance, ASecondProcessHandsItsTextToTheFirstAndEnds) {
    const std::string name = UniqueName();
    FILE* first = ::popen((std::string(SINGLE_INSTANCE_PROBE) + " '" + name + "' unused").c_str(), "r");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(ReadLine(first), "first");
    FILE* second = ::popen((std::string(SINGLE_INSTANCE_PROBE) + " '" + name + "' 'ドライブ レコーダー'").c_str(), "r");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ReadLine(second), "second");
    EXPECT_EQ(::pclose(second), 0);
    EXPECT_EQ(ReadLine(first), "got:ドライブ レコーダー");
    EXPECT_EQ(::pclose(first), 0);
}

// Starts of one user on two displays run a program on each, as a desktop
// session each; a later start on a display hands over to that display's
// program alone, however its display's name is spelled.
TEST(SingleInstance, EachDisplayHasAProgramOfItsOwn) {
    const std::string name = UniqueName();
    const auto start = [&](const std::string& display, const std::string& text) {
        const std::string command = "env -u WAYLAND_DISPLAY -u GDK_BACKEND DISPLAY=" + display + " " +
                                    SINGLE_INSTANCE_PROBE + " '" + name + "' '" + text + "'";
        return ::popen(command.c_str(), "r");
    };
    FILE* first = start(":91", "unused");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(ReadLine(first), "first");
    FILE* other = start(":92.0", "unused");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(ReadLine(other), "first") << "a start on another display handed over";
    const struct {
        const char* display;
        const char* text;
        FILE* runs;
    } later[] = {{"unix:91.0", "to 91", first}, {":92", "to 92", other}};
    for (const auto& l : later) {
        SCOPED_TRACE(l.display);
        FILE* again = start(l.display, l.text);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(ReadLine(again), "second");
        EXPECT_EQ(::pclose(again), 0);
        EXPECT_EQ(ReadLine(l.runs), std::string("got:") + l.text);
    }
    EXPECT_EQ(::pclose(first), 0);
    EXPECT_EQ(::pclose(other), 0);
}

// The display as GDK would take it from the environment, one name for one
// display.
TEST(SingleInstance, TheSessionsDisplayHasOneNameForOneDisplay) {
    const struct {
        const char *backend, *wayland, *x11, *display;
    } cases[] = {
        {"", "", ":1", ":1"},
        {"", "", ":1.0", ":1"},
        {"", "", "unix:1.2", ":1"},
        {"", "", "localhost:10.0", "localhost:10"},
        {"", "", "", ""},
        {"", "wayland-1", ":0", "wayland-1"},
        {"", "/run/travisk-test/wayland-1", ":0", "wayland-1"},
        {"", "/elsewhere/wayland-1", "", "/elsewhere/wayland-1"},
        {"*", "wayland-1", ":0", "wayland-1"},
        {"x11", "wayland-1", ":0.0", ":0"},
        {"x11,wayland", "wayland-1", ":0", ":0"},
        {"wayland,x11", "wayland-1", ":0", "wayland-1"},
        {"wayland", "", ":0", ""},
    };
    const ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/travisk-test");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.backend) + " | " + c.wayland + " | " + c.x11);
        const ScopedEnv backend("GDK_BACKEND", c.backend), wayland("WAYLAND_DISPLAY", c.wayland), x11("DISPLAY", c.x11);
        EXPECT_EQ(plat::SingleInstance::SessionDisplay(), c.display);
    }
}

TEST(SingleInstance, TheNameIsFreeAgainOnceTheFirstReleasesIt) {
    const std::string name = UniqueName();
    {
        plat::SingleInstance first;
        ASSERT_EQ(first.Claim(name, "", nullptr), plat::SingleInstance::Role::First);
    }
    plat::SingleInstance again;
    EXPECT_EQ(again.Claim(name, "", nullptr), plat::SingleInstance::Role::First);
}

TEST(SingleInstance, TextsReachTheCallbackOnTheMainLoopAndNotAfterRelease) {
    const std::string name = UniqueName();
    plat::SingleInstance first;
    std::string received;
    ASSERT_EQ(first.Claim(name, "", [&](const std::string& text) { received = text; }),
              plat::SingleInstance::Role::First);
    plat::SingleInstance second;
    ASSERT_EQ(second.Claim(name, "caption", nullptr), plat::SingleInstance::Role::Second);
    EXPECT_TRUE(PumpUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, "caption");

    received.clear();
    plat::SingleInstance third;
    ASSERT_EQ(third.Claim(name, "late", nullptr), plat::SingleInstance::Role::Second);
    first.Release();  // the text may still be on its way: it must go nowhere
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(received.empty());
}

// A bare abstract socket at the meeting name of user's starts, as someone
// else could make it: listening (for a squatter) or connected (for a caller).
int BareInstanceSocket(const std::string& name, uid_t user, bool listen) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketName = plat::SingleInstance::SocketName(name, user, plat::SingleInstance::SessionDisplay());
    std::memcpy(address.sun_path + 1, socketName.data(), socketName.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + socketName.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = listen ? ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 4) == 0
                           : ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    if (ok) return fd;
    ::close(fd);
    return -1;
}

// Another user for the tests that need two (skipped unless root can act as one).
bool OtherInstanceUser(uid_t* uid, std::string* reason) {
    gid_t gid;
    if (::geteuid() != 0) {
        *reason = "needs root to act as a second user";
        return false;
    }
    return UnprivilegedUser(uid, &gid, reason);
}

TEST(SingleInstance, ANameAnotherUserHoldsNeitherHearsUsNorStopsOurStart) {
    uid_t other;
    std::string reason;
    if (!OtherInstanceUser(&other, &reason)) GTEST_SKIP() << reason;
    const std::string name = UniqueName();
    const int squatter = BareInstanceSocket(name, other, true);  // root takes the other user's name first
    ASSERT_GE(squatter, 0);
    {
        AsUnprivilegedUser user;
        ASSERT_TRUE(user.Active()) << user.Reason();
        plat::SingleInstance victim;
        EXPECT_EQ(victim.Claim(name, "secret", nullptr), plat::SingleInstance::Role::Alone);
    }
    // The victim saw who listens and closed without a word.
    const int heard = ::accept4(squatter, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ASSERT_GE(heard, 0);
    char buffer[16];
    EXPECT_EQ(::recv(heard, buffer, sizeof buffer, 0), 0);
    ::close(heard);
    ::close(squatter);
}

TEST(SingleInstance, TextsFromAnotherUserAreRefused) {
    uid_t other;
    std::string reason;
    if (!OtherInstanceUser(&other, &reason)) GTEST_SKIP() << reason;
    const std::string name = UniqueName();
    const uid_t self = ::geteuid();
    plat::SingleInstance first;
    std::vector<std::string> received;
    ASSERT_EQ(first.Claim(name, "", [&](const std::string& text) { received.push_back(text); }),
              plat::SingleInstance::Role::First);
    {
        AsUnprivilegedUser user;
        ASSERT_TRUE(user.Active()) << user.Reason();
        const int stranger = BareInstanceSocket(name, self, false);
        ASSERT_GE(stranger, 0);
        // The first instance may already have hung up on a stranger: the send
        // may fail, and must not matter either way.
        (void)::send(stranger, "intruder", 8, MSG_NOSIGNAL);
        ::close(stranger);
    }
    // The listener serves one caller after another: the stranger's turn came first.
    plat::SingleInstance second;
    ASSERT_EQ(second.Claim(name, "caption", nullptr), plat::SingleInstance::Role::Second);
    EXPECT_TRUE(PumpUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::string>{"caption"});
}

}  // namespace
