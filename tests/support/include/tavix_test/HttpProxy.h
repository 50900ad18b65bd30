// A loopback HTTP proxy that records what clients send it.
//
// It accepts absolute-form requests ("GET http://host:port/path HTTP/1.1"),
// records each one with its Proxy-Authorization header, and forwards it in
// origin form to a loopback origin: the host and port of the URL when the host
// is 127.0.0.1, localhost or [::1], otherwise the origin set with
// SetDefaultOrigin (so names that are not in NO_PROXY can be used without any
// name lookup). The origin's answer is relayed and the client connection
// closed. With RequireAuth set, requests without the matching Basic
// Proxy-Authorization get 407 and a Basic Proxy-Authenticate challenge.
// CONNECT tunnels are not offered (501).
#pragma once

#include "HttpServer.h"

#include <mutex>
#include <string>
#include <vector>

namespace tavix_test {

struct ProxiedRequest {
    std::string method;
    std::string absoluteTarget; // the request target as the client sent it
    std::string proxyAuthorization; // the Proxy-Authorization value, empty when absent
    std::string raw; // the request exactly as it arrived
};

class HttpProxy {
public:
    HttpProxy();
    ~HttpProxy() = default;

    int Port() const { return server_.Port(); }
    void RequireAuth(const std::string& user, const std::string& password);
    // Origin for absolute URLs whose host is not a loopback address.
    void SetDefaultOrigin(const std::string& host, int port);

    std::vector<ProxiedRequest> Requests() const;
    std::size_t RequestCount() const;

private:
    HttpReply Handle(const ReceivedRequest& request);

    mutable std::mutex mutex_;
    std::string expectedAuth_; // full "Basic ..." value, empty: none required
    std::string defaultHost_;
    int defaultPort_ = 0;
    std::vector<ProxiedRequest> requests_;
    HttpServer server_;
};

} // namespace tavix_test
