// Listing line parsers: the edge cases of MLSD and long ls lines and of line splitting.
#include "ftp/FtpListing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using tavixnet_internal::ftp::ParseMlsdLine;
using tavixnet_internal::ftp::ParseUnixLine;
using tavixnet_internal::ftp::SplitLines;
using Type = TavixNetFtpEntryType;

TEST(FtpEntry, DefaultIsOtherWithSizeZero)
{
    const TavixNetFtpEntry e;
    EXPECT_EQ(e.type, Type::Other);
    EXPECT_EQ(static_cast<int>(e.type), 3);
    EXPECT_EQ(e.size, 0);
    EXPECT_TRUE(e.name.empty() && e.url.empty() && e.permissions.empty());
}

struct MlsdCase {
    const char* line;
    std::string name;
    Type type;
    std::int64_t size;
    std::string time;
    std::string perms;
};

TEST(Mlsd, AcceptedLinesFillTheFields)
{
    const MlsdCase cases[] = {
        // cdir and pdir are directories; only "." and ".." are dropped.
        MlsdCase{"type=cdir; here", "here", Type::Directory, 0, "", ""},
        MlsdCase{"type=pdir; up", "up", Type::Directory, 0, "", ""},
        MlsdCase{"type=OS.unix=symlink; l", "l", Type::Symlink, 0, "", ""},
        MlsdCase{"type=OS.unix=chr-13/29; tty", "tty", Type::Other, 0, "", ""},
        MlsdCase{"type=; x", "x", Type::Other, 0, "", ""},
        // Unrecognised facts only: the name alone.
        MlsdCase{"unique=801U1;lang=en; plain", "plain", Type::Other, 0, "", ""},
        // The name is taken byte for byte after the first space.
        MlsdCase{"type=file;  lead", " lead", Type::File, 0, "", ""},
        MlsdCase{"type=file; a b=c;d ", "a b=c;d ", Type::File, 0, "", ""},
        // Empty facts and facts without '=' are skipped.
        MlsdCase{";;type=file;junk;;size=7; f", "f", Type::File, 7, "", ""},
        // Short modify stays; a fraction after 14 characters is dropped.
        MlsdCase{"modify=2023121512; t", "t", Type::Other, 0, "2023121512", ""},
        MlsdCase{"modify=20231215120000.123; t", "t", Type::Other, 0, "2023-12-15T12:00:00Z", ""},
        // perm after unix.mode overwrites; empty perm before it leaves room.
        MlsdCase{"unix.mode=0644;perm=r; p", "p", Type::Other, 0, "", "r"},
        MlsdCase{"perm=;unix.mode=0644; p", "p", Type::Other, 0, "", "rw-r--r--"},
        // Higher mode bits are ignored; no octal digits give no permission.
        MlsdCase{"unix.mode=104751; m", "m", Type::Other, 0, "", "rwxr-x--x"},
        MlsdCase{"unix.mode=xyz; m", "m", Type::Other, 0, "", "---------"},
        // A later fact with the same key wins; sizes read like atoll.
        MlsdCase{"size=1;size=\t-12abc; s", "s", Type::Other, -12, "", ""},
        MlsdCase{"size=x; s", "s", Type::Other, 0, "", ""},
        // Out of the int64 range the size saturates.
        MlsdCase{"size=99999999999999999999; big", "big", Type::Other, INT64_MAX, "", ""},
        MlsdCase{"size=-99999999999999999999; small", "small", Type::Other, INT64_MIN, "", ""},
        MlsdCase{"size=9223372036854775807; max", "max", Type::Other, INT64_MAX, "", ""},
        MlsdCase{"size=-9223372036854775808; min", "min", Type::Other, INT64_MIN, "", ""},
    };
    for (const MlsdCase& c : cases) {
        SCOPED_TRACE(c.line);
        TavixNetFtpEntry e;
        ASSERT_TRUE(ParseMlsdLine(c.line, e));
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(e.modificationTime, c.time);
        EXPECT_EQ(e.permissions, c.perms);
        EXPECT_TRUE(e.url.empty());
    }
}

TEST(Mlsd, RejectedLines)
{
    for (const char* line : {"", "type=file;", "noequals here", " x", "type=cdir; .", "type=pdir; ..", "type=file; "}) {
        TavixNetFtpEntry e;
        EXPECT_FALSE(ParseMlsdLine(line, e)) << '"' << line << '"';
        EXPECT_EQ(e.type, Type::Other);
    }
}

TEST(Mlsd, RejectionBeforeTheNameLeavesTheEntryUntouched)
{
    TavixNetFtpEntry e;
    e.name = "kept";
    EXPECT_FALSE(ParseMlsdLine("no facts here", e));
    EXPECT_EQ(e.name, "kept");
    // A facts-only line with a trailing space writes the empty name and is refused.
    EXPECT_FALSE(ParseMlsdLine("type=file; ", e));
    EXPECT_EQ(e.name, "");
}

TEST(Mlsd, FieldsTheLineDoesNotSupplyKeepTheirValues)
{
    TavixNetFtpEntry e;
    e.owner = "before";
    e.url = "ftp://h/x";
    ASSERT_TRUE(ParseMlsdLine("type=file;size=3; x", e));
    EXPECT_EQ(e.owner, "before");
    EXPECT_EQ(e.url, "ftp://h/x");
}

