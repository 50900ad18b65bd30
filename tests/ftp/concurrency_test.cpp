// FTP operations on several threads at once, the first of them starting the library.
#include "TavixNet.h"
#include "ftp_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ftp_test;

TEST(FtpConcurrency, ParallelOperationsEachUseTheirOwnHandle)
{
    RealServer server;
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    const std::string data = Pattern(50000);
    WriteFile(server.root() + "/shared.bin", data);
    ftp_test::TempDir local;

    TavixNetFtpOptions o;
    o.credentials.username = RealServer::kUser;
    o.credentials.password = RealServer::kPassword;
    o.connectTimeoutMs = 60000; // a sanitized build on a busy machine is slow
    o.timeoutMs = 120000;

    constexpr int kThreads = 4;
    // The vector gets its final size before a thread starts, so no element moves and each thread
    // writes to its own string without a lock. The results are read only after the joins.
    std::vector<std::string> failures(kThreads); // what went wrong in each thread
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads run. The rest
        // is captured by reference, which holds because the joins come before those locals end.
        threads.emplace_back([&, t] {
            std::string& why = failures[t];
            const std::string mine = local / ("t" + std::to_string(t) + ".bin");
            const TavixNetResult got = TavixNet_FtpDownload(server.Url("shared.bin"), mine, o);
            if (!got.ok)
                why += "download: " + got.message + "; ";
            else if (ftp_test::ReadFile(mine) != data)
                why += "download: other bytes; ";
            // The source is the file this thread has just downloaded, so a failed download usually
            // brings an upload failure with it.
            const TavixNetResult put = TavixNet_FtpUpload(mine, server.Url("up" + std::to_string(t) + ".bin"), o);
            if (!put.ok)
                why += "upload: " + put.message + "; ";
            std::vector<TavixNetFtpEntry> entries;
            // Other threads may be uploading meanwhile, so the number of entries is not fixed;
            // shared.bin is there from the start.
            const TavixNetResult listed = TavixNet_FtpListDirectory(server.Url(), entries, o);
            if (!listed.ok)
                why += "listing: " + listed.message + "; ";
            else if (entries.empty())
                why += "listing: no entries; ";
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        EXPECT_EQ(ftp_test::ReadFile(server.root() + "/up" + std::to_string(t) + ".bin"), data);
    }
    // Called only after the joins, when no operation can still be running.
    TavixNet_Shutdown();
}

} // namespace
