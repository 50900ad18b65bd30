// Counting code points, shortening at word breaks, fitting drafts to each
// network and validating the result, media files at and over the limits.
#include "TavixSocial/Adaptation.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace TavixSocial;
using tavix_test::TempDir;

namespace {

// Checks the path a draft takes before it is published: adapting it to a network's limits, with a
// warning for what was cut, and then validating the adapted post against the same limits. The
// counting and shortening of text are tested first, as the limits are given in code points and not
// in bytes. Validation tests skip the adaptation on purpose, so that drafts over the limits reach
// the checks. Tests that validate or read files make real ones in a temporary folder. This
// ellipsis is three bytes but one code point, so it takes one place of a limit.
const std::string kEllipsis = "\xE2\x80\xA6";

// Builds the input of an adaptation; nothing is adapted yet. The paths "/m/0.png", "/m/1.png" and
// so on are made up, which is enough for tests that only adapt. Every attachment gets the same alt
// text.
PostDraft AdaptedDraft(const std::string& text, std::size_t media = 0, const std::string& alt = "")
{
    PostDraft draft;
    draft.text = text;
    for (std::size_t i = 0; i < media; ++i)
        draft.media.push_back({"/m/" + std::to_string(i) + ".png", "image/png", alt});
    return draft;
}

// Wraps a draft as it is, without shortening or dropping anything. The network is left at its
// default, since the limits come from the capabilities handed to the validation.
AdaptedPost Adapted(const PostDraft& draft)
{
    AdaptedPost post;
    post.draft = draft;
    return post;
}

std::string Repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// A file of exactly `size` bytes.
std::string SizedFile(const TempDir& dir, const std::string& name, std::size_t size)
{
    return dir.Write(name, std::string(size, 'x'));
}

} // namespace

TEST(TextPoints, CountsLeadBytes)
{
    // A byte counts unless it is a UTF-8 continuation byte (0x80 to 0xBF). So "\xC3\xAB" is one
    // point, a lone "\x80" is none, and the invalid bytes 0xFF and 0xFE count one each.
    const struct {
        std::string text;
        int points;
    } table[] = {
        {"", 0},         {"abc", 3}, {"Zo\xC3\xAB", 3}, {"\x80", 0}, {"\xE2\x82\xAC\xF0\x9F\x98\x80", 2},
        {"\xC3", 1}, // a lead byte without its continuation still counts
        {"\xFF\xFE", 2},
    };
    for (const auto& row : table)
        EXPECT_EQ(CountTextPoints(row.text), row.points) << row.text;
}

TEST(TextPoints, TruncationTable)
{
    const std::string euro = "\xE2\x82\xAC";
    // One point of the limit goes to the ellipsis. At limit 10 the first 9 points are "Hello bra",
    // and going back to the blank leaves "Hello". In "ab cdefghij" at 8 the only blank lies far
    // back, so the word is cut instead: "ab cdef". Blanks before the ellipsis are dropped, which
    // leaves the ellipsis alone for a text of spaces.
    const struct {
        std::string text;
        int limit;
        std::string result;
    } table[] = {
        {"Hello brave new world", 0, "Hello brave new world"},
        {"Hello brave new world", -5, "Hello brave new world"},
        {"exactly10!", 10, "exactly10!"},
        {"ab", 1, kEllipsis},
        {std::string(12, ' '), 5, kEllipsis},
        {"Hello brave new world", 10, "Hello" + kEllipsis},
        {"ab cdefghij", 8, "ab cdef" + kEllipsis},
        {"abcdefgh ij", 5, "abcd" + kEllipsis},
        {Repeat(euro, 5), 3, euro + euro + kEllipsis},
        {"one\ttwo three", 8, "one\ttwo" + kEllipsis},
        {"word\r\nnext line", 9, "word\r" + kEllipsis}, // CR is no blank, LF is
        {"abc  \t\n  defgh", 12, "abc" + kEllipsis},
        {"a" + Repeat(euro, 4), 3, "a" + euro + kEllipsis},
    };
    for (const auto& row : table) {
        const std::string result = TruncateToPoints(row.text, row.limit);
        EXPECT_EQ(result, row.result) << '"' << row.text << "\" limit " << row.limit;
        // A limit of zero or less means no limit, so the 21 points of the first two rows come back
        // whole and have no length to be checked against.
        if (row.limit > 0) {
            EXPECT_LE(CountTextPoints(result), row.limit);
        }
    }
}

