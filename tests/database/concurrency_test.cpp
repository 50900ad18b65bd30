// Threads sharing connections, statements and transactions: work in
// progress survives finalize, close and re-registration, nothing is closed
// while a table lock is held, and races on one handle have one winner.
#include "DbTestSupport.h"

#include <condition_variable>
#include <future>
#include <thread>

using namespace dbtest;

namespace {

// Holds every statement whose text contains "WAIT" until opened.
class Gate {
public:
    // Counts the caller as waiting and wakes AwaitWaiting before it blocks. If the gate is already
    // open, the caller goes straight through and the count returns to its earlier value.
    void Pass()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        cv_.notify_all();
        // The wait releases the mutex while it sleeps, so Open and AwaitWaiting can take it. A
        // thread that has not woken by the time Shut runs finds open_ false and goes on waiting.
        cv_.wait(lock, [this] { return open_; });
        --waiting_;
    }
    // Returns once at least n threads are inside Pass. The condition is a stored count and not a
    // one-time signal, so it does not matter whether they arrived before or after this call. There
    // is no timeout.
    void AwaitWaiting(int n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return waiting_ >= n; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        // One condition variable serves both the threads held in Pass and those in AwaitWaiting,
        // so waking a single thread could pick one whose condition is still false.
        cv_.notify_all();
    }
    // Needs no notification, because shutting the gate cannot make either wait condition true.
    void Shut()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int waiting_ = 0;
    bool open_ = false;
};

// Whether the layer's registry and handle tables can be locked from another
// thread within a generous time; false means the caller holds one of them.
bool TablesAreFree()
{
    // Shared ownership lets the detached thread outlive this call. After a timeout it may still be
    // blocked on a table lock and will set the promise later, when a local one would be gone.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done] {
        // These two calls are made for the locks they take, so their results are ignored.
        TavixDb_HasConnection("probe");
        TavixDb_Finalize(0);
        done->set_value();
    }).detach();
    // A future taken from a promise does not block in its destructor, so a held lock gives false
    // after five seconds. With std::async the destructor would wait for the probe, which in turn
    // waits for the caller's lock.
    return finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

Gate g_gate;
// What happened to the gate driver's objects, in order.
TextLog g_events;

// Stands in for a database: it answers with one row whose single column "sql" holds the statement
// text, so "SELECT WAIT" gives rows[0]["sql"] equal to "SELECT WAIT". The search is
// case-sensitive.
TavixDbResult GateRun(const std::string& sql, TavixDbResultSet& out)
{
    if (sql.find("WAIT") != std::string::npos)
        g_gate.Pass();
    out.rows.clear();
    out.columns = std::make_shared<TavixDbColumnList>(TavixDbColumnList{"sql"});
    TavixDbRow row;
    // The row points at the same column list as the result set, so both know the column as "sql".
    row.columns = out.columns;
    row.values = {T(sql)};
    out.rows.push_back(std::move(row));
    return TavixDbResult{};
}

// Holds no reference to its connection. The order the tests expect, statement destroyed and then
// connection closed, therefore has to come from the layer.
class GateStatement : public ITavixDbStatement {
public:
    explicit GateStatement(std::string sql) : sql_(std::move(sql)) { }
    ~GateStatement() override
    {
        // Runs on whichever thread drops the last reference. If that thread holds a table lock,
        // the probe times out and a different text is logged, so the tests' comparison of events
        // fails instead of deadlocking.
        g_events.Add(TablesAreFree() ? "statement destroyed" : "statement destroyed under a lock");
    }
    TavixDbResult Execute(const std::vector<TavixDbValue>&, TavixDbResultSet& out) override
    {
        return GateRun(sql_, out);
    }

private:
    std::string sql_;
};

class GateConnection : public ITavixDbConnection {
public:
    ~GateConnection() override
    {
        // The same probe as for statements, made at the moment the layer lets go of the
        // connection.
        g_events.Add(TablesAreFree() ? "connection closed" : "connection closed under a lock");
    }
    std::string DriverName() const override { return "gate"; }
    std::unique_ptr<ITavixDbStatement> Prepare(const std::string& sql, TavixDbResult& result) override
    {
        return std::make_unique<GateStatement>(sql);
    }
    TavixDbResult ExecuteDirect(const std::string& sql, const std::vector<TavixDbValue>&,
                                TavixDbResultSet& out) override
    {
        return GateRun(sql, out);
    }
};

