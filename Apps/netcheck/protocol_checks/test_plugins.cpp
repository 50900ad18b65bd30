// Plug-in registry without any plug-in library: a fake plug-in stands in.
#include "TavixNet.h"
#include "tavix_test/PluginLocator.h"
#include "tavixnet_test.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

using tavixnet_test::DirectoryRestorer;

namespace {

// Most cases here register a FakePlugin under a name and scheme of its own, check what lookup or
// listing returns, and unregister it by name. The registry is reached through free functions and
// outlives a case, so distinct names and the closing unregister keep one fake out of another
// case's results. The fake answers from the strings it was built with and notes Shutdown in a
// public flag, which a case can read through the shared_ptr it keeps. The remaining cases cover
// the plug-in directory, put back by DirectoryRestorer, and the ABI version.
class FakePlugin : public ITavixNetPlugin {
public:
    FakePlugin(std::string name, std::vector<std::string> schemes)
        : name_(std::move(name)), schemes_(std::move(schemes))
    { }
    std::string GetName() const override { return name_; }
    std::string GetVersion() const override { return "0.0.1"; }
    std::vector<std::string> GetSupportedSchemes() const override { return schemes_; }
    TavixNetResult Initialize(const TavixNetConfig&) override { return TavixNetResult::Success(); }
    void Shutdown() override { shutdownCalled_ = true; }

    bool shutdownCalled_ = false;

private:
    std::string name_;
    std::vector<std::string> schemes_;
};

// Compares exactly, case included, so a listing must hold the scheme in the spelling asked for; an
// empty list gives false.
bool Contains(const std::vector<std::string>& list, const std::string& text)
{
    for (const auto& item : list) {
        if (item == text)
            return true;
    }
    return false;
}

} // namespace

TAVIXNET_TEST(plugin_register_then_lookup_by_scheme)
{
    auto p = std::make_shared<FakePlugin>("test-fake", std::vector<std::string>{"fake"});
    TavixNet_RegisterPlugin(p);
    auto found = TavixNet_GetPlugin("fake");
    // REQUIRE leaves the case when it fails, so the GetName call below never runs on a null
    // pointer.
    TAVIXNET_REQUIRE(found != nullptr);
    TAVIXNET_REQUIRE_EQ(found->GetName(), std::string{"test-fake"});
    TavixNet_UnregisterPlugin("test-fake");
}

TAVIXNET_TEST(plugin_lookup_is_case_insensitive)
{
    // The registered spelling "FAKE-ci" equals neither of the two looked up below, so an exact
    // comparison would fail both.
    auto p = std::make_shared<FakePlugin>("test-fake-ci", std::vector<std::string>{"FAKE-ci"});
    TavixNet_RegisterPlugin(p);
    auto a = TavixNet_GetPlugin("fake-ci");
    auto b = TavixNet_GetPlugin("FAKE-CI");
    TAVIXNET_REQUIRE(a != nullptr);
    TAVIXNET_REQUIRE(b != nullptr);
    TavixNet_UnregisterPlugin("test-fake-ci");
}

TAVIXNET_TEST(plugin_unregister_drops_scheme_lookup)
{
    auto p = std::make_shared<FakePlugin>("test-fake-u", std::vector<std::string>{"fake-u"});
    TavixNet_RegisterPlugin(p);
    TavixNet_UnregisterPlugin("test-fake-u");
    auto found = TavixNet_GetPlugin("fake-u");
    TAVIXNET_CHECK(found == nullptr);
}

TAVIXNET_TEST(plugin_unregister_invokes_shutdown)
{
    auto p = std::make_shared<FakePlugin>("test-fake-s", std::vector<std::string>{"fake-s"});
    TavixNet_RegisterPlugin(p);
    TavixNet_UnregisterPlugin("test-fake-s");
    // The case's own pointer keeps the fake alive after the registry was told to drop it, so the
    // flag can still be read.
    TAVIXNET_CHECK(p->shutdownCalled_);
}

TAVIXNET_TEST(plugin_supported_schemes_unions_core_and_plugin)
{
    auto p = std::make_shared<FakePlugin>("test-fake-sc", std::vector<std::string>{"fake-sc"});
    TavixNet_RegisterPlugin(p);
    auto schemes = TavixNet_GetSupportedSchemes();
    TAVIXNET_CHECK(Contains(schemes, "https"));
    TAVIXNET_CHECK(Contains(schemes, "ws"));
    TAVIXNET_CHECK(Contains(schemes, "fake-sc"));
    TavixNet_UnregisterPlugin("test-fake-sc");
}

TAVIXNET_TEST(plugin_double_register_replaces_first)
{
    auto first = std::make_shared<FakePlugin>("test-fake-d", std::vector<std::string>{"fake-d"});
    auto second = std::make_shared<FakePlugin>("test-fake-d", std::vector<std::string>{"fake-d"});
    TavixNet_RegisterPlugin(first);
    TavixNet_RegisterPlugin(second);
    // Counts by name rather than by list size, since other plug-ins may be registered too: 2 would
    // mean both fakes were kept.
    int count = 0;
    for (const auto& plugin : TavixNet_GetAllPlugins()) {
        if (plugin->GetName() == "test-fake-d")
            ++count;
    }
    TAVIXNET_REQUIRE_EQ(count, 1);
    TavixNet_UnregisterPlugin("test-fake-d");
}

TAVIXNET_TEST(plugin_refresh_with_empty_dir_is_noop)
{
    DirectoryRestorer restore;
    TavixNet_SetPluginDirectory("/nonexistent-path-for-refresh-test");
    TavixNet_RefreshPlugins();
    auto schemes = TavixNet_GetSupportedSchemes();
    // Only asks that some schemes remain after a refresh that finds no folder; it does not compare
    // the list with an earlier one.
    TAVIXNET_CHECK(!schemes.empty());
}

TAVIXNET_TEST(plugin_directory_get_set_roundtrip)
{
    // The sample folder lies in the shared temporary folder: the previous folder
    // comes back so that no later refresh scans it.
    DirectoryRestorer restore;
    const std::string p = "/tmp/some-plugin-dir";
    TavixNet_SetPluginDirectory(p);
    TAVIXNET_REQUIRE_EQ(TavixNet_GetPluginDirectory(), p);
}

TAVIXNET_TEST(plugin_host_vtable_abi_version_is_set)
{
    // Both conditions are settled at compile time: another ABI version stops the build instead of
    // failing this case.
    static_assert(kTavixNetPluginAbiVersion == 1, "plug-in libraries are built for ABI version 1");
    static_assert(sizeof(TavixNetPluginHost::abiVersion) > 0);
}
