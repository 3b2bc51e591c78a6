#pragma once
// The client side of the program's control channel (tests and benchmarks):
// starts travisk with the switch on, connects, and sends one command line per
// call.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

namespace apptest {

// Another user to run the program as (the caller must be root).
struct ProgramUser {
    uid_t uid;
    gid_t gid;
};

class ControlClient {
public:
    // Starts the program with its settings, cache and log in folder and the
    // given command-line arguments; the log goes to folder/log.txt. With a
    // user, the program runs as that user (with folder as its home), which
    // must own folder. Connects within the hang guard.
    explicit ControlClient(const std::filesystem::path& folder, const std::vector<std::string>& arguments = {},
                           const ProgramUser* user = nullptr);
    // Closes the window through the program's own close path (Escape never
    // closes), else ends the process.
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    bool Connected() const { return m_socket >= 0; }
    // The channel serves one caller at a time: HangUp lets another one in,
    // Connect comes back (within the hang guard).
    void HangUp();
    bool Connect();
    const std::string& SocketPath() const { return m_socketPath; }
    // Starts the program once more as this one was started (user, settings,
    // log), without the control channel; its process id, or -1.
    pid_t StartAnother(const std::vector<std::string>& arguments = {}) const;
    pid_t Pid() const { return m_pid; }
    // The answer line without its newline; "" when the connection is gone.
    std::string Send(const std::string& command);
    bool Ok(const std::string& command) { return Send(command).rfind("ok", 0) == 0; }
    // A field of the state line ("path", "map", "play", "position", "total",
    // "drawn", "dropped", "skew", "skewmax").
    std::string StateField(const std::string& name);
    // A key=value field of an "ok ..." answer (state, form), "" when absent.
    static std::string FieldOf(const std::string& answer, const std::string& name);
    // Polls condition after each wait-idle until it holds (hang guard: 40 s).
    template <class Done>
    bool Until(Done done);
    // Ends the process and tells its exit status (-1 when it did not end).
    int Close();
    // Sends signal (a stop request) and tells the exit status as Close does
    // (-2 when the process did not exit by itself).
    int Stop(int signal);

private:
    bool WaitExit(int* status);
    // Ends the process: signal (0: none, it was asked to close), a wait, then
    // SIGTERM and SIGKILL as far as needed.
    int End(int signal);
    const std::filesystem::path m_folder;
    std::unique_ptr<ProgramUser> m_user;
    std::string m_socketPath;
    pid_t m_pid = -1;
    int m_socket = -1;
};

template <class Done>
bool ControlClient::Until(Done done) {
    // Rounds alone are no guard: an idle program answers hundreds a second
    // while a movie's next frame is still a second away.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!Ok("wait-idle")) return false;
        if (done()) return true;
        // Polling another process: it gives no event to wait for.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace apptest
