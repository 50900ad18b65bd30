// The event parser on literal streams: field and line rules, chunking, flush,
// the line-length cap and callbacks that throw.
#include "TavixNetSse.h"
#include "tavix_test/TestValues.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tavix_test::Bytes;

// "[event|id|data|retry]" per delivered event.
std::string Show(const std::vector<TavixNetSseEvent>& events)
{
    // Fields are joined without escaping, so a CR or NUL inside a value shows up as itself in the
    // expected text. An unset field prints as nothing and an unset retry as 0: `data: hello` alone
    // gives [||hello|0], and no events at all give an empty string.
    std::string out;
    for (const TavixNetSseEvent& e : events)
        out += "[" + e.event + "|" + e.id + "|" + e.data + "|" + std::to_string(e.retry) + "]";
    return out;
}

// Each call of Callback() makes a new function object, but all of them append to this one vector
// through the captured `this`. The recorder must therefore stay in place, neither moved nor
// destroyed, while a parser may still call one.
struct Recorder {
    std::vector<TavixNetSseEvent> events;
    TavixNetSseEventCallback Callback()
    {
        return [this](const TavixNetSseEvent& e) { events.push_back(e); };
    }
};

// `input` and `expected` are std::string rather than C strings because some cases hold a NUL in
// the middle.
struct ParseCase {
    const char* name;
    std::string input;
    bool flush;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class SseParseTest : public ::testing::TestWithParam<ParseCase> { };

TEST_P(SseParseTest, DeliversTheExpectedEvents)
{
    const ParseCase& c = GetParam();
    // Whole, then byte by byte: chunking never changes the outcome.
    for (std::size_t step : {c.input.size(), std::size_t{1}}) {
        // Parser and recorder are new for each chunk size. A retry value or a half line left by
        // the whole-input pass would otherwise leak into the byte-by-byte pass.
        TavixNetSseParser parser;
        Recorder recorder;
        for (std::size_t at = 0; at < c.input.size(); at += std::max<std::size_t>(step, 1))
            parser.Feed(Bytes(c.input.substr(at, step)), recorder.Callback());
        // Without a flush an event that has no closing blank line stays in the parser, which is
        // what the case `data: hanging` expects to see as no output.
        if (c.flush)
            parser.Flush(recorder.Callback());
        EXPECT_EQ(Show(recorder.events), c.expected) << "chunk size " << step;
    }
}

using namespace std::string_literals;

// The name of a case becomes part of the test's name, so it has to be unique and made of letters
// and digits. Literals with a NUL need the `s` suffix, since a plain literal would end at the NUL
// when it is turned into a std::string. The three-byte prefix stands in a literal of its own
// because the `da` of `data` would be read as more hex digits of the last escape.
INSTANTIATE_TEST_SUITE_P(
    Rules, SseParseTest,
    ::testing::Values(ParseCase{"SingleEvent", "data: hello\n\n", false, "[||hello|0]"},
                      ParseCase{"MultilineData", "data: line1\ndata: line2\ndata: line3\n\n", false,
                                "[||line1\nline2\nline3|0]"},
                      ParseCase{"EventName", "event: token\ndata: \"hi\"\n\n", false, "[token||\"hi\"|0]"},
                      ParseCase{"IdAndRetry", "id: 42\nretry: 5000\ndata: x\n\n", false, "[|42|x|5000]"},
                      ParseCase{"Comment", ": this is a comment\ndata: real\n\n", false, "[||real|0]"},
                      ParseCase{"CrLf", "data: one\r\ndata: two\r\n\r\n", false, "[||one\ntwo|0]"},
                      ParseCase{"ThreeInOneChunk", "data: first\n\ndata: second\n\nevent: bye\ndata: third\n\n", false,
                                "[||first|0][||second|0][bye||third|0]"},
                      ParseCase{"OneSpaceStripped", "data:no-space\n\ndata: with-space\n\ndata:  two\n\n", false,
                                "[||no-space|0][||with-space|0][|| two|0]"},
                      ParseCase{"UnknownField", "unknown: foo\ndata: only\n\n", false, "[||only|0]"},
                      ParseCase{"NoBlankLineNoFlush", "data: hanging\n", false, ""},
                      ParseCase{"FlushDeliversHanging", "data: hanging\n", true, "[||hanging|0]"},
                      ParseCase{"FieldWithoutColon", "data\n\n", false, "[|||0]"},
                      ParseCase{"IdOnlyThenIdReset", "id: 7\n\ndata: next\n\n", false, "[|7||0][||next|0]"},
                      ParseCase{"RetryOnly", "retry: 3000\n\n", false, "[|||3000]"},
                      ParseCase{"RetryZeroOrBadAlone", "retry: 0\n\nretry: 3a00\n\n", false, ""},
                      ParseCase{"RetryCarriesOverFlush", "retry: 3000\n", true, ""},
                      ParseCase{"IdWithNulIgnored", "id: a\0b\ndata: x\n\n"s, false, "[||x|0]"},
                      ParseCase{"CapitalFieldIgnored", "Data: x\n\n", false, ""},
                      ParseCase{"LoneCrInValue", "data: a\rb\n\n", false, "[||a\rb|0]"},
                      ParseCase{"CrCrLfKeepsOneCr", "data: x\r\r\n\n", false, "[||x\r|0]"},
                      ParseCase{"ByteOrderMarkNotRemoved",
                                "\xEF\xBB\xBF"
                                "data: x\n\n",
                                false, ""},
                      ParseCase{"LoneCrAtEndFlushes", "data: x\n\r", true, "[||x|0]"},
                      ParseCase{"NulInData", "data: a\0b\n\n"s, false, "[||a\0b|0]"s},
                      ParseCase{"EventWithoutData", "event: ping\n\n", false, "[ping|||0]"},
                      ParseCase{"RetryAtInt32Max", "retry: 2147483647\ndata: x\n\n", false, "[||x|2147483647]"},
                      ParseCase{"RetryOverflowIgnored", "retry: 2147483648\ndata: x\n\nretry: 99999999999999999999\n\n",
                                false, "[||x|0]"},
                      ParseCase{"SignedRetryIgnored", "retry: -5\ndata: x\n\n", false, "[||x|0]"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(SseParserTest, RetryLeftByFlushGoesToTheNextEvent)
{
    TavixNetSseParser parser;
    Recorder recorder;
    // The line is complete but no blank line follows, so the value is still pending when Flush
    // runs. With a blank line it would have been delivered as an event of its own, as the case
    // RetryOnly shows.
    parser.Feed(Bytes("retry: 3000\n"), recorder.Callback());
    parser.Flush(recorder.Callback());
    // Flush does not turn a lone retry into an event, and it does not forget the value either: the
    // 3000 turns up in the event that follows.
    EXPECT_TRUE(recorder.events.empty());
    parser.Feed(Bytes("data: y\n\n"), recorder.Callback());
    EXPECT_EQ(Show(recorder.events), "[||y|3000]");
}

TEST(SseParserTest, EmptyChunksAndAnEmptyCallbackChangeNothing)
{
    TavixNetSseParser parser;
    Recorder recorder;
    // Empty chunks come before any input and again between two events. Neither may end a line or
    // an event.
    parser.Feed({}, recorder.Callback());
    parser.Feed(Bytes("data: x\n\n"), nullptr); // assembled and dropped
    parser.Feed({}, recorder.Callback());
    parser.Feed(Bytes("data: y\n\n"), recorder.Callback());
    EXPECT_EQ(Show(recorder.events), "[||y|0]");
}

TEST(SseParserTest, LongLineInSmallChunksIsKeptWhole)
{
    // The stream is 6 + 300000 + 2 = 300008 bytes, so pieces of 7 make 42859 calls. The last piece
    // starts at 300006 and holds just the two newlines: the line is whole before its end is seen.
    const std::string value(300000, 'v');
    const std::string stream = "data: " + value + "\n\n";
    TavixNetSseParser parser;
    Recorder recorder;
    for (std::size_t at = 0; at < stream.size(); at += 7)
        parser.Feed(Bytes(stream.substr(at, 7)), recorder.Callback());
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].data, value);
}

TEST(SseParserTest, LineAtTheCapIsKept)
{
    // The six bytes of `data: ` count against the cap too, which leaves kMaxLineBytes - 6 for the
    // value.
    const std::string line = "data: " + std::string(TavixNetSseParser::kMaxLineBytes - 6, 'k');
    ASSERT_EQ(line.size(), TavixNetSseParser::kMaxLineBytes);
    TavixNetSseParser parser;
    Recorder recorder;
    parser.Feed(Bytes(line + "\n\n"), recorder.Callback());
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].data.size(), TavixNetSseParser::kMaxLineBytes - 6);
}

