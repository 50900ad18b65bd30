// Loopback HTTP/1.1 server: one epoll loop, optional TLS through OpenSSL.
#include "tavix_test/HttpServer.h"

#include "tavix_test/TempDir.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace tavix_test {

namespace {

using Clock = std::chrono::steady_clock;

// Changes ASCII letters only, so the result does not depend on the locale.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Used for header names and also for values such as "chunked" and "100-continue", which HTTP
// compares without regard to case.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

// Strips spaces and tabs at both ends and returns a copy, which may outlive the viewed text.
std::string Trim(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    return std::string(text.substr(b, e - b));
}

// A status missing from the table gets the word "Status", so the result is not null for any
// number.
const char* ReasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool HasHeaderIn(const HeaderList& headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, name); });
}

// Gives two digits for each byte: the 16 bytes of a digest nonce become 32 characters.
std::string RandomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Parameters of a Digest Authorization header: key=value or key="value", comma separated.
std::map<std::string, std::string> ParseAuthParams(std::string_view text)
{
    // For example, `username="u", nc=00000001` gives username = u and nc = 00000001. A repeated
    // key keeps its last value.
    std::map<std::string, std::string> params;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t'))
            ++i;
        const std::size_t eq = text.find('=', i);
        // Text without a further '=' ends the parsing; the pairs found so far are returned.
        if (eq == std::string_view::npos)
            break;
        std::string key = Trim(text.substr(i, eq - i));
        // Lower-case keys let AuthRoute look them up by fixed names; the values keep their case.
        std::transform(key.begin(), key.end(), key.begin(), Lower);
        i = eq + 1;
        std::string value;
        // Inside quotes a comma belongs to the value, and a backslash takes the next character
        // literally.
        if (i < text.size() && text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                value += text[i++];
            }
            // Steps over the closing quote. If the quote is missing, the index ends one past the
            // text, which the loop conditions allow.
            ++i;
        } else {
            const std::size_t end = std::min(text.find(',', i), text.size());
            value = Trim(text.substr(i, end - i));
            i = end;
        }
        params[key] = value;
    }
    return params;
}

// The size is in hexadecimal: 26 bytes start with "1a". An empty string would give "0\r\n\r\n",
// which ends the whole body, so Enqueue leaves out empty pieces.
std::string ChunkFrame(const std::string& bytes)
{
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

// The fallback is returned for empty text and for anything with a character other than a digit, a
// sign or a space included.
std::uint64_t ParseNumber(std::string_view text, std::uint64_t fallback)
{
    if (text.empty())
        return fallback;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return fallback;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// "/status/404" gives "status" and "404". Leading, doubled and trailing slashes add no empty
// parts, so callers can rely on the count.
std::vector<std::string> SplitPath(std::string_view path)
{
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '/') {
            ++i;
            continue;
        }
        const std::size_t end = std::min(path.find('/', i), path.size());
        parts.emplace_back(path.substr(i, end - i));
        i = end;
    }
    return parts;
}

// Answers http/1.1 when offered; notes what the client offered ("h2,http/1.1")
// in the string the connection set as the SSL's app data.
int AlpnSelect(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
               void*)
{
    if (auto* offered = static_cast<std::string*>(SSL_get_app_data(ssl)); offered != nullptr) {
        offered->clear();
        // Each offered name follows a byte with its length. The second condition stops before a
        // name that would run past the end of the list.
        for (unsigned int i = 0; i < inlen && i + 1 + in[i] <= inlen; i += 1 + in[i])
            offered->append(offered->empty() ? "" : ",").append(reinterpret_cast<const char*>(in + i + 1), in[i]);
    }
    // The same wire form: the length 8, then the eight characters of the name.
    static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* selected = nullptr;
    // Without a match OpenSSL still sets `selected`, so only the result tells whether it may be
    // used.
    if (SSL_select_next_proto(&selected, outlen, kHttp11, sizeof kHttp11, in, inlen) == OPENSSL_NPN_NEGOTIATED) {
        *out = selected;
        return SSL_TLSEXT_ERR_OK;
    }
    // The handshake goes on without a chosen protocol, so a client that offers only others can
    // still connect.
    return SSL_TLSEXT_ERR_NOACK;
}

// The caller owns the returned context. On a failed load it is freed here before the exception
// leaves.
SSL_CTX* MakeServerContext(const TlsServerSettings& tls)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr)
        throw std::runtime_error("SSL_CTX_new failed");
    // Partial writes let SSL_write report progress before all is sent, which Flush tracks by its
    // offset. The second mode allows a retry from another address as long as the bytes are the
    // same.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    static const unsigned char kContext[] = "tavix-test";
    // Once client certificates are requested, OpenSSL refuses to resume a session without such a
    // context. The size leaves out the terminating zero.
    SSL_CTX_set_session_id_context(ctx, kContext, sizeof kContext - 1);

    BIO* certBio = BIO_new_mem_buf(tls.identity.certPem.data(), static_cast<int>(tls.identity.certPem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(tls.identity.keyPem.data(), static_cast<int>(tls.identity.keyPem.size()));
    // With no callback given, OpenSSL takes the last argument as a zero-terminated passphrase. It
    // is not used for an unencrypted key.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, const_cast<char*>(tls.keyPassword.c_str()));
    BIO_free(keyBio);
    const bool loaded = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
        SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
    // The context holds its own references after a successful load, so the local ones are released
    // in either case; both free functions accept null.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!loaded) {
        SSL_CTX_free(ctx);
        throw std::runtime_error("cannot load the server certificate or key");
    }
    // Setting a client CA also makes a client certificate mandatory; leaving it empty means that
    // none is asked for.
    if (!tls.clientCaPem.empty()) {
        BIO* caBio = BIO_new_mem_buf(tls.clientCaPem.data(), static_cast<int>(tls.clientCaPem.size()));
        X509* ca = PEM_read_bio_X509(caBio, nullptr, nullptr, nullptr);
        BIO_free(caBio);
        if (ca == nullptr) {
            SSL_CTX_free(ctx);
            throw std::runtime_error("cannot load the client CA");
        }
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca);
        // Adding the CA to the store is for verification, while this call names it to clients, so
        // they can choose a fitting certificate.
        SSL_CTX_add_client_CA(ctx, ca);
        X509_free(ca);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    // Only the value 12 has an effect, limiting connections to TLS 1.2 at most.
    if (tls.maxTlsVersion == 12)
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_alpn_select_cb(ctx, &AlpnSelect, nullptr);
    return ctx;
}

} // namespace

