// A private Xvfb server for desktop tests and benchmarks: it picks a free
// display number itself (-displayfd), and the object sets DISPLAY and the
// environment GTK tests run in (no accessibility bridges, X11 backend, settings
// in memory, private XDG folders). The server ends with the object, or with the
// process when that dies first.
#pragma once

#include <sys/types.h>

#include <string>

namespace tavix_test_ui {

class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& Name() const { return name_; }

private:
    void StartServer();
    bool TryStartServer(std::string& output);
    void StopServer();
    void PrivateFolders();

    pid_t pid_ = -1;
    std::string name_;
    std::string home_;
};

} // namespace tavix_test_ui
