// JMAP helpers on fixed JSON texts: session, requests, method responses, URL
// templates, mailbox tree, e-mail reading, identifier numbering. No server
// needed. These cases run first among the test_jmap_plugin cases.
#include "TavixNetJmap.h"
#include "tavixnet_test.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace tavixnet_jmap;

// Checks the JMAP helpers step by step on literal JSON. ParseSession reads the addresses and the
// account, the builders return request text, FindMethodResponse takes one method's arguments out
// of a reply, and the parsers turn such arguments into mailboxes, identifiers, envelopes or a
// body. The parser cases start from ready-made arguments, so a fault in one step does not hide the
// next. JMAP names its objects by strings while the mail interface uses numbers, which is where
// UidMap comes in.
#define JMAP_HELPER_TEST(name) TAVIXNET_TEST_IN("test_jmap_plugin", -1, name)

namespace {

// Two accounts are listed, and primaryAccounts names A13824 for mail: that is the identifier the
// session case expects. The line break before the first brace is plain JSON white space.
const char* const kSessionJson = R"json(
{
    "capabilities": {
        "urn:ietf:params:jmap:core": { "maxSizeUpload": 50000000 },
        "urn:ietf:params:jmap:mail": {}
    },
    "accounts": {
        "A13824": { "name": "alice@example.com", "isPersonal": true },
        "A97813": { "name": "team@example.com", "isPersonal": false }
    },
    "primaryAccounts": { "urn:ietf:params:jmap:mail": "A13824" },
    "username": "alice@example.com",
    "apiUrl": "https://jmap.example.com/api/",
    "downloadUrl": "https://jmap.example.com/download/{accountId}/{blobId}/{name}?accept={type}",
    "uploadUrl": "https://jmap.example.com/upload/{accountId}/",
    "eventSourceUrl": "https://jmap.example.com/eventsource/?types={types}",
    "state": "75128aab4b1b"
}
)json";

// Each mailbox has a part in the folder case: MB1 is the inbox, MB2 is the parent of MB3, and MB4
// has its role in mixed case. Null stands for "no parent" and "no role", so the parser must accept
// null where it otherwise finds a string.
json MailboxArgs()
{
    return json::parse(R"json(
{
    "accountId": "A1",
    "state": "m1",
    "list": [
        { "id": "MB1", "name": "Inbox", "parentId": null, "role": "inbox",
          "sortOrder": 1, "totalEmails": 42, "unreadEmails": 3 },
        { "id": "MB2", "name": "Projects", "parentId": null, "role": null,
          "sortOrder": 10, "totalEmails": 7, "unreadEmails": 0 },
        { "id": "MB3", "name": "Tavix", "parentId": "MB2", "role": null,
          "sortOrder": 10, "totalEmails": 5, "unreadEmails": 1 },
        { "id": "MB4", "name": "Sent", "parentId": null, "role": "Sent",
          "sortOrder": 2, "totalEmails": 12, "unreadEmails": 0 }
    ]
}
)json");
}

} // namespace

JMAP_HELPER_TEST(jmap_parse_session)
{
    JmapSession s;
    std::string err;
    TAVIXNET_REQUIRE(ParseSession(kSessionJson, s, err));
    TAVIXNET_REQUIRE_EQ(s.apiUrl, std::string("https://jmap.example.com/api/"));
    // Taken from primaryAccounts, not from the user name, which is a mail address here.
    TAVIXNET_REQUIRE_EQ(s.accountId, std::string("A13824"));
    TAVIXNET_REQUIRE_EQ(s.username, std::string("alice@example.com"));
    TAVIXNET_CHECK(!s.downloadUrl.empty());
    TAVIXNET_CHECK(!s.eventSourceUrl.empty());
}