class GateDriver : public ITavixDbDriverPlugin {
public:
    std::string GetName() const override { return "gate driver"; }
    std::vector<std::string> GetDriverIds() const override { return {"gate"}; }
    std::unique_ptr<ITavixDbConnection> Open(const TavixDbConnectionConfig&, TavixDbResult&) override
    {
        // Every open yields a new connection and cannot fail, so each "connection closed" event
        // stands for one successful open.
        return std::make_unique<GateConnection>();
    }
};

class Handover : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The layer is handed a pointer to the driver, so the driver is static and outlives the
        // single test. The static flag makes the registration happen once, while SetUp runs for
        // each test.
        static GateDriver driver;
        static const bool registered = TavixDatabase_RegisterDriver(&driver);
        ASSERT_TRUE(registered);
        g_gate.Shut();
        // Throws away what the previous test left behind, such as the close event its TearDown
        // caused after its last check.
        g_events.Take();
        ASSERT_TRUE(TavixDb_RegisterConnection(Config("gate", "", "gate")).ok);
        // Registering alone opens nothing. Opening here gives each test a live connection whose
        // closing can be observed.
        ASSERT_TRUE(TavixDb_OpenConnection("gate").ok);
    }
    void TearDown() override
    {
        g_gate.Open();
        // The result is ignored because several tests have already closed the name themselves.
        TavixDb_CloseConnection("gate");
    }
};

using Events_ = std::vector<std::string>;

TEST_F(Handover, FinalizeDuringARunWaitsForNothingAndFreesAfterIt)
{
    const std::uint64_t h = TavixDb_Prepare("gate", "SELECT WAIT");
    ASSERT_NE(h, 0u);
    // The async policy is needed: a deferred call would not start before get(), and AwaitWaiting
    // below would then wait forever.
    auto run = std::async(std::launch::async, [h] {
        TavixDbResultSet rs;
        const TavixDbResult r = TavixDb_QueryPrepared(h, {}, rs);
        return r.ok && rs.rows.size() == 1 && rs.rows[0]["sql"].AsString() == "SELECT WAIT";
    });
    // From here on the run is known to be inside the driver. Without this step the finalize could
    // come first and the run would be refused.
    g_gate.AwaitWaiting(1);

    // The gate is still shut, so this call can return only if finalize does not wait for the run.
    EXPECT_TRUE(TavixDb_Finalize(h).ok);
    ASSERT_TRUE(TavixDb_CloseConnection("gate").ok);
    // The handle is invalid at once for calls that start now.
    TavixDbResultSet rs;
    EXPECT_EQ(TavixDb_QueryPrepared(h, {}, rs).code, TavixDbResultCode::InvalidArgument);
    // Take empties the log, so each check sees just the events since the one before it.
    EXPECT_EQ(g_events.Take(), Events_{});

    g_gate.Open();
    // get() has to come before the log is read. It returns after the lambda has ended, when the
    // run has dropped its references and the destructors have logged.
    EXPECT_TRUE(run.get());
    EXPECT_EQ(g_events.Take(), (Events_{"statement destroyed", "connection closed"}));
}

TEST_F(Handover, FinalizeElsewhereFreesAStatementThisThreadRanLast)
{
    const std::uint64_t h = TavixDb_Prepare("gate", "SELECT 1");
    ASSERT_NE(h, 0u);
    TavixDbResultSet rs;
    // Two runs through different calls make this thread the last user of the handle. Neither may
    // leave a reference behind that would keep the statement alive past a finalize on another
    // thread.
    ASSERT_TRUE(TavixDb_QueryPrepared(h, {}, rs).ok);
    ASSERT_TRUE(TavixDb_ExecPrepared(h).ok);
    // With the name gone, the statement is the last holder of the connection, so the finalize
    // below has to free both.
    ASSERT_TRUE(TavixDb_CloseConnection("gate").ok);
    auto finalized = std::async(std::launch::async, [h] { return TavixDb_Finalize(h).ok; });
    ASSERT_TRUE(finalized.get());
    // Freed by that finalize, though this thread ran it last.
    EXPECT_EQ(g_events.Take(), (Events_{"statement destroyed", "connection closed"}));
    EXPECT_EQ(TavixDb_QueryPrepared(h, {}, rs).code, TavixDbResultCode::InvalidArgument);
    EXPECT_EQ(TavixDb_ExecPrepared(h).code, TavixDbResultCode::InvalidArgument);
}

