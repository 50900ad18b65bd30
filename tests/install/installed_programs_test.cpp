// The desktop programs installed into a temporary prefix: files where desktops
// look for them, valid desktop entries, the desktop's caches brought up to
// date, and installed programs that start on the tests' display with their
// icons from the installed resources.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TavixCanvas/Testing.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/XvfbEnvironment.h"

// Last: Xlib's macros (None, Success, Status) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

namespace fs = std::filesystem;
namespace T = TavixCanvas;
using tavix_test_ui::ProgramRun;
using tavix_test_ui::RunProgram;

// One installation for the whole program, removed at its end.
class Installed : public ::testing::Environment {
public:
    // Static, so that tests can reach the values without the environment object. They are filled
    // in before the first test starts.
    static const fs::path& Prefix() { return prefix_; }
    static const std::string& Failure() { return failure_; }

    // A failed installation is only recorded here. Each test begins by comparing Failure() with an
    // empty string, so the installer's output appears in the test that could not run.
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, hence a writable array. The prefix is a
        // "usr" one level below, which leaves room beside it for folders the tests make
        // themselves.
        char pattern[] = "/tmp/tavix-install-XXXXXX";
        prefix_ = mkdtemp(pattern) ? fs::path(pattern) / "usr" : fs::path();
        const ProgramRun run =
            RunProgram(TAVIX_CMAKE,
                       {"--install", TAVIX_BUILD_DIR, "--prefix", prefix_.string(), "--component", "Programs"}, false);
        if (run.code != 0) {
            failure_ = run.out + run.err;
        }
    }
    void TearDown() override
    {
        // The parent goes, and with it the prefix and what the tests put beside it. With an
        // error_code, a failed removal is ignored instead of throwing.
        std::error_code ec;
        fs::remove_all(prefix_.parent_path(), ec);
    }

private:
    static inline fs::path prefix_;
    static inline std::string failure_;
};
// The initialiser runs before main, and so before RUN_ALL_TESTS, which is when GoogleTest needs
// its environments registered. GoogleTest takes ownership of the object and deletes it.
const bool g_installed = [] {
    ::testing::AddGlobalTestEnvironment(new Installed());
    return true;
}();

TEST(InstalledPrograms, EveryFileIsInItsPlace)
{
    (void)g_installed;
    ASSERT_EQ(Installed::Failure(), "");
    const fs::path& prefix = Installed::Prefix();
    for (const char* file :
         {"bin/TavixSocial", "bin/TavixFiler", "bin/TavixViewer", "bin/TavixDecode",
          "share/applications/TavixSocial.desktop", "share/applications/TavixFiler.desktop",
          "share/applications/TavixViewer.desktop", "share/icons/hicolor/scalable/apps/TavixSocial.svg",
          "share/icons/hicolor/128x128/apps/TavixFiler.png", "share/icons/hicolor/scalable/apps/TavixViewer.svg",
          "share/tavix/resources/media/appicon/TavixViewer.png", "share/tavix/resources/media/appicon/TavixSocial.svg",
          "share/tavix/resources/media/icons/folder-open.svg"}) {
        // EXPECT and not ASSERT, so one run lists every missing file.
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    }
    // The programs run from the prefix alone: no resources beside them, no
    // path into the build tree.
    EXPECT_FALSE(fs::exists(prefix / "bin/resources"));
    // A library search path into the build tree would stand in the binary as plain text, so each
    // program is read whole and searched for it.
    for (const char* program : {"TavixSocial", "TavixFiler", "TavixViewer"}) {
        std::ifstream in(prefix / "bin" / program, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(TAVIX_BUILD_DIR "/lib"), std::string::npos) << program;
    }
}

