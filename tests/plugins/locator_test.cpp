// netcheck's plug-in locator: the variable, the prebuilt folder and compiling at
// run time without a shell into private folders, for the plug-ins of the list
// only, found from where the program is; and what netcheck's checks make of it.
#include "TavixNetPlugin.h"
#include "plugin_test_support.h"
#include "support_plugin_checks.h"
#include "tavix_test/PluginLocator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace plugin_test;
using namespace tavixnet_test;

namespace {

// Points TMPDIR, the working folder and the locator's folders at private
// places, lists a plug-in ZZ whose source the cases write, and puts everything
// back afterwards.
class PluginLocator : public ::testing::Test {
protected:
    // The temporary folder tmp_ already exists by now, made under the TMPDIR the test program
    // started with, so only later work sees the new value.
    void SetUp() override
    {
        // A whole copy taken before the first change lets TearDown assign everything back at once,
        // including the plug-in list that the cases extend.
        savedSettings_ = LocatorSettings();
        savedCwd_ = fs::current_path();
        // An unset TMPDIR and an empty one are different states, so hadTmp_ records which it was
        // and TearDown can unset the variable instead of leaving it empty.
        const char* tmp = std::getenv("TMPDIR");
        hadTmp_ = tmp != nullptr;
        savedTmp_ = hadTmp_ ? tmp : "";
        // This folder holds nothing else, so whatever BuildFolders later finds in it was left by
        // the locator.
        fs::create_directories(tmp_.path() / "tmp");
        ::setenv("TMPDIR", (tmp_.path() / "tmp").c_str(), 1);
        fs::create_directories(tmp_.path() / "work");
        fs::current_path(tmp_.path() / "work");
        // The prebuilt folder is only named here and not created; a case that wants one gets it
        // from CopyLibrary. Until then a search finds no prebuilt library.
        LocatorSettings().prebuiltDir = tmp_.path() / "prebuilt";
        LocatorSettings().sourceDir = tmp_.path() / "work" / "plugins";
        // ZZ is added to the listed plug-ins, so it may be compiled, but it has no source until a
        // case calls WritePluginSource.
        LocatorSettings().plugins.push_back(PluginFacts{"ZZ", "ZZ", false, {}, ""});
    }
    void TearDown() override
    {
        // The process has to leave the work folder before the destructor of tmp_ removes the tree
        // that holds it.
        fs::current_path(savedCwd_);
        if (hadTmp_)
            ::setenv("TMPDIR", savedTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        // SetVariable keeps no earlier values, so the variables are unset, not restored.
        for (const auto& name : variables_)
            ::unsetenv(name.c_str());
        LocatorSettings() = savedSettings_;
    }

    // Each name is remembered for TearDown, since the environment belongs to the whole process and
    // would otherwise reach later cases. Setting one name twice is harmless, as unsetting it again
    // does nothing.
    void SetVariable(const std::string& name, const std::string& value)
    {
        ::setenv(name.c_str(), value.c_str(), 1);
        variables_.push_back(name);
    }

    // Lists the direct entries of the private TMPDIR. An empty result means that a search left no
    // folder there, which is how the cases tell that nothing was compiled or linked.
    std::vector<fs::path> BuildFolders() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(tmp_.path() / "tmp"))
            found.push_back(entry.path());
        return found;
    }

    // A plug-in source in the locator's source folder (ZZ's by default).
    void WritePluginSource(const std::string& body, const std::string& token = "ZZ")
    {
        // The folder takes the token in lower case while the file keeps it as given, so "YY" is
        // written to yy/YYPlugin.cpp.
        std::string lower = token;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const fs::path dir = LocatorSettings().sourceDir / lower;
        fs::create_directories(dir);
        // The temporary stream is closed at the end of this statement, so the text is fully on
        // disk before a compiler can be started on it.
        std::ofstream(dir / (token + "Plugin.cpp")) << body;
    }

    // Declared first and so destroyed last, after tmp_ has removed its folder.
    DirectoryRestorer restore_;
    TempDir tmp_;
    PluginLocatorSettings savedSettings_;
    fs::path savedCwd_;
    bool hadTmp_ = false;
    std::string savedTmp_;
    std::vector<std::string> variables_;
};

