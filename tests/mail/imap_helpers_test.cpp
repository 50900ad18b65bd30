// IMAP response helpers: LIST/LSUB, roles, flags, STATUS, SEARCH, addresses and
// header blocks, on response texts as servers send them.
#include "TavixNetImap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace tavixnet_imap;

namespace {

using Strings = std::vector<std::string>;
using Uids = std::vector<std::uint32_t>;

// ---- LIST and LSUB ----

struct ListLineCase {
    const char* line;
    // The expected return value. When it is false the remaining fields of the row are not
    // compared.
    bool ok;
    const char* name;
    // An empty string stands for a NIL delimiter, meaning that the server reports no hierarchy.
    const char* delimiter;
    // Empty when neither the attributes nor the name give a role.
    const char* role;
    Strings attributes;
    // False where the attributes hold \Noselect in any letter case. Such an entry is still a
    // listed folder and parses with success.
    bool selectable;
};

TEST(ImapList, LineTable)
{
    // The reported delimiter is not used to find the role: with a backslash as delimiter,
    // INBOX\Sent gets none, because names are split at a slash or a dot. The leading star is
    // optional and the keyword may be in any case, but it must be a whole word, so LISTRIGHTS is
    // refused. A backslash in a quoted name is dropped before a quote or another backslash and
    // kept before other characters, which is why two different rows both give a\b.
    const ListLineCase cases[] = {
        // Quoted and atom delimiters and names; attributes as sent.
        {"* LIST (\\HasNoChildren) \"/\" \"INBOX\"", true, "INBOX", "/", "inbox", {"\\HasNoChildren"}, true},
        {"* LIST (\\HasNoChildren \\Sent) \".\" INBOX.Sent",
         true,
         "INBOX.Sent",
         ".",
         "sent",
         {"\\HasNoChildren", "\\Sent"},
         true},
        {"* LIST (\\Noselect \\HasChildren) \"/\" \"[Gmail]\"",
         true,
         "[Gmail]",
         "/",
         "",
         {"\\Noselect", "\\HasChildren"},
         false},
        {"* list (\\NOSELECT) \"/\" Shared", true, "Shared", "/", "", {"\\NOSELECT"}, false},
        {"* LIST () \"/\" \"Work\"", true, "Work", "/", "", {}, true},
        {"* LIST (\t\\Marked   \\HasNoChildren\t) \"/\" Archive",
         true,
         "Archive",
         "/",
         "archive",
         {"\\Marked", "\\HasNoChildren"},
         true},
        // NIL delimiters, any case, quoted or not.
        {"* LIST (\\Noinferiors) NIL INBOX", true, "INBOX", "", "inbox", {"\\Noinferiors"}, true},
        {"* LIST () nil \"Archive\"", true, "Archive", "", "archive", {}, true},
        {"* LIST () \"NIL\" Notes", true, "Notes", "", "", {}, true},
        {"* LSUB () Nil Junk", true, "Junk", "", "junk", {}, true},
        // LSUB lines and names that contain the keyword letters.
        {"* LSUB () \"/\" \"Mailinglists\"", true, "Mailinglists", "/", "", {}, true},
        {"* LSUB (\\HasChildren) \".\" Mailinglists.Lists",
         true,
         "Mailinglists.Lists",
         ".",
         "",
         {"\\HasChildren"},
         true},
        {"* LIST () \"/\" \"Lists/Blacklist\"", true, "Lists/Blacklist", "/", "", {}, true},
        {"* LSUB () \"/\" list", true, "list", "/", "", {}, true},
        {"LIST (\\Trash) \"/\" Bin", true, "Bin", "/", "trash", {"\\Trash"}, true},
        // Modified UTF-7 names stay as sent; only attributes can give them a role.
        {"* LIST (\\HasNoChildren) \"/\" \"Entw&APw-rfe\"", true, "Entw&APw-rfe", "/", "", {"\\HasNoChildren"}, true},
        {"* LIST (\\HasNoChildren \\Drafts) \"/\" \"Entw&APw-rfe\"",
         true,
         "Entw&APw-rfe",
         "/",
         "drafts",
         {"\\HasNoChildren", "\\Drafts"},
         true},
        {"* LIST () \".\" \"INBOX.&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-\"",
         true,
         "INBOX.&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-",
         ".",
         "",
         {},
         true},
        {"* LIST () \"/\" \"Tom &- Jerry/Sent\"", true, "Tom &- Jerry/Sent", "/", "sent", {}, true},
        {"* LIST () \"/\" &ZeVnLIqe-", true, "&ZeVnLIqe-", "/", "", {}, true},
        // Token rules: an atom ends at a space, an unclosed quote runs to the end,
        // the quoted-specials \" and \\ are decoded.
        {"* LIST () \"/\" Sent Items", true, "Sent", "/", "sent", {}, true},
        {"* LIST () \"/\" \"Sent Items", true, "Sent Items", "/", "sent", {}, true},
        {"* LIST () \"/\" \"a\\\\b\"", true, "a\\b", "/", "", {}, true},
        {"* LIST () \"/\" \"Quote\\\"d\"", true, "Quote\"d", "/", "", {}, true},
        {"* LIST () \"/\" \"\\\"Sent\\\" \\\\ x\"", true, "\"Sent\" \\ x", "/", "", {}, true},
        {"* LIST () \"\\\\\" \"INBOX\\\\Sent\"", true, "INBOX\\Sent", "\\", "", {}, true},
        {"* LIST () \"/\" \"a\\b\"", true, "a\\b", "/", "", {}, true},
        {"* LIST () \"/\"   \"Padded\"  \r\n", true, "Padded", "/", "", {}, true},
        // Not a folder.
        {"* LIST () \"/\"", false, "", "", "", {}, true},
        {"* LIST () \"/\" \"\"", false, "", "", "", {}, true},
        {"* LIST \"/\" INBOX", false, "", "", "", {}, true},
        {"* LIST (\\HasNoChildren \"/\" INBOX", false, "", "", "", {}, true},
        {"* LISTRIGHTS Archive anyone lr", false, "", "", "", {}, true},
        {"* STATUS \"Mailinglists\" (MESSAGES 2)", false, "", "", "", {}, true},
        {"", false, "", "", "", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new folder for each row, since a failed parse can leave attributes behind, as
        // MissingNameReplacesAttributesOnly shows.
        TavixNetMailFolder f;
        // A wrong result ends the test here, before fields that were not filled in are compared.
        ASSERT_EQ(ParseListLine(c.line, f), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.delimiter, c.delimiter);
        EXPECT_EQ(f.role, c.role);
        EXPECT_EQ(f.attributes, c.attributes);
        EXPECT_EQ(f.selectable, c.selectable);
    }
}

TEST(ImapList, MissingNameReplacesAttributesOnly)
{
    // The fields start with values that differ from the defaults, so that an assignment made
    // before the name is found would show.
    TavixNetMailFolder f;
    f.name = "keep";
    f.delimiter = ".";
    f.role = "sent";
    f.attributes = {"\\Old"};
    f.selectable = false;
    // The attributes come first on the line and are stored before the name is looked for. A caller
    // that reuses a folder after a false result therefore has new attributes beside the old name,
    // delimiter, role and selectable state.
    EXPECT_FALSE(ParseListLine("* LIST (\\New \\Other) \"/\"", f));
    EXPECT_EQ(f.attributes, (Strings{"\\New", "\\Other"}));
    EXPECT_EQ(f.name, "keep");
    EXPECT_EQ(f.delimiter, ".");
    EXPECT_EQ(f.role, "sent");
    EXPECT_FALSE(f.selectable);
}

TEST(ImapList, ParsedLineResetsSelectable)
{
    TavixNetMailFolder f;
    // Success must write true as well as false. If the parser just cleared the field on \Noselect,
    // a reused folder would stay unselectable.
    f.selectable = false;
    ASSERT_TRUE(ParseListLine("* LIST () \"/\" Work", f));
    EXPECT_TRUE(f.selectable);
}

TEST(ImapList, ResponseWithRoles)
{
    // The tagged completion line contains the word LIST too, but yields no folder, so four lines
    // give four entries.
    const std::string text = "* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n"
                             "* LIST (\\HasNoChildren \\Sent) \"/\" \"INBOX/Sent\"\r\n"
                             "* LIST (\\Noselect \\HasChildren) \"/\" \"[Gmail]\"\r\n"
                             "* LIST (\\All \\HasNoChildren) \"/\" \"[Gmail]/All Mail\"\r\n"
                             "a1 OK LIST completed\r\n";
    const auto folders = ParseListResponse(text);
    ASSERT_EQ(folders.size(), 4u);
    EXPECT_EQ(folders[0].name, "INBOX");
    EXPECT_EQ(folders[0].role, "inbox");
    EXPECT_EQ(folders[0].delimiter, "/");
    EXPECT_EQ(folders[1].name, "INBOX/Sent");
    // The attribute and the last part of the name agree here. For the last folder the role comes
    // from \All.
    EXPECT_EQ(folders[1].role, "sent");
    EXPECT_EQ(folders[2].name, "[Gmail]");
    EXPECT_FALSE(folders[2].selectable);
    EXPECT_EQ(folders[3].name, "[Gmail]/All Mail");
    EXPECT_EQ(folders[3].role, "all");
}

TEST(ImapList, ResponseKeepsOnlyListAndLsubLinesInOrder)
{
    // Three of the eight lines yield a folder. A line without a name is dropped without ending the
    // loop, and so are the other responses, even where they contain the letters of the keyword in
    // a mailbox name.
    const std::string text = "* CAPABILITY IMAP4rev1\n"
                             "  * lsub () \".\" Mailinglists\n" // leading blanks, lower case
                             "* LIST () \"/\"\r\n" // no name: skipped
                             "* LISTRIGHTS Mailinglists anyone lr\r\n" // another response
                             "* LIST (\\Junk) NIL \"Mailinglists/Spam\"\r\n"
                             "* 3 EXISTS\r\n"
                             "a2 OK LIST done\r\n"
                             "* LIST () \"/\" Last"; // no final line feed
    const auto folders = ParseListResponse(text);
    // The size is asserted first because the checks below index into the vector.
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].name, "Mailinglists");
    EXPECT_EQ(folders[0].delimiter, ".");
    EXPECT_EQ(folders[1].name, "Mailinglists/Spam");
    // NIL leaves the delimiter empty even though the name contains a slash; it is not derived from
    // the name.
    EXPECT_EQ(folders[1].delimiter, "");
    EXPECT_EQ(folders[1].role, "junk");
    EXPECT_EQ(folders[2].name, "Last");
}

