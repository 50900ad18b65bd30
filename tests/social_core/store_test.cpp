// The store on temporary SQLite files: schema and migrations, accounts, history
// and outbox.
#include "StoreTestSupport.h"

#include "TavixCanvas/JSON.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

using namespace TavixSocial;
using social_test::MakeAccount;
using social_test::StoreFixture;
using social_test::UniqueConnectionName;

namespace {

// Checks the store from two sides: through its own methods, and through raw SQL on the same named
// connection, which shows what the columns really hold or plants values the store would not write.
// Most tests get an opened store from StoreFixture. The upgrade tests instead register a plain
// connection, run only the first migrations, fill in old rows and then let Store::Open bring the
// file up to date. Connections are found by name, so these tests take unique names and close what
// they opened. The outbox tests follow an entry from queued to sending to an unknown outcome and
// back.
std::int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<std::string> SchemaNames(const StoreFixture& f, const std::string& type)
{
    std::vector<std::string> names;
    // SQLite's own objects are left out, such as the automatic index behind the TEXT primary key
    // of accounts, which would otherwise turn up among the store's indexes.
    for (const TavixDbRow& row :
         f.Rows("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name",
                {TavixDbValue::FromText(type)}))
        names.push_back(row["name"].AsString());
    return names;
}

std::vector<std::int64_t> Versions(const StoreFixture& f)
{
    std::vector<std::int64_t> versions;
    // The table has one row for each migration that was applied, so a step that was skipped or run
    // twice would show in this list.
    for (const TavixDbRow& row : f.Rows("SELECT version FROM tavixdb_schema_version ORDER BY version"))
        versions.push_back(row["version"].AsInt64());
    return versions;
}

// A connection on the file without the store's schema.
bool RegisterPlain(const std::string& name, const std::string& path)
{
    TavixDbConnectionConfig config;
    // A later Store::Open with the same name and path works on the tables made through this
    // connection, which is how the tests prepare old or clashing files.
    config.name = name;
    config.database = path;
    return TavixDb_RegisterConnection(config).ok;
}

HistoryEntry History(const std::string& account, const std::string& text, std::int64_t createdAt = 1700000000)
{
    HistoryEntry entry;
    entry.accountId = account;
    entry.network = SocialNetwork::Bluesky;
    entry.text = text;
    // A time that is already set is kept by AddHistory; the fixed default makes the rows
    // independent of the clock.
    entry.createdAt = createdAt;
    return entry;
}

// The database file as it is on disk.
std::string DatabaseBytes(const std::string& path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
    // not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

OutboxEntry Outbox(const std::string& account, std::int64_t at, const std::string& text = "later")
{
    // The id, the attempts and the publish key stay at their defaults, as EnqueuePost settles them
    // when it stores the entry.
    OutboxEntry entry;
    entry.accountId = account;
    entry.network = SocialNetwork::Telegram;
    entry.draft.text = text;
    entry.scheduledAt = at;
    return entry;
}

} // namespace

TEST(StoreSchema, FreshFileGetsEveryMigrationWithItsExactText)
{
    StoreFixture f;
    // The fourth table belongs to the migration code, which notes the applied versions there.
    EXPECT_EQ(SchemaNames(f, "table"),
              (std::vector<std::string>{"accounts", "history", "outbox", "tavixdb_schema_version"}));
    EXPECT_EQ(SchemaNames(f, "index"),
              (std::vector<std::string>{"idx_history_account", "idx_history_outcome", "idx_outbox_due"}));
    EXPECT_EQ(Versions(f), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
    // Migrations lie in the list by version, so index i holds version i + 1; the upgrade tests
    // rely on this when they run only the first ones.
    const auto& migrations = StoreMigrations();
    ASSERT_EQ(migrations.size(), 6u);
    EXPECT_EQ(migrations[5].version, 6);
    EXPECT_EQ(migrations[5].name, "history outcome kinds");
    EXPECT_EQ(migrations[4].version, 5);
    EXPECT_EQ(migrations[4].name, "history outcome keys");
    EXPECT_EQ(migrations[2].version, 3);
    EXPECT_EQ(migrations[2].name, "outbox delivery state");
    EXPECT_EQ(migrations[3].version, 4);
    EXPECT_EQ(migrations[3].name, "outbox unknown outcomes");
    EXPECT_EQ(migrations[0].version, 1);
    EXPECT_EQ(migrations[0].name, "initial schema");
    // A file that has passed version 1 does not run it again. An edit to its SQL would therefore
    // reach new files only and leave two different schemas under one version number; the length
    // helps to notice such an edit.
    EXPECT_EQ(migrations[0].sql.size(), 432u);
    EXPECT_EQ(migrations[1].version, 2);
    EXPECT_EQ(migrations[1].name, "outbox (scheduled posts)");
    EXPECT_EQ(migrations[1].sql.size(), 277u);
    // SQLite keeps each statement as written.
    const auto rows = f.Rows("SELECT sql FROM sqlite_master WHERE name = 'accounts'");
    ASSERT_EQ(rows.size(), 1u);
    // The doubled spaces are part of the stored statement. As SQLite edits this text when a table
    // is altered, the match also shows that no later migration added a column to accounts.
    EXPECT_EQ(rows[0]["sql"].AsString(),
              "CREATE TABLE accounts(  account_id TEXT PRIMARY KEY,  network TEXT NOT NULL,  display_name TEXT,  "
              "handle TEXT,  server TEXT)");
    EXPECT_EQ(f.Rows("SELECT sql FROM sqlite_master WHERE name = 'idx_outbox_due'")[0]["sql"].AsString(),
              "CREATE INDEX idx_outbox_due ON outbox(scheduled_at)");
}

TEST(StoreSchema, ReopeningRunsNoMigration)
{
    StoreFixture f;
    ASSERT_TRUE(f.store.UpsertAccount(MakeAccount("x-a", SocialNetwork::X)).ok);
    // The first name is already registered by the fixture, the second opens another connection to
    // the same file; neither may run a migration or lose the account.
    for (const std::string& name : {f.store.connectionName, UniqueConnectionName("again")}) {
        Store again;
        const TavixDbResult result = again.Open(name, f.path);
        EXPECT_TRUE(result.ok) << result.message;
        std::vector<Account> accounts;
        EXPECT_TRUE(again.ListAccounts(accounts).ok);
        EXPECT_EQ(accounts.size(), 1u);
        // The fixture's connection has to stay open, because the versions are still read through
        // it after the loop.
        if (name != f.store.connectionName)
            TavixDb_CloseConnection(name);
    }
    EXPECT_EQ(Versions(f), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
}

TEST(StoreSchema, VersionOneIsUpgraded)
{
    tavix_test::TempDir temp;
    const std::string path = temp.File("social.db");
    const std::string name = UniqueConnectionName("v1");
    ASSERT_TRUE(RegisterPlain(name, path));
    // Running the first migration alone leaves a file of version 1, with a history table but no
    // outbox; the failing query below confirms that before the store opens it.
    ASSERT_TRUE(TavixDb_Migrate(name, {StoreMigrations()[0]}).ok);
    ASSERT_TRUE(TavixDb_Exec(name, "INSERT INTO history(account_id, network, text) VALUES('a', 'x', 'kept')").ok);
    TavixDbResultSet set;
    ASSERT_FALSE(TavixDb_Query(name, "SELECT * FROM outbox", set).ok);

    Store store;
    const TavixDbResult opened = store.Open(name, path);
    ASSERT_TRUE(opened.ok) << opened.message;
    ASSERT_TRUE(TavixDb_Query(name, "SELECT version FROM tavixdb_schema_version ORDER BY version", set).ok);
    // One row from the old file and five added by Open.
    ASSERT_EQ(set.rows.size(), 6u);
    EXPECT_EQ(set.rows[1]["version"].AsInt64(), 2);
    std::vector<HistoryEntry> history;
    ASSERT_TRUE(store.ListHistory("", 0, history).ok);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, "kept");
    // Queueing an entry writes to the table that was missing before, with the columns of the later
    // versions, so it proves more than the version numbers do.
    OutboxEntry entry = Outbox("a", 5);
    EXPECT_TRUE(store.EnqueuePost(entry).ok);
    TavixDb_CloseConnection(name);
}

// Rows of version 5 told a post that may have been made by their error text
// alone; the migration keeps that as the row's kind.
TEST(StoreSchema, VersionFiveRowsGetTheirOutcomeKind)
{
    tavix_test::TempDir temp;
    const std::string path = temp.File("social.db");
    const std::string name = UniqueConnectionName("v5");
    ASSERT_TRUE(RegisterPlain(name, path));
    // The iterators take indexes 0 to 4, so the file stops at version 5 and the rows below are
    // inserted before the sixth step runs.
    std::vector<TavixDbMigration> five(StoreMigrations().begin(), StoreMigrations().begin() + 5);
    ASSERT_TRUE(TavixDb_Migrate(name, five).ok);
    // The three rows stand for the three outcomes: posted, refused, and unknown, which at this
    // version differs from refused only in its error text.
    ASSERT_TRUE(TavixDb_Exec(name,
                             "INSERT INTO history(account_id, network, text, succeeded, error) VALUES "
                             "('a', 'x', 'posted', 1, ''), ('a', 'x', 'refused', 0, 'HTTP 403'), "
                             "('a', 'x', 'unknown', 0, 'may have been posted: check X before posting again')")
                    .ok);
    Store store;
    const TavixDbResult opened = store.Open(name, path);
    ASSERT_TRUE(opened.ok) << opened.message;
    std::vector<HistoryEntry> history;
    ASSERT_TRUE(store.ListHistory("", 0, history).ok);
    ASSERT_EQ(history.size(), 3u);
    // The list runs from the newest row to the oldest, so index 0 is the unknown outcome, 1 the
    // refused post and 2 the posted one. An ordinary error such as HTTP 403 must not become a
    // doubtful post.
    EXPECT_TRUE(history[0].mayHavePosted);
    EXPECT_FALSE(history[1].mayHavePosted);
    EXPECT_FALSE(history[2].mayHavePosted);
    EXPECT_TRUE(history[2].succeeded);
    TavixDb_CloseConnection(name);
}

// A database a newer version wrote (an outbox entry of a state this version
// does not know) is refused with a reason and not written to.
TEST(StoreSchema, ADatabaseOfANewerVersionIsLeftUnchanged)
{
    tavix_test::TempDir temp;
    const std::string path = temp.File("social.db");
    const std::string name = UniqueConnectionName("newer");
    {
        Store store;
        ASSERT_TRUE(store.Open(name, path).ok);
        OutboxEntry entry = Outbox("a", 5);
        ASSERT_TRUE(store.EnqueuePost(entry).ok);
        // The store's own methods are not used to write a state unknown to this version, so the
        // value 7 is planted by SQL.
        ASSERT_TRUE(TavixDb_Exec(name, "UPDATE outbox SET send_state = 7").ok);
        // The highest version noted in the file is what gives a newer one away: 9 here against the
        // 6 this code knows.
        ASSERT_TRUE(TavixDb_Exec(name, "INSERT INTO tavixdb_schema_version(version, name) VALUES(9, 'later')").ok);
        // Closed before the bytes are read, so that no connection of this test is still open on
        // the file when it is compared.
        TavixDb_CloseConnection(name);
    }
    const std::string before = DatabaseBytes(path);
    Store store;
    const TavixDbResult opened = store.Open(UniqueConnectionName("newer-again"), path);
    EXPECT_FALSE(opened.ok);
    EXPECT_NE(opened.message.find("written by a newer version of TavixSocial (its schema 9, this version's 6)"),
              std::string::npos)
        << opened.message;
    // With no connection name the store has nothing to work on, so the calls after a refused Open
    // fail instead of reaching the newer file.
    EXPECT_TRUE(store.connectionName.empty());
    std::vector<OutboxEntry> outbox;
    EXPECT_FALSE(store.ListOutbox(outbox).ok);
    EXPECT_EQ(DatabaseBytes(path), before);
}

// Every history row is written by one statement, so that a column a migration
// adds is filled on every path: a row added alone and a row of an outcome.
TEST(StoreHistory, EveryRowKeepsItsOutcomeKind)
{
    StoreFixture f;
    // Both ways add a row with the same content, once through AddHistory and once as part of an
    // outcome.
    for (const bool viaOutcome : {false, true}) {
        SCOPED_TRACE(viaOutcome ? "an outcome's row" : "a row alone");
        HistoryEntry entry = History("acct", "maybe");
        entry.mayHavePosted = true;
        entry.error = "may have been posted: check Bluesky before posting again";
        // StoreOutcome writes a history row here because withHistory is set; the entry travels
        // inside the outcome.
        if (viaOutcome) {
            OutboxOutcome outcome;
            outcome.withHistory = true;
            outcome.history = entry;
            ASSERT_TRUE(f.store.StoreOutcome(outcome).ok);
        } else {
            ASSERT_TRUE(f.store.AddHistory(entry).ok);
        }
        // The second pass finds the first pass's row still in the table, so the newest id picks
        // the one just written.
        const auto rows = f.Rows("SELECT outcome_kind FROM history ORDER BY id DESC LIMIT 1");
        ASSERT_EQ(rows.size(), 1u);
        // The column is read directly as well: 2 is the stored form of mayHavePosted, and a wrong
        // number would stay hidden if writing and reading agreed on it.
        EXPECT_EQ(rows[0]["outcome_kind"].AsInt64(), 2);
        std::vector<HistoryEntry> history;
        ASSERT_TRUE(f.store.ListHistory("acct", 1, history).ok);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_TRUE(history[0].mayHavePosted);
    }
}

TEST(StoreSchema, FailingMigrationReportsItsStepAndCreatesNothing)
{
    tavix_test::TempDir temp;
    const std::string path = temp.File("social.db");
    const std::string name = UniqueConnectionName("clash");
    ASSERT_TRUE(RegisterPlain(name, path));
    // A foreign table with the name of one of the store's own makes the first migration fail.
    ASSERT_TRUE(TavixDb_Exec(name, "CREATE TABLE accounts(x)").ok);

    Store store;
    const TavixDbResult result = store.Open(name, path);
    EXPECT_FALSE(result.ok);
    // The message names the step by version and name and then passes on SQLite's reason, which is
    // looked for separately.
    const std::string prefix = "migration to version 1 ('initial schema') failed: ";
    EXPECT_EQ(result.message.substr(0, prefix.size()), prefix) << result.message;
    EXPECT_NE(result.message.find("table accounts already exists"), std::string::npos) << result.message;
    // Unlike after the refusal of a newer file, the name is kept here although Open failed, so a
    // caller has to go by the result and not by connectionName.
    EXPECT_EQ(store.connectionName, name);
    TavixDbResultSet set;
    // The history table belongs to the failing migration and outbox to the next one. That both are
    // missing shows that no part of the first was kept and that the second did not run.
    ASSERT_TRUE(TavixDb_Query(name, "SELECT name FROM sqlite_master WHERE name IN ('history', 'outbox')", set).ok);
    EXPECT_TRUE(set.rows.empty());
    TavixDb_CloseConnection(name);
}

TEST(StoreSchema, EmptyConnectionNameIsRefused)
{
    Store store;
    const TavixDbResult result = store.Open("", "/tmp/never-made.db");
    EXPECT_EQ(result.code, TavixDbResultCode::InvalidArgument);
    EXPECT_EQ(result.message, "connection name must not be empty");
    EXPECT_EQ(store.connectionName, "");
    // Filled with one account beforehand, so that the empty list at the end shows the store's
    // clearing and not just an untouched list.
    std::vector<Account> accounts = {Account()};
    const TavixDbResult listed = store.ListAccounts(accounts);
    // The refused Open left the name empty, and that empty name is then looked up like any other
    // and not found.
    EXPECT_EQ(listed.code, TavixDbResultCode::UnknownConnection);
    EXPECT_EQ(listed.message, "no connection named ''");
    EXPECT_TRUE(accounts.empty()) << "the list is emptied on failure";
}

TEST(StoreAccounts, UpsertReplacesEveryColumnAndRefusesAnEmptyId)
{
    StoreFixture f;
    ASSERT_TRUE(f.store.UpsertAccount(MakeAccount("acct", SocialNetwork::X, "first")).ok);
    // Display name and server are left unset on purpose. They come back empty, so a second upsert
    // replaces the whole row and does not merge it with the first.
    Account second;
    second.id = "acct";
    second.network = SocialNetwork::Reddit;
    second.handle = "second";
    ASSERT_TRUE(f.store.UpsertAccount(second).ok);
    std::vector<Account> accounts;
    ASSERT_TRUE(f.store.ListAccounts(accounts).ok);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].network, SocialNetwork::Reddit);
    EXPECT_EQ(accounts[0].handle, "second");
    EXPECT_EQ(accounts[0].displayName, "");
    EXPECT_EQ(accounts[0].server, "");

