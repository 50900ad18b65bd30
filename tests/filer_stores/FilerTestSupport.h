// Shared pieces of the file manager's store and launcher tests.
#pragma once

#include "tavix_test/TempDir.h"

#include <functional>
#include <optional>
#include <string>

namespace filer_test {

// A configuration folder of the test's own: XDG_CONFIG_HOME points into a
// temporary folder for the life of the object.
class ConfigHome {
public:
    ConfigHome();

    const std::string& Root() const { return root_.Path(); }
    std::string Folder() const { return root_.File("TavixFiler"); }
    std::string File(const std::string& name) const { return Folder() + "/" + name; }
    // Creates the configuration folder when needed and writes one of its files.
    void Write(const std::string& name, const std::string& content) const;
    std::optional<std::string> Read(const std::string& name) const;

private:
    tavix_test::TempDir root_;
    tavix_test::ScopedEnv env_;
};

// Runs body in a child process and returns its exit status (body's result, or
// 128 + signal). When the test runs as root the child first becomes the
// unprivileged user "nobody", since root ignores file permissions; `tree` is
// then handed to that user so the child can reach it.
int RunUnprivileged(const std::string& tree, const std::function<int()>& body);

// Waits until path exists (a recording of a started program); false after 10 s.
bool WaitForFile(const std::string& path);

} // namespace filer_test
