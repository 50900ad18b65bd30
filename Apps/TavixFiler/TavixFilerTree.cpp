// The folder tree (Computer, Pinned, Home, the drives; folders filled when
// first expanded) and the subfolder probe worker that gives folder nodes their
// expanders.
#include "TavixFilerWindow.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "TavixFilerLogic.h"
#include "TavixFilerUi.h"

namespace TavixFiler {

using namespace filer_ui;

namespace {

// A folder node's id is its path; these two ids stand for nodes with no folder behind them. They
// do not begin with '/', so EnsureTreeChildren starts no read and WatchTreeFolder no watch for
// them.
constexpr const char* kComputerId = "tfl-computer";
constexpr const char* kPinnedId = "tfl-pinned";
// Added to a folder's own id to name the "..." child that gives it an expander: "/srv" gets
// "/srv\n#placeholder". The name follows from the folder, so the child can be found and removed
// without a search.
constexpr const char* kPlaceholderSuffix = "\n#placeholder";
constexpr const char* kUnavailableMark = " (not available)";

TreeNodeData MakeFolderNodeData(const std::string& id, const std::string& text, const std::string& iconName)
{
    TreeNodeData data;
    data.id = id;
    data.text = text;
    if (!iconName.empty()) {
        data.iconPath = IconPath(iconName);
        data.iconWidth = 16;
        data.iconHeight = 16;
    }
    return data;
}

const char* WellKnownIcon(int kind)
{
    switch (kind) {
    case 0: return "computer.png";
    case 1: return "document.svg";
    case 2: return "download.png";
    case 3: return "audio.png";
    case 4: return "image.svg";
    case 5: return "video.png";
    default: return "folder-brown.svg";
    }
}

} // namespace

void TavixFilerWindow::BuildFolderTree()
{
    folderTree = std::make_shared<TavixCanvasTreeView>("tfl-tree");
    folderTree->SetDisplaySettings(9.0f, 24, 0);
    folderTree->UpdateScrollbars();
    folderTree->SetSelectionMode(TreeSelectionMode::Single);
    folderTree->SetBackgroundColor(kBarBackground);

    TreeNode* root = folderTree->SetRootNode(MakeFolderNodeData(kComputerId, "Computer", "computer.png"));
    // The children of this node and of the pinned one are put in by hand. Counting both as loaded
    // makes ApplySubfolderProbe leave them alone.
    loadedTreeNodes.insert(kComputerId);
    folderTree->AddNode(kComputerId, MakeFolderNodeData(kPinnedId, "Pinned", "rating-heart-on.svg"));
    loadedTreeNodes.insert(kPinnedId);
    RefreshPinnedTreeNodes();
    LookAtStoredPaths(); // pins whose disk is not there are marked when that is known

    const std::string home = HomeFolderValue();
    if (!home.empty())
        AddTreeFolderNode(kComputerId, home, "Home", "home-icon.png");
    for (const std::string& drive : ListDriveRoots()) {
        // On POSIX a path has no root name, so the label there is the drive's whole path.
        const std::string rootName = std::filesystem::path(drive).root_name().string();
        if (folderTree->AddNode(kComputerId,
                                MakeFolderNodeData(drive, rootName.empty() ? drive : rootName, "drive.png")))
            QueueSubfolderProbe(drive);
    }
    if (root != nullptr)
        root->Expand();

    // The handlers are set last, so that expanding the root above does not reach them.
    folderTree->onNodeExpanded = [this](TreeNode* node) { EnsureTreeChildren(node); };
    folderTree->onNodeSelected = [this](TreeNode* node) {
        // SyncTreeLevel raises syncingTree while it selects the node of the folder the list
        // already shows; without this test that selection would navigate there again.
        if (syncingTree || node == nullptr)
            return;
        const std::string path = TreeNodeTargetPath(node);
        if (path.empty())
            return;
        // The list reads it on a worker and says why when it cannot.
        NavigateTo(path);
    };
    folderTree->onNodeRightClicked = [this](TreeNode* node, const TCEvent& event) { ShowTreeContextMenu(node, event); };
}

std::string TavixFilerWindow::TreeNodeTargetPath(const TreeNode* node) const
{
    if (node == nullptr)
        return {};
    const std::string& id = node->id;
    if (id == kComputerId || id == kPinnedId)
        return {};
    // A folder can stand in the tree both as a pin and as an ordinary node. The prefix keeps the
    // two ids apart and is cut off here to get the path back.
    if (id.compare(0, kPinPrefix.size(), kPinPrefix) == 0)
        return id.substr(kPinPrefix.size());
    if (id.find(kPlaceholderSuffix) != std::string::npos)
        return {};
    return id;
}

// Fills a node once and runs then when its children are there. A filled node, or one whose id is
// no absolute path, runs then before this returns; a node being read runs it later, from
// TreeChildrenRead. With a null node then is dropped, so callers must not count on it being
// called.
void TavixFilerWindow::EnsureTreeChildren(TreeNode* node, std::function<void()> then)
{
    if (node == nullptr)
        return;
    const std::string id = node->id;
    // A second request during the read joins the first one's waiting list instead of starting
    // another read.
    if (const auto loading = treeLoading.find(id); loading != treeLoading.end()) {
        if (then)
            loading->second.push_back(std::move(then));
        return;
    }
    if (loadedTreeNodes.count(id) != 0 || id.empty() || id.front() != '/') {
        if (then)
            then();
        return;
    }
    // The entry must exist before the read starts: with no application loop ReadTreeChildren
    // answers within the call, and TreeChildrenRead ignores an answer that has no entry.
    treeLoading[id] = {};
    if (then)
        treeLoading[id].push_back(std::move(then));
    ReadTreeChildren(id, [this, id](const TreeChildren& children) { TreeChildrenRead(id, children); });
}

void TavixFilerWindow::ReadTreeChildren(const std::string& path, std::function<void(const TreeChildren&)> then)
{
    treeReads.erase(std::remove_if(treeReads.begin(), treeReads.end(),
                                   [](const BackgroundTask& read) { return !read.IsRunning(); }),
                    treeReads.end());
    // The worker fills this and the end callback reads it afterwards; sharing it keeps it alive
    // for both, whichever lets go last. The worker captures no window, so TreeChildrenOf must not
    // use any window state.
    auto children = std::make_shared<TreeChildren>();
    BackgroundTask read = BackgroundTask::StartOn(
        path, [path, children](TaskContext&) { *children = TreeChildrenOf(path); },
        [then, children](TaskEnd end, const std::string&) {
            if (end == TaskEnd::Finished)
                then(*children);
        });
    // The end callback above holds a copy of then, not the moved original, which is why then can
    // still be called in the other branch.
    if (read.IsValid())
        treeReads.push_back(std::move(read));
    else
        then(TreeChildrenOf(path)); // no application loop: here and now
}

void TavixFilerWindow::TreeChildrenRead(const std::string& id, const TreeChildren& children)
{
    const auto loading = treeLoading.find(id);
    // ReleaseAllTasks empties treeLoading, so an answer that comes after it ends here.
    if (loading == treeLoading.end())
        return;
    // The waiting list is taken out and the entry erased before anything is called. A callback
    // that asks for the same node again then finds it loaded and does not add to the list being
    // walked.
    std::vector<std::function<void()>> waiting = std::move(loading->second);
    treeLoading.erase(loading);
    if (!folderTree || folderTree->FindNode(id) == nullptr)
        return; // the node went meanwhile
    // From here on a late probe answer for this folder is ignored, so it cannot bring the
    // placeholder back.
    loadedTreeNodes.insert(id);
    for (const auto& [path, look] : children)
        AddTreeFolderNode(id, path, look.first, look.second);
    // A folder that turned out to have no subfolders is left without children, and so without an
    // expander.
    folderTree->RemoveNode(id + kPlaceholderSuffix);
    WatchTreeFolder(id);
    // Last, because SyncTreeLevel looks for the next folder of its chain among the children just
    // added.
    for (const auto& then : waiting)
        then();
}

// The children a filled node should have now, in the tree's order: the
// well-known folders under the home node, then the listed subfolders.
TavixFilerWindow::TreeChildren TavixFilerWindow::TreeChildrenOf(const std::string& id)
{
    TreeChildren children;
    std::set<std::string> knownKeys;
    // The home folder's well-known folders come first with their own names and icons. The listing
    // finds them again as plain subfolders, and their identity keys keep them from being added
    // twice. For other folders the set stays empty and no key is worked out.
    if (id == HomeFolderValue()) {
        for (const WellKnownUserFolder& folder : GetWellKnownUserFolders()) {
            children.push_back({folder.path, {folder.name, WellKnownIcon(folder.kind)}});
            knownKeys.insert(FolderIdentityKey(folder.path));
        }
    }
    for (const std::string& subfolder : ListSubdirectories(id)) {
        if (!knownKeys.empty() && knownKeys.count(FolderIdentityKey(subfolder)) != 0)
            continue;
        children.push_back({subfolder, {std::string(FileNameOfPath(subfolder)), "folder-brown.svg"}});
    }
    return children;
}

void TavixFilerWindow::RefreshTreeFolder(const std::string& path)
{
    if (!folderTree || path.empty())
        return;
    TreeNode* node = folderTree->FindNode(path);
    if (node == nullptr)
        return;
    // A folder not yet filled has no children to compare, so asking whether it still has
    // subfolders is enough.
    if (loadedTreeNodes.count(path) == 0) {
        QueueSubfolderProbe(path); // the expander comes or goes with the answer
        return;
    }
    ReadTreeChildren(path, [this, path](const TreeChildren& wanted) { ApplyTreeFolder(path, wanted); });
}

// Brings a filled node in line with a fresh listing without rebuilding it, so that subfolders
// which stay keep their nodes and what is open below them. With children b, d and wanted a, b, c:
// d is removed, a goes in at 0, b is found and skipped, c goes in at 2.
void TavixFilerWindow::ApplyTreeFolder(const std::string& path, const TreeChildren& wanted)
{
    TreeNode* node = folderTree ? folderTree->FindNode(path) : nullptr;
    // Looked up again because the read took place on a worker: the node may have been removed or
    // its loaded mark dropped meanwhile.
    if (node == nullptr || loadedTreeNodes.count(path) == 0)
        return;
    std::set<std::string> wantedIds;
    for (const auto& child : wanted)
        wantedIds.insert(child.first);
    // Collected first, since RemoveNode changes the children being walked here.
    std::vector<std::string> gone;
    for (const auto& child : node->children) {
        if (wantedIds.count(child->id) == 0)
            gone.push_back(child->id);
    }
    for (const std::string& id : gone) {
        folderTree->RemoveNode(id);
        // The loaded marks below the removed folder go too. If a folder of that name came back,
        // EnsureTreeChildren would otherwise take it for filled and never read it.
        for (auto it = loadedTreeNodes.begin(); it != loadedTreeNodes.end();)
            it = IsPathInside(*it, id) ? loadedTreeNodes.erase(it) : std::next(it);
        ForgetTreeWatchesInside(id);
    }
    // What stays keeps its order, so each new folder goes in at its place.
    // The tree view repaints the rows its model changed: nothing more here.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto& [childPath, look] = wanted[i];
        if (folderTree->FindNode(childPath) != nullptr)
            continue;
        if (folderTree->InsertNode(path, i, MakeFolderNodeData(childPath, look.first, look.second)) != nullptr)
            QueueSubfolderProbe(childPath);
    }
}