JMAP_HELPER_TEST(jmap_parse_session_rejects_garbage)
{
    JmapSession s;
    std::string err;
    TAVIXNET_CHECK(!ParseSession("not json at all", s, err));
    TAVIXNET_CHECK(!ParseSession("{\"apiUrl\":\"\"}", s, err));
    // An API address alone is not enough: without an account no later request could be built.
    TAVIXNET_CHECK(!ParseSession("{\"apiUrl\":\"https://jmap.example.com/api\"}", s, err));
}

JMAP_HELPER_TEST(jmap_expand_url_template)
{
    std::map<std::string, std::string> vars = {
        {"accountId", "A1"}, {"blobId", "Bab/cd"}, {"name", "message"}, {"type", "message/rfc822"}};
    std::string out =
        ExpandUrlTemplate("https://jmap.example.com/download/{accountId}/{blobId}/{name}?accept={type}", vars);
    // Values are percent-encoded as they go in, so "Bab/cd" becomes "Bab%2Fcd" and cannot add a
    // path step. The slashes of the template itself stay.
    TAVIXNET_REQUIRE_EQ(out,
                        std::string("https://jmap.example.com/download/A1/Bab%2Fcd/message?accept=message%2Frfc822"));
    // A variable without a value vanishes together with its braces.
    TAVIXNET_REQUIRE_EQ(ExpandUrlTemplate("a{nope}b", {}), std::string("ab"));
    // A brace that is never closed is ordinary text and is copied to the end.
    TAVIXNET_REQUIRE_EQ(ExpandUrlTemplate("a{broken", {}), std::string("a{broken"));
}

JMAP_HELPER_TEST(jmap_keywords_roundtrip)
{
    json k = FlagsToKeywords(TavixNetMailFlags::Seen | TavixNetMailFlags::Flagged);
    // Reading with a default makes a missing keyword count as false, so it fails the check and
    // raises no exception.
    TAVIXNET_CHECK(k.value("$seen", false));
    TAVIXNET_CHECK(k.value("$flagged", false));
    // A flag that is not set has no key at all; it is not written as false.
    TAVIXNET_CHECK(!k.contains("$answered"));
    TavixNetMailFlags back = KeywordsToFlags(k);
    TAVIXNET_REQUIRE(TavixNetHasFlag(back, TavixNetMailFlags::Seen));
    TAVIXNET_REQUIRE(TavixNetHasFlag(back, TavixNetMailFlags::Flagged));
    TAVIXNET_REQUIRE(!TavixNetHasFlag(back, TavixNetMailFlags::Answered));
    // The value counts, not just the key: "$seen" is present but false and must not set the flag.
    // "custom" has no flag of its own and must not disturb the reading.
    TavixNetMailFlags g = KeywordsToFlags(json::parse(R"({"$seen": false, "$answered": true, "custom": true})"));
    TAVIXNET_REQUIRE(!TavixNetHasFlag(g, TavixNetMailFlags::Seen));
    TAVIXNET_REQUIRE(TavixNetHasFlag(g, TavixNetMailFlags::Answered));
}

JMAP_HELPER_TEST(jmap_build_request_shape)
{
    json j = json::parse(BuildEmailQueryRequest("A1", "MBinbox", 0, 50));
    TAVIXNET_REQUIRE(j["using"].is_array());
    // The capabilities are compared by position, so the builder has to keep core before mail.
    TAVIXNET_CHECK(j["using"][0] == kCapCore);
    TAVIXNET_CHECK(j["using"][1] == kCapMail);
    TAVIXNET_REQUIRE_EQ(j["methodCalls"].size(), (size_t)1);
    // A JMAP call is an array of three: method name, arguments, call identifier. The reply repeats
    // the identifier, which ties an answer to its call.
    json call = j["methodCalls"][0];
    json args = call[1];
    TAVIXNET_REQUIRE_EQ(call[0].get<std::string>(), std::string("Email/query"));
    TAVIXNET_REQUIRE_EQ(call[2].get<std::string>(), std::string("c0"));
    TAVIXNET_REQUIRE_EQ(args["accountId"].get<std::string>(), std::string("A1"));
    TAVIXNET_REQUIRE_EQ(args["filter"]["inMailbox"].get<std::string>(), std::string("MBinbox"));
    TAVIXNET_CHECK(args["sort"][0]["isAscending"].get<bool>());
    // The 50 passed in as the last argument has to arrive as a number, not as text.
    TAVIXNET_REQUIRE_EQ(args["limit"].get<int>(), 50);
}

