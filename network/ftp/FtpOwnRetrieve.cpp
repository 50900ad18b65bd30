// Retrieval of a file whose path libcurl will not put into a command: it
// refuses control characters (a tab, say) in FTP paths, yet servers list such
// names. libcurl opens and logs in the control connection (connect-only, with
// AUTH TLS, PBSZ and PROT P when TLS is on); the directory changes, the binary
// type, the passive data connection (over TLS when the control connection is)
// and RETR are sent here.
#include "core/CurlHandles.h"
#include "core/Internal.h"
#include "ftp/FtpInternal.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Code = TavixNetResultCode;

// The larger of "no limit" and a limit in milliseconds.
Clock::time_point DeadlineIn(std::int32_t ms)
{
    return ms > 0 ? Clock::now() + std::chrono::milliseconds(ms) : Clock::time_point::max();
}

// Waits for the events asked in fds; false at the deadline or on a failure.
bool PollUntil(pollfd* fds, nfds_t count, Clock::time_point deadline)
{
    for (;;) {
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            timeout = static_cast<int>(left) + 1;
        }
        const int rc = ::poll(fds, count, timeout);
        if (rc > 0)
            return true;
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

// Waits for `events` on fd; false at the deadline.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    pollfd p{fd, events, 0};
    return PollUntil(&p, 1, deadline);
}

class ControlConnection {
public:
    ControlConnection(CURL* easy, int fd, Clock::time_point deadline) : easy_(easy), fd_(fd), deadline_(deadline) { }

    bool Send(const std::string& command)
    {
        const std::string line = command + "\r\n";
        std::size_t done = 0;
        while (done < line.size()) {
            std::size_t n = 0;
            const CURLcode rc = curl_easy_send(easy_, line.data() + done, line.size() - done, &n);
            if (rc == CURLE_AGAIN) {
                if (!WaitFor(fd_, POLLOUT, deadline_))
                    return false;
                continue;
            }
            if (rc != CURLE_OK)
                return false;
            done += n;
        }
        return true;
    }

    // The code of the next complete reply (multi-line replies read whole); -1
    // when the connection fails or the deadline passes. `text` is its last line.
    int Reply(std::string& text)
    {
        std::string firstCode;
        for (;;) {
            const std::size_t lf = pending_.find('\n');
            if (lf == std::string::npos) {
                if (!Fill())
                    return -1;
                continue;
            }
            std::string line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const bool coded = line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
            if (!coded)
                continue; // inside a multi-line reply
            if (firstCode.empty())
                firstCode = line.substr(0, 3);
            if (line[3] == ' ' && line.compare(0, 3, firstCode) == 0) {
                text = line;
                return std::stoi(firstCode);
            }
        }
    }

private:
    bool Fill()
    {
        char buffer[4096];
        for (;;) {
            std::size_t n = 0;
            const CURLcode rc = curl_easy_recv(easy_, buffer, sizeof buffer, &n);
            if (rc == CURLE_AGAIN) {
                if (!WaitFor(fd_, POLLIN, deadline_))
                    return false;
                continue;
            }
            if (rc != CURLE_OK || n == 0 || pending_.size() > 65536)
                return false;
            pending_.append(buffer, n);
            return true;
        }
    }

    CURL* easy_;
    int fd_;
    Clock::time_point deadline_;
    std::string pending_;
};

// The TLS state of the backend's control connection; null when it is plain.
SSL* ControlTls(CURL* easy)
{
    curl_tlssessioninfo* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
        info->backend != CURLSSLBACKEND_OPENSSL)
        return nullptr;
    return static_cast<SSL*>(info->internals);
}

// The host of a URL as a certificate names it: no brackets around IPv6.
std::string HostOf(const std::string& url)
{
    std::string host;
    CURLU* parsed = curl_url();
    char* part = nullptr;
    if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr)
        host = part;
    curl_free(part);
    curl_url_cleanup(parsed);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

