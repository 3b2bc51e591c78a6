#pragma once
// Stand-in servers on the loopback interface: a listening socket on a port the
// system chose, and the head of a request read from a client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

// A socket listening on 127.0.0.1 (its port in *port), or -1.
inline int ListenOnLoopback(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// What a client sends up to the blank line ending its request head; less when
// it stops, closes or stays silent for quietMs.
inline std::string ReadRequestHead(int client, int quietMs) {
    std::string request;
    char buffer[1024];
    pollfd incoming{client, POLLIN, 0};
    while (request.find("\r\n\r\n") == std::string::npos && ::poll(&incoming, 1, quietMs) == 1) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
    }
    return request;
}
