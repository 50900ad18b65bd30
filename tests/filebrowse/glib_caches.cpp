// GLib and GIO keep process-wide caches (the MIME database, type system);
// leaks reported below them are theirs.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n";
}