    const TavixDbResult refused = f.store.UpsertAccount(Account());
    EXPECT_EQ(refused.code, TavixDbResultCode::InvalidArgument);
    EXPECT_EQ(refused.message, "account id must not be empty");
    // The refused account left no row behind; the one row is that of "acct".
    EXPECT_EQ(f.Rows("SELECT * FROM accounts").size(), 1u);
}

TEST(StoreAccounts, OrderedByNetworkTextThenHandleBytes)
{
    StoreFixture f;
    const struct {
        const char* id;
        SocialNetwork network;
        const char* handle;
    } rows[] = {
        {"1", SocialNetwork::X, "zed"},          {"2", SocialNetwork::Mastodon, "bob"},
        {"3", SocialNetwork::Bluesky, "b"},      {"4", SocialNetwork::Facebook, "f"},
        {"5", SocialNetwork::Mastodon, "Alice"}, {"6", SocialNetwork::Telegram, "t"},
        {"7", SocialNetwork::LinkedIn, "l"},     {"8", SocialNetwork::Reddit, "r"},
        {"9", SocialNetwork::Mastodon, "alice"},
    };
    for (const auto& row : rows)
        ASSERT_TRUE(f.store.UpsertAccount(MakeAccount(row.id, row.network, row.handle)).ok);
    std::vector<Account> accounts;
    ASSERT_TRUE(f.store.ListAccounts(accounts).ok);
    std::vector<std::string> ids;
    for (const Account& account : accounts)
        ids.push_back(account.id);
    // The order follows the stored text, not the enum: bluesky, facebook, linkedin, mastodon,
    // reddit, telegram, x. Within mastodon bytes decide, and capitals come before small letters:
    // "Alice" (5), "alice" (9), "bob" (2).
    EXPECT_EQ(ids, (std::vector<std::string>{"3", "4", "7", "5", "9", "2", "8", "6", "1"}));
}