void TavixFilerWindow::WatchTreeFolder(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return;
    // Made with the first filled folder. A change in a watched folder comes back through
    // RefreshTreeFolder.
    if (!treeWatches_)
        treeWatches_ =
            std::make_unique<FolderWatches>([this](const std::string& folder) { RefreshTreeFolder(folder); });
    treeWatches_->Watch(path);
}

void TavixFilerWindow::ForgetTreeWatchesInside(const std::string& folder)
{
    if (treeWatches_)
        treeWatches_->ForgetIf([&folder](const std::string& path) { return IsPathInside(path, folder); });
}

void TavixFilerWindow::AddTreeFolderNode(const std::string& parentId, const std::string& path, const std::string& text,
                                         const std::string& iconName)
{
    // The node starts without an expander; the probe's answer adds one through ApplySubfolderProbe
    // if there are subfolders.
    if (folderTree->AddNode(parentId, MakeFolderNodeData(path, text, iconName)) != nullptr)
        QueueSubfolderProbe(path);
}

// The node of the list's folder is selected, its parents filled and
// expanded one level at a time as their disks answer; a later folder replaces
// this one.
void TavixFilerWindow::SyncTreeSelection(const std::string& path)
{
    if (!folderTree)
        return;
    // Each call takes a new number. Steps still waiting for a disk carry the older one and stop
    // when they see that it no longer matches.
    const std::uint64_t sync = ++treeSync;
    std::vector<std::string> chain; // the path, then its parents up to a root
    // "/home/x/docs" gives "/home/x/docs", "/home/x", "/home", "/". The root is its own parent,
    // which ends the loop; a relative path ends it with an empty parent.
    for (std::filesystem::path p(path);;) {
        chain.push_back(p.string());
        const std::filesystem::path parent = p.parent_path();
        if (parent.empty() || parent == p)
            break;
        p = parent;
    }
    std::size_t level = 0;
    // Searches from the folder upwards for the nearest one already in the tree. Level 0 is the
    // folder itself; if none is found, the selection stays as it was.
    for (; level < chain.size(); ++level) {
        if (folderTree->FindNode(chain[level]) != nullptr)
            break;
    }
    if (level < chain.size())
        SyncTreeLevel(std::move(chain), level, sync);
}

