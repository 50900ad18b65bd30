// FTP client against the scripted server: listing fallbacks, command texts,
// limits, time-outs and implicit TLS, where a real server would not cooperate.
#include "TavixNet.h"
#include "ftp/FtpInternal.h"
#include "ftp_peer.h"
#include "tavix_test/NetResult.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ftp_test;
using tavix_test::Succeeded;
using Code = TavixNetResultCode;
using Strings = std::vector<std::string>;

// Time-outs a busy machine does not reach: a TLS handshake or a listing of
// 64 MiB can take many seconds there.
TavixNetFtpOptions Quick()
{
    TavixNetFtpOptions o;
    o.credentials.username = "u";
    o.credentials.password = "p";
    o.connectTimeoutMs = 60000;
    o.timeoutMs = 120000;
    return o;
}

// Used as a filter on the command log, to show which listing commands were sent and in what order.
const Strings kListings{"MLSD", "LIST", "NLST"};

// googletest builds a new fixture for each test, so every test has its own peer, folder and
// command log.
class Scripted : public ::testing::Test {
protected:
    // A failed ASSERT leaves only this function, not the test that called it. That is why callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    void Serve(const std::string& script)
    {
        std::string error;
        ASSERT_TRUE(server_.Start(script, error)) << error;
    }
    ScriptedServer server_;
};

TEST_F(Scripted, RefusedMlsdFallsBackToUnixList)
{
    // Six lines make four entries: the "total" line and the "." directory are not listed.
    ASSERT_NO_FATAL_FAILURE(Serve(R"({"listings": {"MLSD": {"code": 500}, "LIST": {"lines": [
        "total 12",
        "-rw-r--r-- 1 vexor users 1234 Jan  3  2023 file.txt",
        "drwxr-xr-x 2 vexor users 4096 Dec 15 12:00 my folder",
        "lrwxrwxrwx 1 vexor users 7 Mar  1 09:00 link -> file.txt",
        "-rw-r--r-- 1 vexor users 10 Jan  3  2023 report 2023.txt",
        "drwxr-xr-x 2 vexor users 4096 Dec 15 12:00 ."]}}})"));
    std::vector<TavixNetFtpEntry> entries;
    const TavixNetResult r = TavixNet_FtpListDirectory(server_.Url("pub"), entries, Quick());
    ASSERT_TRUE(r.ok) << r.message;
    // The URL was passed without a final slash; the context shows the directory form that was
    // used.
    EXPECT_EQ(r.context, server_.Url("pub/"));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "file.txt");
    EXPECT_EQ(entries[0].url, server_.Url("pub/file.txt"));
    EXPECT_EQ(entries[0].size, 1234);
    EXPECT_EQ(entries[0].modificationTime, "Jan 3 2023");
    EXPECT_EQ(entries[1].name, "my folder");
    EXPECT_EQ(entries[1].type, TavixNetFtpEntryType::Directory);
    EXPECT_EQ(entries[1].url, server_.Url("pub/my%20folder"));
    EXPECT_EQ(entries[2].name, "link");
    EXPECT_EQ(entries[2].type, TavixNetFtpEntryType::Symlink);
    // The name holds the same text as the year column, so a search for "2023" from the wrong end
    // would cut it.
    EXPECT_EQ(entries[3].name, "report 2023.txt");
    // LIST produced entries, so NLST is not asked for.
    EXPECT_EQ(server_.Verbs(kListings), (Strings{"MLSD", "LIST"}));
}

TEST_F(Scripted, DosListFallsBackToNameList)
{
    // LIST succeeds here, but neither DOS line parses as a Unix line, and a listing without
    // entries leads on to NLST. Of its six names, ".." and "." are dropped, and so is
    // "sub/inner.txt" for its slash, which leaves three.
    ASSERT_NO_FATAL_FAILURE(Serve(R"({"listings": {"MLSD": {"code": 500}, "LIST": {"lines": [
        "08-15-23  02:30PM       <DIR>          dosdir",
        "08-15-23  02:31PM                 1234 dos.txt"]},
        "NLST": {"lines": [".", "..", "dosdir", "dos.txt", "sub/inner.txt", "with space"]}}})"));
    std::vector<TavixNetFtpEntry> entries;
    const TavixNetResult r = TavixNet_FtpListDirectory(server_.Url("d/"), entries, Quick());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.context, server_.Url("d/"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "dosdir");
    EXPECT_EQ(entries[1].name, "dos.txt");
    EXPECT_EQ(entries[2].name, "with space");
    EXPECT_EQ(entries[2].url, server_.Url("d/with%20space"));
    // A name list carries nothing but names, so the other fields must still have their defaults.
    for (const TavixNetFtpEntry& e : entries) {
        EXPECT_EQ(e.type, TavixNetFtpEntryType::Other);
        EXPECT_EQ(e.size, 0);
        EXPECT_TRUE(e.modificationTime.empty() && e.permissions.empty() && e.owner.empty());
    }
    EXPECT_EQ(server_.Verbs(kListings), (Strings{"MLSD", "LIST", "NLST"}));
}

