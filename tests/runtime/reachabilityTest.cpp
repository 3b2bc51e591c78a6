#include "runtime/reachability.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "loopbackSocket.h"

namespace {

// A listener on 127.0.0.1 that plays a web server or a proxy.
class Listener {
public:
    enum class Mode { Answer, Silent, CloseAtOnce };

    explicit Listener(Mode mode) : mode_(mode) {
        fd_ = ListenOnLoopback(&port_);
        EXPECT_GE(fd_, 0);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Listener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }
    std::string lastRequest() const {
        std::lock_guard lock(mutex_);
        return request_;
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++connections_;
            // read what arrives within a moment (the probe connection sends nothing)
            const std::string request = ReadRequestHead(client, 200);
            if (!request.empty()) {
                std::lock_guard lock(mutex_);
                request_ = request;
            }
            if (mode_ == Mode::Answer && !request.empty()) ::send(client, "HTTP/1.0 200 OK\r\n\r\n", 19, MSG_NOSIGNAL);
            if (mode_ == Mode::Silent && !request.empty()) {
                pollfd c{client, POLLIN, 0};
                while (!stop_) ::poll(&c, 1, 20);  // hold the connection without a word
            }
            ::close(client);
        }
    }

    Mode mode_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::string request_;
    std::thread thread_;
};

// A loopback port with nothing listening on it: a connection is refused. The
// port stays bound while the object lives, so no other process (the same
// tests run side by side) can listen on it meanwhile.
class RefusedPort {
public:
    RefusedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RefusedPort() { ::close(fd_); }
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

size_t OpenDescriptors() {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += !e.path().empty();
    return n;
}

class ReachabilityTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            unsetenv(name);
        }
        target_.host = "127.0.0.1";
        target_.port = refused_.port();
        target_.connectTimeoutMs = 2000;
        target_.replyTimeoutMs = 300;
    }
    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    RefusedPort refused_;
    ReachabilityTarget target_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ReachabilityTest, DirectConnectionNeedsNoProxy) {
    Listener server(Listener::Mode::CloseAtOnce);
    target_.port = server.port();
    setenv("http_proxy", "127.0.0.1:1", 1);  // not consulted
    EXPECT_EQ(CheckInternetConnection(target_), 1);
}

TEST_F(ReachabilityTest, NoDirectConnectionAndNoProxy) {
    EXPECT_EQ(CheckInternetConnection(target_), 0);
    setenv("http_proxy", "", 1);
    EXPECT_EQ(CheckInternetConnection(target_), 0);
}

TEST_F(ReachabilityTest, ThroughAProxyThatAnswers) {
    Listener proxy(Listener::Mode::Answer);
    for (std::string value : {"127.0.0.1:" + std::to_string(proxy.port()),
                              "http://user:secret@127.0.0.1:" + std::to_string(proxy.port()) + "/"}) {
        setenv("http_proxy", value.c_str(), 1);
        EXPECT_EQ(CheckInternetConnection(target_), 1) << value;
        EXPECT_EQ(proxy.lastRequest(),
                  "GET http://127.0.0.1:" + std::to_string(target_.port) + "/index.html HTTP/1.0\r\n\r\n");
    }
    EXPECT_EQ(proxy.connections(), 4);  // a probe and the request, each time
    unsetenv("http_proxy");
    setenv("HTTP_PROXY", ("127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    EXPECT_EQ(CheckInternetConnection(target_), 1);
    unsetenv("HTTP_PROXY");
    target_.proxy = "127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_EQ(CheckInternetConnection(target_), 1);
}

TEST_F(ReachabilityTest, AProxyThatSaysNothingIsNoWayOut) {
    for (auto mode : {Listener::Mode::Silent, Listener::Mode::CloseAtOnce}) {
        Listener proxy(mode);
        target_.proxy = "127.0.0.1:" + std::to_string(proxy.port());
        EXPECT_EQ(CheckInternetConnection(target_), 0);
    }
    const RefusedPort refusingProxy;
    target_.proxy = "127.0.0.1:" + std::to_string(refusingProxy.port());
    EXPECT_EQ(CheckInternetConnection(target_), 0);
    target_.proxy = "127.0.0.1:";  // port 0
    EXPECT_EQ(CheckInternetConnection(target_), 0);
}

TEST_F(ReachabilityTest, SocketsAreClosedOnEveryPath) {
    const size_t before = OpenDescriptors();
    {
        Listener answer(Listener::Mode::Answer), silent(Listener::Mode::Silent);
        CheckInternetConnection(target_);
        target_.proxy = "127.0.0.1:" + std::to_string(answer.port());
        CheckInternetConnection(target_);
        target_.proxy = "127.0.0.1:" + std::to_string(silent.port());
        CheckInternetConnection(target_);
        target_.port = answer.port();
        CheckInternetConnection(target_);
    }
    // with the listeners (and their ends of the connections) gone, nothing of ours is left open
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ProxyValue, Parsing) {
    struct Case {
        const char* value;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"proxy.example:8080", true, "proxy.example", 8080},
        {"proxy.example:3128", true, "proxy.example", 3128},
        {"proxy.example:3128abc", true, "proxy.example", 3128},
        {"proxy.example:", true, "proxy.example", 0},
        {"proxy.example:x", true, "proxy.example", 0},
        {"proxy.example", true, "proxy.example", 8080},
        {"http://proxy.example:3128/", true, "proxy.example", 3128},
        {"http://user:pw@proxy.example:3128", true, "proxy.example", 3128},
        {"[::1]:3128", true, "::1", 3128},
        {"[::1]", true, "::1", 8080},
        {"[::1", false, "", 0},
        {":3128", false, "", 3128},
        {"", false, "", 8080},
    };
    for (const Case& c : cases) {
        std::string host;
        int port = -1;
        EXPECT_EQ(ParseProxyValue(c.value, &host, &port), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.value;
            EXPECT_EQ(port, c.port) << c.value;
        }
    }
}

}  // namespace
