// The file manager's store harnesses read their input from the store file, in a
// configuration folder of their own ($XDG_CONFIG_HOME, made once per process).
#pragma once

#include "TavixFilerStores.h"
#include "tavix_test/TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace tavix_fuzz {

// Replaces the store file `name` ("config.ini", ...) with `bytes`.
inline void WriteFilerStore(const char* name, std::string_view bytes)
{
    struct Home {
        tavix_test::TempDir root;
        Home()
        {
            ::setenv("XDG_CONFIG_HOME", root.Path().c_str(), 1);
            ::mkdir(root.File("TavixFiler").c_str(), 0700);
        }
    };
    static const Home home;
    home.root.Write(std::string("TavixFiler/") + name, std::string(bytes));
}

} // namespace tavix_fuzz
