/*
 * Gives the plug-in tests private folders, copies of fixture libraries and a view into copies that
 * are already loaded. A test copies a fixture under a name of its own, has it loaded elsewhere,
 * then asks here for its state by path. These queries never load a library themselves, so asking
 * does not change the answer.
 */
#include "plugin_test_support.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace plugin_test {

TempDir::TempDir()
{
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "tavix_plugin_test_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // Canonical, so that it compares with the registry's keys.
    path_ = fs::canonical(pattern);
}

TempDir::~TempDir()
{
    // The error code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void CopyLibrary(const std::string& fixture, const fs::path& target)
{
    fs::create_directories(target.parent_path());
    fs::copy_file(fixture, target, fs::copy_options::overwrite_existing);
}

bool IsLoaded(const fs::path& library)
{
    // RTLD_NOLOAD yields a handle only for a library that is already in the process.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    ::dlclose(handle); // drops only the reference taken just now
    return true;
}

namespace {

template <typename Fn> Fn Symbol(const fs::path& library, const char* name)
{
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return nullptr;
    // The address stays usable after the handle is closed, because whoever loaded the library
    // still holds a reference.
    auto fn = reinterpret_cast<Fn>(::dlsym(handle, name));
    ::dlclose(handle);
    return fn;
}

} // namespace

int InitCalls(const fs::path& library)
{
    auto fn = Symbol<int (*)()>(library, "Fixture_InitCalls");
    // A result of -1 differs from 0, which a loaded copy can report.
    return fn != nullptr ? fn() : -1;
}

int RegisterCalls(const fs::path& library)
{
    auto fn = Symbol<int (*)()>(library, "Fixture_RegisterCalls");
    return fn != nullptr ? fn() : -1;
}

const TavixNetPluginHost* LastHost(const fs::path& library)
{
    auto fn = Symbol<const TavixNetPluginHost* (*)()>(library, "Fixture_LastHost");
    return fn != nullptr ? fn() : nullptr;
}

std::string FixtureName(const fs::path& library)
{
    return "fixture:" + library.filename().string();
}

std::string FixtureScheme(const fs::path& library)
{
    return library.stem().string();
}

} // namespace plugin_test