TEST_F(Handover, FinalizeDuringARunElsewhereEndsThisThreadsRunsAtOnce)
{
    const std::uint64_t h = TavixDb_Prepare("gate", "SELECT WAIT");
    ASSERT_NE(h, 0u);
    // The gate opens for this thread's own run and shuts again afterwards, so that the second run,
    // on another thread, is held.
    g_gate.Open();
    ASSERT_TRUE(TavixDb_ExecPrepared(h).ok); // this thread ran it last
    g_gate.Shut();
    auto run = std::async(std::launch::async, [h] { return TavixDb_ExecPrepared(h).ok; });
    g_gate.AwaitWaiting(1);

    EXPECT_TRUE(TavixDb_Finalize(h).ok);
    // The run elsewhere keeps the statement alive, yet no new run starts
    // here. One that did would wait at the gate: the watchdog opens it.
    std::promise<void> probed;
    // If a call below wrongly starts a run, it blocks at the gate until this thread opens it after
    // ten seconds. The call then succeeds and the expectation fails, instead of the test hanging.
    auto watchdog = std::async(std::launch::async, [done = probed.get_future()] {
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            g_gate.Open();
    });
    TavixDbResultSet rs;
    EXPECT_EQ(TavixDb_QueryPrepared(h, {}, rs).code, TavixDbResultCode::InvalidArgument);
    EXPECT_EQ(TavixDb_ExecPrepared(h).code, TavixDbResultCode::InvalidArgument);
    // Has to precede the get(), which would otherwise last the full ten seconds and let the
    // watchdog open the gate, ending the held run too early.
    probed.set_value();
    watchdog.get();
    EXPECT_EQ(g_events.Take(), Events_{});

    g_gate.Open();
    EXPECT_TRUE(run.get());
    // No connection event is expected, because the name is still registered and keeps the
    // connection open until TearDown.
    EXPECT_EQ(g_events.Take(), Events_{"statement destroyed"});
}

TEST_F(Handover, CloseDuringADirectQueryLetsItFinish)
{
    auto run = std::async(std::launch::async, [] {
        TavixDbResultSet rs;
        const TavixDbResult r = TavixDb_Query("gate", "SELECT WAIT", rs);
        return r.ok && rs.rows.size() == 1;
    });
    g_gate.AwaitWaiting(1);
    ASSERT_TRUE(TavixDb_CloseConnection("gate").ok);
    TavixDbResultSet rs;
    // The name is unknown as soon as the close returns, even though the earlier query is still
    // using the connection.
    EXPECT_EQ(TavixDb_Query("gate", "SELECT 1", rs).code, TavixDbResultCode::UnknownConnection);
    EXPECT_EQ(g_events.Take(), Events_{});
    g_gate.Open();
    EXPECT_TRUE(run.get());
    EXPECT_EQ(g_events.Take(), Events_{"connection closed"});
}

TEST_F(Handover, ReRegisteringDuringARunLetsItFinishOnTheOldConnection)
{
    auto run = std::async(std::launch::async, [] { return TavixDb_Exec("gate", "UPDATE WAIT").ok; });
    g_gate.AwaitWaiting(1);
    ASSERT_TRUE(TavixDb_RegisterConnection(Config("gate", "", "gate")).ok);
    EXPECT_EQ(g_events.Take(), Events_{});
    g_gate.Open();
    EXPECT_TRUE(run.get());
    // There is one event because the new registration has not been used yet, so the old connection
    // is the only one that was open.
    EXPECT_EQ(g_events.Take(), Events_{"connection closed"});
}

TEST_F(Handover, CommitDuringAStatementOfTheSameTransaction)
{
    // Begin succeeds with the gate shut, since only texts containing "WAIT" are held.
    const std::uint64_t tx = TavixDb_Begin("gate");
    ASSERT_NE(tx, 0u);
    auto run = std::async(std::launch::async, [tx] { return TavixDb_ExecInTx(tx, "INSERT WAIT").ok; });
    g_gate.AwaitWaiting(1);
    ASSERT_TRUE(TavixDb_CloseConnection("gate").ok);
    EXPECT_TRUE(TavixDb_Commit(tx).ok);
    // The running statement still holds the connection.
    EXPECT_EQ(g_events.Take(), Events_{});
    // The commit ends the handle for new statements at once, while the insert that started before
    // it can still finish.
    EXPECT_EQ(TavixDb_ExecInTx(tx, "INSERT 2").code, TavixDbResultCode::InvalidArgument);
    g_gate.Open();
    EXPECT_TRUE(run.get());
    EXPECT_EQ(g_events.Take(), Events_{"connection closed"});
}

