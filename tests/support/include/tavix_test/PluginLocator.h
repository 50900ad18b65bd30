// The plug-in locator of netcheck and the plug-in tests: finds a protocol plug-in library (named by
// TAVIXNET_<PROTO>_PLUGIN_PATH, prebuilt by the build, or compiled from its
// source below the working folder) and loads it into the plug-in registry.
#pragma once

#include "TavixNetPlugin.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tavixnet_test {

// Where the locator looks and what it compiles with; fixed when netcheck is built.
struct PluginLocatorSettings {
    std::filesystem::path prebuiltDir; // the build's plug-in output folder
    std::string compiler; // compiler driver (absolute, or looked up in PATH)
    // The headers plug-in sources include: the networking library's public
    // headers and its folder, the framework core's headers.
    std::vector<std::filesystem::path> includeDirs;
};
PluginLocatorSettings& LocatorSettings();

// The library of a protocol token ("WEBDAV", "MQTT", ...): the variable's file,
// else the prebuilt library, else one compiled now into a private temporary
// folder. Empty when there is none. A library named by the variable is handed
// out through a private folder that holds only it, so loading that folder
// loads that one file.
std::filesystem::path FindOrBuild(const std::string& token);
std::filesystem::path FindOrBuildSmtpPlugin();
std::filesystem::path FindOrBuildImapPlugin();
std::filesystem::path FindOrBuildPop3Plugin();

// The variable's file or the prebuilt library of a token, never compiled.
std::filesystem::path FindNamedOrPrebuilt(const std::string& token);

// Makes the library's folder the plug-in directory and refreshes the registry.
void LoadPluginFolderOf(const std::filesystem::path& library);

// FindOrBuild, load, and whether the scheme is served now.
bool LoadInto(const std::string& token, const std::string& scheme);

// Puts the plug-in directory back as it was, however the scope ends.
class DirectoryRestorer {
public:
    DirectoryRestorer() : previous_(TavixNet_GetPluginDirectory()) { }
    ~DirectoryRestorer() { TavixNet_SetPluginDirectory(previous_); }
    DirectoryRestorer(const DirectoryRestorer&) = delete;
    DirectoryRestorer& operator=(const DirectoryRestorer&) = delete;

private:
    std::string previous_;
};

} // namespace tavixnet_test
