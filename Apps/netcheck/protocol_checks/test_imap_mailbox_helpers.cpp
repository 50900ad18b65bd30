// IMAP response helpers on fixed response texts; no server needed. These cases
// run first among the test_imap_mailbox cases.
#include "TavixNetImap.h"
#include "tavixnet_test.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace tavixnet_imap;

// Feeds literal IMAP server text to the parsing helpers and compares what comes back, so a failure
// here points at parsing and not at a connection. Search, fetch, list and status texts are
// returned as values, header text fills an envelope the caller passes in, and flags are turned
// into text and back. Each case holds its own input, so none depends on another.
#define IMAP_HELPER_TEST(name) TAVIXNET_TEST_IN("test_imap_mailbox", -1, name)

IMAP_HELPER_TEST(imap_parse_search_uids)
{
    // The closing "a1 OK SEARCH completed" also has the word SEARCH and a digit, but must add no
    // number: the count stays at six.
    std::vector<uint32_t> uids = ParseSearchUids("* SEARCH 1 2 3 5 8 13\r\na1 OK SEARCH completed\r\n");
    TAVIXNET_REQUIRE_EQ(uids.size(), (size_t)6);
    TAVIXNET_REQUIRE_EQ(uids.front(), (uint32_t)1);
    TAVIXNET_REQUIRE_EQ(uids.back(), (uint32_t)13);
    // A search without hits is a normal answer and gives an empty list.
    TAVIXNET_REQUIRE_EQ(ParseSearchUids("* SEARCH\r\n").size(), (size_t)0);
}

IMAP_HELPER_TEST(imap_flag_roundtrip)
{
    std::string s = ImapFlagsToString(TavixNetMailFlags::Seen | TavixNetMailFlags::Answered);
    TAVIXNET_CHECK(s.find("\\Seen") != std::string::npos);
    TAVIXNET_CHECK(s.find("\\Answered") != std::string::npos);
    TavixNetMailFlags back = ImapStringToFlags(s);
    TAVIXNET_REQUIRE(TavixNetHasFlag(back, TavixNetMailFlags::Seen));
    TAVIXNET_REQUIRE(TavixNetHasFlag(back, TavixNetMailFlags::Answered));
    // A flag that was not put in must not come out, which a round trip of set flags alone would
    // not show.
    TAVIXNET_REQUIRE(!TavixNetHasFlag(back, TavixNetMailFlags::Deleted));
}

IMAP_HELPER_TEST(imap_parse_fetch_flags)
{
    // The numbers 12 and 4827 stand before the flags, and the flag list is a bracket inside a
    // bracket.
    TavixNetMailFlags f = ParseFetchFlags("* 12 FETCH (UID 4827 FLAGS (\\Seen \\Answered))");
    TAVIXNET_REQUIRE(TavixNetHasFlag(f, TavixNetMailFlags::Seen));
    TAVIXNET_REQUIRE(TavixNetHasFlag(f, TavixNetMailFlags::Answered));
    TAVIXNET_REQUIRE(!TavixNetHasFlag(f, TavixNetMailFlags::Flagged));
    TavixNetMailFlags none = ParseFetchFlags("* 1 FETCH (UID 5 FLAGS ())");
    TAVIXNET_REQUIRE_EQ(static_cast<uint32_t>(none), (uint32_t)0);
}

IMAP_HELPER_TEST(imap_parse_list_response_with_roles)
{
    const std::string text = "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n"
                             "* LIST (\\HasNoChildren \\Sent) \"/\" \"INBOX/Sent\"\r\n"
                             "* LIST (\\Noselect \\HasChildren) \"/\" \"[Gmail]\"\r\n"
                             "* LIST (\\All \\HasNoChildren) \"/\" \"[Gmail]/All Mail\"\r\n"
                             "a1 OK LIST completed\r\n";
    std::vector<TavixNetMailFolder> folders = ParseListResponse(text);
    // Four untagged LIST lines make four folders; the tagged closing line makes none.
    TAVIXNET_REQUIRE_EQ(folders.size(), (size_t)4);
    TAVIXNET_REQUIRE_EQ(folders[0].name, std::string("INBOX"));
    // No attribute in the first line names a role, so this one comes from the folder name.
    TAVIXNET_REQUIRE_EQ(folders[0].role, std::string("inbox"));
    TAVIXNET_REQUIRE_EQ(folders[0].delimiter, std::string("/"));
    TAVIXNET_REQUIRE_EQ(folders[1].name, std::string("INBOX/Sent"));
    TAVIXNET_REQUIRE_EQ(folders[1].role, std::string("sent"));
    TAVIXNET_REQUIRE_EQ(folders[2].name, std::string("[Gmail]"));
    // A \Noselect folder stays in the list, as a parent for others, but is marked as not to be
    // opened.
    TAVIXNET_REQUIRE(!folders[2].selectable);
    // \All stands first here and \Sent stood second above, so the place of an attribute does not
    // matter.
    TAVIXNET_REQUIRE_EQ(folders[3].role, std::string("all"));
}