JMAP_HELPER_TEST(jmap_build_mailbox_get)
{
    json j = json::parse(BuildMailboxGetRequest("A1"));
    json call = j["methodCalls"][0];
    TAVIXNET_REQUIRE_EQ(call[0].get<std::string>(), std::string("Mailbox/get"));
    // Null identifiers ask the server for all mailboxes, so no query is needed first.
    TAVIXNET_REQUIRE(call[1]["ids"].is_null());
}

JMAP_HELPER_TEST(jmap_find_method_response)
{
    const std::string ok = R"json(
{
    "methodResponses": [
        ["Mailbox/get", { "accountId": "A1", "list": [] }, "c0"]
    ],
    "sessionState": "s1"
}
)json";
    const std::string failed = R"json(
{
    "methodResponses": [
        ["error", { "type": "accountNotFound", "description": "gone" }, "c0"]
    ]
}
)json";
    json args;
    std::string err;
    // On success args receives the middle element of the matching triple, not the whole reply.
    TAVIXNET_REQUIRE(FindMethodResponse(ok, "Mailbox/get", args, err));
    TAVIXNET_REQUIRE_EQ(args["accountId"].get<std::string>(), std::string("A1"));
    // The reply is good but holds another method, which counts as a failure just as an error does.
    TAVIXNET_CHECK(!FindMethodResponse(ok, "Email/get", args, err));
    // A server error takes the place of the method's own name in the triple. Its type and
    // description must both reach err, as the checks below show.
    TAVIXNET_CHECK(!FindMethodResponse(failed, "Mailbox/get", args, err));
    TAVIXNET_CHECK(err.find("accountNotFound") != std::string::npos);
    TAVIXNET_CHECK(err.find("gone") != std::string::npos);
    // Valid JSON without methodResponses has to be refused and must not raise an exception.
    TAVIXNET_CHECK(!FindMethodResponse("{}", "Mailbox/get", args, err));
}

JMAP_HELPER_TEST(jmap_parse_mailboxes_and_paths)
{
    std::vector<JmapMailbox> boxes;
    std::vector<TavixNetMailFolder> folders;
    TAVIXNET_REQUIRE(ParseMailboxes(MailboxArgs(), boxes));
    TAVIXNET_REQUIRE_EQ(boxes.size(), (size_t)4);
    // Folders come out in the order of the mailboxes, so one index fits both lists in the checks
    // below.
    BuildFolderList(boxes, folders);
    TAVIXNET_REQUIRE_EQ(folders.size(), (size_t)4);
    TAVIXNET_REQUIRE_EQ(folders[0].name, std::string("Inbox"));
    TAVIXNET_REQUIRE_EQ(folders[0].role, std::string("inbox"));
    // MB3 is just called "Tavix"; its parentId leads to MB2, "Projects", and the names are joined
    // with the delimiter.
    TAVIXNET_REQUIRE_EQ(folders[2].name, std::string("Projects/Tavix"));
    TAVIXNET_REQUIRE_EQ(folders[2].delimiter, std::string("/"));
    // The server text was "Sent"; roles are put in lower case so that they can be compared
    // directly.
    TAVIXNET_REQUIRE_EQ(folders[3].role, std::string("sent"));
    // The JMAP identifier travels along as the first attribute, since the folder name is only a
    // path built for display.
    TAVIXNET_CHECK(folders[0].attributes.front() == "jmap-id=MB1");
    // The result points into boxes, so it is compared by address and holds only while that vector
    // lives and is not changed.
    TAVIXNET_REQUIRE(FindMailboxByPath(boxes, "Projects/Tavix") == &boxes[2]);
    // The mailbox is named "Inbox", so INBOX must be found whatever its case.
    TAVIXNET_REQUIRE(FindMailboxByPath(boxes, "INBOX") == &boxes[0]);
    TAVIXNET_REQUIRE(FindMailboxByPath(boxes, "") == &boxes[0]);
    TAVIXNET_REQUIRE(FindMailboxByPath(boxes, "Nope") == nullptr);
}

