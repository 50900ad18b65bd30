// Event streams. The input is the stream, except that (twice at most) the byte
// 0xFF followed by a byte k stands for a run of (line cap - k) 'a' bytes, so
// lines at and around the cap are in reach. Checked: the events do not depend
// on how the stream is cut into chunks, nor on whether its lines end with LF
// or CR LF.
#include "FuzzSupport.h"
#include "TavixNetSse.h"

#include <vector>

namespace {

std::string Expand(const std::uint8_t* data, std::size_t size)
{
    std::string out;
    int runs = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 1 < size && runs++ < 2) {
            out.append(TavixNetSseParser::kMaxLineBytes - data[i + 1], 'a');
            ++i;
        } else {
            out += static_cast<char>(data[i]);
        }
    }
    return out;
}

std::string Show(const TavixNetSseEvent& e)
{
    return std::to_string(e.id.size()) + ":" + e.id + std::to_string(e.event.size()) + ":" + e.event +
        std::to_string(e.data.size()) + ":" + e.data + std::to_string(e.retry) + ";";
}

// The events, and the discarded ones, of the stream fed in chunks of `chunk`
// bytes (0: in one piece).
std::vector<std::string> Events(const std::string& stream, std::size_t chunk)
{
    std::vector<std::string> events;
    const auto record = [&](const TavixNetSseEvent& e) { events.push_back(Show(e)); };
    const auto discard = [&](std::uint64_t count) { events.push_back("discarded " + std::to_string(count)); };
    TavixNetSseParser parser;
    const std::size_t step = chunk == 0 ? std::max<std::size_t>(stream.size(), 1) : chunk;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        const std::size_t n = std::min(step, stream.size() - at);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data()) + at;
        parser.Feed(TavixNetBytes(bytes, bytes + n), record, discard);
    }
    parser.Flush(record, discard);
    return events;
}

// The stream without its CRs, and the same with a CR before every LF.
void SplitLineEnds(const std::string& stream, std::string& lf, std::string& crlf)
{
    lf.reserve(stream.size());
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t cr = std::min(stream.find('\r', at), stream.size());
        lf.append(stream, at, cr - at);
        at = cr + 1;
    }
    crlf.reserve(lf.size() * 2);
    for (std::size_t at = 0; at < lf.size();) {
        const std::size_t nl = lf.find('\n', at);
        if (nl == std::string::npos) {
            crlf.append(lf, at, std::string::npos);
            break;
        }
        crlf.append(lf, at, nl - at).append("\r\n");
        at = nl + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the chunk size of the second reading.
    static constexpr std::size_t kChunks[] = {1, 2, 3, 7, 64, 4095, 65536};
    std::size_t chunk = kChunks[data[0] % std::size(kChunks)];
    const std::string stream = Expand(data + 1, size - 1);
    if (stream.size() > 65536 && chunk < 64)
        chunk = 4095;

    // Cutting the stream into chunks changes nothing.
    const std::vector<std::string> whole = Events(stream, 0);
    FUZZ_CHECK(Events(stream, chunk) == whole);

    // With every CR removed, LF and CR LF line ends give the same events.
    std::string lf;
    std::string crlf;
    SplitLineEnds(stream, lf, crlf);
    const std::vector<std::string> fromLf = Events(lf, 0);
    FUZZ_CHECK(Events(crlf, 0) == fromLf);
    FUZZ_CHECK(Events(crlf, chunk) == fromLf);
    return 0;
}
