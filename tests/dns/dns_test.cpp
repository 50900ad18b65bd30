// DNS lookups against a responder of our own on 127.0.0.1.
#include "DnsResponder.h"
#include "TavixNet.h"
#include "transport/dns/DnsInternal.h"

#include <gtest/gtest.h>

#include <ares.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using tavix_test::DnsResponder;

namespace {

// The server list, the cache and the cache clock belong to the resolver and outlive a test, so the
// fixture sets them up anew or resets them each time. Each test gets its own responder.
class Dns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Builds an entry that answers with the given records, held back by the given number of
        // milliseconds.
        auto answer = [](std::vector<DnsResponder::Record> r, int delay = 0) {
            DnsResponder::Entry e;
            e.records = std::move(r);
            e.delayMs = delay;
            return e;
        };
        auto mode = [](DnsResponder::Mode m) {
            DnsResponder::Entry e;
            e.mode = m;
            return e;
        };
        // The second argument is the DNS type code of the question: 1 for A, 28 for AAAA, 15 for
        // MX and so on, matching the record built beside it.
        server.Add("host.test", 1, answer({DnsResponder::A("192.0.2.1"), DnsResponder::A("192.0.2.2")}));
        // The cache test asks for both spellings, so both have an answer.
        server.Add("HOST.test", 1, answer({DnsResponder::A("192.0.2.1"), DnsResponder::A("192.0.2.2")}));
        server.Add("host.test", 28, answer({DnsResponder::AAAA("2001:db8::1")}));
        server.Add("mail.test", 15,
                   answer({DnsResponder::MX(20, "mx2.mail.test"), DnsResponder::MX(10, "mx1.mail.test")}));
        // One record holding two strings, the first with a zero byte inside, followed by a second
        // record. The resolver returns them as three separate entries.
        server.Add("txt.test", 16,
                   answer({DnsResponder::TXT({std::string("a\0b", 3), "second"}), DnsResponder::TXT({"v=x"})}));
        server.Add("_sip._tcp.test", 33, answer({DnsResponder::SRV(10, 60, 5060, "sip.test")}));
        server.Add("zone.test", 2, answer({DnsResponder::NS("ns1.zone.test"), DnsResponder::NS("ns2.zone.test")}));
        // The serial is the largest unsigned 32-bit number. Handled as signed, it would come out
        // as -1.
        server.Add(
            "zone.test", 6,
            answer({DnsResponder::SOA("ns1.zone.test", "admin.zone.test", 4294967295u, 7200, 3600, 1209600, 300)}));
        server.Add("alias.test", 5, answer({DnsResponder::CNAME("real.test")}));
        server.Add("2.2.0.192.in-addr.arpa", 12, answer({DnsResponder::PTR("host.test")}));
        server.Add("refused.test", 1, mode(DnsResponder::Mode::Refused));
        server.Add("silent.test", 1, mode(DnsResponder::Mode::Silent));
        server.Add("broken.test", 15, mode(DnsResponder::Mode::Malformed));
        // A reply with no records at all, as opposed to the next entry, whose reply has a record
        // of a type that was not asked for. The two failures carry different messages.
        server.Add("empty.test", 15, answer({}));
        server.Add("wrongtype.test", 15, answer({DnsResponder::A("192.0.2.9")}));
        // Late enough that another lookup can time out after 100 ms while this one is still
        // pending.
        server.Add("slow.test", 1, answer({DnsResponder::A("192.0.2.77")}, 600));
        ASSERT_TRUE(server.Start());
        TavixNet_DnsSetServers({server.ServerText()});
        // Changing the servers does not empty the cache, so answers left by an earlier test would
        // be served without a query and upset the query counts.
        TavixNet_DnsClearCache();
    }
    // Test clocks capture a local variable of the test body by reference, so they must be removed
    // before another lookup reads the time.
    void TearDown() override { tavixnet_internal::DnsSetClockForTesting(nullptr); }

    DnsResponder server;
};

