// A plug-in library for the registry tests. FIXTURE_ENTRY selects its entry
// points: 1 both, 2 TavixNet_PluginRegister only, 3 none, 4 an init that throws.
// Its plug-in is named "fixture:<file name>" and serves the scheme <file stem>,
// so every copy of the library registers a plug-in of its own.
#include "TavixNetPlugin.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::atomic<int> g_initCalls{0};
std::atomic<int> g_registerCalls{0};
std::atomic<const TavixNetPluginHost*> g_lastHost{nullptr};

std::filesystem::path OwnFile()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&OwnFile), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

class FixturePlugin final : public ITavixNetPlugin {
public:
    std::string GetName() const override { return "fixture:" + OwnFile().filename().string(); }
    std::string GetVersion() const override { return "1"; }
    std::vector<std::string> GetSupportedSchemes() const override { return {OwnFile().stem().string()}; }
    TavixNetResult Initialize(const TavixNetConfig&) override { return TavixNetResult::Success(); }
    void Shutdown() override { }
};

} // namespace

TAVIXNET_PLUGIN_EXPORT int Fixture_InitCalls()
{
    return g_initCalls.load();
}
TAVIXNET_PLUGIN_EXPORT int Fixture_RegisterCalls()
{
    return g_registerCalls.load();
}
TAVIXNET_PLUGIN_EXPORT const TavixNetPluginHost* Fixture_LastHost()
{
    return g_lastHost.load();
}

#if FIXTURE_ENTRY == 1 || FIXTURE_ENTRY == 4
TAVIXNET_PLUGIN_EXPORT void TavixNet_PluginInit(const TavixNetPluginHost* host)
{
    ++g_initCalls;
    g_lastHost = host;
#if FIXTURE_ENTRY == 4
    throw std::runtime_error("fixture init failed");
#else
    if (host != nullptr && host->abiVersion == kTavixNetPluginAbiVersion)
        host->registerPlugin(std::make_shared<FixturePlugin>());
#endif
}
#endif

#if FIXTURE_ENTRY == 1 || FIXTURE_ENTRY == 2
TAVIXNET_PLUGIN_EXPORT void TavixNet_PluginRegister()
{
    ++g_registerCalls;
    TavixNet_RegisterPlugin(std::make_shared<FixturePlugin>());
}
#endif