// A field line past the cap takes its whole event with it, whether it
// arrives whole or in pieces, and the discard is reported; the stream goes on
// with the next event.
TEST(SseParserTest, LinePastTheCapDiscardsItsWholeEvent)
{
    // With its six-byte prefix this line is six bytes past the cap.
    const std::string huge = "data: " + std::string(TavixNetSseParser::kMaxLineBytes, 'h');
    // The long line has fields of its own event on both sides. `event: big` and `data: before` are
    // already taken in when the cap is passed, and `data: after` and `id: 7` come later; none of
    // them may show up in an event or stick to `next`.
    const std::string stream =
        "data: first\n\nevent: big\ndata: before\n" + huge + "\ndata: after\nid: 7\n\ndata: next\n\n";
    // The smaller chunk sizes spread the long line over many Feed calls, so the parser has to
    // remember between calls that it is dropping an event.
    for (std::size_t chunk : {stream.size(), std::size_t{4096}, std::size_t{65536}}) {
        TavixNetSseParser parser;
        Recorder recorder;
        std::vector<std::uint64_t> reports;
        auto onDiscard = [&](std::uint64_t n) { reports.push_back(n); };
        for (std::size_t at = 0; at < stream.size(); at += chunk)
            parser.Feed(Bytes(stream.substr(at, chunk)), recorder.Callback(), onDiscard);
        EXPECT_EQ(Show(recorder.events), "[||first|0][||next|0]") << "chunk " << chunk;
        EXPECT_EQ(reports, std::vector<std::uint64_t>{1}) << "chunk " << chunk;
        // The parser's own counter must agree with what the callback was told.
        EXPECT_EQ(parser.DiscardedEvents(), 1u);
    }
}

