// Linked into the desktop programs of the AddressSanitizer build and into the
// desktop tests (tavix_desktop_leak_suppressions in cmake/TavixBuild.cmake), so
// that a program started by hand from build/bin reports only our own leaks.
// GTK, GLib, the font and X libraries and the accessibility bus (D-Bus) keep
// caches for the life of the process; leaks found below them are theirs.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgdk_pixbuf-2.0.so\n"
           "leak:libfontconfig.so\n"
           "leak:libfreetype.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangocairo-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libcairo.so\n"
           "leak:libX11.so\n"
           "leak:libxkbcommon.so\n"
           "leak:librsvg-2.so\n"
           "leak:libepoxy.so\n"
           "leak:libatk-1.0.so\n"
           "leak:libatk-bridge-2.0.so\n"
           "leak:libdbus-1.so\n"
           // a test's own FUSE file system: the loop's buffers of calls let go at its end
           "leak:libfuse3.so\n";
}
