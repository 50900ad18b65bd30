// Work on files reached through symbolic links: the links are followed before
// the work runs, each step on the pool of the mount it calls into, so a link
// into a share that does not answer holds only the share's threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TavixCanvas/Application.h"
#include "TavixCanvas/BackgroundTask.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/StuckMount.h"
#include "tavix_test/TempDir.h"

namespace {

using namespace std::chrono_literals;
using TavixCanvas::BackgroundTask;
using TavixCanvas::TaskContext;
using TavixCanvas::TaskEnd;
using TavixCanvas::TaskQueue;
using Clock = std::chrono::steady_clock;

// Time for work that waits on nothing to start and end, on a loaded machine.
constexpr auto kQuick = 1s;

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds most = 30s)
{
    return TavixCanvas::Testing::WaitUntil(done, most);
}

// Work that looks at its file, as work on files does.
std::function<void(TaskContext&)> Looking(const std::string& path)
{
    return [path](TaskContext&) {
        struct stat st { };
        (void)::stat(path.c_str(), &st);
    };
}

// The time a task on `path` takes from its start to its end, or nothing when
// it has not ended after `most`.
std::optional<Clock::duration> TimeOn(const std::string& path, std::chrono::milliseconds most)
{
    std::optional<TaskEnd> end;
    const auto start = Clock::now();
    BackgroundTask task = BackgroundTask::StartOn(path, Looking(path), [&](TaskEnd e, const std::string&) { end = e; });
    if (!PumpUntil([&] { return end.has_value(); }, most))
        return std::nullopt;
    return Clock::now() - start;
}

// A local folder beside a share that does not answer, and a link from the
// folder into the share.
class LinkIntoAStuckShare : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir.File("share"));
        std::filesystem::create_directories(dir.File("local/seen"));
        disk = std::make_unique<tavix_test::StuckMount>(dir.File("share"));
        if (!disk->Mounted())
            GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk->Error();
        std::filesystem::create_directory_symlink(disk->Path("dead"), dir.File("local/share"));
        watchdog = std::make_unique<tavix_test::StuckWatchdog>(*disk, 60s);
    }
    void TearDown() override
    {
        if (disk)
            disk->Answer(); // the held tasks end before the share goes
        PumpUntil([&] {
            for (const BackgroundTask& task : held)
                if (task.IsRunning())
                    return false;
            return true;
        });
        held.clear();
        if (watchdog) {
            EXPECT_FALSE(watchdog->Rescued()) << "the share was let go by the watchdog";
        }
    }

    TavixCanvas::TavixCanvasWindowsApplication app;
    tavix_test::TempDir dir;
    std::unique_ptr<tavix_test::StuckMount> disk;
    std::unique_ptr<tavix_test::StuckWatchdog> watchdog;
    std::vector<BackgroundTask> held;
};

// A hundred visits through the link are held by the share's pool alone: a
// folder of the local disk is still looked at at once.
TEST_F(LinkIntoAStuckShare, VisitsThroughTheLinkHoldOnlyTheSharesThreads)
{
    for (int i = 0; i < 100; ++i) {
        const std::string through = dir.File("local/share/folder" + std::to_string(i));
        held.push_back(BackgroundTask::StartOn(through, Looking(through)));
    }
    ASSERT_TRUE(PumpUntil([&] { return disk->Waited() >= 1; }));
    const std::optional<Clock::duration> took = TimeOn(dir.File("local/seen"), 30s);
    ASSERT_TRUE(took.has_value()) << "a local folder was not looked at while the share holds its visitors";
    EXPECT_LE(*took, kQuick);
    EXPECT_LE(BackgroundTask::PoolThreadsOn(dir.File("share")), BackgroundTask::kDeviceThreads);
    for (const BackgroundTask& task : held)
        EXPECT_TRUE(task.IsRunning());
}

