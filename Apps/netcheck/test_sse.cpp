// Server-sent events: the parser on literal streams, and a stream received
// from netcheck's own event-stream server on 127.0.0.1.
#include "TavixNet.h"
#include "support_loopback_server.h"
#include "tavixnet_test.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace tavixnet_test;

TavixNetBytes Bytes(const char* text)
{
    return TavixNetBytes(text, text + std::strlen(text));
}

std::vector<TavixNetSseEvent> Collect(TavixNetSseParser& parser, const char* text)
{
    std::vector<TavixNetSseEvent> events;
    parser.Feed(Bytes(text), [&](const TavixNetSseEvent& e) { events.push_back(e); });
    return events;
}

// The event-stream server: "/events" sends three events in timed pieces, the
// last one cut in the middle of a line, then closes the connection.
std::mutex g_sseServerMutex;

std::string SseServerBase()
{
    std::lock_guard<std::mutex> lock(g_sseServerMutex);
    static LoopbackServer server;
    static bool attempted = false;
    static std::string base;
    if (!attempted) {
        attempted = true;
        const bool started = server.Start([](const LoopbackRequest& request) {
            LoopbackReply reply;
            if (request.path != "/events") {
                reply.status = 404;
                reply.reason = "Not Found";
                reply.body = "not found";
                return reply;
            }
            using std::chrono::milliseconds;
            reply.headers.emplace_back("Content-Type", "text/event-stream");
            reply.headers.emplace_back("Cache-Control", "no-cache");
            reply.pieces = {
                {milliseconds(0), ": welcome\n\ndata: one\n\n"},
                {milliseconds(20), "event: tick\nid: 2\ndata: two\n\n"},
                {milliseconds(20), "data: thr"},
                {milliseconds(20), "ee\n\n"},
            };
            return reply;
        });
        if (started)
            base = "http://127.0.0.1:" + std::to_string(server.Port());
    }
    return base;
}

std::string Describe(const std::vector<TavixNetSseEvent>& events)
{
    std::string text;
    for (const TavixNetSseEvent& e : events)
        text += "[" + e.event + "|" + e.id + "|" + e.data + "]";
    return text;
}

const std::string kExpectedEvents = "[||one][tick|2|two][||three]";

} // namespace

TAVIXNET_TEST(sse_parse_single_event)
{
    TavixNetSseParser parser;
    auto events = Collect(parser, "data: hello\n\n");
    TAVIXNET_REQUIRE_EQ(events.size(), static_cast<std::size_t>(1));
    TAVIXNET_REQUIRE_EQ(events[0].data, std::string("hello"));
    TAVIXNET_REQUIRE(events[0].event.empty());
}

TAVIXNET_TEST(sse_parse_multiline_data)
{
    TavixNetSseParser parser;
    auto events = Collect(parser, "data: line1\ndata: line2\ndata: line3\n\n");
    TAVIXNET_REQUIRE_EQ(events.size(), static_cast<std::size_t>(1));
    TAVIXNET_REQUIRE_EQ(events[0].data, std::string("line1\nline2\nline3"));
}

TAVIXNET_TEST(sse_parse_event_type)
{
    TavixNetSseParser parser;
    auto events = Collect(parser, "event: token\ndata: \"hi\"\n\n");
    TAVIXNET_REQUIRE_EQ(events.size(), static_cast<std::size_t>(1));
    TAVIXNET_REQUIRE_EQ(events[0].event, std::string("token"));
    TAVIXNET_REQUIRE_EQ(events[0].data, std::string("\"hi\""));
}

TAVIXNET_TEST(sse_parse_id_and_retry)
{
    TavixNetSseParser parser;
    auto events = Collect(parser, "id: 42\nretry: 5000\ndata: x\n\n");
    TAVIXNET_REQUIRE_EQ(events.size(), static_cast<std::size_t>(1));
    TAVIXNET_REQUIRE_EQ(events[0].id, std::string("42"));
    TAVIXNET_REQUIRE_EQ(events[0].retry, 5000);
}

TAVIXNET_TEST(sse_parse_comments_ignored)
{
    TavixNetSseParser parser;
    auto events = Collect(parser, ": this is a comment\ndata: real\n\n");
    TAVIXNET_REQUIRE_EQ(events.size(), static_cast<std::size_t>(1));
    TAVIXNET_REQUIRE_EQ(events[0].data, std::string("real"));
}

TAVIXNET_TEST(sse_parse_crlf_line_endings)
{
    TavixNetSseParser parser;
    auto events = Collect(parser, "data: one\r\ndata: two\r\n\r\n");
    TAVIXNET_REQUIRE_EQ(events.size(), static_cast<std::size_t>(1));
    TAVIXNET_REQUIRE_EQ(events[0].data, std::string("one\ntwo"));
}