// A complete plug-in kept as text, because the locator has to compile it while the test runs. Its
// exported entry point registers one object for the scheme "zz", which lets a case prove that the
// built library really loads.
const char* const kZzPlugin = R"(
#include "TavixNetPlugin.h"
#include <memory>
namespace {
class ZzPlugin final : public ITavixNetPlugin {
public:
    std::string GetName() const override { return "TavixNet-ZZ"; }
    std::string GetVersion() const override { return "1"; }
    std::vector<std::string> GetSupportedSchemes() const override { return {"zz"}; }
    TavixNetResult Initialize(const TavixNetConfig&) override { return TavixNetResult::Success(); }
    void Shutdown() override {}
};
}
TAVIXNET_PLUGIN_EXPORT void TavixNet_PluginInit(const TavixNetPluginHost* host)
{
    host->registerPlugin(std::make_shared<ZzPlugin>());
}
)";

TEST_F(PluginLocator, VariableLoadsTheNamedFileAndNotItsNeighbours)
{
    const fs::path shared = tmp_.path() / "shared";
    const fs::path named = shared / "loc-named.so";
    const fs::path neighbour = shared / "loc-neighbour.so";
    // Both copies come from the same fixture, so only their paths tell them apart when IsLoaded
    // asks about each.
    CopyLibrary(FIXTURE_BOTH, named);
    CopyLibrary(FIXTURE_BOTH, neighbour);
    SetVariable("TAVIXNET_LOCNAMED_PLUGIN_PATH", named.string());

    const fs::path found = FindOrBuild("LOCNAMED");
    ASSERT_FALSE(found.empty());
    // The result lies in another folder yet resolves to the named file, so it is a link in a
    // folder of its own. Whoever scans that folder cannot come upon loc-neighbour.so. The
    // comparison works because TempDir gives canonical paths.
    EXPECT_NE(found.parent_path(), shared);
    EXPECT_EQ(fs::canonical(found), named);
    // No group or other bit may be set: mode 0700 masked with 077 leaves 0, while 0755 would leave
    // 055.
    const auto mode = fs::status(found.parent_path()).permissions();
    EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    // The plug-in registers the scheme of its real file name.
    SetVariable("TAVIXNET_LOCNAMED2_PLUGIN_PATH", named.string());
    EXPECT_TRUE(LoadInto("LOCNAMED2", "loc-named"));
    EXPECT_TRUE(IsLoaded(named));
    EXPECT_FALSE(IsLoaded(neighbour));
    // The registry is shared by the whole process, so the fixture is taken out again under its
    // registered name, "fixture:loc-named.so".
    TavixNet_UnregisterPlugin(FixtureName(named));
}

TEST_F(PluginLocator, VariableIsReadInUpperCaseAndIgnoredWhenItNamesNothing)
{
    const fs::path lib = tmp_.path() / "loc-lower.so";
    CopyLibrary(FIXTURE_BOTH, lib);
    SetVariable("TAVIXNET_LOCLOWER_PLUGIN_PATH", lib.string());
    // The token "loclower" has to lead to TAVIXNET_LOCLOWER_PLUGIN_PATH, as variable names are
    // case-sensitive.
    EXPECT_EQ(fs::canonical(FindOrBuild("loclower")), lib);

    // The variable is set, but no file is at its path. The search must come back empty and, as the
    // count of one below shows, leave no folder behind.
    SetVariable("TAVIXNET_LOCMISSING_PLUGIN_PATH", (tmp_.path() / "nothing-here.so").string());
    EXPECT_TRUE(FindOrBuild("LOCMISSING").empty());
    EXPECT_TRUE(BuildFolders().size() == 1); // only the folder of the found library
}

TEST_F(PluginLocator, PrebuiltLibraryIsUsedOnlyForProtocolsWithAPrebuiltStep)
{
    // All three files exist, so the empty result for MQTT below comes from its rules and not from
    // a missing library.
    CopyLibrary(FIXTURE_BOTH, tmp_.path() / "prebuilt" / "tavixnet_ldap.so");
    CopyLibrary(FIXTURE_BOTH, tmp_.path() / "prebuilt" / "tavixnet_mqtt.so");
    CopyLibrary(FIXTURE_BOTH, tmp_.path() / "prebuilt" / "tavixnet_imap.so");
    EXPECT_EQ(FindOrBuild("LDAP"), tmp_.path() / "prebuilt" / "tavixnet_ldap.so");
    EXPECT_EQ(FindOrBuild("IMAP"), tmp_.path() / "prebuilt" / "tavixnet_imap.so");
    // With false as the second argument the prebuilt library is still found; POP3, which has no
    // copy in the folder, gives nothing.
    EXPECT_EQ(Locate("IMAP", false).library, tmp_.path() / "prebuilt" / "tavixnet_imap.so");
    // MQTT has no prebuilt step and no source in the (private) source folder.
    EXPECT_TRUE(FindOrBuild("MQTT").empty());
    EXPECT_TRUE(Locate("POP3", false).library.empty());
    // A prebuilt library is returned at its own path, so unlike a library named by a variable it
    // needs no private folder.
    EXPECT_TRUE(BuildFolders().empty());
}

