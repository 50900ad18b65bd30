// JMAP e-mail reading: envelopes, addresses, keywords, best body, and the
// wrapper that keeps JSON type errors from crossing a no-throw boundary.
#include "TavixNetJmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace tavixnet_jmap;

namespace {

using Strings = std::vector<std::string>;

// An entry put into output lists before a call. If it is still there afterwards, the function
// appended where it should have replaced.
JmapEnvelope Stale()
{
    JmapEnvelope e;
    e.id = "stale";
    return e;
}

// Gives the flags as a plain number, so that comparisons cover the whole set and a failure message
// can show it.
std::uint32_t Bits(TavixNetMailFlags f)
{
    return static_cast<std::uint32_t>(f);
}

// The arguments object of an Email/get response, without the method name and call id around it,
// since that is what ParseEmailEnvelopes takes.
const char* const kEmailGetArgs = R"({
    "accountId": "A1", "state": "e1",
    "list": [{
        "id": "Ma", "blobId": "Ba",
        "messageId": ["jmap-1@example.com"], "inReplyTo": ["jmap-0@example.com"],
        "subject": "JMAP in TavixNet",
        "from": [{"name": "Alice Example", "email": "alice@example.com"}],
        "to": [{"name": null, "email": "bob@example.com"}],
        "cc": [],
        "receivedAt": "2026-07-17T09:00:00Z", "size": 4096,
        "keywords": {"$seen": true, "$flagged": true}
    }]})";

TEST(JmapEmail, ParseSample)
{
    std::vector<JmapEnvelope> out = {Stale()};
    ASSERT_TRUE(ParseEmailEnvelopes(json::parse(kEmailGetArgs), out));
    // One entry and not two: the stale one is gone.
    ASSERT_EQ(out.size(), 1u);
    const JmapEnvelope& e = out[0];
    EXPECT_EQ(e.id, "Ma");
    EXPECT_EQ(e.blobId, "Ba");
    EXPECT_EQ(e.env.subject, "JMAP in TavixNet");
    EXPECT_EQ(e.env.from, "Alice Example <alice@example.com>");
    // A null name counts as no name, so the bare address is left without brackets.
    EXPECT_EQ(e.env.to, Strings{"bob@example.com"});
    EXPECT_TRUE(e.env.cc.empty());
    // JMAP sends message identifiers without angle brackets. They are added here, which gives the
    // same form as the IMAP header parser.
    EXPECT_EQ(e.env.messageId, "<jmap-1@example.com>");
    EXPECT_EQ(e.env.inReplyTo, "<jmap-0@example.com>");
    // The date is the text of receivedAt, not converted to the form of a mail header.
    EXPECT_EQ(e.env.date, "2026-07-17T09:00:00Z");
    EXPECT_EQ(e.env.size, 4096u);
    EXPECT_EQ(Bits(e.env.flags), Bits(TavixNetMailFlags::Seen | TavixNetMailFlags::Flagged));
    // JMAP identifies mail by the string id, so the numeric IMAP field stays 0.
    EXPECT_EQ(e.env.uid, 0u);
}

