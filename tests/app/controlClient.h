#pragma once
// The test side of the program's control channel: starts travisk with the
// switch on, connects, and sends one command line per call.
#include "testSupport.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace apptest {

class ControlClient {
public:
    // Starts the program with its settings, cache and log in folder; the
    // log goes to folder/log.txt. Connects within the hang guard.
    explicit ControlClient(const std::filesystem::path& folder);
    // Closes the window through the program's own close path (Escape never
    // closes), else ends the process.
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    bool Connected() const { return m_socket >= 0; }
    // The answer line without its newline; "" when the connection is gone.
    std::string Send(const std::string& command);
    bool Ok(const std::string& command) { return Send(command).rfind("ok", 0) == 0; }
    // A field of the state line ("path", "map", "play", "position", "total").
    std::string StateField(const std::string& name);
    // A key=value field of an "ok ..." answer (state, form), "" when absent.
    static std::string FieldOf(const std::string& answer, const std::string& name);
    // Polls condition after each wait-idle until it holds (hang guard: 40 s).
    template <class Done> bool Until(Done done);
    // Ends the process and tells its exit status (-1 when it did not end).
    int Close();

private:
    bool WaitExit(int* status);
    pid_t m_pid = -1;
    int m_socket = -1;
};

template <class Done> bool ControlClient::Until(Done done) {
    // Conditions that follow the movie's clock (a time-lapse shows a frame
    // every few seconds) need the guard's time, not a number of rounds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!Ok("wait-idle")) return false;
        if (done()) return true;
    }
    return false;
}

}  // namespace apptest
