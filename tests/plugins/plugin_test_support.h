// Helpers of the plug-in tests: private folders, fixture libraries and their
// counters; DirectoryRestorer comes from netcheck's locator header.
#pragma once

#include "TavixNetPlugin.h"
#include "tavix_test/PluginLocator.h"

#include <filesystem>
#include <string>

namespace plugin_test {

using tavixnet_test::DirectoryRestorer;

// A folder made by mkdtemp (mode 0700), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Copies a fixture library to `target` (parents created).
void CopyLibrary(const std::string& fixture, const std::filesystem::path& target);

// Whether the library at this path is loaded in the process now.
bool IsLoaded(const std::filesystem::path& library);

// Counters of a loaded fixture library copy (-1 when it is not loaded).
int InitCalls(const std::filesystem::path& library);
int RegisterCalls(const std::filesystem::path& library);
const TavixNetPluginHost* LastHost(const std::filesystem::path& library);

// The name and scheme a fixture copy registers.
std::string FixtureName(const std::filesystem::path& library);
std::string FixtureScheme(const std::filesystem::path& library);

} // namespace plugin_test
