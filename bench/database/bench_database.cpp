// TavixDb against the same work done with raw sqlite3 calls on the same file,
// with the same open flags and pragmas, in one run:
//   - 100,000 inserts in one transaction through a prepared statement;
//   - reading 100,000 rows of 5 mixed columns with TavixDb_Query.
// The two sides take turns in many short blocks; each comparison prints the
// median ratio with its 95 % interval, the absolute medians and the machine's
// load, and the peak memory of each read. The verdict is the default
// allocator's figure.
#include "TavixDb.h"
#include "tavix_test/TempDir.h"

#include <sqlite3.h>

#include "HeapCounter.h"
#include "Ratio.h"
#include "WorkDone.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

namespace {

// Both tables hold this many rows, and the checks derive what they expect from it: the last item
// is "item-99999" with qty 99999 and price 49999.5.
constexpr int kRows = 100000;
// Alternating blocks of each comparison, and turns of each side per block.
// The inserts, whose COMMIT waits on the disk and whose runs a busy machine
// stretches by whole time slices, take more blocks: with 121 the interval
// spans the block ratios ranked 41 % to 59 %, not 36 % to 62 % as with 61.
constexpr int kBlocks = 15;
constexpr int kInsertBlocks = 121;
constexpr int kPerBlock = 2;
// FULLMUTEX asks for serialized mode, so the raw side's calls take the connection's mutex as well.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Does not return when `ok` is false. `what` is built even when the check passes, so the per-row
// loops test first and call this only on failure.
void Check(bool ok, const std::string& what)
{
    tavix_bench::Require(ok, what);
}

// `expected` is SQLITE_OK for prepare and exec, SQLITE_ROW or SQLITE_DONE for a step. The message
// is put together only on a mismatch, so a passing check inside a timed loop costs one comparison.
void CheckRc(sqlite3* db, int rc, int expected, const char* what)
{
    if (rc != expected)
        Check(false, std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

// The driver's open sequence: flags, busy time-out, foreign keys.
sqlite3* OpenRaw(const std::string& path)
{
    sqlite3* db = nullptr;
    CheckRc(db, sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr), SQLITE_OK, "open");
    // A locked file is retried for up to 5000 ms before a call gives up with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
    // The caller owns the handle and closes it with sqlite3_close_v2.
    return db;
}

// The statement's own text serves as the label of the error message.
void ExecRaw(sqlite3* db, const char* sql)
{
    CheckRc(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK, sql);
}

// The rollback journal has to go with its database: SQLite could take a leftover one for the
// journal of the new file of that name and play it back. Removing a file that does not exist is no
// error, so the first run passes too.
void RemoveDatabase(const std::string& path)
{
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-journal");
}

std::string ItemName(int i)
{
    // "item-" plus the longest int (11 characters) and the terminator need 17 bytes, so the name
    // is never cut and `n` is its true length.
    char name[32];
    const int n = std::snprintf(name, sizeof name, "item-%d", i);
    return std::string(name, static_cast<std::size_t>(n));
}

// `id` is the rowid and kInsertItem leaves it out, so an empty table numbers its rows from 1 in
// insertion order. CheckItems relies on this to find the last insert through MAX(id).
const char kCreateItems[] = "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL)";
const char kInsertItem[] = "INSERT INTO items(name, qty, price) VALUES(?, ?, ?)";

// Seconds up to the last insert, and with the COMMIT (its fsync included).
struct InsertTimes {
    // Both figures count from the same start, so `total - inserts` is the time of the COMMIT.
    double inserts = 0;
    double total = 0;
};

InsertTimes InsertRaw(const std::string& path)
{
    sqlite3* db = OpenRaw(path);
    // The clock starts on an open connection and is read for the last time before the close;
    // InsertLayer draws the same borders.
    const auto start = Clock::now();
    // IMMEDIATE takes the write lock here instead of at the first insert.
    ExecRaw(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* stmt = nullptr;
    CheckRc(db, sqlite3_prepare_v2(db, kInsertItem, -1, &stmt, nullptr), SQLITE_OK, "prepare insert");
    for (int i = 0; i < kRows; ++i) {
        const std::string name = ItemName(i);
        // A statement that has been stepped refuses new bindings until it is reset; on the first
        // pass the reset does nothing.
        sqlite3_reset(stmt);
        // TRANSIENT makes SQLite copy the text, which it needs because `name` is gone at the end
        // of each pass.
        sqlite3_bind_text64(stmt, 1, name.data(), name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        sqlite3_bind_int64(stmt, 2, i);
        sqlite3_bind_double(stmt, 3, i * 0.5);
        CheckRc(db, sqlite3_step(stmt), SQLITE_DONE, "insert");
    }
    // Finalized before the first reading of the clock, in the same place as in InsertLayer.
    sqlite3_finalize(stmt);
    InsertTimes t;
    t.inserts = Seconds(start);
    ExecRaw(db, "COMMIT");
    t.total = Seconds(start);
    sqlite3_close_v2(db);
    return t;
}

InsertTimes InsertLayer(const std::string& path)
{
    TavixDbConnectionConfig config;
    config.name = "bench";
    config.database = path;
    Check(TavixDb_RegisterConnection(config).ok, "register");
    Check(TavixDb_OpenConnection("bench").ok, "open");
    const auto start = Clock::now();
    // Begin and Prepare return handles, and 0 stands for failure. The commit below goes by `tx`,
    // the inserts by the prepared handle.
    const std::uint64_t tx = TavixDb_Begin("bench");
    Check(tx != 0, "begin");
    const std::uint64_t insert = TavixDb_Prepare("bench", kInsertItem);
    Check(insert != 0, "prepare insert");
    for (int i = 0; i < kRows; ++i) {
        const TavixDbResult r = TavixDb_ExecPrepared(
            insert,
            {TavixDbValue::FromText(ItemName(i)), TavixDbValue::FromInt64(i), TavixDbValue::FromDouble(i * 0.5)});
        // Tested here and not through Check alone, so that the message is not concatenated 100,000
        // times inside the timed loop.
        if (!r.ok)
            Check(false, "insert: " + r.message);
    }
    TavixDb_Finalize(insert);
    InsertTimes t;
    t.inserts = Seconds(start);
    Check(TavixDb_Commit(tx).ok, "commit");
    t.total = Seconds(start);
    // Closed after each run because FreshItems deletes and recreates the file before the next one.
    TavixDb_CloseConnection("bench");
    return t;
}

// What a run left in the file: every row, the last one as it was bound.
void CheckItems(const std::string& path, const char* side)
{
    sqlite3* db = OpenRaw(path);
    sqlite3_stmt* stmt = nullptr;
    CheckRc(db, sqlite3_prepare_v2(db, "SELECT COUNT(*), MAX(id) FROM items", -1, &stmt, nullptr), SQLITE_OK,
            "prepare count");
    CheckRc(db, sqlite3_step(stmt), SQLITE_ROW, "count");
    const std::int64_t count = sqlite3_column_int64(stmt, 0);
    // On an empty table MAX(id) is NULL and reads as 0; no row has that id, so the step for the
    // last row below ends the benchmark.
    const std::int64_t last = sqlite3_column_int64(stmt, 1);
    sqlite3_finalize(stmt);
    CheckRc(db, sqlite3_prepare_v2(db, "SELECT name, qty, price FROM items WHERE id = ?", -1, &stmt, nullptr),
            SQLITE_OK, "prepare last row");
    sqlite3_bind_int64(stmt, 1, last);
    CheckRc(db, sqlite3_step(stmt), SQLITE_ROW, "last row");
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    // The text pointer is valid only until the statement is finalized, so the comparison comes
    // first. Comparing the price with == is exact, since multiples of 0.5 of this size have an
    // exact double.
    const bool lastAsBound = name && name == ItemName(kRows - 1) && sqlite3_column_int64(stmt, 1) == kRows - 1 &&
        sqlite3_column_double(stmt, 2) == (kRows - 1) * 0.5;
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    Check(count == kRows,
          std::string(side) + ": " + std::to_string(count) + " rows in the file, not " + std::to_string(kRows));
    Check(lastAsBound, std::string(side) + ": the last row is not the one inserted last");
}

// Gives `run` an empty table in a new file, so each run of either side starts from the same state.
// `run` keeps its own time, so creating the table and checking the result are not in the figures.
InsertTimes FreshItems(const std::string& path, InsertTimes (*run)(const std::string&), const char* side)
{
    RemoveDatabase(path);
    sqlite3* db = OpenRaw(path);
    ExecRaw(db, kCreateItems);
    sqlite3_close_v2(db);
    const InsertTimes t = run(path);
    CheckItems(path, side);
    return t;
}

// ReadRawCopy reads these columns by position, 0 to 4, so their order must match its code.
const char kSelectMixed[] = "SELECT id, name, qty, price, payload FROM mixed";

void FillMixed(const std::string& path)
{
    RemoveDatabase(path);
    sqlite3* db = OpenRaw(path);
    ExecRaw(db, "CREATE TABLE mixed(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, price REAL, payload BLOB)");
    ExecRaw(db, "BEGIN");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO mixed(name, qty, price, payload) VALUES(?, ?, ?, ?)", -1, &stmt, nullptr);
    unsigned char payload[16];
    for (int i = 0; i < kRows; ++i) {
        // Each third row gets the long name: row 0 is "item-0 with a longer description", row 1
        // just "item-1". Readers thus meet both strings that fit inside a std::string and strings
        // that need the heap.
        const std::string name = ItemName(i) + (i % 3 ? "" : " with a longer description");
        // The bytes wrap at 256: row 250 holds 250 to 255, then 0 to 9.
        for (int b = 0; b < 16; ++b)
            payload[b] = static_cast<unsigned char>(i + b);
        sqlite3_reset(stmt);
        sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        if (i % 10 == 0)
            sqlite3_bind_null(stmt, 2); // some NULLs in the mix
        else
            sqlite3_bind_int64(stmt, 2, i);
        sqlite3_bind_double(stmt, 3, i * 0.25);
        sqlite3_bind_blob(stmt, 4, payload, sizeof payload, SQLITE_TRANSIENT);
        CheckRc(db, sqlite3_step(stmt), SQLITE_DONE, "fill");
    }
    sqlite3_finalize(stmt);
    ExecRaw(db, "COMMIT");
    sqlite3_close_v2(db);
}

// What a program without the layer keeps of each row.
struct PlainRow {
    std::int64_t id = 0;
    std::string name;
    std::int64_t qty = 0;
    // sqlite3_column_int64 gives 0 for NULL, so only this flag tells a NULL from a stored 0.
    bool qtyNull = false;
    double price = 0.0;
    std::vector<unsigned char> payload;
};

// Units differ: the first two fields are bytes, rssPeakKb is in kB. PrintMemory brings all three
// to MiB.
struct Memory {
    std::int64_t heapPeak = 0; // operator new bytes above the start
    std::int64_t sqlitePeak = 0; // SQLite's own allocator high-water mark
    std::int64_t rssPeakKb = 0; // VmHWM after resetting it
    long minorFaults = 0;
};

// Counted for the whole process since its start, so only differences say something about one read.
long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

std::int64_t ReadVmHwmKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The line reads like "VmHWM:   12345 kB"; atoll skips the blanks after the 6 characters
        // of the label and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    }
    return -1;
}

// Measures from construction to Stop. The counters behind it belong to the whole process, so two
// watches must not overlap.
class MemoryWatch {
public:
    MemoryWatch()
    {
        // Writing 5 resets the peak resident size to the current one. The temporary stream closes
        // at the end of this statement, so the reset is done before the baselines are taken.
        std::ofstream("/proc/self/clear_refs") << "5";
        sqlite3_memory_highwater(1);
        base_ = tavix_bench::HeapInUse();
        tavix_bench::ResetHeapPeak();
        faults_ = MinorFaults();
        // Switched on last, after the allocations of the stream above.
        tavix_bench::SetHeapCounting(true);
    }
    // Ends the counting for timing runs, which pass no Memory and never call Stop.
    ~MemoryWatch() { tavix_bench::SetHeapCounting(false); }
    Memory Stop() const
    {
        // Comes first so that the stream and string in ReadVmHwmKb do not enter the heap figure.
        tavix_bench::SetHeapCounting(false);
        Memory m;
        m.heapPeak = tavix_bench::HeapPeak() - base_;
        // An absolute mark, unlike heapPeak: what SQLite already held when the watch began is
        // included.
        m.sqlitePeak = sqlite3_memory_highwater(0);
        m.rssPeakKb = ReadVmHwmKb();
        m.minorFaults = MinorFaults() - faults_;
        return m;
    }

private:
    std::int64_t base_ = 0;
    long faults_ = 0;
};

// A store to a volatile must take place, so the compiler cannot drop the reads whose result ends
// up here.
volatile std::int64_t g_sink;

// Time to prepare, step through and copy all rows into structs. `memory` may be null for a run
// that is only timed. The rows are freed on return, after the clock was read.
double ReadRawCopy(const std::string& path, Memory* memory)
{
    sqlite3* db = OpenRaw(path);
    MemoryWatch watch;
    const auto start = Clock::now();
    std::vector<PlainRow> rows;
    sqlite3_stmt* stmt = nullptr;
    CheckRc(db, sqlite3_prepare_v2(db, kSelectMixed, -1, &stmt, nullptr), SQLITE_OK, "prepare select");
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // The row count is not known in advance, so the vector grows as it goes; while it moves to
        // a larger buffer both buffers exist, and the heap peak shows that.
        PlainRow& row = rows.emplace_back();
        row.id = sqlite3_column_int64(stmt, 0);
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        // The text is fetched before its length, because fetching may convert the value and change
        // the byte count.
        row.name.assign(name, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
        // The type is asked before the value, since it is no longer defined once a read has
        // converted the column.
        row.qtyNull = sqlite3_column_type(stmt, 2) == SQLITE_NULL;
        row.qty = sqlite3_column_int64(stmt, 2);
        row.price = sqlite3_column_double(stmt, 3);
        const auto* payload = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 4));
        // SQLite's pointer is valid only until the next step, hence the copy.
        row.payload.assign(payload, payload + sqlite3_column_bytes(stmt, 4));
    }
    // The loop stops at anything but a row; only SQLITE_DONE means the end of the table and not an
    // error.
    CheckRc(db, rc, SQLITE_DONE, "select");
    sqlite3_finalize(stmt);
    const double seconds = Seconds(start);
    if (memory)
        *memory = watch.Stop();
    Check(rows.size() == static_cast<std::size_t>(kRows), "raw row count");
    g_sink = rows.back().id;
    sqlite3_close_v2(db);
    return seconds;
}

// The leanest raw read: each value is fetched and added to a sum, and no row is kept.
double ReadRawTouch(const std::string& path)
{
    sqlite3* db = OpenRaw(path);
    const auto start = Clock::now();
    sqlite3_stmt* stmt = nullptr;
    CheckRc(db, sqlite3_prepare_v2(db, kSelectMixed, -1, &stmt, nullptr), SQLITE_OK, "prepare select");
    std::int64_t sum = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int c = 0; c < 5; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER: sum += sqlite3_column_int64(stmt, c); break;
            case SQLITE_FLOAT: sum += static_cast<std::int64_t>(sqlite3_column_double(stmt, c)); break;
            // Taking the first byte here and in the blob case needs a non-null value; FillMixed
            // writes no empty name or payload, and its NULL quantities go to `default`.
            case SQLITE_TEXT: sum += sqlite3_column_text(stmt, c)[0] + sqlite3_column_bytes(stmt, c); break;
            case SQLITE_BLOB:
                sum +=
                    static_cast<const unsigned char*>(sqlite3_column_blob(stmt, c))[0] + sqlite3_column_bytes(stmt, c);
                break;
            default: break;
            }
        }
    }
    CheckRc(db, rc, SQLITE_DONE, "select");
    sqlite3_finalize(stmt);
    const double seconds = Seconds(start);
    g_sink = sum;
    sqlite3_close_v2(db);
    return seconds;
}