TEST(StoreAccounts, NetworkTextsOutsideTheSeven)
{
    StoreFixture f;
    // A value outside the enum is written as "mastodon", so the column still holds a network name.
    ASSERT_TRUE(f.store.UpsertAccount(MakeAccount("odd", static_cast<SocialNetwork>(11))).ok);
    EXPECT_EQ(f.Rows("SELECT network FROM accounts")[0]["network"].AsString(), "mastodon");
    // Planted by SQL, since the store writes known names only. An unknown name is read as Mastodon
    // and does not make the whole list fail.
    f.Exec("INSERT INTO accounts(account_id, network) VALUES('raw', 'MySpace')");
    std::vector<Account> accounts;
    ASSERT_TRUE(f.store.ListAccounts(accounts).ok);
    ASSERT_EQ(accounts.size(), 2u);
    for (const Account& account : accounts)
        EXPECT_EQ(account.network, SocialNetwork::Mastodon);
}

TEST(StoreAccounts, RemoveAndValuesThatLookLikeSql)
{
    StoreFixture f;
    // The quotes and the DROP statement come back as plain text, and the table is still there to
    // be listed: values are not read as SQL.
    Account tricky = MakeAccount("x-'; DROP TABLE accounts; --", SocialNetwork::X, "O'Brien");
    ASSERT_TRUE(f.store.UpsertAccount(tricky).ok);
    std::vector<Account> accounts;
    ASSERT_TRUE(f.store.ListAccounts(accounts).ok);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].id, tricky.id);
    EXPECT_EQ(accounts[0].handle, "O'Brien");

    const TavixDbResult none = f.store.RemoveAccount("nobody");
    EXPECT_TRUE(none.ok);
    // Removing an unknown id counts as a success, so affectedRows is what tells whether an account
    // was there.
    EXPECT_EQ(none.affectedRows, 0);
    const TavixDbResult removed = f.store.RemoveAccount(tricky.id);
    EXPECT_TRUE(removed.ok);
    EXPECT_EQ(removed.affectedRows, 1);
    EXPECT_TRUE(f.store.ListAccounts(accounts).ok);
    EXPECT_TRUE(accounts.empty());
}

