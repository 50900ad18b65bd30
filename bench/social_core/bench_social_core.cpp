// The social core's hot paths against their goals:
//   - the credential vault holding 1,000 accounts: one Store (a renewed token
//     written back) and one Retrieve, each a whole load-modify-save under the
//     locks, fsync included; goal under 5 ms each. Beside Store, taking turns
//     with it, the floor of any durable rewrite on this disk: the same number of
//     bytes written to a new file with plain system calls, fsync, rename over the
//     old one, fsync of the folder. What Store adds to that floor is its own work;
//     its processor time is printed too;
//   - ListHistory of the 100 newest rows out of 100,000; goal under 1 ms;
//   - AdaptDraft of a draft for all seven networks at 10, 100 and 1000 KB; the
//     time per byte should stay flat (linear in the draft's size).
// Prints the median and best of several rounds beside each goal.
#include "TavixSocial/Adaptation.h"
#include "TavixSocial/CredentialVault.h"
#include "TavixSocial/Store.h"
#include "TavixCanvas/AtomicFile.h"
#include "tavix_test/TempDir.h"

#include "Timing.h"
#include "WorkDone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace TavixSocial;

namespace {

using tavix_bench::Median;
using tavix_bench::Samples;

// Runs of `body`, `rounds` of them.
Samples Measure(int rounds, const std::function<void()>& body)
{
    Samples samples;
    for (int i = 0; i < rounds; ++i)
        samples.Time(body);
    return samples;
}

void Check(bool ok, const std::string& what)
{
    tavix_bench::Require(ok, what);
}

void Report(const char* what, const Samples& t, double goalMs)
{
    const double ms = t.MedianSeconds() * 1e3;
    std::printf("%-52s median %8.3f ms  best %8.3f ms  cpu %8.3f ms  goal < %.0f ms  %s\n", what, ms,
                t.BestSeconds() * 1e3, t.MeanCpuSeconds() * 1e3, goalMs, ms < goalMs ? "met" : "MISSED");
}

std::string Credentials(int i)
{
    return R"({"access_token":"at-)" + std::to_string(i) + std::string(120, 'a') + R"(","refresh_token":"rt-)" +
        std::to_string(i) + std::string(60, 'r') + R"(","sub":"user)" + std::to_string(i) + R"("})";
}

// The bytes written to a new file beside `path` with plain system calls, made
// durable and renamed over `path`: the least any safe rewrite of that file costs.
bool BareDurableWrite(const std::string& folder, const std::string& path, const std::string& bytes)
{
    const std::string temp = path + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok && ::rename(temp.c_str(), path.c_str()) == 0;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0)
        ::close(dir);
    return ok;
}

void BenchVault(const tavix_test::TempDir& temp)
{
    constexpr int kAccounts = 1000;
    constexpr int kRounds = 101;
    CredentialVault vault;
    vault.directory = temp.File("vault");
    for (int i = 0; i < kAccounts; ++i)
        Check(vault.Store("account-" + std::to_string(i), Credentials(i)), "filling the vault");

    const std::string bytes = tavix_test::ReadFile(vault.directory + "/creds.dat").value_or("");
    const std::string floorFolder = temp.File("floor");
    Check(::mkdir(floorFolder.c_str(), 0700) == 0, "making the anchor's folder");
    // Store and the floor take turns, so that the disk's moods hit both alike.
    Samples store, floor;
    std::vector<double> added;
    for (int round = 0; round < kRounds; ++round) {
        store.Time([&] { Check(vault.Store("account-500", Credentials(100000 + round)), "Store"); });
        floor.Time([&] { Check(BareDurableWrite(floorFolder, floorFolder + "/creds.dat", bytes), "bare write"); });
        added.push_back(store.seconds.back() - floor.seconds.back());
    }
    std::string out;
    const Samples retrieve = Measure(kRounds, [&] { Check(vault.Retrieve("account-777", out), "Retrieve"); });
    Check(out == Credentials(777), "Retrieve gave the stored text");

    Report("vault Store, 1000 accounts (with fsync)", store, 5);
    Report("vault Retrieve, 1000 accounts", retrieve, 5);
    std::printf("%-52s median %8.3f ms  best %8.3f ms  cpu %8.3f ms  (%zu bytes; Store / this = %.2f)\n",
                "  anchor: write+fsync+rename+fsync-dir, same size", floor.MedianSeconds() * 1e3,
                floor.BestSeconds() * 1e3, floor.MeanCpuSeconds() * 1e3, bytes.size(),
                store.MedianSeconds() / floor.MedianSeconds());
    std::printf("%-52s median %8.3f ms  (Store's processor time %.3f ms against the 5 ms goal)\n",
                "  Store minus the anchor, round by round", Median(added) * 1e3, store.MeanCpuSeconds() * 1e3);
    if (floor.MedianSeconds() * 1e3 >= 5)
        std::printf("  the durable write alone takes %.1f ms here: no Store that keeps fsync can be under 5 ms "
                    "on this disk now\n",
                    floor.MedianSeconds() * 1e3);
}

