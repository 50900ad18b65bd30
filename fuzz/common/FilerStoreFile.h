// The file manager's store harnesses read their input from the store file, in a
// configuration folder of their own ($XDG_CONFIG_HOME, made once per process).
#pragma once

#include "FuzzSupport.h"
#include "TavixFilerStores.h"
#include "tavix_test/TempDir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

// Every list of a loaded store keeps the limit and holds paths on one line.
template <class Store> void CheckListsInRange(const Store& store)
{
    for (const auto& list : store.lists) {
        FUZZ_CHECK(list.size() <= TavixFiler::kFilerListLimit);
        for (const auto& item : list)
            FUZZ_CHECK(!item.path.empty() && item.path.find('\n') == std::string::npos);
    }
}

// A loaded store, saved and read again, gives the same lists, less the rows the
// writer refuses (a path ending in CR). same(a, b) compares two items.
template <class Store, class Same> void CheckSavedAndReadBack(const Store& read, Same&& same)
{
    std::string error;
    FUZZ_CHECK(read.Save(&error));
    Store again;
    again.Load();
    for (std::size_t kind = 0; kind < read.lists.size(); ++kind) {
        auto expected = read.lists[kind];
        std::erase_if(expected, [](const auto& item) { return item.path.back() == '\r'; });
        const auto& got = again.lists[kind];
        FUZZ_CHECK(std::equal(expected.begin(), expected.end(), got.begin(), got.end(), same));
    }
}

} // namespace tavix_fuzz