TEST(StoreHistory, AddSetsTimeAndIdAndReadsBackEveryColumn)
{
    StoreFixture f;
    HistoryEntry entry;
    entry.accountId = "bluesky-me";
    entry.network = SocialNetwork::Bluesky;
    entry.text = "hello \xE2\x82\xAC";
    entry.mediaCount = 3;
    entry.succeeded = true;
    entry.postId = "at://post";
    entry.url = "https://bsky.example/p/1";
    // An id given by the caller must not reach the table; the row gets the next free one and the
    // entry is updated to it.
    entry.id = 999;
    const std::int64_t before = NowSeconds();
    ASSERT_TRUE(f.store.AddHistory(entry).ok);
    // The time was not set, so the store fills in the current one. Two clock readings around the
    // call give the range, as the exact second cannot be known.
    EXPECT_GE(entry.createdAt, before);
    EXPECT_LE(entry.createdAt, NowSeconds());
    EXPECT_EQ(entry.id, 1) << "the row id, not the incoming one";

    HistoryEntry old = History("a", "old", 1234);
    old.error = "boom";
    ASSERT_TRUE(f.store.AddHistory(old).ok);
    EXPECT_EQ(old.createdAt, 1234);
    EXPECT_EQ(old.id, 2);

    std::vector<HistoryEntry> rows;
    // An empty account means all accounts and a limit of 0 means no limit.
    ASSERT_TRUE(f.store.ListHistory("", 0, rows).ok);
    ASSERT_EQ(rows.size(), 2u);
    // The entry stamped 1234 comes first although the other carries today's time: the order
    // follows the row id, not createdAt.
    EXPECT_EQ(rows[0].id, 2);
    EXPECT_EQ(rows[0].error, "boom");
    EXPECT_FALSE(rows[0].succeeded);
    const HistoryEntry& back = rows[1];
    EXPECT_EQ(back.accountId, entry.accountId);
    EXPECT_EQ(back.network, entry.network);
    EXPECT_EQ(back.text, entry.text);
    EXPECT_EQ(back.mediaCount, 3);
    EXPECT_TRUE(back.succeeded);
    EXPECT_EQ(back.postId, entry.postId);
    EXPECT_EQ(back.url, entry.url);
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.createdAt, entry.createdAt);
    EXPECT_EQ(f.Rows("SELECT succeeded FROM history WHERE id = 1")[0]["succeeded"].AsInt64(), 1);
}