double ReadLayer(const std::string& path, Memory* memory)
{
    TavixDbConnectionConfig config;
    config.name = "bench-read";
    config.database = path;
    Check(TavixDb_RegisterConnection(config).ok, "register");
    Check(TavixDb_OpenConnection("bench-read").ok, "open");
    double seconds = 0;
    {
        // The block frees the result set before the connection is closed. The figures are taken
        // while it is still full, and its release is not timed.
        MemoryWatch watch;
        const auto start = Clock::now();
        TavixDbResultSet rs;
        const TavixDbResult r = TavixDb_Query("bench-read", kSelectMixed, rs);
        seconds = Seconds(start);
        if (memory)
            *memory = watch.Stop();
        Check(r.ok, "query: " + r.message);
        Check(rs.rows.size() == static_cast<std::size_t>(kRows), "layer row count");
        // back() needs at least one row, which the count check above has ensured.
        g_sink = rs.rows.back()["id"].AsInt64();
    }
    TavixDb_CloseConnection("bench-read");
    return seconds;
}

void PrintMemory(const char* label, const Memory& m)
{
    std::printf("  %-34s heap %7.2f MiB   sqlite %6.2f MiB   peak RSS %7.2f MiB   page faults %ld\n", label,
                static_cast<double>(m.heapPeak) / (1 << 20), static_cast<double>(m.sqlitePeak) / (1 << 20),
                static_cast<double>(m.rssPeakKb) / 1024, m.minorFaults);
}

