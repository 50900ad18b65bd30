/*
 * Sets up the surroundings that the store and launcher tests run in. ConfigHome keeps one store's
 * files below a temporary folder that the environment names. RunUnprivileged forks so that a
 * change of user stays in the child, and WaitForFile polls for a file that another process
 * creates.
 */
#include "FilerTestSupport.h"

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace filer_test {

namespace {

constexpr uid_t kNobody = 65534;

} // namespace

ConfigHome::ConfigHome() : env_("XDG_CONFIG_HOME", root_.Path())
{ }

void ConfigHome::Write(const std::string& name, const std::string& content) const
{
    ::mkdir(Folder().c_str(), 0700);
    root_.Write("TavixFiler/" + name, content);
}

std::optional<std::string> ConfigHome::Read(const std::string& name) const
{
    return tavix_test::ReadFile(File(name));
}

int RunUnprivileged(const std::string& tree, const std::function<int()>& body)
{
    const bool root = ::geteuid() == 0;
    if (root) {
        // Errors while walking the tree land in ec instead of being thrown.
        std::error_code ec;
        ::lchown(tree.c_str(), kNobody, kNobody);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree, ec))
            ::lchown(entry.path().c_str(), kNobody, kNobody);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: after setuid the process may no longer change it. A failed switch
        // ends the child with 120, before body runs.
        if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(120);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool WaitForFile(const std::string& path)
{
    // A bound against a hang only: a started program on a loaded machine can take seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::access(path.c_str(), F_OK) == 0)
            return true;
        // The short sleep keeps the poll from using up a processor.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace filer_test