struct UnixCase {
    const char* line;
    std::string name;
    Type type;
    std::int64_t size;
    std::string time;
    std::string perms;
    std::string owner;
    std::string group;
};

TEST(Unix, AcceptedLinesFillTheFields)
{
    const UnixCase cases[] = {
        UnixCase{"-rw-r--r-- 1 vexor users 1234 Jan  3  2023 file.txt", "file.txt", Type::File, 1234, "Jan 3 2023",
                 "rw-r--r--", "vexor", "users"},
        // A name that repeats the year column keeps its whole text.
        UnixCase{"-rw-r--r-- 1 vexor users 10 Jan  3  2023 report 2023.txt", "report 2023.txt", Type::File, 10,
                 "Jan 3 2023", "rw-r--r--", "vexor", "users"},
        UnixCase{"-rw-r--r-- 1 o g 5 Dec 15 12:00 12:00", "12:00", Type::File, 5, "Dec 15 12:00", "rw-r--r--", "o",
                 "g"},
        // The size column holding the year's text.
        UnixCase{"-rw-r--r-- 1 o g 2023 Jan  3  2023 y.txt", "y.txt", Type::File, 2023, "Jan 3 2023", "rw-r--r--", "o",
                 "g"},
        // Inner and trailing spaces stay; tabs separate columns too.
        UnixCase{"-rw-r--r--\t1 o\tg 1 Mar 1 09:00 \t my  file ", "\t my  file ", Type::File, 1, "Mar 1 09:00",
                 "rw-r--r--", "o", "g"},
        // One blank before the name: a name's own leading blanks and tabs stay.
        UnixCase{"-rw-r--r--   1 root     root            2 Dec 14 13:55  lead.txt", " lead.txt", Type::File, 2,
                 "Dec 14 13:55", "rw-r--r--", "root", "root"},
        UnixCase{"-rw-r--r-- 1 o g 10 Dec 14 13:55 a\tb.txt", "a\tb.txt", Type::File, 10, "Dec 14 13:55", "rw-r--r--",
                 "o", "g"},
        // Only a link loses its arrow and target.
        UnixCase{"-rw-r--r-- 1 o g 7 Mar  1 09:00 link -> target", "link -> target", Type::File, 7, "Mar 1 09:00",
                 "rw-r--r--", "o", "g"},
        UnixCase{"lrwxrwxrwx 1 o g 7 Mar  1 09:00 a b -> c -> d", "a b", Type::Symlink, 7, "Mar 1 09:00", "rwxrwxrwx",
                 "o", "g"},
        // Devices, pipes and sockets.
        UnixCase{"crw-rw-rw- 1 root root 0 Jan 1 00:00 null", "null", Type::Other, 0, "Jan 1 00:00", "rw-rw-rw-",
                 "root", "root"},
        UnixCase{"prw------- 1 a b 0 Jan 1 00:00 fifo", "fifo", Type::Other, 0, "Jan 1 00:00", "rw-------", "a", "b"},
        // An 11-character mode (ACL marker) is kept whole; a bad size reads 0.
        UnixCase{"-rw-r--r--+ 1 o g x Jan 1 2020 acl", "acl", Type::File, 0, "Jan 1 2020", "-rw-r--r--+", "o", "g"},
    };
    for (const UnixCase& c : cases) {
        SCOPED_TRACE(c.line);
        TavixNetFtpEntry e;
        ASSERT_TRUE(ParseUnixLine(c.line, e));
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(e.modificationTime, c.time);
        EXPECT_EQ(e.permissions, c.perms);
        EXPECT_EQ(e.owner, c.owner);
        EXPECT_EQ(e.group, c.group);
    }
}

TEST(Unix, RejectedLines)
{
    for (const char* line : {"", "total 1234", "hello world", "-rw-r--r-", "?rw-r--r-- 1 o g 1 Jan 1 2020 x",
                             "-rw-r--r-- 1 o g 1 Jan 1 2020", "-rw-r--r-- 1 o g 1 Jan 1 2020   ",
                             "-rw-r--r-- 1 o g 1 Jan 1", "drwxr-xr-x 2 o g 1 Jan 1 2020 .",
                             "drwxr-xr-x 2 o g 1 Jan 1 2020 ..", "08-15-23  02:30PM       <DIR>          dosdir"}) {
        TavixNetFtpEntry e;
        e.name = "untouched";
        EXPECT_FALSE(ParseUnixLine(line, e)) << '"' << line << '"';
        EXPECT_EQ(e.name, "untouched");
        EXPECT_EQ(e.type, Type::Other);
    }
}

TEST(SplitLines, Cases)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"first\r\nsecond\nthird\r\n", {"first", "second", "third"}},
        {"\n\nfoo\n\n", {"foo"}},
        {"", {}},
        {"last without newline", {"last without newline"}},
        {"a\r\r\r\nb", {"a", "b"}},
        {"in\rside\r\n", {"in\rside"}},
        {"   \n\r\n", {"   "}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
}

} // namespace