// Each field counts; a comment or an unknown field past the cap is only
// skipped, since nothing of the event is lost with it.
TEST(SseParserTest, OnlyFieldLinesPastTheCapDiscard)
{
    // The filler alone is past the cap, so each line below is too, whatever its prefix.
    const std::string filler(TavixNetSseParser::kMaxLineBytes + 1, 'x');
    const struct {
        std::string line;
        bool discards;
    } cases[] =
        {
            {"data:" + filler, true},   {"event: " + filler, true}, {"id: " + filler, true},
            {"retry: " + filler, true}, {": " + filler, false},     {"unknown: " + filler, false},
            {"data" + filler, false}, // a field name that long is no known field
        };
    for (const auto& c : cases) {
        TavixNetSseParser parser;
        Recorder recorder;
        int reports = 0;
        // The long line sits between two data lines of one event. If it is skipped both survive
        // and join to "a\nb"; if it discards the event, the `data: b` after it must go as well.
        parser.Feed(Bytes("data: a\n" + c.line + "\ndata: b\n\n"), recorder.Callback(),
                    [&](std::uint64_t) { ++reports; });
        // Ten characters name the case; the whole line would put a megabyte into the failure
        // message.
        EXPECT_EQ(Show(recorder.events), c.discards ? "" : "[||a\nb|0]") << c.line.substr(0, 10);
        EXPECT_EQ(reports, c.discards ? 1 : 0) << c.line.substr(0, 10);
    }
}

TEST(SseParserTest, UnfinishedLinePastTheCapIsDiscardedByFlush)
{
    TavixNetSseParser parser;
    Recorder recorder;
    int reports = 0;
    auto onDiscard = [&](std::uint64_t) { ++reports; };
    parser.Feed(Bytes("data: kept\n\n"), recorder.Callback(), onDiscard);
    // The long line has no terminator, and `data: part` belongs to the same event, so both are
    // still open when Flush ends the stream.
    parser.Feed(Bytes("data: part\ndata: " + std::string(TavixNetSseParser::kMaxLineBytes, 'h')), recorder.Callback(),
                onDiscard);
    parser.Flush(recorder.Callback(), onDiscard);
    EXPECT_EQ(Show(recorder.events), "[||kept|0]");
    EXPECT_EQ(reports, 1);
    // The discarding state must end with the flush. Were it kept, this event would be swallowed or
    // counted as a second discard.
    parser.Feed(Bytes("data: again\n\n"), recorder.Callback(), onDiscard);
    EXPECT_EQ(Show(recorder.events), "[||kept|0][||again|0]");
    EXPECT_EQ(reports, 1);
}

TEST(SseParserTest, ThrowingCallbackLeavesTheParserUsable)
{
    TavixNetSseParser parser;
    int calls = 0;
    auto throwing = [&](const TavixNetSseEvent&) {
        ++calls;
        throw std::runtime_error("no");
    };
    // One chunk carries two whole events and the start of a third. The exception leaves Feed at
    // the first, hence a single call, and the caller does not feed the rest again: the parser has
    // to hold on to it.
    EXPECT_THROW(parser.Feed(Bytes("data: one\n\ndata: two\n\ndata: thr"), throwing), std::runtime_error);
    EXPECT_EQ(calls, 1);
    Recorder recorder;
    // The lines after the one that threw are still there, the event that threw is gone.
    parser.Feed(Bytes("ee\n\n"), recorder.Callback());
    // `three` is put together from the `thr` of the chunk that threw and the `ee` fed afterwards,
    // so the unfinished line survived the exception too.
    EXPECT_EQ(Show(recorder.events), "[||two|0][||three|0]");
}

} // namespace
