// Paths, URLs and text conversions.
#include "TavixCanvas/Helpers.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "TavixCanvas/Application.h"
#include "TavixCanvas/Utf8.h"

namespace TavixCanvas {

// "resources" next to the program (a build tree); for a program installed in
// <prefix>/bin without one there, <prefix>/share/tavix/resources.
std::string GetResourcesDir()
{
    // Worked out once, on the first call, and kept for the life of the program: a resources folder
    // that appears later is not noticed.
    static const std::string found = [] {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        std::filesystem::path dir = ec ? std::filesystem::path(".") : exe.parent_path();
        if (dir.empty()) {
            dir = "/";
        }
        const std::filesystem::path beside = dir / "resources";
#ifdef TAVIX_INSTALLED_RESOURCES
        if (!std::filesystem::is_directory(beside, ec)) {
            const std::filesystem::path installed = (dir / TAVIX_INSTALLED_RESOURCES).lexically_normal();
            if (std::filesystem::is_directory(installed, ec)) {
                return installed.string() + '/';
            }
        }
#endif
        // Given even when no such directory exists, so callers must cope with missing files; the
        // closing slash lets them append a name directly.
        return beside.string() + '/';
    }();
    return found;
}

std::string NormalizePath(const std::string& path)
{
    if (path.empty()) {
        return {};
    }
    // Backslashes have to go first, since lexically_normal takes only '/' as a separator here:
    // "a\b\..\c" becomes "a/c". It works on the text alone, so "link/.." drops the link without
    // following it.
    std::string slashed = path;
    for (char& c : slashed) {
        if (c == '\\') {
            c = '/';
        }
    }
    return std::filesystem::path(slashed).lexically_normal().string();
}

bool IsOpenableURL(std::string_view url)
{
    for (const char c : url) {
        // Where char is signed, a byte from 0x80 up would be negative and pass for a control
        // character without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) {
            return false; // no blanks or control characters in a URL
        }
    }
    auto startsWith = [&](std::string_view prefix) {
        if (url.size() <= prefix.size()) {
            return false;
        }
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            // Only the URL's side is lowered, so the prefixes must be given in lower case.
            if (g_ascii_tolower(url[i]) != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    if (!startsWith("http://") && !startsWith("https://")) {
        return false;
    }
    const std::size_t hostStart = url.find("//") + 2;
    return hostStart < url.size() && url[hostStart] != '/' && url[hostStart] != '?' && url[hostStart] != '#';
}

namespace {

bool LaunchUri(const std::string& url)
{
    GAppLaunchContext* context = nullptr;
    if (GdkDisplay* display = gdk_display_get_default()) {
        context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
    }
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
    if (!ok) {
        std::fprintf(stderr, "TavixCanvas: cannot open %s: %s\n", url.c_str(), error ? error->message : "no handler");
    }
    g_clear_error(&error);
    if (context) {
        g_object_unref(context);
    }
    return ok != FALSE;
}

} // namespace

bool OpenURL(const std::string& url)
{
    if (!IsOpenableURL(url)) {
        return false;
    }
    TavixCanvasApplicationBase* app = TavixCanvasApplicationBase::GetCurrent();
    if (app && !app->IsUIThread()) {
        // The task takes its own copy of the URL, as the caller's string may be gone when it runs.
        // The true below means only that the launch was queued; a failure then shows on stderr
        // alone.
        app->PostToUIThread([url] { LaunchUri(url); });
        return true;
    }
    return LaunchUri(url);
}

std::wstring Utf8ToWide(std::string_view text)
{
    std::wstring out;
    // Enough for any input, as each character pushed uses up at least one byte.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const std::size_t len = DecodeUtf8(text, i, cp);
        if (len == 0) {
            // Not well-formed: one replacement character per byte.
            out.push_back(static_cast<wchar_t>(0xfffd));
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += len;
    }
    return out;
}

std::string OneLineText(const std::string& text)
{
    // With the length passed, a NUL inside the text is replaced too, so the loop below does not
    // stop early at it.
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string shown;
    for (const char* p = valid; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x20) {
            shown += "\xE2\x90";
            // A control byte becomes its visible symbol: newline, 0x0A, gives E2 90 8A (U+240A).
            // Bytes of multi-byte characters are 0x80 or more and pass through unchanged.
            shown += static_cast<char>(0x80 + byte);
        } else if (byte == 0x7F) {
            shown += "\xE2\x90\xA1";
        } else {
            shown += *p;
        }
    }
    g_free(valid);
    return shown;
}

} // namespace TavixCanvas
