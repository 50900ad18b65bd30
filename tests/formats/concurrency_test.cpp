// Format operations from many threads at once: boundaries stay unique and
// URL and MIME calls share nothing else.
#include "TavixNetMime.h"
#include "TavixNetUrl.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(FormatsConcurrency, GeneratedBoundariesNeverRepeat)
{
    constexpr int kThreads = 6;
    constexpr int kPerThread = 50;
    // All slots exist before the first thread starts and each thread appends only to its own, so
    // no lock is needed. The vector is read again only after every join.
    std::vector<std::vector<std::string>> found(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &found] {
            TavixNetMimeBuildInput in;
            in.from = "a@x.org";
            in.subject = "s\xC3\xA9";
            in.attachments.push_back({"f.bin", "application/octet-stream", {1, 2, 3}, false, ""});
            for (int i = 0; i < kPerThread; ++i) {
                const std::string raw = TavixNet_MimeBuild(in);
                // Ten is the length of boundary=" with its quote, so the cut begins at the first
                // character of the value.
                const std::size_t at = raw.find("boundary=\"") + 10;
                found[t].push_back(raw.substr(at, raw.find('"', at) - at));
                TavixNetMimeMessage msg;
                ASSERT_TRUE(TavixNet_MimeParse(raw, msg));
                // The text body and the one attachment make two parts.
                ASSERT_EQ(msg.root.children.size(), 2u);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Only the piece after the last underscore is compared, so this part alone must differ across
    // all 6 * 50 = 300 messages, whatever stands before it.
    std::set<std::string> counters;
    for (const auto& list : found) {
        for (const auto& boundary : list)
            counters.insert(boundary.substr(boundary.rfind('_') + 1));
    }
    EXPECT_EQ(counters.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST(FormatsConcurrency, UrlOperationsOnManyThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                // The blank and the slash, as in "v 3/7", must be encoded to come back unchanged
                // as the value of k.
                const std::string value = "v " + std::to_string(t) + "/" + std::to_string(i);
                const std::string url = "http://h.example.com:8080/p?k=" + TavixNet_UrlEncode(value);
                TavixNetUrlComponents c;
                ASSERT_TRUE(TavixNet_ParseUrl(url, c).ok);
                ASSERT_EQ(c.queryParams["k"], value);
                // The URL is built from c before the parser is called, so c can serve as both
                // source and target.
                ASSERT_EQ(TavixNet_ParseUrl(TavixNet_BuildUrl(c), c).ok, true);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
}

} // namespace