// Returns the first match. An absent header and an empty one both give an empty string; HasHeader
// tells them apart.
std::string FindHeader(const HeaderList& headers, std::string_view name)
{
    for (const auto& [n, v] : headers) {
        if (SameName(n, name))
            return v;
    }
    return {};
}

bool ReceivedRequest::HasHeader(std::string_view name) const
{
    return HasHeaderIn(headers, name);
}

// For "a=1&b", the name "a" gives "1" and "b" gives an empty string, as does a name that is
// absent. The first match counts, and values are returned as sent, without percent-decoding.
std::string ReceivedRequest::QueryParam(std::string_view name) const
{
    std::size_t i = 0;
    while (i <= query.size()) {
        const std::size_t end = std::min(query.find('&', i), query.size());
        std::string_view pair(query.data() + i, end - i);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
        i = end + 1;
    }
    return {};
}

HttpReply HttpReply::Text(int status, std::string body, std::string contentType)
{
    HttpReply r;
    r.status = status;
    r.headers.emplace_back("Content-Type", std::move(contentType));
    r.body = std::move(body);
    return r;
}

HttpReply HttpReply::Redirect(int status, std::string location)
{
    HttpReply r = Text(status, "redirect");
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// The pieces go out byte for byte, so they have to hold the status line, headers and framing
// themselves.
HttpReply HttpReply::Raw(std::vector<Piece> pieces, After after)
{
    HttpReply r;
    r.raw = true;
    r.rawPieces = std::move(pieces);
    r.after = after;
    return r;
}

// With no bytes queued, Flush goes straight to the stalled state: the request is read, and the
// connection stays open without an answer.
HttpReply HttpReply::Stall()
{
    return Raw({}, After::Stall);
}

// Each piece goes out as a chunk of its own. With holdOpen the final chunk is left out too, so the
// client sees a stream that is still running.
HttpReply HttpReply::EventStream(std::vector<Piece> pieces, bool holdOpen)
{
    HttpReply r;
    r.headers.emplace_back("Content-Type", "text/event-stream");
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.chunked = true;
    r.pieces = std::move(pieces);
    r.after = holdOpen ? After::Stall : After::KeepAlive;
    return r;
}

// Enqueue sends no final chunk for this reply, so it goes on until either side drops the
// connection.
HttpReply HttpReply::Endless(std::string chunk, std::string contentType)
{
    HttpReply r;
    r.headers.emplace_back("Content-Type", std::move(contentType));
    r.chunked = true;
    r.endlessChunk = std::move(chunk);
    return r;
}

std::string Base64Encode(const std::string& text)
{
    // EVP_EncodeBlock also writes a terminating zero, hence the extra byte. Five input bytes
    // reserve 4 * 2 + 1 = 9 and return n = 8, to which the string is then cut.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool BasicAuthMatches(const ReceivedRequest& request, const std::string& user, const std::string& password)
{
    return request.Header("Authorization") == "Basic " + Base64Encode(user + ":" + password);
}

// Gives 32 lower-case digits, the form that digest authentication hashes again and compares.
std::string Md5Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// ---------------------------------------------------------------------------
// The event loop.

struct HttpServer::Loop {
    // One stretch of bytes to send. Its delay counts from the moment it reaches the front of the
    // queue, so the delays of successive steps add up.
    struct Step {
        Step(Ms d, std::string b) : delay(d), bytes(std::move(b)) { }
        Ms delay{0};
        std::string bytes;
        bool started = false;
        Clock::time_point due{};
        std::size_t offset = 0;
    };

    // State of one client, used only by the loop thread. It lives on the heap because epoll and
    // the SSL object keep pointers to it or into it, which must stay valid while the vector of
    // connections grows.
    struct Conn {
        int fd = -1;
        SSL* ssl = nullptr;
        bool handshakeDone = false;
        // Set when OpenSSL waits for room to write, so that Run watches for that even before the
        // next step is due.
        bool tlsWantsWrite = false;
        std::uint64_t number = 0;
        std::string peerCommonName;
        std::string alpnOffered;
        std::string in;
        std::deque<Step> out;
        // True from Enqueue until the reply is fully sent. Meanwhile further requests wait in
        // `in`, which keeps the answers in order.
        bool replying = false;
        After after = After::KeepAlive;
        bool stalled = false;
        // Ends reading only; steps already queued are still sent.
        bool peerClosed = false;
        // Only a mark. Run erases the connection at the end of the turn, because `turn` and the
        // callers still hold pointers to it.
        bool dead = false;
        // Makes sure that a request gets one interim answer, although it is parsed again with each
        // arrival; reset when the request is complete.
        bool continueSent = false;
        std::uint32_t watched = 0; // events registered with epoll
        short ready = 0; // events of this turn of the loop
        // Reading at a set pace (ReadPace): when it started, what it read.
        bool paced = false;
        Clock::time_point pacedSince{};
        std::size_t pacedRead = 0;
        std::size_t burstLeft = 0; // of the burst being read (ReadPace::burstBytes)
        // Counts over all requests of the connection, for the comparison with
        // ReadPace::stopAfterBytes.
        std::size_t readTotal = 0;
        bool readingStopped = false;
        std::string endless; // a chunk frame written again whenever the rest is out

        ~Conn()
        {
            // SSL_set_fd leaves the descriptor with its owner, so freeing the SSL object does not
            // close it and the second step is needed.
            if (ssl != nullptr)
                SSL_free(ssl);
            if (fd >= 0)
                ::close(fd);
        }
    };

    enum class Parse { Incomplete, NeedContinue, Complete, Bad };

    HttpServer& server;
    int listenFd = -1;
    int wakeFd = -1;
    int epollFd = -1;
    SSL_CTX* ctx = nullptr;
    // Written by Stop on the caller's thread and read by the loop thread.
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<Conn>> conns;
    std::uint64_t connCounter = 0;
    // Guards `pace`, which SetReadPace changes while the loop runs.
    std::mutex paceMutex;
    ReadPace pace;
    std::atomic<bool> answerContinue{true};

    ReadPace Pace()
    {
        std::lock_guard<std::mutex> lock(paceMutex);
        return pace;
    }

    // How many bytes a connection may read now (SIZE_MAX: no pace).
    static std::size_t Allowance(Conn& c, const ReadPace& p, Clock::time_point now)
    {
        if (p.bytesPerSecond == 0) {
            // Forgetting the start makes a pace set later begin afresh, instead of counting the
            // unpaced time.
            c.paced = false;
            return SIZE_MAX;
        }
        if (!c.paced) {
            c.paced = true;
            c.pacedSince = now;
            c.pacedRead = 0;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - c.pacedSince).count();
        // A little ahead of the time (a burst, when reading in bursts), so the
        // first bytes are read at once; an idle time saves up no more than that.
        const std::size_t ahead =
            p.burstBytes > 0 ? p.burstBytes : std::min<std::size_t>(p.bytesPerSecond / 20 + 1, 16384);
        const auto due = static_cast<std::size_t>(static_cast<long double>(p.bytesPerSecond) * elapsed / 1e6) + ahead;
        // Limits the credit of an idle time. At 1000 bytes per second `ahead` is 1000 / 20 + 1 =
        // 51; after one idle second `due` is 1051, so pacedRead moves up to 1000 and 51 bytes may
        // be read, not 1051.
        if (due > c.pacedRead + ahead)
            c.pacedRead = due - ahead;
        const std::size_t allowance = due > c.pacedRead ? due - c.pacedRead : 0;
        if (p.burstBytes == 0)
            return allowance;
        // Waits until a whole burst is earned, then releases it, and Took counts it down. At 1000
        // bytes per second with bursts of 500, the first is read at once and the next half a
        // second later.
        if (c.burstLeft == 0 && allowance >= p.burstBytes)
            c.burstLeft = p.burstBytes;
        return c.burstLeft;
    }

    explicit Loop(HttpServer& s) : server(s) { }

    ~Loop()
    {
        conns.clear();
        // The constructor of HttpServer can throw before all descriptors exist, so each is
        // checked.
        if (listenFd >= 0)
            ::close(listenFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
        if (epollFd >= 0)
            ::close(epollFd);
        if (ctx != nullptr)
            SSL_CTX_free(ctx);
    }

    void Wake() const
    {
        // An eventfd takes exactly eight bytes. The write makes the descriptor readable, which
        // ends a waiting epoll_wait.
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    // Registers `fd` with epoll; `tag` comes back with its events.
    bool Watch(int fd, void* tag, std::uint32_t events) const
    {
        epoll_event ev{};
        ev.events = events;
        ev.data.ptr = tag;
        return ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
    }

    // Each turn looks at the state of every connection (no system call for
    // an unchanged one) but waits with epoll and serves only the connections
    // that have events or work of their own: with many idle keep-alive
    // connections a turn costs what the busy ones need.
    void Run()
    {
        // More than 1024 events at once are not lost: epoll is level-triggered here and reports
        // the rest on the next turn.
        std::vector<epoll_event> events(1024);
        std::vector<Conn*> turn;
        while (!stopping.load()) {
            const auto now = Clock::now();
            const ReadPace paceNow = Pace();
            // Upper limit of the wait in milliseconds; steps that fall due and paced reading
            // shorten it below.
            int timeout = 500;
            turn.clear();
            for (auto& c : conns) {
                std::uint32_t wanted = 0;
                if (c->ssl != nullptr && !c->handshakeDone) {
                    // During the handshake only the direction OpenSSL waits for is watched; a
                    // socket that is writable anyway would otherwise end each wait at once.
                    wanted = c->tlsWantsWrite ? EPOLLOUT : EPOLLIN;
                } else {
                    const std::size_t allowance = c->readingStopped ? 0 : Allowance(*c, paceNow, now);
                    if (!c->peerClosed && allowance > 0)
                        wanted |= EPOLLIN;
                    else if (!c->peerClosed && !c->readingStopped)
                        timeout = std::min(timeout, 5);
                    if (!c->out.empty()) {
                        Step& s = c->out.front();
                        if (!s.started) {
                            s.started = true;
                            s.due = now + s.delay;
                        }
                        // A TLS write that is blocked is continued as soon as the socket has room,
                        // whatever the due time.
                        if (s.due <= now || c->tlsWantsWrite) {
                            wanted |= EPOLLOUT;
                        } else {
                            // Rounded up: with 0.3 ms left, rounding down would give a wait of 0
                            // and a busy loop until the step is due.
                            const auto wait = std::chrono::ceil<Ms>(s.due - now).count();
                            timeout = std::min<int>(timeout, static_cast<int>(wait));
                        }
                    }
                }
                // Only a change costs a system call. Even with nothing wanted, epoll still reports
                // errors and hang-ups.
                if (wanted != c->watched) {
                    epoll_event ev{};
                    ev.events = wanted;
                    ev.data.ptr = c.get();
                    ::epoll_ctl(epollFd, EPOLL_CTL_MOD, c->fd, &ev);
                    c->watched = wanted;
                }
                c->ready = 0;
                // Served without an event: pending answers and requests,
                // and TLS, which may hold bytes the socket no longer shows.
                if (!c->out.empty() || !c->in.empty() || c->ssl != nullptr)
                    turn.push_back(c.get());
            }
            const int n = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), timeout);
            bool accept = false;
            for (int i = 0; i < n; ++i) {
                void* tag = events[static_cast<std::size_t>(i)].data.ptr;
                // The tags are addresses: those of the two descriptor fields stand for wake-ups
                // and new clients, any other is a Conn.
                if (tag == &wakeFd) {
                    std::uint64_t value;
                    // Reading resets the counter; otherwise the descriptor would stay readable and
                    // end the next waits at once.
                    [[maybe_unused]] ssize_t r = ::read(wakeFd, &value, sizeof value);
                } else if (tag == &listenFd) {
                    accept = true;
                } else {
                    auto* c = static_cast<Conn*>(tag);
                    // The opposite of the condition used above, so a connection already in `turn`
                    // is not added a second time.
                    if (c->ready == 0 && c->out.empty() && c->in.empty() && c->ssl == nullptr)
                        turn.push_back(c);
                    // On Linux the epoll bits for input, error and hang-up equal those of poll,
                    // which Service tests.
                    c->ready = static_cast<short>(events[static_cast<std::size_t>(i)].events);
                }
            }
            if (stopping.load())
                break;
            for (Conn* c : turn)
                Service(*c, c->ready);
            if (accept)
                AcceptAll();
            // Unwatched before the close: a copy of the descriptor in a child
            // process would keep it, and its events, in the epoll set.
            std::erase_if(conns, [this](const std::unique_ptr<Conn>& c) {
                if (c->dead)
                    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, c->fd, nullptr);
                return c->dead;
            });
        }
    }

    void AcceptAll()
    {
        // Takes all waiting clients until accept4 fails, normally because none is left. After
        // another error the listener stays readable and is tried again on the next turn.
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            server.accepted_.fetch_add(1);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const ReadPace paceNow = Pace();
            if (paceNow.bytesPerSecond > 0) {
                // A small kernel buffer makes the slow reading visible to the peer; a large one
                // would go on taking its bytes.
                int size = paceNow.receiveBuffer > 0 ? static_cast<int>(paceNow.receiveBuffer) : 16384;
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            }
            auto conn = std::make_unique<Conn>();
            conn->fd = fd;
            conn->number = ++connCounter;
            if (ctx != nullptr) {
                conn->ssl = SSL_new(ctx);
                SSL_set_fd(conn->ssl, fd);
                // AlpnSelect writes the offered protocols to this string during the handshake.
                SSL_set_app_data(conn->ssl, &conn->alpnOffered);
                SSL_set_accept_state(conn->ssl);
            }
            // Moving the unique_ptr into the vector does not move the Conn, so this reference
            // stays valid.
            Conn& c = *conn;
            conns.push_back(std::move(conn));
            c.watched = EPOLLIN;
            if (!Watch(fd, &c, c.watched))
                c.dead = true;
            // No events are known yet: with TLS this starts the handshake, without it the first
            // bytes are left to the next turn.
            Service(c, 0);
        }
    }

    // Takes a connection as far as it goes without blocking: handshake, reading, then answering
    // and sending. Whatever stops it is kept in the Conn, and Run derives from that what to wait
    // for.
    void Service(Conn& c, short revents)
    {
        if (c.dead)
            return;
        if (c.ssl != nullptr && !c.handshakeDone) {
            // SSL_get_error also looks at the error queue of the thread, so an old entry, even
            // from another connection, would falsify its result.
            ERR_clear_error();
            const int r = SSL_do_handshake(c.ssl);
            if (r != 1) {
                const int err = SSL_get_error(c.ssl, r);
                if (err == SSL_ERROR_WANT_READ)
                    c.tlsWantsWrite = false;
                else if (err == SSL_ERROR_WANT_WRITE)
                    c.tlsWantsWrite = true;
                else
                    c.dead = true;
                return;
            }
            c.handshakeDone = true;
            c.tlsWantsWrite = false;
            if (X509* peer = SSL_get1_peer_certificate(c.ssl)) {
                char cn[256] = {};
                X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
                c.peerCommonName = cn;
                // SSL_get1_peer_certificate hands over a reference, which has to be released here.
                X509_free(peer);
            }
            revents |= POLLIN; // data may already sit behind the handshake
        }
        if (!c.peerClosed && (revents & (POLLIN | POLLHUP | POLLERR)))
            ReadAvailable(c);
        // Each round can answer one request and start on the next one already received. It ends
        // when neither the reply state nor the input changed; the limit of 64 keeps one busy
        // client from holding up the others.
        for (int rounds = 0; rounds < 64 && !c.dead; ++rounds) {
            const bool wasReplying = c.replying;
            const std::size_t before = c.in.size();
            DispatchReady(c);
            Flush(c);
            if (c.replying == wasReplying && c.in.size() == before)
                break;
        }
        // After the peer's close, queued answers are sent first. A stalled connection has none and
        // goes away here.
        if (!c.dead && c.peerClosed && c.out.empty())
            c.dead = true;
    }

    // Notes `n` bytes read; false when the pace says to read no more.
    bool Took(Conn& c, std::size_t n, const ReadPace& p)
    {
        c.readTotal += n;
        if (c.paced)
            c.pacedRead += n;
        // Limited to what is left, because the unsigned counter would wrap around below zero.
        c.burstLeft -= std::min(c.burstLeft, n);
        server.bytesRead_.fetch_add(n);
        if (p.stopAfterBytes == 0 || c.readTotal < p.stopAfterBytes)
            return true;
        // With holdAtStop the connection stays open but is no longer read, so a peer that goes on
        // sending finds its buffers filling up.
        if (p.holdAtStop) {
            c.readingStopped = true;
        } else {
            c.dead = true; // closed with bytes unread: the peer gets a reset
            c.out.clear();
        }
        return false;
    }

    void ReadAvailable(Conn& c)
    {
        char buffer[16384];
        const ReadPace p = Pace();
        for (;;) {
            if (c.readingStopped || c.dead)
                return;
            // Worked out again before each read, since the bytes just taken use up the allowance.
            const std::size_t allowance = std::min(Allowance(c, p, Clock::now()), sizeof buffer);
            if (allowance == 0)
                return;
            if (c.ssl != nullptr) {
                ERR_clear_error();
                const int n = SSL_read(c.ssl, buffer, static_cast<int>(allowance));
                if (n > 0) {
                    c.in.append(buffer, static_cast<std::size_t>(n));
                    if (!Took(c, static_cast<std::size_t>(n), p))
                        return;
                    continue;
                }
                const int err = SSL_get_error(c.ssl, n);
                if (err == SSL_ERROR_WANT_READ)
                    return;
                // TLS can need to write before it can read on; Run then waits for room in the
                // socket.
                if (err == SSL_ERROR_WANT_WRITE) {
                    c.tlsWantsWrite = true;
                    return;
                }
                c.peerClosed = true; // close_notify, EOF or a failed record
                return;
            }
            const ssize_t n = ::recv(c.fd, buffer, allowance, 0);
            if (n > 0) {
                c.in.append(buffer, static_cast<std::size_t>(n));
                if (!Took(c, static_cast<std::size_t>(n), p))
                    return;
                continue;
            }
            if (n == 0) {
                c.peerClosed = true;
                return;
            }
            if (errno == EINTR)
                continue;
            // EAGAIN only means that nothing more has arrived yet. Other errors count as the end
            // of the input.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                c.peerClosed = true;
            return;
        }
    }

    // Parses one request at the front of `c.in`.
    Parse TryParse(Conn& c, ReceivedRequest& req, std::size_t& consumed)
    {
        // Each call starts again from the front of the buffer and keeps nothing between calls;
        // `consumed` counts only with Complete. A head that has not ended after 65536 bytes is
        // refused.
        const std::size_t headEnd = c.in.find("\r\n\r\n");
        if (headEnd == std::string::npos)
            return c.in.size() > 65536 ? Parse::Bad : Parse::Incomplete;
        // These views point into c.in, which must not change while the head is parsed.
        const std::string_view head(c.in.data(), headEnd);
        const std::size_t lineEnd = head.find("\r\n");
        const std::string_view requestLine = head.substr(0, lineEnd);
        const std::size_t sp1 = requestLine.find(' ');
        // A missing first space is carried over as npos, so the one check below catches either
        // missing space.
        const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
        if (sp2 == std::string_view::npos)
            return Parse::Bad;
        req.method = std::string(requestLine.substr(0, sp1));
        req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
        req.version = std::string(requestLine.substr(sp2 + 1));
        req.headers.clear();
        std::size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            std::size_t end = head.find("\r\n", pos);
            if (end == std::string_view::npos)
                end = head.size();
            const std::string_view line = head.substr(pos, end - pos);
            const std::size_t colon = line.find(':');
            // A line without a colon is skipped. Values lose their surrounding blanks, names are
            // kept as sent.
            if (colon != std::string_view::npos)
                req.headers.emplace_back(std::string(line.substr(0, colon)), Trim(line.substr(colon + 1)));
            pos = end + 2;
        }

        std::string target = req.target;
        if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
            const std::size_t authority = target.find("//") + 2;
            const std::size_t slash = target.find('/', authority);
            target = slash == std::string::npos ? "/" : target.substr(slash);
        }
        const std::size_t q = target.find('?');
        req.path = target.substr(0, q);
        req.query = q == std::string::npos ? std::string() : target.substr(q + 1);

        const std::size_t bodyStart = headEnd + 4;
        req.body.clear();
        if (SameName(req.Header("Transfer-Encoding"), "chunked")) {
            std::size_t p = bodyStart;
            for (;;) {
                const std::size_t le = c.in.find("\r\n", p);
                // No complete size line has arrived. A client that sent Expect may be waiting for
                // permission to send the body, so that case is reported separately.
                if (le == std::string::npos)
                    return NeedsContinue(req) ? Parse::NeedContinue : Parse::Incomplete;
                // The number ends at the first character that is not a hexadecimal digit, so an
                // extension after ';' is ignored.
                const std::uint64_t size = std::strtoull(c.in.c_str() + p, nullptr, 16);
                p = le + 2;
                if (size == 0) {
                    // Trailer lines up to an empty line.
                    for (;;) {
                        const std::size_t te = c.in.find("\r\n", p);
                        if (te == std::string::npos)
                            return Parse::Incomplete;
                        // For "0\r\n\r\n" the line after the size is empty at once. Trailer lines
                        // before it are passed over and not added to the headers.
                        const bool empty = te == p;
                        p = te + 2;
                        if (empty)
                            break;
                    }
                    consumed = p;
                    break;
                }
                // The chunk must be there in full with its closing line break, which the 2 stands
                // for.
                if (c.in.size() < p + size + 2)
                    return Parse::Incomplete;
                req.body.append(c.in, p, size);
                p += size + 2;
            }
        } else {
            // A missing or non-numeric length counts as no body.
            const std::uint64_t length = ParseNumber(Trim(req.Header("Content-Length")), 0);
            if (c.in.size() - bodyStart < length)
                return NeedsContinue(req) ? Parse::NeedContinue : Parse::Incomplete;
            req.body = c.in.substr(bodyStart, length);
            consumed = bodyStart + length;
        }
        // Holds the request as it came over the wire, chunk framing and trailers included, unlike
        // req.body.
        req.raw = c.in.substr(0, consumed);
        return Parse::Complete;
    }

    static bool NeedsContinue(const ReceivedRequest& req) { return SameName(req.Header("Expect"), "100-continue"); }

    void DispatchReady(Conn& c)
    {
        // Enqueue sets `replying`, so one request is taken per call; Service calls again once its
        // reply is out.
        while (!c.dead && !c.replying && !c.stalled && !c.in.empty()) {
            ReceivedRequest req;
            std::size_t consumed = 0;
            const Parse p = TryParse(c, req, consumed);
            if (p == Parse::Incomplete)
                return;
            if (p == Parse::NeedContinue) {
                // With SetAnswerContinue(false) nothing is sent, and the server simply waits for a
                // client that sends its body without being told to.
                if (!c.continueSent && answerContinue.load()) {
                    c.continueSent = true;
                    c.out.push_back(Step(Ms(0), "HTTP/1.1 100 Continue\r\n\r\n"));
                }
                return;
            }
            if (p == Parse::Bad) {
                // After a malformed head the start of the next request is unknown, so the rest is
                // dropped and the connection closes after the 400.
                c.in.clear();
                ReceivedRequest bad;
                HttpReply reply = HttpReply::Text(400, "bad request");
                reply.after = After::Close;
                Enqueue(c, bad, reply);
                return;
            }
            c.in.erase(0, consumed);
            c.continueSent = false;
            req.connection = c.number;
            req.clientCertCommonName = c.peerCommonName;
            req.alpnOffered = c.alpnOffered;
            // Recorded before the handler runs, so WaitForRequests can return while the reply is
            // still being made.
            server.Record(req);
            // The handler runs on the loop thread. A slow one delays all connections, and it must
            // not call Stop, which waits for this very thread.
            const HttpReply reply = server.Dispatch(req);
            Enqueue(c, req, reply);
        }
    }

    // Turns a reply into steps for Flush: first the head, then the body in the framing the reply
    // asks for.
    void Enqueue(Conn& c, const ReceivedRequest& req, const HttpReply& reply)
    {
        c.replying = true;
        // Raw replies skip everything below: no headers are added, and neither the method nor the
        // version of the request matters.
        if (reply.raw) {
            for (const Piece& p : reply.rawPieces)
                c.out.push_back(Step(p.delay, p.bytes));
            c.after = reply.after;
            return;
        }
        const bool isHead = req.method == "HEAD";
        // Replies with these status codes have no body in HTTP, so they get neither framing
        // headers nor body steps.
        const bool bodyAllowed = !(reply.status < 200 || reply.status == 204 || reply.status == 304);
        std::size_t bodySize = reply.body.size();
        // Pieces take the place of `body`, so the announced length has to be their sum.
        if (!reply.pieces.empty()) {
            bodySize = 0;
            for (const Piece& p : reply.pieces)
                bodySize += p.bytes.size();
        }
        std::string head = "HTTP/1.1 " + std::to_string(reply.status);
        if (!reply.noReason)
            head += " " + (reply.reason.empty() ? std::string(ReasonPhrase(reply.status)) : reply.reason);
        head += "\r\n";
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        bool closeDelimited = false;
        if (bodyAllowed) {
            if (reply.chunked) {
                head += "Transfer-Encoding: chunked\r\n";
            } else if (reply.contentLength) {
                // A length set by the handler is left as it is, so a test can announce one that
                // differs from the body.
                if (!HasHeaderIn(reply.headers, "Content-Length"))
                    head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
            } else if (!HasHeaderIn(reply.headers, "Content-Length")) {
                // With neither a length nor chunks, only closing the connection tells the client
                // where the body ends.
                closeDelimited = true;
            }
        }
        After after = reply.after;
        // Only KeepAlive is changed to Close here; a reply that asks for Stall keeps it even if
        // the client wants the connection closed.
        if (after == After::KeepAlive &&
            (closeDelimited || SameName(req.Header("Connection"), "close") || req.version == "HTTP/1.0"))
            after = After::Close;
        if (after == After::Close && !HasHeaderIn(reply.headers, "Connection"))
            head += "Connection: close\r\n";
        head += "\r\n";
        c.after = after;
        c.out.push_back(Step(reply.headDelay, std::move(head)));
        // A HEAD request gets the headers of the full reply, the length included, but no body.
        if (isHead || !bodyAllowed)
            return;
        if (!reply.endlessChunk.empty()) {
            if (!reply.body.empty())
                c.out.push_back(Step(Ms(0), ChunkFrame(reply.body)));
            // Flush queues this frame again whenever the queue runs empty, so the reply does not
            // reach its `after` action.
            c.endless = ChunkFrame(reply.endlessChunk);
            return;
        }
        if (reply.pieces.empty()) {
            if (reply.chunked) {
                std::string framed;
                // Without a chunkSize the whole body becomes one chunk. With 1000, a body of 2500
                // bytes is cut into 1000, 1000 and 500.
                const std::size_t step =
                    reply.chunkSize > 0 ? reply.chunkSize : std::max<std::size_t>(1, reply.body.size());
                for (std::size_t i = 0; i < reply.body.size(); i += step)
                    framed += ChunkFrame(reply.body.substr(i, step));
                framed += "0\r\n\r\n";
                c.out.push_back(Step(Ms(0), std::move(framed)));
            } else if (!reply.body.empty()) {
                c.out.push_back(Step(Ms(0), reply.body));
            }
            return;
        }
        for (const Piece& p : reply.pieces) {
            // An empty chunk would end the body early. The delay of a skipped piece is dropped
            // with it.
            if (reply.chunked && p.bytes.empty())
                continue;
            c.out.push_back(Step(p.delay, reply.chunked ? ChunkFrame(p.bytes) : p.bytes));
        }
        // A stalled stream gets no final chunk, so the client goes on waiting for more.
        if (reply.chunked && after != After::Stall)
            c.out.push_back(Step(Ms(0), "0\r\n\r\n"));
    }

    void Flush(Conn& c)
    {
        while (!c.dead && !c.out.empty()) {
            Step& s = c.out.front();
            const auto now = Clock::now();
            // Run and Flush both start the clock of a step, whichever sees it first at the front.
            // Three pieces of 20 ms each therefore leave after about 20, 40 and 60 ms.
            if (!s.started) {
                s.started = true;
                s.due = now + s.delay;
            }
            if (s.due > now)
                return;
            while (s.offset < s.bytes.size()) {
                const char* data = s.bytes.data() + s.offset;
                const std::size_t left = s.bytes.size() - s.offset;
                if (c.ssl != nullptr) {
                    ERR_clear_error();
                    // SSL_write takes an int, so one call is limited to 1 MiB; the loop sends the
                    // rest.
                    const int n = SSL_write(c.ssl, data, static_cast<int>(std::min<std::size_t>(left, 1 << 20)));
                    if (n > 0) {
                        s.offset += static_cast<std::size_t>(n);
                        c.tlsWantsWrite = false;
                        continue;
                    }
                    const int err = SSL_get_error(c.ssl, n);
                    if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
                        // Either direction can block a TLS write. The step stays at the front with
                        // its offset, and the next call goes on from there.
                        c.tlsWantsWrite = err == SSL_ERROR_WANT_WRITE;
                        return;
                    }
                    c.dead = true;
                    return;
                }
                const ssize_t n = ::send(c.fd, data, left, MSG_NOSIGNAL);
                if (n > 0) {
                    s.offset += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                // The socket buffer is full. This return is also what gives the other connections
                // a turn during an endless reply.
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return;
                c.dead = true;
                return;
            }
            c.out.pop_front();
            if (c.out.empty() && !c.endless.empty())
                c.out.push_back(Step(Ms(0), c.endless));
        }
        // Without a reply under way, only a 100 Continue was sent, and `after` still belongs to an
        // earlier reply.
        if (c.dead || !c.out.empty() || !c.replying)
            return;
        switch (c.after) {
        case After::KeepAlive: c.replying = false; break;
        case After::Close:
            // The TLS closing message has to go out before the write side of the socket is shut.
            if (c.ssl != nullptr)
                SSL_shutdown(c.ssl);
            ::shutdown(c.fd, SHUT_WR);
            c.dead = true;
            break;
        // DispatchReady ignores a stalled connection, so later requests on it are read but not
        // answered.
        case After::Stall: c.stalled = true; break;
        }
    }
};