JMAP_HELPER_TEST(jmap_parse_query_ids)
{
    json args = json::parse(R"json(
{
    "accountId": "A1",
    "queryState": "q7",
    "canCalculateChanges": true,
    "position": 0,
    "total": 3,
    "ids": ["Ma", "Mb", "Mc"]
}
)json");
    std::vector<std::string> ids;
    uint32_t total = 0;
    std::string state;
    // The total and the state come back through pointers, and the identifiers keep the order of
    // the server, which is the sort order of the query.
    TAVIXNET_REQUIRE(ParseQueryIds(args, ids, &total, &state));
    TAVIXNET_REQUIRE_EQ(ids.size(), (size_t)3);
    TAVIXNET_REQUIRE_EQ(ids[1], std::string("Mb"));
    TAVIXNET_REQUIRE_EQ(total, (uint32_t)3);
    TAVIXNET_REQUIRE_EQ(state, std::string("q7"));
}

JMAP_HELPER_TEST(jmap_parse_email_envelopes)
{
    json args = json::parse(R"json(
{
    "accountId": "A1",
    "state": "e1",
    "list": [
        {
            "id": "Ma",
            "blobId": "Ba",
            "messageId": ["jmap-1@example.com"],
            "inReplyTo": ["jmap-0@example.com"],
            "subject": "JMAP in TavixNet",
            "from": [{ "name": "Alice Example", "email": "alice@example.com" }],
            "to": [{ "name": null, "email": "bob@example.com" }],
            "cc": [],
            "receivedAt": "2026-07-17T09:00:00Z",
            "size": 4096,
            "keywords": { "$seen": true, "$flagged": true }
        }
    ]
}
)json");
    std::vector<JmapEnvelope> out;
    TAVIXNET_REQUIRE(ParseEmailEnvelopes(args, out));
    TAVIXNET_REQUIRE_EQ(out.size(), (size_t)1);
    const JmapEnvelope& e = out[0];
    TAVIXNET_REQUIRE_EQ(e.id, std::string("Ma"));
    TAVIXNET_REQUIRE_EQ(e.blobId, std::string("Ba"));
    TAVIXNET_REQUIRE_EQ(e.env.subject, std::string("JMAP in TavixNet"));
    // Name and address are separate in JSON and are joined into the header form.
    TAVIXNET_REQUIRE_EQ(e.env.from, std::string("Alice Example <alice@example.com>"));
    TAVIXNET_REQUIRE_EQ(e.env.to.size(), (size_t)1);
    // With a null name the bare address is used, without angle brackets.
    TAVIXNET_REQUIRE_EQ(e.env.to[0], std::string("bob@example.com"));
    // JMAP sends message identifiers as an array and without angle brackets; the first one is
    // taken and the brackets are added, so it compares equal to one read from an IMAP header.
    TAVIXNET_REQUIRE_EQ(e.env.messageId, std::string("<jmap-1@example.com>"));
    TAVIXNET_REQUIRE_EQ(e.env.inReplyTo, std::string("<jmap-0@example.com>"));
    // The input has no other time than receivedAt, which is passed on unchanged.
    TAVIXNET_REQUIRE_EQ(e.env.date, std::string("2026-07-17T09:00:00Z"));
    TAVIXNET_REQUIRE_EQ(e.env.size, (uint32_t)4096);
    TAVIXNET_REQUIRE(TavixNetHasFlag(e.env.flags, TavixNetMailFlags::Seen));
    TAVIXNET_REQUIRE(TavixNetHasFlag(e.env.flags, TavixNetMailFlags::Flagged));
    TAVIXNET_REQUIRE(!TavixNetHasFlag(e.env.flags, TavixNetMailFlags::Answered));
}

