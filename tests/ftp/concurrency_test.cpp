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
    o.timeoutMs = 60000;

    constexpr int kThreads = 4;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string mine = local / ("t" + std::to_string(t) + ".bin");
            if (!TavixNet_FtpDownload(server.Url("shared.bin"), mine, o).ok || ftp_test::ReadFile(mine) != data)
                ++failures[t];
            if (!TavixNet_FtpUpload(mine, server.Url("up" + std::to_string(t) + ".bin"), o).ok)
                ++failures[t];
            std::vector<TavixNetFtpEntry> entries;
            if (!TavixNet_FtpListDirectory(server.Url(), entries, o).ok || entries.empty())
                ++failures[t];
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        EXPECT_EQ(ftp_test::ReadFile(server.root() + "/up" + std::to_string(t) + ".bin"), data);
    }
    TavixNet_Shutdown();
}

} // namespace
