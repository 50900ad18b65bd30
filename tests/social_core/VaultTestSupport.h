// Helpers of the vault tests: reading and writing the vault's files directly.
#pragma once

#include "TavixCanvas/Base64.h"
#include "tavix_test/TempDir.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace social_test {

inline mode_t ModeOf(const std::string& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

inline bool Exists(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0;
}

inline std::string B64(const std::string& bytes)
{
    return TavixCanvas::Base64Encode(std::string_view(bytes), false);
}

inline std::string UnB64(std::string_view text)
{
    const std::vector<std::uint8_t> bytes = TavixCanvas::Base64Decode(text);
    return std::string(bytes.begin(), bytes.end());
}

// The lines of creds.dat as (id, payload) pairs, decoded, in file order.
inline std::vector<std::pair<std::string, std::string>> CredsLines(const std::string& credsPath)
{
    std::vector<std::pair<std::string, std::string>> lines;
    const std::string content = tavix_test::ReadFile(credsPath).value_or("");
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        const std::string line = content.substr(start, end - start);
        start = end == std::string::npos ? content.size() : end + 1;
        const std::size_t tab = line.find('\t');
        lines.emplace_back(UnB64(line.substr(0, tab)), UnB64(line.substr(tab + 1)));
    }
    return lines;
}

// The scrambled form of a value under a key: byte i XOR key byte (i mod length).
inline std::string Scramble(const std::string& value, const std::string& key)
{
    std::string out = value;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    return out;
}

// Runs `body` in a child process (for process-wide limits) and gives its exit code,
// or -1 when it did not exit normally.
inline int InChild(const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Makes every write past `bytes` fail, as a full disk would (for a child process).
inline void LimitFileSize(rlim_t bytes)
{
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

} // namespace social_test
