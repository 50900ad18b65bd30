// A long-format LIST line of a link whose name part is only " -> target"
// lists nothing: the parser refuses it and leaves the entry alone.
#include "ftp/FtpListing.h"

#include <gtest/gtest.h>

namespace {

TEST(FtpSymlinkName, LinkWithoutANameIsNoEntry)
{
    for (const char* line : {"lrwxrwxrwx 1 o g 7 Mar  1 09:00  -> target", "lrwxrwxrwx 1 o g 7 Mar  1 09:00  -> ",
                             "l 202 -> getnk -> x y %  -> "}) {
        TavixNetFtpEntry entry;
        entry.name = "untouched";
        EXPECT_FALSE(tavixnet_internal::ftp::ParseUnixLine(line, entry)) << line;
        EXPECT_EQ(entry.name, "untouched") << line;
    }
    // A name of its own before the arrow is kept, blanks and all.
    TavixNetFtpEntry entry;
    ASSERT_TRUE(tavixnet_internal::ftp::ParseUnixLine("lrwxrwxrwx 1 o g 7 Mar  1 09:00   x -> target", entry));
    EXPECT_EQ(entry.name, "  x");
    EXPECT_EQ(entry.type, TavixNetFtpEntryType::Symlink);
}

} // namespace
