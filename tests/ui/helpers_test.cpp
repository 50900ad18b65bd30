// Paths, URLs and text conversions of the layer.
#include "UiTestUtil.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tavix_test/TempDir.h"

namespace {

using namespace tc_test;

TEST(UiHelpers, NormalizePath)
{
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c :
         {Case{"", ""}, Case{"/a/b/../c", "/a/c"}, Case{"/a//b/./c", "/a/b/c"},
          Case{"res/media/icons/x.svg", "res/media/icons/x.svg"}, Case{"C:\\dir\\sub\\..\\f", "C:/dir/f"},
          Case{"/opt/app/resources/media/appicon/TavixFiler.png", "/opt/app/resources/media/appicon/TavixFiler.png"}}) {
        EXPECT_EQ(T::NormalizePath(c.in), c.out) << c.in;
    }
}

TEST(UiHelpers, ResourcesFolderIsNextToTheExecutable)
{
    const std::string dir = T::GetResourcesDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    char exe[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string exeDir = std::filesystem::path(exe).parent_path().string();
    EXPECT_EQ(dir, exeDir + "/resources/");
}

TEST(UiHelpers, Utf8ToWide)
{
    EXPECT_EQ(T::Utf8ToWide("abc"), L"abc");
    EXPECT_EQ(T::Utf8ToWide("\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80"),
              std::wstring({L'\u00e9', L'\u2014', static_cast<wchar_t>(0x1f600)}));
    EXPECT_EQ(T::Utf8ToWide("a\xff"
                            "b"),
              std::wstring({L'a', static_cast<wchar_t>(0xfffd), L'b'}));
    EXPECT_EQ(T::Utf8ToWide("\xc0\xaf"), std::wstring(2, static_cast<wchar_t>(0xfffd))); // overlong '/'
}

TEST(UiHelpers, OnlyWebUrlsAreOpened)
{
    for (const char* bad :
         {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/x", "http://", "https://exa mple.org",
          "http://example.org/\n", "xhttp://example.org", "", "http:///path", "; rm -rf /"}) {
        EXPECT_FALSE(T::IsOpenableURL(bad)) << bad;
        EXPECT_FALSE(T::OpenURL(bad)) << bad;
    }
    for (const char* good :
         {"http://127.0.0.1:17995/callback", "https://example.org/a?b=c&d=$(x)", "HTTPS://Example.org"}) {
        EXPECT_TRUE(T::IsOpenableURL(good)) << good;
    }
}

// The desktop's handler for https (a .desktop file in the test's private data
// folder) is started with the URL as one argument, also when a worker thread
// asks, and never through a shell.
TEST(UiHelpers, OpenUrlStartsTheDesktopHandlerFromAnyThread)
{
    tavix_test_ui::App();
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(dataHome && configHome);
    tavix_test::TempDir out;
    const std::string record = out.File("args.txt");
    // The handler copies its arguments into a file, one per line.
    const std::string script = out.Write("handler.sh",
                                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record +
                                             ".tmp\" && mv \"" + record + ".tmp\" \"" + record + "\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(std::string(dataHome) + "/applications");
    {
        std::ofstream desktop(std::string(dataHome) + "/applications/tavix-test-browser.desktop");
        desktop << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script
                << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream mimeapps(std::string(configHome) + "/mimeapps.list");
        mimeapps << "[Default Applications]\nx-scheme-handler/https=tavix-test-browser.desktop\n"
                    "x-scheme-handler/http=tavix-test-browser.desktop\n";
    }
    const std::string url = "https://example.org/authorize?state=a b;c&x=$(id)";
    const std::string encoded = "https://example.org/authorize?state=a%20b;c&x=$(id)";
    bool accepted = false;
    std::thread worker([&] { accepted = T::OpenURL(encoded); });
    worker.join();
    EXPECT_TRUE(accepted);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return std::filesystem::exists(record); }, std::chrono::seconds(10)));
    auto text = tavix_test::ReadFile(record);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, encoded + "\n");
    (void)url;
}

} // namespace
