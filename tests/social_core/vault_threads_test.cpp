// Threads of one program storing and reading the vault at once; also run under
// ThreadSanitizer.
#include "TavixSocial/CredentialVault.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using TavixSocial::CredentialVault;

// Sixteen threads share one vault object, each storing and at once reading back ids no other
// thread uses. Once they have joined, the main thread reads all 96 values (16 × 6) again, which
// catches one that another thread's later write dropped.
TEST(CredentialVaultThreads, SixteenThreadsStoringDifferentAccountsLoseNone)
{
    tavix_test::TempDir temp;
    CredentialVault vault;
    vault.directory = temp.File("vault");
    constexpr int kThreads = 16;
    constexpr int kEach = 6;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop goes on changing it; the vault and counter are shared by
        // reference and outlive the threads through the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
                if (!vault.Store(id, "value of " + id))
                    ++failures;
                // A reader between writers sees every earlier value of its own.
                std::string out;
                if (!vault.Retrieve(id, out) || out != "value of " + id)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
            // Fresh for each id, so a failed read cannot pass on the previous value.
            std::string out;
            EXPECT_TRUE(vault.Retrieve(id, out)) << id;
            EXPECT_EQ(out, "value of " + id);
        }
    }
}
