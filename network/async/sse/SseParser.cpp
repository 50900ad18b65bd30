// Incremental server-sent event parser.
#include "TavixNetSse.h"

#include <climits>
#include <cstring>

namespace {

// Clears an event when it goes out of scope, also when a callback throws;
// the strings keep their capacity for the next event.
struct ResetOnExit {
    TavixNetSseEvent& event;
    ~ResetOnExit()
    {
        event.id.clear();
        event.event.clear();
        event.data.clear();
        event.retry = 0;
    }
};

// Decimal digits only, within the signed 32-bit range; false otherwise.
bool ParseRetry(std::string_view value, std::int32_t& out)
{
    if (value.empty())
        return false;
    std::int64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
        if (n > INT32_MAX)
            return false;
    }
    out = static_cast<std::int32_t>(n);
    return true;
}

} // namespace

void TavixNetSseParser::Feed(const TavixNetBytes& chunk, const TavixNetSseEventCallback& onEvent,
                             const TavixNetSseDiscardCallback& onDiscard)
{
    const char* data = reinterpret_cast<const char*>(chunk.data());
    std::size_t size = chunk.size();
    if (discarding_) {
        // The rest of an over-long line goes nowhere, up to and including its LF.
        const void* lf = size > 0 ? std::memchr(data, '\n', size) : nullptr;
        if (lf == nullptr)
            return;
        const char* next = static_cast<const char*>(lf) + 1;
        size -= static_cast<std::size_t>(next - data);
        data = next;
        discarding_ = false;
    }
    buffer_.append(data, size);
    if (buffer_.empty())
        return;

    // Bytes before scanned_ were searched by earlier calls and hold no LF.
    std::size_t lineStart = 0;
    std::size_t searchFrom = scanned_;
    scanned_ = 0;
    try {
        for (;;) {
            const std::size_t lf = buffer_.find('\n', searchFrom);
            if (lf == std::string::npos)
                break;
            const std::size_t start = lineStart;
            std::size_t end = lf;
            lineStart = lf + 1;
            searchFrom = lineStart;
            // The CR of a CR LF ending does not count against the cap.
            if (end > start && buffer_[end - 1] == '\r')
                --end;
            if (end - start > kMaxLineBytes) {
                OverlongLine(std::string_view(buffer_).substr(start, 8));
                continue;
            }
            DispatchLine(std::string_view(buffer_).substr(start, end - start), onEvent, onDiscard);
        }
    } catch (...) {
        buffer_.erase(0, lineStart);
        throw;
    }
    buffer_.erase(0, lineStart);
    // A partial line one byte past the cap may still end in CR LF and be kept.
    const std::size_t kept = buffer_.size() - (!buffer_.empty() && buffer_.back() == '\r' ? 1 : 0);
    if (kept > kMaxLineBytes) {
        OverlongLine(std::string_view(buffer_).substr(0, 8));
        buffer_.clear();
        buffer_.shrink_to_fit();
        discarding_ = true;
    } else {
        scanned_ = buffer_.size();
    }
}

void TavixNetSseParser::Flush(const TavixNetSseEventCallback& onEvent, const TavixNetSseDiscardCallback& onDiscard)
{
    scanned_ = 0;
    if (discarding_) {
        discarding_ = false;
    } else if (!buffer_.empty()) {
        std::string line;
        line.swap(buffer_);
        if (line.back() == '\r')
            line.pop_back();
        DispatchLine(line, onEvent, onDiscard);
    }
    buffer_.clear();
    if (broken_) {
        Discard(onDiscard);
        return;
    }
    if (!pending_.data.empty()) {
        if (pending_.data.back() == '\n')
            pending_.data.pop_back();
        Deliver(onEvent);
    } else if (!pending_.id.empty() || !pending_.event.empty()) {
        Deliver(onEvent);
    }
}

void TavixNetSseParser::DispatchLine(std::string_view line, const TavixNetSseEventCallback& onEvent,
                                     const TavixNetSseDiscardCallback& onDiscard)
{
    if (line.empty()) {
        Dispatch(onEvent, onDiscard);
        return;
    }
    if (line.front() == ':' || broken_)
        return;
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);

    if (name == "data") {
        pending_.data.append(value);
        pending_.data.push_back('\n');
    } else if (name == "event") {
        pending_.event.assign(value);
    } else if (name == "id") {
        if (value.find('\0') == std::string_view::npos)
            pending_.id.assign(value);
    } else if (name == "retry") {
        std::int32_t retry = 0;
        if (ParseRetry(value, retry))
            pending_.retry = retry;
    }
}

void TavixNetSseParser::Dispatch(const TavixNetSseEventCallback& onEvent, const TavixNetSseDiscardCallback& onDiscard)
{
    if (broken_) {
        Discard(onDiscard);
        return;
    }
    const bool hadData = !pending_.data.empty();
    if (hadData && pending_.data.back() == '\n')
        pending_.data.pop_back();
    if (hadData || !pending_.id.empty() || !pending_.event.empty() || pending_.retry > 0)
        Deliver(onEvent);
    else
        ResetOnExit{pending_};
}

void TavixNetSseParser::Deliver(const TavixNetSseEventCallback& onEvent)
{
    ResetOnExit reset{pending_};
    if (onEvent)
        onEvent(pending_);
}

void TavixNetSseParser::OverlongLine(std::string_view head)
{
    // Comments and unknown fields are ignored whatever their length; only a
    // line of one of the event's fields takes the event with it.
    const std::string_view name = head.substr(0, head.find(':'));
    if (head.empty() || head.front() == ':' || (name != "data" && name != "event" && name != "id" && name != "retry"))
        return;
    broken_ = true;
}

void TavixNetSseParser::Discard(const TavixNetSseDiscardCallback& onDiscard)
{
    ResetOnExit{pending_};
    broken_ = false;
    ++discarded_;
    if (onDiscard)
        onDiscard(discarded_);
}