TEST(JmapEmail, EnvelopeListTable)
{
    // Entries that are no objects, or have no id or an empty one, are left out without making the
    // call fail. The result is false when the arguments are not an object with an array called
    // list. An empty array is a valid answer and gives true.
    const struct {
        const char* args;
        bool ok;
        Strings ids;
    } cases[] = {
        {R"({"list":[{"subject":"no id"},{"id":""}]})", true, {}},
        {R"({"list":[]})", true, {}},
        {R"({"list":[1,"x",null,{"id":"A"},[],{"id":"B"}]})", true, {"A", "B"}},
        {R"({"accountId":"A1"})", false, {}},
        {R"({"list":{"id":"A"}})", false, {}},
        {R"([{"id":"A"}])", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The false cases expect no ids either, so the old content is cleared even when the
        // arguments are refused.
        std::vector<JmapEnvelope> out = {Stale()};
        EXPECT_EQ(ParseEmailEnvelopes(json::parse(c.args), out), c.ok);
        Strings ids;
        for (const auto& e : out)
            ids.push_back(e.id);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(JmapEmail, ObjectMemberTable)
{
    struct Case {
        const char* email;
        // The complete envelope expected after the call, not just the members the row is about.
        TavixNetMailEnvelope expected;
    };
    // Subject and date stay empty in this template on purpose: the loop gives the parsed envelope
    // other values for them, and the expected result is still empty.
    TavixNetMailEnvelope pre; // what each envelope holds before parsing
    pre.messageId = "<pre-id>";
    pre.inReplyTo = "<pre-reply>";
    pre.from = "pre@example.com";
    pre.to = {"pre-to@example.com"};
    pre.cc = {"pre-cc@example.com"};
    pre.flags = TavixNetMailFlags::Deleted;
    pre.size = 5;
    // Builds an expected envelope from the values before parsing plus the changes a row names.
    // Whatever a row does not mention is thereby required to stay as it was.
    auto with = [&](auto change) {
        TavixNetMailEnvelope e = pre;
        // An absent size is read as 0 and does not keep the earlier 5, unlike identifiers,
        // addresses and flags.
        e.size = 0;
        change(e);
        return e;
    };
    // The size 4294967301 is 2^32 + 5, so plain truncation to 32 bits would give 5. The expected 0
    // tells the range check apart from a wrapped value.
    const Case cases[] = {
        // Absent members leave identifiers, addresses and flags alone.
        {R"({"id":"M"})", with([](TavixNetMailEnvelope&) {})},
        // Identifier lists: only a non-empty array with a string first.
        {R"({"id":"M","messageId":"x@y","inReplyTo":[]})", with([](TavixNetMailEnvelope&) {})},
        {R"({"id":"M","messageId":[5,"x@y"],"inReplyTo":null})", with([](TavixNetMailEnvelope&) {})},
        {R"({"id":"M","messageId":["a@x","b@x"]})", with([](auto& e) { e.messageId = "<a@x>"; })},
        // Addresses: a sender list that gives nothing keeps the sender; to and cc are replaced.
        {R"({"id":"M","from":"x@y","to":"x@y","cc":{}})", with([](auto& e) {
             // A wrong type empties the recipient lists, whereas the sender keeps its earlier
             // value.
             e.to.clear();
             e.cc.clear();
         })},
        {R"({"id":"M","from":[],"to":[],"cc":null})", with([](auto& e) {
             e.to.clear();
             e.cc.clear();
         })},
        {R"({"id":"M","from":[{"email":"a@x"},{"email":"b@x"}],"to":[{"name":"Only Name"},{"email":"t@x"}]})",
         with([](auto& e) {
             // Of several senders the first is kept. A recipient without an address is listed by
             // its name.
             e.from = "a@x";
             e.to = {"Only Name", "t@x"};
         })},
        // Keywords: not an object gives no flags.
        {R"({"id":"M","keywords":[]})", with([](auto& e) { e.flags = TavixNetMailFlags::None; })},
        {R"({"id":"M","keywords":{"$draft":true,"$answered":true}})",
         with([](auto& e) { e.flags = TavixNetMailFlags::Draft | TavixNetMailFlags::Answered; })},
        // Size: unsigned 32-bit; out of range numbers give 0; fractions are cut.
        {R"({"id":"M","size":4294967295})", with([](auto& e) { e.size = 4294967295u; })},
        {R"({"id":"M","size":3000000000})", with([](auto& e) { e.size = 3000000000u; })},
        {R"({"id":"M","size":4294967301})", with([](auto& e) { e.size = 0; })},
        {R"({"id":"M","size":-1})", with([](auto& e) { e.size = 0; })},
        {R"({"id":"M","size":12.7})", with([](auto& e) { e.size = 12; })},
        {R"({"id":"M","size":-12.7})", with([](auto& e) { e.size = 0; })},
        {R"({"id":"M","size":1e30})", with([](auto& e) { e.size = 0; })},
        {R"({"id":"M","size":true})", with([](auto& e) { e.size = 1; })},
        // A null subject (RFC 8621 allows it) is empty text.
        {R"({"id":"M","subject":null})", with([](auto&) {})},
        // Strings read when present.
        {R"({"id":"M","subject":"S","receivedAt":"2026-01-01T00:00:00Z","sentAt":"ignored"})", with([](auto& e) {
             // The date comes from receivedAt; sentAt has no influence.
             e.subject = "S";
             e.date = "2026-01-01T00:00:00Z";
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        JmapEnvelope out;
        out.env = pre;
        // These two are overwritten even when the members are absent, so an envelope that is used
        // again does not show an old subject or date.
        out.env.subject = "pre-subject";
        out.env.date = "pre-date";
        ParseEmailObject(json::parse(c.email), out);
        const TavixNetMailEnvelope& got = out.env;
        const TavixNetMailEnvelope& want = c.expected;
        EXPECT_EQ(out.id, "M");
        EXPECT_EQ(out.blobId, "");
        EXPECT_EQ(got.subject, want.subject); // absent: empty
        EXPECT_EQ(got.date, want.date); // absent: empty
        EXPECT_EQ(got.messageId, want.messageId);
        EXPECT_EQ(got.inReplyTo, want.inReplyTo);
        EXPECT_EQ(got.from, want.from);
        EXPECT_EQ(got.to, want.to);
        EXPECT_EQ(got.cc, want.cc);
        EXPECT_EQ(Bits(got.flags), Bits(want.flags));
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(got.uid, 0u);
    }
}

// One Email with a null subject no longer fails the whole list.
TEST(JmapEmail, NullSubjectKeepsTheList)
{
    // A null is accepted for the subject but not for id or size, where it raises a type error.
    // Without this exception the second entry would end the parse and the third would be lost.
    std::vector<JmapEnvelope> list;
    ASSERT_TRUE(ParseEmailEnvelopes(
        json::parse(R"({"list":[{"id":"A","subject":"first"},{"id":"B","subject":null},{"id":"C"}]})"), list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].env.subject, "first");
    EXPECT_EQ(list[1].env.subject, "");
    EXPECT_EQ(list[2].id, "C");
}

TEST(JmapEmail, WrongTypesThrowTheLibraryTypeError)
{
    // Texts of the JSON library's exceptions. The last two rows show that a value that is no
    // object throws when passed directly, while ParseEmailEnvelopes skips such entries in a list.
    const struct {
        const char* email;
        const char* message;
    } cases[] = {
        {R"({"id":null})", "type must be string, but is null"},
        {R"({"id":"M","blobId":4})", "type must be string, but is number"},
        {R"({"id":"M","subject":["s"]})", "type must be string, but is array"},
        {R"({"id":"M","receivedAt":false})", "type must be string, but is boolean"},
        {R"({"id":"M","size":"4096"})", "type must be number, but is string"},
        {R"({"id":"M","size":null})", "type must be number, but is null"},
        {R"([])", "cannot use value() with array"},
        {R"("M")", "cannot use value() with string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        JmapEnvelope out;
        try {
            ParseEmailObject(json::parse(c.email), out);
            // Reached when the parser returns normally, which is a failure for each of these
            // inputs.
            ADD_FAILURE() << "no exception";
        } catch (const json::type_error& e) {
            // Searched as a part of the text, because the library puts an exception name and
            // number in front of its message.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(JmapEmail, TypeErrorKeepsWhatWasReadBefore)
{
    JmapEnvelope out;
    // Members are stored one after another, and size is read after id and subject. The exception
    // undoes nothing, so a caller that catches it holds a partly filled envelope.
    EXPECT_THROW(ParseEmailObject(json::parse(R"({"id":"M","blobId":"B","subject":"S","size":"x"})"), out),
                 json::type_error);
    EXPECT_EQ(out.id, "M");
    EXPECT_EQ(out.env.subject, "S");

    std::vector<JmapEnvelope> list;
    // The second entry throws before it is added and the third is not reached. The list then holds
    // one complete envelope and no broken one.
    EXPECT_THROW(ParseEmailEnvelopes(json::parse(R"({"list":[{"id":"A"},{"id":"B","subject":1},{"id":"C"}]})"), list),
                 json::type_error);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "A");
}

TEST(JmapEmail, AddressListTable)
{
    // Name and address are joined as they are: a comma or quotes in the name are neither quoted
    // nor escaped. A name or address of the wrong type counts as missing, and an entry with
    // neither gives nothing. A value that is no array gives an empty list instead of an error.
    const struct {
        const char* addresses;
        Strings out;
    } cases[] = {
        {R"([{"name":"Alice Example","email":"alice@example.com"}])", {"Alice Example <alice@example.com>"}},
        {R"([{"name":"","email":"bare@example.com"}])", {"bare@example.com"}},
        {R"([{"name":null,"email":"bare@example.com"}])", {"bare@example.com"}},
        {R"([{"name":"Only"}])", {"Only"}},
        {R"([{"name":5,"email":["x"]}])", {}},
        {R"([{},"a@x",3,null,{"email":"b@x"}])", {"b@x"}},
        {R"([{"name":"Doe, \"J\"","email":"j@x"}])", {"Doe, \"J\" <j@x>"}},
        {R"({"email":"a@x"})", {}},
        {R"(null)", {}},
        {R"([])", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addresses);
        EXPECT_EQ(FormatAddressList(json::parse(c.addresses)), c.out);
    }
}

TEST(JmapEmail, KeywordsToFlagsTable)
{
    using F = TavixNetMailFlags;
    // A keyword counts when its value is the boolean true; 1 and "true" do not. Names are compared
    // with regard to case, so $SEEN is unknown. $deleted and $recent set nothing, although flags
    // with those names exist.
    const struct {
        const char* keywords;
        F flags;
    } cases[] = {
        {R"({"$seen":false,"$answered":true,"custom":true})", F::Answered},
        {R"({"$seen":true,"$answered":true,"$flagged":true,"$draft":true})",
         F::Seen | F::Answered | F::Flagged | F::Draft},
        {R"({"$SEEN":true,"$seen":1,"$flagged":"true","$draft":null,"$deleted":true,"$recent":true})", F::None},
        {R"({})", F::None},
        {R"(["$seen"])", F::None},
        {R"(true)", F::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keywords);
        EXPECT_EQ(Bits(KeywordsToFlags(json::parse(c.keywords))), Bits(c.flags));
    }
}

TEST(JmapEmail, FlagsToKeywordsAndBack)
{
    // The library keeps object members sorted by name, so the text is predictable and $flagged
    // comes before $seen.
    EXPECT_EQ(FlagsToKeywords(TavixNetMailFlags::Seen | TavixNetMailFlags::Flagged).dump(),
              R"({"$flagged":true,"$seen":true})");
    EXPECT_EQ(FlagsToKeywords(TavixNetMailFlags::None).dump(), "{}");
    // These two flags have no keyword here and are dropped without an error.
    EXPECT_EQ(FlagsToKeywords(TavixNetMailFlags::Deleted | TavixNetMailFlags::Recent).dump(), "{}");
    EXPECT_EQ(FlagsToKeywords(TavixNetMailFlags::Answered | TavixNetMailFlags::Draft).dump(),
              R"({"$answered":true,"$draft":true})");
    // The flags that survive the way to keywords and back. Seen with Deleted, for example, returns
    // as Seen alone.
    const std::uint32_t withKeyword = Bits(TavixNetMailFlags::Seen | TavixNetMailFlags::Answered |
                                           TavixNetMailFlags::Flagged | TavixNetMailFlags::Draft);
    // Covers each combination of the six flags, including those that hold none of the four with a
    // keyword.
    for (std::uint32_t bits = 0; bits < 64; ++bits) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(Bits(KeywordsToFlags(FlagsToKeywords(static_cast<TavixNetMailFlags>(bits)))), bits & withKeyword);
    }
}

TEST(JmapEmail, BestBodyTable)
{
    // The text parts are searched first, then the HTML parts, and the first part whose id leads to
    // a string in bodyValues wins. Without a type the part gets text/plain or text/html, depending
    // on the list it was found in, so part 1 in htmlBody is text/html. An empty string is a body
    // too and does not send the search on to the HTML. Part lists that are no arrays are treated
    // as absent.
    const struct {
        const char* email;
        bool ok;
        const char* body;
        const char* type;
    } cases[] = {
        {R"({"textBody":[{"partId":"1","type":"text/plain"}],"htmlBody":[{"partId":"2","type":"text/html"}],
             "bodyValues":{"1":{"value":"plain text wins","isTruncated":false},
                           "2":{"value":"<p>html</p>","isTruncated":false}}})",
         true, "plain text wins", "text/plain"},
        {R"({"htmlBody":[{"partId":"2","type":"text/html"}],"bodyValues":{"2":{"value":"<p>html</p>"}}})", true,
         "<p>html</p>", "text/html"},
        {R"({"textBody":[{"partId":"1"}],"bodyValues":{"1":{"value":"t"}}})", true, "t", "text/plain"},
        {R"({"htmlBody":[{"partId":"2"}],"bodyValues":{"2":{"value":"h"}}})", true, "h", "text/html"},
        {R"({"textBody":[{"partId":"1","type":"text/markdown"}],"bodyValues":{"1":{"value":"# t"}}})", true, "# t",
         "text/markdown"},
        // Parts without a fetched value are passed over.
        {R"({"textBody":[{"partId":"9"},{"partId":""},{},5,{"partId":"1"}],"htmlBody":[{"partId":"2"}],
             "bodyValues":{"1":{"value":"second text"},"2":{"value":"h"}}})",
         true, "second text", "text/plain"},
        {R"({"textBody":[{"partId":"1"}],"htmlBody":[{"partId":"2"}],
             "bodyValues":{"1":{"value":5},"2":{"value":"h"}}})",
         true, "h", "text/html"},
        {R"({"textBody":[{"partId":"1"}],"htmlBody":[{"partId":"2"}],"bodyValues":{"1":"t","2":{"value":"h"}}})", true,
         "h", "text/html"},
        {R"({"textBody":{"partId":"1"},"htmlBody":[{"partId":"1"}],"bodyValues":{"1":{"value":"x"}}})", true, "x",
         "text/html"},
        {R"({"textBody":[{"partId":"1"}],"bodyValues":{"1":{"value":""}}})", true, "", "text/plain"},
        // Nothing readable.
        {R"({})", false, "", ""},
        {R"({"textBody":[{"partId":"1"}]})", false, "", ""},
        {R"({"textBody":[{"partId":"1"}],"bodyValues":[]})", false, "", ""},
        {R"({"textBody":[{"partId":"1"}],"bodyValues":{"2":{"value":"x"}}})", false, "", ""},
        {R"([])", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        // A marker that has to survive a false result: the outputs are written when a body is
        // found and not before.
        std::string body = "untouched";
        std::string type = "untouched";
        ASSERT_EQ(ExtractBestBody(json::parse(c.email), body, type), c.ok);
        EXPECT_EQ(body, c.ok ? c.body : "untouched");
        EXPECT_EQ(type, c.ok ? c.type : "untouched");
    }
}

