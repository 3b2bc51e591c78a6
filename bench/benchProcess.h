#pragma once
// Other processes a benchmark runs beside itself: started with their output
// redirected, stopped politely, and an X server and a session bus of our own
// when there are none.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

// errFd becomes the child's standard error (-1: thrown away); its standard
// output is thrown away. -1 when it did not start.
inline pid_t Spawn(const std::vector<std::string>& args, int errFd) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// SIGTERM, then SIGKILL when it has not gone within a minute.
inline void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A server of our own for the variable when it is unset: started with
// args(fd), it writes one line to fd once it accepts clients (Xvfb its
// display number, dbus-daemon its address); the variable is set to prefix +
// that line. Its process, to Stop when done; 0 when the variable was set; -1
// when it failed.
inline pid_t EnsureServer(const char* variable, const std::string& prefix,
                          const std::function<std::vector<std::string>(int fd)>& args) {
    if (std::getenv(variable)) return 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    ::fcntl(fds[1], F_SETFD, 0);  // the server's end stays open across its exec
    const pid_t pid = Spawn(args(fds[1]), -1);
    ::close(fds[1]);
    std::string line;
    char c = 0;
    while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    if (pid <= 0 || line.empty()) {
        if (pid > 0) Stop(pid);
        return -1;
    }
    ::setenv(variable, (prefix + line).c_str(), 1);
    return pid;
}

// Our own X server when DISPLAY is unset.
inline pid_t EnsureDisplay() {
    return EnsureServer("DISPLAY", ":", [](int fd) {
        return std::vector<std::string>{"Xvfb", "-displayfd",   std::to_string(fd), "-screen",
                                        "0",    "1920x1080x24", "-nolisten",        "tcp"};
    });
}

// Our own session bus when DBUS_SESSION_BUS_ADDRESS is unset, as a desktop
// session always has one: without it GIO starts dbus-launch on the main
// thread each time a library (GTK, the web engine) asks for the bus, a wait
// no user has.
inline pid_t EnsureSessionBus() {
    return EnsureServer("DBUS_SESSION_BUS_ADDRESS", "", [](int fd) {
        return std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                        "--print-address=" + std::to_string(fd)};
    });
}

// A sound server of our own, as a desktop has, for players to play into
// side by side: PulseAudio with a null sink, whose clock is real time, in
// `folder` (its socket, and the state it would keep in the user's home).
// SDL's dummy driver and mpv's null output are no such peers: the first
// keeps time by its thread's sleeps, which fall behind on a loaded machine,
// and the second by the clock alone. A silent stream stays on the sink at
// 20 ms latency, as a sound card's sink takes a new stream at once: left
// idle, the null sink renders 2 s ahead and starts a new stream only then.
// Without `awake` it is left so, as a sink that wakes late. Not up when
// pulseaudio (or, awake, pacat) is missing or did not start.
class SoundServer {
public:
    SoundServer(const std::string& folder, bool awake) : m_address("unix:" + folder + "/native") {
        const std::string socket = folder + "/native";
        m_server = Spawn({"env", "XDG_CONFIG_HOME=" + folder, "XDG_RUNTIME_DIR=" + folder, "pulseaudio", "-n",
                          "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                          "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                          "--load=module-null-sink sink_name=versus"},
                         -1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_server > 0 && ::access(socket.c_str(), F_OK) != 0) {
            if (::waitpid(m_server, nullptr, WNOHANG) != 0) {
                m_server = -1;  // it left (and is reaped): nothing to stop
            } else if (std::chrono::steady_clock::now() > deadline) {
                Stop(m_server);
                m_server = -1;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        m_awake = awake;
        if (m_server <= 0 || !awake) return;
        m_silence =
            Spawn({"sh", "-c", "exec pacat --playback --latency-msec=20 --server=" + m_address + " </dev/zero"}, -1);
        // pacat leaves at once when it cannot play
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (m_silence > 0 && ::waitpid(m_silence, nullptr, WNOHANG) != 0) m_silence = -1;
        if (m_silence <= 0) {
            Stop(m_server);
            m_server = -1;
        }
    }
    ~SoundServer() {
        if (m_silence > 0) Stop(m_silence);
        if (m_server > 0) Stop(m_server);
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;
    bool Up() const { return m_server > 0 && (m_silence > 0 || !m_awake); }
    // What PULSE_SERVER is set to for a client.
    const std::string& Address() const { return m_address; }

private:
    std::string m_address;
    pid_t m_server = -1;
    pid_t m_silence = -1;
    bool m_awake = true;
};

}  // namespace bench
