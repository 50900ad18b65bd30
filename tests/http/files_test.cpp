// Downloads into local files and uploads from them.
#include "TavixNet.h"
#include "http_test_util.h"

#include "tavix_test/HttpServer.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

namespace {

using namespace tavix_test;
namespace fs = std::filesystem;

class HttpFilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TavixNet_Initialize(http_test::QuickConfig())); }
    void TearDown() override { TavixNet_SetTransferCallbacks({}); }

    // Names of the entries of the temporary folder, sorted.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.Path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    HttpServer server;
    TempDir dir;
};

TEST_F(HttpFilesTest, DownloadWritesTheBodyToANewFile)
{
    const std::string path = dir.File("out.bin");
    TavixNetResult r = TavixNet_HttpDownloadFile(server.Url("/chunked/70000"), path, {});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.httpStatus, 200);
    EXPECT_EQ(r.context, server.Url("/chunked/70000"));
    const auto content = ReadFile(path);
    ASSERT_TRUE(content);
    ASSERT_EQ(content->size(), 70000u);
    EXPECT_EQ(content->substr(0, 4), "abcd");
    EXPECT_EQ(Entries(), std::vector<std::string>{"out.bin"}); // no temporary left behind
}

TEST_F(HttpFilesTest, SuccessfulDownloadReplacesAnExistingFileAndKeepsItsMode)
{
    const std::string path = dir.Write("keep.txt", "old content that is longer than the new one");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(TavixNet_HttpDownloadFile(server.Url("/hello"), path, {}).ok);
    EXPECT_EQ(ReadFile(path).value_or(""), "hello");
    struct stat st { };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"keep.txt"});
}

// A device node is written through, never replaced by a regular file (as root, a
// download to /dev/null would otherwise replace the system's /dev/null). The node
// here is a private copy of /dev/null's.
TEST_F(HttpFilesTest, DownloadOntoADeviceNodeWritesThroughIt)
{
    const std::string path = dir.File("null");
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no permission to make a device node";
    TavixNetResult r = TavixNet_HttpDownloadFile(server.Url("/chunked/70000"), path, {});
    ASSERT_TRUE(r.ok) << r.message;
    struct stat st { };
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_EQ(Entries(), std::vector<std::string>{"null"});
}

// A named pipe stays a pipe and its reader gets the body.
TEST_F(HttpFilesTest, DownloadIntoANamedPipeReachesItsReader)
{
    const std::string path = dir.File("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Held open for writing until the download is over, so the reader never
    // blocks and ends at the pipe's end, whatever the download did.
    const int holder = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // Opened here, before the download can end: a reader that opened the pipe
    // only after every writer was gone would wait for a writer for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string got;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
    });
    TavixNetResult r = TavixNet_HttpDownloadFile(server.Url("/hello"), path, {});
    ::close(holder);
    reader.join();
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(got, "hello");
    struct stat st { };
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(Entries(), std::vector<std::string>{"pipe"});
}

