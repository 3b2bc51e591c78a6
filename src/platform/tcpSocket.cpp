/*
 * A blocking TCP client socket whose waits can be bounded. Connect resolves the host and keeps the
 * first address that answers in m_fd; SendAll, WaitReadable and HasData then work on that
 * descriptor and report failure while it is -1. Close returns to that state, and both Connect and
 * the destructor go through it.
 */
#include "platform/tcpSocket.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {
namespace {

// Connects fd to address within timeoutMs.
bool ConnectWithin(int fd, const addrinfo* address, int timeoutMs) {
    // Kept to restore blocking mode at the end; connect is non-blocking only so that poll can
    // limit the wait.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    int result = ::connect(fd, address->ai_addr, address->ai_addrlen);
    if (result != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do ready = ::poll(&p, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        if (ready != 1) return false;
        // Writable only means the attempt is over; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
    }
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

TcpSocket::~TcpSocket() { Close(); }

void TcpSocket::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool TcpSocket::Connect(const std::string& host, int port, int timeoutMs) {
    Close();
    if (host.empty() || port <= 0 || port > 65535) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses) != 0) return false;
    for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // Each address gets the full timeoutMs: two silent ones at 1000 take about 2 seconds.
        if (ConnectWithin(fd, a, timeoutMs)) {
            m_fd = fd;
            break;
        }
        ::close(fd);
    }
    ::freeaddrinfo(addresses);
    return m_fd >= 0;
}

bool TcpSocket::SendAll(std::string_view data) {
    if (m_fd < 0) return false;
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a connection closed by the peer an error here instead of a SIGPIPE
        // that ends the process.
        ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // send may take only part: after 3 of 10 bytes the loop goes on with the other 7.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

int TcpSocket::WaitReadable(int timeoutMs) {
    if (m_fd < 0) return -1;
    pollfd p{m_fd, POLLIN, 0};
    int ready;
    do ready = ::poll(&p, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    // A hang-up counts as readable, so the caller goes on to read what is left or the end; an
    // error alone gives -1.
    return (p.revents & (POLLIN | POLLHUP)) ? 1 : -1;
}

bool TcpSocket::HasData() {
    if (m_fd < 0) return false;
    char byte;
    ssize_t n;
    // Peeking leaves the byte for the next read, and MSG_DONTWAIT keeps the blocking socket from
    // waiting. A closed connection gives 0 and so counts as no data.
    do n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

}  // namespace plat