TEST(StoreHistory, LimitsFiltersAndOddStoredValues)
{
    StoreFixture f;
    // The list starts with a stale row to show that reading replaces its content and does not
    // append, even when there is nothing to read.
    std::vector<HistoryEntry> rows = {History("stale", "x")};
    ASSERT_TRUE(f.store.ListHistory("", 6, rows).ok);
    EXPECT_TRUE(rows.empty());
    for (int i = 1; i <= 10; ++i) {
        // Odd numbers go to "Acct" and even ones to "acct", so the two accounts differ in one
        // letter's case only.
        HistoryEntry entry = History(i % 2 ? "Acct" : "acct", "post " + std::to_string(i));
        ASSERT_TRUE(f.store.AddHistory(entry).ok);
    }
    ASSERT_TRUE(f.store.ListHistory("", 6, rows).ok);
    ASSERT_EQ(rows.size(), 6u);
    // With ten rows and a limit of 6 the ids run from 10 down to 5.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].id, 10 - static_cast<std::int64_t>(i));
    // A negative limit means the same as 0, so all ten rows come back.
    for (int limit : {0, -3}) {
        ASSERT_TRUE(f.store.ListHistory("", limit, rows).ok);
        EXPECT_EQ(rows.size(), 10u);
    }
    // The limit applies after the filter: posts 10 and 8 are the two newest of "acct", although
    // post 9 lies between them.
    ASSERT_TRUE(f.store.ListHistory("acct", 2, rows).ok);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, "post 10");
    EXPECT_EQ(rows[1].text, "post 8");
    ASSERT_TRUE(f.store.ListHistory("ACCT", 0, rows).ok);
    EXPECT_TRUE(rows.empty()) << "the filter is case-sensitive";

    // The history takes an entry without an account, which the outbox refuses.
    HistoryEntry odd = History("", "no account");
    odd.network = static_cast<SocialNetwork>(42);
    ASSERT_TRUE(f.store.AddHistory(odd).ok);
    // The store writes 0 or 1 here; any other non-zero number, such as this 5, is still read as a
    // success.
    f.Exec("UPDATE history SET succeeded = 5 WHERE id = ?", {TavixDbValue::FromInt64(odd.id)});
    ASSERT_TRUE(f.store.ListHistory("", 1, rows).ok);
    EXPECT_EQ(rows[0].accountId, "");
    EXPECT_EQ(rows[0].network, SocialNetwork::Mastodon);
    EXPECT_TRUE(rows[0].succeeded);
    EXPECT_EQ(
        f.Rows("SELECT network FROM history WHERE id = ?", {TavixDbValue::FromInt64(odd.id)})[0]["network"].AsString(),
        "mastodon");
}

