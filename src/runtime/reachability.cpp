/*
 * Tries a plain connection to the target first and turns to a proxy only when that fails. The
 * proxy comes from the target or else from the environment, is split into host and port, must
 * accept a trial connection, and then has to answer a GET for the target's page. A failure at any
 * of these proxy steps gives 0.
 */
#include "runtime/reachability.h"

#include <cstdlib>

#include "platform/tcpSocket.h"

namespace {

constexpr int kDefaultProxyPort = 8080;

std::string ProxyFromEnvironment() {
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset, so the upper-case name still gets its turn.
        if (value != nullptr && value[0] != '\0') return value;
    }
    return {};
}

std::string AbsoluteAddress(const ReachabilityTarget& target) {
    // A colon in the host means an IPv6 literal; without brackets its colons would run into the
    // port's.
    std::string host = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
    std::string port = target.port == 80 ? "" : ":" + std::to_string(target.port);
    return "http://" + host + port + "/index.html";
}

}  // namespace

bool ParseProxyValue(const std::string& value, std::string* host, int* port) {
    std::string rest = value;
    // The scheme has to go before the path is cut off: with it left on, the cut at the first '/'
    // would leave only "http:".
    size_t scheme = rest.find("://");
    if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    // The last '@' counts, so a user part that itself holds an '@' is dropped whole.
    size_t at = rest.rfind('@');
    if (at != std::string::npos) rest = rest.substr(at + 1);
    std::string portText;
    bool hasPort;
    if (!rest.empty() && rest[0] == '[') {  // an IPv6 literal
        size_t close = rest.find(']');
        if (close == std::string::npos) return false;
        *host = rest.substr(1, close - 1);
        hasPort = close + 1 < rest.size() && rest[close + 1] == ':';
        if (hasPort) portText = rest.substr(close + 2);
    } else {
        size_t colon = rest.find(':');
        *host = rest.substr(0, colon);
        hasPort = colon != std::string::npos;
        if (hasPort) portText = rest.substr(colon + 1);
    }
    if (!hasPort) {
        *port = kDefaultProxyPort;
    } else {
        long n = 0;
        // The check on n stops the loop at 655359 at the latest, which fits a 32-bit long however
        // many digits the text has.
        for (size_t i = 0; i < portText.size() && portText[i] >= '0' && portText[i] <= '9' && n <= 65535; ++i)
            n = n * 10 + (portText[i] - '0');
        *port = static_cast<int>(n);  // above 65535 fails to connect
    }
    return !host->empty();
}

int CheckInternetConnection() { return CheckInternetConnection(ReachabilityTarget{}); }

int CheckInternetConnection(const ReachabilityTarget& target) {
    {
        plat::TcpSocket direct;
        if (direct.Connect(target.host, target.port, target.connectTimeoutMs)) return 1;
    }
    std::string proxyHost;
    int proxyPort;
    const std::string proxy = target.proxy.empty() ? ProxyFromEnvironment() : target.proxy;
    if (proxy.empty() || !ParseProxyValue(proxy, &proxyHost, &proxyPort)) return 0;
    {
        plat::TcpSocket probe;
        if (!probe.Connect(proxyHost, proxyPort, target.connectTimeoutMs)) return 0;
    }
    // Through the proxy: only an answer proves the way out. A send that
    // failed, a failed wait, a time-out or a proxy that closes without a word
    // all mean not reachable.
    plat::TcpSocket socket;
    if (!socket.Connect(proxyHost, proxyPort, target.connectTimeoutMs)) return 0;
    if (!socket.SendAll("GET " + AbsoluteAddress(target) + " HTTP/1.0\r\n\r\n")) return 0;
    return socket.WaitReadable(target.replyTimeoutMs) == 1 && socket.HasData() ? 1 : 0;
}
