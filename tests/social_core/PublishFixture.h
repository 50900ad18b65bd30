// A store, a vault and a scripted connector factory for the publisher tests.
#pragma once

#include "StoreTestSupport.h"
#include "TestConnector.h"
#include "VaultTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace social_test {

using namespace TavixSocial;

// Gives each publisher test its own database, credential folder and connector script, so that a
// test can add accounts, queue posts and run the publisher without a network. Tests put steps into
// the script, then call the flush or publish wrappers, which pass the fixture's store, vault and
// factory to the real functions. What reached a connector is read back from the script, and what
// was stored from the history, outbox and credential helpers.
struct PublishFixture : StoreFixture {
    CredentialVault vault;
    std::shared_ptr<ConnectorScript> script = std::make_shared<ConnectorScript>();
    // Members are initialised in order of declaration, so the script must stay above this line.
    // The factory keeps a shared pointer to the same script that the test fills.
    ConnectorFactory connectors = FactoryFor(script);

    PublishFixture() { vault.directory = temp.File("vault"); }

    Account Add(const std::string& id, SocialNetwork network, const std::string& credentials = R"({"token":"t0"})")
    {
        const Account account = MakeAccount(id, network);
        EXPECT_TRUE(store.UpsertAccount(account).ok);
        // An empty string leaves the vault without an entry, for tests of an account that has no
        // credentials.
        if (!credentials.empty()) {
            EXPECT_TRUE(vault.Store(id, credentials));
        }
        return account;
    }
    std::string Credentials(const std::string& id)
    {
        std::string out;
        vault.Retrieve(id, out);
        return out;
    }
    std::vector<HistoryEntry> History()
    {
        std::vector<HistoryEntry> rows;
        EXPECT_TRUE(store.ListHistory("", 0, rows).ok);
        return rows;
    }
    std::vector<OutboxEntry> Outbox()
    {
        std::vector<OutboxEntry> rows;
        EXPECT_TRUE(store.ListOutbox(rows).ok);
        return rows;
    }
    OutboxEntry Enqueue(const std::string& account, SocialNetwork network, std::int64_t at,
                        const std::string& text = "scheduled", int attempts = 0)
    {
        OutboxEntry entry;
        entry.accountId = account;
        entry.network = network;
        entry.draft.text = text;
        entry.scheduledAt = at;
        EXPECT_TRUE(store.EnqueuePost(entry).ok);
        // A new entry is queued first, then given its earlier attempts by a reschedule to the same
        // time, so it stays due at `at`.
        if (attempts > 0) {
            EXPECT_TRUE(store.RescheduleOutbox(entry.id, at, attempts, "earlier").ok);
            entry.attempts = attempts;
        }
        return entry;
    }
    FlushSummary Flush(std::int64_t now) { return FlushDueOutbox(store, vault, now, connectors); }
    HistoryEntry PublishOne(const Account& account, const PostDraft& draft)
    {
        return TavixSocial::PublishOne(store, vault, account, draft, connectors);
    }
};

inline PostDraft Draft(const std::string& text, std::vector<MediaAttachment> media = {})
{
    PostDraft draft;
    draft.text = text;
    draft.media = std::move(media);
    return draft;
}

} // namespace social_test