TEST(StoreOutbox, EnqueueStartsFreshAndRefusesAnEmptyAccount)
{
    StoreFixture f;
    OutboxEntry refused = Outbox("", 10);
    refused.id = 77;
    const TavixDbResult result = f.store.EnqueuePost(refused);
    EXPECT_EQ(result.code, TavixDbResultCode::InvalidArgument);
    EXPECT_EQ(result.message, "account id must not be empty");
    // A refused entry is left as the caller had it, so its id must not be taken for that of a
    // stored row.
    EXPECT_EQ(refused.id, 77);
    EXPECT_TRUE(f.Rows("SELECT * FROM outbox").empty());

    OutboxEntry entry = Outbox("telegram-chan", 100, "draft");
    // Attempts and last error belong to an earlier life of the entry. They are not stored, so that
    // a new entry begins with its full number of tries.
    entry.attempts = 3;
    entry.lastError = "old error";
    entry.draft.visibility = "unlisted";
    ASSERT_TRUE(f.store.EnqueuePost(entry).ok);
    EXPECT_EQ(entry.id, 1);
    std::vector<OutboxEntry> list;
    ASSERT_TRUE(f.store.ListOutbox(list).ok);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, 1);
    EXPECT_EQ(list[0].accountId, "telegram-chan");
    EXPECT_EQ(list[0].network, SocialNetwork::Telegram);
    EXPECT_EQ(list[0].draft.text, "draft");
    EXPECT_EQ(list[0].draft.visibility, "unlisted");
    EXPECT_EQ(list[0].scheduledAt, 100);
    EXPECT_EQ(list[0].attempts, 0);
    EXPECT_EQ(list[0].lastError, "");
    EXPECT_TRUE(list[0].draft.media.empty());
    // No media is stored as an empty JSON array, not as NULL or an empty text.
    EXPECT_EQ(f.Rows("SELECT media_json FROM outbox")[0]["media_json"].AsString(), "[]");
}

TEST(StoreOutbox, OrderAndDueTimes)
{
    StoreFixture f;
    // Queued out of order: c goes in first but is due third, while a and b share a time and can be
    // told apart by their ids only.
    for (const auto& [account, at] :
         std::vector<std::pair<std::string, std::int64_t>>{{"c", 200}, {"a", 100}, {"b", 100}, {"d", 201}}) {
        OutboxEntry entry = Outbox(account, at);
        ASSERT_TRUE(f.store.EnqueuePost(entry).ok);
    }
    std::vector<OutboxEntry> list;
    ASSERT_TRUE(f.store.ListOutbox(list).ok);
    std::string order;
    for (const OutboxEntry& entry : list)
        order += entry.accountId;
    EXPECT_EQ(order, "abcd") << "equal times in id order";

    // The bound is inclusive: at 200 the entries of 100, 100 and 200 are due, and d with 201 is
    // not.
    ASSERT_TRUE(f.store.DueOutbox(200, list).ok);
    ASSERT_EQ(list.size(), 3u) << "due at t, not at t + 1";
    EXPECT_EQ(list.back().accountId, "c");
    ASSERT_TRUE(f.store.DueOutbox(99, list).ok);
    EXPECT_TRUE(list.empty());
}

TEST(StoreOutbox, MediaJsonRoundTripAndDamage)
{
    StoreFixture f;
    OutboxEntry entry = Outbox("a", 1);
    // Quotes, a letter beyond ASCII and a tab are the characters that a hand-made JSON text would
    // most easily get wrong.
    entry.draft.media = {{"/p/one.png", "image/png", "a cat"},
                         {"/p/two \"q\".jpg", "", ""},
                         {"/p/\xC3\xBC.gif", "image/gif", "tab\there"}};
    ASSERT_TRUE(f.store.EnqueuePost(entry).ok);
    std::vector<OutboxEntry> list;
    ASSERT_TRUE(f.store.ListOutbox(list).ok);
    ASSERT_EQ(list[0].draft.media.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[0].draft.media[i].path, entry.draft.media[i].path);
        EXPECT_EQ(list[0].draft.media[i].mime, entry.draft.media[i].mime);
        EXPECT_EQ(list[0].draft.media[i].alt, entry.draft.media[i].alt);
    }

    // Text that is not a JSON array gives no attachments. Inside an array each element counts, so
    // the number and the string of the last row become two attachments with empty fields.
    const struct {
        const char* json;
        std::size_t count;
    } damaged[] = {{"", 0},
                   {"not json", 0},
                   {"{\"path\":\"x\"}", 0},
                   {"[{\"path\":\"/only\",\"mime\":\"m\"}]", 1},
                   {"[1, \"two\"]", 2}};
    for (const auto& row : damaged) {
        // Both columns are damaged at once; the entry still has to be listed, with Mastodon in
        // place of the unknown network.
        f.Exec("UPDATE outbox SET media_json = ?, network = 'nonsense'", {TavixDbValue::FromText(row.json)});
        ASSERT_TRUE(f.store.ListOutbox(list).ok);
        EXPECT_EQ(list[0].draft.media.size(), row.count) << row.json;
        EXPECT_EQ(list[0].network, SocialNetwork::Mastodon);
    }
    ASSERT_TRUE(f.store.ListOutbox(list).ok);
    // The row still holds the last damaged value, whose first element is the number 1, so there is
    // no path to read.
    EXPECT_EQ(list[0].draft.media[0].path, "");
    // A missing "alt" and a NULL visibility are both read as empty strings.
    f.Exec("UPDATE outbox SET media_json = '[{\"path\":\"/only\",\"mime\":\"m\"}]', visibility = NULL");
    ASSERT_TRUE(f.store.ListOutbox(list).ok);
    EXPECT_EQ(list[0].draft.media[0].path, "/only");
    EXPECT_EQ(list[0].draft.media[0].alt, "");
    EXPECT_EQ(list[0].draft.visibility, "");
}

