// Mail records: defaults and the flag test.
#include "TavixNetImap.h"
#include "TavixNetMailRecords.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Pins what freshly declared mail records hold and which bit each flag occupies, so code that
// fills a record only partly can rely on the rest. The cases share no state and can run in any
// order. One of them also parses header text into a default envelope, to show which fields that
// step leaves alone.
TEST(MailRecords, DefaultFolderIsSelectableAndEmpty)
{
    TavixNetMailFolder f;
    EXPECT_TRUE(f.selectable);
    EXPECT_TRUE(f.name.empty());
    EXPECT_TRUE(f.delimiter.empty());
    EXPECT_TRUE(f.role.empty());
    EXPECT_TRUE(f.attributes.empty());
}

TEST(MailRecords, DefaultEnvelopeIsZeroAndHeaderParsingLeavesUidAndSize)
{
    TavixNetMailEnvelope e;
    EXPECT_EQ(e.uid, 0u);
    EXPECT_EQ(static_cast<std::uint32_t>(e.flags), 0u);
    EXPECT_EQ(e.size, 0u);
    EXPECT_TRUE(e.messageId.empty() && e.inReplyTo.empty() && e.subject.empty() && e.from.empty() && e.date.empty() &&
                e.to.empty() && e.cc.empty());

    // The Content-Length line must not reach size, which stays 0 rather than 99, while From in the
    // same text does land in the envelope.
    tavixnet_imap::ParseEnvelopeHeaders("From: a@example.com\r\nSubject: s\r\nContent-Length: 99\r\n", e);
    EXPECT_EQ(e.uid, 0u);
    EXPECT_EQ(e.size, 0u);
    EXPECT_EQ(e.from, "a@example.com");
}

TEST(MailRecords, DefaultStatusIsZero)
{
    TavixNetMailStatus s;
    // One sum covers the five counters: a single non-zero default makes it differ from 0.
    EXPECT_EQ(s.messages + s.recent + s.uidNext + s.uidValidity + s.unseen, 0u);
}

TEST(MailRecords, FlagValuesAreTheWireBits)
{
    EXPECT_EQ(static_cast<std::uint32_t>(TavixNetMailFlags::Seen), 0x01u);
    EXPECT_EQ(static_cast<std::uint32_t>(TavixNetMailFlags::Answered), 0x02u);
    EXPECT_EQ(static_cast<std::uint32_t>(TavixNetMailFlags::Flagged), 0x04u);
    EXPECT_EQ(static_cast<std::uint32_t>(TavixNetMailFlags::Deleted), 0x08u);
    EXPECT_EQ(static_cast<std::uint32_t>(TavixNetMailFlags::Draft), 0x10u);
    EXPECT_EQ(static_cast<std::uint32_t>(TavixNetMailFlags::Recent), 0x20u);
}

// 0x3F is the six flag bits together, 0x01 to 0x20. Clearing Draft (0x10) leaves 0x2F, so the last
// row must come out false.
TEST(MailRecords, HasFlagTable)
{
    using F = TavixNetMailFlags;
    const struct {
        F set;
        F flag;
        bool expected;
    } cases[] = {
        {F::None, F::Seen, false},
        {F::None, F::Recent, false},
        {F::Seen | F::Answered, F::Answered, true},
        {F::Seen | F::Answered, F::Seen, true},
        {F::Seen | F::Answered, F::Deleted, false},
        {static_cast<F>(0x3Fu), F::Recent, true},
        {static_cast<F>(0x3Fu) & ~F::Draft, F::Draft, false},
    };
    for (const auto& c : cases) {
        // The rows have no names, so a failure prints the numeric value of the set to tell them
        // apart.
        SCOPED_TRACE(static_cast<std::uint32_t>(c.set));
        EXPECT_EQ(TavixNetHasFlag(c.set, c.flag), c.expected);
    }
}

TEST(MailRecords, MessageAndAttachmentStartEmpty)
{
    TavixNetMailMessage m;
    EXPECT_TRUE(m.from.empty() && m.to.empty() && m.cc.empty() && m.bcc.empty() && m.subject.empty() &&
                m.textBody.empty() && m.htmlBody.empty() && m.extraHeaders.empty() && m.attachments.empty());
    TavixNetMailAttachment a;
    EXPECT_TRUE(a.filename.empty() && a.data.empty());
}

} // namespace
