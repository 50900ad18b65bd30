// The mail helpers share nothing but the Mailbox property list: threads may run
// them at the same time, the first use of that list included.
#include "TavixNetImap.h"
#include "TavixNetJmap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(MailConcurrency, HelpersRunOnManyThreadsAtOnce)
{
    // Written out so that the shared property list is first used by the threads.
    const std::string expectedGet =
        "{\"methodCalls\":[[\"Mailbox/get\",{\"accountId\":\"A1\",\"ids\":null,\"properties\":[\"id\","
        "\"name\",\"parentId\",\"role\",\"sortOrder\",\"totalEmails\",\"unreadEmails\"]},\"c0\"]],"
        "\"using\":[\"urn:ietf:params:jmap:core\",\"urn:ietf:params:jmap:mail\"]}";
    std::atomic<bool> go{false};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 200; ++i) {
                if (tavixnet_jmap::BuildMailboxGetRequest("A1") != expectedGet)
                    ++mismatches;
                std::vector<tavixnet_jmap::JmapMailbox> boxes;
                tavixnet_jmap::ParseMailboxes(tavixnet_jmap::json::parse(R"({"list":[{"id":"P","name":"Top"},
                                                                      {"id":"C","parentId":"P","name":"Sub"}]})"),
                                              boxes);
                std::vector<TavixNetMailFolder> folders;
                tavixnet_jmap::BuildFolderList(boxes, folders);
                if (folders.size() != 2 || folders[1].name != "Top/Sub")
                    ++mismatches;
                const auto status =
                    tavixnet_imap::ParseStatusResponse("* STATUS X (UIDNEXT " + std::to_string(3000000000u + t) + ")");
                if (status.uidNext != 3000000000u + static_cast<unsigned>(t))
                    ++mismatches;
            }
        });
    }
    go = true;
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