IMAP_HELPER_TEST(imap_detect_role_name_fallback)
{
    std::vector<std::string> none;
    std::vector<std::string> attr = {"\\HasNoChildren", "\\Drafts"};
    TAVIXNET_REQUIRE_EQ(DetectFolderRole(none, "Junk"), std::string("junk"));
    // Without attributes the name decides, and several names can lead to one role.
    TAVIXNET_REQUIRE_EQ(DetectFolderRole(none, "Deleted Items"), std::string("trash"));
    TAVIXNET_REQUIRE_EQ(DetectFolderRole(none, "Work/Projects"), std::string(""));
    // The name is in another language, so the role has to come from the \Drafts attribute.
    TAVIXNET_REQUIRE_EQ(DetectFolderRole(attr, "Entwürfe"), std::string("drafts"));
}

IMAP_HELPER_TEST(imap_parse_status_response)
{
    TavixNetMailStatus st =
        ParseStatusResponse("* STATUS \"INBOX\" (MESSAGES 231 RECENT 0 UIDNEXT 44292 UIDVALIDITY 1 UNSEEN 3)\r\n");
    TAVIXNET_REQUIRE_EQ(st.messages, (uint32_t)231);
    // The counters have different values, so two fields mixed up would show.
    TAVIXNET_REQUIRE_EQ(st.uidNext, (uint32_t)44292);
    TAVIXNET_REQUIRE_EQ(st.uidValidity, (uint32_t)1);
    TAVIXNET_REQUIRE_EQ(st.unseen, (uint32_t)3);
}

IMAP_HELPER_TEST(imap_parse_envelope_headers)
{
    TavixNetMailEnvelope env;
    const std::string text = "From: Alice Example <alice@example.com>\r\n"
                             "To: bob@example.com, carol@example.com\r\n"
                             "Subject: Re: Meeting notes\r\n"
                             "Date: Tue, 14 Jan 2026 14:02:00 +0100\r\n"
                             "Message-ID: <msg-2@example.com>\r\n"
                             "In-Reply-To: <msg-1@example.com>\r\n";
    ParseEnvelopeHeaders(text, env);
    TAVIXNET_REQUIRE_EQ(env.from, std::string("Alice Example <alice@example.com>"));
    // The comma separates two recipients; the display name and angle brackets of From stay as they
    // are.
    TAVIXNET_REQUIRE_EQ(env.to.size(), (size_t)2);
    TAVIXNET_REQUIRE_EQ(env.to[0], std::string("bob@example.com"));
    TAVIXNET_REQUIRE_EQ(env.subject, std::string("Re: Meeting notes"));
    TAVIXNET_REQUIRE_EQ(env.messageId, std::string("<msg-2@example.com>"));
    TAVIXNET_REQUIRE_EQ(env.inReplyTo, std::string("<msg-1@example.com>"));
}

IMAP_HELPER_TEST(imap_parse_folded_header)
{
    TavixNetMailEnvelope env;
    ParseEnvelopeHeaders("Subject: This is a very long subject line that has been\r\n"
                         " folded onto a second line\r\n",
                         env);
    TAVIXNET_CHECK(env.subject.find("folded onto a second line") != std::string::npos);
    // Unfolding drops the line break and keeps the blank that starts the next line: "has been" and
    // " folded" join as "has been folded".
    TAVIXNET_REQUIRE(env.subject.find("has been folded") != std::string::npos);
}

#undef IMAP_HELPER_TEST
