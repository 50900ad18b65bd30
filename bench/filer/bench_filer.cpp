// TavixFiler's file-name search for a substring below a tree of 200,000 files,
// beside `find ROOT -iname '*substring*'` on the same tree in the same run:
// goal within 1.5 times find. (The window's new tab of a large folder is
// measured by bench_tasks.) A run that finds other than every planted name,
// or whose anchor cannot run, fails instead of printing a figure.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchMachine.h"
#include "Timing.h"
#include "WorkDone.h"
#include "TavixCanvas/FileBrowsing.h"
#include "TavixFilerLogic.h"

extern char** environ;

namespace {

namespace T = TavixCanvas;
using Clock = std::chrono::steady_clock;

using tavix_bench::Ms;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void CreateEmpty(const std::string& path)
{
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

// 200,000 files in 2,000 folders (20 top folders of 100), names of several
// shapes; every 1,000th name holds "Needle" in some letter case, so the search
// finds 200 and walks the whole tree.
// Names holding "needle" in some letter case: one in every 1,000.
constexpr std::size_t kPlanted = 200;

std::size_t BuildTree(const std::string& root)
{
    static const char* const kNeedles[] = {"needle", "Needle", "NEEDLE", "neEdle"};
    std::size_t files = 0;
    char name[128];
    for (int top = 0; top < 20; ++top) {
        for (int sub = 0; sub < 100; ++sub) {
            std::snprintf(name, sizeof name, "%s/Project %02d/part-%03d", root.c_str(), top, sub);
            std::filesystem::create_directories(name);
            const std::string folder = name;
            for (int i = 0; i < 100; ++i, ++files) {
                const int n = (top * 100 + sub) * 100 + i;
                if (n % 1000 == 7)
                    std::snprintf(name, sizeof name, "/a %s in the hay %d.txt", kNeedles[n % 4], n);
                else if (n % 3 == 0)
                    std::snprintf(name, sizeof name, "/IMG_%06d.jpg", n);
                else if (n % 3 == 1)
                    std::snprintf(name, sizeof name, "/report-%d-final.pdf", n);
                else
                    std::snprintf(name, sizeof name, "/notes %d.md", n);
                CreateEmpty(folder + name);
            }
        }
    }
    return files;
}

// find ROOT -iname '*needle*', its output read and dropped; the time to its end.
double RunFind(const std::string& root, const std::string& pattern)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    const char* argv[] = {"find", root.c_str(), "-iname", pattern.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (started != 0) {
        close(pipeFds[0]);
        return -1;
    }
    char buffer[65536];
    while (read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return Ms(start, Clock::now());
}

void Search()
{
    const std::string root = tavix_bench::MakeTempFolder("filer-search");
    const auto built = Clock::now();
    const std::size_t files = BuildTree(root);
    std::printf("search: fixture of %zu files built in %.0f ms\n", files, Ms(built, Clock::now()));

    std::size_t found = 0;
    RunFind(root, "*needle*"); // both walks start from a warm cache
    TavixFiler::SearchFileNames(root, "needle");
    std::vector<double> ours, find;
    for (int round = 0; round < 7; ++round) {
        const auto start = Clock::now();
        found = TavixFiler::SearchFileNames(root, "needle").paths.size();
        ours.push_back(Ms(start, Clock::now()));
        find.push_back(RunFind(root, "*needle*"));
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    const double a = Median(ours);
    const double b = Median(*std::min_element(find.begin(), find.end()) < 0 ? std::vector<double>{-1} : find);
    tavix_bench::Require(found == kPlanted,
                         "search: " + std::to_string(found) + " results instead of " + std::to_string(kPlanted));
    tavix_bench::Require(b > 0, "search: find could not be run");
    const double ratio = a / b;
    std::printf("search: %zu results below %zu files in %.1f ms; find -iname %.1f ms; ratio %.2f (goal <= 1.50: %s)\n",
                found, files, a, b, ratio, ratio <= 1.5 ? "met" : "missed");
}

} // namespace

int main()
{
    Search();
    return 0;
}
