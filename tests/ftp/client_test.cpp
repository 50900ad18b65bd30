// FTP operations against a real FTP server (pyftpdlib) on 127.0.0.1.
#include "TavixNet.h"
#include "ftp_login.h"
#include "tavix_test/NetResult.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace ftp_test;
using tavix_test::Succeeded;
using Code = TavixNetResultCode;

class RealFtp : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server_.Start(error)) << error;
    }
    std::string Remote(const std::string& name) const { return server_.root() + "/" + name; }

    RealServer server_;
    TempDir local_;
};

// ---------- download ----------

TEST_F(RealFtp, DownloadWritesTheRemoteFile)
{
    const std::string data = Pattern(300000);
    WriteFile(Remote("big.bin"), data);
    const std::string url = server_.Url("big.bin");
    const TavixNetResult r = TavixNet_FtpDownload(url, local_ / "big.bin", Login());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.code, Code::Ok);
    EXPECT_EQ(r.context, url);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.httpStatus, 0);
    EXPECT_EQ(r.seconds, 0.0);
    EXPECT_EQ(ReadFile(local_ / "big.bin"), data);
    EXPECT_EQ(ListFolder(local_.path()), std::vector<std::string>{"big.bin"});
}

// FTP downloads go through the download file of HTTP: a device node is written
// through, never replaced by a regular file (the node is a private copy of
// /dev/null's), and a replaced file keeps its mode.
TEST_F(RealFtp, DownloadOntoADeviceNodeOrAnExistingFileKeepsWhatIsThere)
{
    WriteFile(Remote("data.bin"), Pattern(70000));
    const std::string node = local_ / "null";
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        const TavixNetResult r = TavixNet_FtpDownload(server_.Url("data.bin"), node, Login());
        ASSERT_TRUE(r.ok) << r.message;
        struct stat st { };
        ASSERT_EQ(::lstat(node.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
    }
    const std::string kept = local_ / "kept.bin";
    WriteFile(kept, "old");
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    const TavixNetResult r = TavixNet_FtpDownload(server_.Url("data.bin"), kept, Login());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(ReadFile(kept), Pattern(70000));
    struct stat st { };
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(RealFtp, FailedDownloadKeepsTheExistingLocalFile)
{
    WriteFile(local_ / "keep.txt", "precious");
    chmod((local_ / "keep.txt").c_str(), 0640);
    const std::string url = server_.Url("missing.txt");
    const TavixNetResult r = TavixNet_FtpDownload(url, local_ / "keep.txt", Login());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, Code::Unknown);
    EXPECT_EQ(r.context, url);
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(ReadFile(local_ / "keep.txt"), "precious");
    // No temporary file is left behind, and a missing target is not created.
    EXPECT_EQ(ListFolder(local_.path()), std::vector<std::string>{"keep.txt"});
    EXPECT_FALSE(TavixNet_FtpDownload(url, local_ / "new.txt", Login()).ok);
    EXPECT_FALSE(Exists(local_ / "new.txt"));

    // A successful download replaces the content and keeps the file's mode.
    WriteFile(Remote("fresh.txt"), "fresh");
    ASSERT_TRUE(Succeeded(TavixNet_FtpDownload(server_.Url("fresh.txt"), local_ / "keep.txt", Login())));
    EXPECT_EQ(ReadFile(local_ / "keep.txt"), "fresh");
    struct stat st { };
    ASSERT_EQ(stat((local_ / "keep.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ListFolder(local_.path()), std::vector<std::string>{"keep.txt"});
}

TEST_F(RealFtp, DownloadThroughASymlinkReplacesItsTarget)
{
    WriteFile(Remote("f.txt"), "new");
    WriteFile(local_ / "target.txt", "old");
    std::filesystem::create_symlink(local_ / "target.txt", local_ / "link.txt");
    ASSERT_TRUE(Succeeded(TavixNet_FtpDownload(server_.Url("f.txt"), local_ / "link.txt", Login())));
    EXPECT_TRUE(std::filesystem::is_symlink(local_ / "link.txt"));
    EXPECT_EQ(ReadFile(local_ / "target.txt"), "new");
}

TEST_F(RealFtp, DownloadIntoAFolderOrAMissingFolderFailsBeforeTheTransfer)
{
    WriteFile(Remote("f.txt"), "x");
    std::filesystem::create_directory(local_ / "sub");
    for (const std::string& path : {local_ / "sub", local_ / "nowhere/f.txt"}) {
        const TavixNetResult r = TavixNet_FtpDownload(server_.Url("f.txt"), path, Login());
        EXPECT_EQ(r.code, Code::FileWriteFailed) << path;
        EXPECT_EQ(r.message, "cannot open local file for write");
        EXPECT_EQ(r.context, "");
    }
}

TEST_F(RealFtp, ResumedDownloadContinuesAfterTheLocalContent)
{
    const std::string data = Pattern(5000);
    WriteFile(Remote("r.bin"), data);
    TavixNetFtpOptions o = Login();
    o.resume = true;

    // Offset 0: continue from the local file's size.
    WriteFile(local_ / "a.bin", data.substr(0, 1234));
    ASSERT_TRUE(Succeeded(TavixNet_FtpDownload(server_.Url("r.bin"), local_ / "a.bin", o)));
    EXPECT_EQ(ReadFile(local_ / "a.bin"), data);

    // An offset equal to the local size.
    WriteFile(local_ / "b.bin", data.substr(0, 100));
    o.resumeOffset = 100;
    ASSERT_TRUE(Succeeded(TavixNet_FtpDownload(server_.Url("r.bin"), local_ / "b.bin", o)));
    EXPECT_EQ(ReadFile(local_ / "b.bin"), data);

    // Nothing left to fetch: the file stays complete.
    o.resumeOffset = 0;
    ASSERT_TRUE(Succeeded(TavixNet_FtpDownload(server_.Url("r.bin"), local_ / "b.bin", o)));
    EXPECT_EQ(ReadFile(local_ / "b.bin"), data);

    // No local file yet: the whole file.
    ASSERT_TRUE(Succeeded(TavixNet_FtpDownload(server_.Url("r.bin"), local_ / "c.bin", o)));
    EXPECT_EQ(ReadFile(local_ / "c.bin"), data);
}

TEST_F(RealFtp, ResumedDownloadRefusesAnOffsetThatDisagreesWithTheLocalFile)
{
    WriteFile(Remote("r.bin"), Pattern(1000));
    WriteFile(local_ / "part.bin", "0123456789");
    TavixNetFtpOptions o = Login();
    o.resume = true;
    for (std::int64_t offset : {5, 11, 500}) {
        o.resumeOffset = offset;
        const TavixNetResult r = TavixNet_FtpDownload(server_.Url("r.bin"), local_ / "part.bin", o);
        EXPECT_EQ(r.code, Code::InvalidArgument) << offset;
        EXPECT_EQ(r.message, "resumeOffset does not match the size of the local file");
        EXPECT_EQ(ReadFile(local_ / "part.bin"), "0123456789");
    }
}

TEST_F(RealFtp, ResumedDownloadBeyondTheRemoteEndFailsAndKeepsTheLocalFile)
{
    WriteFile(Remote("short.bin"), "abc");
    WriteFile(local_ / "long.bin", "0123456789");
    TavixNetFtpOptions o = Login();
    o.resume = true;
    const TavixNetResult r = TavixNet_FtpDownload(server_.Url("short.bin"), local_ / "long.bin", o);
    EXPECT_EQ(r.code, Code::Unknown);
    EXPECT_EQ(ReadFile(local_ / "long.bin"), "0123456789");
}

// ---------- upload ----------

TEST_F(RealFtp, UploadStoresTheLocalFile)
{
    const std::string data = Pattern(200000);
    WriteFile(local_ / "up.bin", data);
    const std::string url = server_.Url("up.bin");
    const TavixNetResult r = TavixNet_FtpUpload(local_ / "up.bin", url, Login());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.context, url);
    EXPECT_EQ(ReadFile(Remote("up.bin")), data);

    // An empty file gives an empty remote file.
    WriteFile(local_ / "empty", "");
    ASSERT_TRUE(Succeeded(TavixNet_FtpUpload(local_ / "empty", server_.Url("empty"), Login())));
    ASSERT_TRUE(Exists(Remote("empty")));
    EXPECT_EQ(ReadFile(Remote("empty")), "");
}

TEST_F(RealFtp, UploadCreatesMissingDirectoriesWhenAsked)
{
    WriteFile(local_ / "f.txt", "deep");
    TavixNetFtpOptions o = Login();
    EXPECT_FALSE(TavixNet_FtpUpload(local_ / "f.txt", server_.Url("x/y/f.txt"), o).ok);
    o.createMissingDirs = true;
    ASSERT_TRUE(Succeeded(TavixNet_FtpUpload(local_ / "f.txt", server_.Url("x/y/f.txt"), o)));
    EXPECT_EQ(ReadFile(Remote("x/y/f.txt")), "deep");
}

TEST_F(RealFtp, UploadOfAMissingLocalFile)
{
    const TavixNetResult r = TavixNet_FtpUpload(local_ / "none", server_.Url("none"), Login());
    EXPECT_EQ(r.code, Code::FileReadFailed);
    EXPECT_EQ(r.message, "cannot open local file for read");
    EXPECT_EQ(r.context, "");
    EXPECT_FALSE(Exists(Remote("none")));
}

TEST_F(RealFtp, ResumedUploadAppendsTheRest)
{
    const std::string data = Pattern(70000);
    WriteFile(local_ / "whole.bin", data);
    TavixNetFtpOptions o = Login();
    o.resume = true;

    // Offset 0: the server is asked how much it holds.
    WriteFile(Remote("a.bin"), data.substr(0, 30001));
    ASSERT_TRUE(Succeeded(TavixNet_FtpUpload(local_ / "whole.bin", server_.Url("a.bin"), o)));
    EXPECT_EQ(ReadFile(Remote("a.bin")), data);

    // An explicit offset that matches the remote file.
    WriteFile(Remote("b.bin"), data.substr(0, 4096));
    o.resumeOffset = 4096;
    ASSERT_TRUE(Succeeded(TavixNet_FtpUpload(local_ / "whole.bin", server_.Url("b.bin"), o)));
    EXPECT_EQ(ReadFile(Remote("b.bin")), data);

    // Already complete: nothing is sent, nothing changes.
    o.resumeOffset = 0;
    ASSERT_TRUE(Succeeded(TavixNet_FtpUpload(local_ / "whole.bin", server_.Url("b.bin"), o)));
    EXPECT_EQ(ReadFile(Remote("b.bin")), data);

    // No remote file yet: the whole file.
    ASSERT_TRUE(Succeeded(TavixNet_FtpUpload(local_ / "whole.bin", server_.Url("c.bin"), o)));
    EXPECT_EQ(ReadFile(Remote("c.bin")), data);
}

TEST_F(RealFtp, ResumedUploadRefusesInconsistentOffsets)
{
    WriteFile(local_ / "l.bin", Pattern(1000));
    WriteFile(Remote("r.bin"), Pattern(1000).substr(0, 300));
    TavixNetFtpOptions o = Login();
    o.resume = true;
    struct Case {
        std::int64_t offset;
        std::string message;
    };
    for (const Case& c : {Case{1001, "resumeOffset is beyond the end of the local file"},
                          Case{200, "resumeOffset does not match the size of the remote file"}}) {
        o.resumeOffset = c.offset;
        const TavixNetResult r = TavixNet_FtpUpload(local_ / "l.bin", server_.Url("r.bin"), o);
        EXPECT_EQ(r.code, Code::InvalidArgument) << c.offset;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(ReadFile(Remote("r.bin")), Pattern(1000).substr(0, 300));
    }
    // No remote file to continue.
    o.resumeOffset = 300;
    EXPECT_EQ(TavixNet_FtpUpload(local_ / "l.bin", server_.Url("none.bin"), o).code, Code::InvalidArgument);
    EXPECT_FALSE(Exists(Remote("none.bin")));
}

// ---------- delete, rename, directories ----------

TEST_F(RealFtp, DeleteRemovesTheFileNamedByTheDecodedLastComponent)
{
    std::filesystem::create_directory(Remote("pub"));
    WriteFile(Remote("pub/a b%.txt"), "x");
    const TavixNetResult r = TavixNet_FtpDelete(server_.Url("pub/a%20b%25.txt"), Login());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.context, server_.Url("pub/"));
    EXPECT_FALSE(Exists(Remote("pub/a b%.txt")));

    const TavixNetResult missing = TavixNet_FtpDelete(server_.Url("pub/a%20b%25.txt"), Login());
    EXPECT_EQ(missing.code, Code::Unknown);
    EXPECT_EQ(missing.context, server_.Url("pub/"));
}

TEST_F(RealFtp, RenameWithinTheDirectory)
{
    std::filesystem::create_directory(Remote("pub"));
    WriteFile(Remote("pub/old name.txt"), "content");
    const TavixNetResult r = TavixNet_FtpRename(server_.Url("pub/old%20name.txt"), "new name.txt", Login());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.context, server_.Url("pub/"));
    EXPECT_FALSE(Exists(Remote("pub/old name.txt")));
    EXPECT_EQ(ReadFile(Remote("pub/new name.txt")), "content");

    EXPECT_EQ(TavixNet_FtpRename(server_.Url("pub/gone.txt"), "x", Login()).code, Code::Unknown);
}

TEST_F(RealFtp, CreateAndRemoveDirectories)
{
    ASSERT_TRUE(Succeeded(TavixNet_FtpCreateDirectory(server_.Url("made"), Login())));
    EXPECT_TRUE(std::filesystem::is_directory(Remote("made")));
    EXPECT_EQ(TavixNet_FtpCreateDirectory(server_.Url("made"), Login()).code, Code::Unknown);

    TavixNetFtpOptions o = Login();
    EXPECT_FALSE(TavixNet_FtpCreateDirectory(server_.Url("a/b/c"), o).ok);
    o.createMissingDirs = true;
    ASSERT_TRUE(Succeeded(TavixNet_FtpCreateDirectory(server_.Url("a/b/c"), o)));
    EXPECT_TRUE(std::filesystem::is_directory(Remote("a/b/c")));

    const TavixNetResult r = TavixNet_FtpRemoveDirectory(server_.Url("a/b/c"), Login());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.context, server_.Url("a/b/"));
    EXPECT_FALSE(Exists(Remote("a/b/c")));
    // A directory with content stays.
    WriteFile(Remote("a/b/f"), "x");
    EXPECT_FALSE(TavixNet_FtpRemoveDirectory(server_.Url("a/b"), Login()).ok);
    EXPECT_TRUE(Exists(Remote("a/b/f")));
}

