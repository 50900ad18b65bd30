/*
 * Builds DNS replies from a table and serves them over UDP from one background thread. The record
 * builders turn their arguments into wire-form data, which Add stores under a lower-cased name and
 * query type. Start binds the socket and launches Loop, which passes each datagram to Answer and
 * sends the result at once or after the entry's delay. The mutex guards the table, shared by Add
 * and the thread. Stop wakes the thread through a pipe and joins it before closing the
 * descriptors.
 */
#include "DnsResponder.h"
#include "TavixCanvas/StringUtil.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace tavix_test {
namespace {

using TavixCanvas::AsciiLower;

// High byte first, the network order DNS uses: 300 becomes 0x01 0x2c.
void Put16(std::string& out, std::uint16_t v)
{
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
}

void Put32(std::string& out, std::uint32_t v)
{
    Put16(out, static_cast<std::uint16_t>(v >> 16));
    Put16(out, static_cast<std::uint16_t>(v & 0xffff));
}

// Writes each label behind a length byte and ends with a zero byte: "dns.google" becomes 3 dns 6
// google 0, 12 bytes. An empty name gives just the zero byte. Labels must be at most 63 bytes,
// since larger length bytes mean something else on the wire.
std::string EncodeName(const std::string& name)
{
    std::string out;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        out += static_cast<char>(dot - start);
        out += name.substr(start, dot - start);
        start = dot + 1;
    }
    out += '\0';
    return out;
}

// Reads the question name at offset 12; returns the offset after it, 0 on error.
std::size_t ReadName(const std::string& msg, std::size_t pos, std::string& name)
{
    name.clear();
    while (pos < msg.size()) {
        const auto len = static_cast<unsigned char>(msg[pos++]);
        if (len == 0)
            return pos;
        // A length above 63 is a compression pointer or a reserved form, neither of which is
        // followed here; the second test keeps the label inside the message.
        if (len > 63 || pos + len > msg.size())
            return 0;
        if (!name.empty())
            name += '.';
        name += msg.substr(pos, len);
        pos += len;
    }
    return 0;
}

} // namespace

// inet_pton already stores network byte order, so the four bytes go into the record unchanged.
DnsResponder::Record DnsResponder::A(const std::string& ip)
{
    in_addr a{};
    inet_pton(AF_INET, ip.c_str(), &a);
    return Record{1, std::string(reinterpret_cast<const char*>(&a), 4), {}};
}

DnsResponder::Record DnsResponder::AAAA(const std::string& ip)
{
    in6_addr a{};
    inet_pton(AF_INET6, ip.c_str(), &a);
    return Record{28, std::string(reinterpret_cast<const char*>(&a), 16), {}};
}

// The preference precedes the host. Names inside record data are written in full, without
// compression pointers, so the data does not depend on its position in a reply.
DnsResponder::Record DnsResponder::MX(std::uint16_t preference, const std::string& host)
{
    std::string r;
    Put16(r, preference);
    r += EncodeName(host);
    return Record{15, r, {}};
}

DnsResponder::Record DnsResponder::TXT(const std::vector<std::string>& strings)
{
    std::string r;
    for (const auto& s : strings) {
        // One byte holds the length, so each string may have at most 255 bytes.
        r += static_cast<char>(s.size());
        r += s;
    }
    return Record{16, r, {}};
}

DnsResponder::Record DnsResponder::SRV(std::uint16_t priority, std::uint16_t weight, std::uint16_t port,
                                       const std::string& target)
{
    std::string r;
    Put16(r, priority);
    Put16(r, weight);
    Put16(r, port);
    r += EncodeName(target);
    return Record{33, r, {}};
}

DnsResponder::Record DnsResponder::NS(const std::string& host)
{
    return Record{2, EncodeName(host), {}};
}