// A writable file in a folder that is not writable is written in place (root
// ignores permissions, so then the download runs in a child that has dropped
// to an unprivileged user).
TEST_F(HttpFilesTest, WritableFileInAReadOnlyFolderIsWrittenInPlace)
{
    const std::string path = dir.Write("in-place.txt", "old content");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(dir.Path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(2);
            // A transfer that fails after part of the body leaves the file as it was.
            TavixNetHttpOptions limited;
            limited.maxReceiveSize = 100;
            const TavixNetResult failed = TavixNet_HttpDownloadFile(server.Url("/bytes/5000"), path, limited);
            const bool untouched = !failed.ok && ReadFile(path).value_or("") == "old content";
            const TavixNetResult r = TavixNet_HttpDownloadFile(server.Url("/hello"), path, {});
            struct stat st { };
            const bool modeKept = ::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0640;
            const bool written = r.ok && ReadFile(path).value_or("") == "hello";
            ::chmod(dir.Path().c_str(), 0755);
            std::error_code ec;
            fs::remove_all(dir.Path(), ec);
            ::_exit(!untouched ? 3 : !written ? 4 : !modeKept ? 5 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    ::chmod(dir.Path().c_str(), 0755);
}

TEST_F(HttpFilesTest, DownloadThroughASymbolicLinkReplacesTheLinkedFile)
{
    const std::string real = dir.Write("real.txt", "old");
    const std::string link = dir.File("link.txt");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    ASSERT_TRUE(TavixNet_HttpDownloadFile(server.Url("/hello"), link, {}).ok);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(real).value_or(""), "hello");
}

// A failed download must not cost the user the file that was there before.
TEST_F(HttpFilesTest, FailedDownloadLeavesAnExistingFileUntouched)
{
    struct Case {
        const char* name;
        std::string url;
        TavixNetResultCode code;
        std::int64_t limit;
        std::int32_t timeoutMs;
    };
    const std::vector<Case> cases = {
        {"HTTP error", server.Url("/status/404"), TavixNetResultCode::HttpError, 0, 0},
        {"receive limit", server.Url("/bytes/5000"), TavixNetResultCode::ReceiveFailed, 100, 0},
        {"stalled body", server.Url("/stall-body"), TavixNetResultCode::Timeout, 0, 300},
        {"refused scheme", "file:///etc/hostname", TavixNetResultCode::UnsupportedScheme, 0, 0},
        {"empty URL", "", TavixNetResultCode::InvalidUrl, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Write("precious.txt", "precious");
        TavixNetHttpOptions options;
        options.maxReceiveSize = c.limit;
        options.timeoutMs = c.timeoutMs;
        TavixNetResult r = TavixNet_HttpDownloadFile(c.url, path, options);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.message;
        EXPECT_EQ(ReadFile(path).value_or("<gone>"), "precious") << c.name;
        EXPECT_EQ(Entries(), std::vector<std::string>{"precious.txt"}) << c.name;
    }
}

TEST_F(HttpFilesTest, FailedDownloadCreatesNoFile)
{
    const std::string path = dir.File("never.txt");
    TavixNetResult r = TavixNet_HttpDownloadFile(server.Url("/status/500"), path, {});
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.httpStatus, 500);
    EXPECT_TRUE(Entries().empty());
    r = TavixNet_HttpDownloadFile("", path, {});
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidUrl);
    EXPECT_EQ(r.message, "URL is empty");
    EXPECT_TRUE(Entries().empty());
}

TEST_F(HttpFilesTest, DownloadLocalPathProblems)
{
    TavixNetResult r = TavixNet_HttpDownloadFile(server.Url("/hello"), "", {});
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(r.message, "localPath is empty");

    r = TavixNet_HttpDownloadFile(server.Url("/hello"), dir.File("missing-folder/out.txt"), {});
    EXPECT_EQ(r.code, TavixNetResultCode::FileWriteFailed);
    EXPECT_EQ(r.message, "cannot open local file for write");

    r = TavixNet_HttpDownloadFile(server.Url("/hello"), dir.Path(), {});
    EXPECT_EQ(r.code, TavixNetResultCode::FileWriteFailed);
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_TRUE(Entries().empty());
}

// Bytes that cannot reach the disk make the download fail, with the old file kept.
TEST_F(HttpFilesTest, DownloadThatCannotBeWrittenOutIsAWriteFailure)
{
    struct Case {
        const char* name;
        const char* path;
        TavixNetResultCode code;
    };
    // With a file size limit of 100 bytes, a small body and a large one both fail
    // while they are written, and both are reported as a local write failure.
    const std::vector<Case> cases = {
        {"small body", "/bytes/1000", TavixNetResultCode::FileWriteFailed},
        {"large body", "/bytes/200000", TavixNetResultCode::FileWriteFailed},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Write("target.txt", "earlier");
        auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit small = previous;
        small.rlim_cur = 100;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        TavixNetResult r = TavixNet_HttpDownloadFile(server.Url(c.path), path, {});
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);

        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.message;
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(ReadFile(path).value_or("<gone>"), "earlier") << c.name;
        EXPECT_EQ(Entries(), std::vector<std::string>{"target.txt"}) << c.name;
    }
}