// The passive data connection: plain, or TLS that verifies the server as the
// control connection did and resumes its session (servers commonly demand it).
class DataChannel {
public:
    DataChannel(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) { }
    ~DataChannel()
    {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    DataChannel(const DataChannel&) = delete;
    DataChannel& operator=(const DataChannel&) = delete;

    bool PrepareTls(SSL* control, const std::string& host)
    {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (ctx_ == nullptr)
            return false;
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        // The end of the data is confirmed by the server's reply on the
        // protected control connection, so a missing close_notify is no loss.
        SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
        const std::string bundle = tavixnet_internal::ftp::TrustedCaFile();
        const int loaded = bundle.empty() ? SSL_CTX_set_default_verify_paths(ctx_)
                                          : SSL_CTX_load_verify_locations(ctx_, bundle.c_str(), nullptr);
        ssl_ = loaded == 1 ? SSL_new(ctx_) : nullptr;
        if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1)
            return false;
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str()) != 1 &&
            (SSL_set1_host(ssl_, host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl_, host.c_str()) != 1))
            return false;
        if (SSL_SESSION* session = SSL_get1_session(control)) {
            SSL_set_session(ssl_, session);
            SSL_SESSION_free(session);
        }
        SSL_set_connect_state(ssl_);
        return true;
    }

    int fd() const { return fd_; }

    // One step of the handshake: 1 done, 0 waiting for `events`, -1 failed.
    int Handshake(short& events)
    {
        ERR_clear_error();
        const int rc = SSL_do_handshake(ssl_);
        if (rc == 1)
            return 1;
        switch (SSL_get_error(ssl_, rc)) {
        case SSL_ERROR_WANT_READ: events = POLLIN; return 0;
        case SSL_ERROR_WANT_WRITE: events = POLLOUT; return 0;
        default: return -1;
        }
    }

    // Why the handshake failed, as far as the certificate check tells.
    TavixNetResult HandshakeFailure() const
    {
        const long verified = SSL_get_verify_result(ssl_);
        if (verified != X509_V_OK)
            return TavixNetResult::Error(Code::CertificateInvalid,
                                         std::string("data connection: ") + X509_verify_cert_error_string(verified));
        return TavixNetResult::Error(Code::TlsHandshakeFailed, "TLS handshake of the data connection failed");
    }

    // The next bytes: > 0 read, 0 at the end, -1 failed, -2 at the deadline.
    ssize_t Read(char* buffer, std::size_t size)
    {
        for (;;) {
            short wait = POLLIN;
            if (ssl_ == nullptr) {
                const ssize_t n = ::recv(fd_, buffer, size, 0);
                if (n >= 0)
                    return n;
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN)
                    return -1;
            } else {
                ERR_clear_error();
                const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, INT32_MAX)));
                if (n > 0)
                    return n;
                const int error = SSL_get_error(ssl_, n);
                if (error == SSL_ERROR_ZERO_RETURN)
                    return 0;
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                    return -1;
                wait = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
            }
            if (!WaitFor(fd_, wait, deadline_))
                return -2;
        }
    }

    // Says goodbye on a TLS connection, without waiting for the answer.
    void Close()
    {
        if (ssl_ != nullptr)
            SSL_shutdown(ssl_);
    }

private:
    int fd_;
    Clock::time_point deadline_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

// The port of an EPSV answer "(|||port|)" or a PASV answer "(h,h,h,h,p1,p2)";
// the address is always the control connection's peer.
int PassivePort(const std::string& text, bool extended)
{
    const std::size_t open = text.find('(');
    const std::size_t close = text.find(')', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos)
        return -1;
    const std::string inner = text.substr(open + 1, close - open - 1);
    if (extended) {
        if (inner.size() < 5 || inner.compare(0, 3, "|||") != 0 || inner.back() != '|')
            return -1;
        const std::string digits = inner.substr(3, inner.size() - 4);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        const int port = std::stoi(digits);
        return port > 0 && port < 65536 ? port : -1;
    }
    int parts[6];
    if (std::sscanf(inner.c_str(), "%d,%d,%d,%d,%d,%d", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4],
                    &parts[5]) != 6)
        return -1;
    if (parts[4] < 0 || parts[4] > 255 || parts[5] < 0 || parts[5] > 255)
        return -1;
    const int port = parts[4] * 256 + parts[5];
    return port > 0 ? port : -1;
}