void BenchHistory(const tavix_test::TempDir& temp)
{
    constexpr int kRows = 100000;
    Store store;
    Check(store.Open("bench-social", temp.File("social.db")).ok, "opening the store");
    TavixDbResult begun;
    const std::uint64_t tx = TavixDb_Begin(store.connectionName, &begun);
    Check(tx != 0, "begin: " + begun.message);
    for (int i = 0; i < kRows; ++i) {
        HistoryEntry entry;
        entry.accountId = "account-" + std::to_string(i % 20);
        entry.network = static_cast<SocialNetwork>(i % 7);
        entry.text = "post number " + std::to_string(i) + " with a line of ordinary text in it";
        entry.succeeded = i % 5 != 0;
        entry.postId = std::to_string(1000000 + i);
        entry.url = "https://social.example/@someone/" + entry.postId;
        entry.createdAt = 1700000000 + i;
        Check(store.AddHistory(entry).ok, "filling the history");
    }
    Check(TavixDb_Commit(tx).ok, "commit");

    std::vector<HistoryEntry> rows;
    const Samples all = Measure(101, [&] { Check(store.ListHistory("", 100, rows).ok, "ListHistory"); });
    Check(rows.size() == 100 && rows.front().id == kRows, "the 100 newest rows");
    const Samples one = Measure(101, [&] { Check(store.ListHistory("account-7", 100, rows).ok, "ListHistory"); });
    Check(rows.size() == 100, "100 rows of one account");
    const Samples six = Measure(101, [&] { Check(store.ListHistory("", 6, rows).ok, "ListHistory"); });
    Report("ListHistory 100 newest of 100,000", all, 1);
    Report("ListHistory 100 newest of one account, 100,000 rows", one, 1);
    Report("ListHistory 6 newest (compose view), 100,000 rows", six, 1);
    TavixDb_CloseConnection(store.connectionName);
}

void BenchAdaptation()
{
    std::printf("\nAdaptDraft for all %zu networks (4 attachments with 300-character alt texts):\n",
                TavixSocial::kNetworkCount);
    std::printf("%10s %14s %14s\n", "draft", "median", "per KB");
    std::vector<std::string> warnings;
    for (const std::size_t kb : {10u, 100u, 1000u}) {
        PostDraft draft;
        const std::string word = "word\xC3\xA9 "; // 6 bytes, 5 code points
        while (draft.text.size() < kb * 1024)
            draft.text += word;
        draft.text.resize(kb * 1024);
        for (int i = 0; i < 4; ++i)
            draft.media.push_back({"/pictures/" + std::to_string(i) + ".jpg", "image/jpeg", std::string(300, 'a')});
        std::size_t sink = 0;
        const Samples t = Measure(kb >= 1000 ? 11 : 31, [&] {
            for (SocialNetwork network : kAllNetworks)
                sink += AdaptDraft(draft, network, CapabilitiesOf(network), warnings).draft.text.size();
        });
        Check(sink > 0, "adapted");
        std::printf("%7zu KB %11.3f ms %11.4f ms\n", kb, t.MedianSeconds() * 1e3,
                    t.MedianSeconds() * 1e3 / static_cast<double>(kb));
    }
    std::printf("(linear: the per-KB time stays about the same as the draft grows)\n");
}

} // namespace

int main()
{
    tavix_test::TempDir temp;
    std::printf("bench_social_core\n");
    BenchVault(temp);
    BenchHistory(temp);
    BenchAdaptation();
    return 0;
}