// Walks the chain down from a known ancestor to level 0. If "/home/x" is the nearest node for
// "/home/x/docs", level 1 is filled and expanded, then level 0 is selected. Nodes are looked up by
// path at every step, as a pointer kept across a read could be stale. A level that the read did
// not bring ends the walk, with the old selection kept.
void TavixFilerWindow::SyncTreeLevel(std::vector<std::string> chain, std::size_t level, std::uint64_t sync)
{
    TreeNode* node = folderTree && sync == treeSync ? folderTree->FindNode(chain[level]) : nullptr;
    if (node == nullptr)
        return;
    if (level == 0) {
        syncingTree = true;
        folderTree->SelectNode(node, false);
        syncingTree = false;
        return;
    }
    EnsureTreeChildren(node, [this, chain = std::move(chain), level, sync]() mutable {
        TreeNode* filled = folderTree && sync == treeSync ? folderTree->FindNode(chain[level]) : nullptr;
        if (filled == nullptr)
            return;
        // This also fires onNodeExpanded, which finds the node already loaded and reads nothing.
        filled->Expand();
        SyncTreeLevel(std::move(chain), level - 1, sync);
    });
}

void TavixFilerWindow::RefreshPinnedTreeNodes()
{
    if (!folderTree)
        return;
    TreeNode* pinned = folderTree->FindNode(kPinnedId);
    if (pinned == nullptr)
        return;
    // The ids are copied before the removal, which changes the list of children.
    std::vector<std::string> old;
    for (const auto& child : pinned->children)
        old.push_back(child->id);
    for (const std::string& id : old)
        folderTree->RemoveNode(id);
    // A pin whose disk is not there now stays, marked.
    for (const std::string& path : favorites.Listed(FilerFavoriteKind::Tree)) {
        const bool present = absentPins.count(path) == 0; // looked at on a worker
        // The mark goes into the text only. The id keeps the plain path, so a marked pin still
        // leads to its folder when selected. No probe is queued for pins, so they get no expander.
        folderTree->AddNode(kPinnedId,
                            MakeFolderNodeData(std::string(kPinPrefix) + path,
                                               DisplayNameOfPath(path) + (present ? "" : kUnavailableMark),
                                               "folder-brown.svg"));
    }
    folderTree->RequestRedraw();
}

