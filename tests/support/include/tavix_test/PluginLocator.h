// The plug-in locator of netcheck and the plug-in tests: finds a protocol plug-in library (named by
// TAVIXNET_<PROTO>_PLUGIN_PATH, prebuilt by the build, or compiled from its
// staged source) and loads it into the plug-in registry. The plug-ins it knows
// are those of plugins/plugins.txt; it looks for them from where the program
// is, never from the working folder.
#pragma once

#include "TavixNetPlugin.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tavixnet_test {

// One plug-in of the list.
struct PluginFacts {
    std::string token; // "MQTT"; its folder and library use the lower-case form
    std::string source; // "Mqtt": the source is <folder>/MqttPlugin.cpp
    bool prebuilt = false; // built with the tree; otherwise compiled when needed
    std::vector<std::string> links; // what a compile links ("-lpaho-mqtt3as")
    std::string package; // the Debian package of those libraries; empty when none
};

// Where the locator looks and what it compiles with; fixed when the program
// starts (the folders beside it) and when it is built (compiler, headers, list).
struct PluginLocatorSettings {
    std::filesystem::path prebuiltDir; // <program's folder>/Plugins/TavixNet
    std::filesystem::path sourceDir; // <program's folder>/Plugins/TavixNet-sources
    std::string compiler; // compiler driver (absolute, or looked up in PATH)
    // The headers plug-in sources include: the networking library's public
    // headers and its folder, the framework core's headers.
    std::vector<std::filesystem::path> includeDirs;
    std::vector<PluginFacts> plugins; // plugins/plugins.txt
};
PluginLocatorSettings& LocatorSettings();

// The list's row of a protocol token (any case); null when it has none.
const PluginFacts* ListedPlugin(const std::string& token);

// What a search found: the library, or what was looked for and where.
struct PluginSearch {
    std::filesystem::path library; // empty when none was found
    bool listed = false; // the token is in the plug-in list
    std::string looked; // when none was found: what was looked for, and where
};

// The library of a protocol token ("WEBDAV", "MQTT", ...): the variable's file,
// else the prebuilt library, else (with `compile`) one compiled now into a
// private temporary folder. Only the variable serves a token the list lacks.
// A library named by the variable is handed out through a private folder that
// holds only it, so loading that folder loads that one file.
PluginSearch Locate(const std::string& token, bool compile = true);

// Locate(token).library.
std::filesystem::path FindOrBuild(const std::string& token);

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