// Waits for an asynchronous answer.
struct AsyncAnswer {
    // Guards the fields below. Tests read records and thread without the lock, which is sound once
    // Wait has returned true, because nothing writes them after that.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::vector<std::string> records;
    std::thread::id thread;

    // The callback keeps a pointer to this object, so the object has to live until the answer has
    // arrived.
    TavixNetDnsCallback Callback()
    {
        return [this](const std::vector<std::string>& r) {
            std::lock_guard<std::mutex> lock(m);
            records = r;
            thread = std::this_thread::get_id();
            // Set after the data, in the same locked section, so a waiter that sees done also sees
            // the records. Notifying under the lock keeps the waiter from returning and destroying
            // cv during the call.
            done = true;
            cv.notify_all();
        };
    }
    // The condition covers an answer that came before the wait began as well as spurious wakeups.
    // The result is false if the limit passes without an answer.
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, limit, [&] { return done; });
    }
};

TEST_F(Dns, EveryRecordTypeInItsTextForm)
{
    struct Case {
        const char* name;
        TavixNetDnsType type;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"host.test", TavixNetDnsType::A, {"192.0.2.1", "192.0.2.2"}},
        {"host.test", TavixNetDnsType::AAAA, {"2001:db8::1"}},
        {"mail.test", TavixNetDnsType::MX, {"20 mx2.mail.test", "10 mx1.mail.test"}}, // answer order
        {"txt.test", TavixNetDnsType::TXT, {std::string("a\0b", 3), "second", "v=x"}},
        {"_sip._tcp.test", TavixNetDnsType::SRV, {"10 60 5060 sip.test"}},
        {"zone.test", TavixNetDnsType::NS, {"ns1.zone.test", "ns2.zone.test"}},
        {"zone.test", TavixNetDnsType::SOA, {"ns1.zone.test admin.zone.test 4294967295 7200 3600 1209600 300"}},
        {"alias.test", TavixNetDnsType::CNAME, {"real.test"}},
    };
    for (const auto& c : cases) {
        // Starting with an old entry shows that the result replaces the contents of the vector and
        // is not appended to them.
        std::vector<std::string> out{"stale"};
        TavixNetResult r = TavixNet_DnsResolve(c.name, out, c.type, 3000);
        EXPECT_TRUE(r.ok) << c.name << " " << static_cast<int>(c.type) << ": " << r.message;
        EXPECT_EQ(out, c.expected) << c.name << " " << static_cast<int>(c.type);
        EXPECT_EQ(r.message, "");
    }
    // Confirms that the expected TXT text really holds three bytes and was not cut at the zero.
    EXPECT_EQ(std::string("a\0b", 3).size(), 3u);
}

// The public call takes an IP address for PTR and refuses other names, so the responder's PTR
// record is asked for through the backend, which accepts the reversed name directly.
TEST_F(Dns, PtrThroughTheBackendDirectly)
{
    std::vector<std::string> out;
    TavixNetResult r = tavixnet_dns_platform::Resolve("2.2.0.192.in-addr.arpa", TavixNetDnsType::PTR, out, 3000);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(out, std::vector<std::string>{"host.test"});
}