TEST_F(RealFtp, WrongPasswordIsAnAuthenticationFailure)
{
    TavixNetFtpOptions o = Login();
    o.credentials.password = "wrong";
    const TavixNetResult r = TavixNet_FtpDownload(server_.Url("x"), local_ / "x", o);
    EXPECT_EQ(r.code, Code::AuthenticationFailed);
    EXPECT_FALSE(r.message.empty());
    std::vector<TavixNetFtpEntry> entries;
    EXPECT_EQ(TavixNet_FtpListDirectory(server_.Url(), entries, o).code, Code::AuthenticationFailed);
    EXPECT_TRUE(entries.empty());
}

// ---------- listing ----------

const TavixNetFtpEntry* Find(const std::vector<TavixNetFtpEntry>& entries, const std::string& name)
{
    auto it = std::find_if(entries.begin(), entries.end(), [&](const TavixNetFtpEntry& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
}

TEST_F(RealFtp, ListingUsesMlsd)
{
    std::filesystem::create_directories(Remote("pub/sub dir"));
    WriteFile(Remote("pub/a.txt"), "12345");
    WriteFile(Remote("pub/odd #?;name%.txt"), "");
    std::filesystem::create_symlink("a.txt", Remote("pub/link"));

    for (const std::string& url : {server_.Url("pub"), server_.Url("pub/")}) {
        std::vector<TavixNetFtpEntry> entries{TavixNetFtpEntry{}};
        const TavixNetResult r = TavixNet_FtpListDirectory(url, entries, Login());
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.context, ""); // the MLSD answer carries no context
        ASSERT_EQ(entries.size(), 4u) << url;

        const TavixNetFtpEntry* a = Find(entries, "a.txt");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->type, TavixNetFtpEntryType::File);
        EXPECT_EQ(a->size, 5);
        EXPECT_EQ(a->url, server_.Url("pub/a.txt"));
        EXPECT_EQ(a->modificationTime.size(), 20u);
        EXPECT_EQ(a->modificationTime[10], 'T');
        EXPECT_FALSE(a->permissions.empty());

        const TavixNetFtpEntry* sub = Find(entries, "sub dir");
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->type, TavixNetFtpEntryType::Directory);
        EXPECT_EQ(sub->url, server_.Url("pub/sub%20dir"));

        const TavixNetFtpEntry* odd = Find(entries, "odd #?;name%.txt");
        ASSERT_NE(odd, nullptr);
        EXPECT_EQ(odd->url, server_.Url("pub/odd%20%23%3F%3Bname%25.txt"));
        ASSERT_NE(Find(entries, "link"), nullptr);
    }
}

