// JMAP session, request texts, method responses, URL templates, identifier
// numbering and the mailbox tree.
#include "TavixNetJmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace tavixnet_jmap;

namespace {

using Calls = std::vector<std::pair<std::string, json>>;

// Seeds output vectors with a recognisable leftover, so a test can tell whether ParseMailboxes
// emptied the vector or added to it.
JmapMailbox OldBox()
{
    JmapMailbox m;
    m.id = "old";
    return m;
}

// Runs fn, expecting the JSON library's type error whose message holds `part`.
template <typename Fn> void ExpectTypeError(Fn&& fn, const std::string& part)
{
    // Only json::type_error is caught here. Any other exception leaves the helper and makes
    // GoogleTest fail the running test.
    try {
        fn();
        // A normal return from fn would otherwise pass unnoticed. The failure is non-fatal, so a
        // loop over several texts still reaches its later rows.
        ADD_FAILURE() << "no exception";
    } catch (const json::type_error& e) {
        // The library puts its own prefix with an error number before the message, so only a
        // fragment is compared.
        EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
}

// ---- Session ----

TEST(JmapSession, RejectsTable)
{
    // The rows follow the order of the checks: JSON object first, then apiUrl, then the account.
    // "{}" lacks both apiUrl and an account yet reports the missing apiUrl. Text after the object
    // and comments make the parse fail. An empty primary account counts as none, and an "accounts"
    // array gives no account because identifiers are the keys of an object.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"not json at all", "session resource is not a JSON object"},
        {"", "session resource is not a JSON object"},
        {"[]", "session resource is not a JSON object"},
        {"\"apiUrl\"", "session resource is not a JSON object"},
        {"{} {}", "session resource is not a JSON object"},
        {"/* note */ {\"apiUrl\":\"https://a.example/api\"}", "session resource is not a JSON object"},
        {"{\"apiUrl\":\"\"}", "session resource has no apiUrl"},
        {"{}", "session resource has no apiUrl"},
        {"{\"apiUrl\":\"https://jmap.example.com/api\"}", "session resource lists no account"},
        {R"({"apiUrl":"u","accounts":{}})", "session resource lists no account"},
        {R"({"apiUrl":"u","accounts":["A1"]})", "session resource lists no account"},
        {R"({"apiUrl":"u","primaryAccounts":{"urn:ietf:params:jmap:mail":""}})", "session resource lists no account"},
        {R"({"apiUrl":"u","primaryAccounts":"A1"})", "session resource lists no account"},
    };
    for (const auto& c : cases) {
        // Adds the row's text to a failure message; without it, failures in a table loop would all
        // point at the same line.
        SCOPED_TRACE(c.text);
        JmapSession s;
        std::string err;
        EXPECT_FALSE(ParseSession(c.text, s, err));
        EXPECT_EQ(err, c.error);
    }
}

TEST(JmapSession, AccountRuleTable)
{
    // The primary account for mail is taken when given; otherwise the first key of "accounts" is.
    // Keys are sorted by byte value, not by their place in the text: A97813 is written first but
    // A13824 is chosen, and "B" (0x42) comes before "a" (0x61). A primary account for core alone
    // is ignored. "Elsewhere" is accepted although no "accounts" member backs it up.
    const struct {
        const char* text;
        const char* accountId;
    } cases[] = {
        {R"({"apiUrl":"u","primaryAccounts":{"urn:ietf:params:jmap:mail":"A13824"},
             "accounts":{"A13824":{},"A97813":{}}})",
         "A13824"},
        {R"({"apiUrl":"u","accounts":{"A97813":{},"A13824":{}}})", "A13824"},
        {R"({"apiUrl":"u","accounts":{"b":{},"B":{},"a":{}}})", "B"},
        {R"({"apiUrl":"u","primaryAccounts":{"urn:ietf:params:jmap:core":"X"},"accounts":{"Z1":{}}})", "Z1"},
        {R"({"apiUrl":"u","primaryAccounts":[],"accounts":{"Z2":{}}})", "Z2"},
        {R"({"apiUrl":"u","primaryAccounts":{"urn:ietf:params:jmap:mail":"Elsewhere"}})", "Elsewhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JmapSession s;
        // Both outputs are seeded: a success must replace the old account but must not write to
        // err, so callers cannot use err to detect success.
        s.accountId = "stale";
        std::string err = "untouched";
        ASSERT_TRUE(ParseSession(c.text, s, err));
        EXPECT_EQ(s.accountId, c.accountId);
        EXPECT_EQ(err, "untouched");
    }
}

TEST(JmapSession, ReadsEveryField)
{
    JmapSession s;
    std::string err;
    ASSERT_TRUE(ParseSession(R"({
        "apiUrl": "https://jmap.example.com/api/",
        "downloadUrl": "https://jmap.example.com/download/{accountId}/{blobId}/{name}?accept={type}",
        "uploadUrl": "https://jmap.example.com/upload/{accountId}/",
        "eventSourceUrl": "https://jmap.example.com/eventsource/?types={types}",
        "username": "alice@example.com",
        "capabilities": {}, "state": "s",
        "accounts": {"A1": {"name": "alice@example.com"}}
    })",
                             s, err));
    // URL templates are stored with their braces intact. Filling them in is a separate step, done
    // by ExpandUrlTemplate.
    EXPECT_EQ(s.apiUrl, "https://jmap.example.com/api/");
    EXPECT_EQ(s.downloadUrl, "https://jmap.example.com/download/{accountId}/{blobId}/{name}?accept={type}");
    EXPECT_EQ(s.uploadUrl, "https://jmap.example.com/upload/{accountId}/");
    EXPECT_EQ(s.eventSourceUrl, "https://jmap.example.com/eventsource/?types={types}");
    EXPECT_EQ(s.username, "alice@example.com");
    // The account identifier is the key "A1", not the "name" inside that account.
    EXPECT_EQ(s.accountId, "A1");
}