// A non-empty owner lets one entry hold a chain, where a later record belongs to an earlier
// record's target instead of the question's name.
DnsResponder::Record DnsResponder::CNAME(const std::string& target, const std::string& owner)
{
    return Record{5, EncodeName(target), owner};
}

DnsResponder::Record DnsResponder::PTR(const std::string& host)
{
    return Record{12, EncodeName(host), {}};
}

DnsResponder::Record DnsResponder::SOA(const std::string& mname, const std::string& rname, std::uint32_t serial,
                                       std::uint32_t refresh, std::uint32_t retry, std::uint32_t expire,
                                       std::uint32_t minimum)
{
    std::string r = EncodeName(mname) + EncodeName(rname);
    // The five numbers follow the two names in this fixed order, 20 bytes in all.
    for (std::uint32_t v : {serial, refresh, retry, expire, minimum})
        Put32(r, v);
    return Record{6, r, {}};
}

// Replaces an existing entry for the same name and type, and may be called while the thread is
// answering. Give the name without a trailing dot, because names read from queries have none.
void DnsResponder::Add(const std::string& name, std::uint16_t qtype, Entry entry)
{
    std::lock_guard<std::mutex> lock(mutex_);
    table_[{AsciiLower(name), qtype}] = std::move(entry);
}

// An IPv6 address gets brackets to keep its colons apart from the port's, as in [::1]:5353.
// Address and port are filled in by a successful Start.
std::string DnsResponder::ServerText() const
{
    if (address_.find(':') != std::string::npos)
        return "[" + address_ + "]:" + std::to_string(port_);
    return address_ + ":" + std::to_string(port_);
}

// Call Stop before starting again: assigning a new thread over a running one terminates the
// program.
bool DnsResponder::Start(const std::string& address, std::uint16_t port)
{
    const bool v6 = address.find(':') != std::string::npos;
    fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    // Room for bursts of queries: a full buffer drops them and the client waits for its retry.
    const int bufferBytes = 8 << 20;
    // The forced form may exceed the system's limit but needs a privilege; without it the plain
    // option asks for as much as the limit allows.
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    // After binding port 0, getsockname replaces the zero in ss with the port the system chose,
    // which port_ then takes.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    address_ = address;
    // Started last, because Loop uses the socket and the pipe without a lock.
    thread_ = std::thread([this] { Loop(); });
    return true;
}