TEST_F(Dns, FailuresMapToTheirCodes)
{
    struct Case {
        const char* name;
        TavixNetDnsType type;
        TavixNetResultCode code;
        std::string message;
    };
    // Some messages are c-ares texts and are fetched from the library, so the test does not depend
    // on their wording. "no records of requested type" is a fixed text and covers an unreadable
    // reply, a reply of the wrong type and a type number that is not supported.
    const Case cases[] = {
        {"nowhere.test", TavixNetDnsType::A, TavixNetResultCode::ResolveFailed, ares_strerror(ARES_ENOTFOUND)},
        // Every server refusing ends as "could not contact", which c-ares reports as its own status.
        {"refused.test", TavixNetDnsType::A, TavixNetResultCode::Unknown, ares_strerror(ARES_ECONNREFUSED)},
        {"broken.test", TavixNetDnsType::MX, TavixNetResultCode::ResolveFailed, "no records of requested type"},
        {"empty.test", TavixNetDnsType::MX, TavixNetResultCode::ResolveFailed, ares_strerror(ARES_ENODATA)},
        {"wrongtype.test", TavixNetDnsType::MX, TavixNetResultCode::ResolveFailed, "no records of requested type"},
        {"host.test", static_cast<TavixNetDnsType>(9), TavixNetResultCode::ResolveFailed,
         "no records of requested type"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out{"stale"};
        TavixNetResult r = TavixNet_DnsResolve(c.name, out, c.type, 3000);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.message;
        EXPECT_EQ(r.message, c.message) << c.name;
        // A failure clears the output, so a caller never finds old records beside an error.
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

TEST_F(Dns, FailuresAreNotCached)
{
    std::vector<std::string> out;
    EXPECT_FALSE(TavixNet_DnsResolve("nowhere.test", out, TavixNetDnsType::A, 3000).ok);
    const int before = server.QueriesReceived();
    EXPECT_FALSE(TavixNet_DnsResolve("nowhere.test", out, TavixNetDnsType::A, 3000).ok);
    // The count merely has to grow, since one failed lookup may take more than one query.
    EXPECT_GT(server.QueriesReceived(), before);
}

TEST_F(Dns, EmptyNameAndBadPtrInput)
{
    std::vector<std::string> out{"stale"};
    TavixNetResult r = TavixNet_DnsResolve("", out, TavixNetDnsType::A, 1000);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidUrl);
    EXPECT_EQ(r.message, "hostname is empty");
    EXPECT_TRUE(out.empty());

    out = {"stale"};
    // For PTR the name must be an IP address, so a host name is refused even though the responder
    // knows it.
    r = TavixNet_DnsResolve("host.test", out, TavixNetDnsType::PTR, 1000);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidUrl);
    EXPECT_EQ(r.message, "not a valid IPv4/IPv6 address");
    EXPECT_TRUE(out.empty());

    // The reverse lookup has its own message for empty input and clears its string as the other
    // calls clear their vector.
    std::string name = "stale";
    r = TavixNet_DnsReverseLookup("", name, 1000);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidUrl);
    EXPECT_EQ(r.message, "ipAddress is empty");
    EXPECT_EQ(name, "");
}

TEST_F(Dns, ReverseLookupOfLoopbackUsesTheSystem)
{
    std::vector<std::string> out;
    TavixNetResult r = TavixNet_DnsResolve("127.0.0.1", out, TavixNetDnsType::PTR, -1);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(out.size(), 1u);
    // The name comes from the machine's own configuration, so the test can just require that there
    // is one.
    EXPECT_FALSE(out[0].empty());
    EXPECT_EQ(tavixnet_internal::DnsCacheEntryCount(), 0u); // PTR answers are never cached
}