TEST(JmapSession, MissingOptionalUrlsAreEmpty)
{
    JmapSession s;
    // The old value shows that an absent member resets the field to empty instead of leaving what
    // an earlier session stored.
    s.downloadUrl = "old";
    std::string err;
    ASSERT_TRUE(ParseSession(R"({"apiUrl":"u","accounts":{"A1":{}}})", s, err));
    EXPECT_EQ(s.downloadUrl, "");
    EXPECT_EQ(s.username, "");
}

TEST(JmapSession, NotAnObjectLeavesSessionAlone)
{
    // Failing the object check happens before any field is written, so a session in use survives
    // such a reply. The next test shows that later failures do not give this guarantee.
    JmapSession s;
    s.apiUrl = "keep";
    s.accountId = "keep";
    std::string err;
    EXPECT_FALSE(ParseSession("[1]", s, err));
    EXPECT_EQ(s.apiUrl, "keep");
    EXPECT_EQ(s.accountId, "keep");
}

TEST(JmapSession, NoApiUrlKeepsFieldsAlreadyRead)
{
    // The optional members are stored before apiUrl is judged missing. After a false return the
    // session may therefore be partly overwritten, and only the return value tells whether it is
    // usable.
    JmapSession s;
    std::string err;
    EXPECT_FALSE(ParseSession(R"({"downloadUrl":"d","username":"me"})", s, err));
    EXPECT_EQ(s.downloadUrl, "d");
    EXPECT_EQ(s.username, "me");
}

TEST(JmapSession, WrongMemberTypesThrowTheLibraryTypeError)
{
    // A member that is present with the wrong type throws, and null counts as a wrong type here,
    // unlike an absent member, which reads as empty. Callers have to handle json::type_error as
    // well as a false return.
    const char* cases[] = {
        R"({"apiUrl":"u","downloadUrl":null,"accounts":{"A":{}}})",
        R"({"apiUrl":5})",
        R"({"apiUrl":"u","username":["me"]})",
        R"({"apiUrl":"u","primaryAccounts":{"urn:ietf:params:jmap:mail":7}})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        JmapSession s;
        std::string err;
        ExpectTypeError([&] { ParseSession(text, s, err); }, "type must be string, but is ");
    }
    JmapSession s;
    std::string err;
    // This text also lacks an account, but the null downloadUrl throws before that check is
    // reached, so no error text explains the failure.
    EXPECT_THROW(ParseSession(R"({"apiUrl":"u","downloadUrl":null})", s, err), json::type_error);
    EXPECT_EQ(s.apiUrl, "u"); // assigned before the failing member
}

// ---- Request texts ----

TEST(JmapRequest, EmptyListIsExact)
{
    // Whole texts can be compared because the library's default object type keeps its keys sorted,
    // which puts "methodCalls" before "using". Switching to an insertion-ordered JSON type would
    // break these exact comparisons.
    EXPECT_EQ(BuildRequest({}),
              "{\"methodCalls\":[],\"using\":[\"urn:ietf:params:jmap:core\",\"urn:ietf:params:jmap:mail\"]}");
}

TEST(JmapRequest, CallIdentifiersCountFromZero)
{
    Calls calls;
    // Eleven calls carry the numbering past one digit: the last one, index 10, must be "c10".
    for (int i = 0; i < 11; ++i)
        calls.emplace_back("Core/echo", json{{"n", i}});
    const json j = json::parse(BuildRequest(calls));
    ASSERT_EQ(j["methodCalls"].size(), 11u);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(j["methodCalls"][i][2], "c" + std::to_string(i));
        EXPECT_EQ(j["methodCalls"][i][1]["n"], i);
    }
}

// A back-reference (RFC 8620 result reference) names the earlier call by the
// identifier the builder gives it: the query is "c0", so "#ids" points there.
TEST(JmapRequest, BackReferencesAreWrittenAsGivenAndInKeyOrder)
{
    // The members are added in a different order from the one expected in the text. "#ids" is set
    // after "accountId" but written before it, since '#' (0x23) sorts before 'a' (0x61); likewise
    // "resultOf" is set first and comes out last.
    json query = json::object();
    query["accountId"] = "A1";
    query["filter"] = json{{"inMailbox", "MB1"}};
    query["limit"] = 10;
    json get = json::object();
    get["accountId"] = "A1";
    get["#ids"] = json{{"resultOf", "c0"}, {"name", "Email/query"}, {"path", "/ids"}};
    get["properties"] = json::array({"subject", "from"});
    json thread = json::object();
    thread["accountId"] = "A1";
    // Each reference points one call back: Thread/get is third, so it is "c2" and reads from "c1",
    // the Email/get before it. Reordering the calls would require changing these identifiers too.
    thread["#ids"] = json{{"resultOf", "c1"}, {"name", "Email/get"}, {"path", "/list/*/threadId"}};
    EXPECT_EQ(BuildRequest({{"Email/query", query}, {"Email/get", get}, {"Thread/get", thread}}),
              "{\"methodCalls\":["
              "[\"Email/query\",{\"accountId\":\"A1\",\"filter\":{\"inMailbox\":\"MB1\"},\"limit\":10},\"c0\"],"
              "[\"Email/get\",{\"#ids\":{\"name\":\"Email/query\",\"path\":\"/ids\",\"resultOf\":\"c0\"},"
              "\"accountId\":\"A1\",\"properties\":[\"subject\",\"from\"]},\"c1\"],"
              "[\"Thread/get\",{\"#ids\":{\"name\":\"Email/get\",\"path\":\"/list/*/threadId\",\"resultOf\":\"c1\"},"
              "\"accountId\":\"A1\"},\"c2\"]],"
              "\"using\":[\"urn:ietf:params:jmap:core\",\"urn:ietf:params:jmap:mail\"]}");
}