TEST_F(Handover, LastReferenceDroppedByATableOperationClosesOutsideItsLock)
{
    g_gate.Open();
    // Close of the name.
    ASSERT_TRUE(TavixDb_CloseConnection("gate").ok);
    EXPECT_EQ(g_events.Take(), Events_{"connection closed"});

    // Re-registration of the name.
    ASSERT_TRUE(TavixDb_RegisterConnection(Config("gate", "", "gate")).ok);
    // Without this open, the registration below would replace an entry that has no connection, and
    // there would be no close to record.
    ASSERT_TRUE(TavixDb_OpenConnection("gate").ok);
    ASSERT_TRUE(TavixDb_RegisterConnection(Config("gate", "", "gate")).ok);
    EXPECT_EQ(g_events.Take(), Events_{"connection closed"});

    // Finalize of the last statement of a closed name.
    ASSERT_TRUE(TavixDb_RegisterConnection(Config("gate", "", "gate")).ok);
    // No explicit open is needed, as preparing is a first use and opens the connection.
    const std::uint64_t h = TavixDb_Prepare("gate", "SELECT 1");
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(TavixDb_CloseConnection("gate").ok);
    ASSERT_TRUE(TavixDb_Finalize(h).ok);
    EXPECT_EQ(g_events.Take(), (Events_{"statement destroyed", "connection closed"}));

    // Commit and rollback of the last transaction of a closed name.
    for (const bool commit : {true, false}) {
        // Each round registers again because the previous one closed the name. The transaction
        // then outlives the name, so ending it drops the last reference to the connection.
        ASSERT_TRUE(TavixDb_RegisterConnection(Config("gate", "", "gate")).ok);
        const std::uint64_t tx = TavixDb_Begin("gate");
        ASSERT_NE(tx, 0u);
        ASSERT_TRUE(TavixDb_CloseConnection("gate").ok);
        EXPECT_TRUE((commit ? TavixDb_Commit(tx) : TavixDb_Rollback(tx)).ok);
        EXPECT_EQ(g_events.Take(), Events_{"connection closed"});
    }
}

// The same with the built-in driver under real load: statements, closes,
// re-registrations, finalizes and transactions from several threads.
TEST(SqliteThreads, MixedWorkOnSharedNames)
{
    TempDir dir;
    // A file is needed here. An in-memory database would vanish with its connection, and the table
    // would be gone after the first close or re-registration.
    const std::string path = dir.File("shared.db");
    Register("mixed", path);
    Exec("mixed", "CREATE TABLE t(id INTEGER PRIMARY KEY, who INTEGER, n INTEGER)");

    constexpr int kThreads = 4;
    constexpr int kRounds = 60;
    std::atomic<bool> failed{false};
    auto fail = [&](const std::string& what) {
        failed = true;
        ADD_FAILURE() << what;
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kRounds && !failed; ++i) {
                const std::uint64_t h = TavixDb_Prepare("mixed", "INSERT INTO t(who, n) VALUES(?, ?)");
                // A handle of 0 is no failure: the last thread closes the name and registers it
                // again, and a prepare can fall into the gap between the two.
                if (h != 0) {
                    const TavixDbResult r = TavixDb_ExecPrepared(h, {I(w), I(i)});
                    // These three codes are tolerated while the name is being closed and replaced.
                    // Any other, such as Constraint or CannotOpen, fails the test and stops the
                    // loops.
                    if (!r.ok && r.code != TavixDbResultCode::InvalidArgument && r.code != TavixDbResultCode::Busy &&
                        r.code != TavixDbResultCode::SqlError)
                        fail("prepared insert: " + r.message);
                    TavixDb_Finalize(h);
                }
                TavixDbResultSet rs;
                const TavixDbResult q = TavixDb_Query("mixed", "SELECT COUNT(*) AS c FROM t WHERE who = ?", {I(w)}, rs);
                // The query may fail under this load, but when it succeeds a COUNT(*) without
                // grouping yields exactly one row.
                if (q.ok && rs.rows.size() != 1)
                    fail("count query returned no row");
                const std::uint64_t tx = TavixDb_Begin("mixed");
                if (tx != 0) {
                    // Rounds with odd i commit and those with even i roll back, so either way the
                    // handle is finished before the next round.
                    TavixDb_ExecInTx(tx, "UPDATE t SET n = n + 1 WHERE who = ?", {I(w)});
                    (i % 2 ? TavixDb_Commit(tx) : TavixDb_Rollback(tx));
                }
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds && !failed; ++i) {
            // Closes the name first in rounds 0, 3, 6 and so on, 20 of the 60. The other 40
            // register over the existing entry, so both ways of replacing a connection are
            // exercised.
            if (i % 3 == 0)
                TavixDb_CloseConnection("mixed");
            TavixDb_RegisterConnection(Config("mixed", path));
            std::this_thread::yield();
        }
    });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(failed);
    // A new name gets its own connection to the file. How many rows were inserted depends on
    // timing, so the check asks only that the table can still be read.
    Register("mixed-check", path);
    EXPECT_FALSE(Ints("mixed-check", "SELECT COUNT(*) FROM t").empty());
}

