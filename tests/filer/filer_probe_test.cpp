// The subfolder probe worker against the window's lifetime: nothing of the
// window runs once it is closed, and nothing is queued or started after the
// stop.
// Runs under AddressSanitizer and ThreadSanitizer.
#include "FilerFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace filer_ui_test;

// Folders for the probe to read: many with a subfolder, and some large ones
// without any, which it reads to their end.
void ManyFolders(const FilerHome& home)
{
    for (int i = 0; i < 150; ++i)
        home.Folder("many/f" + std::to_string(i) + "/sub");
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 1500; ++j)
            home.Touch("many/large" + std::to_string(i) + "/file-" + std::to_string(j));
    }
}

TEST(FilerProbe, ClosingTheWindowWhileTheProbeRuns)
{
    FilerHome home;
    ManyFolders(home);
    for (int round = 0; round < 3; ++round) {
        auto filer = OpenFiler(home.Path("many"));
        ASSERT_TRUE(filer);
        // Filling the node queues every folder of it.
        filer->folderTree->ExpandNode(filer->folderTree->FindNode(home.Path("many")));
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 5)); // some results on their way
        std::weak_ptr<TavixCanvas::TavixCanvasTreeView> tree = filer->folderTree;
        CloseFiler(filer);
        EXPECT_TRUE(tree.expired());
        // What the worker posted before it stopped is dropped: running the
        // loop touches nothing of the window (the sanitizers would tell).
        TavixCanvas::Testing::ProcessEvents();
    }
}

TEST(FilerProbe, ResultsReachOnlyNodesThatStillWantThem)
{
    FilerHome home;
    ManyFolders(home);
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    ASSERT_TRUE(WaitForProbe(*filer));
    const std::string many = home.Path("many");
    // The home node is not filled yet; "many" is not in the tree: nothing happens.
    filer->ApplySubfolderProbe(many, true);
    EXPECT_EQ(filer->folderTree->FindNode(many), nullptr);
    // A node filled before its result arrives keeps its real children only.
    filer->folderTree->ExpandNode(filer->folderTree->FindNode(home.Home()));
    ASSERT_TRUE(WaitForProbe(*filer));
    TavixCanvas::TreeNode* node = filer->folderTree->FindNode(many);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->children.size(), 1u); // the placeholder
    filer->folderTree->ExpandNode(node);
    ASSERT_TRUE(WaitForProbe(*filer));
    const std::size_t filled = node->children.size();
    EXPECT_EQ(filled, 154u);
    filer->ApplySubfolderProbe(many, true);
    filer->ApplySubfolderProbe(many, false);
    EXPECT_EQ(node->children.size(), filled);
    // A folder queued twice is probed twice; the second result changes nothing.
    const std::string f0 = many + "/f0";
    filer->QueueSubfolderProbe(f0);
    filer->QueueSubfolderProbe(f0);
    ASSERT_TRUE(WaitForProbe(*filer));
    EXPECT_EQ(filer->folderTree->FindNode(f0)->children.size(), 1u);

    // After the stop nothing is queued and no worker starts again.
    filer->StopSubfolderProbeWorker();
    filer->QueueSubfolderProbe(many + "/f1");
    EXPECT_TRUE(filer->SubfolderProbeIdle());
    EXPECT_FALSE(filer->probe.Push(many + "/f2"));
    CloseFiler(filer);
}

// A folder read to its end (no subfolder) stops at the next cancel check once
// cancelled, and a probe stopped that way has no answer: "no subfolders" from
// half a read would take a node's expander away.
TEST(FilerProbe, ACancelledReadEndsEarlyWithoutAnAnswer)
{
    FilerHome home;
    for (int j = 0; j < 3000; ++j)
        home.Touch("large/file-" + std::to_string(j));
    home.Folder("nested/sub");
    struct Case {
        const char* folder;
        int cancelFromAsk; // 0: never
        std::optional<bool> answer;
    };
    for (const Case& c : {Case{"large", 0, false}, Case{"nested", 0, true}, Case{"large", 2, std::nullopt},
                          Case{"nested", 1, std::nullopt}}) {
        SCOPED_TRACE(std::string(c.folder) + ", cancelled from ask " + std::to_string(c.cancelFromAsk));
        int asks = 0;
        const std::function<bool()> cancelled = [&] { return ++asks >= c.cancelFromAsk && c.cancelFromAsk > 0; };
        std::string path = home.Path(c.folder);
        const auto answer = TavixFiler::TavixFilerWindow::ProbeFolder(path, cancelled);
        ASSERT_EQ(answer.has_value(), c.answer.has_value());
        if (answer) {
            EXPECT_EQ(answer->hasSubfolders, *c.answer);
        }
        if (c.cancelFromAsk == 2) {
            EXPECT_EQ(asks, 3); // before the read, the check that stopped it, and the one after
        }
    }
}

} // namespace
