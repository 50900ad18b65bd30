// The registry under concurrent use: lookups, registrations, listings, folder
// changes and refreshes from several threads (run under ThreadSanitizer too).
#include "TavixNetPlugin.h"
#include "plugin_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace plugin_test;

namespace {

// Runs the plug-in registry from several threads at once and then checks that nothing was lost or
// done twice. CountingPlugin counts its shutdowns, so a plug-in dropped without a shutdown, or
// shut down twice, shows in the final tally. The first test lets writers, a reader and a folder
// changer race; the second lets several refreshes compete for the same libraries.
class CountingPlugin final : public ITavixNetPlugin {
public:
    CountingPlugin(std::string name, std::vector<std::string> schemes)
        : name_(std::move(name)), schemes_(std::move(schemes))
    { }
    std::string GetName() const override { return name_; }
    std::string GetVersion() const override { return "1"; }
    // Calls back into the registry, so registering would deadlock if a non-recursive lock were
    // held while the schemes are asked for. schemes_ must not be empty, since front() on an empty
    // vector is undefined.
    std::vector<std::string> GetSupportedSchemes() const override
    {
        // Plug-in code may look into the registry while it registers.
        (void)TavixNet_GetPlugin(schemes_.front());
        return schemes_;
    }
    TavixNetResult Initialize(const TavixNetConfig&) override { return TavixNetResult::Success(); }
    void Shutdown() override { ++shutdowns; }

    // Atomic because a replacement or removal can happen on any of the writer threads.
    std::atomic<int> shutdowns{0};

private:
    std::string name_;
    std::vector<std::string> schemes_;
};

TEST(PluginRegistryConcurrency, LookupsRaceRegistrationsSafely)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    // One list per writer, sized before the threads start, so push_back needs no lock. The lists
    // also keep each plug-in alive for the count at the end.
    std::vector<std::vector<std::shared_ptr<CountingPlugin>>> made(kThreads);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &made] {
            const std::string name = "conc-" + std::to_string(t % 2); // two threads per name
            for (int i = 0; i < kRounds; ++i) {
                auto p = std::make_shared<CountingPlugin>(name, std::vector<std::string>{"conc-shared", name});
                made[t].push_back(p);
                TavixNet_RegisterPlugin(p);
                if (i % 3 == 0)
                    TavixNet_UnregisterPlugin(name);
            }
        });
    }
    std::thread reader([&stop] {
        while (!stop) {
            // The capitals show that scheme lookup ignores case. The result may be null between a
            // removal and the next registration, and the shared pointer keeps the plug-in alive if
            // it is unregistered during use.
            auto p = TavixNet_GetPlugin("CONC-SHARED");
            if (p)
                (void)p->GetName();
            (void)TavixNet_GetSupportedSchemes();
            for (const auto& plugin : TavixNet_GetAllPlugins())
                (void)plugin->GetVersion();
        }
    });
    std::thread dirs([&stop] {
        int i = 0;
        const std::string previous = TavixNet_GetPluginDirectory();
        while (!stop) {
            // Folders that do not exist leave a refresh nothing to load, so the race is on the
            // folder setting itself.
            TavixNet_SetPluginDirectory("/nonexistent-conc-" + std::to_string(i++ % 4));
            (void)TavixNet_GetPluginDirectory();
            TavixNet_RefreshPlugins();
        }
        TavixNet_SetPluginDirectory(previous);
    });
    // The writers are joined before stop is set, so the reader and the folder changer keep running
    // for as long as registrations go on.
    for (auto& thread : threads)
        thread.join();
    stop = true;
    reader.join();
    dirs.join();

    // Round 299 registers without unregistering, since 299 % 3 is 2, so plug-ins are still
    // registered at this point and must leave before the shutdowns are counted.
    TavixNet_UnregisterPlugin("conc-0");
    TavixNet_UnregisterPlugin("conc-1");
    EXPECT_EQ(TavixNet_GetPlugin("conc-shared"), nullptr);
    EXPECT_EQ(TavixNet_GetPlugin("conc-0"), nullptr);
    // Every plug-in left the registry exactly once: replaced or unregistered.
    for (const auto& list : made) {
        for (const auto& p : list)
            EXPECT_EQ(p->shutdowns, 1);
    }
}

TEST(PluginRegistryConcurrency, ConcurrentRefreshesRunEachEntryPointOnce)
{
    DirectoryRestorer restore;
    plugin_test::TempDir dir;
    std::vector<fs::path> libs;
    for (int i = 0; i < 6; ++i) {
        // Each copy has its own file name and so its own scheme, plug-in name and call counters.
        libs.push_back(dir.path() / ("conc-lib" + std::to_string(i) + ".so"));
        CopyLibrary(FIXTURE_BOTH, libs.back());
    }
    TavixNet_SetPluginDirectory(dir.path().string());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] { TavixNet_RefreshPlugins(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& lib : libs) {
        EXPECT_EQ(InitCalls(lib), 1) << lib;
        EXPECT_NE(TavixNet_GetPlugin(FixtureScheme(lib)), nullptr);
        TavixNet_UnregisterPlugin(FixtureName(lib));
    }
}

} // namespace
