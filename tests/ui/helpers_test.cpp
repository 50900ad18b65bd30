// Paths, URLs, text conversions and colours of the layer.
#include "UiTestUtil.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tavix_test/TempDir.h"

namespace {

using namespace tc_test;

// The expected results show the rules: ".." removes the name before it, "." and doubled slashes
// vanish, and backslashes become forward slashes while the drive letter stays, so
// "C:\dir\sub\..\f" gives "C:/dir/f". A relative path stays relative, and a path that is already
// normal comes back unchanged.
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
    // The trailing slash is part of the contract: a file name can be appended to the result as it
    // is.
    EXPECT_EQ(dir.back(), '/');
    char exe[4096] = {};
    // readlink does not write a terminating zero. The buffer starts zeroed and one byte is held
    // back from the size, so the result is still a valid C string.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string exeDir = std::filesystem::path(exe).parent_path().string();
    EXPECT_EQ(dir, exeDir + "/resources/");
}

TEST(UiHelpers, Utf8ToWide)
{
    EXPECT_EQ(T::Utf8ToWide("abc"), L"abc");
    // Sequences of two, three and four bytes. The last one fits a single element because wchar_t
    // has 32 bits on Linux; with 16 bits it would need a surrogate pair.
    EXPECT_EQ(T::Utf8ToWide("\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80"),
              std::wstring({L'\u00e9', L'\u2014', static_cast<wchar_t>(0x1f600)}));
    // The literal is split because a hex escape takes every hex digit that follows, so "\xffb"
    // would be read as one escape. The invalid byte turns into one U+FFFD and the 'b' after it
    // survives.
    EXPECT_EQ(T::Utf8ToWide("a\xff"
                            "b"),
              std::wstring({L'a', static_cast<wchar_t>(0xfffd), L'b'}));
    // Each of the two bytes gives its own replacement character, so the pair is not decoded to a
    // slash.
    EXPECT_EQ(T::Utf8ToWide("\xc0\xaf"), std::wstring(2, static_cast<wchar_t>(0xfffd))); // overlong '/'
}

TEST(UiHelpers, OnlyWebUrlsAreOpened)
{
    for (const char* bad :
         {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/x", "http://", "https://exa mple.org",
          "http://example.org/\n", "xhttp://example.org", "", "http:///path", "; rm -rf /"}) {
        EXPECT_FALSE(T::IsOpenableURL(bad)) << bad;
        // OpenURL has to refuse these by itself, so a caller that skips IsOpenableURL starts
        // nothing either.
        EXPECT_FALSE(T::OpenURL(bad)) << bad;
    }
    for (const char* good :
         {"http://127.0.0.1:17995/callback", "https://example.org/a?b=c&d=$(x)", "HTTPS://Example.org"}) {
        // Here just the predicate is asked, since OpenURL would start a handler for real. The
        // scheme is matched without regard to case, and "$(x)" in a query is no reason to refuse.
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
    // Both folders are needed below, and building a std::string from a null pointer is undefined,
    // so the test stops here if either is unset.
    ASSERT_TRUE(dataHome && configHome);
    tavix_test::TempDir out;
    const std::string record = out.File("args.txt");
    // The handler copies its arguments into a file, one per line.
    const std::string script = out.Write("handler.sh",
                                         "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record +
                                             ".tmp\" && mv \"" + record + ".tmp\" \"" + record + "\"\n");
    // The desktop entry names the script itself as its program, so the file needs the execute
    // permission.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(std::string(dataHome) + "/applications");
    {
        // The inner scope closes both streams, so the entry and the defaults list are on disk
        // before the URL is opened.
        std::ofstream desktop(std::string(dataHome) + "/applications/tavix-test-browser.desktop");
        desktop << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script
                << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        // The list makes the test's entry the default for both schemes, so a browser installed on
        // the machine is not chosen instead.
        std::ofstream mimeapps(std::string(configHome) + "/mimeapps.list");
        mimeapps << "[Default Applications]\nx-scheme-handler/https=tavix-test-browser.desktop\n"
                    "x-scheme-handler/http=tavix-test-browser.desktop\n";
    }
    const std::string url = "https://example.org/authorize?state=a b;c&x=$(id)";
    // A shell would split this at ';' and '&' and run "$(id)". If these characters arrive
    // unchanged, no shell has read the URL.
    const std::string encoded = "https://example.org/authorize?state=a%20b;c&x=$(id)";
    bool accepted = false;
    std::thread worker([&] { accepted = T::OpenURL(encoded); });
    // Joining before the read of `accepted` orders the two threads, so a plain bool is enough.
    worker.join();
    EXPECT_TRUE(accepted);
    // The handler is a process of its own and finishes later. It writes to a ".tmp" file and
    // renames that, so once `record` exists its content is complete.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return std::filesystem::exists(record); }, std::chrono::seconds(10)));
    auto text = tavix_test::ReadFile(record);
    ASSERT_TRUE(text);
    // One line means one argument; a URL split at some character would give several.
    EXPECT_EQ(*text, encoded + "\n");
    (void)url;
}

} // namespace