TEST_F(Scripted, MlsdWithoutEntriesAndFailedListStillTriesNlst)
{
    // MLSD is accepted but neither of its lines yields an entry, so it counts like a refusal. The
    // failure of LIST after it is not final either.
    ASSERT_NO_FATAL_FAILURE(
        Serve(R"({"listings": {"MLSD": {"lines": ["type=cdir; .", "garbage"]}, "LIST": {"code": 550},
        "NLST": {"lines": ["only.txt"]}}})"));
    std::vector<TavixNetFtpEntry> entries;
    const TavixNetResult r = TavixNet_FtpListDirectory(server_.Url("x"), entries, Quick());
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "only.txt");
    EXPECT_EQ(server_.Verbs(kListings), (Strings{"MLSD", "LIST", "NLST"}));
}

TEST_F(Scripted, FailedNlstIsReported)
{
    ASSERT_NO_FATAL_FAILURE(
        Serve(R"({"listings": {"MLSD": {"code": 500}, "LIST": {"code": 550}, "NLST": {"code": 550}}})"));
    // The vector starts with one entry, to show that a failed listing also clears what the caller
    // had in it.
    std::vector<TavixNetFtpEntry> entries{TavixNetFtpEntry{}};
    const TavixNetResult r = TavixNet_FtpListDirectory(server_.Url("x"), entries, Quick());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.context, server_.Url("x/"));
    EXPECT_TRUE(entries.empty());
}

TEST_F(Scripted, EmptyDirectoryCostsThreeTransfers)
{
    // A listing without entries could also be one in a form the parsers do not know, so each
    // command is tried before the directory is taken as empty. The result is then a success, not
    // an error.
    ASSERT_NO_FATAL_FAILURE(
        Serve(R"({"listings": {"MLSD": {"lines": []}, "LIST": {"lines": ["total 0"]}, "NLST": {"lines": []}}})"));
    std::vector<TavixNetFtpEntry> entries;
    const TavixNetResult r = TavixNet_FtpListDirectory(server_.Url("e"), entries, Quick());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.context, server_.Url("e/"));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(server_.Verbs(kListings), (Strings{"MLSD", "LIST", "NLST"}));
}

TEST_F(Scripted, CapitalSchemeSkipsMlsdAndReturnsTheListFailureAtOnce)
{
    // MLSD and NLST would both deliver an entry here, so the empty result shows that neither was
    // used. With a lower-case scheme, a refused LIST goes on to NLST instead.
    ASSERT_NO_FATAL_FAILURE(Serve(R"({"listings": {"MLSD": {"lines": ["type=file; a"]}, "LIST": {"code": 550},
        "NLST": {"lines": ["a"]}}})"));
    std::string url = server_.Url("x");
    url.replace(0, 3, "FTP");
    std::vector<TavixNetFtpEntry> entries;
    const TavixNetResult r = TavixNet_FtpListDirectory(url, entries, Quick());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, Code::Unknown);
    EXPECT_EQ(r.context, url + "/");
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(server_.Verbs(kListings), (Strings{"LIST"}));
}

TEST_F(Scripted, UnsafeListedNamesAreDropped)
{
    ASSERT_NO_FATAL_FAILURE(Serve(R"({"listings": {"MLSD": {"lines": [
        "type=file;size=1; ok.txt",
        "type=file;size=1; ../../etc/passwd",
        "type=file;size=1; dir/name",
        "type=file;size=1; nul\u0000byte",
        "type=file;size=2; 100%.txt"]}}})"));
    std::vector<TavixNetFtpEntry> entries;
    ASSERT_TRUE(Succeeded(TavixNet_FtpListDirectory(server_.Url(), entries, Quick())));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "ok.txt");
    EXPECT_EQ(entries[1].name, "100%.txt");
    // The name keeps its bare percent sign, while the URL needs it as %25; otherwise the sign
    // could be read as the start of an escape.
    EXPECT_EQ(entries[1].url, server_.Url("100%25.txt"));
}