void TavixFilerWindow::PinTargetsToTree()
{
    bool added = false;
    for (const FilerEntry& target : PinTargets()) {
        // AppendPin is reached only for folders with a path; the tree is rebuilt once after the
        // loop, and only if a pin was added.
        if (target.isDirectory && !target.path.empty() && AppendPin(FilerFavoriteKind::Tree, target.path))
            added = true;
    }
    if (!added || !folderTree)
        return;
    RefreshPinnedTreeNodes();
    if (TreeNode* pinned = folderTree->FindNode(kPinnedId)) {
        folderTree->ExpandNode(pinned);
        folderTree->RequestRedraw();
    }
}

// ----- subfolder probe worker

void TavixFilerWindow::QueueSubfolderProbe(const std::string& path)
{
    probe.PushFront(path); // refused once the window has stopped the probe
}

// The worker's side: a read of the folder, which may hang on a stuck mount.
// A large folder without subfolders is read to its end: a cancel (the window
// closing) ends that read early, and the probe then has no answer.
std::optional<TavixFilerWindow::ProbeAnswer> TavixFilerWindow::ProbeFolder(std::string& path,
                                                                           const std::function<bool()>& cancelled)
{
    if (cancelled())
        return std::nullopt;
    const bool found = HasVisibleSubfolder(path, cancelled);
    // A found subfolder is a sure answer even after a cancel. Not finding one may only mean that
    // the read was cut short, and passing that on as "none" would take away the expander.
    if (!found && cancelled())
        return std::nullopt;
    return ProbeAnswer{path, found};
}

void TavixFilerWindow::StopSubfolderProbeWorker(std::chrono::steady_clock::time_point deadline)
{
    probe.ReleaseBy(deadline); // a read stuck in the kernel is left behind
}

bool TavixFilerWindow::SubfolderProbeIdle()
{
    return probe.Idle();
}

void TavixFilerWindow::ApplySubfolderProbe(const std::string& path, bool hasSubfolders)
{
    if (!folderTree)
        return;
    // A filled node has its real children, kept up to date by ApplyTreeFolder; a placeholder added
    // now would stay among them.
    if (loadedTreeNodes.count(path) != 0)
        return;
    TreeNode* node = folderTree->FindNode(path);
    if (node == nullptr)
        return;
    if (!hasSubfolders) {
        // The last subfolder went: so does the expander.
        if (folderTree->FindNode(path + kPlaceholderSuffix) != nullptr) {
            folderTree->RemoveNode(path + kPlaceholderSuffix);
        }
        return;
    }
    // The placeholder of an earlier answer counts as a child, so a repeated yes does not add a
    // second.
    if (!node->children.empty())
        return;
    // Opening the node makes EnsureTreeChildren read the folder, and TreeChildrenRead then
    // replaces this child with the real ones.
    TreeNodeData placeholder;
    placeholder.id = path + kPlaceholderSuffix;
    placeholder.text = "...";
    folderTree->AddNode(path, placeholder);
}

} // namespace TavixFiler
