// The prompt launcher: finds the program and starts it in a folder with an
// argument vector (no shell), or opens a document with its default application.
#include "TavixFilerPrompt.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace TavixFiler {

namespace {

constexpr const char* kNoProgramMessage =
    "No command line program was found on this system.\nSet one in Settings > Extras > Open prompt.";

bool DirectoryExists(const std::string& path)
{
    struct stat st { };
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program is started after the change of folder, so a relative name must be
// made absolute against our own working folder first.
std::string Absolute(const std::string& path)
{
    if (path.empty() || path.front() == '/')
        return path;
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? path : (cwd / path).string();
}

// Absolute path of an executable name on PATH, or empty.
std::string FindOnPath(const std::string& name)
{
    const char* env = std::getenv("PATH");
    const std::string_view search = env != nullptr ? env : "/bin:/usr/bin";
    std::size_t start = 0;
    while (start <= search.size()) {
        std::size_t colon = search.find(':', start);
        if (colon == std::string_view::npos)
            colon = search.size();
        const std::string dir(search.substr(start, colon - start));
        start = colon + 1;
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (IsExecutableFile(candidate))
            return Absolute(candidate);
    }
    return {};
}

// Starts file with the argument vector {name} in folder (empty: ours), as the
// leader of a session of its own so that it outlives us and our terminal's
// signals. Returns 0 or the errno of the failed start (ENOEXEC when the kernel
// cannot run the file).
int SpawnProgram(const std::string& file, const std::string& name, const std::string& folder)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    if (!folder.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    char* argv[] = {const_cast<char*>(name.c_str()), nullptr};
    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, file.c_str(), &actions, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (result == 0) {
        // Nothing waits for the program; this thread collects its exit status so
        // that it does not linger as a zombie.
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return result;
}

void ChangeFolder(gpointer folder)
{
    // On failure the program keeps our working folder, as for a folder that does not exist.
    [[maybe_unused]] const int ignored = ::chdir(static_cast<const char*>(folder));
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A .desktop file is launched; any other file is opened with the default
// application of its content type.
bool OpenWithDesktop(const std::string& path, const std::string& folder)
{
    GAppInfo* app = nullptr;
    GList* uris = nullptr;
    if (EndsWith(path, ".desktop")) {
        if (GDesktopAppInfo* desktop = g_desktop_app_info_new_from_filename(path.c_str()))
            app = G_APP_INFO(desktop);
    } else {
        GFile* file = g_file_new_for_path(path.c_str());
        app = g_file_query_default_handler(file, nullptr, nullptr);
        uris = g_list_append(uris, g_file_get_uri(file));
        g_object_unref(file);
    }
    bool ok = false;
    if (app != nullptr) {
        GError* error = nullptr;
        if (G_IS_DESKTOP_APP_INFO(app))
            ok = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app), uris, nullptr, G_SPAWN_SEARCH_PATH,
                                                           folder.empty() ? nullptr : ChangeFolder,
                                                           const_cast<gchar*>(folder.c_str()), nullptr, nullptr,
                                                           &error) != FALSE;
        else
            ok = g_app_info_launch_uris(app, uris, nullptr, &error) != FALSE;
        if (error != nullptr)
            g_error_free(error);
        g_object_unref(app);
    }
    g_list_free_full(uris, g_free);
    return ok;
}

// A bare name is a program on PATH. A path names a program, a .desktop file or
// a document; a file with execute bits that the kernel cannot run (a text file
// on a disk that marks every file executable) is a document too, never fed to
// a shell.
bool Start(const std::string& program, const std::string& folder)
{
    if (program.find('/') == std::string::npos) {
        const std::string found = FindOnPath(program);
        return !found.empty() && SpawnProgram(found, program, folder) == 0;
    }
    const std::string path = Absolute(program);
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (!EndsWith(path, ".desktop") && ::access(path.c_str(), X_OK) == 0) {
        const int result = SpawnProgram(path, program, folder);
        if (result != ENOEXEC)
            return result == 0;
    }
    return OpenWithDesktop(path, folder);
}

} // namespace

std::string TavixFilerPrompt::DetectSystemPrompt()
{
    if (const char* terminal = std::getenv("TERMINAL"))
        return terminal;
    for (const char* name : {"x-terminal-emulator", "xterm"})
        if (!FindOnPath(name).empty())
            return name;
    return {};
}

PromptApplicationFilter TavixFilerPrompt::GetApplicationFilter()
{
    PromptApplicationFilter filter;
    filter.description = "Applications";
    filter.executablesOnly = true;
    return filter;
}

std::string TavixFilerPrompt::GetApplicationsDirectory()
{
    return DirectoryExists("/usr/bin") ? "/usr/bin" : "";
}

bool TavixFilerPrompt::Launch(const std::string& application, const std::string& folder, std::string& error)
{
    error.clear();
    const std::string program = application.empty() ? DetectSystemPrompt() : application;
    if (program.empty()) {
        error = kNoProgramMessage;
        return false;
    }
    if (Start(program, DirectoryExists(folder) ? folder : std::string()))
        return true;
    error = "Could not start \"" + program + "\".";
    if (!application.empty())
        error += "\nCheck the path in Settings > Extras > Open prompt.";
    return false;
}

PromptLaunchResult TavixFilerPrompt::OpenSystemPrompt(const std::string& application, const std::string& activeFolder)
{
    std::string folder = activeFolder;
    if (folder.empty()) {
        const char* home = std::getenv("HOME");
        folder = home != nullptr ? home : "";
    }
    PromptLaunchResult result;
    result.started = Launch(application, folder, result.error);
    return result;
}

std::string TavixFilerPrompt::StatusText(const std::string& promptApplication)
{
    if (!promptApplication.empty())
        return "Saved application: " + promptApplication;
    const std::string detected = DetectSystemPrompt();
    if (!detected.empty())
        return "System default in use: " + detected;
    return "No command line program was found on this system - choose one above.";
}

std::string TavixFilerPrompt::BrowseStartFolder(const std::string& promptApplication)
{
    if (!promptApplication.empty()) {
        const std::string parent = std::filesystem::path(promptApplication).parent_path().string();
        if (DirectoryExists(parent))
            return parent;
    }
    return GetApplicationsDirectory();
}

bool TavixFilerPrompt::IsApplicationFile(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

} // namespace TavixFiler
