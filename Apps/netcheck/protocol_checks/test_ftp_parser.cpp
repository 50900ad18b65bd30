// FTP listing parsers: MLSD fact lines, long ls lines and line splitting.
#include "TavixNet.h"
#include "ftp/FtpListing.h"
#include "tavixnet_test.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using tavixnet_internal::ftp::ParseMlsdLine;
using tavixnet_internal::ftp::ParseUnixLine;
using tavixnet_internal::ftp::SplitLines;

// Gives the FTP listing parsers fixed lines and compares the entry fields they fill. ParseMlsdLine
// and ParseUnixLine each take one line, return whether it is a usable entry and write into the
// caller's TavixNetFtpEntry; SplitLines cuts a whole listing into such lines. Every successful
// parse here gets a fresh entry, so no field can carry over from an earlier line.
TAVIXNET_TEST(ftp_mlsd_parses_file_entry)
{
    TavixNetFtpEntry e;
    const std::string line = "type=file;size=12345;modify=20231215120000;perm=adfr;UNIX.mode=0644;"
                             "UNIX.owner=vexor;UNIX.group=users; readme.txt";
    TAVIXNET_REQUIRE(ParseMlsdLine(line, e));
    TAVIXNET_REQUIRE_EQ(e.name, std::string{"readme.txt"});
    TAVIXNET_REQUIRE_EQ(e.type, TavixNetFtpEntryType::File);
    TAVIXNET_REQUIRE_EQ(e.size, static_cast<int64_t>(12345));
    // The fourteen digits are cut as 4-2-2-2-2-2: 2023, 12, 15, 12, 00, 00. MLSD times are in UTC,
    // hence the "Z".
    TAVIXNET_REQUIRE_EQ(e.modificationTime, std::string{"2023-12-15T12:00:00Z"});
    // The line has both perm and UNIX.mode; perm wins and is kept as sent.
    TAVIXNET_REQUIRE_EQ(e.permissions, std::string{"adfr"});
    TAVIXNET_REQUIRE_EQ(e.owner, std::string{"vexor"});
    TAVIXNET_REQUIRE_EQ(e.group, std::string{"users"});
}

TAVIXNET_TEST(ftp_mlsd_parses_dir_entry)
{
    TavixNetFtpEntry e;
    TAVIXNET_REQUIRE(ParseMlsdLine("type=dir;modify=20240101000000;perm=cdeflp; my_folder", e));
    TAVIXNET_REQUIRE_EQ(e.name, std::string{"my_folder"});
    TAVIXNET_REQUIRE_EQ(e.type, TavixNetFtpEntryType::Directory);
}

TAVIXNET_TEST(ftp_mlsd_parses_symlink_entry)
{
    TavixNetFtpEntry e;
    // The value itself holds an "=", so a fact must be cut at its first one: key "type", value
    // "OS.unix=slink".
    TAVIXNET_REQUIRE(ParseMlsdLine("type=OS.unix=slink;size=0; alias.lnk", e));
    TAVIXNET_REQUIRE_EQ(e.name, std::string{"alias.lnk"});
    TAVIXNET_REQUIRE_EQ(e.type, TavixNetFtpEntryType::Symlink);
}

TAVIXNET_TEST(ftp_mlsd_synthesises_perms_from_unix_mode)
{
    TavixNetFtpEntry e;
    // With no perm fact the mode is spelled out digit by digit: 7 is rwx, 5 is r-x, 5 is r-x. No
    // type letter is put in front.
    TAVIXNET_REQUIRE(ParseMlsdLine("type=dir;UNIX.mode=0755; folder", e));
    TAVIXNET_REQUIRE_EQ(e.permissions, std::string{"rwxr-xr-x"});
}

TAVIXNET_TEST(ftp_mlsd_keys_are_case_insensitive)
{
    TavixNetFtpEntry e;
    // The value "FILE" is in capitals too, so the type has to be matched without regard to case
    // just like the keys.
    TAVIXNET_REQUIRE(ParseMlsdLine("TYPE=FILE;Size=42;MODIFY=20230101000000; X.bin", e));
    TAVIXNET_REQUIRE_EQ(e.type, TavixNetFtpEntryType::File);
    TAVIXNET_REQUIRE_EQ(e.size, static_cast<int64_t>(42));
}

