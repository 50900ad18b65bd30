// Loading plug-in libraries from the plug-in directory: entry points, suffix and
// folder rules, and loading each library once whatever path reaches it.
#include "TavixNetPlugin.h"
#include "plugin_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace plugin_test;

namespace {

// Copies small fixture libraries into a temporary folder, refreshes the registry from it, and
// reads the call counters inside each library to see which entry point ran and how often. Plug-ins
// register under names and schemes taken from their file names, so every test uses file names of
// its own. The registry outlives a test, which is why the tests unregister what they loaded.
class PluginLoading : public ::testing::Test {
protected:
    DirectoryRestorer restore_;
    TempDir dir_;

    // Sets the folder and loads from it in one step. An exception from an entry point passes
    // through to the test.
    void Refresh(const fs::path& dir)
    {
        TavixNet_SetPluginDirectory(dir.string());
        TavixNet_RefreshPlugins();
    }
};

TEST_F(PluginLoading, InitIsPreferredAndGetsTheHostRecord)
{
    const fs::path both = dir_.path() / "ld-both.so";
    const fs::path other = dir_.path() / "ld-other.so";
    CopyLibrary(FIXTURE_BOTH, both);
    CopyLibrary(FIXTURE_BOTH, other);
    Refresh(dir_.path());

    EXPECT_EQ(InitCalls(both), 1);
    // The library exports both entry points, and each would register the plug-in; once the init
    // has run, the other must be left alone.
    EXPECT_EQ(RegisterCalls(both), 0);
    const TavixNetPluginHost* host = LastHost(both);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->abiVersion, 1);
    EXPECT_EQ(host->registerPlugin, &TavixNet_RegisterPlugin);
    EXPECT_EQ(LastHost(other), host); // one host record for every library

    auto plugin = TavixNet_GetPlugin("ld-both");
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->GetName(), FixtureName(both));
    TavixNet_UnregisterPlugin(FixtureName(both));
    TavixNet_UnregisterPlugin(FixtureName(other));
}

TEST_F(PluginLoading, RegisterEntryRunsWhenThereIsNoInit)
{
    const fs::path lib = dir_.path() / "ld-regonly.so";
    CopyLibrary(FIXTURE_REGISTER_ONLY, lib);
    Refresh(dir_.path());
    // The second refresh finds the same file again and must not run its entry point a second time.
    Refresh(dir_.path());
    EXPECT_EQ(RegisterCalls(lib), 1);
    EXPECT_EQ(InitCalls(lib), 0);
    EXPECT_NE(TavixNet_GetPlugin("ld-regonly"), nullptr);
    TavixNet_UnregisterPlugin(FixtureName(lib));
}

TEST_F(PluginLoading, LibraryWithoutEntryPointStaysLoadedAndRegistersNothing)
{
    const fs::path lib = dir_.path() / "ld-none.so";
    CopyLibrary(FIXTURE_NONE, lib);
    // Compared with the count taken before the refresh, because other plug-ins may already be
    // registered.
    const auto count = TavixNet_GetAllPlugins().size();
    Refresh(dir_.path());
    EXPECT_TRUE(IsLoaded(lib));
    EXPECT_EQ(TavixNet_GetAllPlugins().size(), count);
    EXPECT_EQ(TavixNet_GetPlugin("ld-none"), nullptr);
}

TEST_F(PluginLoading, OnlyRegularSoFilesDirectlyInTheFolderAreLoaded)
{
    const fs::path loadedLib = dir_.path() / "ld-plain.so";
    // The target has no .so suffix, so it can be loaded only through the link, whose own name
    // passes the suffix rule.
    const fs::path elsewhere = dir_.path() / "elsewhere" / "ld-target.bin";
    const fs::path viaLink = dir_.path() / "ld-linked.so";
    // Each path misses one rule: the suffix is matched with its case, a bare ".so" has no stem,
    // and a version number after the suffix does not count. The last two lie one folder down, and
    // a folder named ld-dir.so is neither loaded nor searched.
    const fs::path skipped[] = {
        dir_.path() / "ld-upper.SO",
        dir_.path() / ".so",
        dir_.path() / "ld-versioned.so.1",
        dir_.path() / "ld-noext",
        dir_.path() / "ld-sub" / "ld-inner.so",
        dir_.path() / "ld-dir.so" / "ld-nested.so",
    };
    CopyLibrary(FIXTURE_BOTH, loadedLib);
    CopyLibrary(FIXTURE_BOTH, elsewhere);
    fs::create_symlink(elsewhere, viaLink);
    for (const auto& path : skipped)
        CopyLibrary(FIXTURE_BOTH, path);
    // A link without a target must be passed over without stopping the refresh.
    fs::create_symlink(dir_.path() / "missing-target.so", dir_.path() / "ld-dangling.so");

    Refresh(dir_.path());

    EXPECT_TRUE(IsLoaded(loadedLib));
    // A link is followed; the library is known by its real path.
    EXPECT_TRUE(IsLoaded(elsewhere));
    EXPECT_EQ(InitCalls(elsewhere), 1);
    // The scheme comes from the file name the loader reports, so finding ld-target and not
    // ld-linked shows that the library was opened by its real path.
    EXPECT_NE(TavixNet_GetPlugin("ld-target"), nullptr);
    for (const auto& path : skipped)
        EXPECT_FALSE(IsLoaded(path)) << path;
    TavixNet_UnregisterPlugin(FixtureName(loadedLib));
    TavixNet_UnregisterPlugin(FixtureName(elsewhere));
}