TEST(DraftAdaptation, TextLimitsUseTheCaptionWhenMediaAreAttached)
{
    // Starts with an old entry to show that the adaptation replaces the list and does not append
    // to it.
    std::vector<std::string> warnings = {"stale"};
    // 400 pieces of 5 characters make 2000, which is over Telegram's caption limit of 1024 but
    // within its limit for a plain text.
    const std::string long2000 = Repeat("abcd ", 400);
    const AdaptedPost withMedia = AdaptDraft(AdaptedDraft(long2000, 1), SocialNetwork::Telegram,
                                             CapabilitiesOf(SocialNetwork::Telegram), warnings);
    // At most and not exactly 1024, because the cut goes back to a word break.
    EXPECT_LE(CountTextPoints(withMedia.draft.text), 1024);
    EXPECT_EQ(warnings, std::vector<std::string>{"telegram: text shortened to 1024 characters"});

    // The same text without media is judged by the longer limit. The list still holds the warning
    // of the call before, so finding it empty proves the clearing again.
    const AdaptedPost plain =
        AdaptDraft(AdaptedDraft(long2000), SocialNetwork::Telegram, CapabilitiesOf(SocialNetwork::Telegram), warnings);
    EXPECT_EQ(plain.draft.text, long2000);
    EXPECT_TRUE(warnings.empty()) << "warnings are cleared first";
}

TEST(DraftAdaptation, MediaCountsPerNetwork)
{
    std::vector<std::string> warnings;
    const AdaptedPost reddit =
        AdaptDraft(AdaptedDraft("hi", 2), SocialNetwork::Reddit, CapabilitiesOf(SocialNetwork::Reddit), warnings);
    EXPECT_TRUE(reddit.draft.media.empty());
    EXPECT_EQ(warnings, std::vector<std::string>{"reddit: media is not supported and will be skipped"});
    // With the media gone the post still has its text, so the adapted post is valid: dropping
    // media is a warning and not an error.
    EXPECT_TRUE(ValidateAdaptedPost(reddit, CapabilitiesOf(SocialNetwork::Reddit)).empty());

    // A limit of one also checks the singular "attachment" in the warning.
    const AdaptedPost facebook =
        AdaptDraft(AdaptedDraft("hi", 3), SocialNetwork::Facebook, CapabilitiesOf(SocialNetwork::Facebook), warnings);
    EXPECT_EQ(facebook.draft.media.size(), 1u);
    EXPECT_EQ(warnings, std::vector<std::string>{"facebook: only the first 1 media attachment will be posted"});

    const PostDraft five = AdaptedDraft("hi", 5);
    const AdaptedPost x = AdaptDraft(five, SocialNetwork::X, CapabilitiesOf(SocialNetwork::X), warnings);
    // Stops the test on a wrong count, since the loop below indexes four attachments. The loop
    // shows that the first four are kept, in their order.
    ASSERT_EQ(x.draft.media.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(x.draft.media[i].path, five.media[i].path);
    EXPECT_EQ(warnings, std::vector<std::string>{"x: only the first 4 media attachments will be posted"});

    // A negative maximum means no limit, unlike the zero case, where all media are dropped. The
    // other capabilities keep their defaults.
    SocialCapabilities unlimited;
    unlimited.maxMedia = -1;
    EXPECT_EQ(AdaptDraft(five, SocialNetwork::X, unlimited, warnings).draft.media.size(), 5u);
    EXPECT_TRUE(warnings.empty());
}

TEST(DraftAdaptation, VisibilityOnlyWhereTheNetworkTakesIt)
{
    PostDraft draft = AdaptedDraft("hi");
    draft.visibility = "unlisted";
    std::vector<std::string> warnings;
    // Goes through every network, so a newly added one that takes a visibility fails here until
    // the expectation is changed.
    for (SocialNetwork network : kAllNetworks) {
        const AdaptedPost post = AdaptDraft(draft, network, CapabilitiesOf(network), warnings);
        EXPECT_EQ(post.network, network);
        EXPECT_EQ(post.draft.visibility, network == SocialNetwork::Mastodon ? "unlisted" : "") << ToString(network);
        EXPECT_TRUE(warnings.empty()) << "no warning for a dropped visibility";
    }
}

TEST(DraftAdaptation, AltTextsShortenedOnePerAttachment)
{
    // Without a blank in the text there is no word break to go back to, so the result has an exact
    // length: 1499 letters and the ellipsis make 1500.
    const std::string alt1600(1600, 'a');
    std::vector<std::string> warnings;
    const AdaptedPost mastodon = AdaptDraft(AdaptedDraft("hi", 2, alt1600), SocialNetwork::Mastodon,
                                            CapabilitiesOf(SocialNetwork::Mastodon), warnings);
    EXPECT_EQ(mastodon.draft.media[0].alt, std::string(1499, 'a') + kEllipsis);
    // The warning comes once for each attachment, even when the texts are equal.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"mastodon: alt text shortened to 1500 characters",
                                        "mastodon: alt text shortened to 1500 characters"}));
    // Telegram has no alt text limit in its capabilities, so the same 1600 characters pass
    // unchanged and without a warning.
    const AdaptedPost telegram = AdaptDraft(AdaptedDraft("hi", 1, alt1600), SocialNetwork::Telegram,
                                            CapabilitiesOf(SocialNetwork::Telegram), warnings);
    EXPECT_EQ(telegram.draft.media[0].alt, alt1600);
    EXPECT_TRUE(warnings.empty());
}