// A colour drawn faint over another is what the eye sees of the two.
TEST(UiHelpers, ColorOverMixesByOpacity)
{
    struct Case {
        T::Color color;
        double opacity;
        T::Color under, seen;
    };
    // Red at opacity 0.5 over blue gives 127.5 in both channels, rounded to 128. In the third case
    // the colour's own alpha counts as well: 200 * 128 / 255 is about 100.4, so 100.
    for (const Case& c : {Case{{255, 0, 0, 255}, 1.0, {0, 0, 255, 255}, {255, 0, 0, 255}},
                          Case{{255, 0, 0, 255}, 0.5, {0, 0, 255, 255}, {128, 0, 128, 255}},
                          Case{{200, 100, 0, 128}, 1.0, {0, 0, 0, 255}, {100, 50, 0, 255}},
                          Case{{10, 20, 30, 255}, 0.0, {40, 50, 60, 255}, {40, 50, 60, 255}}}) {
        const T::Color seen = T::ColorOver(c.color, c.opacity, c.under);
        EXPECT_EQ(std::vector<int>({seen.r, seen.g, seen.b, seen.a}),
                  std::vector<int>({c.seen.r, c.seen.g, c.seen.b, c.seen.a}));
    }
}

// Over the whole colour space, drawn whole or faint over a light or dark
// backdrop: both labels reach the contrast asked for; the surface keeps its
// colour wherever black or white reaches it, and is moved only where neither
// does (a middle lightness under 7:1).
TEST(UiHelpers, LabelsKeepTheirContrastOnAnySurface)
{
    const T::Color text{33, 33, 36, 255};
    const T::Color muted{174, 174, 179, 255};
    // Counts the surfaces that had to change, so the test cannot pass without having met that
    // case.
    int moved = 0;
    for (const double minimum : {4.5, 7.0}) {
        for (int hue = 0; hue < 360; hue += 30) {
            for (const double saturation : {0.0, 0.35, 1.0}) {
                for (int value = 0; value <= 10; ++value) {
                    for (const double opacity : {1.0, 0.55}) {
                        for (const T::Color under : {T::Color{255, 255, 255, 255}, T::Color{45, 45, 45, 255}}) {
                            const T::Color surface =
                                T::ColorOver(T::ColorFromHsv(hue, saturation, value / 10.0), opacity, under);
                            // SurfaceForLabels receives pointers and may change both label
                            // colours, so each surface starts with fresh copies of `text` and
                            // `muted`.
                            T::Color name = text;
                            T::Color size = muted;
                            const T::Color drawn = T::SurfaceForLabels(surface, {&name, &size}, minimum);
                            const std::string where = "hue " + std::to_string(hue) + " s " +
                                std::to_string(saturation) + " v " + std::to_string(value) + " min " +
                                std::to_string(minimum);
                            EXPECT_GE(T::ContrastRatio(name, drawn), minimum) << where;
                            EXPECT_GE(T::ContrastRatio(size, drawn), minimum) << where;
                            // Black and white are the extremes of contrast: where neither reaches
                            // the minimum on this surface, no other label colour does.
                            const bool reachable = std::max(T::ContrastRatio(surface, {0, 0, 0, 255}),
                                                            T::ContrastRatio(surface, {255, 255, 255, 255})) >= minimum;
                            const bool same = drawn.r == surface.r && drawn.g == surface.g && drawn.b == surface.b;
                            // The equality checks both directions: a surface moved without need
                            // fails just as one kept where no label could be read.
                            EXPECT_EQ(same, reachable) << where;
                            moved += same ? 0 : 1;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(moved, 0) << "no surface of middle lightness was met";
}
