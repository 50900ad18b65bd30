// The plug-in locator of netcheck and the plug-in tests. The compiler runs from an argument vector (no
// shell) into a folder made by mkdtemp; such folders are removed at exit.
#include "tavix_test/PluginLocator.h"

#include "TavixNet.h"
#include "TavixCanvas/StringUtil.h"
#include "TavixPluginList.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

// Finds the library of a plug-in by its token and can load it. Locate tries its sources in a fixed
// order: a file named by an environment variable, then a prebuilt file beside the program, then a
// fresh compile. Each source returns an empty path when it has nothing, which lets the next one
// run, and the reasons gather in one list that Locate joins for its caller. Linked and compiled
// libraries get a temporary folder of their own, since loading works on a whole folder. The
// settings are made once, at first use, and are shared by reference.
extern char** environ;

#ifndef TAVIX_PLUGIN_CXX
// Used when the build names no compiler. It has no slash, so FindProgram looks it up in PATH.
#define TAVIX_PLUGIN_CXX "c++"
#endif
#ifndef TAVIX_PLUGIN_INCLUDE_DIRS
// A colon-separated list; LocatorSettings splits it and Compile turns each part into one -I
// argument.
#define TAVIX_PLUGIN_INCLUDE_DIRS ""
#endif

namespace fs = std::filesystem;

namespace tavixnet_test {

namespace {

// The folder of the running program; empty when its path cannot be read.
fs::path ProgramFolder()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminating NUL, so the string is bounded by the returned length.
    return fs::path(std::string(buffer, static_cast<std::size_t>(n))).parent_path();
}

// Changes only a to z, whatever the locale is; digits, underscores and bytes above 127 pass
// unchanged.
std::string UpperAscii(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return upper;
}

// The non-empty parts of `text` between separators.
std::vector<std::string> Parts(std::string_view text, char separator)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        // With no further separator, find gives npos and min turns it into the end of the text.
        // For "a::b" and ':' the parts are "a" (0 to 1) and "b" (3 to 4); the empty stretch at 2
        // is skipped.
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start)
            words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

