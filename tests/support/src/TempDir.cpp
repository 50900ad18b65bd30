// Temporary folders, whole-file reads and work in a child process or as an ordinary user for tests.
#include "tavix_test/TempDir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tavix_test {

// Gives tests a temporary folder that is removed with its TempDir object, whole-file reads, and
// work run in a forked child. InChild carries the text made by the work back through a pipe and
// uses the exit status to tell a refused entry from an abnormal end. AsOrdinaryUser builds on it,
// so root is given up in the child only and the test process keeps its rights.
TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
    pattern += "/tavix-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    path_ = buffer.data();
}

// The error_code form keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const
{
    const std::string path = File(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

// A file that cannot be opened gives nullopt; an empty one gives an empty string.
std::optional<std::string> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::string> InChild(const std::function<bool()>& enter, const std::function<std::string()>& work)
{
    constexpr int kNotEntered = 111;
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("InChild: no pipe");
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("InChild: cannot fork");
    if (child == 0) {
        ::close(fds[0]);
        std::string said;
        try {
            // _exit skips the exit handlers and buffered output that the child inherited by fork,
            // which belong to the parent.
            if (!enter())
                ::_exit(kNotEntered);
            said = work();
        } catch (const std::exception& e) {
            said = std::string("exception: ") + e.what(); // never back into the caller's code
        } catch (...) {
            said = "exception";
        }
        // A pipe write may take only part of the text, so the loop continues from what was
        // accepted.
        for (std::size_t done = 0; done < said.size();) {
            const ssize_t n = ::write(fds[1], said.data() + done, said.size() - done);
            if (n <= 0)
                ::_exit(1);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // Read to the end before waiting: a child with more text than the pipe holds blocks until it
    // is read.
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNotEntered)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("InChild: the child ended abnormally" +
                                 (said.empty() ? "" : " after saying: " + said));
    return said;
}

std::string AsOrdinaryUser(const std::function<std::string()>& work)
{
    // Without root the work runs in this process, so its exceptions reach the caller directly.
    if (::geteuid() != 0)
        return work();
    // The group goes first, because after setuid the process may no longer change it.
    const std::optional<std::string> said = InChild([] { return ::setgid(65534) == 0 && ::setuid(65534) == 0; }, work);
    if (!said)
        throw std::runtime_error("AsOrdinaryUser: cannot give up root");
    return *said;
}

} // namespace tavix_test
