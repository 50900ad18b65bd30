// Fixtures of the file benchmarks: sizes from the environment, files and trees
// of files, programs run to their end. A fixture that cannot be made ends the
// benchmark (WorkNotDone), so no figure is printed for work on a part of it.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "WorkDone.h"

extern char** environ;

namespace tavix_bench {

// A positive whole number from the environment, or `fallback`.
inline int EnvInt(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    const int parsed = value != nullptr ? std::atoi(value) : 0;
    return parsed > 0 ? parsed : fallback;
}

// Runs a program found on PATH to its end: its exit status, or -1 when it
// could not start or did not exit. `quiet` sends its output to /dev/null.
inline int RunProgram(const std::vector<std::string>& args, bool quiet = false)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (started != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs a program (a path or a name on PATH) to its end with its standard
// output read into `output`: its exit status, or -1 as RunProgram.
inline int RunProgramReading(const std::vector<std::string>& args, std::string& output)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    output.clear();
    char block[4096];
    for (ssize_t n; started == 0 && (n = read(fds[0], block, sizeof block)) != 0;) {
        if (n > 0)
            output.append(block, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    if (started != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// As RunProgram; ends the benchmark unless the program succeeded.
inline void MustRun(const std::vector<std::string>& args, bool quiet = false)
{
    Require(RunProgram(args, quiet) == 0, args[0] + " failed");
}

// A file of `bytes` bytes ('x'), replacing any.
inline void WriteFile(const std::string& path, std::size_t bytes)
{
    static const std::string block(1 << 16, 'x');
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    Require(fd >= 0, "cannot write " + path);
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
            close(fd);
            WorkNotDone("cannot write " + path);
        }
        left -= n;
    }
    close(fd);
}

// `files` files of `bytesEach` bytes below `root`, 500 to a folder:
// root/part-N/file-I.<extension>.
inline void MakeTree(const std::string& root, int files, std::size_t bytesEach, const char* extension = "bin")
{
    for (int i = 0; i < files; ++i) {
        const std::string folder = root + "/part-" + std::to_string(i / 500);
        if (i % 500 == 0) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            Require(!ec, "cannot make " + folder + ": " + ec.message());
        }
        WriteFile(folder + "/file-" + std::to_string(i) + "." + extension, bytesEach);
    }
}

// Files and their bytes below a folder.
inline std::pair<std::size_t, std::uintmax_t> Census(const std::string& folder)
{
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            ++files;
            bytes += it->file_size();
        }
    }
    return {files, bytes};
}

} // namespace tavix_bench
