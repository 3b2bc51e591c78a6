#pragma once
// A blocking TCP client connection with bounded waits, closed by its
// destructor on every path.

#include <string>
#include <string_view>

namespace plat {

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Resolves host and tries its addresses in order until one accepts, each
    // connect bounded by timeoutMs. False when none does.
    bool Connect(const std::string& host, int port, int timeoutMs);
    // Sends all of data; false when the connection fails first.
    bool SendAll(std::string_view data);
    // 1 when data (or the end of the stream) can be read, 0 on time-out, -1 on
    // error.
    int WaitReadable(int timeoutMs);
    // Whether at least one byte has arrived (without consuming it); false at
    // the end of the stream or on error. Call after WaitReadable gave 1.
    bool HasData();
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace plat