TEST(DraftAdaptation, WarningsComeInStepOrder)
{
    std::vector<std::string> warnings;
    AdaptDraft(AdaptedDraft(std::string(600, 'w'), 6, std::string(1501, 'a')), SocialNetwork::Mastodon,
               CapabilitiesOf(SocialNetwork::Mastodon), warnings);
    // One warning for the text, one for the media count and four for alt texts. The media are cut
    // from six to four first, so the two dropped attachments give no alt text warning; in the
    // other order there would be eight.
    ASSERT_EQ(warnings.size(), 6u);
    EXPECT_EQ(warnings[0], "mastodon: text shortened to 500 characters");
    EXPECT_EQ(warnings[1], "mastodon: only the first 4 media attachments will be posted");
    EXPECT_EQ(warnings[5], "mastodon: alt text shortened to 1500 characters");
}

TEST(DraftValidation, ProblemsInOrder)
{
    EXPECT_EQ(ValidateAdaptedPost(Adapted(AdaptedDraft("")), CapabilitiesOf(SocialNetwork::X)),
              std::vector<std::string>{"post is empty"});
    // One character over the limit is refused here, and exactly 300 pass in the check after it.
    EXPECT_EQ(ValidateAdaptedPost(Adapted(AdaptedDraft(std::string(301, 'a'))), CapabilitiesOf(SocialNetwork::Bluesky)),
              std::vector<std::string>{"text exceeds the 300-character limit"});
    EXPECT_TRUE(
        ValidateAdaptedPost(Adapted(AdaptedDraft(std::string(300, 'a'))), CapabilitiesOf(SocialNetwork::Bluesky))
            .empty());

    TempDir dir;
    const std::string readable = dir.Write("a.png", "png");
    // An attachment alone is enough content: with an empty text the only problem is the
    // unsupported media, not "post is empty".
    PostDraft draft = AdaptedDraft("");
    draft.media = {{readable, "image/png", ""}};
    EXPECT_EQ(ValidateAdaptedPost(Adapted(draft), CapabilitiesOf(SocialNetwork::Reddit)),
              std::vector<std::string>{"media is not supported on this network"});
    // The checks do not stop at the first problem. The unreadable file is reported too, after the
    // problem that concerns the whole post.
    draft.media = {{dir.File("missing.png"), "", ""}};
    EXPECT_EQ(ValidateAdaptedPost(Adapted(draft), CapabilitiesOf(SocialNetwork::Reddit)),
              (std::vector<std::string>{"media is not supported on this network",
                                        "media file not readable: " + dir.File("missing.png")}));

    // With media attached the text is held to the caption limit, so 1025 characters are one too
    // many although they would pass as a plain text.
    draft = AdaptedDraft(std::string(1025, 'c'), 0);
    draft.media = {{readable, "", ""}, {readable, "", ""}};
    SocialCapabilities caps = CapabilitiesOf(SocialNetwork::Telegram);
    // Lowered in this local copy only, so that two attachments are already too many.
    caps.maxMedia = 1;
    EXPECT_EQ(ValidateAdaptedPost(Adapted(draft), caps),
              (std::vector<std::string>{"text exceeds the 1024-character limit", "more than 1 media attachments"}));
    // One attachment now fits the count, but the text is still too long. The file problem is
    // therefore not the only one, and the last entry is checked.
    draft.media = {{dir.Path(), "", ""}};
    EXPECT_EQ(ValidateAdaptedPost(Adapted(draft), caps).back(), "media file not readable: " + dir.Path())
        << "a folder is no media file";
}

