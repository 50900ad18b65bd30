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
#include <fstream>
#include <stdexcept>
#include <string>

namespace tavix_test_ui {

VirtualDisplay::VirtualDisplay()
{
    StartServer();
    PrivateFolders();
    setenv("DISPLAY", name_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1); // no accessibility bus
    setenv("GTK_A11Y", "none", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("GTK_USE_PORTAL", "0", 1);
    setenv("GTK_THEME", "Adwaita", 1); // GTK's built-in copy, whatever /usr/share/themes holds
    // Nothing of the machine's or the caller's choosing changes a size.
    for (const char* name : {"GDK_SCALE", "GDK_DPI_SCALE", "GTK_MODULES", "GTK3_MODULES", "GTK_IM_MODULE", "GTK_CSD",
                             "GTK_DEBUG", "PANGOCAIRO_BACKEND", "XCURSOR_SIZE", "XCURSOR_THEME"}) {
        unsetenv(name);
    }
}

VirtualDisplay::~VirtualDisplay()
{
    StopServer();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
}

namespace {

// The end of the server's own output, for the message of a start that failed.
std::string TailOf(int fd)
{
    char buffer[2048];
    const off_t size = lseek(fd, 0, SEEK_END);
    const off_t from = size > static_cast<off_t>(sizeof buffer) ? size - static_cast<off_t>(sizeof buffer) : 0;
    const ssize_t n = pread(fd, buffer, sizeof buffer, from);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

// A loaded machine may start a server slowly, or one may lose a race for a
// display number: up to three tries, each given a minute.
void VirtualDisplay::StartServer()
{
    std::string output;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (TryStartServer(output)) {
            return;
        }
    }
    throw std::runtime_error("Xvfb did not start (is the xvfb package installed?): " + output);
}

bool VirtualDisplay::TryStartServer(std::string& output)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    char logPath[] = "/tmp/tavix-xvfb-XXXXXX";
    const int log = mkostemp(logPath, O_CLOEXEC);
    if (log < 0) {
        throw std::runtime_error("cannot make Xvfb's log");
    }
    unlink(logPath);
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
        const int fd = dup(fds[1]); // without close-on-exec
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(log, 2);
        char fdText[16];
        snprintf(fdText, sizeof fdText, "%d", fd);
        // Without auto-repeat: a key a loaded test holds down while it runs
        // the events of the press is still one press, not many.
        const char* argv[] = {"Xvfb", "-displayfd", fdText, "-screen",  "0",  "1600x1200x24", "-dpi",
                              "96",   "-nolisten",  "tcp",  "-noreset", "-r", nullptr};
        execv("/usr/bin/Xvfb", const_cast<char* const*>(argv));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 60000) > 0) {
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
        output = TailOf(log);
        close(log);
        return false;
    }
    close(log);
    number.resize(number.find('\n'));
    name_ = ':';
    name_ += number;
    return true;
}

void VirtualDisplay::StopServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

namespace {

// The fonts of fonts-dejavu-core (cmake/debian-packages.txt) and nothing else,
// with fixed rendering: other font packages, the machine's /etc/fonts and the
// user's settings change no text size.
void WriteFontConfig(const std::string& home)
{
    const std::string dir = "/usr/share/fonts/truetype/dejavu/";
    std::ofstream out(home + "/fonts.conf", std::ios::trunc);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        << "  <dir>" << dir << "</dir>\n  <cachedir>" << home << "/cache/fontconfig</cachedir>\n"
        << "  <selectfont>\n    <acceptfont>\n";
    for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf",
                             "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"}) {
        out << "      <glob>" << dir << file << "</glob>\n";
    }
    out << "    </acceptfont>\n    <rejectfont><glob>*</glob></rejectfont>\n  </selectfont>\n";
    for (const auto& [generic, family] :
         {std::pair{"sans-serif", "DejaVu Sans"}, std::pair{"sans", "DejaVu Sans"}, std::pair{"serif", "DejaVu Serif"},
          std::pair{"monospace", "DejaVu Sans Mono"}, std::pair{"system-ui", "DejaVu Sans"}}) {
        out << "  <alias binding=\"same\"><family>" << generic << "</family><prefer><family>" << family
            << "</family></prefer></alias>\n";
    }
    // Any other family asked for falls back to DejaVu Sans.
    out << "  <match target=\"pattern\"><edit name=\"family\" mode=\"append_last\"><string>DejaVu Sans</string>"
           "</edit></match>\n"
        << "  <match target=\"font\">\n"
           "    <edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit>\n"
           "    <edit name=\"hinting\" mode=\"assign\"><bool>true</bool></edit>\n"
           "    <edit name=\"hintstyle\" mode=\"assign\"><const>hintslight</const></edit>\n"
           "    <edit name=\"rgba\" mode=\"assign\"><const>none</const></edit>\n"
           "    <edit name=\"lcdfilter\" mode=\"assign\"><const>lcddefault</const></edit>\n"
           "    <edit name=\"embeddedbitmap\" mode=\"assign\"><bool>false</bool></edit>\n"
           "  </match>\n</fontconfig>\n";
}

// GTK's settings as a machine without a desktop has them, at 96 dots per inch,
// without animations: a screenshot never catches a colour halfway through a
// theme's transition. The private configuration folders hide /etc/xdg.
void WriteGtkSettings(const std::string& config)
{
    std::filesystem::create_directories(config + "/gtk-3.0");
    std::ofstream out(config + "/gtk-3.0/settings.ini", std::ios::trunc);
    out << "[Settings]\n"
           "gtk-theme-name = Adwaita\n"
           "gtk-icon-theme-name = Adwaita\n"
           "gtk-fallback-icon-theme = hicolor\n"
           "gtk-font-name = Sans 10\n"
           "gtk-application-prefer-dark-theme = false\n"
           "gtk-xft-dpi = 98304\n"
           "gtk-xft-antialias = 1\n"
           "gtk-xft-hinting = 1\n"
           "gtk-xft-hintstyle = hintslight\n"
           "gtk-xft-rgba = none\n"
           "gtk-cursor-theme-size = 24\n"
           "gtk-enable-animations = false\n";
}

} // namespace

// GTK writes recent files and caches: keep them out of the user's home. Fonts,
// theme and GTK settings are the tests' own.
void VirtualDisplay::PrivateFolders()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavix-ui-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    home_ = pattern;
    for (const char* sub : {"data", "config", "config-dirs", "cache", "runtime"}) {
        std::filesystem::create_directories(home_ + "/" + sub);
    }
    chmod((home_ + "/runtime").c_str(), 0700);
    setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home_ + "/runtime").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home_ + "/config-dirs").c_str(), 1);
    WriteFontConfig(home_);
    WriteGtkSettings(home_ + "/config");
    setenv("FONTCONFIG_FILE", (home_ + "/fonts.conf").c_str(), 1);
    unsetenv("FONTCONFIG_PATH");
    unsetenv("FONTCONFIG_SYSROOT");
}

} // namespace tavix_test_ui