TEST_F(HttpFilesTest, DownloadProgressReachesProcessWideCallbacks)
{
    std::int64_t last = 0;
    TavixNetTransferCallbacks callbacks;
    callbacks.onDownloadProgress = [&](std::int64_t now, std::int64_t) { last = now; };
    TavixNet_SetTransferCallbacks(callbacks);
    ASSERT_TRUE(TavixNet_HttpDownloadFile(server.Url("/bytes/40000"), dir.File("p.bin"), {}).ok);
    EXPECT_EQ(last, 40000);
}

TEST_F(HttpFilesTest, UploadSendsTheFileAsAPut)
{
    std::string content(150000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    const std::string path = dir.Write("up.bin", content);
    TavixNetResponse response;
    response.statusText = "stale";
    TavixNetResult r = TavixNet_HttpUploadFile(server.Url("/echo-body"), path, response, {});
    ASSERT_TRUE(r.ok) << r.message;
    const ReceivedRequest seen = server.LastRequest();
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.Header("Content-Length"), "150000");
    EXPECT_TRUE(seen.body == content);
    EXPECT_EQ(response.body.size(), content.size());
    EXPECT_EQ(response.statusText, "OK");
}

TEST_F(HttpFilesTest, UploadOfAnEmptyFileSendsAnEmptyPut)
{
    const std::string path = dir.Write("empty.bin", "");
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpUploadFile(server.Url("/echo-body"), path, response, {}).ok);
    EXPECT_EQ(server.LastRequest().method, "PUT");
    EXPECT_EQ(server.LastRequest().Header("Content-Length"), "0");
    EXPECT_TRUE(response.body.empty());
}

TEST_F(HttpFilesTest, UploadFileThatCannotBeOpened)
{
    for (const std::string& path : {dir.File("absent.bin"), std::string()}) {
        TavixNetResponse response;
        response.statusCode = 3;
        TavixNetResult r = TavixNet_HttpUploadFile(server.Url("/echo-body"), path, response, {});
        EXPECT_EQ(r.code, TavixNetResultCode::FileReadFailed) << path;
        EXPECT_EQ(r.message, "cannot open local file for read");
        EXPECT_EQ(response.statusCode, 0);
    }
    EXPECT_EQ(server.AcceptCount(), 0u);
}

TEST_F(HttpFilesTest, UploadWithEmptyUrlFailsInTheBackend)
{
    const std::string path = dir.Write("x.bin", "x");
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpUploadFile("", path, response, {});
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidUrl);
    EXPECT_NE(r.message, "URL is empty");
    EXPECT_FALSE(r.message.empty());
}

// A file that ends before the size announced must not go out as a short body
// that the server takes for the whole file.
TEST_F(HttpFilesTest, UploadWhoseFileShrinksWhileSendingIsAReadFailure)
{
    const std::string path = dir.Write("shrinks.bin", std::string(8 << 20, 's'));
    bool truncated = false;
    TavixNetTransferCallbacks callbacks;
    callbacks.onUploadProgress = [&](std::int64_t now, std::int64_t) {
        if (!truncated && now > 0)
            truncated = ::truncate(path.c_str(), 0) == 0;
    };
    TavixNet_SetTransferCallbacks(callbacks);
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpUploadFile(server.Url("/echo-body"), path, response, {});
    ASSERT_TRUE(truncated);
    EXPECT_EQ(r.code, TavixNetResultCode::FileReadFailed) << r.message;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(server.RequestCount(), 0u); // the server never saw a complete request
}

} // namespace