// Does nothing if no thread runs, so the destructor may follow an explicit call. Delayed replies
// not yet sent are dropped.
void DnsResponder::Stop()
{
    if (!thread_.joinable())
        return;
    const char b = 1;
    (void)!write(stopPipe_[1], &b, 1);
    // Joining first keeps the thread from polling descriptors that are closed or already reused.
    thread_.join();
    close(fd_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
    fd_ = -1;
}

// Returns the whole reply, or an empty string when nothing is to be sent: for a query too short or
// unreadable, or a Silent entry.
std::string DnsResponder::Answer(const std::string& query)
{
    if (query.size() < 12)
        return {};
    std::string name;
    const std::size_t end = ReadName(query, 12, name);
    // The name must be followed by four bytes, the query's type and class.
    if (end == 0 || end + 4 > query.size())
        return {};
    const auto qtype = static_cast<std::uint16_t>((static_cast<unsigned char>(query[end]) << 8) |
                                                  static_cast<unsigned char>(query[end + 1]));
    Entry entry;
    bool found = false;
    {
        // The entry is copied so that the reply can be built without holding the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = table_.find({AsciiLower(name), qtype});
        if (it != table_.end()) {
            entry = it->second;
            found = true;
        }
    }
    if (!found)
        entry.mode = Mode::NxDomain;
    if (entry.mode == Mode::Silent)
        return {};

    std::string out = query.substr(0, 2); // id
    // The client's recursion-desired bit is echoed: with it set, the first flag byte becomes 0x85.
    const unsigned char rd = static_cast<unsigned char>(query[2]) & 0x01;
    std::uint8_t rcode = 0;
    if (entry.mode == Mode::NxDomain)
        rcode = 3;
    else if (entry.mode == Mode::Refused)
        rcode = 5;
    out += static_cast<char>(0x84 | rd); // QR, AA
    // The high bit reports recursion as available; an unknown name gives 0x83.
    out += static_cast<char>(0x80 | rcode);
    Put16(out, 1);
    if (entry.mode == Mode::Malformed) {
        // Claims an answer it does not carry in full.
        Put16(out, 1);
        Put16(out, 0);
        Put16(out, 0);
        out += query.substr(12, end + 4 - 12);
        out += "\xc0\x0c\x00";
        return out;
    }
    // Records stored in an entry of another mode are not sent, so the count must be zero for them.
    Put16(out, static_cast<std::uint16_t>(entry.mode == Mode::Answer ? entry.records.size() : 0));
    Put16(out, 0);
    Put16(out, 0);
    // Copies the question as received, letter case included, and nothing after it. For
    // "dns.google" end is 24, so 16 bytes are copied.
    out += query.substr(12, end + 4 - 12);
    if (entry.mode != Mode::Answer)
        return out;
    for (const auto& r : entry.records) {
        if (r.owner.empty()) {
            // A compression pointer: the top two bits mark it and the rest is offset 12, where the
            // question's name starts.
            out += "\xc0\x0c";
        } else {
            out += EncodeName(r.owner);
        }
        Put16(out, r.type);
        Put16(out, 1);
        Put32(out, 300);
        Put16(out, static_cast<std::uint16_t>(r.rdata.size()));
        out += r.rdata;
    }
    return out;
}

void DnsResponder::Loop()
{
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        std::string reply;
        sockaddr_storage peer;
        socklen_t peerLen;
    };
    // Only this thread touches the list, so it needs no lock.
    std::vector<Delayed> delayed;
    for (;;) {
        int timeout = -1;
        const auto now = std::chrono::steady_clock::now();
        for (auto it = delayed.begin(); it != delayed.end();) {
            if (it->due <= now) {
                sendto(fd_, it->reply.data(), it->reply.size(), 0, reinterpret_cast<sockaddr*>(&it->peer), it->peerLen);
                it = delayed.erase(it);
            } else {
                // The cast drops fractions, so one is added to keep poll from waking too early and
                // spinning: 2.4 ms left gives 3. The nearest due time wins, and with nothing
                // pending -1 waits indefinitely.
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now).count() + 1;
                timeout = timeout < 0 ? static_cast<int>(ms) : std::min(timeout, static_cast<int>(ms));
                ++it;
            }
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0)
            continue;
        // Checked before the socket, so waiting queries cannot hold up Stop.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        char buf[1500];
        sockaddr_storage peer{};
        socklen_t peerLen = sizeof peer;
        const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &peerLen);
        if (n <= 0)
            continue;
        // Counted before parsing, so queries that get no reply count too.
        ++queries_;
        const std::string query(buf, static_cast<std::size_t>(n));
        std::string reply = Answer(query);
        if (reply.empty())
            continue;
        int delayMs = 0;
        {
            std::string name;
            // Answer returns only bytes, so the name and type are read again to find the delay.
            // Unknown names keep a delay of 0.
            const std::size_t end = ReadName(query, 12, name);
            if (end && end + 2 <= query.size()) {
                const auto qtype = static_cast<std::uint16_t>((static_cast<unsigned char>(query[end]) << 8) |
                                                              static_cast<unsigned char>(query[end + 1]));
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = table_.find({AsciiLower(name), qtype});
                if (it != table_.end())
                    delayMs = it->second.delayMs;
            }
        }
        if (delayMs > 0) {
            // Queued with its peer instead of sleeping, so other queries are answered in the
            // meantime.
            delayed.push_back(
                Delayed{std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), reply, peer, peerLen});
        } else {
            sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLen);
        }
    }
}

} // namespace tavix_test