int ConnectData(const std::string& ip, int port, Clock::time_point deadline)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(ip.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
        return -1;
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int rc = fd < 0 ? -1 : ::connect(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (fd < 0)
        return -1;
    if (rc != 0 && errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline)) {
        int error = 0;
        socklen_t length = sizeof error;
        rc = (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) ? 0 : -1;
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TavixNetResult Refused(const std::string& what, const std::string& reply, const std::string& url)
{
    TavixNetResult r = TavixNetResult::Error(
        Code::Unknown, "FTP server refused " + what + (reply.empty() ? std::string() : ": " + reply));
    r.context = url;
    return r;
}

} // namespace

namespace tavixnet_internal::ftp {

bool NeedsOwnRetrieve(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    const std::size_t path = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
    if (path == std::string::npos)
        return false;
    const std::string decoded = PercentDecode(url.substr(path));
    for (unsigned char c : decoded) {
        if (c < 0x20)
            return true;
    }
    return false;
}

namespace {

// What the commands need of an ftp URL: the server's root ("ftp://host/"), the
// decoded folders to enter and the file's name.
struct RetrieveTarget {
    std::string root;
    std::vector<std::string> folders;
    std::string name;
};

TavixNetResult WithContext(TavixNetResult r, const std::string& url)
{
    r.context = url;
    return r;
}

TavixNetResult ParseRetrieveTarget(const std::string& url, RetrieveTarget& target)
{
    const std::size_t schemeEnd = url.find("://");
    const std::size_t pathStart = url.find('/', schemeEnd + 3);
    for (std::size_t at = pathStart + 1; at <= url.size();) {
        std::size_t slash = url.find('/', at);
        if (slash == std::string::npos)
            slash = url.size();
        target.folders.push_back(PercentDecode(url.substr(at, slash - at)));
        at = slash + 1;
    }
    target.name = target.folders.back();
    target.folders.pop_back();
    for (const std::string& part : target.folders) {
        if (tavixnet_internal::HasLineBreakOrNul(part))
            return TavixNetResult::Error(Code::InvalidUrl, "url contains CR, LF or NUL");
    }
    if (target.name.empty() || tavixnet_internal::HasLineBreakOrNul(target.name))
        return TavixNetResult::Error(Code::InvalidUrl, "url names no file");
    target.root = url.substr(0, pathStart + 1);
    return TavixNetResult::Success();
}

// The control connection, connected only: its socket and the server's address.
TavixNetResult ConnectControl(CURL* easy, const RetrieveTarget& target, const TavixNetFtpOptions& options,
                              const std::string& url, curl_socket_t& fd, std::string& peerIp)
{
    curl_easy_setopt(easy, CURLOPT_URL, target.root.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
    ApplyCommonOptions(easy, options);
    const CURLcode connected = curl_easy_perform(easy);
    if (connected != CURLE_OK)
        return WithContext(TavixNetResult::Error(MapCurlError(connected, 0), curl_easy_strerror(connected)), url);
    char* peer = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD ||
        curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &peer) != CURLE_OK || peer == nullptr)
        return Refused("the connection", "", url);
    peerIp = peer;
    return TavixNetResult::Success();
}

// Into the file's folder, binary type, the resume offset and a passive port
// (EPSV when allowed, else PASV). The control connection's TLS, known after
// the first exchange, comes back in controlTls.
TavixNetResult PrepareRetrieve(CURL* easy, ControlConnection& control, const RetrieveTarget& target,
                               const TavixNetFtpOptions& options, std::int64_t resumeFrom, const std::string& url,
                               std::string& reply, SSL*& controlTls, int& port)
{
    auto exchange = [&](const std::string& command, int expectedClass) {
        return control.Send(command) && control.Reply(reply) / 100 == expectedClass;
    };
    for (const std::string& part : target.folders) {
        if (!part.empty() && !exchange("CWD " + part, 2))
            return Refused("CWD", reply, url);
    }
    if (!exchange("TYPE I", 2))
        return Refused("TYPE I", reply, url);
    // Known once the connection is back on the handle, after the first exchange.
    controlTls = ControlTls(easy);
    if (resumeFrom > 0 && !exchange("REST " + std::to_string(resumeFrom), 3))
        return Refused("REST", reply, url);
    port = -1;
    if (options.useEpsv && exchange("EPSV", 2))
        port = PassivePort(reply, true);
    if (port < 0 && exchange("PASV", 2))
        port = PassivePort(reply, false);
    if (port < 0)
        return Refused("passive mode", reply, url);
    return TavixNetResult::Success();
}

// RETR over TLS: servers answer before or after the data connection's
// handshake; a refusal ends the wait for a handshake that will not come.
TavixNetResult StartTlsRetrieve(ControlConnection& control, DataChannel& data, SSL* controlTls, int controlFd,
                                const RetrieveTarget& target, Clock::time_point deadline, const std::string& url,
                                std::string& reply)
{
    if (!data.PrepareTls(controlTls, HostOf(target.root)))
        return WithContext(TavixNetResult::Error(Code::TlsHandshakeFailed, "cannot set up TLS for the data connection"),
                           url);
    if (!control.Send("RETR " + target.name))
        return Refused("RETR", reply, url);
    bool started = false;
    for (;;) {
        short events = 0;
        const int step = data.Handshake(events);
        if (step == 1)
            break;
        if (step < 0) {
            if (!started && control.Reply(reply) / 100 != 1)
                return Refused("RETR", reply, url);
            return WithContext(data.HandshakeFailure(), url);
        }
        pollfd fds[2] = {{data.fd(), events, 0}, {controlFd, POLLIN, 0}};
        if (!PollUntil(fds, started ? 1 : 2, deadline))
            return WithContext(TavixNetResult::Error(Code::Timeout, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)), url);
        if (!started && fds[1].revents != 0) {
            if (control.Reply(reply) / 100 != 1)
                return Refused("RETR", reply, url);
            started = true;
        }
    }
    if (!started && control.Reply(reply) / 100 != 1)
        return Refused("RETR", reply, url);
    return TavixNetResult::Success();
}

// The file's bytes to `write` until the server closes the data connection.
TavixNetResult CopyData(DataChannel& data, const std::function<bool(const char*, std::size_t)>& write,
                        const std::string& url)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = data.Read(buffer, sizeof buffer);
        if (n == 0)
            return TavixNetResult::Success();
        if (n < 0)
            return WithContext(
                TavixNetResult::Error(n == -2 ? Code::Timeout : Code::ReceiveFailed,
                                      curl_easy_strerror(n == -2 ? CURLE_OPERATION_TIMEDOUT : CURLE_RECV_ERROR)),
                url);
        if (!write(buffer, static_cast<std::size_t>(n)))
            return WithContext(TavixNetResult::Error(Code::Unknown, curl_easy_strerror(CURLE_WRITE_ERROR)), url);
    }
}

} // namespace

