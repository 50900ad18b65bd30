// TavixNet-RTP: receives RTP packets over UDP (rtp://[address]:port; an empty
// address or "@" listens on every address) and hands out their payloads.
#include "../common/PluginSupport.h"
#include "TavixNetPluginProtocols.h"

namespace {

using namespace tavixnet_plugin;

// Receives RTP packets on a bound UDP port and hands out one payload per call. OpenStream binds a
// socket and registers it with its time-out; Receive finds it by handle, waits, reads one datagram
// and has ExtractPayload strip everything but the payload. The destructor of this type closes the
// descriptor.
struct RtpSocket {
    int fd = -1;
    int timeoutMs = 0;
    RtpSocket(int f, int t) : fd(f), timeoutMs(t) { }
    // A copy would close the same descriptor a second time.
    RtpSocket(const RtpSocket&) = delete;
    RtpSocket& operator=(const RtpSocket&) = delete;
    ~RtpSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The payload of one RTP packet (RFC 3550): after the fixed header, the CSRC
// list and any header extension, without padding. False when it is no RTP packet.
bool ExtractPayload(const std::uint8_t* packet, std::size_t size, TavixNetBytes& payload)
{
    if (size < 12 || (packet[0] >> 6) != 2)
        return false;
    // The low four bits count CSRC entries of 4 bytes: a first byte of 0x82 gives 12 + 8 = 20.
    std::size_t begin = 12 + 4 * static_cast<std::size_t>(packet[0] & 0x0f);
    std::size_t end = size;
    if ((packet[0] & 0x10) != 0) {
        if (begin + 4 > end)
            return false;
        // The extension's length is big-endian and counts 32-bit words after its own 4-byte
        // header: bytes 0 and 3 skip 4 + 12 = 16. This may run past the packet, which the last
        // check catches.
        begin += 4 + 4 * ((static_cast<std::size_t>(packet[begin + 2]) << 8) | packet[begin + 3]);
    }
    if ((packet[0] & 0x20) != 0) {
        // The last byte counts the padding including itself, so 0 is invalid; 4 in a 100-byte
        // packet leaves end at 96.
        const std::size_t padding = packet[size - 1];
        if (padding == 0 || padding > end)
            return false;
        end -= padding;
    }
    // Equality passes and yields an empty payload.
    if (begin > end)
        return false;
    payload.assign(packet + begin, packet + end);
    return true;
}

class RtpPlugin final : public PluginBase<IStreamingProtocolPlugin> {
public:
    RtpPlugin() : PluginBase("TavixNet-RTP", {{"rtp", 5004}}, false) { }

    TavixNetHandle OpenStream(const std::string& url, const TavixNetStreamOptions& options) override
    {
        Url parsed;
        // CheckServer would refuse the empty host that is allowed here.
        if (!CheckUrl(url, parsed))
            return TavixNetInvalidHandle;
        const std::string host = parsed.host == "@" ? std::string() : parsed.host;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        // Host names fail, as only numeric addresses are taken; with a null host AI_PASSIVE gives
        // the wildcard address.
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | AI_NUMERICHOST;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(parsed.port).c_str(), &hints, &found) !=
            0)
            return TavixNetInvalidHandle;
        int fd = -1;
        for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
            fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
            if (fd >= 0 && ::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
                ::close(fd);
                // Lets the loop try the next address; the first that binds wins.
                fd = -1;
            }
        }
        ::freeaddrinfo(found);
        if (fd < 0)
            return TavixNetInvalidHandle;
        // The connect time-out serves as the limit for each Receive.
        return sockets_.Add(std::make_shared<RtpSocket>(fd, options.connectTimeoutMs));
    }

    // Waits up to the stream's time-out for one packet and returns its payload.
    TavixNetResult Receive(TavixNetHandle stream, TavixNetBytes& data) override
    {
        auto socket = sockets_.Find(stream);
        if (!socket)
            return InvalidHandle();
        pollfd p{socket->fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, socket->timeoutMs > 0 ? socket->timeoutMs : -1);
        if (ready == 0)
            return TavixNetResult::Error(TavixNetResultCode::Timeout, "no RTP packet arrived");
        std::vector<std::uint8_t> packet(65536);
        // A failed poll skips recv and is reported as a failed receive.
        const ssize_t n = ready < 0 ? -1 : ::recv(socket->fd, packet.data(), packet.size(), 0);
        if (n < 0)
            return TavixNetResult::Error(TavixNetResultCode::ReceiveFailed, "receive failed");
        if (!ExtractPayload(packet.data(), static_cast<std::size_t>(n), data))
            return TavixNetResult::Error(TavixNetResultCode::ReceiveFailed, "not an RTP packet");
        return TavixNetResult::Success();
    }

    void Shutdown() override
    {
        // The base clears only its own endpoint table, which these sockets are not in.
        sockets_.Clear();
        PluginBase::Shutdown();
    }

private:
    HandleRegistry<RtpSocket> sockets_;
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(RtpPlugin)