TEST_F(RealFtp, EntryUrlsLeadBackToTheEntries)
{
    std::filesystem::create_directory(Remote("d"));
    WriteFile(Remote("d/a b#1%.txt"), "round trip");
    std::vector<TavixNetFtpEntry> entries;
    ASSERT_TRUE(Succeeded(TavixNet_FtpListDirectory(server_.Url("d"), entries, Login())));
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(Succeeded(TavixNet_FtpDownload(entries[0].url, local_ / "got", Login())));
    EXPECT_EQ(ReadFile(local_ / "got"), "round trip");
    ASSERT_TRUE(Succeeded(TavixNet_FtpDelete(entries[0].url, Login())));
    EXPECT_FALSE(Exists(Remote("d/a b#1%.txt")));
}

TEST_F(RealFtp, EmptyDirectoryListsNothingAfterTheLastFallback)
{
    std::filesystem::create_directory(Remote("empty"));
    std::vector<TavixNetFtpEntry> entries;
    const TavixNetResult r = TavixNet_FtpListDirectory(server_.Url("empty"), entries, Login());
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.context, server_.Url("empty/"));
    EXPECT_TRUE(entries.empty());
}

TEST_F(RealFtp, ListingAMissingDirectoryFails)
{
    std::vector<TavixNetFtpEntry> entries;
    const TavixNetResult r = TavixNet_FtpListDirectory(server_.Url("nope"), entries, Login());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.context, server_.Url("nope/"));
    EXPECT_TRUE(entries.empty());
}