TEST(StoreOutbox, RescheduleRemoveAndFailures)
{
    StoreFixture f;
    OutboxEntry entry = Outbox("a", 10);
    ASSERT_TRUE(f.store.EnqueuePost(entry).ok);
    ASSERT_TRUE(f.store.RescheduleOutbox(entry.id, 310, 1, "HTTP 503").ok);
    std::vector<OutboxEntry> list;
    ASSERT_TRUE(f.store.ListOutbox(list).ok);
    EXPECT_EQ(list[0].scheduledAt, 310);
    EXPECT_EQ(list[0].attempts, 1);
    EXPECT_EQ(list[0].lastError, "HTTP 503");

    // An entry may be gone by the time it is rescheduled. That is a success with no affected row,
    // so callers who need to know have to look at affectedRows.
    const TavixDbResult missingUpdate = f.store.RescheduleOutbox(4242, 1, 1, "x");
    EXPECT_TRUE(missingUpdate.ok);
    EXPECT_EQ(missingUpdate.affectedRows, 0);
    const TavixDbResult missingDelete = f.store.RemoveOutbox(4242);
    EXPECT_TRUE(missingDelete.ok);
    EXPECT_EQ(missingDelete.affectedRows, 0);
    const TavixDbResult removed = f.store.RemoveOutbox(entry.id);
    EXPECT_EQ(removed.affectedRows, 1);

    Store broken;
    // The name is set by hand and was never registered, so the statements fail without any file
    // being involved.
    broken.connectionName = UniqueConnectionName("unregistered");
    // Filled again before each call, since a stale list left after a failure could be taken for
    // entries that are due.
    list = {entry};
    EXPECT_FALSE(broken.ListOutbox(list).ok);
    EXPECT_TRUE(list.empty());
    list = {entry};
    EXPECT_FALSE(broken.DueOutbox(100, list).ok);
    EXPECT_TRUE(list.empty());
    OutboxEntry kept = Outbox("a", 1);
    kept.id = 5;
    EXPECT_FALSE(broken.EnqueuePost(kept).ok);
    // The id changes only when a row was really made.
    EXPECT_EQ(kept.id, 5);
}

TEST(StoreSchema, EntriesQueuedBeforeTheDeliveryStateGetKeysAndStayReadable)
{
    tavix_test::TempDir temp;
    const std::string path = temp.File("social.db");
    const std::string name = UniqueConnectionName("v2");
    ASSERT_TRUE(RegisterPlain(name, path));
    // The first two migrations give an outbox without the columns for state and key, as the insert
    // below shows by naming the older ones only.
    ASSERT_TRUE(TavixDb_Migrate(name, {StoreMigrations()[0], StoreMigrations()[1]}).ok);
    for (const char* text : {"one", "two"})
        ASSERT_TRUE(TavixDb_Exec(name,
                                 "INSERT INTO outbox(account_id, network, text, media_json, visibility, scheduled_at, "
                                 "attempts, last_error) VALUES('a', 'x', ?, '[{\"path\":\"/p.png\"}]', 'public', 7, 2, "
                                 "'busy')",
                                 {TavixDbValue::FromText(text)})
                        .ok);
    Store store;
    ASSERT_TRUE(store.Open(name, path).ok);
    std::vector<OutboxEntry> list;
    ASSERT_TRUE(store.ListOutbox(list).ok);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].draft.text, "one");
    EXPECT_EQ(list[0].network, SocialNetwork::X);
    EXPECT_EQ(list[0].attempts, 2);
    EXPECT_EQ(list[0].lastError, "busy");
    ASSERT_EQ(list[0].draft.media.size(), 1u);
    EXPECT_EQ(list[0].draft.media[0].path, "/p.png");
    for (const OutboxEntry& entry : list) {
        // Entries that waited in an old file must still go out, so they count as queued and not as
        // already being sent.
        EXPECT_EQ(entry.state, OutboxState::Queued);
        EXPECT_EQ(entry.draft.publishKey.size(), 32u) << entry.draft.publishKey;
    }
    // The keys have to be made row by row; one value for the whole update would make two posts
    // look like the same one.
    EXPECT_NE(list[0].draft.publishKey, list[1].draft.publishKey);
    TavixDb_CloseConnection(name);
}

TEST(StoreOutbox, EveryEntryGetsItsOwnKeptPublishKey)
{
    StoreFixture f;
    OutboxEntry first = Outbox("a", 10);
    ASSERT_TRUE(f.store.EnqueuePost(first).ok);
    ASSERT_EQ(first.draft.publishKey.size(), 32u);
    ASSERT_TRUE(f.store.RemoveOutbox(first.id).ok);
    // The outbox is empty again: the next entry gets the same row id, not the same key.
    OutboxEntry second = Outbox("a", 10);
    ASSERT_TRUE(f.store.EnqueuePost(second).ok);
    // SQLite may hand out a freed row id again when the highest row was deleted. The id alone
    // therefore does not identify a post over time, while the key does.
    EXPECT_EQ(second.id, first.id);
    EXPECT_NE(second.draft.publishKey, first.draft.publishKey);
    // Kept through reschedules and reads.
    ASSERT_TRUE(f.store.RescheduleOutbox(second.id, 400, 1, "HTTP 503").ok);
    std::vector<OutboxEntry> list;
    ASSERT_TRUE(f.store.ListOutbox(list).ok);
    // The list is ordered by time: the second entry is due at 400 and comes before the one added
    // below for 1000.
    EXPECT_EQ(list.at(0).draft.publishKey, second.draft.publishKey);
    // A key given by the caller is kept.
    OutboxEntry given = Outbox("b", 1000);
    // Only an empty key is replaced, so a key made before queueing still names the same post
    // afterwards.
    given.draft.publishKey = "compose-key-1";
    ASSERT_TRUE(f.store.EnqueuePost(given).ok);
    ASSERT_TRUE(f.store.ListOutbox(list).ok);
    EXPECT_EQ(list.at(1).draft.publishKey, "compose-key-1");
}

