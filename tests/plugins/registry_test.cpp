// Registration, lookup, replacement and unregistration without plug-in libraries.
#include "TavixNetPlugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A plug-in that lives in the test program itself. Its public switches make a single callback
// throw or call back into the registry, and its counter shows how often the registry shut it down.
class TestPlugin : public ITavixNetPlugin {
public:
    TestPlugin(std::string name, std::vector<std::string> schemes)
        : name_(std::move(name)), schemes_(std::move(schemes))
    { }
    std::string GetName() const override
    {
        if (throwInName)
            throw std::runtime_error("name failed");
        return name_;
    }
    std::string GetVersion() const override { return "1"; }
    std::vector<std::string> GetSupportedSchemes() const override
    {
        if (throwInSchemes)
            throw std::runtime_error("schemes failed");
        // The hook runs while the registry is asking for the schemes, so a test can act in the
        // middle of a registration. An empty function counts as false and is passed over.
        if (duringSchemes)
            duringSchemes();
        return schemes_;
    }
    TavixNetResult Initialize(const TavixNetConfig&) override { return TavixNetResult::Success(); }
    void Shutdown() override
    {
        // Counted before the throw, so a shutdown that fails still shows as having run.
        ++shutdowns;
        if (throwInShutdown)
            throw std::runtime_error("shutdown failed");
    }

    std::atomic<int> shutdowns{0};
    bool throwInName = false;
    bool throwInSchemes = false;
    bool throwInShutdown = false;
    std::function<void()> duringSchemes;

private:
    std::string name_;
    std::vector<std::string> schemes_;
};

std::shared_ptr<TestPlugin> Make(const std::string& name, std::vector<std::string> schemes)
{
    return std::make_shared<TestPlugin>(name, std::move(schemes));
}

// Asks every registered plug-in for its name, so a result of 2 would mean that a replacement left
// the old entry behind. It also means that a plug-in whose GetName throws would make this helper
// throw.
int CountNamed(const std::string& name)
{
    int count = 0;
    for (const auto& plugin : TavixNet_GetAllPlugins())
        count += plugin->GetName() == name ? 1 : 0;
    return count;
}