TEST(JmapRequest, ArgumentsOfAnyTypeAndTextAsItIs)
{
    EXPECT_EQ(BuildRequest({{"A/x", nullptr}, {"B/y", json::array({1, "ü"})}, {"C/z", "a\"b\n"}}),
              "{\"methodCalls\":[[\"A/x\",null,\"c0\"],[\"B/y\",[1,\"ü\"],\"c1\"],[\"C/z\",\"a\\\"b\\n\",\"c2\"]],"
              "\"using\":[\"urn:ietf:params:jmap:core\",\"urn:ietf:params:jmap:mail\"]}");
}

TEST(JmapRequest, InvalidUtf8ThrowsTheLibraryTypeError)
{
    // The library checks UTF-8 when the request is turned into text, so a bad identifier surfaces
    // as an exception from the builder, not as a malformed request. The byte 0xFF cannot occur in
    // UTF-8 at all.
    ExpectTypeError(
        [] {
            BuildRequest({{"Mailbox/get", json{{"accountId", "A\xff"}}}});
        },
        "invalid UTF-8 byte at index ");
    // 0xC3 opens a two-byte sequence. Followed by '(' it is an invalid byte; at the end of the
    // string, as in the next case, it is an incomplete sequence, which has a different message.
    ExpectTypeError([] { BuildEmailQueryRequest("A1", "MB\xc3(", 0, 1); }, "invalid UTF-8 byte at index ");
    ExpectTypeError([] { BuildEmailQueryRequest("A1", "MB\xc3", 0, 1); }, "incomplete UTF-8 string");
    // 0x80 is a continuation byte with no lead byte before it.
    ExpectTypeError([] { BuildMailboxGetRequest("\x80"); }, "invalid UTF-8 byte at index ");
}

TEST(JmapRequest, EmailQueryIsExact)
{
    // The sort is ascending by receivedAt, so position 0 is the oldest message and a page of the
    // newest ones needs a position near the end. calculateTotal asks the server for the count that
    // makes this possible.
    EXPECT_EQ(BuildEmailQueryRequest("A1", "MBinbox", 0, 50),
              "{\"methodCalls\":[[\"Email/query\",{\"accountId\":\"A1\",\"calculateTotal\":true,\"filter\":{"
              "\"inMailbox\":\"MBinbox\"},\"limit\":50,\"position\":0,\"sort\":[{\"isAscending\":true,"
              "\"property\":\"receivedAt\"}]},\"c0\"]],\"using\":[\"urn:ietf:params:jmap:core\","
              "\"urn:ietf:params:jmap:mail\"]}");
    // Position and limit are written without a range check, so limiting them is up to the caller.
    // The smallest int is spelled as a subtraction because 2147483648 does not fit in an int.
    const json j = json::parse(BuildEmailQueryRequest("A1", "MB1", -5, -2147483647 - 1));
    EXPECT_EQ(j["methodCalls"][0][1]["position"], -5);
    EXPECT_EQ(j["methodCalls"][0][1]["limit"], -2147483647 - 1);
}

TEST(JmapRequest, MailboxGetIsExact)
{
    // In JMAP a null "ids" asks for the whole set of mailboxes, whereas an empty array would ask
    // for none. It must therefore be sent as null.
    EXPECT_EQ(BuildMailboxGetRequest("A1"),
              "{\"methodCalls\":[[\"Mailbox/get\",{\"accountId\":\"A1\",\"ids\":null,\"properties\":[\"id\","
              "\"name\",\"parentId\",\"role\",\"sortOrder\",\"totalEmails\",\"unreadEmails\"]},\"c0\"]],"
              "\"using\":[\"urn:ietf:params:jmap:core\",\"urn:ietf:params:jmap:mail\"]}");
}

TEST(JmapRequest, MailboxPropertiesIsOneSharedArray)
{
    const json& a = MailboxProperties();
    // Comparing addresses proves that repeated calls return the same object, not equal copies, so
    // holding the reference is fine.
    EXPECT_EQ(&a, &MailboxProperties());
    EXPECT_EQ(a.dump(), "[\"id\",\"name\",\"parentId\",\"role\",\"sortOrder\",\"totalEmails\",\"unreadEmails\"]");
}

// ---- Method responses ----

