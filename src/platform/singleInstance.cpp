#include "platform/singleInstance.h"

#include <glib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace plat {
namespace {

constexpr size_t kMaxText = 4096;

socklen_t AddressOf(const std::string& socketName, sockaddr_un* address) {
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    const size_t length = std::min(socketName.size(), sizeof(address->sun_path) - 1);
    std::memcpy(address->sun_path + 1, socketName.data(), length);  // sun_path[0] = 0: abstract
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// Whether the process at the other end of a connected socket runs as user
// (its effective id when it connected or listened).
bool PeerIs(int fd, uid_t user) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == user;
}

void SetTimeouts(int fd) {
    timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
}

// An X display name without its screen number, the local host spelled one
// way: [host]:display[.screen].
std::string XDisplay(const std::string& name) {
    const size_t colon = name.rfind(':');
    if (colon == std::string::npos) return name;
    std::string host = name.substr(0, colon);
    if (host == "unix") host.clear();
    const std::string number = name.substr(colon + 1, name.find('.', colon) - colon - 1);
    return host + ":" + number;
}

// A Wayland display, named relative to the runtime folder where it lies there.
std::string WaylandDisplay(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime && *runtime ? std::string(runtime) + "/" : "";
    if (!folder.empty() && name.rfind(folder, 0) == 0) return name.substr(folder.size());
    return name;
}

enum class HandOverResult { Handed, Failed, OtherUser };

HandOverResult HandOver(const sockaddr_un& address, socklen_t length, const std::string& text, uid_t user) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HandOverResult::Failed;
    SetTimeouts(fd);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    if (ok && !PeerIs(fd, user)) {
        ::close(fd);  // not a word to a stranger
        return HandOverResult::OtherUser;
    }
    std::string bytes = text.substr(0, kMaxText);
    size_t sent = 0;
    while (ok && sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) ok = false;
        else sent += size_t(n);
    }
    ::close(fd);
    return ok ? HandOverResult::Handed : HandOverResult::Failed;
}

struct Delivery {
    std::shared_ptr<std::function<void(const std::string&)>> onText;
    std::string text;
};

}  // namespace

SingleInstance::~SingleInstance() { Release(); }

SingleInstance::Role SingleInstance::Claim(const std::string& name, const std::string& text,
                                           std::function<void(const std::string&)> onText) {
    Release();
    m_user = ::geteuid();
    sockaddr_un address;
    socklen_t length = AddressOf(SocketName(name, m_user, SessionDisplay()), &address);
    // Two tries: a first start that ends between our bind and our connect
    // leaves the name free again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Role::Alone;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0) {
            m_socket = fd;
            m_onText = std::make_shared<std::function<void(const std::string&)>>(std::move(onText));
            m_listener = std::thread([this] { Listen(); });
            return Role::First;
        }
        int error = errno;
        ::close(fd);
        if (error != EADDRINUSE) return Role::Alone;
        switch (HandOver(address, length, text, m_user)) {
            case HandOverResult::Handed: return Role::Second;
            case HandOverResult::OtherUser: return Role::Alone;
            case HandOverResult::Failed: break;
        }
    }
    return Role::Alone;
}

std::string SingleInstance::SocketName(const std::string& name, uid_t user, const std::string& display) {
    return name + " " + std::to_string(user) + " " + display;
}

std::string SingleInstance::SessionDisplay() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    const bool hasWayland = wayland && *wayland, hasX11 = x11 && *x11;
    // GDK_BACKEND lists the backends GDK tries, in order ("*": any, Wayland
    // before X); unset, it tries them all.
    const char* backends = std::getenv("GDK_BACKEND");
    std::istringstream order(backends && *backends ? backends : "*");
    for (std::string backend; std::getline(order, backend, ',');) {
        if ((backend == "wayland" || backend == "*") && hasWayland) return WaylandDisplay(wayland);
        if ((backend == "x11" || backend == "*") && hasX11) return XDisplay(x11);
    }
    return "";
}

void SingleInstance::Release() {
    if (m_socket < 0) return;
    ::shutdown(m_socket, SHUT_RDWR);  // wakes the listener's accept
    if (m_listener.joinable()) m_listener.join();
    ::close(m_socket);
    m_socket = -1;
    *m_onText = nullptr;  // texts still on their way to the main loop go nowhere
}

// Reads each later start's text (bounded in size and time, so a stray client
// cannot hold it) and hands it to the main loop.
void SingleInstance::Listen() {
    for (;;) {
        int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        if (!PeerIs(client, m_user)) {
            ::close(client);  // another user's start: it may not raise or name our window
            continue;
        }
        SetTimeouts(client);
        std::string text;
        char buffer[512];
        while (text.size() < kMaxText) {
            ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            text.append(buffer, size_t(n));
        }
        ::close(client);
        if (text.size() > kMaxText) text.resize(kMaxText);
        // An idle source, never g_main_context_invoke: that may run the call
        // here when the main thread is not iterating at this moment.
        auto* delivery = new Delivery{m_onText, text};
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* d = static_cast<Delivery*>(data);
                if (*d->onText) (*d->onText)(d->text);
                return G_SOURCE_REMOVE;
            },
            delivery, [](gpointer data) { delete static_cast<Delivery*>(data); });
    }
}

}  // namespace plat