TavixNetResult RetrieveWithOwnCommands(const std::string& url, const TavixNetFtpOptions& options,
                                       std::int64_t resumeFrom,
                                       const std::function<bool(const char*, std::size_t)>& write)
{
    RetrieveTarget target;
    TavixNetResult r = ParseRetrieveTarget(url, target);
    if (!r)
        return r;

    const tavixnet_internal::CurlEasyPtr handle(curl_easy_init());
    if (handle == nullptr)
        return TavixNetResult::Error(Code::OutOfResources, "curl_easy_init() failed");
    CURL* easy = handle.get();
    // The data connection closes before the control connection's handle goes.
    struct Cleanup {
        int data = -1;
        ~Cleanup()
        {
            if (data >= 0)
                ::close(data);
        }
    } cleanup;

    curl_socket_t fd = CURL_SOCKET_BAD;
    std::string peerIp;
    if (!(r = ConnectControl(easy, target, options, url, fd, peerIp)))
        return r;
    const auto deadline = DeadlineIn(options.timeoutMs);
    ControlConnection control(easy, static_cast<int>(fd), deadline);
    std::string reply;
    SSL* controlTls = nullptr;
    int port = -1;
    if (!(r = PrepareRetrieve(easy, control, target, options, resumeFrom, url, reply, controlTls, port)))
        return r;

    const auto connectBy =
        std::min(deadline, DeadlineIn(options.connectTimeoutMs > 0 ? options.connectTimeoutMs : 300000));
    cleanup.data = ConnectData(peerIp, port, connectBy);
    if (cleanup.data < 0)
        return WithContext(TavixNetResult::Error(Code::ConnectFailed, curl_easy_strerror(CURLE_COULDNT_CONNECT)), url);
    DataChannel data(cleanup.data, deadline);
    if (controlTls == nullptr) {
        if (!control.Send("RETR " + target.name) || control.Reply(reply) / 100 != 1)
            return Refused("RETR", reply, url);
    } else if (!(r = StartTlsRetrieve(control, data, controlTls, static_cast<int>(fd), target, deadline, url, reply))) {
        return r;
    }
    if (!(r = CopyData(data, write, url)))
        return r;

    data.Close();
    ::close(cleanup.data);
    cleanup.data = -1;
    if (control.Reply(reply) / 100 != 2)
        return Refused("the transfer", reply, url);
    control.Send("QUIT");
    return WithContext(TavixNetResult::Success(), url);
}

} // namespace tavixnet_internal::ftp