bool Contains(const std::vector<std::string>& list, const std::string& text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

TEST(PluginRegistry, LookupFoldsAsciiLettersOnly)
{
    // The second scheme holds a two-byte UTF-8 letter. Only the ASCII letters around it may be
    // folded, so the lookup with a final X succeeds, while the lower-case form of the letter
    // itself, \xC3\xA4, is a different scheme.
    auto p = Make("reg-case", {"Reg-CASE", "reg-\xC3\x84x"});
    TavixNet_RegisterPlugin(p);
    EXPECT_EQ(TavixNet_GetPlugin("reg-case"), p);
    EXPECT_EQ(TavixNet_GetPlugin("REG-Case"), p);
    // Bytes outside A-Z stay as they are, on both sides.
    EXPECT_EQ(TavixNet_GetPlugin("REG-\xC3\x84X"), p);
    EXPECT_EQ(TavixNet_GetPlugin("reg-\xC3\xA4x"), nullptr);
    // A bare scheme: neither trimmed nor cut at "://".
    EXPECT_EQ(TavixNet_GetPlugin("reg-case://"), nullptr);
    EXPECT_EQ(TavixNet_GetPlugin(" reg-case"), nullptr);
    // The list shows the folded spelling and not the one the plug-in gave.
    EXPECT_TRUE(Contains(TavixNet_GetSupportedSchemes(), "reg-case"));
    EXPECT_FALSE(Contains(TavixNet_GetSupportedSchemes(), "Reg-CASE"));
    TavixNet_UnregisterPlugin("reg-case");
    EXPECT_EQ(TavixNet_GetPlugin("reg-case"), nullptr);
}

TEST(PluginRegistry, SupportedSchemesAreSortedUniqueAndKeepCoreSchemes)
{
    // HTTP folds to a core scheme that is listed already, so it must not appear a second time.
    auto p = Make("reg-core", {"HTTP", "zz-reg-core"});
    TavixNet_RegisterPlugin(p);
    auto schemes = TavixNet_GetSupportedSchemes();
    EXPECT_TRUE(std::is_sorted(schemes.begin(), schemes.end()));
    // In a sorted list equal entries are neighbours, so finding no equal pair proves that there
    // are no duplicates.
    EXPECT_EQ(std::adjacent_find(schemes.begin(), schemes.end()), schemes.end());
    for (const char* core : {"dns", "ftp", "ftps", "http", "https", "sftp", "tcp", "tls", "udp", "ws", "wss"})
        EXPECT_TRUE(Contains(schemes, core)) << core;
    EXPECT_EQ(TavixNet_GetPlugin("http"), p);
    TavixNet_UnregisterPlugin("reg-core");
    // The plug-in's claim on http goes with it, while the scheme stays listed because it is a core
    // scheme.
    EXPECT_EQ(TavixNet_GetPlugin("http"), nullptr);
    EXPECT_TRUE(Contains(TavixNet_GetSupportedSchemes(), "http"));
}

TEST(PluginRegistry, NullAndNamelessPluginsChangeNothing)
{
    // The state is compared with what was there before, not with fixed numbers, since other
    // plug-ins may be registered in this process.
    const auto before = TavixNet_GetSupportedSchemes();
    const auto count = TavixNet_GetAllPlugins().size();
    TavixNet_RegisterPlugin(nullptr);
    // An empty name makes the registry turn the whole plug-in away, including its otherwise usable
    // scheme.
    TavixNet_RegisterPlugin(Make("", {"reg-nameless"}));
    EXPECT_EQ(TavixNet_GetPlugin("reg-nameless"), nullptr);
    EXPECT_EQ(TavixNet_GetSupportedSchemes(), before);
    EXPECT_EQ(TavixNet_GetAllPlugins().size(), count);
}

TEST(PluginRegistry, PluginWithoutSchemesIsListedButServesNothing)
{
    auto p = Make("reg-noschemes", {});
    TavixNet_RegisterPlugin(p);
    EXPECT_EQ(CountNamed("reg-noschemes"), 1);
    TavixNet_UnregisterPlugin("reg-noschemes");
    EXPECT_EQ(CountNamed("reg-noschemes"), 0);
    // Shutdown is due for a removed plug-in even when it never served a scheme.
    EXPECT_EQ(p->shutdowns, 1);
}

// Each row: what happens, then how often each plug-in was shut down.
TEST(PluginRegistry, ShutdownRunsOncePerRemoval)
{
    // The steps receive two different objects with the same name and scheme, so a row can tell
    // registering one object again from replacing it by another.
    struct Row {
        const char* what;
        std::function<void(const std::shared_ptr<TestPlugin>&, const std::shared_ptr<TestPlugin>&)> steps;
        int firstShutdowns;
        int secondShutdowns;
    };
    const std::vector<Row> rows = {
        {"unregister twice",
         [](auto& a, auto&) {
             TavixNet_RegisterPlugin(a);
             TavixNet_UnregisterPlugin("reg-once");
             TavixNet_UnregisterPlugin("reg-once");
         },
         1, 0},
        {"same object registered twice, then unregistered",
         [](auto& a, auto&) {
             // Registering the same object again must not count as replacing it, or the shutdown
             // would run while it is still in use and the total would be 2.
             TavixNet_RegisterPlugin(a);
             TavixNet_RegisterPlugin(a);
             TavixNet_UnregisterPlugin("reg-once");
         },
         1, 0},
        {"replaced by another object, then unregistered",
         [](auto& a, auto& b) {
             TavixNet_RegisterPlugin(a);
             // The first object is shut down here, when the second takes over its name; the second
             // is shut down by the unregistration, which gives 1 and 1.
             TavixNet_RegisterPlugin(b);
             TavixNet_UnregisterPlugin("reg-once");
         },
         1, 1},
        {"name in other letter case is not unregistered",
         [](auto& a, auto&) {
             TavixNet_RegisterPlugin(a);
             // Names are compared exactly, unlike schemes, and a shortened name does not match
             // either.
             TavixNet_UnregisterPlugin("REG-ONCE");
             TavixNet_UnregisterPlugin("reg-onc");
         },
         0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // New objects for each row start the counters at zero.
        auto first = Make("reg-once", {"reg-once"});
        auto second = Make("reg-once", {"reg-once"});
        row.steps(first, second);
        EXPECT_EQ(first->shutdowns, row.firstShutdowns);
        EXPECT_EQ(second->shutdowns, row.secondShutdowns);
        // Comes after the counts are checked, because the last row leaves its plug-in registered
        // and this removal shuts it down too.
        TavixNet_UnregisterPlugin("reg-once");
    }
}

TEST(PluginRegistry, ReplacementDropsStaleSchemesOfTheReplacedPlugin)
{
    auto first = Make("reg-replace", {"reg-r1", "reg-r2"});
    // The replacement offers only reg-r1, so reg-r2 must disappear and not go on pointing to the
    // old object.
    auto second = Make("reg-replace", {"reg-r1"});
    TavixNet_RegisterPlugin(first);
    TavixNet_RegisterPlugin(second);
    EXPECT_EQ(TavixNet_GetPlugin("reg-r1"), second);
    EXPECT_EQ(TavixNet_GetPlugin("reg-r2"), nullptr);
    EXPECT_FALSE(Contains(TavixNet_GetSupportedSchemes(), "reg-r2"));
    EXPECT_EQ(CountNamed("reg-replace"), 1);
    EXPECT_EQ(first->shutdowns, 1);
    // Nothing holds the replaced plug-in but this test.
    EXPECT_EQ(first.use_count(), 1);
    TavixNet_UnregisterPlugin("reg-replace");
}

TEST(PluginRegistry, LaterClaimOfASchemeWins)
{
    auto early = Make("reg-early", {"reg-shared"});
    auto late = Make("reg-late", {"reg-shared"});
    TavixNet_RegisterPlugin(early);
    TavixNet_RegisterPlugin(late);
    EXPECT_EQ(TavixNet_GetPlugin("reg-shared"), late);
    // Removing the early plug-in must leave the scheme alone, since by then it belongs to the late
    // one.
    TavixNet_UnregisterPlugin("reg-early");
    EXPECT_EQ(TavixNet_GetPlugin("reg-shared"), late);
    // Registering again renews the claim, so the scheme passes back to the early plug-in. When
    // that is removed the scheme is free: it does not fall back to the late one, although that is
    // still registered.
    TavixNet_RegisterPlugin(early);
    TavixNet_UnregisterPlugin("reg-early");
    EXPECT_EQ(TavixNet_GetPlugin("reg-shared"), nullptr); // the early one had taken it back
    TavixNet_RegisterPlugin(early);
    // The late plug-in was never removed, yet registering it again is enough to take the scheme
    // from the early one.
    TavixNet_RegisterPlugin(late);
    TavixNet_UnregisterPlugin("reg-late");
    EXPECT_EQ(TavixNet_GetPlugin("reg-shared"), nullptr);
    // The early plug-in remains listed while serving nothing, so it still has to be unregistered.
    EXPECT_EQ(CountNamed("reg-early"), 1);
    TavixNet_UnregisterPlugin("reg-early");
}

TEST(PluginRegistry, LookupKeepsAnUnregisteredPluginAlive)
{
    std::weak_ptr<TestPlugin> weak;
    std::shared_ptr<ITavixNetPlugin> held;
    {
        // The inner block ends the test's own reference. After the unregistration only the
        // looked-up pointer can keep the object alive, and the weak pointer expires once that is
        // reset, which proves that the registry kept no reference.
        auto p = Make("reg-alive", {"reg-alive"});
        weak = p;
        TavixNet_RegisterPlugin(p);
        held = TavixNet_GetPlugin("reg-alive");
    }
    TavixNet_UnregisterPlugin("reg-alive");
    EXPECT_FALSE(weak.expired());
    held.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(PluginRegistry, PluginCodeMayUseTheRegistryWhileRegistering)
{
    auto p = Make("reg-reentrant", {"reg-reentrant"});
    bool looked = false;
    // The hook calls the registry from inside a registration. If the registry held a plain mutex
    // while asking for schemes, this would hang. The results are ignored, as only coming back
    // matters.
    p->duringSchemes = [&looked] {
        looked = true;
        (void)TavixNet_GetPlugin("reg-reentrant");
        (void)TavixNet_GetSupportedSchemes();
    };
    TavixNet_RegisterPlugin(p);
    EXPECT_TRUE(looked);
    EXPECT_EQ(TavixNet_GetPlugin("reg-reentrant"), p);
    TavixNet_UnregisterPlugin("reg-reentrant");
}

TEST(PluginRegistry, ExceptionsOfPluginCodeReachTheCallerAndLeaveNoHalfState)
{
    auto badName = Make("reg-badname", {"reg-badname"});
    // GetName is the first thing to fail here, so nothing is registered and nothing has to be
    // removed afterwards.
    badName->throwInName = true;
    EXPECT_THROW(TavixNet_RegisterPlugin(badName), std::runtime_error);
    EXPECT_EQ(TavixNet_GetPlugin("reg-badname"), nullptr);

    auto badSchemes = Make("reg-badschemes", {"reg-badschemes"});
    badSchemes->throwInSchemes = true;
    EXPECT_THROW(TavixNet_RegisterPlugin(badSchemes), std::runtime_error);
    // This count calls GetName on all entries, so it would throw if the plug-in with the bad name
    // had been left in the registry.
    EXPECT_EQ(CountNamed("reg-badschemes"), 0);

    auto badShutdown = Make("reg-badshutdown", {"reg-badshutdown"});
    badShutdown->throwInShutdown = true;
    TavixNet_RegisterPlugin(badShutdown);
    // The exception reaches the caller, but the entry, its scheme and the registry's reference
    // must already be gone, as the next three checks show.
    EXPECT_THROW(TavixNet_UnregisterPlugin("reg-badshutdown"), std::runtime_error);
    EXPECT_EQ(TavixNet_GetPlugin("reg-badshutdown"), nullptr);
    EXPECT_EQ(CountNamed("reg-badshutdown"), 0);
    EXPECT_EQ(badShutdown.use_count(), 1);
}

TEST(PluginRegistry, DefaultDirectoryIsBesideTheExecutable)
{
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    // readlink writes no terminating zero, so the returned length marks the end of the path.
    const std::filesystem::path exe(std::string(buffer, static_cast<std::size_t>(n)));
    // Nothing in this program sets the directory before this test's first read
    // except tests that put it back.
    EXPECT_EQ(TavixNet_GetPluginDirectory(), (exe.parent_path() / "Plugins" / "TavixNet").string());
}

TEST(PluginRegistry, DirectoryRoundTripsAnyString)
{
    const std::string previous = TavixNet_GetPluginDirectory();
    // The folder is returned just as it was set: a relative path is not made absolute, and an
    // empty one is not replaced by the default.
    for (const std::string dir : {"/tmp/some-plugin-dir", "", "relative/dir", "with space/\xC3\xA9"}) {
        TavixNet_SetPluginDirectory(dir);
        EXPECT_EQ(TavixNet_GetPluginDirectory(), dir);
    }
    TavixNet_SetPluginDirectory("");
    TavixNet_RefreshPlugins(); // the empty folder scans nothing
    // The directory is one setting for the whole process, so the earlier value is put back for the
    // tests that follow.
    TavixNet_SetPluginDirectory(previous);
}

} // namespace
