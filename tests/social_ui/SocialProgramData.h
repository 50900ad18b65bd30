// The data folder the TavixSocial program finds when a test runs it as a
// process: the store and vault of one Mastodon account signed in at a fake.
#pragma once

#include "TavixDb.h"
#include "TavixSocial/ConnectorFactory.h"
#include "TavixSocial/CredentialVault.h"
#include "TavixSocial/Store.h"
#include "tavix_social_fakes/FakeMastodon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace social_ui {

// `folder` (XDG_DATA_HOME + "/TavixSocial") gets the account and `entry`,
// made the account's, in its outbox.
inline void WriteProgramData(const std::string& folder, tavix_fake::FakeMastodon& mastodon,
                             TavixSocial::OutboxEntry entry)
{
    using namespace TavixSocial;
    std::filesystem::create_directories(folder);
    Store store;
    ASSERT_TRUE(store.Open("program-data", folder + "/social.db").ok);
    CredentialVault vault;
    vault.directory = folder + "/vault";
    AuthInput input;
    input.server = mastodon.BaseUrl();
    input.secret = mastodon.IssueToken();
    Account account;
    std::string credentials;
    ASSERT_TRUE(CreateConnector(SocialNetwork::Mastodon)->Authenticate(input, account, credentials).ok);
    ASSERT_TRUE(vault.Store(account.id, credentials));
    ASSERT_TRUE(store.UpsertAccount(account).ok);
    entry.accountId = account.id;
    entry.network = account.network;
    ASSERT_TRUE(store.EnqueuePost(entry).ok);
    TavixDb_CloseConnection("program-data");
}

} // namespace social_ui
