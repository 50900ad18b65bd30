// The process-wide plug-in registry: plug-ins by name, schemes to plug-ins, and
// loading of plug-in libraries from the plug-in directory.
#include "TavixNetPlugin.h"
#include "TavixCanvas/StringUtil.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Schemes the library serves itself; they only enter the supported-scheme list.
const std::vector<std::string> kCoreSchemes = {"http", "https", "ws",  "wss", "ftp", "ftps",
                                               "sftp", "tcp",   "udp", "tls", "dns"};

// The one host record every plug-in library receives; filled at compile time.
constinit const TavixNetPluginHost g_pluginHost{kTavixNetPluginAbiVersion, &TavixNet_RegisterPlugin};

// "Plugins/TavixNet" beside the running executable; empty when the executable's
// path cannot be read (a refresh then loads nothing).
std::string DefaultPluginDirectory()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    const fs::path exe(std::string(buffer, static_cast<std::size_t>(n)));
    return (exe.parent_path() / "Plugins" / "TavixNet").string();
}

struct PluginRegistry {
    std::mutex mutex; // guards the four tables below
    std::unordered_map<std::string, TavixNetPluginPtr> plugins;
    std::unordered_map<std::string, TavixNetPluginPtr> schemes;
    std::string pluginDir = DefaultPluginDirectory();
    std::unordered_map<std::string, void*> loaded; // canonical path -> dlopen handle

    // Held for a whole refresh, so two refreshes never load or run the same
    // library twice. Recursive: an entry point may refresh again.
    std::recursive_mutex refreshMutex;
};

PluginRegistry& Reg()
{
    static PluginRegistry registry;
    return registry;
}

// Drops every scheme entry that points at `plugin`. Caller holds the lock.
void EraseSchemesOf(PluginRegistry& reg, const TavixNetPluginPtr& plugin)
{
    for (auto it = reg.schemes.begin(); it != reg.schemes.end();) {
        if (it->second == plugin)
            it = reg.schemes.erase(it);
        else
            ++it;
    }
}

bool IsRegularFile(const fs::directory_entry& entry)
{
    std::error_code ec;
    const fs::file_status status = entry.status(ec); // follows symbolic links
    return !ec && fs::is_regular_file(status);
}

// Loads one library and runs its entry point, unless it was loaded before.
void LoadLibraryEntry(PluginRegistry& reg, const fs::path& path)
{
    if (path.filename().extension().string() != kTavixNetPluginSuffix)
        return;
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return;
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    if (ec || canonical.empty())
        return;
    const std::string key = canonical.string();
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        if (reg.loaded.count(key) != 0)
            return;
    }
    void* module = ::dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return;
    auto init = reinterpret_cast<TavixNetPluginInitFn>(::dlsym(module, kTavixNetPluginInitSymbol));
    auto registerFn = init != nullptr
        ? nullptr
        : reinterpret_cast<TavixNetPluginRegisterFn>(::dlsym(module, kTavixNetPluginRegisterSymbol));
    if (init == nullptr && registerFn == nullptr)
        return; // stays loaded, not recorded: the next refresh looks again
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        reg.loaded.emplace(key, module);
    }
    if (init != nullptr)
        init(&g_pluginHost);
    else
        registerFn();
}

} // namespace

void TavixNet_RegisterPlugin(std::shared_ptr<ITavixNetPlugin> plugin)
{
    if (!plugin)
        return;
    const std::string name = plugin->GetName();
    if (name.empty())
        return;
    // Asked outside the lock: plug-in code never runs while the registry is locked.
    const std::vector<std::string> schemes = plugin->GetSupportedSchemes();

    auto& reg = Reg();
    TavixNetPluginPtr replaced;
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        TavixNetPluginPtr& slot = reg.plugins[name];
        if (slot && slot != plugin) {
            replaced = slot;
            EraseSchemesOf(reg, replaced);
        }
        // A re-registration of the same object starts from its new scheme list.
        EraseSchemesOf(reg, plugin);
        slot = plugin;
        for (const std::string& scheme : schemes)
            reg.schemes[TavixCanvas::AsciiLower(scheme)] = plugin;
    }
    if (replaced)
        replaced->Shutdown();
}

void TavixNet_UnregisterPlugin(const std::string& name)
{
    auto& reg = Reg();
    TavixNetPluginPtr plugin;
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        auto it = reg.plugins.find(name);
        if (it == reg.plugins.end())
            return;
        plugin = std::move(it->second);
        reg.plugins.erase(it);
        EraseSchemesOf(reg, plugin);
    }
    plugin->Shutdown();
}

std::shared_ptr<ITavixNetPlugin> TavixNet_GetPlugin(const std::string& scheme)
{
    auto& reg = Reg();
    const std::string key = TavixCanvas::AsciiLower(scheme);
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.schemes.find(key);
    return it == reg.schemes.end() ? nullptr : it->second;
}

std::vector<std::string> TavixNet_GetSupportedSchemes()
{
    std::vector<std::string> result = kCoreSchemes;
    auto& reg = Reg();
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        result.reserve(result.size() + reg.schemes.size());
        for (const auto& [scheme, plugin] : reg.schemes)
            result.push_back(scheme);
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

std::vector<std::shared_ptr<ITavixNetPlugin>> TavixNet_GetAllPlugins()
{
    auto& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mutex);
    std::vector<std::shared_ptr<ITavixNetPlugin>> result;
    result.reserve(reg.plugins.size());
    for (const auto& [name, plugin] : reg.plugins)
        result.push_back(plugin);
    return result;
}

std::string TavixNet_GetPluginDirectory()
{
    auto& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mutex);
    return reg.pluginDir;
}

void TavixNet_SetPluginDirectory(const std::string& directory)
{
    auto& reg = Reg();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.pluginDir = directory;
}

void TavixNet_RefreshPlugins()
{
    auto& reg = Reg();
    std::lock_guard<std::recursive_mutex> serial(reg.refreshMutex);
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        dir = reg.pluginDir;
    }
    if (dir.empty())
        return;
    std::error_code ec;
    fs::directory_iterator it(fs::path(dir), ec);
    if (ec)
        return;
    // Moving to the next entry throws filesystem_error if the listing fails part-way.
    for (; it != fs::directory_iterator(); ++it) {
        if (IsRegularFile(*it))
            LoadLibraryEntry(reg, it->path());
    }
}
