// A store on a fresh SQLite file in a temporary folder, under a connection name
// no other test uses.
#pragma once

#include "TavixDb.h"
#include "TavixSocial/Store.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace social_test {

// Sets up a database per test and gives tests raw SQL access to it beside the store's own calls.
// The counter is one for the whole program and atomic, so the first call with "social" gives
// "social-1" and the next "social-2", and two fixtures alive together never share a connection.
inline std::string UniqueConnectionName(const std::string& stem)
{
    static std::atomic<int> counter{0};
    return stem + "-" + std::to_string(++counter);
}

struct StoreFixture {
    tavix_test::TempDir temp;
    TavixSocial::Store store;
    // Needs `temp` to be built first, so it must stay below it.
    std::string path = temp.File("social.db");

    StoreFixture()
    {
        const TavixDbResult opened = store.Open(UniqueConnectionName("social"), path);
        EXPECT_TRUE(opened.ok) << opened.message;
    }
    // Runs before the members are destroyed, so the connection is closed while the temporary
    // folder still exists.
    ~StoreFixture() { TavixDb_CloseConnection(store.connectionName); }

    // Rows of a raw query on the store's connection.
    std::vector<TavixDbRow> Rows(const std::string& sql, const std::vector<TavixDbValue>& params = {}) const
    {
        TavixDbResultSet set;
        const TavixDbResult result = TavixDb_Query(store.connectionName, sql, params, set);
        EXPECT_TRUE(result.ok) << sql << ": " << result.message;
        return set.rows;
    }
    void Exec(const std::string& sql, const std::vector<TavixDbValue>& params = {}) const
    {
        const TavixDbResult result = TavixDb_Exec(store.connectionName, sql, params);
        EXPECT_TRUE(result.ok) << sql << ": " << result.message;
    }
};

inline TavixSocial::Account MakeAccount(const std::string& id, TavixSocial::SocialNetwork network,
                                        const std::string& handle = "")
{
    TavixSocial::Account account;
    account.id = id;
    account.network = network;
    // Without a handle the id stands in: id "a" gives handle "a" and display name "Name of a".
    account.handle = handle.empty() ? id : handle;
    account.displayName = "Name of " + id;
    account.server = "https://example.invalid";
    return account;
}

} // namespace social_test