TEST_F(PluginLocator, MissingSourceOrCompilerRunsNothing)
{
    // This runs before the source is written, so the missing source is what ends the search. The
    // next two searches have a source and fail on the compiler, given first as a path and then as
    // a bare name.
    EXPECT_TRUE(FindOrBuild("ZZ").empty());
    WritePluginSource(kZzPlugin);
    LocatorSettings().compiler = "/nonexistent/c++";
    EXPECT_TRUE(FindOrBuild("ZZ").empty());
    LocatorSettings().compiler = "no-such-compiler-driver";
    EXPECT_TRUE(FindOrBuild("ZZ").empty());
    // All three searches must end before a build folder is made.
    EXPECT_TRUE(BuildFolders().empty());
}

TEST_F(PluginLocator, CompilesWithoutAShellIntoFreshPrivateFolders)
{
    // Shell syntax in the working folder's path must stay plain text.
    const fs::path hostile = tmp_.path() / "a b;touch INJECTED;$(touch INJECTED2)`touch INJECTED3`'\"";
    fs::create_directories(hostile);
    // The working folder and the source folder both carry the shell characters, so the compile
    // meets them whichever of the two paths it uses.
    fs::current_path(hostile);
    LocatorSettings().sourceDir = hostile / "plugins";
    WritePluginSource(kZzPlugin);

    const fs::path first = FindOrBuild("ZZ");
    ASSERT_FALSE(first.empty());
    // The second search must compile again into another folder instead of handing back the first
    // result.
    const fs::path second = FindOrBuild("ZZ");
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first.parent_path(), second.parent_path());
    for (const auto& dir : {first.parent_path(), second.parent_path()}) {
        const auto mode = fs::status(dir).permissions();
        EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
        // Exactly one entry means that the library is alone in its folder, with no log or object
        // file left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
    // The whole private tree is searched, because a command run by accident could have created its
    // file in any working folder below it.
    for (const auto& entry : fs::recursive_directory_iterator(tmp_.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name != "INJECTED" && name != "INJECTED2" && name != "INJECTED3") << entry.path();
    }

    EXPECT_TRUE(LoadInto("ZZ", "zz"));
    // This pointer keeps the plug-in object alive past the unregistration at the end of the case.
    auto plugin = TavixNet_GetPlugin("zz");
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->GetName(), "TavixNet-ZZ");
    TavixNet_UnregisterPlugin("TavixNet-ZZ");
}

TEST_F(PluginLocator, FailedCompileYieldsNothing)
{
    // A source that exists but cannot compile gets past the checks for a missing source and
    // compiler, so the failure comes from the compiler itself.
    WritePluginSource("this is not C++\n");
    EXPECT_TRUE(FindOrBuild("ZZ").empty());
    EXPECT_FALSE(LoadInto("ZZ", "zz"));
}

TEST_F(PluginLocator, PluginTheListLacksIsNeitherCompiledNorTakenFromTheFolders)
{
    // A source and a library of its name are there, but the list does not name it.
    WritePluginSource(kZzPlugin, "YY");
    CopyLibrary(FIXTURE_BOTH, tmp_.path() / "prebuilt" / "tavixnet_yy.so");
    // YY has a source and a prebuilt library at the usual places, and the missing list entry alone
    // must rule out both.
    EXPECT_TRUE(FindOrBuild("YY").empty());
    EXPECT_TRUE(BuildFolders().empty());
    const PluginSearch search = Locate("YY");
    EXPECT_FALSE(search.listed);
    EXPECT_NE(search.looked.find("YY is not in plugins/plugins.txt"), std::string::npos) << search.looked;

    // Its variable still names a library for it.
    const fs::path named = tmp_.path() / "yy-named.so";
    CopyLibrary(FIXTURE_BOTH, named);
    // The variable is honoured without a list entry, so the same token that just gave nothing now
    // gives the named library.
    SetVariable("TAVIXNET_YY_PLUGIN_PATH", named.string());
    EXPECT_EQ(fs::canonical(FindOrBuild("YY")), named);
}

