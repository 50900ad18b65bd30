// Helpers for the database tests: a temporary folder per test and short
// constructors for values and named connections.
#pragma once

#include "Internal.h"
#include "TavixDb.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace dbtest {

using tavix_test::TempDir;

// Runs `body` in a new run of this test program (gtest's "threadsafe" death
// test style re-executes it), so that it sees the layer's process-wide state
// (driver registry, handle counter) untouched by earlier tests.
// The child reports its failures on standard error, where the parent shows them.
inline void ExitWithTestOutcome()
{
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result->GetTestPartResult(i);
        if (part.failed())
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                         part.summary());
    }
    std::fflush(nullptr);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

template <class Body> void InFreshProcess(Body body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            ExitWithTestOutcome();
        },
        ::testing::ExitedWithCode(0), "");
}

inline TavixDbValue I(std::int64_t v)
{
    return TavixDbValue::FromInt64(v);
}
inline TavixDbValue D(double v)
{
    return TavixDbValue::FromDouble(v);
}
inline TavixDbValue T(std::string v)
{
    return TavixDbValue::FromText(std::move(v));
}
inline TavixDbValue B(TavixDbBytes v)
{
    return TavixDbValue::FromBlob(std::move(v));
}

inline TavixDbConnectionConfig Config(const std::string& name, const std::string& database,
                                      const std::string& driver = "sqlite")
{
    TavixDbConnectionConfig c;
    c.name = name;
    c.driver = driver;
    c.database = database;
    return c;
}

// Registers `name` on `database` and fails the test when that is refused.
inline void Register(const std::string& name, const std::string& database)
{
    const TavixDbResult r = TavixDb_RegisterConnection(Config(name, database));
    ASSERT_TRUE(r.ok) << r.message;
}

// Runs `sql` on `name` and fails the test when it does not succeed.
inline void Exec(const std::string& name, const std::string& sql, const std::vector<TavixDbValue>& params = {})
{
    const TavixDbResult r = TavixDb_Exec(name, sql, params);
    ASSERT_TRUE(r.ok) << sql << ": " << r.message;
}

// The first column of every row of `sql` as integers.
inline std::vector<std::int64_t> Ints(const std::string& name, const std::string& sql)
{
    TavixDbResultSet rs;
    const TavixDbResult r = TavixDb_Query(name, sql, rs);
    EXPECT_TRUE(r.ok) << sql << ": " << r.message;
    std::vector<std::int64_t> out;
    for (const TavixDbRow& row : rs.rows)
        out.push_back(row[std::uint64_t{0}].AsInt64());
    return out;
}

inline bool StartsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Texts recorded from any thread, taken in the order they came.
class TextLog {
public:
    void Add(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(text);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(texts_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

// A driver over the built-in one that counts the connections it opens and
// closes and records the texts run directly. Registered under "counting" on
// first use.
class CountingDriver : public ITavixDbDriverPlugin {
public:
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};

    TextLog sent; // every text run directly on its connections

    std::string GetName() const override { return "counting driver"; }
    std::vector<std::string> GetDriverIds() const override { return {"counting"}; }
    std::unique_ptr<ITavixDbConnection> Open(const TavixDbConnectionConfig& config, TavixDbResult& result) override;
};

class CountingConnection : public ITavixDbConnection {
public:
    CountingConnection(std::unique_ptr<ITavixDbConnection> inner, CountingDriver& driver)
        : inner_(std::move(inner)), driver_(driver)
    { }
    ~CountingConnection() override
    {
        inner_.reset();
        ++driver_.closes;
    }
    std::string DriverName() const override { return "counting"; }
    std::unique_ptr<ITavixDbStatement> Prepare(const std::string& sql, TavixDbResult& result) override
    {
        return inner_->Prepare(sql, result);
    }
    TavixDbResult ExecuteDirect(const std::string& sql, const std::vector<TavixDbValue>& params,
                                TavixDbResultSet& out) override
    {
        driver_.sent.Add(sql);
        return inner_->ExecuteDirect(sql, params, out);
    }

private:
    std::unique_ptr<ITavixDbConnection> inner_;
    CountingDriver& driver_;
};

inline std::unique_ptr<ITavixDbConnection> CountingDriver::Open(const TavixDbConnectionConfig& config,
                                                                TavixDbResult& result)
{
    auto inner = tavixdb_internal::BuiltinSqliteDriver()->Open(config, result);
    if (!inner)
        return nullptr;
    ++opens;
    return std::make_unique<CountingConnection>(std::move(inner), *this);
}

inline CountingDriver& Counting()
{
    static CountingDriver driver;
    static const bool registered = TavixDatabase_RegisterDriver(&driver);
    EXPECT_TRUE(registered);
    return driver;
}

} // namespace dbtest