TEST(SqliteThreads, OneStatementRunFromManyThreadsKeepsRunsApart)
{
    Register("one-stmt", "");
    const std::uint64_t echo = TavixDb_Prepare("one-stmt", "SELECT ? AS v, ? AS w");
    ASSERT_NE(echo, 0u);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < 200; ++i) {
                TavixDbResultSet rs;
                // The round stays below 1000, so no two runs share a tag: thread 3 in round 199
                // uses 3199. Binding it both as integer and as text reveals values mixed in from
                // another run.
                const std::int64_t tag = w * 1000 + i;
                const TavixDbResult r = TavixDb_QueryPrepared(echo, {I(tag), T(std::to_string(tag))}, rs);
                if (!r.ok || rs.rows.size() != 1 || rs.rows[0]["v"].AsInt64() != tag ||
                    rs.rows[0]["w"].AsString() != std::to_string(tag))
                    ++mismatches;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(TavixDb_Finalize(echo).ok);
}

TEST(SqliteThreads, ConcurrentFirstUseOpensOnce)
{
    CountingDriver& counting = Counting();
    // The counting driver is shared by the tests of this process, so the check measures the
    // increase and not the total.
    const int opens = counting.opens;
    ASSERT_TRUE(TavixDb_RegisterConnection(Config("first-use", "", "counting")).ok);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (!TavixDb_Exec("first-use", "SELECT 1").ok)
                ++failures;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    // Eight threads may find the connection unopened at the same time, yet just one of them may
    // open it.
    EXPECT_EQ(counting.opens, opens + 1);
    TavixDb_CloseConnection("first-use");
}

TEST(SqliteThreads, CommitAndRollbackRacingOnOneHandleHaveOneWinner)
{
    TempDir dir;
    Register("race", dir.File("race.db"));
    Exec("race", "CREATE TABLE t(x)");
    for (int i = 0; i < 40; ++i) {
        const std::uint64_t tx = TavixDb_Begin("race");
        ASSERT_NE(tx, 0u);
        ASSERT_TRUE(TavixDb_ExecInTx(tx, "INSERT INTO t VALUES(1)").ok);
        std::promise<void> go;
        // Both threads wait on the same shared future, so they start close together and either one
        // can win.
        std::shared_future<void> start = go.get_future().share();
        auto commit = std::async(std::launch::async, [&] {
            start.wait();
            return TavixDb_Commit(tx);
        });
        auto rollback = std::async(std::launch::async, [&] {
            start.wait();
            return TavixDb_Rollback(tx);
        });
        go.set_value();
        const TavixDbResult c = commit.get();
        const TavixDbResult r = rollback.get();
        // The two flags must differ, which means exactly one call succeeded. Two successes and two
        // failures both stop the test.
        ASSERT_NE(c.ok, r.ok) << c.message << " / " << r.message;
        const TavixDbResult& loser = c.ok ? r : c;
        EXPECT_EQ(loser.code, TavixDbResultCode::InvalidArgument);
        EXPECT_EQ(loser.message, "invalid or finished transaction handle");
    }
    // The connection is never left inside a transaction.
    const std::uint64_t last = TavixDb_Begin("race");
    // SQLite refuses to begin a transaction inside another, so a nonzero handle shows that the 40
    // races left none open.
    EXPECT_NE(last, 0u);
    TavixDb_Rollback(last);
}

TEST(FreshProcess, ConcurrentFirstCallsRegisterTheBuiltinDriverOnce)
{
    InFreshProcess([] {
        std::vector<std::future<std::vector<std::string>>> calls;
        // All eight calls are started before the first result is fetched, so that they can
        // overlap. Each must see the complete list, even if another thread is doing the
        // registration.
        for (int i = 0; i < 8; ++i)
            calls.push_back(std::async(std::launch::async, [] { return TavixDatabase_GetSupportedDrivers(); }));
        for (auto& c : calls)
            EXPECT_EQ(c.get(), (std::vector<std::string>{"sqlite", "sqlite3"}));
    });
}

} // namespace
