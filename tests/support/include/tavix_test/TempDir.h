// Temporary folders and environment overrides for tests.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tavix_test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path of `name` inside the folder.
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Writes `content` to `name` inside the folder and returns its path.
    std::string Write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

// Runs enter and then work in a child process and returns what work returned
// (an exception as "exception: " and its text); nullopt when enter returned
// false. Throws when the child cannot start or ends abnormally.
std::optional<std::string> InChild(const std::function<bool()>& enter, const std::function<std::string()>& work);

// Runs work as user nobody in a child process when this process is root (root
// reads and removes everything), in this process otherwise, and returns what
// work returned. Throws when the child cannot give up root or ends abnormally.
std::string AsOrdinaryUser(const std::function<std::string()>& work);

// Reads a whole file; nullopt when it cannot be opened.
std::optional<std::string> ReadFile(const std::string& path);

// Sets (or, with nullopt, removes) an environment variable for the life of the
// object and restores the earlier state afterwards. Only for code paths where
// no other thread reads the environment at the same time.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Makes sure NO_PROXY and no_proxy exempt loopback, so that proxy variables of
// the machine never reach test traffic. Writes the environment only when needed.
void EnsureLoopbackNoProxy();

} // namespace tavix_test
