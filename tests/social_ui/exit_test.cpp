// The program itself as a process: closing its window while a scheduled post
// waits for a server that holds its answer ends the process promptly, and the
// entry is left in flight (it may have been posted).
#include "SocialProgramData.h"
#include "TavixNet.h"
#include "TavixSocial/ConnectorFactory.h"
#include "tavix_social_fakes/FakeMastodon.h"
#include "tavix_test/TempDir.h"
#include "tavix_test/TestValues.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

extern char** environ;

namespace {

using namespace TavixSocial;
using Clock = std::chrono::steady_clock;

TEST(SocialProgramExit, ClosingDuringASlowPublishEndsTheProcessPromptly)
{
    tavix_test_ui::App(); // the display the program opens
    tavix_test::EnsureLoopbackNoProxy();
    ASSERT_TRUE(TavixNet_Initialize(tavix_test::QuickConfig()).ok);
    tavix_fake::FakeMastodon mastodon;
    tavix_test::TempDir dir;
    const std::string data = dir.File("TavixSocial");
    OutboxEntry entry;
    entry.draft.text = "Held by the server";
    entry.scheduledAt = static_cast<std::int64_t>(std::time(nullptr)) - 5;
    social_ui::WriteProgramData(data, mastodon, entry);
    if (HasFatalFailure())
        return;
    // Longer than the program's own time-out: only cancelling ends it early.
    mastodon.Delay("POST", "/api/v1/statuses", std::chrono::minutes(10));

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("XDG_DATA_HOME=", 0) != 0 && entry.rfind("ASAN_OPTIONS=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("XDG_DATA_HOME=" + dir.Path());
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = TAVIXSOCIAL_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    auto waitFor = [](auto done, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!done() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };
    unsigned long xid = 0;
    const bool ready = waitFor(
        [&] {
            xid = tavix_test_ui::FindShownWindow("TavixSocial");
            return xid != 0 && mastodon.CallCount("POST", "/api/v1/statuses") == 1;
        },
        std::chrono::seconds(120));
    if (!ready)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(ready);

    ASSERT_TRUE(tavix_test_ui::RequestCloseOfShownWindow(xid));
    const auto closed = Clock::now();
    int status = -1;
    // The goal is 2 s; the bound is generous for a loaded machine but well
    // below the program's 30 s transfer time-out.
    bool reaped = false;
    const bool exited =
        waitFor([&] { return reaped || (reaped = ::waitpid(pid, &status, WNOHANG) == pid); }, std::chrono::seconds(20));
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count();
    std::printf("the program ended %lld ms after its window was closed\n", static_cast<long long>(ms));
    ASSERT_TRUE(exited);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Store store;
    ASSERT_TRUE(store.Open("exit-test-after", data + "/social.db").ok);
    std::vector<OutboxEntry> outbox;
    ASSERT_TRUE(store.ListOutbox(outbox).ok);
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].state, OutboxState::Sending);
    TavixDb_CloseConnection("exit-test-after");
    TavixNet_Shutdown();
}

} // namespace
