// The plug-in locator of netcheck and the plug-in tests. The compiler runs from an argument vector (no
// shell) into a folder made by mkdtemp; such folders are removed at exit.
#include "tavix_test/PluginLocator.h"

#include "TavixNet.h"
#include "TavixCanvas/StringUtil.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

extern char** environ;

#ifndef TAVIX_PLUGIN_PREBUILT_DIR
#define TAVIX_PLUGIN_PREBUILT_DIR ""
#endif
#ifndef TAVIX_PLUGIN_CXX
#define TAVIX_PLUGIN_CXX "c++"
#endif
#ifndef TAVIX_PLUGIN_INCLUDE_DIRS
#define TAVIX_PLUGIN_INCLUDE_DIRS ""
#endif

namespace fs = std::filesystem;

namespace tavixnet_test {

namespace {

enum class LinkOptions { Default, None, Listed };

struct ProtocolRow {
    std::string token;
    std::string sourceName;
    bool prebuilt;
    LinkOptions link;
    std::vector<std::string> libraries; // for LinkOptions::Listed
};

const std::vector<ProtocolRow>& ProtocolTable()
{
    static const std::vector<ProtocolRow> table = {
        {"WEBDAV", "WebDav", true, LinkOptions::Default, {}},
        {"LDAP", "Ldap", true, LinkOptions::Default, {}},
        {"TELNET", "Telnet", true, LinkOptions::Default, {}},
        {"RTSP", "Rtsp", true, LinkOptions::Default, {}},
        {"MQTT", "Mqtt", false, LinkOptions::Listed, {"-lpaho-mqtt3as"}},
        {"AMQP", "Amqp", false, LinkOptions::Listed, {"-lrabbitmq"}},
        {"COAP", "Coap", false, LinkOptions::Listed, {"-lcoap-3-openssl"}},
        {"SNMP", "Snmp", false, LinkOptions::Listed, {"-lsnmp"}},
        {"SSH", "Ssh", false, LinkOptions::Listed, {"-lssh"}},
        {"MDNS", "Mdns", true, LinkOptions::Listed, {"-lavahi-client", "-lavahi-common"}},
        {"RTMP", "Rtmp", true, LinkOptions::Default, {}},
        {"GRPC", "Grpc", true, LinkOptions::Default, {}},
        {"SIP", "Sip", true, LinkOptions::None, {}},
        {"RTP", "Rtp", true, LinkOptions::None, {}},
    };
    return table;
}

ProtocolRow RowFor(const std::string& token)
{
    for (const auto& row : ProtocolTable()) {
        if (row.token == token)
            return row;
    }
    return ProtocolRow{token, token, false, LinkOptions::Default, {}};
}

ProtocolRow MailRow(const std::string& token, const std::string& sourceName)
{
    return ProtocolRow{token, sourceName, true, LinkOptions::Default, {}};
}

std::string UpperAscii(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Private folders made by this run; removed when netcheck exits.
class TempFolders {
public:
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
        std::string pattern = (base / ("tavixnet_" + lower + "_XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return {};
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
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty entry is the current folder.
        const fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / program;
        std::error_code ec;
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
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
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
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

// Words of pkg-config's output: split at blanks, a backslash keeps the next character.
std::vector<std::string> SplitWords(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
            inWord = true;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

// The compile and link flags of libcurl as pkg-config gives them; none when
// pkg-config is missing or fails, as an empty shell substitution would be.
std::vector<std::string> DefaultLinkOptions()
{
    auto pkgConfig = FindProgram("pkg-config");
    if (!pkgConfig)
        return {};
    std::string output;
    auto status = Run(*pkgConfig, {"pkg-config", "--cflags", "--libs", "libcurl"}, &output);
    if (!status || *status != 0)
        return {};
    return SplitWords(output);
}

// A private folder holding only a link to `library`, so that loading the
// folder loads that one file. The link path, or empty.
fs::path StageNamedLibrary(const fs::path& library, const std::string& lower)
{
    std::error_code ec;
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

fs::path FromVariable(const std::string& token, const std::string& lower)
{
    const std::string name = UpperAscii("TAVIXNET_" + token + "_PLUGIN_PATH");
    const char* value = std::getenv(name.c_str());
    std::error_code ec;
    if (value == nullptr || *value == '\0' || !fs::exists(fs::path(value), ec))
        return {};
    return StageNamedLibrary(value, lower);
}

fs::path Prebuilt(const ProtocolRow& row, const std::string& lower)
{
    if (!row.prebuilt || LocatorSettings().prebuiltDir.empty())
        return {};
    const fs::path library = LocatorSettings().prebuiltDir / ("tavixnet_" + lower + kTavixNetPluginSuffix);
    std::error_code ec;
    return fs::exists(library, ec) ? library : fs::path();
}

fs::path Compile(const ProtocolRow& row, const std::string& lower)
{
    const fs::path source = fs::path("plugins") / lower / (row.sourceName + "Plugin.cpp");
    std::error_code ec;
    if (!fs::exists(source, ec))
        return {};
    auto compiler = FindProgram(LocatorSettings().compiler);
    if (!compiler)
        return {};
    const fs::path dir = Temps().Make(lower);
    if (dir.empty())
        return {};
    const fs::path output = dir / ("tavixnet_" + lower + kTavixNetPluginSuffix);

    std::vector<std::string> args = {LocatorSettings().compiler, "-std=c++20", "-fPIC", "-shared",
                                     "-ITavixCanvas/include"};
    for (const fs::path& dir : LocatorSettings().includeDirs)
        args.push_back("-I" + dir.string());
    args.push_back(source.string());
    if (row.link == LinkOptions::Default) {
        for (auto& word : DefaultLinkOptions())
            args.push_back(std::move(word));
    } else if (row.link == LinkOptions::Listed) {
        args.insert(args.end(), row.libraries.begin(), row.libraries.end());
    }
    args.push_back("-o");
    args.push_back(output.string());

    std::fflush(stdout);
    auto status = Run(*compiler, args, nullptr);
    if (!status || *status != 0)
        return {};
    return fs::exists(output, ec) ? output : fs::path();
}

fs::path FindOrBuildRow(const ProtocolRow& row)
{
    const std::string lower = TavixCanvas::AsciiLower(row.token);
    if (fs::path named = FromVariable(row.token, lower); !named.empty())
        return named;
    if (fs::path prebuilt = Prebuilt(row, lower); !prebuilt.empty())
        return prebuilt;
    return Compile(row, lower);
}

} // namespace

PluginLocatorSettings& LocatorSettings()
{
    static PluginLocatorSettings settings = [] {
        PluginLocatorSettings made{TAVIX_PLUGIN_PREBUILT_DIR, TAVIX_PLUGIN_CXX, {}};
        const std::string dirs = TAVIX_PLUGIN_INCLUDE_DIRS;
        std::size_t start = 0;
        while (start < dirs.size()) {
            std::size_t end = dirs.find(':', start);
            if (end == std::string::npos)
                end = dirs.size();
            if (end > start)
                made.includeDirs.emplace_back(dirs.substr(start, end - start));
            start = end + 1;
        }
        return made;
    }();
    return settings;
}

fs::path FindOrBuild(const std::string& token)
{
    return FindOrBuildRow(RowFor(token));
}

fs::path FindOrBuildSmtpPlugin()
{
    return FindOrBuildRow(MailRow("SMTP", "Smtp"));
}

fs::path FindOrBuildImapPlugin()
{
    return FindOrBuildRow(MailRow("IMAP", "Imap"));
}

fs::path FindOrBuildPop3Plugin()
{
    return FindOrBuildRow(MailRow("POP3", "Pop3"));
}

fs::path FindNamedOrPrebuilt(const std::string& token)
{
    const ProtocolRow row = MailRow(token, token);
    const std::string lower = TavixCanvas::AsciiLower(token);
    if (fs::path named = FromVariable(token, lower); !named.empty())
        return named;
    return Prebuilt(row, lower);
}

void LoadPluginFolderOf(const fs::path& library)
{
    TavixNet_SetPluginDirectory(library.parent_path().string());
    TavixNet_RefreshPlugins();
}

bool LoadInto(const std::string& token, const std::string& scheme)
{
    const fs::path library = FindOrBuild(token);
    if (library.empty())
        return false;
    LoadPluginFolderOf(library);
    return TavixNet_GetPlugin(scheme) != nullptr;
}

} // namespace tavixnet_test