// Each entry is checked twice: by the desktop's own validator, and by reading back the keys that
// start the program, name its icon and list its types. TavixViewer appears twice, once for
// pictures and once for videos.
TEST(InstalledPrograms, DesktopEntriesAreValidAndStartTheInstalledPrograms)
{
    ASSERT_EQ(Installed::Failure(), "");
    const fs::path apps = Installed::Prefix() / "share/applications";
    const struct {
        const char* program;
        const char* mimeType; // one the entry must offer to open
    } cases[] = {
        {"TavixViewer", "image/png"},
        {"TavixViewer", "video/mp4"},
        {"TavixFiler", "inode/directory"},
        {"TavixSocial", nullptr},
    };
    for (const auto& c : cases) {
        const std::string entry = (apps / (std::string(c.program) + ".desktop")).string();
        const ProgramRun check = RunProgram("/usr/bin/desktop-file-validate", {entry}, false);
        EXPECT_EQ(check.code, 0) << entry << "\n" << check.out << check.err;
        // Exit code 0 is not enough: the validator must also print nothing, so a mere warning
        // fails the test as well.
        EXPECT_EQ(check.out + check.err, "") << entry;

        GKeyFile* file = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) << entry;
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        ASSERT_NE(exec, nullptr);
        gint argc = 0;
        gchar** argv = nullptr;
        // The command is split by shell rules, so quotes around the path, or arguments after it,
        // do not disturb the comparison of argv[0].
        ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
        // The entry must name the program by its full path in the prefix, so that it starts
        // whether or not that bin directory is on the PATH.
        EXPECT_EQ(fs::path(argv[0]), Installed::Prefix() / "bin" / c.program) << exec;
        g_strfreev(argv);
        g_free(exec);
        gchar* icon = g_key_file_get_string(file, "Desktop Entry", "Icon", nullptr);
        // The icon is a bare name without directory or extension, which leaves it to the icon
        // theme to choose the file and size. A missing key gives null, which EXPECT_STREQ reports
        // as a mismatch.
        EXPECT_STREQ(icon, c.program);
        g_free(icon);
        // Entries without an expected type, here TavixSocial, skip the MimeType key altogether.
        if (c.mimeType) {
            gsize count = 0;
            gchar** types = g_key_file_get_string_list(file, "Desktop Entry", "MimeType", &count, nullptr);
            // The array is copied into strings so that std::find compares text with text, not
            // pointers.
            const std::vector<std::string> list(types, types + count);
            EXPECT_NE(std::find(list.begin(), list.end(), c.mimeType), list.end()) << entry;
            g_strfreev(types);
        }
        g_key_file_free(file);
    }
}

// The desktop database and the icon cache are brought up to date by the
// install: the entries take pictures and folders at once (what `gio open`
// follows), and each program's icon, as the desktop's icon theme finds it, is
// scalable or at least 128 px.
TEST(InstalledPrograms, PicturesAndFoldersOpenWithTheInstalledProgramsAtOnce)
{
    ASSERT_EQ(Installed::Failure(), "");
    const fs::path share = Installed::Prefix() / "share";
    EXPECT_TRUE(fs::is_regular_file(share / "icons/hicolor/icon-theme.cache"));
    const fs::path cache = share / "applications/mimeinfo.cache";
    // Fatal, because the lookups below have nothing to read without the cache.
    ASSERT_TRUE(fs::is_regular_file(cache)) << "update-desktop-database did not run";
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, cache.c_str(), G_KEY_FILE_NONE, nullptr));
    const struct {
        const char* mimeType;
        const char* entry;
    } associations[] = {
        {"image/png", "TavixViewer.desktop"},
        {"image/jpeg", "TavixViewer.desktop"},
        {"video/mp4", "TavixViewer.desktop"},
        {"inode/directory", "TavixFiler.desktop"},
    };
    for (const auto& a : associations) {
        // The value is a list of desktop entries in one string, so the entry is searched for
        // inside it. A missing type gives null, which is treated as not found, since no
        // std::string may be built from null.
        gchar* entries = g_key_file_get_string(file, "MIME Cache", a.mimeType, nullptr);
        EXPECT_NE(entries ? std::string(entries).find(a.entry) : std::string::npos, std::string::npos)
            << a.mimeType << ": " << (entries ? entries : "(none)");
        g_free(entries);

        // GIO, confined to the installed prefix, chooses that program.
        const std::string config = (Installed::Prefix().parent_path() / "config").string();
        // The variables are set through env, for the child alone; this process keeps its own. No
        // test creates the config directory, so associations chosen by the user or the system
        // cannot change the answer.
        const ProgramRun query =
            RunProgram("/usr/bin/env",
                       {"XDG_DATA_HOME=" + share.string(), "XDG_DATA_DIRS=" + share.string(),
                        "XDG_CONFIG_HOME=" + config, "XDG_CONFIG_DIRS=" + config, "/usr/bin/gio", "mime", a.mimeType},
                       false);
        EXPECT_EQ(query.code, 0) << query.err;
        // The entry has to follow the heading directly, so it must be the first one recommended,
        // not just one of several.
        const std::string recommended = "Recommended applications:\n\t" + std::string(a.entry);
        EXPECT_NE(query.out.find(recommended), std::string::npos) << a.mimeType << ":\n" << query.out << query.err;
    }
    g_key_file_free(file);

    // The installed icons joined to the system's hicolor theme, as a desktop sees them.
    GtkIconTheme* theme = gtk_icon_theme_new();
    const std::string installedIcons = (share / "icons").string();
    // Both directories are searched, so an icon of the same name could also come from the system.
    // The check of the found path below rules that out.
    const gchar* path[] = {installedIcons.c_str(), "/usr/share/icons"};
    gtk_icon_theme_set_search_path(theme, path, 2);
    for (const char* program : {"TavixSocial", "TavixFiler", "TavixViewer"}) {
        GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, program, 128, GtkIconLookupFlags(0));
        // Fatal, because the next line reads the file name from the result.
        ASSERT_NE(info, nullptr) << program;
        const std::string found = gtk_icon_info_get_filename(info);
        EXPECT_EQ(found.rfind(installedIcons, 0), 0u) << found;
        int width = 0;
        int height = 0;
        gdk_pixbuf_get_file_info(found.c_str(), &width, &height);
        // The length is tested first because the subtraction would wrap around for a name shorter
        // than four characters.
        const bool scalable = found.size() > 4 && found.compare(found.size() - 4, 4, ".svg") == 0;
        // An SVG passes at any nominal size. For a raster icon the shorter side counts, so 128x96
        // would fail.
        EXPECT_TRUE(scalable || std::min(width, height) >= 128) << found << ": " << width << "x" << height;
        g_object_unref(info);
    }
    g_object_unref(theme);
}