TEST_F(PluginLocator, NothingFoundSaysWhatWasLookedForAndWhere)
{
    const fs::path prebuilt = tmp_.path() / "prebuilt";
    const fs::path sources = LocatorSettings().sourceDir;
    // XX has a valid source but asks for a library that does not exist, so the build fails because
    // of that flag, and the message can suggest the package named in the last field.
    LocatorSettings().plugins.push_back(PluginFacts{"XX", "XX", false, {"-ltavix_no_such_library"}, "libxx-dev"});
    WritePluginSource(kZzPlugin, "XX");
    // Each text in said must occur somewhere in the search's report; their order is not checked.
    // The XX texts stop before and resume after the compiler's name, so the case does not depend
    // on which compiler is set.
    const struct {
        const char* token;
        std::vector<std::string> said;
    } cases[] = {
        {"LDAP",
         {"TAVIXNET_LDAP_PLUGIN_PATH is not set", "no " + (prebuilt / "tavixnet_ldap.so").string(),
          "no source " + (sources / "ldap" / "LdapPlugin.cpp").string()}},
        {"MQTT",
         {"TAVIXNET_MQTT_PLUGIN_PATH is not set", "no source " + (sources / "mqtt" / "MqttPlugin.cpp").string()}},
        {"XX",
         {"compiling " + (sources / "xx" / "XXPlugin.cpp").string() + " with ", " -ltavix_no_such_library failed",
          "(is libxx-dev installed?)"}},
    };
    for (const auto& c : cases) {
        const PluginSearch search = Locate(c.token);
        // A listed plug-in that cannot be found stays marked as listed, which is what separates a
        // skip from a failure in the netcheck case below.
        EXPECT_TRUE(search.listed) << c.token;
        EXPECT_TRUE(search.library.empty()) << c.token;
        for (const std::string& part : c.said)
            EXPECT_NE(search.looked.find(part), std::string::npos) << c.token << ": " << search.looked;
    }
}

// What a netcheck check makes of a search: a plug-in the list lacks fails it,
// a listed one that is not found here skips it, both saying why.
TEST_F(PluginLocator, NetcheckFailsACheckOfAnUnlistedPluginAndSkipsAMissingOne)
{
    // YY gets a source so that its failure can only come from the missing list entry.
    WritePluginSource(kZzPlugin, "YY");
    const struct {
        const char* token;
        bool failed;
        std::vector<std::string> said;
    } cases[] = {
        {"YY", true, {"FAIL ", "no plug-in YY in the plug-in list: ", "YY is not in plugins/plugins.txt"}},
        {"MQTT",
         false,
         {"SKIP: MQTT plug-in not found: TAVIXNET_MQTT_PLUGIN_PATH is not set; no source " +
          (LocatorSettings().sourceDir / "mqtt" / "MqttPlugin.cpp").string()}},
    };
    for (const auto& c : cases) {
        // The two flags are globals that outlive a check, so each row clears them first; otherwise
        // the YY failure would still show in the MQTT row.
        g_currentFailed = false;
        g_currentSkipped = false;
        ::testing::internal::CaptureStderr();
        const bool loaded = LoadForCheck(c.token, "scheme-of-the-case");
        // The capture ends before the expectations, so their own messages are not swallowed by it.
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(loaded) << c.token;
        EXPECT_EQ(g_currentFailed, c.failed) << c.token;
        // Just one of the two flags may be set: a failed check is not also skipped, and a skipped
        // one has not failed.
        EXPECT_EQ(g_currentSkipped, !c.failed) << c.token;
        for (const std::string& part : c.said)
            EXPECT_NE(said.find(part), std::string::npos) << said;
    }
    // Cleared once more so that the failure provoked here does not leak out of the case.
    g_currentFailed = false;
    g_currentSkipped = false;
}

// Without any setting of a test: the prebuilt folder and the staged sources
// beside this program, whatever the working folder.
TEST(PluginLocatorOfThisProgram, FindsPluginsFromWhereTheProgramIsNotFromTheWorkingFolder)
{
    // This case does not use the fixture, so the locator works with its default settings. Only the
    // working folder is changed, to an empty one.
    const TempDir elsewhere;
    const fs::path savedCwd = fs::current_path();
    fs::current_path(elsewhere.path());
    const fs::path prebuilt = FindOrBuild("SIP");
    const PluginSearch compiled = Locate("MQTT");
    // The old working folder is back before the first assertion can return early, and before
    // elsewhere is removed.
    fs::current_path(savedCwd);

    char buffer[4096];
    // The expected folder is worked out here from the program's own link, not asked of the
    // locator. The call adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    ASSERT_GT(n, 0);
    const fs::path programs = fs::path(std::string(buffer, static_cast<std::size_t>(n))).parent_path();
    EXPECT_EQ(prebuilt, programs / "Plugins" / "TavixNet" / "tavixnet_sip.so");
    // A run-time plug-in, compiled from the sources staged beside the program.
    EXPECT_FALSE(compiled.library.empty()) << compiled.looked;
}

} // namespace
