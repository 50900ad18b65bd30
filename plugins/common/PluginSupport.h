// Shared code of our protocol plug-ins: URL checks, server reachability, handle
// tables, the common plug-in base and the entry point. Header-only, because each
// plug-in is one source file that may be compiled on its own: with the
// networking library's public headers (TavixNetPluginKit.h) and the framework
// core's headers (TavixCanvas/StringUtil.h) on the path.
#pragma once

#include "TavixNetPluginKit.h"
#include "TavixCanvas/StringUtil.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavixnet_plugin {

using TavixCanvas::AsciiLower;

struct Url {
    std::string scheme; // lower case
    std::string user;
    std::string host; // IPv6 literals without brackets
    int port = -1; // -1 when absent
    std::string path; // from the first "/", "?" or "#" of the rest
};

// "scheme://[user@]host[:port][/path]", or "scheme:[user@]host[:port]" when
// `opaque` allows it (SIP). Nothing else is a URL.
inline std::optional<Url> ParseUrl(const std::string& text, bool opaque = false)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    Url url;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!alpha && !(i > 0 && other))
            return std::nullopt;
    }
    url.scheme = AsciiLower(text.substr(0, colon));
    std::size_t pos = colon + 1;
    if (text.compare(pos, 2, "//") == 0)
        pos += 2;
    else if (!opaque)
        return std::nullopt;
    const std::size_t end = text.find_first_of("/?#", pos);
    std::string authority = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    url.path = end == std::string::npos ? std::string() : text.substr(end);
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        url.user = authority.substr(0, at);
        authority.erase(0, at + 1);
    }
    std::string portText;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        url.host = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            portText = rest.substr(1);
        }
    } else {
        const std::size_t portColon = authority.rfind(':');
        url.host = authority.substr(0, portColon);
        if (portColon != std::string::npos)
            portText = authority.substr(portColon + 1);
    }
    if (!portText.empty()) {
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        url.port = std::stoi(portText);
        if (url.port < 1 || url.port > 65535)
            return std::nullopt;
    }
    return url;
}

inline TavixNetResult InvalidUrl(const std::string& text)
{
    return TavixNetResult::Error(TavixNetResultCode::InvalidUrl, "invalid URL: " + text);
}

inline TavixNetResult InvalidHandle()
{
    return TavixNetResult::Error(TavixNetResultCode::InvalidHandle, "invalid handle");
}

inline TavixNetResult NotImplemented(const std::string& what)
{
    return TavixNetResult::Error(TavixNetResultCode::PluginError, what + " is not implemented by this plug-in");
}

// Reserved names (RFC 2606) that no server answers: refused without a lookup.
inline bool IsReservedUnreachable(const std::string& host)
{
    std::string name = AsciiLower(host);
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    for (const char* tld : {"example", "invalid"}) {
        const std::string suffix = std::string(".") + tld;
        if (name == tld ||
            (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0))
            return true;
    }
    return false;
}

// Opens and closes one TCP connection to host:port within the time-out.
// PluginError when no address of the host accepts it.
inline TavixNetResult ReachServer(const std::string& host, int port, int timeoutMs)
{
    const std::string where = host + ":" + std::to_string(port);
    if (host.empty() || IsReservedUnreachable(host))
        return TavixNetResult::Error(TavixNetResultCode::PluginError, "cannot reach server " + where);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
        return TavixNetResult::Error(TavixNetResultCode::PluginError, "cannot resolve " + host);
    bool connected = false;
    for (addrinfo* ai = found; ai != nullptr && !connected; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t len = sizeof error;
            connected = ::poll(&p, 1, timeoutMs > 0 ? timeoutMs : -1) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    if (!connected)
        return TavixNetResult::Error(TavixNetResultCode::PluginError, "cannot reach server " + where);
    return TavixNetResult::Success();
}

// Handles a plug-in issues: the library's handle registry (0 is never issued).
template <typename T> using HandleRegistry = TavixNetHandleRegistry<T>;

struct SchemeInfo {
    std::string scheme;
    int defaultPort;
};

// Name, version, schemes and the URL and handle rules every plug-in shares.
template <typename Interface> class PluginBase : public Interface {
public:
    PluginBase(std::string name, std::vector<SchemeInfo> schemes, bool overTcp = true)
        : name_(std::move(name)), schemes_(std::move(schemes)), overTcp_(overTcp)
    { }

    std::string GetName() const override { return name_; }
    std::string GetVersion() const override { return "0.1.0"; }
    std::vector<std::string> GetSupportedSchemes() const override
    {
        std::vector<std::string> list;
        for (const auto& info : schemes_)
            list.push_back(info.scheme);
        return list;
    }
    TavixNetResult Initialize(const TavixNetConfig&) override { return TavixNetResult::Success(); }
    void Shutdown() override { endpoints_.Clear(); }

protected:
    // InvalidUrl unless `text` is a URL of one of our schemes; the port defaults
    // to the scheme's.
    TavixNetResult CheckUrl(const std::string& text, Url& url, bool opaque = false) const
    {
        auto parsed = ParseUrl(text, opaque);
        if (!parsed)
            return InvalidUrl(text);
        for (const auto& info : schemes_) {
            if (info.scheme == parsed->scheme) {
                url = *parsed;
                if (url.port < 0)
                    url.port = info.defaultPort;
                return TavixNetResult::Success();
            }
        }
        return InvalidUrl(text);
    }

    // CheckUrl, a host, and (over TCP) a server that accepts a connection.
    TavixNetResult CheckServer(const std::string& text, int timeoutMs, Url& url, bool opaque = false) const
    {
        TavixNetResult r = CheckUrl(text, url, opaque);
        if (!r)
            return r;
        if (url.host.empty())
            return InvalidUrl(text);
        return overTcp_ ? ReachServer(url.host, url.port, timeoutMs) : TavixNetResult::Success();
    }

    // A handle for a reachable endpoint, or TavixNetInvalidHandle.
    TavixNetHandle OpenEndpoint(const std::string& text, std::int64_t timeoutMs, bool opaque = false)
    {
        Url url;
        if (!CheckServer(text, static_cast<int>(timeoutMs), url, opaque))
            return TavixNetInvalidHandle;
        return endpoints_.Add(std::make_shared<Url>(url));
    }

    // InvalidHandle for handles we never issued; the exchange itself is not ours.
    TavixNetResult UseEndpoint(TavixNetHandle handle, const std::string& what) const
    {
        if (!endpoints_.Find(handle))
            return InvalidHandle();
        return NotImplemented(what);
    }

private:
    std::string name_;
    std::vector<SchemeInfo> schemes_;
    bool overTcp_;
    HandleRegistry<Url> endpoints_;
};

} // namespace tavixnet_plugin

// The plug-in library's entry point: registers one `Class` with the host.
#define TAVIXNET_PLUGIN_ENTRY(Class)                                                                                   \
    TAVIXNET_PLUGIN_EXPORT void TavixNet_PluginInit(const TavixNetPluginHost* host)                                    \
    {                                                                                                                  \
        if (host == nullptr || host->abiVersion != kTavixNetPluginAbiVersion || host->registerPlugin == nullptr)       \
            return;                                                                                                    \
        host->registerPlugin(std::make_shared<Class>());                                                               \
    }