TEST(JmapResponse, FindTable)
{
    // Entries are scanned in order, and the first one named "error" or named like the wanted
    // method decides. An error before Mailbox/get hides it, while an error after it is not seen.
    // Entries that are not arrays, have fewer than two elements or have a non-string name are
    // skipped, and names are case-sensitive. The error text is the type, or "serverFail" if
    // absent, plus ": " and the description when that is not empty.
    const struct {
        const char* text;
        const char* method;
        bool found;
        const char* result; // the arguments' dump when found, else the error text
    } cases[] = {
        {R"({"methodResponses":[["Mailbox/get",{"accountId":"A1","list":[]},"c0"]],"sessionState":"s1"})",
         "Mailbox/get", true, R"({"accountId":"A1","list":[]})"},
        {R"({"methodResponses":[["Mailbox/get",{"accountId":"A1","list":[]},"c0"]]})", "Email/get", false,
         "response contains no Email/get"},
        {R"({"methodResponses":[["error",{"type":"accountNotFound","description":"gone"},"c0"]]})", "Mailbox/get",
         false, "accountNotFound: gone"},
        {R"({"methodResponses":[["error",{"type":"accountNotFound","description":""},"c0"]]})", "Mailbox/get", false,
         "accountNotFound"},
        {R"({"methodResponses":[["error",{"description":"gone"},"c0"]]})", "Mailbox/get", false, "serverFail: gone"},
        {R"({"methodResponses":[["error","oops","c0"]]})", "Mailbox/get", false, "serverFail"},
        {R"({"methodResponses":[["error",{"type":"x"}],["Mailbox/get",{},"c0"]]})", "Mailbox/get", false, "x"},
        {R"({"methodResponses":[["Mailbox/get",7,"c0"],["error",{"type":"x"},"c1"]]})", "Mailbox/get", true, "7"},
        {R"({"methodResponses":["junk",[],["Mailbox/get"],[1,{}],["mailbox/get",{}],["Mailbox/get",[1]]]})",
         "Mailbox/get", true, "[1]"},
        {R"({"methodResponses":[]})", "Mailbox/get", false, "response contains no Mailbox/get"},
        {"{}", "Mailbox/get", false, "malformed JMAP response"},
        {"[]", "Mailbox/get", false, "malformed JMAP response"},
        {"not json", "Mailbox/get", false, "malformed JMAP response"},
        {R"({"methodResponses":{"a":1}})", "Mailbox/get", false, "malformed JMAP response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both outputs start with a marker so the branches below can show that success writes only
        // args and failure writes only err.
        json args = "previous";
        std::string err = "previous";
        ASSERT_EQ(FindMethodResponse(c.text, c.method, args, err), c.found);
        if (c.found) {
            EXPECT_EQ(args.dump(), c.result);
            EXPECT_EQ(err, "previous");
        } else {
            EXPECT_EQ(err, c.result);
            EXPECT_EQ(args, "previous");
        }
    }
}

TEST(JmapResponse, ErrorMembersOfTheWrongTypeThrow)
{
    // The "serverFail" fallback covers an absent type, not one of the wrong type. A numeric type
    // or a null description throws instead of yielding an error text.
    json args;
    std::string err;
    ExpectTypeError([&] { FindMethodResponse(R"({"methodResponses":[["error",{"type":3},"c0"]]})", "X/y", args, err); },
                    "type must be string, but is ");
    ExpectTypeError(
        [&] {
            FindMethodResponse(R"({"methodResponses":[["error",{"type":"t","description":null}]]})", "X/y", args, err);
        },
        "type must be string, but is ");
}

// ---- URL templates ----

TEST(JmapUrl, ExpandTable)
{
    // The empty name and "b{c" are legal keys here because a variable name is whatever stands
    // between a '{' and the next '}'.
    const std::map<std::string, std::string> vars = {
        {"accountId", "A1"}, {"blobId", "Bab/cd"}, {"name", "message"},   {"type", "message/rfc822"},
        {"", "empty-name"},  {"b{c", "odd"},       {"u", "Grüße & more"},
    };
    // Values are percent-encoded but the template's own text is not, so "/ y?" keeps its space. An
    // unknown name expands to nothing, and a '{' without a closing brace is copied with the rest.
    // In "a{b{c}d" the name is "b{c", giving "a" + "odd" + "d" = "aoddd".
    const struct {
        const char* tmpl;
        const char* out;
    } cases[] = {
        {"https://jmap.example.com/download/{accountId}/{blobId}/{name}?accept={type}",
         "https://jmap.example.com/download/A1/Bab%2Fcd/message?accept=message%2Frfc822"},
        {"a{nope}b", "ab"},
        {"a{broken", "a{broken"},
        {"tail{", "tail{"},
        {"{", "{"},
        {"a{}b", "aempty-nameb"},
        {"a{b{c}d", "aoddd"},
        {"x/{u}/ y?", "x/Gr%C3%BC%C3%9Fe%20%26%20more/ y?"},
        {"{accountId}{accountId}", "A1A1"},
        {"}{name}", "}message"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(ExpandUrlTemplate(c.tmpl, vars), c.out);
    }
}

TEST(JmapUrl, PercentEncodeTable)
{
    // Letters, digits and - . _ ~ stay as they are; other bytes become % and two upper-case hex
    // digits. Encoding goes byte by byte, so "ü" gives two groups. A slash is encoded too, which
    // keeps a blob identifier containing one within a single path segment. The 0xFF case catches
    // sign extension where char is signed.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},  {"/", "%2F"}, {"ü", "%C3%BC"}, {" +%?#&=", "%20%2B%25%3F%23%26%3D"},
        {"\x01\x7f\xff", "%01%7F%FF"}, {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(PercentEncode(c.in), c.out);
    }
}

// ---- Identifier numbering ----

TEST(JmapUidMap, AssignsInFirstSeenOrder)
{
    UidMap map;
    // Numbers start at 1, which leaves 0 free to mean "none": it is the highest number of an empty
    // map and the answer for an unknown identifier.
    EXPECT_EQ(map.HighestUid(), 0u);
    EXPECT_EQ(map.IdFor(1), "");
    EXPECT_EQ(map.Assign("Ma"), 1u);
    EXPECT_EQ(map.Assign("Mb"), 2u);
    // Assigning a known identifier returns its old number and uses up none, so the next new one
    // gets 3.
    EXPECT_EQ(map.Assign("Ma"), 1u);
    EXPECT_EQ(map.Assign("Mc"), 3u);
    EXPECT_EQ(map.HighestUid(), 3u);
    EXPECT_EQ(map.UidFor("Mb"), 2u);
    EXPECT_EQ(map.UidFor("Nope"), 0u);
    EXPECT_EQ(map.HighestUid(), 3u); // UidFor never assigns
    EXPECT_EQ(map.IdFor(3), "Mc");
    EXPECT_EQ(map.IdFor(0), "");
    EXPECT_EQ(map.IdFor(99), "");
    // The largest 32-bit number checks that the bounds test does not wrap around.
    EXPECT_EQ(map.IdFor(4294967295u), "");
    // An empty identifier is an ordinary key and takes the next number, so it is told apart from
    // an unknown one, for which UidFor gives 0.
    EXPECT_EQ(map.Assign(""), 4u);
    EXPECT_EQ(map.UidFor(""), 4u);
    // The two directions must stay the same size; an extra entry for number 0 in one of them would
    // break this.
    EXPECT_EQ(map.uidById.size(), map.idByUid.size());
}

TEST(JmapUidMap, ManyIdentifiersKeepTheirNumbers)
{
    UidMap map;
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(map.Assign("id-" + std::to_string(i)), static_cast<std::uint32_t>(i + 1));
    // The second pass runs backwards to show that numbers depend on when an identifier was first
    // seen, not on later lookups: "id-4999" is asked for first and still gives 5000.
    for (int i = 4999; i >= 0; --i) {
        ASSERT_EQ(map.Assign("id-" + std::to_string(i)), static_cast<std::uint32_t>(i + 1));
        ASSERT_EQ(map.IdFor(static_cast<std::uint32_t>(i + 1)), "id-" + std::to_string(i));
    }
    // Still 5000 after 10000 calls to Assign, as the second pass added nothing.
    EXPECT_EQ(map.HighestUid(), 5000u);
}

TEST(JmapFnv, KnownValues)
{
    // With no input the result is the FNV offset basis itself. This and the next two are
    // well-known FNV-1a values, so a change in constants or in the order of xor and multiply shows
    // up here.
    EXPECT_EQ(Fnv1a32(""), 2166136261u);
    EXPECT_EQ(Fnv1a32("a"), 0xE40C292Cu);
    EXPECT_EQ(Fnv1a32("foobar"), 0xBF9CF968u);
    EXPECT_EQ(Fnv1a32("A1/MB1"), Fnv1a32(std::string("A1/") + "MB1"));
    EXPECT_NE(Fnv1a32("A1/MB1"), Fnv1a32("A1/MB2"));
    // The two bytes differ only in their top bit, so a hash that dropped it would make them equal.
    EXPECT_NE(Fnv1a32(std::string("\xff", 1)), Fnv1a32(std::string("\x7f", 1)));
}

// ---- Email/query identifiers ----

TEST(JmapQuery, ReadsIdsTotalAndState)
{
    // This is the arguments object alone, the part FindMethodResponse hands out, not a whole
    // response.
    const json args = json::parse(R"({"accountId":"A1","queryState":"q7","canCalculateChanges":true,
                                      "position":0,"total":3,"ids":["Ma","Mb","Mc"]})");
    std::vector<std::string> ids;
    std::uint32_t total = 0;
    std::string state;
    ASSERT_TRUE(ParseQueryIds(args, ids, &total, &state));
    EXPECT_EQ(ids, (std::vector<std::string>{"Ma", "Mb", "Mc"}));
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(state, "q7");
}

TEST(JmapQuery, Table)
{
    // The outputs follow different rules. Without an "ids" array nothing is touched. Otherwise
    // identifiers are appended after those already there, with non-strings skipped; total is set
    // to 0 when absent; and state keeps its old value unless queryState is a string. Fractions are
    // cut toward zero, so 3.9 gives 3 and -0.5 gives 0, and true counts as 1.
    const struct {
        const char* args;
        bool ok;
        std::vector<std::string> ids;
        std::uint32_t total;
        const char* state;
    } cases[] = {
        {R"({"accountId":"A1"})", false, {"old"}, 99, "old"},
        {R"({"ids":{"a":"b"}})", false, {"old"}, 99, "old"},
        {R"(["ids"])", false, {"old"}, 99, "old"},
        {"null", false, {"old"}, 99, "old"},
        {R"({"ids":[]})", true, {"old"}, 0, "old"},
        {R"({"ids":["a",1,null,"b",{}],"queryState":5})", true, {"old", "a", "b"}, 0, "old"},
        {R"({"ids":[],"total":4294967295})", true, {"old"}, 4294967295u, "old"},
        {R"({"ids":[],"total":2147483648,"queryState":"q"})", true, {"old"}, 2147483648u, "q"},
        // Out of range numbers give 0.
        {R"({"ids":[],"total":-1})", true, {"old"}, 0, "old"},
        {R"({"ids":[],"total":4294967296})", true, {"old"}, 0, "old"},
        {R"({"ids":[],"total":18446744073709551615})", true, {"old"}, 0, "old"},
        {R"({"ids":[],"total":1e300})", true, {"old"}, 0, "old"},
        {R"({"ids":[],"total":-0.5})", true, {"old"}, 0, "old"},
        {R"({"ids":[],"total":3.9})", true, {"old"}, 3, "old"},
        {R"({"ids":[],"total":true})", true, {"old"}, 1, "old"},
        {R"({"ids":[],"total":false})", true, {"old"}, 0, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // "old" staying in front in the successful rows shows that ParseQueryIds does not clear
        // the vector. A caller that reuses one must empty it first.
        std::vector<std::string> ids = {"old"};
        std::uint32_t total = 99;
        std::string state = "old";
        EXPECT_EQ(ParseQueryIds(json::parse(c.args), ids, &total, &state), c.ok);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(total, c.total);
        EXPECT_EQ(state, c.state);
    }
}

TEST(JmapQuery, TotalOfAnotherTypeThrowsAfterIdsAreRead)
{
    // Booleans convert to a number, but strings and null do not. Since identifiers are stored
    // before the total is converted, the vector already holds "a" when the exception arrives.
    for (const char* text : {R"({"ids":["a"],"total":"3"})", R"({"ids":["a"],"total":null})"}) {
        SCOPED_TRACE(text);
        std::vector<std::string> ids;
        std::uint32_t total = 0;
        std::string state;
        ExpectTypeError([&] { ParseQueryIds(json::parse(text), ids, &total, &state); }, "type must be number");
        EXPECT_EQ(ids, std::vector<std::string>{"a"});
    }
}

TEST(JmapQuery, NullOutputsAreAccepted)
{
    std::vector<std::string> ids;
    // The total and state pointers may be null when the caller wants only the identifiers; the
    // members present in the reply are then passed over.
    EXPECT_TRUE(ParseQueryIds(json::parse(R"({"ids":["x"],"total":1,"queryState":"s"})"), ids, nullptr, nullptr));
    EXPECT_EQ(ids, std::vector<std::string>{"x"});
}

// ---- Mailbox tree ----

json MailboxArgs()
{
    // The sample covers a nested mailbox (MB3 under MB2), null parents and roles, and a
    // capitalised role. MB4 is listed last in spite of its low sortOrder, so a parser that sorted
    // would be noticed.
    return json::parse(R"({
        "accountId": "A1", "state": "m1",
        "list": [
            {"id":"MB1","name":"Inbox","parentId":null,"role":"inbox","sortOrder":1,"totalEmails":42,"unreadEmails":3},
            {"id":"MB2","name":"Projects","parentId":null,"role":null,"sortOrder":10,"totalEmails":7,"unreadEmails":0},
            {"id":"MB3","name":"Tavix","parentId":"MB2","role":null,"sortOrder":10,"totalEmails":5,"unreadEmails":1},
            {"id":"MB4","name":"Sent","parentId":null,"role":"Sent","sortOrder":2,"totalEmails":12,"unreadEmails":0}
        ]})");
}

std::vector<JmapMailbox> Sample()
{
    std::vector<JmapMailbox> boxes;
    // EXPECT is required here: the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(ParseMailboxes(MailboxArgs(), boxes));
    return boxes;
}

TEST(JmapMailboxes, ParseSample)
{
    const auto boxes = Sample();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].id, "MB1");
    EXPECT_EQ(boxes[0].role, "inbox");
    EXPECT_EQ(boxes[0].totalEmails, 42u);
    EXPECT_EQ(boxes[0].unreadEmails, 3u);
    // A null parentId or role becomes an empty string, which stands for top level and for no role.
    EXPECT_EQ(boxes[1].parentId, "");
    EXPECT_EQ(boxes[1].role, "");
    EXPECT_EQ(boxes[2].parentId, "MB2");
    // Roles are lower-cased while parsing; the sample says "Sent". FindMailboxByPath relies on
    // this when it looks for the "inbox" role.
    EXPECT_EQ(boxes[3].role, "sent");
}

