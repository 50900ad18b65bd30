// Peak memory of publishing one large medium: a 100 MB video to the fake
// Mastodon and a 4 MB photo to the fake Facebook. The publishing runs in a
// child process forked before anything else starts, so that its figures hold
// only the connector's memory (the fakes, which keep every upload, run in the
// parent). Prints, beside the file size, the child's idle memory (after a text
// post has set up what a first transfer needs) and how far the publish raised
// its peak above it; goal: under 10 MB each.
#include "TavixNet.h"
#include "tavix_social_fakes/FakeFacebook.h"
#include "tavix_social_fakes/FakeMastodon.h"
#include "tavix_social_fakes/MediaPublishProbe.h"
#include "tavix_test/TempDir.h"
#include "WorkDone.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace TavixSocial;

constexpr int kRuns = 5;
constexpr double kGoalMiB = 10.0;

// The child: reads jobs ("network\taccount id\tserver\tcredentials\tpath"), one
// a line, publishes each and answers "code idle-KiB growth-KiB".
int Publisher(int in, int out)
{
    // Room for a loaded machine: the fake takes its time over 100 MB.
    TavixNetConfig config = TavixNetConfig::Default();
    config.timeoutMs = 600000;
    if (!TavixNet_Initialize(config))
        return 1;
    std::FILE* jobs = fdopen(in, "r");
    std::FILE* answers = fdopen(out, "w");
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, jobs) != nullptr) {
        std::vector<std::string> fields;
        std::istringstream line(std::string(buffer, std::strlen(buffer) - 1));
        for (std::string field; std::getline(line, field, '\t');)
            fields.push_back(field);
        if (fields.size() != 5)
            return 2;
        const tavix_fake::MediaPublishFigures figures =
            tavix_fake::PublishOneMedium(fields[0], fields[1], fields[2], fields[3], fields[4]);
        std::fprintf(answers, "%d %ld %ld\n", static_cast<int>(figures.result.code), figures.idleKiB,
                     figures.growthKiB);
        std::fflush(answers);
    }
    TavixNet_Shutdown();
    return 0;
}

std::string WriteMedium(const tavix_test::TempDir& dir, const std::string& name, std::size_t size)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 131) >> 7);
    return dir.Write(name, content);
}

} // namespace

int main()
{
    // Forked first, before any thread exists.
    int toChild[2];
    int fromChild[2];
    tavix_bench::Require(::pipe(toChild) == 0 && ::pipe(fromChild) == 0, "no pipe for the publisher");
    const pid_t child = ::fork();
    tavix_bench::Require(child >= 0, "the publisher could not be started");
    if (child == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        ::_exit(Publisher(toChild[0], fromChild[1]));
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    std::FILE* jobs = fdopen(toChild[1], "w");
    std::FILE* answers = fdopen(fromChild[0], "r");

    tavix_bench::Require(TavixNet_Initialize(TavixNetConfig::Default()).ok, "TavixNet did not start");
    tavix_fake::FakeMastodon mastodon;
    tavix_fake::FakeFacebook facebook;
    tavix_test::TempDir dir;

    struct Case {
        std::string network;
        std::size_t size;
        Account account;
        std::string credentials;
        std::string path;
        std::function<void()> reset;
    };
    std::vector<Case> cases;
    {
        Case c{"mastodon", 100000000, {}, {}, {}, [&mastodon] { mastodon.ClearCalls(); }};
        AuthInput input;
        input.server = mastodon.BaseUrl();
        input.secret = mastodon.IssueToken();
        tavix_bench::Require(MastodonConnector().Authenticate(input, c.account, c.credentials).ok,
                             "mastodon: sign-in failed");
        c.path = WriteMedium(dir, "video.mp4", c.size);
        cases.push_back(c);
    }
    {
        Case c{"facebook", 4000000, {}, {}, {}, [&facebook] { facebook.ClearCalls(); }};
        AuthInput input;
        input.server = facebook.BaseUrl();
        input.identifier = tavix_fake::FacebookPage().id;
        input.secret = tavix_fake::FacebookPage().token;
        tavix_bench::Require(FacebookConnector().Authenticate(input, c.account, c.credentials).ok,
                             "facebook: sign-in failed");
        c.path = WriteMedium(dir, "photo.jpg", c.size);
        cases.push_back(c);
    }

    std::printf("peak memory of publishing one medium, in a process of its own, %d runs each;\n"
                "growth: the peak above the process's idle memory during the publish\n",
                kRuns);
    std::printf("%-10s %10s %10s %12s %12s  %s\n", "network", "file MB", "idle MB", "growth MB", "largest MB",
                "goal: under 10 MB");
    for (Case& c : cases) {
        std::vector<double> growths;
        double idle = 0;
        for (int run = 0; run < kRuns; ++run) {
            std::fprintf(jobs, "%s\t%s\t%s\t%s\t%s\n", c.network.c_str(), c.account.id.c_str(),
                         c.account.server.c_str(), c.credentials.c_str(), c.path.c_str());
            std::fflush(jobs);
            int code = -1;
            long idleKiB = 0;
            long growthKiB = 0;
            tavix_bench::Require(std::fscanf(answers, "%d %ld %ld", &code, &idleKiB, &growthKiB) == 3 && code == 0,
                                 c.network + ": the publish failed (" + std::to_string(code) + ")");
            c.reset();
            idle = static_cast<double>(idleKiB) / 1024.0;
            growths.push_back(static_cast<double>(growthKiB) / 1024.0);
        }
        std::sort(growths.begin(), growths.end());
        const double median = growths[growths.size() / 2];
        const double largest = growths.back();
        std::printf("%-10s %10.1f %10.1f %12.2f %12.2f  %s\n", c.network.c_str(), static_cast<double>(c.size) / 1e6,
                    idle, median, largest, largest < kGoalMiB ? "met" : "MISSED");
    }
    std::fclose(jobs);
    int status = 0;
    ::waitpid(child, &status, 0);
    TavixNet_Shutdown();
    return 0;
}