JMAP_HELPER_TEST(jmap_extract_best_body)
{
    std::string body;
    std::string type;
    json email = json::parse(R"json(
{
    "textBody": [{ "partId": "1", "type": "text/plain" }],
    "htmlBody": [{ "partId": "2", "type": "text/html" }],
    "bodyValues": {
        "1": { "value": "plain text wins", "isTruncated": false },
        "2": { "value": "<p>html</p>", "isTruncated": false }
    }
}
)json");
    // A body is found in two steps: textBody names part "1", and bodyValues holds its text. Both
    // forms are on offer here, and plain text is preferred.
    TAVIXNET_REQUIRE(ExtractBestBody(email, body, type));
    TAVIXNET_REQUIRE_EQ(body, std::string("plain text wins"));
    TAVIXNET_REQUIRE_EQ(type, std::string("text/plain"));
    json htmlOnly = json::parse(R"json(
{
    "htmlBody": [{ "partId": "2", "type": "text/html" }],
    "bodyValues": { "2": { "value": "<p>html</p>", "isTruncated": false } }
}
)json");
    // The same variables are used again, so the type must be overwritten and the plain text of the
    // first call must not remain.
    TAVIXNET_REQUIRE(ExtractBestBody(htmlOnly, body, type));
    TAVIXNET_REQUIRE_EQ(type, std::string("text/html"));
    json empty = json::object();
    TAVIXNET_REQUIRE(!ExtractBestBody(empty, body, type));
}

JMAP_HELPER_TEST(jmap_uid_map)
{
    UidMap map;
    TAVIXNET_REQUIRE_EQ(map.Assign("Ma"), (uint32_t)1);
    TAVIXNET_REQUIRE_EQ(map.Assign("Mb"), (uint32_t)2);
    // Asking again for a known identifier gives its old number and uses up none, so "Mc" gets 3
    // and not 4.
    TAVIXNET_REQUIRE_EQ(map.Assign("Ma"), (uint32_t)1);
    TAVIXNET_REQUIRE_EQ(map.Assign("Mc"), (uint32_t)3);
    TAVIXNET_REQUIRE_EQ(map.HighestUid(), (uint32_t)3);
    TAVIXNET_REQUIRE_EQ(map.UidFor("Mb"), (uint32_t)2);
    // Numbering starts at 1, which leaves 0 free to mean "unknown".
    TAVIXNET_REQUIRE_EQ(map.UidFor("Nope"), (uint32_t)0);
    TAVIXNET_REQUIRE_EQ(map.IdFor(3), std::string("Mc"));
    TAVIXNET_REQUIRE_EQ(map.IdFor(0), std::string(""));
    TAVIXNET_REQUIRE_EQ(map.IdFor(99), std::string(""));
}

JMAP_HELPER_TEST(jmap_fnv1a_stable)
{
    TAVIXNET_REQUIRE_EQ(Fnv1a32(""), (uint32_t)2166136261u);
    // A known FNV-1a result: the byte is mixed in before the multiplication. The older FNV-1 does
    // it the other way round and gives another number.
    TAVIXNET_REQUIRE_EQ(Fnv1a32("a"), (uint32_t)0xE40C292Cu);
    TAVIXNET_REQUIRE_EQ(Fnv1a32("A1/MB1"), Fnv1a32("A1/MB1"));
    // The inputs differ in the last character alone, and that must be enough to change the hash.
    TAVIXNET_REQUIRE(Fnv1a32("A1/MB1") != Fnv1a32("A1/MB2"));
}

#undef JMAP_HELPER_TEST