TEST(ImapList, EmptyResponse)
{
    EXPECT_TRUE(ParseListResponse("").empty());
    EXPECT_TRUE(ParseListResponse("a1 OK LIST completed\r\n").empty());
}

// ---- Roles ----

TEST(ImapRole, Table)
{
    // Attributes are looked at before the name, in the order sent, and the first known one
    // decides: \Junk before \Trash gives junk, and \All on INBOX gives all. Unknown ones such as
    // \Flagged or \Inbox are passed over and the name is tried. Of the name, the part after the
    // last slash or dot is compared without regard to case, so a/b.Archive gives archive, while
    // Sent/ ends in an empty part and gives nothing.
    const struct {
        Strings attributes;
        const char* name;
        const char* role;
    } cases[] = {
        {{}, "Junk", "junk"},
        {{}, "Deleted Items", "trash"},
        {{}, "INBOX.Sent", "sent"},
        {{}, "Work/Projects", ""},
        {{}, "inbox", "inbox"},
        {{}, "Sent Items", "sent"},
        {{}, "Sent Messages", "sent"},
        {{}, "Spam", "junk"},
        {{}, "Trash", "trash"},
        {{}, "Deleted", "trash"},
        {{}, "Drafts", "drafts"},
        {{}, "a/b.Archive", "archive"},
        {{}, "a.b/Drafts", "drafts"},
        {{}, "Sent/", ""},
        {{}, "", ""},
        {{}, "SENT", "sent"},
        {{"\\HasNoChildren", "\\Drafts"}, "Entwürfe", "drafts"},
        {{"\\TRASH"}, "Papierkorb", "trash"},
        {{"", "\\Junk", "\\Trash"}, "x", "junk"},
        {{"\\Flagged"}, "Sent", "sent"},
        {{"\\All"}, "INBOX", "all"},
        {{"\\Archive"}, "x", "archive"},
        {{"\\Sent"}, "x", "sent"},
        {{"\\Inbox"}, "x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DetectFolderRole(c.attributes, c.name), c.role);
    }
}

// ---- Flags ----

TEST(ImapFlags, StringToFlagsTable)
{
    using F = TavixNetMailFlags;
    // The backslash is part of what is matched, so a bare Seen sets nothing. The search is for
    // text and not for whole words: \Drafts sets Draft. ParseFetchFlags is stricter, and there
    // \SeenNot sets nothing.
    const struct {
        const char* text;
        F flags;
    } cases[] = {
        {"\\Seen \\Answered", F::Seen | F::Answered},
        {"\\SEEN \\ANSWERED", F::Seen | F::Answered},
        {"", F::None},
        {"Seen $Forwarded", F::None},
        {"(\\Flagged \\Deleted \\Draft \\Recent)", F::Flagged | F::Deleted | F::Draft | F::Recent},
        {"\\Drafts", F::Draft},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing the whole number also catches a flag that is set in excess.
        EXPECT_EQ(static_cast<std::uint32_t>(ImapStringToFlags(c.text)), static_cast<std::uint32_t>(c.flags));
    }
}

TEST(ImapFlags, FlagsToStringStartsWithSeenAnsweredAndReadsBack)
{
    EXPECT_EQ(ImapFlagsToString(TavixNetMailFlags::Seen | TavixNetMailFlags::Answered), "\\Seen \\Answered");
    EXPECT_EQ(ImapFlagsToString(TavixNetMailFlags::None), "");
    // The six flags occupy the lowest six bits, so 0 to 63 covers each combination. Zero gives an
    // empty text, which reads back as zero.
    for (std::uint32_t bits = 0; bits < 64; ++bits) {
        const auto flags = static_cast<TavixNetMailFlags>(bits);
        const std::string text = ImapFlagsToString(flags);
        SCOPED_TRACE(text);
        EXPECT_EQ(static_cast<std::uint32_t>(ImapStringToFlags(text)), bits);
        // Separators belong between the flags that are present. One written for an absent flag
        // would leave two blanks in a row.
        EXPECT_EQ(text.find("  "), std::string::npos);
    }
}

TEST(ImapFlags, FetchFlagsTable)
{
    using F = TavixNetMailFlags;
    // The attribute counts at the top level of the FETCH list and needs a closed list in
    // parentheses as its value. Literals are skipped by their byte count: {27} covers the header
    // line "Subject: FLAGS (\Deleted)" with its line end, 25 + 2 bytes, and reading resumes at the
    // real FLAGS. In the same way ~{5} swallows the first of two FLAGS words. A brace without a
    // number, as in {oops, is no literal and hides nothing after it.
    const struct {
        const char* line;
        F flags;
    } cases[] = {
        {"* 12 FETCH (UID 4827 FLAGS (\\Seen \\Answered))", F::Seen | F::Answered},
        {"* 1 FETCH (UID 5 FLAGS ())", F::None},
        {"* 2 FETCH (flags (\\seen \\Flagged) UID 9)", F::Seen | F::Flagged},
        {"* 3 FETCH (UID 9)", F::None},
        {"* 4 FETCH (FLAGS \\Seen)", F::None},
        {"* 5 FETCH (FLAGS (\\Seen", F::None},
        {"", F::None},
        // By structure: FLAGS inside strings, literals, sections and nested
        // lists is not the attribute.
        {"* 6 FETCH (UID 7 ENVELOPE (\"Mon, 1 Jan 2026\" \"FLAGS (\\\\Deleted)\" NIL NIL NIL NIL NIL NIL NIL "
         "\"<m@x>\") FLAGS (\\Seen))",
         F::Seen},
        {"* 7 FETCH (ENVELOPE (NIL \"FLAGS (\\\\Deleted)\") UID 3)", F::None},
        {"* 8 FETCH (BODY[HEADER.FIELDS (FLAGS SUBJECT)] {27}\r\nSubject: FLAGS (\\Deleted)\r\n FLAGS (\\Draft))",
         F::Draft},
        {"* 9 FETCH (X-LIST (FLAGS (\\Deleted)) FLAGS (\\Answered))", F::Answered},
        {"* 10 FETCH (BODY[] ~{5}\r\nFLAGS FLAGS (\\Flagged))", F::Flagged},
        {"* 11 FETCH (FLAGS (\\SeenNot \\Seen \\Recent $Deleted))", F::Seen | F::Recent},
        {"FLAGS (\\Deleted)", F::Deleted},
        {"(UID 1 FLAGS (\\Draft))", F::Draft},
        {"* 12 FETCH (UID {oops FLAGS (\\Seen))", F::Seen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The line is passed whole, including any literal with its line breaks; cutting it at the
        // first line end would lose the attributes that follow the literal.
        EXPECT_EQ(static_cast<std::uint32_t>(ParseFetchFlags(c.line)), static_cast<std::uint32_t>(c.flags));
    }
}

// ---- STATUS ----

struct StatusCase {
    // The response text, which may hold more than one line when the mailbox name is sent as a
    // literal.
    const char* text;
    // A key that is absent or has no usable number is expected as 0, so a caller cannot tell a
    // missing value from a reported zero.
    std::uint32_t messages, recent, uidNext, uidValidity, unseen;
};

TEST(ImapStatus, Table)
{
    // Keys are found in any case and even without parentheses. A negative number or a word gives
    // 0, a plus sign is accepted, and 4294967296 is held at 4294967295. The mailbox name must be
    // stepped over in all its forms, since it can contain a key: as a quoted string with escaped
    // quotes, as an atom, or as a literal, where {16} covers exactly "Messages 2024 12".
    const StatusCase cases[] = {
        {"* STATUS \"INBOX\" (MESSAGES 231 RECENT 0 UIDNEXT 44292 UIDVALIDITY 1 UNSEEN 3)\r\n", 231, 0, 44292, 1, 3},
        {"* STATUS INBOX (MESSAGES 5)", 5, 0, 0, 0, 0},
        {"messages 7 unseen\t2", 7, 0, 0, 0, 2},
        {"* STATUS INBOX (MESSAGES -4 UNSEEN x UIDNEXT)", 0, 0, 0, 0, 0},
        {"* STATUS INBOX (MESSAGES +6)", 6, 0, 0, 0, 0},
        {"", 0, 0, 0, 0, 0},
        // Unsigned 32-bit values above 2^31; beyond 2^32 - 1 they saturate.
        {"* STATUS INBOX (UIDNEXT 2147483648 UIDVALIDITY 3857529045)", 0, 0, 2147483648u, 3857529045u, 0},
        {"* STATUS INBOX (UIDNEXT 4294967295 UIDVALIDITY 4294967296 MESSAGES 99999999999999999999)", 4294967295u, 0,
         4294967295u, 4294967295u, 0},
        {"* STATUS INBOX (UIDVALIDITY -3000000000)", 0, 0, 0, 0, 0},
        // Keys inside the mailbox name do not count.
        {"* STATUS \"Sent Messages\" (MESSAGES 12 UNSEEN 1)\r\n", 12, 0, 0, 0, 1},
        {"* STATUS \"Recent 2024\" (MESSAGES 4)", 4, 0, 0, 0, 0},
        {"* STATUS \"Say \\\"unseen 9\\\"\" (UNSEEN 2)", 0, 0, 0, 0, 2},
        {"* STATUS Recent (MESSAGES 4 RECENT 1)", 4, 1, 0, 0, 0},
        {"* STATUS Messages (RECENT 1)", 0, 1, 0, 0, 0},
        {"* STATUS Unseenmail (UNSEEN 3)", 0, 0, 0, 0, 3},
        {"* STATUS {16}\r\nMessages 2024 12 (MESSAGES 3)\r\n", 3, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // One call fills all five counters, so each row also checks that a key does not spill into
        // another field.
        const TavixNetMailStatus s = ParseStatusResponse(c.text);
        EXPECT_EQ(s.messages, c.messages);
        EXPECT_EQ(s.recent, c.recent);
        EXPECT_EQ(s.uidNext, c.uidNext);
        EXPECT_EQ(s.uidValidity, c.uidValidity);
        EXPECT_EQ(s.unseen, c.unseen);
    }
}

// ---- SEARCH ----

TEST(ImapSearch, Table)
{
    // The keyword must be in upper case here, unlike in LIST lines. Zero, negative and too large
    // numbers are dropped and reading goes on, so 4294967296 5 gives 5. The first token that is
    // not a number ends the list, as does the line end: "1 2 x 3" gives 1 and 2, a MODSEQ group
    // adds nothing, and a second SEARCH line is not read. Numbers out of range are left out rather
    // than saturated, because a clamped value would name another message.
    const struct {
        const char* text;
        Uids uids;
    } cases[] = {
        {"* SEARCH 1 2 3 5 8 13\r\na1 OK SEARCH completed\r\n", {1, 2, 3, 5, 8, 13}},
        {"* SEARCH\r\n", {}},
        {"* SEARCH", {}},
        {"* search 1 2 3\r\n", {}},
        {"a1 OK done", {}},
        {"* SEARCH 4 0 7\r\n", {4, 7}},
        {"* SEARCH 4 -2 7", {4, 7}},
        {"* SEARCH\t9\t10\n11", {9, 10}},
        {"* SEARCH 1 2 x 3", {1, 2}},
        {"* SEARCH 3\r\n* SEARCH 4\r\n", {3}},
        // UIDs above 2^31 are kept; values beyond 2^32 - 1 are no UIDs and are dropped.
        {"* SEARCH 2147483647 2147483648 3000000000 4294967295\r\n",
         {2147483647u, 2147483648u, 3000000000u, 4294967295u}},
        {"* SEARCH 4294967296 5 18446744073709551617 6\r\n", {5, 6}},
        {"* SEARCH 1 2 (MODSEQ 917162500)\r\n", {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseSearchUids(c.text), c.uids);
    }
}

// ---- Address lists ----

TEST(ImapAddresses, SplitTable)
{
    // A comma separates addresses when it stands outside quotes and angle brackets; the second
    // case protects the commas and the colon of a source route. An escaped quote does not end a
    // quoted name. A stray closing bracket must not upset the bracket state, or the comma after
    // Pat's address would be missed. An unclosed quote runs to the end and leaves one entry.
    // Blanks around entries are trimmed and empty entries dropped, while quotes and escapes stay
    // as sent.
    const struct {
        const char* value;
        Strings out;
    } cases[] = {
        {"bob@example.com, carol@example.com", {"bob@example.com", "carol@example.com"}},
        {"\"Doe, John\" <j@x.example>", {"\"Doe, John\" <j@x.example>"}},
        {"\"Doe, John\" <j@x.example>, \"Roe, Jane\" <r@x.example>",
         {"\"Doe, John\" <j@x.example>", "\"Roe, Jane\" <r@x.example>"}},
        {"\"Say \\\"hi, there\\\"\" <h@x.example>, z@x.example",
         {"\"Say \\\"hi, there\\\"\" <h@x.example>", "z@x.example"}},
        {"<@relay.example,@hop.example:j@x.example>, k@x.example",
         {"<@relay.example,@hop.example:j@x.example>", "k@x.example"}},
        {" , a@x.example,,\t", {"a@x.example"}},
        {"", {}},
        {"Pat > <p@x.example>, q@x.example", {"Pat > <p@x.example>", "q@x.example"}},
        {"\"Unclosed, quote <u@x.example>, v@x.example", {"\"Unclosed, quote <u@x.example>, v@x.example"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // A new vector for each row, because the function appends to what it is given.
        Strings out;
        SplitAddrList(c.value, out);
        EXPECT_EQ(out, c.out);
    }
}

TEST(ImapAddresses, SplitAppends)
{
    // Existing entries stay in front, which lets a caller collect several header lines in one
    // list. A caller that wants a new list has to clear it first.
    Strings out = {"first@x.example"};
    SplitAddrList("second@x.example", out);
    EXPECT_EQ(out, (Strings{"first@x.example", "second@x.example"}));
}

// ---- Header blocks ----

TEST(ImapEnvelope, AllFields)
{
    // The sender is kept as one text, while To and Cc are split into lists. Identifiers keep their
    // angle brackets, and the date stays the text of the header.
    TavixNetMailEnvelope env;
    ParseEnvelopeHeaders("From: Alice Example <alice@example.com>\r\n"
                         "To: bob@example.com, carol@example.com\r\n"
                         "Cc: \"Doe, John\" <john@example.com>\r\n"
                         "Subject: Re: Meeting notes\r\n"
                         "Date: Tue, 14 Jan 2026 14:02:00 +0100\r\n"
                         "Message-ID: <msg-2@example.com>\r\n"
                         "In-Reply-To: <msg-1@example.com>\r\n",
                         env);
    EXPECT_EQ(env.from, "Alice Example <alice@example.com>");
    EXPECT_EQ(env.to, (Strings{"bob@example.com", "carol@example.com"}));
    EXPECT_EQ(env.cc, (Strings{"\"Doe, John\" <john@example.com>"}));
    EXPECT_EQ(env.subject, "Re: Meeting notes");
    EXPECT_EQ(env.date, "Tue, 14 Jan 2026 14:02:00 +0100");
    EXPECT_EQ(env.messageId, "<msg-2@example.com>");
    EXPECT_EQ(env.inReplyTo, "<msg-1@example.com>");
}

TEST(ImapEnvelope, FoldingTable)
{
    // A line break with the blanks around it becomes one space, so "one", "two" and "three" are
    // joined evenly. A continuation belongs to the header before it, even if that header is not
    // stored. The name ends at the first colon and may have a blank before it. For a repeated
    // subject the last one wins, a blank line does not end the block, and encoded words are left
    // undecoded.
    const struct {
        const char* text;
        const char* subject;
    } cases[] = {
        {"Subject: This is a very long subject line that has been\r\n folded onto a second line\r\n",
         "This is a very long subject line that has been folded onto a second line"},
        {"Subject: one\n\t two  \n   three\n", "one two three"},
        {"Subject:   spaced   \r\n", "spaced"},
        {"X-Other: a\r\n folded\r\nSubject: after fold\r\n", "after fold"},
        {"Subject: =?UTF-8?B?SGFsbG8=?=\r\n", "=?UTF-8?B?SGFsbG8=?="},
        {"SUBJECT : upper\r\n", "upper"},
        {"Subject: first\r\nSubject: second\r\n", "second"},
        {"Subject: before blank\r\n\r\nSubject: after blank\r\n", "after blank"},
        {"Subject: a: b: c\r\n", "a: b: c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new envelope for each row keeps the subject of the row before from passing for a
        // result.
        TavixNetMailEnvelope env;
        ParseEnvelopeHeaders(c.text, env);
        EXPECT_EQ(env.subject, c.subject);
    }
}

TEST(ImapEnvelope, RepeatedAddressLinesAccumulateAndNothingIsReset)
{
    // The values set beforehand make the difference visible between a field that is left alone and
    // one that is cleared.
    TavixNetMailEnvelope env;
    env.from = "earlier@example.com";
    env.to = {"kept@example.com"};
    env.uid = 77;
    // The second To header is folded after its comma. Both of its lines form one value before it
    // is split, so the list gains two addresses from it and no empty one.
    ParseEnvelopeHeaders("To: a@example.com\r\nTo: b@example.com,\r\n c@example.com\r\nCc: d@example.com\r\n"
                         "no colon here\r\n",
                         env);
    EXPECT_EQ(env.from, "earlier@example.com");
    // The address from before the call stays first, then the headers follow in their order.
    EXPECT_EQ(env.to, (Strings{"kept@example.com", "a@example.com", "b@example.com", "c@example.com"}));
    EXPECT_EQ(env.cc, (Strings{"d@example.com"}));
    EXPECT_EQ(env.uid, 77u);
}

// A header block as an IMAP FETCH returns it inside a literal: the framing lines
// hold no colon and are passed over; literal-like text in values stays as is.
TEST(ImapEnvelope, LiteralInFetchResponse)
{
    // The subject starts with {5} and is folded. Taken for a literal, it would swallow the next
    // five bytes; as a header value it is joined with the next line to "{5} hello".
    const std::string headers = "From: Alice <alice@example.com>\r\n"
                                "To: \"Doe, John\" <john@example.com>, bob@example.com\r\n"
                                "Subject: {5}\r\n"
                                " hello\r\n"
                                "\r\n";
    // The announced size is computed from the block, so the frame stays correct when the headers
    // above are changed.
    const std::string response = "* 1 FETCH (UID 4000000000 BODY[HEADER.FIELDS (FROM TO SUBJECT)] {" +
        std::to_string(headers.size()) + "}\r\n" + headers + ")\r\n" + "a5 OK FETCH completed\r\n";
    // Bare and framed text must give the same envelope, so a caller need not cut the literal out
    // of the response first.
    for (const std::string& text : {headers, response}) {
        SCOPED_TRACE(text);
        TavixNetMailEnvelope env;
        ParseEnvelopeHeaders(text, env);
        EXPECT_EQ(env.from, "Alice <alice@example.com>");
        EXPECT_EQ(env.to, (Strings{"\"Doe, John\" <john@example.com>", "bob@example.com"}));
        EXPECT_EQ(env.subject, "{5} hello");
        // The UID in the framing line is not read here. A caller that needs it has to take it from
        // the FETCH response itself.
        EXPECT_EQ(env.uid, 0u);
    }
}

TEST(ImapEnvelope, LfOnlyLinesAndContinuationFirst)
{
    TavixNetMailEnvelope env;
    // The first line starts with a blank but has no header before it to continue, so it is read as
    // a header of its own. The last line counts without a line feed.
    ParseEnvelopeHeaders(" Subject: leading blank\nDate: today", env);
    EXPECT_EQ(env.subject, "leading blank");
    EXPECT_EQ(env.date, "today");
}

TEST(ImapLower, OnlyAsciiLettersChange)
{
    // The umlauts are several bytes each in UTF-8 and must pass unchanged. Lowering them byte by
    // byte, depending on the locale, could break the encoding of a folder name.
    EXPECT_EQ(Lower("INBOX/Entwürfe ÄÖ [X]"), "inbox/entwürfe ÄÖ [x]");
}

} // namespace