TEST(JmapMailboxes, ElementTable)
{
    // An element that is not an object or has no id or an empty one is dropped without failing the
    // parse. A parentId or role of the wrong type reads as empty, more lenient than name and the
    // counts, which throw. Lower-casing affects ASCII letters only, so "JUNK Ä" becomes "junk Ä".
    // The expected values are in the order id, parentId, name, role, total, unread.
    const struct {
        const char* element;
        bool kept;
        JmapMailbox expected;
    } cases[] = {
        {R"(7)", false, {}},
        {R"({"name":"no id"})", false, {}},
        {R"({"id":"","name":"empty id"})", false, {}},
        {R"({"id":"M"})", true, {"M", "", "", "", 0, 0}},
        {R"({"id":"M","parentId":5,"role":["x"],"name":"N"})", true, {"M", "", "N", "", 0, 0}},
        {R"({"id":"M","role":"JUNK Ä"})", true, {"M", "", "", "junk Ä", 0, 0}},
        {R"({"id":"M","totalEmails":4294967295,"unreadEmails":true})", true, {"M", "", "", "", 4294967295u, 1}},
        {R"({"id":"M","totalEmails":3000000000,"unreadEmails":2.7})", true, {"M", "", "", "", 3000000000u, 2}},
        // Out of range numbers give 0.
        {R"({"id":"M","totalEmails":-1,"unreadEmails":4294967296})", true, {"M", "", "", "", 0, 0}},
        {R"({"id":"M","totalEmails":-1e20,"unreadEmails":1e20})", true, {"M", "", "", "", 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // The leftover must be gone afterwards: ParseMailboxes replaces the vector's contents,
        // whereas ParseQueryIds appends.
        std::vector<JmapMailbox> boxes = {OldBox()};
        // The explicit json::array keeps the list an array of one element. The outer braces become
        // an object because their only item is a pair starting with a string.
        const json args = {{"list", json::array({json::parse(c.element)})}};
        ASSERT_TRUE(ParseMailboxes(args, boxes));
        ASSERT_EQ(boxes.size(), c.kept ? 1u : 0u);
        // For a dropped element the vector is empty, so reading boxes[0] below would be out of
        // bounds.
        if (!c.kept)
            continue;
        EXPECT_EQ(boxes[0].id, c.expected.id);
        EXPECT_EQ(boxes[0].parentId, c.expected.parentId);
        EXPECT_EQ(boxes[0].name, c.expected.name);
        EXPECT_EQ(boxes[0].role, c.expected.role);
        EXPECT_EQ(boxes[0].totalEmails, c.expected.totalEmails);
        EXPECT_EQ(boxes[0].unreadEmails, c.expected.unreadEmails);
    }
}

TEST(JmapMailboxes, NoListGivesFalseAndEmpties)
{
    for (const char* text : {R"({"accountId":"A1"})", R"({"list":{"a":{}}})", R"("list")", "null"}) {
        SCOPED_TRACE(text);
        std::vector<JmapMailbox> boxes = {OldBox()};
        // Even a false return empties the vector, so mailboxes from an earlier call do not survive
        // a bad reply. ParseQueryIds differs here, as it leaves its outputs alone on failure.
        EXPECT_FALSE(ParseMailboxes(json::parse(text), boxes));
        EXPECT_TRUE(boxes.empty());
    }
    std::vector<JmapMailbox> boxes = {OldBox()};
    // An empty list is a valid answer and gives true, which separates "no mailboxes" from "no
    // list".
    EXPECT_TRUE(ParseMailboxes(json::parse(R"({"list":[]})"), boxes));
    EXPECT_TRUE(boxes.empty());
}

TEST(JmapMailboxes, WrongTypesThrowAndKeepEarlierMailboxes)
{
    // In each text the second mailbox fails after the first was stored. The exception thus leaves
    // a partial list, which a caller must not take for the full tree. An id of 7 throws, while a
    // missing id only drops the element.
    const char* cases[] = {
        R"({"list":[{"id":"A"},{"id":"B","totalEmails":"5"}]})",
        R"({"list":[{"id":"A"},{"id":"B","unreadEmails":null}]})",
        R"({"list":[{"id":"A"},{"id":7}]})",
        R"({"list":[{"id":"A"},{"id":"B","name":false}]})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        std::vector<JmapMailbox> boxes;
        EXPECT_THROW(ParseMailboxes(json::parse(text), boxes), json::type_error);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].id, "A");
    }
}

