/*
 * Runs the program as a child process and exchanges single lines with it over a Unix socket. The
 * constructor directs settings, cache, log and socket into one folder through environment
 * variables, starts the child and polls until the socket accepts. Those variables are set in the
 * calling process and, but for the control switch, stay set afterwards. The process id and the
 * socket are separate state, each -1 when there is none: hanging up leaves the program running,
 * and End is what stops and reaps it.
 */
#include "controlClient.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace apptest {
namespace {
constexpr auto kGuard = std::chrono::seconds(40);
}

namespace {

// Starts program with its standard error appended to logPath; as user when
// one is given. Only async-signal-safe calls run between fork and exec: the
// caller may have threads.
pid_t Spawn(const std::string& program, char* const* argv, char* const* envp, const std::string& logPath,
            const ProgramUser* user) {
    // Opened before the fork, so with the caller's rights. The descriptor closes on exec, while
    // its copy on standard error stays open for the program.
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::dup2(log, 2) < 0) ::_exit(127);
        // Groups go before the user id, because a process that gave up root may no longer change
        // them. On failure the child exits rather than run with the caller's rights.
        if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(user->gid, user->gid, user->gid) != 0 ||
                     ::setresuid(user->uid, user->uid, user->uid) != 0))
            ::_exit(126);
        ::execve(program.c_str(), argv, envp);
        ::_exit(127);
    }
    ::close(log);
    // A failed exec is not seen here: the caller gets a valid process id and the child ends with
    // 127.
    return pid;
}

}  // namespace

ControlClient::ControlClient(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                             const ProgramUser* user)
    : m_folder(folder) {
    if (user) m_user = std::make_unique<ProgramUser>(*user);
    // The program makes the socket's folder itself, for its user alone.
    m_socketPath = (folder / "control" / "control.sock").string();
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    ::setenv("TRAVISK_INSTANCE_NAME", ("travisk-journey-" + std::to_string(::getpid())).c_str(), 1);
    ::setenv("TRAVISK_MAP_KEY", "", 1);
    // The open map asks a port where nothing listens, never the public tile servers.
    ::setenv("TRAVISK_MAP_TILES", "http://127.0.0.1:9/{z}/{x}/{y}.png", 1);
    ::setenv("TRAVISK_LOG", "info", 1);
    ::setenv("TRAVISK_TEST_CONTROL", m_socketPath.c_str(), 1);
    // The control switch is in the environment just for this start, so a later StartAnother passes
    // none on and cannot claim the same socket.
    m_pid = StartAnother(arguments);
    ::unsetenv("TRAVISK_TEST_CONTROL");
    if (m_pid < 0) return;

    Connect();
}

bool ControlClient::Connect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the field is copied, which leaves the final zero of the cleared address
    // in place.
    std::strncpy(address.sun_path, m_socketPath.c_str(), sizeof address.sun_path - 1);
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try takes a new socket, since the state of one whose connect failed is unspecified.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            m_socket = fd;
            timeval limit{60, 0};  // a hang guard on every answer
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            return true;
        }
        ::close(fd);
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            // The wait above has reaped the process. Its number may be given out again, so End
            // must not signal it.
            m_pid = -1;
            return false;
        }
        // Polling another process: it gives no event to wait for.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void ControlClient::HangUp() {
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
}

ControlClient::~ControlClient() { Close(); }

pid_t ControlClient::StartAnother(const std::vector<std::string>& arguments) const {
    const std::string program = std::string(std::getenv("TRAVISK_BUILD_DIR")) + "/src/app/travisk";
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Another user gets the folder as its home: it may not read the caller's.
    std::vector<std::string> variables;
    for (char** v = environ; *v; ++v)
        if (!m_user || std::strncmp(*v, "HOME=", 5) != 0) variables.emplace_back(*v);
    if (m_user) variables.push_back("HOME=" + m_folder.string());
    // Pointers are taken after the last string was added, because a growing vector would move the
    // strings they point into.
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    return Spawn(program, argv.data(), envp.data(), (m_folder / "log.txt").string(), m_user.get());
}

std::string ControlClient::Send(const std::string& command) {
    if (m_socket < 0) return {};
    const std::string line = command + "\n";
    if (::send(m_socket, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return {};
    std::string answer;
    char c;
    // Reading single bytes stops exactly at the newline. A timeout or a closed connection before
    // it discards the partial answer.
    while (::read(m_socket, &c, 1) == 1) {
        if (c == '\n') return answer;
        answer += c;
    }
    return {};
}

std::string ControlClient::StateField(const std::string& name) { return FieldOf(Send("state"), name); }

std::string ControlClient::FieldOf(const std::string& answer, const std::string& name) {
    if (answer.rfind("ok", 0) != 0) return {};
    // The tab put in front lets the first field match like the others and keeps "play" from
    // matching inside a longer name. With play=0, a tab and position=40 after the "ok", the key
    // for position is found at 7, the value starts at 17 and, with no further tab, runs to the
    // end. The min keeps a bare "ok" from throwing in substr.
    const std::string fields = "\t" + answer.substr(std::min<size_t>(3, answer.size()));
    const std::string key = "\t" + name + "=";
    const size_t at = fields.find(key);
    if (at == std::string::npos) return {};
    const size_t from = at + key.size();
    return fields.substr(from, fields.find('\t', from) - from);
}

bool ControlClient::WaitExit(int* status) {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        // Success also reaps the process, so its status can be fetched just once.
        if (::waitpid(m_pid, status, WNOHANG) == m_pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int ControlClient::Close() {
    const bool asked = m_socket >= 0 && Ok("close");
    // A close request that was refused or could not be sent turns into SIGTERM.
    return End(asked ? 0 : SIGTERM);
}

int ControlClient::Stop(int signal) { return End(signal); }

int ControlClient::End(int signal) {
    HangUp();
    // Makes a second call harmless, such as the destructor's after an explicit Close.
    if (m_pid < 0) return -1;
    int status = 0;
    if (signal != 0) ::kill(m_pid, signal);
    bool ended = WaitExit(&status);
    // SIGTERM follows only a close request that went unheeded. That case can take two guards, 80
    // seconds, before SIGKILL; a caller's own signal gets one.
    if (!ended && signal == 0) {
        ::kill(m_pid, SIGTERM);
        ended = WaitExit(&status);
    }
    if (!ended) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

}  // namespace apptest
