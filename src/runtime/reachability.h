#pragma once
// Whether the web map can be loaded: a direct connection to a public web
// host, else a request through the proxy that the environment names.

#include <string>

struct ReachabilityTarget {
    std::string host = "maps.google.com";  // an always-available web server
    int port = 80;
    // The proxy as "host[:port]", optionally with a scheme, user and path
    // ("http://user@proxy:3128/"); empty: the environment's http_proxy (or
    // HTTP_PROXY).
    std::string proxy;
    int connectTimeoutMs = 5000;  // each connection attempt
    int replyTimeoutMs = 5000;    // the proxy's first answer byte
};

// 1 when the host is reachable directly or through the proxy, else 0.
// Blocking, for several seconds at most; touches no shared state.
int CheckInternetConnection();
int CheckInternetConnection(const ReachabilityTarget& target);

// Splits a proxy value into host and port: the port is the leading digits
// after the first ':' of the host part (none: 0); a value without a port
// gives 8080. False when no host is left.
bool ParseProxyValue(const std::string& value, std::string* host, int* port);