// Private folders made by this run; removed when netcheck exits.
class TempFolders {
public:
    // Runs at normal program exit, because Temps holds the object as a static. The error_code form
    // keeps exceptions out of the destructor, and a folder that cannot be removed does not stop
    // the others. remove_all deletes a staged link itself, not the library behind it.
    ~TempFolders()
    {
        for (const auto& dir : dirs_) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
    // A new folder, mode 0700, named after the protocol; empty on failure.
    fs::path Make(const std::string& lower)
    {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec)
            base = "/tmp";
        // mkdtemp replaces the six X characters in place, so this string must be writable and
        // afterwards holds the real folder name.
        std::string pattern = (base / ("tavixnet_" + lower + "_XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return {};
        // The lock guards only the list; mkdtemp already gives each caller a folder of its own.
        std::lock_guard<std::mutex> lock(mutex_);
        dirs_.push_back(pattern);
        return pattern;
    }

private:
    std::mutex mutex_;
    std::vector<fs::path> dirs_;
};

TempFolders& Temps()
{
    static TempFolders temps;
    return temps;
}

// The program as the shell's `command -v` would find it: a path with a slash
// as it stands, else the first executable match in PATH.
std::optional<fs::path> FindProgram(const std::string& program)
{
    if (program.empty())
        return std::nullopt;
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0 ? std::optional<fs::path>(program) : std::nullopt;
    const char* path = std::getenv("PATH");
    // The fixed list stands in only when PATH is unset. A PATH that is set but empty gives one
    // empty entry, the current folder.
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The comparison includes the end so that a trailing colon counts as an empty entry: for
    // "/bin:" the second round starts at 5, which is the size.
    while (start <= dirs.size()) {
        const std::size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty entry is the current folder.
        const fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / program;
        std::error_code ec;
        // Folders usually carry the execute bit too, so access alone would accept one that has the
        // program's name.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return std::nullopt;
}

// Runs a program with an argument vector and waits for its exit status. With
// `captured` its standard output is collected there; without, its standard
// error joins its standard output (netcheck's).
std::optional<int> Run(const fs::path& program, const std::vector<std::string>& args, std::string* captured)
{
    // The pointers borrow from `args`, which must stay unchanged until the spawn returns.
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the program; the copy that dup2 puts on its
    // standard output does not inherit the flag.
    if (captured != nullptr && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (captured != nullptr)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to close first, or the read loop would never see the end of the
    // output. Reading comes before waitpid because a program that fills the pipe blocks until
    // someone empties it.
    if (captured != nullptr) {
        ::close(pipeFds[1]);
        if (rc == 0) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
                if (n > 0)
                    captured->append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(pipeFds[0]);
    }
    if (rc != 0)
        return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    // A program ended by a signal has no exit code and gives nullopt, as does one that could not
    // start.
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

// A private folder holding only a link to `library`, so that loading the
// folder loads that one file. The link path, or empty.
fs::path StageNamedLibrary(const fs::path& library, const std::string& lower)
{
    std::error_code ec;
    // A relative link target would be resolved from the link's own folder, not from the current
    // one, so the path is made absolute first.
    const fs::path target = fs::absolute(library, ec);
    if (ec)
        return {};
    const fs::path dir = Temps().Make(lower);
    if (dir.empty())
        return {};
    const fs::path link = dir / ("tavixnet_" + lower + kTavixNetPluginSuffix);
    fs::create_symlink(target, link, ec);
    return ec ? fs::path() : link;
}

// Needs no list entry, so the variable also works for unlisted tokens. For the token "abc" it
// reads TAVIXNET_ABC_PLUGIN_PATH; set but empty counts as not set.
fs::path FromVariable(const std::string& token, const std::string& lower, std::vector<std::string>& looked)
{
    const std::string name = "TAVIXNET_" + UpperAscii(token) + "_PLUGIN_PATH";
    const char* value = std::getenv(name.c_str());
    std::error_code ec;
    if (value == nullptr || *value == '\0') {
        looked.push_back(name + " is not set");
        return {};
    }
    if (!fs::exists(fs::path(value), ec)) {
        looked.push_back(name + " names nothing (" + value + ")");
        return {};
    }
    return StageNamedLibrary(value, lower);
}

// The path returned lies in the prebuilt folder itself, not in a private one, so loading its
// folder takes in whatever else is there.
fs::path Prebuilt(const PluginFacts& facts, const std::string& lower, std::vector<std::string>& looked)
{
    if (!facts.prebuilt)
        return {};
    const fs::path library = LocatorSettings().prebuiltDir / ("tavixnet_" + lower + kTavixNetPluginSuffix);
    std::error_code ec;
    if (fs::exists(library, ec))
        return library;
    looked.push_back("no " + library.string());
    return {};
}

// Source and compiler are checked before the temporary folder is made, so a hopeless attempt
// leaves no folder behind. Each failure adds its reason to `looked`.
fs::path Compile(const PluginFacts& facts, const std::string& lower, std::vector<std::string>& looked)
{
    const fs::path source = LocatorSettings().sourceDir / lower / (facts.source + "Plugin.cpp");
    std::error_code ec;
    if (!fs::exists(source, ec)) {
        looked.push_back("no source " + source.string());
        return {};
    }
    auto compiler = FindProgram(LocatorSettings().compiler);
    if (!compiler) {
        looked.push_back("no compiler " + LocatorSettings().compiler + " to compile " + source.string());
        return {};
    }
    const fs::path dir = Temps().Make(lower);
    if (dir.empty()) {
        looked.push_back("no temporary folder to compile " + source.string() + " into");
        return {};
    }
    const fs::path output = dir / ("tavixnet_" + lower + kTavixNetPluginSuffix);

    std::vector<std::string> args = {LocatorSettings().compiler, "-std=c++20", "-fPIC", "-shared"};
    for (const fs::path& include : LocatorSettings().includeDirs)
        args.push_back("-I" + include.string());
    args.push_back(source.string());
    // Libraries follow the source because linkers resolve symbols from left to right.
    args.insert(args.end(), facts.links.begin(), facts.links.end());
    args.push_back("-o");
    args.push_back(output.string());

    // The compiler writes to the same descriptor directly; text still buffered here would
    // otherwise appear after its messages.
    std::fflush(stdout);
    auto status = Run(*compiler, args, nullptr);
    if (status && *status == 0 && fs::exists(output, ec))
        return output;
    std::string failure = "compiling " + source.string() + " with " + compiler->string();
    if (!facts.links.empty())
        failure += " " + Joined(facts.links, " ");
    failure += " failed";
    if (!facts.package.empty())
        failure += " (is " + facts.package + " installed?)";
    looked.push_back(failure);
    return {};
}

} // namespace

// The static is initialised once, even with several threads calling. The reference is mutable, so
// a change made by a caller affects later lookups; no lock guards such changes.
PluginLocatorSettings& LocatorSettings()
{
    static PluginLocatorSettings settings = [] {
        const fs::path programs = ProgramFolder();
        PluginLocatorSettings made{
            programs / "Plugins" / "TavixNet", programs / "Plugins" / "TavixNet-sources", TAVIX_PLUGIN_CXX, {}, {}};
        for (std::string& dir : Parts(TAVIX_PLUGIN_INCLUDE_DIRS, ':'))
            made.includeDirs.emplace_back(std::move(dir));
        for (const auto& listed : tavix_plugins::kListedPlugins) {
            made.plugins.push_back(PluginFacts{std::string(listed.token), std::string(listed.source), listed.prebuilt,
                                               Parts(listed.links, ' '), std::string(listed.package)});
        }
        return made;
    }();
    return settings;
}

// Ignores the case of `token`, but the listed tokens must be upper case to match. The pointer
// leads into the settings' vector and goes stale if that vector is changed.
const PluginFacts* ListedPlugin(const std::string& token)
{
    const std::string upper = UpperAscii(token);
    for (const PluginFacts& facts : LocatorSettings().plugins) {
        if (facts.token == upper)
            return &facts;
    }
    return nullptr;
}

// An unlisted token can be found through its variable only. With `compile` false the search ends
// after the prebuilt folder. `looked` is filled only when nothing was found, so misses before a
// hit are dropped.
PluginSearch Locate(const std::string& token, bool compile)
{
    PluginSearch search;
    const std::string lower = TavixCanvas::AsciiLower(token);
    const PluginFacts* facts = ListedPlugin(token);
    search.listed = facts != nullptr;
    std::vector<std::string> looked;
    search.library = FromVariable(token, lower, looked);
    if (search.library.empty() && facts == nullptr)
        looked.push_back(UpperAscii(token) + " is not in " + std::string(tavix_plugins::kListFile));
    if (search.library.empty() && facts != nullptr)
        search.library = Prebuilt(*facts, lower, looked);
    if (search.library.empty() && facts != nullptr && compile)
        search.library = Compile(*facts, lower, looked);
    if (search.library.empty())
        search.looked = Joined(looked, "; ");
    return search;
}

fs::path FindOrBuild(const std::string& token)
{
    return Locate(token).library;
}

// The folder is set before the refresh, so that the refresh works with the new one. `library` must
// not be empty; LoadInto checks that first.
void LoadPluginFolderOf(const fs::path& library)
{
    TavixNet_SetPluginDirectory(library.parent_path().string());
    TavixNet_RefreshPlugins();
}

// The token picks the library and the scheme picks the plug-in asked for afterwards, so a library
// that was found but yields no plug-in for `scheme` still gives false.
bool LoadInto(const std::string& token, const std::string& scheme)
{
    const fs::path library = FindOrBuild(token);
    if (library.empty())
        return false;
    LoadPluginFolderOf(library);
    return TavixNet_GetPlugin(scheme) != nullptr;
}

} // namespace tavixnet_test