TEST(JmapMailboxes, FolderList)
{
    const auto boxes = Sample();
    std::vector<TavixNetMailFolder> folders(1);
    folders[0].name = "stale";
    // The stale entry must vanish. Folders come out in the order of the mailboxes, so the same
    // index refers to the same mailbox in both vectors.
    BuildFolderList(boxes, folders);
    ASSERT_EQ(folders.size(), 4u);
    const char* names[] = {"Inbox", "Projects", "Projects/Tavix", "Sent"};
    const char* roles[] = {"inbox", "", "", "sent"};
    const char* ids[] = {"jmap-id=MB1", "jmap-id=MB2", "jmap-id=MB3", "jmap-id=MB4"};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(folders[i].name, names[i]);
        EXPECT_EQ(folders[i].role, roles[i]);
        EXPECT_EQ(folders[i].delimiter, "/");
        // The server's identifier travels with the folder as a "jmap-id=" attribute, since the
        // name holds only the readable path.
        EXPECT_EQ(folders[i].attributes, std::vector<std::string>{ids[i]});
        EXPECT_TRUE(folders[i].selectable);
    }
    BuildFolderList({}, folders);
    EXPECT_TRUE(folders.empty());
}

TEST(JmapMailboxes, FindByPathTable)
{
    const auto boxes = Sample();
    // A full path must match exactly, including case. Only an empty path and "inbox" in any case
    // have a second chance, through the mailbox whose role is "inbox". A child's own name is not
    // enough: "Tavix" finds nothing, "Projects/Tavix" finds index 2.
    const struct {
        const char* path;
        int index; // -1: null
    } cases[] = {
        {"Projects/Tavix", 2},
        {"INBOX", 0},
        {"", 0},
        {"inbox", 0},
        {"InBoX", 0},
        {"Inbox", 0},
        {"Sent", 3},
        {"Projects", 1},
        {"Nope", -1},
        {"Tavix", -1},
        {"projects/tavix", -1},
        {"/Tavix", -1},
        {"Projects/Tavix/", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const JmapMailbox* found = FindMailboxByPath(boxes, c.path);
        // Addresses are compared because the result points into the caller's vector. It must not
        // be used after that vector is changed or destroyed.
        EXPECT_EQ(found, c.index < 0 ? nullptr : &boxes[static_cast<std::size_t>(c.index)]);
    }
}

TEST(JmapMailboxes, ExactNameBeatsInboxFallbackAndNoInboxGivesNull)
{
    std::vector<JmapMailbox> boxes = {{"R", "", "Inbox", "inbox", 0, 0}, {"L", "", "INBOX", "", 0, 0}};
    // The mailbox named "INBOX" has no role but matches the path exactly, so it wins over the one
    // with the role. "inbox" matches neither name and falls back to the role.
    EXPECT_EQ(FindMailboxByPath(boxes, "INBOX"), &boxes[1]);
    EXPECT_EQ(FindMailboxByPath(boxes, "inbox"), &boxes[0]);
    std::vector<JmapMailbox> noInbox = {{"A", "", "Archive", "archive", 0, 0}};
    EXPECT_EQ(FindMailboxByPath(noInbox, ""), nullptr);
    EXPECT_EQ(FindMailboxByPath({}, ""), nullptr);
    // The role is compared case-sensitively, so a mailbox built by hand needs it in lower case;
    // those from ParseMailboxes already have it.
    std::vector<JmapMailbox> roleCase = {{"A", "", "Mail", "Inbox", 0, 0}};
    EXPECT_EQ(FindMailboxByPath(roleCase, "INBOX"), nullptr);
}

TEST(JmapMailboxes, PathsOfOddTrees)
{
    std::vector<JmapMailbox> boxes;
    // A parent that is not in the list ends the climb, and the mailbox is treated as top level.
    boxes.push_back({"orphan", "missing", "Orphan", "", 0, 0});
    // A mailbox that is its own parent would make the climb endless without a limit on the number
    // of steps.
    boxes.push_back({"self", "self", "Loop", "", 0, 0});
    // A chain of 40 exceeds the limit of 32 ancestors, so the deepest paths lose their upper part.
    for (int i = 0; i < 40; ++i)
        boxes.push_back(
            {"d" + std::to_string(i), i == 0 ? "" : "d" + std::to_string(i - 1), "L" + std::to_string(i), "", 0, 0});
    std::vector<TavixNetMailFolder> folders;
    BuildFolderList(boxes, folders);
    ASSERT_EQ(folders.size(), boxes.size());
    EXPECT_EQ(folders[0].name, "Orphan");

    // The mailbox's own name plus 32 steps to its parent gives "Loop" 33 times.
    std::string loop = "Loop";
    for (int i = 0; i < 32; ++i)
        loop += "/Loop";
    EXPECT_EQ(folders[1].name, loop);

    // From L39 the climb takes 32 steps and stops at L7, so the path has 33 names and the seven
    // above it, L0 to L6, are missing.
    std::string deepest = "L7";
    for (int i = 8; i < 40; ++i)
        deepest += "/L" + std::to_string(i);
    EXPECT_EQ(folders.back().name, deepest);
    // Two mailboxes precede the chain, so this index is L32. It has exactly 32 ancestors and is
    // the deepest one whose path still starts at the root.
    EXPECT_EQ(folders[2 + 32].name.substr(0, 3), "L0/");

    // Lookup builds paths with the same limit as the folder list, so even a shortened name from
    // that list leads back to its mailbox.
    EXPECT_EQ(FindMailboxByPath(boxes, deepest), &boxes.back());
    EXPECT_EQ(FindMailboxByPath(boxes, loop), &boxes[1]);
    EXPECT_EQ(FindMailboxByPath(boxes, "Orphan"), &boxes[0]);
}

TEST(JmapMailboxes, DuplicateIdentifierLaterWinsForChildren)
{
    // Two mailboxes share the identifier "P". Parents are looked up by identifier, where the later
    // entry replaces the earlier, so the child goes under "Second" even though "First" stands
    // before it. Both duplicates still appear as folders under their own names.
    std::vector<JmapMailbox> boxes = {
        {"P", "", "First", "", 0, 0}, {"C", "P", "Child", "", 0, 0}, {"P", "", "Second", "", 0, 0}};
    std::vector<TavixNetMailFolder> folders;
    BuildFolderList(boxes, folders);
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].name, "First");
    EXPECT_EQ(folders[1].name, "Second/Child");
    EXPECT_EQ(folders[2].name, "Second");
    EXPECT_EQ(FindMailboxByPath(boxes, "Second/Child"), &boxes[1]);
}

TEST(JmapMailboxes, SameFullPathFindsTheFirst)
{
    // Sibling mailboxes may end up with equal paths. The first in list order is returned, so the
    // second cannot be reached by path, only by its identifier.
    std::vector<JmapMailbox> boxes = {{"A", "", "Same", "", 0, 0}, {"B", "", "Same", "", 0, 0}};
    EXPECT_EQ(FindMailboxByPath(boxes, "Same"), &boxes[0]);
}

} // namespace