// ---------------------------------------------------------------------------

HttpServer::HttpServer(HttpServerOptions options) : options_(std::move(options))
{
    // Clients in this process that honour NO_PROXY then reach the server directly, even where a
    // proxy is configured.
    EnsureLoopbackNoProxy();
    // Flush passes MSG_NOSIGNAL to send, but SSL_write has no such option, so a client that hangs
    // up would otherwise end the process.
    std::signal(SIGPIPE, SIG_IGN);

    // From here on the loop owns all descriptors, so its destructor closes them if a later step
    // throws.
    loop_ = std::make_unique<Loop>(*this);
    if (options_.tls)
        loop_->ctx = MakeServerContext(*options_.tls);
    loop_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    loop_->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    const int family = options_.ipv6 ? AF_INET6 : AF_INET;
    loop_->listenFd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (loop_->listenFd < 0 || loop_->wakeFd < 0)
        throw std::runtime_error("cannot create the server sockets");
    int one = 1;
    ::setsockopt(loop_->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int bound;
    if (options_.ipv6) {
        sockaddr_in6 addr{};
        // The port stays 0, so the system picks a free one, which getsockname reads back. Servers
        // in parallel tests do not collide this way.
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        bound = ::bind(loop_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(loop_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin6_port);
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = ::bind(loop_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(loop_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    if (bound != 0 || ::listen(loop_->listenFd, 512) != 0)
        throw std::runtime_error("cannot listen on loopback");
    // The addresses of the fields serve as the tags that Run compares with.
    if (loop_->epollFd < 0 || !loop_->Watch(loop_->wakeFd, &loop_->wakeFd, EPOLLIN) ||
        !loop_->Watch(loop_->listenFd, &loop_->listenFd, EPOLLIN))
        throw std::runtime_error("cannot watch the server sockets");
    // Started last, so the thread finds the context and the descriptors fully set up.
    thread_ = std::thread([this] { loop_->Run(); });
}

HttpServer::~HttpServer()
{
    Stop();
}

// Applies to open connections too. The wake-up ends the current wait, so the new pace does not
// have to wait for the timeout. After Stop the call does nothing.
void HttpServer::SetReadPace(ReadPace pace)
{
    if (!loop_)
        return;
    {
        std::lock_guard<std::mutex> lock(loop_->paceMutex);
        loop_->pace = pace;
    }
    loop_->Wake();
}

void HttpServer::SetAnswerContinue(bool answer)
{
    if (loop_)
        loop_->answerContinue = answer;
}

// May be called again; later calls find loop_ empty. The flag is set before the wake-up so that
// the loop sees it, and the loop is freed only after the join, since its thread uses it until
// then.
void HttpServer::Stop()
{
    if (!loop_)
        return;
    loop_->stopping.store(true);
    loop_->Wake();
    if (thread_.joinable())
        thread_.join();
    loop_.reset();
}

std::string HttpServer::BaseUrl() const
{
    const std::string scheme = options_.tls ? "https://" : "http://";
    const std::string host = options_.ipv6 ? "[::1]" : "127.0.0.1";
    return scheme + host + ":" + std::to_string(port_);
}

std::string HttpServer::Url(std::string_view pathAndQuery) const
{
    return BaseUrl() + std::string(pathAndQuery);
}

// Uses the name instead of the address, so the client has to resolve it to the address family the
// server listens on.
std::string HttpServer::LocalhostUrl(std::string_view pathAndQuery) const
{
    return std::string(options_.tls ? "https://" : "http://") + "localhost:" + std::to_string(port_) +
        std::string(pathAndQuery);
}

// A second handler for the same path replaces the first. An exact path wins over any prefix in
// Dispatch.
void HttpServer::Route(const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(handler);
}

void HttpServer::RoutePrefix(const std::string& prefix, Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(prefixRoutes_, [&](const auto& r) { return r.first == prefix; });
    prefixRoutes_.emplace_back(prefix, std::move(handler));
}

// Dispatch asks the fallback before the built-in routes, so setting one hides them.
void HttpServer::SetFallback(Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fallback_ = std::move(handler);
}

// Returns a copy, because the loop thread may add requests as soon as the lock is released.
std::vector<ReceivedRequest> HttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

ReceivedRequest HttpServer::LastRequest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.empty() ? ReceivedRequest{} : requests_.back();
}

std::size_t HttpServer::RequestCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

// Returns false when the time runs out first. `count` is the total since the start or the last
// ClearRecords, not the number of new requests.
bool HttpServer::WaitForRequests(std::size_t count, Ms timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Resets the count of accepted connections too, but connection numbers in later requests go on
// rising.
void HttpServer::ClearRecords()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    accepted_.store(0);
}

void HttpServer::Record(const ReceivedRequest& request)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    recorded_.notify_all();
}

// Looks in this order: exact path, longest prefix, fallback, built-in routes, 404. The handler is
// copied under the lock but run without it, so it may itself call Route or Requests, which take
// the same lock.
HttpReply HttpServer::Dispatch(const ReceivedRequest& request)
{
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = routes_.find(request.path); it != routes_.end()) {
            handler = it->second;
        } else {
            std::size_t best = 0;
            for (const auto& [prefix, h] : prefixRoutes_) {
                // With "/a" and "/a/b" registered, "/a/b/c" goes to the second, in whatever order
                // they were added. The >= also lets an empty prefix match.
                if (request.path.rfind(prefix, 0) == 0 && prefix.size() >= best) {
                    best = prefix.size();
                    handler = h;
                }
            }
            if (!handler)
                handler = fallback_;
        }
    }
    try {
        if (handler)
            return handler(request);
        if (options_.builtinRoutes)
            return Builtin(request);
    } catch (const std::exception& e) {
        // An exception that left the loop thread would end the whole test program, so it becomes a
        // reply that shows its text.
        return HttpReply::Text(500, std::string("handler failed: ") + e.what());
    }
    return HttpReply::Text(404, "not found");
}

// `parts` holds the scheme, the user and the password from the path; Builtin has checked that
// there are three.
HttpReply HttpServer::AuthRoute(const ReceivedRequest& req, const std::vector<std::string>& parts)
{
    if (parts[0] == "basic-auth") {
        if (BasicAuthMatches(req, parts[1], parts[2]))
            return HttpReply::Text(200, "authenticated");
        HttpReply r = HttpReply::Text(401, "unauthorized");
        r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"tavix-test\"");
        return r;
    }
    static const std::string kRealm = "tavix-test";
    const std::string auth = req.Header("Authorization");
    if (auth.rfind("Digest ", 0) == 0) {
        auto p = ParseAuthParams(std::string_view(auth).substr(7));
        bool knownNonce;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A nonce stays listed after use, so a client may send it again with later requests.
            knownNonce = std::find(digestNonces_.begin(), digestNonces_.end(), p["nonce"]) != digestNonces_.end();
        }
        const std::string ha1 = Md5Hex(parts[1] + ":" + kRealm + ":" + parts[2]);
        const std::string ha2 = Md5Hex(req.method + ":" + p["uri"]);
        const std::string expected =
            Md5Hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":" + p["qop"] + ":" + ha2);
        // All parts must fit: a nonce issued here, the user and realm, the full target with its
        // query, and the response hash computed from the password.
        if (knownNonce && p["username"] == parts[1] && p["realm"] == kRealm && p["uri"] == req.target &&
            p["qop"] == "auth" && p["response"] == expected)
            return HttpReply::Text(200, "authenticated");
    }
    // Missing and wrong credentials both end here and get a new challenge with a fresh nonce.
    const std::string nonce = RandomHex(16);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        digestNonces_.push_back(nonce);
    }
    HttpReply r = HttpReply::Text(401, "unauthorized");
    r.headers.emplace_back("WWW-Authenticate",
                           "Digest realm=\"" + kRealm + "\", qop=\"auth\", nonce=\"" + nonce + "\", opaque=\"" +
                               RandomHex(8) + "\", algorithm=MD5");
    return r;
}