TEST(DraftValidation, FilesOfExactlyTheLimitPass)
{
    TempDir dir;
    const struct {
        SocialNetwork network;
        std::int64_t limit;
    } table[] = {{SocialNetwork::Bluesky, 1000000}, {SocialNetwork::X, 5242880}};
    // Each limit is tried from both sides: for Bluesky a file of 1000000 bytes passes and one of
    // 1000001 is refused. The limit itself is allowed.
    for (const auto& row : table) {
        const std::string at = SizedFile(dir, ToString(row.network) + "-at.bin", row.limit);
        const std::string over = SizedFile(dir, ToString(row.network) + "-over.bin", row.limit + 1);
        PostDraft draft = AdaptedDraft("x");
        draft.media = {{at, "", ""}};
        EXPECT_TRUE(ValidateAdaptedPost(Adapted(draft), CapabilitiesOf(row.network)).empty());
        draft.media = {{over, "", ""}};
        EXPECT_EQ(ValidateAdaptedPost(Adapted(draft), CapabilitiesOf(row.network)),
                  std::vector<std::string>{"media file over " + std::to_string(row.limit) + " bytes: " + over});
    }
    // Without a limit any size passes.
    PostDraft draft = AdaptedDraft("x");
    // Larger than both limits in the table above, so a limit applied to the wrong network would
    // show.
    draft.media = {{SizedFile(dir, "big.bin", 6000000), "", ""}};
    EXPECT_TRUE(ValidateAdaptedPost(Adapted(draft), CapabilitiesOf(SocialNetwork::Mastodon)).empty());
}

TEST(MediaFileReads, WholeOrRefusedBeforeReading)
{
    TempDir dir;
    std::vector<std::uint8_t> bytes;
    std::string error;
    const std::string at = SizedFile(dir, "at", 1000);
    EXPECT_TRUE(ReadMediaFile(at, 1000, bytes, error)) << error;
    EXPECT_EQ(bytes.size(), 1000u);
    // A maximum of 0 means no limit, so the 1000 bytes are read whole.
    EXPECT_TRUE(ReadMediaFile(at, 0, bytes, error));
    EXPECT_EQ(bytes.size(), 1000u);

    const std::string over = SizedFile(dir, "over", 1001);
    EXPECT_FALSE(ReadMediaFile(over, 1000, bytes, error));
    EXPECT_EQ(error, "media file over 1000 bytes: " + over);
    // The buffer still held the 1000 bytes of the read before; a refusal must empty it, so that no
    // caller takes old bytes for the new file.
    EXPECT_TRUE(bytes.empty());

    // A sparse 64 GiB file: refused by its size at once, nothing is read.
    const std::string huge = dir.File("huge");
    // Growing an empty file leaves a hole that takes almost no disk space. The shift is done in 64
    // bits, as 64 times 2^30 does not fit in a 32-bit int.
    ASSERT_EQ(::truncate(dir.Write("huge", "").c_str(), std::int64_t{64} << 30), 0);
    EXPECT_FALSE(ReadMediaFile(huge, 5242880, bytes, error));
    EXPECT_EQ(error, "media file over 5242880 bytes: " + huge);
    PostDraft draft = AdaptedDraft("x");
    draft.media = {{huge, "", ""}};
    // Validation gives the same message as the read, so the user sees one wording whichever finds
    // the problem.
    EXPECT_EQ(ValidateAdaptedPost(Adapted(draft), CapabilitiesOf(SocialNetwork::X)),
              std::vector<std::string>{"media file over 5242880 bytes: " + huge});

    // A missing file and a folder give the same kind of error, which differs from the one for a
    // file that is too large.
    EXPECT_FALSE(ReadMediaFile(dir.File("missing"), 10, bytes, error));
    EXPECT_EQ(error, "media file not readable: " + dir.File("missing"));
    EXPECT_FALSE(ReadMediaFile(dir.Path(), 10, bytes, error));
    EXPECT_EQ(error, "media file not readable: " + dir.Path());
    const std::string empty = dir.Write("empty", "");
    // An empty file is read with success. Callers must go by the return value and not take an
    // empty buffer for a failure.
    EXPECT_TRUE(ReadMediaFile(empty, 10, bytes, error));
    EXPECT_TRUE(bytes.empty());
}