TEST_F(Dns, SilenceTimesOutAtTheDeadline)
{
    std::vector<std::string> out{"stale"};
    const auto start = std::chrono::steady_clock::now();
    TavixNetResult r = TavixNet_DnsResolve("silent.test", out, TavixNetDnsType::A, 150);
    EXPECT_EQ(r.code, TavixNetResultCode::Timeout);
    EXPECT_EQ(r.message, "DNS query timed out");
    EXPECT_TRUE(out.empty());
    // The limit is far above the 150 ms deadline to allow for a busy machine, yet still catches a
    // call that waits much longer than it was told to.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The slow answer comes after 600 ms and the silent lookup gives up after 100 ms. Ending the one
// must not cancel the other, even though both are in flight together.
TEST_F(Dns, OneTimeoutLeavesOtherQueriesRunning)
{
    AsyncAnswer slow;
    ASSERT_TRUE(TavixNet_DnsResolveAsync("slow.test", TavixNetDnsType::A, slow.Callback()).ok);
    std::vector<std::string> out;
    EXPECT_EQ(TavixNet_DnsResolve("silent.test", out, TavixNetDnsType::A, 100).code, TavixNetResultCode::Timeout);
    ASSERT_TRUE(slow.Wait());
    EXPECT_EQ(slow.records, std::vector<std::string>{"192.0.2.77"});
}

TEST_F(Dns, CacheServesRepeatsWithoutQueries)
{
    std::vector<std::string> first, second;
    ASSERT_TRUE(TavixNet_DnsResolve("host.test", first, TavixNetDnsType::A, 3000).ok);
    // Taken after the first lookup, so an unchanged count later means that the repeat sent
    // nothing.
    const int queries = server.QueriesReceived();
    ASSERT_TRUE(TavixNet_DnsResolve("host.test", second, TavixNetDnsType::A, 3000).ok);
    EXPECT_EQ(first, second);
    EXPECT_EQ(server.QueriesReceived(), queries);

    // Another letter case is another entry.
    std::vector<std::string> upper;
    ASSERT_TRUE(TavixNet_DnsResolve("HOST.test", upper, TavixNetDnsType::A, 3000).ok);
    EXPECT_GT(server.QueriesReceived(), queries);
    // One entry for each spelling: the cache compares names as they were typed.
    EXPECT_EQ(tavixnet_internal::DnsCacheEntryCount(), 2u);
}

TEST_F(Dns, CacheEntryLivesExactlySixtySeconds)
{
    auto now = std::chrono::steady_clock::now();
    // The clock reads the local variable by reference, so adding to now moves the cache's time
    // without sleeping.
    tavixnet_internal::DnsSetClockForTesting([&] { return now; });
    std::vector<std::string> out;
    ASSERT_TRUE(TavixNet_DnsResolve("host.test", out, TavixNetDnsType::A, 3000).ok);
    const int queries = server.QueriesReceived();

    now += std::chrono::seconds(60);
    ASSERT_TRUE(TavixNet_DnsResolve("host.test", out, TavixNetDnsType::A, 3000).ok);
    EXPECT_EQ(server.QueriesReceived(), queries) << "still a hit at the expiry instant";

    // One nanosecond past sixty seconds the entry is stale, and the lookup sends exactly one query
    // and stores the answer anew.
    now += std::chrono::nanoseconds(1);
    ASSERT_TRUE(TavixNet_DnsResolve("host.test", out, TavixNetDnsType::A, 3000).ok);
    EXPECT_EQ(server.QueriesReceived(), queries + 1);

    // Now 90 seconds after the first store but 30 after the second, so this is a hit only if the
    // refresh restarted the entry's lifetime.
    now += std::chrono::seconds(30);
    ASSERT_TRUE(TavixNet_DnsResolve("host.test", out, TavixNetDnsType::A, 3000).ok);
    EXPECT_EQ(server.QueriesReceived(), queries + 1) << "the fresh entry counts from its own store";
}

TEST_F(Dns, ExpiredEntriesDoNotAccumulate)
{
    auto now = std::chrono::steady_clock::now();
    tavixnet_internal::DnsSetClockForTesting([&] { return now; });
    for (int i = 0; i < 300; ++i) {
        const std::string name = "n" + std::to_string(i) + ".wild.test";
        server.Add(name, 1, DnsResponder::Entry{DnsResponder::Mode::Answer, {DnsResponder::A("192.0.2.5")}, 0});
    }
    std::vector<std::string> out;
    // Each round looks up 100 new names, n0 to n99 and then n100 to n199 and so on. No name is
    // asked for twice, so an old entry can go only if the cache removes it by itself.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 100; ++i) {
            const std::string name = "n" + std::to_string(round * 100 + i) + ".wild.test";
            ASSERT_TRUE(TavixNet_DnsResolve(name, out, TavixNetDnsType::A, 3000).ok) << name;
        }
        now += std::chrono::seconds(61); // everything stored so far expires
    }
    // At most the live round plus what the doubling rule lets through.
    EXPECT_LE(tavixnet_internal::DnsCacheEntryCount(), 200u);
}