TAVIXNET_TEST(ftp_mlsd_rejects_non_mlsd_line)
{
    TavixNetFtpEntry e;
    TAVIXNET_CHECK(!ParseMlsdLine("just a filename with no facts", e));
    TAVIXNET_CHECK(!ParseMlsdLine("", e));
    // Facts without a file name after them are no entry, even though the fact itself is good.
    TAVIXNET_CHECK(!ParseMlsdLine("type=file;", e));
}

TAVIXNET_TEST(ftp_mlsd_rejects_dot_entries)
{
    TavixNetFtpEntry e;
    // The folder itself and its parent are left out, so a caller walking a tree does not go round
    // in circles. Type and name both mark them here.
    TAVIXNET_CHECK(!ParseMlsdLine("type=cdir; .", e));
    TAVIXNET_CHECK(!ParseMlsdLine("type=pdir; ..", e));
}

TAVIXNET_TEST(ftp_unix_parses_file_line)
{
    TavixNetFtpEntry e;
    // Columns are padded with more than one blank, so runs of blanks must count as one separator.
    TAVIXNET_REQUIRE(ParseUnixLine("-rw-r--r-- 1 vexor users 1234 Jan  3  2023 file.txt", e));
    TAVIXNET_REQUIRE_EQ(e.name, std::string{"file.txt"});
    TAVIXNET_REQUIRE_EQ(e.type, TavixNetFtpEntryType::File);
    TAVIXNET_REQUIRE_EQ(e.size, static_cast<int64_t>(1234));
    TAVIXNET_REQUIRE_EQ(e.owner, std::string{"vexor"});
    TAVIXNET_REQUIRE_EQ(e.group, std::string{"users"});
    // The first character of the mode column gives the type and is dropped from the permissions.
    TAVIXNET_REQUIRE_EQ(e.permissions, std::string{"rw-r--r--"});
}

TAVIXNET_TEST(ftp_unix_parses_directory_line)
{
    TavixNetFtpEntry e;
    // A time stands where the file line has a year. Either way the date takes three columns and
    // the name is the ninth.
    TAVIXNET_REQUIRE(ParseUnixLine("drwxr-xr-x 2 vexor users 4096 Dec 15 12:00 myfolder", e));
    TAVIXNET_REQUIRE_EQ(e.name, std::string{"myfolder"});
    TAVIXNET_REQUIRE_EQ(e.type, TavixNetFtpEntryType::Directory);
    TAVIXNET_REQUIRE_EQ(e.permissions, std::string{"rwxr-xr-x"});
}

TAVIXNET_TEST(ftp_unix_parses_symlink_and_strips_target)
{
    TavixNetFtpEntry e;
    TAVIXNET_REQUIRE(ParseUnixLine("lrwxrwxrwx 1 vexor users 7 Mar  1 09:00 link -> target", e));
    // The name ends before " -> "; otherwise the target would become part of the path.
    TAVIXNET_REQUIRE_EQ(e.name, std::string{"link"});
    TAVIXNET_REQUIRE_EQ(e.type, TavixNetFtpEntryType::Symlink);
}

TAVIXNET_TEST(ftp_unix_rejects_ls_total_header)
{
    TavixNetFtpEntry e;
    // Many servers put this line before the entries; it has two columns and no mode.
    TAVIXNET_CHECK(!ParseUnixLine("total 1234", e));
}

TAVIXNET_TEST(ftp_unix_rejects_garbage_line)
{
    TavixNetFtpEntry e;
    TAVIXNET_CHECK(!ParseUnixLine("hello world", e));
    TAVIXNET_CHECK(!ParseUnixLine("", e));
}

TAVIXNET_TEST(ftp_splitlines_handles_lf_and_crlf)
{
    const std::vector<std::string> lines = SplitLines("first\r\nsecond\nthird\r\n");
    // The last line break ends "third" and does not start a fourth line.
    TAVIXNET_REQUIRE_EQ(lines.size(), static_cast<std::size_t>(3));
    TAVIXNET_REQUIRE_EQ(lines[0], std::string{"first"});
    TAVIXNET_REQUIRE_EQ(lines[1], std::string{"second"});
    TAVIXNET_REQUIRE_EQ(lines[2], std::string{"third"});
}

TAVIXNET_TEST(ftp_splitlines_skips_empty_lines)
{
    const std::vector<std::string> lines = SplitLines("\n\nfoo\n\n");
    TAVIXNET_REQUIRE_EQ(lines.size(), static_cast<std::size_t>(1));
    TAVIXNET_REQUIRE_EQ(lines[0], std::string{"foo"});
}