// Queues with jobs through the link (thumbnails of a folder reached through
// it): their workers wait on the share's pool, and a local job is served.
TEST_F(LinkIntoAStuckShare, QueueJobsThroughTheLinkHoldOnlyTheSharesThreads)
{
    using Queue = TaskQueue<std::string, std::string>;
    auto look = [](std::string& path, const std::function<bool()>&) -> std::optional<std::string> {
        struct stat st { };
        (void)::stat(path.c_str(), &st);
        return path;
    };
    std::vector<std::unique_ptr<Queue>> queues;
    std::vector<std::string> received;
    for (int i = 0; i < 2 * static_cast<int>(BackgroundTask::kDeviceThreads); ++i) {
        queues.push_back(std::make_unique<Queue>(look, [&](std::string value) { received.push_back(value); }));
        queues.back()->SetPlaceOfJobs([](const std::string& path) { return path; });
        ASSERT_TRUE(queues.back()->Push(dir.File("local/share/picture" + std::to_string(i) + ".png")));
    }
    ASSERT_TRUE(PumpUntil([&] { return disk->Waited() >= 1; }));
    Queue local(look, [&](std::string value) { received.push_back(value); });
    local.SetPlaceOfJobs([](const std::string& path) { return path; });
    const auto start = Clock::now();
    ASSERT_TRUE(local.Push(dir.File("local/seen")));
    ASSERT_TRUE(PumpUntil([&] { return !received.empty(); }, 30s)) << "the local job was not served";
    EXPECT_LE(Clock::now() - start, kQuick);
    EXPECT_EQ(received, std::vector<std::string>{dir.File("local/seen")});
    disk->Answer();
    for (auto& queue : queues)
        EXPECT_TRUE(PumpUntil([&] { return queue->Idle(); }));
}

// Where the work on a path runs, its links followed: on the pool of the mount
// that holds its files. A loop of links or too many of them end in the work
// running with the path as given (its own calls fail with ELOOP).
TEST(BackgroundTaskLinks, TheWorkRunsOnTheMountOfTheFilesTheLinksLeadTo)
{
    TavixCanvas::TavixCanvasWindowsApplication app;
    tavix_test::TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.File("a/b"));
    fs::create_directory_symlink("/proc/self", dir.File("a/proc"));
    fs::create_symlink("proc", dir.File("a/again")); // relative, to a link
    fs::create_directory_symlink("../a/b", dir.File("a/sideways"));
    fs::create_symlink("loop2", dir.File("a/loop1"));
    fs::create_symlink("loop1", dir.File("a/loop2"));
    fs::create_symlink("/sys", dir.File("a/chain0"));
    for (int i = 1; i <= 40; ++i)
        fs::create_symlink("chain" + std::to_string(i - 1), dir.File("a/chain" + std::to_string(i)));
    const std::string local = BackgroundTask::MountOf(dir.Path());
    ASSERT_NE(local, "/proc");
    ASSERT_NE(local, "/sys");

    struct Case {
        std::string path;
        std::string mount;
        int error; // of the work's own stat
    };
    const std::vector<Case> cases = {
        {dir.File("a/b"), local, 0},
        {dir.File("a/proc/status"), "/proc", 0},
        {dir.File("a/again/status"), "/proc", 0},
        {dir.File("a/proc/../self/status"), "/proc", 0},
        {dir.File("a/sideways/../proc/status"), "/proc", 0},
        {"/proc/self/status", "/proc", 0},
        {dir.File("a/chain39/kernel"), "/sys", 0}, // 40 links
        {dir.File("a/chain40/kernel"), local, ELOOP},
        {dir.File("a/loop1/x"), local, ELOOP},
        {dir.File("a/missing/x"), local, ENOENT},
    };
    for (const Case& c : cases) {
        std::optional<TaskEnd> end;
        auto seen = std::make_shared<std::pair<std::string, int>>();
        BackgroundTask task = BackgroundTask::StartOn(
            c.path,
            [path = c.path, seen](TaskContext& ctx) {
                struct stat st { };
                seen->first = ctx.Mount();
                seen->second = ::stat(path.c_str(), &st) == 0 ? 0 : errno;
            },
            [&](TaskEnd e, const std::string&) { end = e; });
        ASSERT_TRUE(PumpUntil([&] { return end.has_value(); })) << c.path;
        EXPECT_EQ(*end, TaskEnd::Finished) << c.path;
        EXPECT_EQ(seen->first, c.mount) << c.path;
        EXPECT_EQ(seen->second, c.error) << c.path;
    }
}

} // namespace