// ---------- argument checks (no server needed, no network activity) ----------

TEST(FtpArguments, RefusedBeforeAnyTransfer)
{
    TempDir dir;
    const TavixNetFtpOptions o;
    struct Case {
        const char* what;
        TavixNetResult result;
        Code code;
        std::string message;
    };
    const std::string local = dir / "f";
    WriteFile(local, "keep");
    std::vector<TavixNetFtpEntry> entries{TavixNetFtpEntry{}};
    const Case cases[] = {
        {"download empty url", TavixNet_FtpDownload("", local, o), Code::InvalidUrl, "url or localPath is empty"},
        {"download empty path", TavixNet_FtpDownload("ftp://127.0.0.1:1/f", "", o), Code::InvalidUrl,
         "url or localPath is empty"},
        {"upload empty url", TavixNet_FtpUpload(local, "", o), Code::InvalidUrl, "url or localPath is empty"},
        {"download http", TavixNet_FtpDownload("http://127.0.0.1:1/f", local, o), Code::UnsupportedScheme,
         "only ftp, ftps and sftp URLs are supported"},
        {"download file scheme", TavixNet_FtpDownload("file:///etc/hostname", local, o), Code::UnsupportedScheme,
         "only ftp, ftps and sftp URLs are supported"},
        {"upload http", TavixNet_FtpUpload(local, "https://127.0.0.1:1/f", o), Code::UnsupportedScheme,
         "only ftp, ftps and sftp URLs are supported"},
        {"no scheme", TavixNet_FtpDownload("127.0.0.1/f", local, o), Code::InvalidUrl, "url has no scheme"},
        {"crlf in url", TavixNet_FtpDownload("ftp://127.0.0.1:1/f\r\nDELE x", local, o), Code::InvalidUrl,
         "url contains CR, LF or NUL"},
        {"delete trailing slash", TavixNet_FtpDelete("ftp://127.0.0.1:1/pub/", o), Code::InvalidUrl,
         "cannot derive parent directory"},
        {"mkdir no path", TavixNet_FtpCreateDirectory("ftp://127.0.0.1:1", o), Code::InvalidUrl,
         "cannot derive parent directory"},
        {"rmdir empty", TavixNet_FtpRemoveDirectory("", o), Code::InvalidUrl, "cannot derive parent directory"},
        {"rename no slash", TavixNet_FtpRename("nothing", "b", o), Code::InvalidUrl, "cannot derive parent directory"},
        {"delete http", TavixNet_FtpDelete("http://127.0.0.1:1/a", o), Code::UnsupportedScheme,
         "only ftp, ftps and sftp URLs are supported"},
        {"delete encoded crlf", TavixNet_FtpDelete("ftp://127.0.0.1:1/a%0D%0ADELE%20b", o), Code::InvalidUrl,
         "url contains CR, LF or NUL"},
        {"rmdir encoded nul", TavixNet_FtpRemoveDirectory("ftp://127.0.0.1:1/a%00b", o), Code::InvalidUrl,
         "url contains CR, LF or NUL"},
        {"rename encoded lf", TavixNet_FtpRename("ftp://127.0.0.1:1/a%0a", "b", o), Code::InvalidUrl,
         "url contains CR, LF or NUL"},
        {"rename crlf new name", TavixNet_FtpRename("ftp://127.0.0.1:1/a", "b\r\nDELE c", o), Code::InvalidUrl,
         "newName contains CR, LF or NUL"},
        {"rename nul new name", TavixNet_FtpRename("ftp://127.0.0.1:1/a", std::string("b\0c", 3), o), Code::InvalidUrl,
         "newName contains CR, LF or NUL"},
        {"list empty", TavixNet_FtpListDirectory("", entries, o), Code::InvalidUrl, "url is empty"},
        {"list http", TavixNet_FtpListDirectory("http://127.0.0.1:1/", entries, o), Code::UnsupportedScheme,
         "only ftp, ftps and sftp URLs are supported"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.result.ok) << c.what;
        EXPECT_EQ(c.result.code, c.code) << c.what;
        EXPECT_EQ(c.result.message, c.message) << c.what;
        EXPECT_EQ(c.result.context, "") << c.what;
    }
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(ReadFile(local), "keep");
    EXPECT_EQ(ListFolder(dir.path()), std::vector<std::string>{"f"});
}