HttpReply HttpServer::Builtin(const ReceivedRequest& req)
{
    const std::vector<std::string> parts = SplitPath(req.path);
    const std::string first = parts.empty() ? std::string() : parts[0];
    // Reads a number from the path; a missing part or one that is not a number gives the fallback.
    auto number = [&](std::size_t i, std::uint64_t fallback) {
        return i < parts.size() ? ParseNumber(parts[i], fallback) : fallback;
    };

    if (req.path == "/hello")
        return HttpReply::Text(200, "hello");
    // Returns the request exactly as received, so a test can check the headers and framing its
    // client sent.
    if (req.path == "/echo")
        return HttpReply::Text(200, req.raw);
    if (req.path == "/echo-body") {
        const std::string type = req.Header("Content-Type");
        return HttpReply::Text(200, req.body, type.empty() ? "application/octet-stream" : type);
    }
    if (first == "status" && parts.size() == 2) {
        const int status = static_cast<int>(number(1, 500));
        return HttpReply::Text(status, "status " + std::to_string(status));
    }
    if (first == "redirect" && parts.size() == 2) {
        // /redirect/3 leads to /redirect/2, /redirect/1 and /redirect/0, which answers 200: three
        // redirects in all.
        const std::uint64_t left = number(1, 0);
        if (left == 0)
            return HttpReply::Text(200, "redirected");
        return HttpReply::Redirect(302, "/redirect/" + std::to_string(left - 1));
    }
    if (req.path == "/redirect-to") {
        const int status = static_cast<int>(ParseNumber(req.QueryParam("status"), 302));
        return HttpReply::Redirect(status, req.QueryParam("location"));
    }
    if (first == "bytes" && parts.size() == 2) {
        // The letters repeat every 26 bytes, so a client can work out the expected content from
        // the length alone. The chunked route uses the same pattern.
        std::string body(number(1, 0), '\0');
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>('a' + i % 26);
        return HttpReply::Text(200, std::move(body), "application/octet-stream");
    }
    if (first == "chunked" && parts.size() == 2) {
        std::string body(number(1, 0), '\0');
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>('a' + i % 26);
        HttpReply r = HttpReply::Text(200, std::move(body), "application/octet-stream");
        r.chunked = true;
        r.chunkSize = 1000;
        return r;
    }
    // /slow/10 sends ten single bytes 50 ms apart, about half a second in all. The length is known
    // beforehand, so the client sees Content-Length: 10 at once.
    if (first == "slow" && parts.size() == 2) {
        HttpReply r = HttpReply::Text(200, "");
        const Ms delay(ParseNumber(req.QueryParam("delay"), 50));
        for (std::uint64_t i = 0; i < number(1, 0); ++i)
            r.pieces.push_back(Piece{delay, "x"});
        return r;
    }
    if (req.path == "/stall")
        return HttpReply::Stall();
    // Announces 100 bytes, sends 10 and falls silent, so the client is left waiting in the middle
    // of a body.
    if (req.path == "/stall-body")
        return HttpReply::Raw({Piece{Ms(0), "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}}, After::Stall);
    if (req.path == "/close") {
        HttpReply r = HttpReply::Text(200, "closed");
        // Leaves the length out, so the client has to take the close as the end of the body.
        r.contentLength = false;
        r.after = After::Close;
        return r;
    }
    // The count is checked here because AuthRoute reads the user and password without checking
    // again.
    if ((first == "basic-auth" || first == "digest-auth") && parts.size() == 3)
        return AuthRoute(req, parts);
    if (req.path == "/events") {
        return HttpReply::EventStream({
            Piece{Ms(20), "data: one\n\n"},
            Piece{Ms(20), "event: update\ndata: two\n\n"},
            Piece{Ms(20), "id: 3\ndata: three\n\n"},
        });
    }
    return HttpReply::Text(404, "not found");
}

} // namespace tavix_test