void CompareReads(const std::string& path)
{
    using tavix_bench::CompareAlternating;
    using tavix_bench::Goal;
    // The layer goes first and raw second, giving layer time over raw time: 30 ms against 20 ms is
    // 1.5, right at the goal.
    const auto kept = CompareAlternating(
        kBlocks, kPerBlock, [&] { return ReadLayer(path, nullptr); }, [&] { return ReadRawCopy(path, nullptr); });
    tavix_bench::PrintRatio("TavixDb_Query / raw (rows kept)", kept, 1.5, Goal::AtMost);
    const auto touched = CompareAlternating(
        kBlocks, kPerBlock, [&] { return ReadLayer(path, nullptr); }, [&] { return ReadRawTouch(path); });
    tavix_bench::PrintRatio("TavixDb_Query / raw (values read only)", touched, 1.5, Goal::AtMost);
}

} // namespace

int main()
{
    const tavix_test::TempDir dir;
    const std::string itemsPath = dir.File("items.db");
    const std::string mixedPath = dir.File("mixed.db");

    std::printf("TavixDb vs raw sqlite3 %s, %d rows, same file, flags 0x%x, busy_timeout 5000, foreign_keys=ON;\n"
                "each comparison: %d blocks (inserts %d) of %d turns each, taking turns\n",
                sqlite3_libversion(), kRows, kOpenFlags, kBlocks, kInsertBlocks, kPerBlock);

    // Warm-up round of each, not counted.
    FreshItems(itemsPath, InsertRaw, "raw sqlite3");
    // Also proves, through CheckItems, that both sides write the full table before any turn
    // counts.
    FreshItems(itemsPath, InsertLayer, "TavixDb");
    std::vector<double> rawLoop, layerLoop;
    const auto inserts = tavix_bench::CompareAlternating(
        kInsertBlocks, kPerBlock,
        [&] {
            // Only `total` enters the ratio; the time without the COMMIT is collected on the side
            // for its own medians.
            const InsertTimes t = FreshItems(itemsPath, InsertLayer, "TavixDb");
            layerLoop.push_back(t.inserts);
            return t.total;
        },
        [&] {
            const InsertTimes t = FreshItems(itemsPath, InsertRaw, "raw sqlite3");
            rawLoop.push_back(t.inserts);
            return t.total;
        });
    std::printf("\n%d inserts in one transaction through a prepared statement (text, integer, real)\n", kRows);
    tavix_bench::PrintRatio("TavixDb / raw, BEGIN to COMMIT", inserts, 1.10, tavix_bench::Goal::AtMost);
    std::printf("  %-36s ours %.3f ms, raw %.3f ms (medians)\n", "without the COMMIT",
                tavix_bench::MedianOf(layerLoop) * 1e3, tavix_bench::MedianOf(rawLoop) * 1e3);

    // Filled once and only read from here on. The two reads that follow warm up both paths and are
    // not counted.
    FillMixed(mixedPath);
    ReadRawCopy(mixedPath, nullptr);
    ReadLayer(mixedPath, nullptr);
    std::printf("\nreading %d rows of 5 mixed columns (integer, text, integer or NULL, real, blob)\n", kRows);
    CompareReads(mixedPath);
    // Memory comes from one extra read per side, apart from the timed turns.
    Memory rawMemory, layerMemory;
    ReadRawCopy(mixedPath, &rawMemory);
    ReadLayer(mixedPath, &layerMemory);
    std::printf("  peak memory of one read:\n");
    PrintMemory("raw sqlite3, rows kept in structs", rawMemory);
    PrintMemory("TavixDb_Query", layerMemory);
    // Compares operator new bytes only; SQLite's own memory is in the lines above.
    std::printf("  ratio of heap peaks TavixDb / raw: %.2fx\n",
                static_cast<double>(layerMemory.heapPeak) / static_cast<double>(rawMemory.heapPeak));

    // Freed result sets are returned to the system and faulted in again by
    // the next query; without that trimming the difference is what is left
    // of the layer's own work.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // Lets the heap grow once under the new setting before turns count. The setting holds for the
    // rest of the process, so this part has to stay behind the verdict's comparisons.
    ReadLayer(mixedPath, nullptr);
    std::printf("  the same with glibc's heap trimming off (for comparison only; the verdict is the one above):\n");
    CompareReads(mixedPath);

    return 0;
}