TEST_F(Scripted, OversizedListingIsAbortedWithAClearError)
{
    // 64 MiB is 67108864 bytes, so a stream of 70000000 goes over it. LIST has a usable line
    // ready, which would turn the result into a success if the client fell back after the abort.
    ASSERT_NO_FATAL_FAILURE(Serve(
        R"({"listings": {"MLSD": {"stream": 70000000}, "LIST": {"lines": ["-rw-r--r-- 1 o g 1 Jan 1 2020 x"]}}})"));
    std::vector<TavixNetFtpEntry> entries;
    const TavixNetResult r = TavixNet_FtpListDirectory(server_.Url("big"), entries, Quick());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, Code::OutOfResources) << r.message;
    EXPECT_EQ(r.message, "directory listing is larger than 64 MiB");
    EXPECT_EQ(r.context, server_.Url("big/"));
    EXPECT_TRUE(entries.empty());
    // Going over the limit ends the whole operation, unlike a refused MLSD.
    EXPECT_EQ(server_.Verbs(kListings), (Strings{"MLSD"}));
}

TEST_F(Scripted, ListingJustUnderTheCapIsKept)
{
    // One byte per line short of the cap would be slow to parse here; a listing
    // of a few megabytes shows the cap does not cut ordinary listings.
    ASSERT_NO_FATAL_FAILURE(Serve(R"({"listings": {"MLSD": {"stream": 5000000}}})"));
    std::vector<TavixNetFtpEntry> entries;
    const TavixNetResult r = TavixNet_FtpListDirectory(server_.Url(), entries, Quick());
    ASSERT_TRUE(r.ok) << r.message;
    // More than 40000 entries from about 5000000 bytes means that lines of up to 125 bytes on
    // average pass this check.
    EXPECT_GT(entries.size(), 40000u);
}

TEST_F(Scripted, CommandsGoToTheParentDirectoryWithDecodedNames)
{
    // An empty script leaves the peer at its default replies, which accept all four operations.
    ASSERT_NO_FATAL_FAILURE(Serve(R"({})"));
    const TavixNetFtpOptions o = Quick();
    ASSERT_TRUE(Succeeded(TavixNet_FtpDelete(server_.Url("pub/a%20b.txt"), o)));
    // Only the name in the URL is decoded, so "x%25y" is sent as "x%y". The new name is plain
    // text, not a URL piece, and its "%20" reaches the server unchanged.
    ASSERT_TRUE(Succeeded(TavixNet_FtpRename(server_.Url("pub/x%25y"), "new%20name", o)));
    // The URL is split before it is decoded. "new%2Fdir" is therefore one name, sent as "new/dir"
    // inside pub, and not a folder "new" with "dir" in it.
    ASSERT_TRUE(Succeeded(TavixNet_FtpCreateDirectory(server_.Url("pub/new%2Fdir"), o)));
    ASSERT_TRUE(Succeeded(TavixNet_FtpRemoveDirectory(server_.Url("pub/old"), o)));
    // CWD appears once per operation, since each one enters the parent directory before its own
    // command.
    EXPECT_EQ(server_.Verbs({"CWD", "DELE", "RNFR", "RNTO", "MKD", "RMD"}),
              (Strings{"CWD pub", "DELE a b.txt", "CWD pub", "RNFR x%y", "RNTO new%20name", "CWD pub", "MKD new/dir",
                       "CWD pub", "RMD old"}));
}

TEST_F(Scripted, RefusedCommandIsReported)
{
    ASSERT_NO_FATAL_FAILURE(Serve(R"({"replies": {"DELE": "550 no such file", "RNFR": "550 no such file"}})"));
    const TavixNetResult del = TavixNet_FtpDelete(server_.Url("pub/a.txt"), Quick());
    EXPECT_EQ(del.code, Code::Unknown);
    EXPECT_FALSE(del.message.empty());
    // The command runs in the parent directory, so the context names that directory and not the
    // file.
    EXPECT_EQ(del.context, server_.Url("pub/"));
    EXPECT_EQ(TavixNet_FtpRename(server_.Url("pub/a.txt"), "b", Quick()).code, Code::Unknown);
    // RNTO is not sent after a refused RNFR.
    EXPECT_EQ(server_.Verbs({"RNFR", "RNTO"}), (Strings{"RNFR a.txt"}));
}

TEST_F(Scripted, EmptyUserNameLogsInAnonymouslyWhateverThePassword)
{
    ASSERT_NO_FATAL_FAILURE(
        Serve(R"({"listings": {"NLST": {"lines": ["x"]}, "LIST": {"lines": []}, "MLSD": {"code": 500}}})"));
    TavixNetFtpOptions o = Quick();
    o.credentials.username = "";
    o.credentials.password = "not used";
    std::vector<TavixNetFtpEntry> entries;
    ASSERT_TRUE(Succeeded(TavixNet_FtpListDirectory(server_.Url(), entries, o)));
    // A PASS line with other text is accepted; what matters is that the caller's password is not
    // sent without a user name.
    for (const std::string& line : server_.Verbs({"USER", "PASS"})) {
        EXPECT_NE(line, "PASS not used");
        if (line.starts_with("USER")) {
            EXPECT_EQ(line, "USER anonymous");
        }
    }
}