TEST_F(Dns, AsyncLookupsAndTheirRules)
{
    // A missing callback is reported through the return value, as there is nobody to call back.
    EXPECT_EQ(TavixNet_DnsResolveAsync("host.test", TavixNetDnsType::A, nullptr).code,
              TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(TavixNet_DnsResolveAsync("host.test", TavixNetDnsType::A, nullptr).message,
              "onResult callback is required");

    AsyncAnswer a;
    ASSERT_TRUE(TavixNet_DnsResolveAsync("host.test", TavixNetDnsType::A, a.Callback()).ok);
    ASSERT_TRUE(a.Wait());
    EXPECT_EQ(a.records, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
    // The callback runs on a thread other than the caller's, so whatever it touches needs locking.
    EXPECT_NE(a.thread, std::this_thread::get_id());
    EXPECT_EQ(tavixnet_internal::DnsCacheEntryCount(), 0u) << "asynchronous answers are not cached";

    AsyncAnswer failed;
    ASSERT_TRUE(TavixNet_DnsResolveAsync("nowhere.test", TavixNetDnsType::MX, failed.Callback()).ok);
    ASSERT_TRUE(failed.Wait());
    // The callback receives no error code; a failed lookup shows up as an empty list.
    EXPECT_TRUE(failed.records.empty());
}

TEST_F(Dns, AsyncAnswerAvailableAtOnceMayArriveBeforeTheCallReturns)
{
    std::atomic<bool> returned{false};
    // Starts as true so that the final check fails unless the callback really ran and saw returned
    // still false.
    std::atomic<bool> sawReturned{true};
    AsyncAnswer a;
    auto cb = a.Callback();
    // No query is needed for a numeric address, so the callback runs on the caller's stack.
    // Callers must have their state ready beforehand and must not hold a lock that the callback
    // takes.
    ASSERT_TRUE(TavixNet_DnsResolveAsync("127.0.0.1", TavixNetDnsType::A, [&](const std::vector<std::string>& r) {
                    sawReturned = returned.load();
                    cb(r);
                }).ok);
    returned = true;
    ASSERT_TRUE(a.Wait());
    EXPECT_EQ(a.records, std::vector<std::string>{"127.0.0.1"});
    EXPECT_FALSE(sawReturned) << "a numeric address is answered inside the call";
}

TEST_F(Dns, AsyncReverseLookupRunsOnAnotherThread)
{
    AsyncAnswer empty;
    // An empty address is not refused by the call itself: it returns ok, and the failure arrives
    // through the callback as an empty list.
    ASSERT_TRUE(TavixNet_DnsResolveAsync("", TavixNetDnsType::PTR, empty.Callback()).ok);
    ASSERT_TRUE(empty.Wait());
    EXPECT_TRUE(empty.records.empty());

    AsyncAnswer local;
    ASSERT_TRUE(TavixNet_DnsResolveAsync("127.0.0.1", TavixNetDnsType::PTR, local.Callback()).ok);
    ASSERT_TRUE(local.Wait());
    EXPECT_EQ(local.records.size(), 1u);
    // Unlike a numeric address in a forward lookup, a reverse lookup is not answered inside the
    // call.
    EXPECT_NE(local.thread, std::this_thread::get_id());
}

// Starts forty lookups at once and counts the answers; a single lost callback lets the wait run
// out.
TEST_F(Dns, ManyAsyncReverseLookupsAllAnswer)
{
    constexpr int kCount = 40;
    std::mutex m;
    std::condition_variable cv;
    int answered = 0;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(TavixNet_DnsResolveAsync("127.0.0.1", TavixNetDnsType::PTR, [&](const std::vector<std::string>&) {
                        std::lock_guard<std::mutex> lock(m);
                        ++answered;
                        cv.notify_all();
                    }).ok);
    }
    std::unique_lock<std::mutex> lock(m);
    // The callbacks use m, cv and answered by reference, so these must stay alive until all forty
    // have reported.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return answered == kCount; }));
}

// An exception that escaped a thread's main function would end the process. The resolver has to
// contain it and go on answering, which the second lookup shows.
TEST_F(Dns, ThrowingCallbackDoesNotStopTheResolver)
{
    ASSERT_TRUE(TavixNet_DnsResolveAsync("host.test", TavixNetDnsType::AAAA, [](const std::vector<std::string>&) {
                    throw std::runtime_error("x");
                }).ok);
    AsyncAnswer after;
    ASSERT_TRUE(TavixNet_DnsResolveAsync("host.test", TavixNetDnsType::A, after.Callback()).ok);
    ASSERT_TRUE(after.Wait());
    EXPECT_EQ(after.records.size(), 2u);
}

TEST_F(Dns, ServerChangeKeepsQueriesInFlightAndCachedAnswers)
{
    std::vector<std::string> cached;
    ASSERT_TRUE(TavixNet_DnsResolve("host.test", cached, TavixNetDnsType::A, 3000).ok);

    DnsResponder other;
    other.Add("only-other.test", 1,
              DnsResponder::Entry{DnsResponder::Mode::Answer, {DnsResponder::A("198.51.100.7")}, 0});
    ASSERT_TRUE(other.Start());

    // The change follows the submission at once: the query may not have left yet,
    // and still belongs to the old server.
    AsyncAnswer slow;
    ASSERT_TRUE(TavixNet_DnsResolveAsync("slow.test", TavixNetDnsType::A, slow.Callback()).ok);
    TavixNet_DnsSetServers({other.ServerText()});

    std::vector<std::string> out;
    // This name is registered with the second responder alone, so success proves that new queries
    // go there.
    ASSERT_TRUE(TavixNet_DnsResolve("only-other.test", out, TavixNetDnsType::A, 3000).ok);
    EXPECT_EQ(out, std::vector<std::string>{"198.51.100.7"});

    ASSERT_TRUE(slow.Wait());
    EXPECT_EQ(slow.records, std::vector<std::string>{"192.0.2.77"}) << "the old server still answered";

    // The second responder has no entry for host.test, so this answer can come only from the
    // cache.
    ASSERT_TRUE(TavixNet_DnsResolve("host.test", out, TavixNetDnsType::A, 3000).ok);
    EXPECT_EQ(out, cached) << "cached before the change, still served";

    // An empty list leaves the servers as they are; it does not go back to the system's own.
    TavixNet_DnsSetServers({});
    // Asks for AAAA because the A answer is already cached and would hide where the query goes.
    // The responder has just an A record for the name, so the lookup fails, and the count below
    // shows that it was asked again.
    ASSERT_TRUE(TavixNet_DnsResolve("only-other.test", out, TavixNetDnsType::AAAA, 3000).code ==
                TavixNetResultCode::ResolveFailed); // still asks the second server
    EXPECT_GT(other.QueriesReceived(), 1);
}

TEST_F(Dns, ConcurrentLookupsFromManyThreads)
{
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                std::vector<std::string> out;
                // Thread and step number together choose the question, so neighbouring threads ask
                // for different types at the same step.
                const char* name = (i + t) % 2 ? "mail.test" : "zone.test";
                const auto type = (i + t) % 2 ? TavixNetDnsType::MX : TavixNetDnsType::NS;
                if (TavixNet_DnsResolve(name, out, type, 3000).ok && !out.empty())
                    ++ok;
                // Clears at steps 0, 5, 10 and 15, so 32 times in all, while other threads are
                // reading and storing entries.
                if (i % 5 == 0)
                    TavixNet_DnsClearCache();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // 8 threads with 20 lookups each. Clearing the cache may cost extra queries but must not make
    // a lookup fail or come back empty.
    EXPECT_EQ(ok.load(), 160);
}

} // namespace