TEST(FtpArguments, NothingListeningIsAConnectFailure)
{
    TavixNetFtpOptions o;
    o.connectTimeoutMs = 3000;
    // Port 1 on loopback: nothing listens there without privileges.
    const TavixNetResult r = TavixNet_FtpCreateDirectory("ftp://127.0.0.1:1/x", o);
    EXPECT_EQ(r.code, Code::ConnectFailed);
    EXPECT_EQ(r.context, "ftp://127.0.0.1:1/");
}

// ---------- TLS ----------

TEST(FtpTls, SelfSignedServerIsRejected)
{
    RealServer server;
    std::string error;
    ASSERT_TRUE(server.Start(error, /*tls=*/true)) << error;
    WriteFile(server.root() + "/f.txt", "secret data");
    TempDir local;
    for (bool required : {true, false}) {
        TavixNetFtpOptions o = Login();
        o.useTls = true;
        o.requireTls = required;
        const TavixNetResult r = TavixNet_FtpDownload(server.Url("f.txt"), local / "f.txt", o);
        EXPECT_EQ(r.code, Code::CertificateInvalid) << r.message;
        EXPECT_FALSE(Exists(local / "f.txt"));
    }
    // Without TLS the same server still serves in the clear.
    ASSERT_TRUE(Succeeded(TavixNet_FtpDownload(server.Url("f.txt"), local / "f.txt", Login())));
    EXPECT_EQ(ReadFile(local / "f.txt"), "secret data");
}

} // namespace