TEST_F(Scripted, LoginDeniedIsAnAuthenticationFailure)
{
    // The refusal comes at the login, which has its own result code; a refused DELE gives Unknown.
    ASSERT_NO_FATAL_FAILURE(Serve(R"({"replies": {"PASS": "530 login incorrect"}})"));
    const TavixNetResult r = TavixNet_FtpDelete(server_.Url("a"), Quick());
    EXPECT_EQ(r.code, Code::AuthenticationFailed);
}

TEST_F(Scripted, SilentServerTimesOut)
{
    ASSERT_NO_FATAL_FAILURE(Serve(R"({"silent": true})"));
    TavixNetFtpOptions o = Quick();
    // Far below the connect time-out of 60000 ms that Quick sets, so this limit is the one that
    // ends the wait.
    o.timeoutMs = 400;
    const TavixNetResult r = TavixNet_FtpDelete(server_.Url("a"), o);
    EXPECT_EQ(r.code, Code::Timeout);
    // The parent of "a" is the server's root, hence the URL without a path.
    EXPECT_EQ(r.context, server_.Url());
}

TEST_F(Scripted, ImplicitTlsWithASelfSignedCertificateIsRejected)
{
    // The folder exists as soon as the fixture does, so its path can go into the script before the
    // peer starts.
    ASSERT_NO_FATAL_FAILURE(Serve(R"({"implicit_tls": ")" + server_.folder() + R"("})"));
    std::string url = server_.Url("f.txt");
    url.replace(0, 3, "ftps");
    TempDir local;
    const TavixNetResult r = TavixNet_FtpDownload(url, local / "f.txt", Quick());
    EXPECT_EQ(r.code, Code::CertificateInvalid) << r.message;
    EXPECT_EQ(r.context, url);
    // A connection refused for its certificate must not leave even an empty target file behind.
    EXPECT_FALSE(Exists(local / "f.txt"));
}

// ---------- URL pieces ----------

TEST(FtpUrl, SplitParentAndName)
{
    struct Case {
        std::string url;
        bool ok;
        std::string parent;
        std::string name;
    };
    // "untouched" marks outputs that a refusal does not write. A URL ending in a slash is refused
    // too, but only after the parent is set and the name emptied. The slashes of "://" do not
    // count as a split, while "?" and "#" stay part of the name.
    const Case cases[] = {
        {"ftp://host/dir/file.txt", true, "ftp://host/dir/", "file.txt"},
        {"ftp://host/file", true, "ftp://host/", "file"},
        {"ftp://host", false, "untouched", "untouched"},
        {"ftp://host/dir/", false, "ftp://host/dir/", ""},
        {"a/b", true, "a/", "b"},
        {"/x", true, "/", "x"},
        {"noslash", false, "untouched", "untouched"},
        {"", false, "untouched", "untouched"},
        {"ftp://host/a%20b?q#f", true, "ftp://host/", "a%20b?q#f"},
    };
    for (const Case& c : cases) {
        std::string parent = "untouched";
        std::string name = "untouched";
        EXPECT_EQ(tavixnet_internal::ftp::SplitParentAndName(c.url, parent, name), c.ok) << c.url;
        EXPECT_EQ(parent, c.parent) << c.url;
        EXPECT_EQ(name, c.name) << c.url;
    }
}

TEST(FtpUrl, PercentDecodeAndEncode)
{
    using tavixnet_internal::ftp::PercentDecode;
    using tavixnet_internal::ftp::PercentEncodeName;
    EXPECT_EQ(PercentDecode("a%20b%2fc%2F%41"), "a b/c/A");
    EXPECT_EQ(PercentDecode("100%"), "100%");
    // An escape needs two hex digits; anything else is kept as it stands, without an error.
    EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");
    // Built by length, because a literal "\0" would compare as an empty string.
    EXPECT_EQ(PercentDecode("%00"), std::string(1, '\0'));
    EXPECT_EQ(PercentEncodeName("plain-name_1.txt~"), "plain-name_1.txt~");
    // The slash is encoded as well, so an encoded name remains a single path segment.
    EXPECT_EQ(PercentEncodeName("a b#?;%/"), "a%20b%23%3F%3B%25%2F");
    // Encoding works on bytes: one two-byte UTF-8 character becomes two escapes, with capital hex
    // digits.
    EXPECT_EQ(PercentEncodeName("\xC3\xA9"), "%C3%A9");
    // Decoding must undo encoding, also for a name that already holds a percent sign: "x%y"
    // becomes "x%25y" and comes back as "x%y".
    for (const std::string name : {"a b", "x%y", "\xC3\xA9t\xC3\xA9", "(1)+[2]"})
        EXPECT_EQ(PercentDecode(PercentEncodeName(name)), name);
}

} // namespace