TEST(JmapEmail, BestBodyWrongTypesThrow)
{
    // A part without an id is passed over, but one whose id is a number or null throws, even with
    // no values to look up. The type must be text as well. In contrast, a body value of the wrong
    // type is passed over, as BestBodyTable shows.
    for (const char* text :
         {R"({"textBody":[{"partId":1}],"bodyValues":{}})", R"({"textBody":[{"partId":null}],"bodyValues":{}})",
          R"({"textBody":[{"partId":"1","type":7}],"bodyValues":{"1":{"value":"v"}}})"}) {
        SCOPED_TRACE(text);
        std::string body, type;
        EXPECT_THROW(ExtractBestBody(json::parse(text), body, type), json::type_error);
    }
}

// Code that must not throw across the plug-in boundary wraps the readers.
TEST(JmapCatch, TurnsJsonErrorsIntoFalse)
{
    std::string error;
    JmapSession s;
    // The reader throws before it can set a message of its own, so the text in error comes from
    // the exception.
    EXPECT_FALSE(CatchJsonErrors([&] { return ParseSession(R"({"apiUrl":null})", s, error); }, error));
    EXPECT_NE(error.find("type must be string, but is null"), std::string::npos) << error;

    // Cleared before each step, so that a message left by the one before cannot satisfy the next
    // check.
    error.clear();
    std::vector<JmapEnvelope> list;
    EXPECT_FALSE(CatchJsonErrors(
        [&] { return ParseEmailEnvelopes(json::parse(R"({"list":[{"id":"A","size":"big"}]})"), list); }, error));
    EXPECT_NE(error.find("type must be number"), std::string::npos) << error;

    error.clear();
    // The byte 0xFF cannot occur in UTF-8, and the library refuses it when the request is turned
    // into text. The callable returns a size here, so the wrapper is not tied to functions that
    // return bool.
    EXPECT_FALSE(CatchJsonErrors([] { return BuildMailboxGetRequest("\xff").size(); }, error));
    EXPECT_NE(error.find("invalid UTF-8 byte at index "), std::string::npos) << error;

    error.clear();
    EXPECT_FALSE(CatchJsonErrors(
        [] {
            // A syntax error is another exception type than the type errors above and must be
            // caught as well. This callable returns nothing.
            const json j = json::parse("{");
            (void)j;
        },
        error));
    EXPECT_FALSE(error.empty());
}

TEST(JmapCatch, PassesResultsThrough)
{
    std::string error = "kept";
    JmapSession s;
    EXPECT_TRUE(
        CatchJsonErrors([&] { return ParseSession(R"({"apiUrl":"u","accounts":{"A":{}}})", s, error); }, error));
    // Here nothing is thrown: the reader itself reports false. The wrapper has to leave the
    // reader's message in place, or the reason for the failure would be lost.
    EXPECT_FALSE(CatchJsonErrors([&] { return ParseSession("[]", s, error); }, error));
    EXPECT_EQ(error, "session resource is not a JSON object");
    // A callable without a result counts as successful when it ends without an exception.
    EXPECT_TRUE(CatchJsonErrors([] {}, error));
}

} // namespace
