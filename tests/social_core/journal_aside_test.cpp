// The outbox journal kept aside where the file system cannot rename without
// replacing (a database on a stick: FAT, exFAT through FUSE), as the flushing
// process's own refusal.
#include "PublishFixture.h"
#include "tavix_test/FileSystemRefusals.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

using namespace TavixSocial;
using namespace social_test;

// A journal that cannot be read is kept aside under a new name there too, and
// the user is told where, not that it could not be kept aside.
TEST(FlushOutbox, AJournalIsKeptAsideWhereRenamesCannotRefuseToReplace)
{
    constexpr std::int64_t kNow = 1'800'000'000;
    PublishFixture f;
    const tavix_test::TempDir state;
    const tavix_test::ScopedEnv stateEnv("XDG_STATE_HOME", state.Path());
    f.Enqueue("gone", SocialNetwork::X, kNow, "due");
    const std::string journal = f.path + "-outbox.journal";
    std::ofstream(journal, std::ios::binary) << "no journal";
    const std::optional<std::string> told = tavix_test::InChild(
        [] { return tavix_test::RefuseNoReplaceRenameAndLinks(tavix_test::DieAt::Nowhere); },
        [&] {
            Store store;
            if (!store.Open(UniqueConnectionName("refusing"), f.path).ok)
                return std::string("cannot open the store");
            std::string text;
            for (const std::string& notice : FlushDueOutbox(store, f.vault, kNow, f.connectors).notices)
                text += notice + "\n";
            TavixDb_CloseConnection(store.connectionName);
            return text;
        });
    if (!told)
        GTEST_SKIP() << "this process cannot refuse no-replace renames";
    std::vector<std::string> aside;
    for (const auto& item : std::filesystem::directory_iterator(f.temp.Path())) {
        if (item.path().filename().string().rfind("social.db-outbox.journal.unreadable-", 0) == 0)
            aside.push_back(item.path().string());
    }
    ASSERT_EQ(aside.size(), 1u) << *told;
    EXPECT_EQ(tavix_test::ReadFile(aside[0]).value_or("<gone>"), "no journal");
    EXPECT_NE(told->find("it was kept as " + aside[0] + "."), std::string::npos) << *told;
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_TRUE(std::filesystem::is_empty(state.Path() + "/tavix/placing")) << "a record of the placement stayed";
}