TEST(StoreOutbox, MediaPathsThatAreNotUtf8SurviveUnchanged)
{
    StoreFixture f;
    // File names on Linux are plain bytes and need not be UTF-8, while JSON text must be; the
    // paths below each break UTF-8 in another way, except the last one.
    const std::string latin1 = "/home/u/caf\xE9.png"; // ISO-8859-1 bytes
    const std::string cut = "/p/\xC3"; // a cut sequence
    const std::string overlong = "/p/\xC0\xAF"
                                 "x.jpg"; // an overlong '/'
    const std::string good = "/p/\xC3\xBC.gif";
    OutboxEntry entry = Outbox("a", 1);
    entry.draft.media = {{latin1, "image/png", "alt"}, {cut, "", ""}, {overlong, "", ""}, {good, "", ""}};
    ASSERT_TRUE(f.store.EnqueuePost(entry).ok);
    std::vector<OutboxEntry> list;
    ASSERT_TRUE(f.store.ListOutbox(list).ok);
    ASSERT_EQ(list[0].draft.media.size(), 4u);
    // Compared byte by byte: a replacement character in a path would point to a file that does not
    // exist.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(list[0].draft.media[i].path, entry.draft.media[i].path) << i;
    EXPECT_EQ(list[0].draft.media[0].alt, "alt");
    // The column stays JSON with a readable "path" for each attachment.
    const std::string json = f.Rows("SELECT media_json FROM outbox")[0]["media_json"].AsString();
    const TavixCanvas::JSONValue parsed = TavixCanvas::JSON::Parse(json);
    ASSERT_TRUE(parsed.IsArray());
    EXPECT_TRUE(parsed.At(0).Get("path").IsString());
    // The extra "path_bytes" field is left out for valid paths such as the fourth, so their JSON
    // keeps its earlier form.
    EXPECT_TRUE(parsed.At(3).Get("path_bytes").IsNull()) << "valid paths are stored as before";
}

TEST(StoreOutbox, ClaimingChecksTheEntryAndMarksItOnce)
{
    StoreFixture f;
    OutboxEntry due = Outbox("a", 100);
    ASSERT_TRUE(f.store.EnqueuePost(due).ok);
    OutboxEntry later = Outbox("a", 500);
    ASSERT_TRUE(f.store.EnqueuePost(later).ok);
    // Removed before the claims, so the copy in memory outlives its row, as when a user cancels a
    // post that a flush has already read.
    OutboxEntry cancelled = Outbox("a", 100);
    ASSERT_TRUE(f.store.EnqueuePost(cancelled).ok);
    ASSERT_TRUE(f.store.RemoveOutbox(cancelled.id).ok);
    // Same row id as the due entry but another key, which is what a caller holds when the row was
    // deleted and its id used again.
    OutboxEntry otherKey = due;
    otherKey.draft.publishKey = "not-this-entry";

    // The order matters: the entry with the wrong key comes first, while the row is still queued
    // and due, so only the key can be the reason for its refusal. The due entry comes twice,
    // because the first claim takes it out of the queue.
    const struct {
        const char* what;
        const OutboxEntry* entry;
        bool claimed;
    } cases[] = {
        {"an entry whose row now holds another post", &otherKey, false},
        {"a queued, due entry", &due, true},
        {"the same entry again", &due, false},
        {"an entry not due yet", &later, false},
        {"a cancelled entry", &cancelled, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of what is expected, so a call that leaves the flag unset fails
        // the check.
        bool claimed = !c.claimed;
        // The time is 200, so the entry for 100 is due and the one for 500 is not. A refused claim
        // is no error: the result stays ok and the flag alone says whether the caller may send.
        EXPECT_TRUE(f.store.ClaimOutbox(*c.entry, 200, claimed).ok) << c.what;
        EXPECT_EQ(claimed, c.claimed) << c.what;
    }
    std::vector<OutboxEntry> list;
    ASSERT_TRUE(f.store.ListOutbox(list).ok);
    EXPECT_EQ(list[0].state, OutboxState::Sending);
    EXPECT_EQ(list[1].state, OutboxState::Queued);

    // Sending -> MayHavePosted once; only that state can be queued again.
    bool changed = false;
    // The entry is being sent at this point. Queueing it again now could post it twice, so nothing
    // changes.
    ASSERT_TRUE(f.store.RequeueOutbox(due.id, 300, changed).ok);
    EXPECT_FALSE(changed);
    ASSERT_TRUE(f.store.MarkOutboxMayHavePosted(due.id, changed).ok);
    EXPECT_TRUE(changed);
    ASSERT_TRUE(f.store.MarkOutboxMayHavePosted(due.id, changed).ok);
    EXPECT_FALSE(changed);
    // Queueing again also sets the new time, 300, in place of the original 100.
    ASSERT_TRUE(f.store.RequeueOutbox(due.id, 300, changed).ok);
    EXPECT_TRUE(changed);
    ASSERT_TRUE(f.store.ListOutbox(list).ok);
    EXPECT_EQ(list[0].state, OutboxState::Queued);
    EXPECT_EQ(list[0].scheduledAt, 300);
    // The key survives the way through all the states, so a new try is still recognisable as the
    // same post.
    EXPECT_EQ(list[0].draft.publishKey, due.draft.publishKey);
}