TAVIXNET_TEST(sse_parse_chunked_across_feeds)
{
    TavixNetSseParser parser;
    std::vector<TavixNetSseEvent> events;
    parser.Feed(Bytes("data: hel"), [&](const TavixNetSseEvent& e) { events.push_back(e); });
    TAVIXNET_CHECK(events.empty());
    parser.Feed(Bytes("lo\n"), [&](const TavixNetSseEvent& e) { events.push_back(e); });
    TAVIXNET_CHECK(events.empty());
    parser.Feed(Bytes("\n"), [&](const TavixNetSseEvent& e) { events.push_back(e); });
    TAVIXNET_REQUIRE_EQ(events.size(), static_cast<std::size_t>(1));
    TAVIXNET_REQUIRE_EQ(events[0].data, std::string("hello"));
}

TAVIXNET_TEST(sse_parse_multiple_events_in_one_chunk)
{
    TavixNetSseParser parser;
    auto events = Collect(parser, "data: first\n\ndata: second\n\nevent: bye\ndata: third\n\n");
    TAVIXNET_REQUIRE_EQ(events.size(), static_cast<std::size_t>(3));
    TAVIXNET_REQUIRE_EQ(events[0].data, std::string("first"));
    TAVIXNET_REQUIRE_EQ(events[1].data, std::string("second"));
    TAVIXNET_REQUIRE_EQ(events[2].event, std::string("bye"));
    TAVIXNET_REQUIRE_EQ(events[2].data, std::string("third"));
}

TAVIXNET_TEST(sse_parse_leading_space_in_value_stripped)
{
    TavixNetSseParser parser;
    auto events = Collect(parser, "data:no-space\n\ndata: with-space\n\n");
    TAVIXNET_REQUIRE_EQ(events.size(), static_cast<std::size_t>(2));
    TAVIXNET_REQUIRE_EQ(events[0].data, std::string("no-space"));
    TAVIXNET_REQUIRE_EQ(events[1].data, std::string("with-space"));
}

TAVIXNET_TEST(sse_parse_unknown_field_ignored)
{
    TavixNetSseParser parser;
    auto events = Collect(parser, "unknown: foo\ndata: only\n\n");
    TAVIXNET_REQUIRE_EQ(events.size(), static_cast<std::size_t>(1));
    TAVIXNET_REQUIRE_EQ(events[0].data, std::string("only"));
}

TAVIXNET_TEST(sse_flush_dispatches_pending_event_without_blank_line)
{
    TavixNetSseParser parser;
    std::vector<TavixNetSseEvent> events;
    parser.Feed(Bytes("data: hanging\n"), [&](const TavixNetSseEvent& e) { events.push_back(e); });
    TAVIXNET_REQUIRE_EQ(events.size(), static_cast<std::size_t>(0));
    parser.Flush([&](const TavixNetSseEvent& e) { events.push_back(e); });
    TAVIXNET_REQUIRE_EQ(events.size(), static_cast<std::size_t>(1));
    TAVIXNET_REQUIRE_EQ(events[0].data, std::string("hanging"));
}

TAVIXNET_TEST(sse_loopback_stream_receives_all_events)
{
    const std::string base = SseServerBase();
    if (base.empty())
        TAVIXNET_SKIP("loopback SSE server could not start");

    std::vector<TavixNetSseEvent> events;
    TavixNetResult res = TavixNet_SseStream(base + "/events", [&](const TavixNetSseEvent& e) { events.push_back(e); });
    TAVIXNET_REQUIRE(bool(res));
    TAVIXNET_REQUIRE_EQ(res.httpStatus, 200);
    TAVIXNET_REQUIRE_EQ(Describe(events), kExpectedEvents);

    // The same stream on the transfer worker; the callbacks' targets are shared
    // so that a late callback after a failed check still finds them.
    struct Seen {
        std::mutex mutex;
        std::vector<TavixNetSseEvent> events;
        TavixNetResult result;
        std::atomic<bool> done{false};
    };
    auto seen = std::make_shared<Seen>();
    TavixNetHttpRequest request;
    request.url = base + "/events";
    TavixNetHandle h = TavixNet_SseStreamAsync(
        request,
        [seen](const TavixNetSseEvent& e) {
            std::lock_guard<std::mutex> lock(seen->mutex);
            seen->events.push_back(e);
        },
        [seen](const TavixNetResult& r) {
            {
                std::lock_guard<std::mutex> lock(seen->mutex);
                seen->result = r;
            }
            seen->done.store(true);
        });
    TAVIXNET_REQUIRE(h != TavixNetInvalidHandle);
    const auto start = std::chrono::steady_clock::now();
    while (!seen->done.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        SleepMs(10);
    TAVIXNET_REQUIRE(seen->done.load());
    std::lock_guard<std::mutex> lock(seen->mutex);
    TAVIXNET_REQUIRE(bool(seen->result));
    TAVIXNET_REQUIRE_EQ(seen->result.httpStatus, 200);
    TAVIXNET_REQUIRE_EQ(Describe(seen->events), kExpectedEvents);
}