// The installed programs open their windows and find their icons in the
// installed resources (the window carries it as _NET_WM_ICON).
TEST(InstalledPrograms, TheInstalledProgramsShowTheirWindowsWithTheirIcons)
{
    ASSERT_EQ(Installed::Failure(), "");
    tavix_test_ui::App();
    const fs::path folder = Installed::Prefix().parent_path() / "pictures";
    fs::create_directories(folder);
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 32, 24);
    gdk_pixbuf_fill(picture, 0x3080c0ff);
    // The viewer is started on a folder with this one picture, which is where "one.png - 1/1" in
    // the expected title comes from.
    ASSERT_TRUE(gdk_pixbuf_save(picture, (folder / "one.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(picture);

    const struct {
        const char* program;
        std::string argument; // empty: none
        const char* title;
    } cases[] = {
        {"TavixViewer", folder.string(), "one.png - 1/1 - TavixViewer"},
        {"TavixSocial", "", "TavixSocial"},
    };
    // Each program is started, watched until its window and icon appear, stopped, and only then
    // judged.
    for (const auto& c : cases) {
        const std::string program = (Installed::Prefix() / "bin" / c.program).string();
        // The array borrows the character data of program and c.argument; both live until after
        // the spawn. The null added last ends the list, as g_spawn_async requires.
        std::vector<gchar*> argv = {const_cast<gchar*>(program.c_str())};
        if (!c.argument.empty())
            argv.push_back(const_cast<gchar*>(c.argument.c_str()));
        argv.push_back(nullptr);
        gchar** env = g_get_environ();
        // In builds with AddressSanitizer this turns off leak checking in the started program.
        env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
        // Without this, a library path inherited from the test run could help the program find
        // libraries that its installation does not lead it to.
        env = g_environ_unsetenv(env, "LD_LIBRARY_PATH");
        GPid pid = 0;
        GError* error = nullptr;
        // DO_NOT_REAP_CHILD leaves the child for this test to wait on; the waitpid calls below
        // depend on it.
        const bool started =
            g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error);
        g_strfreev(env);
        ASSERT_TRUE(started) << c.program << ": " << (error ? error->message : "");
        unsigned long window = 0;
        // Running out of time is not reported here: window stays 0, the icon check is skipped, and
        // the expectations at the end fail after the program has been stopped.
        T::Testing::WaitUntil(
            [&] {
                window = tavix_test_ui::FindShownWindow(c.title);
                return window != 0;
            },
            std::chrono::seconds(30));
        bool hasIcon = false;
        if (window != 0) {
            Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
            // The icon may be set after the window is first shown, so its property is polled as
            // well.
            T::Testing::WaitUntil(
                [&] {
                    Atom type = None;
                    int format = 0;
                    unsigned long items = 0;
                    unsigned long after = 0;
                    unsigned char* data = nullptr;
                    const Atom icon = XInternAtom(dpy, "_NET_WM_ICON", False);
                    // Only the first two values are requested, which by convention are the icon's
                    // width and height. Getting both shows that an icon is there without fetching
                    // its pixels. A missing property also returns Success, hence the test of data.
                    if (XGetWindowProperty(dpy, window, icon, 0, 2, False, XA_CARDINAL, &type, &format, &items, &after,
                                           &data) == Success &&
                        data) {
                        hasIcon = items == 2;
                        XFree(data);
                    }
                    return hasIcon;
                },
                std::chrono::seconds(10));
        }
        int status = 0;
        // With WNOHANG, waitpid returns 0 as long as the child runs. A program that crashed after
        // showing its window is noticed here.
        const bool stillRunning = waitpid(pid, &status, WNOHANG) == 0;
        kill(pid, SIGTERM);
        // This call blocks until the child is gone, so it neither lingers as a zombie nor keeps
        // its window on the display for the next case.
        waitpid(pid, &status, 0);
        // The expectations come after the clean-up, so a failing one cannot leave the program
        // running.
        EXPECT_NE(window, 0u) << c.program;
        EXPECT_TRUE(hasIcon) << c.program;
        EXPECT_TRUE(stillRunning) << c.program;
    }
}

} // namespace
