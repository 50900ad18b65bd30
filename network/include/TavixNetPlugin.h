// TavixNet protocol plug-ins: the root interface, the host record handed to plug-in
// libraries, their entry points, and the registry that maps schemes to plug-ins.
#pragma once

#include "TavixNetExport.h"

#include "TavixNetCore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A protocol plug-in. Extended interfaces derive from it and are reached with a
// dynamic_cast of the object the registry returns. Its key function (the
// destructor) lives in libtavixnet, so the type information is the library's.
class TAVIXNET_API ITavixNetPlugin {
public:
    virtual ~ITavixNetPlugin();
    // The registry key: non-empty, compared exactly, constant over the plug-in's life.
    virtual std::string GetName() const = 0;
    virtual std::string GetVersion() const = 0;
    // URL schemes served, without "://", any letter case; may be empty. Called
    // outside the registry lock, so it may use the registry itself.
    virtual std::vector<std::string> GetSupportedSchemes() const = 0;
    virtual TavixNetResult Initialize(const TavixNetConfig& config) = 0;
    // Called once when the plug-in is unregistered or replaced under its name.
    virtual void Shutdown() = 0;
};

using TavixNetPluginPtr = std::shared_ptr<ITavixNetPlugin>;

inline constexpr std::int32_t kTavixNetPluginAbiVersion = 1;
static_assert(kTavixNetPluginAbiVersion != 0, "the plug-in ABI version is never 0");

// What a plug-in library's TavixNet_PluginInit receives. The library passes the
// same address to every plug-in library; it stays valid for the whole process.
struct TavixNetPluginHost {
    std::int32_t abiVersion;
    void (*registerPlugin)(std::shared_ptr<ITavixNetPlugin> plugin);
};

// Entry points a plug-in library exports (by these exact names). When both are
// present only TavixNet_PluginInit runs. Write them as
//   TAVIXNET_PLUGIN_EXPORT void TavixNet_PluginInit(const TavixNetPluginHost* host) { ... }
#define TAVIXNET_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
using TavixNetPluginInitFn = void (*)(const TavixNetPluginHost* host);
using TavixNetPluginRegisterFn = void (*)();
inline constexpr const char* kTavixNetPluginInitSymbol = "TavixNet_PluginInit";
inline constexpr const char* kTavixNetPluginRegisterSymbol = "TavixNet_PluginRegister";

// Plug-in libraries carry this suffix; other files in the plug-in directory are ignored.
inline constexpr const char* kTavixNetPluginSuffix = ".so";

// Registers a plug-in under its name and its lower-cased schemes. A null plug-in
// or an empty name is ignored. A different plug-in registered under the same
// name is replaced: its scheme entries are dropped and it is shut down.
TAVIXNET_API void TavixNet_RegisterPlugin(std::shared_ptr<ITavixNetPlugin> plugin);
// Removes the plug-in registered under exactly this name and all its schemes,
// then calls its Shutdown. An unknown name is ignored.
TAVIXNET_API void TavixNet_UnregisterPlugin(const std::string& name);
// The plug-in serving a scheme (ASCII letter case ignored), or null.
TAVIXNET_API std::shared_ptr<ITavixNetPlugin> TavixNet_GetPlugin(const std::string& scheme);
// Built-in schemes and every registered scheme, sorted, each once.
TAVIXNET_API std::vector<std::string> TavixNet_GetSupportedSchemes();
// One entry per registered name, in no particular order.
TAVIXNET_API std::vector<std::shared_ptr<ITavixNetPlugin>> TavixNet_GetAllPlugins();
// The folder a refresh scans. It starts as "Plugins/TavixNet" beside the
// executable (an absolute path); a relative folder set later is taken against
// the current directory at refresh time.
TAVIXNET_API std::string TavixNet_GetPluginDirectory();
TAVIXNET_API void TavixNet_SetPluginDirectory(const std::string& directory);
// Loads every new plug-in library (regular file, suffix ".so") directly in the
// plug-in directory and runs its entry point once. Libraries are never unloaded.
TAVIXNET_API void TavixNet_RefreshPlugins();
