// ThreadSanitizer's suppressions for desktop test programs. GLib, GIO, GTK and
// the font libraries run threads of their own, or are called from ours, without
// ThreadSanitizer seeing them synchronise, since they are not instrumented:
// reports with their frames are theirs. What lives in our code stays checked.
// Use once per test program, at file scope; `extra` adds lines of the same form.
#pragma once

#define TAVIX_DESKTOP_TSAN_SUPPRESSIONS(extra)                                                                         \
    extern "C" const char* __tsan_default_suppressions()                                                               \
    {                                                                                                                  \
        return "race:libglib-2.0.so\n"                                                                                 \
               "race:libgobject-2.0.so\n"                                                                              \
               "race:libgio-2.0.so\n"                                                                                  \
               "race:libfontconfig.so\n"                                                                               \
               "race:libpangoft2-1.0.so\n"                                                                             \
               "race:libpango-1.0.so\n"                                                                                \
               "race:libharfbuzz.so\n"                                                                                 \
               "race:libgtk-3.so\n"                                                                                    \
               "race:libgdk-3.so\n" extra;                                                                             \
    }