TEST_F(PluginLoading, ALibraryIsLoadedOnceWhateverPathReachesItsFolder)
{
    const fs::path real = dir_.path() / "real";
    const fs::path lib = real / "ld-once.so";
    CopyLibrary(FIXTURE_BOTH, lib);
    const fs::path linkedDir = dir_.path() / "linked";
    fs::create_directory_symlink(real, linkedDir);

    Refresh(real);
    Refresh(real);
    // From here on the folder is reached by a symbolic link, by a relative path and by a path with
    // dots in it; all of them lead to the same file, so the init count stays at 1.
    Refresh(linkedDir);
    Refresh(fs::relative(real, fs::current_path()));
    Refresh(real / "." / ".." / "real");

    EXPECT_EQ(InitCalls(lib), 1);
    EXPECT_EQ(RegisterCalls(lib), 0);
    TavixNet_UnregisterPlugin(FixtureName(lib));
}

TEST_F(PluginLoading, RelativeFolderIsTakenAgainstTheCurrentDirectory)
{
    const fs::path lib = dir_.path() / "plugins" / "ld-relative.so";
    CopyLibrary(FIXTURE_BOTH, lib);
    const fs::path previous = fs::current_path();
    // The current directory must change before the refresh, since "plugins" means nothing
    // elsewhere.
    fs::current_path(dir_.path());
    TavixNet_SetPluginDirectory("plugins");
    TavixNet_RefreshPlugins();
    // Restored before the checks, because the current directory belongs to the whole process and
    // later tests would inherit it.
    fs::current_path(previous);
    EXPECT_EQ(InitCalls(lib), 1);
    TavixNet_UnregisterPlugin(FixtureName(lib));
}

TEST_F(PluginLoading, EarlierFoldersStayLoadedAfterTheDirectoryChanges)
{
    const fs::path first = dir_.path() / "first" / "ld-first.so";
    const fs::path second = dir_.path() / "second" / "ld-second.so";
    CopyLibrary(FIXTURE_BOTH, first);
    CopyLibrary(FIXTURE_BOTH, second);
    Refresh(first.parent_path());
    // Moving on to another folder neither unloads the first library nor drops its plug-in.
    Refresh(second.parent_path());
    EXPECT_NE(TavixNet_GetPlugin("ld-first"), nullptr);
    EXPECT_NE(TavixNet_GetPlugin("ld-second"), nullptr);
    TavixNet_UnregisterPlugin(FixtureName(first));
    TavixNet_UnregisterPlugin(FixtureName(second));
}

TEST_F(PluginLoading, MissingFoldersAndFilesAreNoError)
{
    // Taken before the refreshes, so the last check can show that neither of them changed what is
    // registered.
    const auto schemes = TavixNet_GetSupportedSchemes();
    EXPECT_NO_THROW(Refresh("/nonexistent-path-for-refresh-test"));
    const fs::path file = dir_.path() / "ld-file.so";
    CopyLibrary(FIXTURE_BOTH, file);
    EXPECT_NO_THROW(Refresh(file)); // a file, not a folder
    EXPECT_FALSE(IsLoaded(file));
    EXPECT_EQ(TavixNet_GetSupportedSchemes(), schemes);
}

TEST_F(PluginLoading, ThrowingEntryPointReachesTheCallerAndRunsOnce)
{
    const fs::path lib = dir_.path() / "ld-throws.so";
    CopyLibrary(FIXTURE_THROWS, lib);
    // The fixture raises its counter before it throws, so the failed run is counted as well.
    EXPECT_THROW(Refresh(dir_.path()), std::runtime_error);
    // The library counts as handled despite the exception: a second refresh does not run its init
    // again and so has nothing to throw.
    EXPECT_NO_THROW(Refresh(dir_.path()));
    EXPECT_EQ(InitCalls(lib), 1);
}

} // namespace
