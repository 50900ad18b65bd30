// A private Xvfb display and the environment GTK tests run in.
#include "tavix_test_ui/VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tavix_test_ui {

VirtualDisplay::VirtualDisplay() {
    StartServer();
    PrivateFolders();
    setenv("DISPLAY", name_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus
    setenv("GTK_A11Y", "none", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("GTK_USE_PORTAL", "0", 1);
    setenv("GTK_THEME", "Adwaita", 1);
}

VirtualDisplay::~VirtualDisplay() {
    StopServer();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
}

void VirtualDisplay::StartServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // The server goes with the test program, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(1);
        }
        const int fd = dup(fds[1]);  // without close-on-exec
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        char fdText[16];
        snprintf(fdText, sizeof fdText, "%d", fd);
        const char* argv[] = {"Xvfb", "-displayfd", fdText, "-screen", "0", "1600x1200x24",
                              "-nolisten", "tcp", "-noreset", nullptr};
        execv("/usr/bin/Xvfb", const_cast<char* const*>(argv));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
        StopServer();
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    number.resize(number.find('\n'));
    name_ = ':';
    name_ += number;
}

void VirtualDisplay::StopServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

// GTK writes recent files and caches: keep them out of the user's home.
void VirtualDisplay::PrivateFolders() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavix-ui-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    home_ = pattern;
    for (const char* sub : {"data", "config", "cache", "runtime"}) {
        std::filesystem::create_directories(home_ + "/" + sub);
    }
    chmod((home_ + "/runtime").c_str(), 0700);
    setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ + "/runtime").c_str(), 1);
}

}  // namespace tavix_test_ui
