// The folder tree (Computer, Pinned, Home, the drives; folders filled when
// first expanded) and the subfolder probe worker that gives folder nodes their
// expanders.
#include "TavixFilerWindow.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "TavixFilerLogic.h"
#include "TavixFilerUi.h"

namespace TavixCanvas {

using namespace filer_ui;

namespace {

constexpr const char* kComputerId = "tfl-computer";
constexpr const char* kPinnedId = "tfl-pinned";
constexpr std::string_view kPinPrefix = "tfl-pin:";
constexpr const char* kPlaceholderSuffix = "\n#placeholder";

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
    case 0:
        return "computer.png";
    case 1:
        return "document.svg";
    case 2:
        return "download.png";
    case 3:
        return "audio.png";
    case 4:
        return "image.svg";
    case 5:
        return "video.png";
    default:
        return "folder-brown.svg";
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
    loadedTreeNodes.insert(kComputerId);
    folderTree->AddNode(kComputerId, MakeFolderNodeData(kPinnedId, "Pinned", "rating-heart-on.svg"));
    loadedTreeNodes.insert(kPinnedId);
    RefreshPinnedTreeNodes();

    const std::string home = HomeFolderValue();
    if (!home.empty())
        AddTreeFolderNode(kComputerId, home, "Home", "home-icon.png");
    for (const std::string& drive : ListDriveRoots()) {
        const std::string rootName = std::filesystem::path(drive).root_name().string();
        if (folderTree->AddNode(kComputerId, MakeFolderNodeData(drive, rootName.empty() ? drive : rootName, "drive.png")))
            QueueSubfolderProbe(drive);
    }
    if (root != nullptr)
        root->Expand();

    folderTree->onNodeExpanded = [this](TreeNode* node) { EnsureTreeChildren(node); };
    folderTree->onNodeSelected = [this](TreeNode* node) {
        if (syncingTree || node == nullptr)
            return;
        const std::string path = TreeNodeTargetPath(node);
        if (path.empty())
            return;
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec) && !ec)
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
    if (id.compare(0, kPinPrefix.size(), kPinPrefix) == 0)
        return id.substr(kPinPrefix.size());
    if (id.find(kPlaceholderSuffix) != std::string::npos)
        return {};
    return id;
}

void TavixFilerWindow::EnsureTreeChildren(TreeNode* node)
{
    if (node == nullptr)
        return;
    const std::string id = node->id;
    if (!loadedTreeNodes.insert(id).second)
        return;
    std::set<std::string> knownKeys;
    if (id == HomeFolderValue()) {
        for (const WellKnownUserFolder& folder : GetWellKnownUserFolders()) {
            AddTreeFolderNode(id, folder.path, folder.name, WellKnownIcon(folder.kind));
            knownKeys.insert(FolderIdentityKey(folder.path));
        }
    }
    for (const std::string& subfolder : ListSubdirectories(id)) {
        if (!knownKeys.empty() && knownKeys.count(FolderIdentityKey(subfolder)) != 0)
            continue;
        AddTreeFolderNode(id, subfolder, std::string(FileNameOfPath(subfolder)), "folder-brown.svg");
    }
    folderTree->RemoveNode(id + kPlaceholderSuffix);
}

void TavixFilerWindow::AddTreeFolderNode(const std::string& parentId, const std::string& path,
                                         const std::string& text, const std::string& iconName)
{
    if (folderTree->AddNode(parentId, MakeFolderNodeData(path, text, iconName)) != nullptr)
        QueueSubfolderProbe(path);
}

void TavixFilerWindow::SyncTreeSelection(const std::string& path)
{
    if (!folderTree)
        return;
    auto select = [this](TreeNode* node) {
        syncingTree = true;
        folderTree->SelectNode(node, false);
        syncingTree = false;
    };
    if (TreeNode* node = folderTree->FindNode(path)) {
        select(node);
        return;
    }
    std::vector<std::string> chain;  // the path, then its parents up to a root
    for (std::filesystem::path p(path);;) {
        chain.push_back(p.string());
        const std::filesystem::path parent = p.parent_path();
        if (parent.empty() || parent == p)
            break;
        p = parent;
    }
    std::size_t level = 0;
    TreeNode* node = nullptr;
    for (; level < chain.size(); ++level) {
        if ((node = folderTree->FindNode(chain[level])) != nullptr)
            break;
    }
    if (node == nullptr)
        return;
    while (level > 0) {
        EnsureTreeChildren(node);
        node->Expand();
        --level;
        node = folderTree->FindNode(chain[level]);
        if (node == nullptr)
            return;
    }
    select(node);
}

void TavixFilerWindow::RefreshPinnedTreeNodes()
{
    if (!folderTree)
        return;
    TreeNode* pinned = folderTree->FindNode(kPinnedId);
    if (pinned == nullptr)
        return;
    std::vector<std::string> old;
    for (const auto& child : pinned->children)
        old.push_back(child->id);
    for (const std::string& id : old)
        folderTree->RemoveNode(id);
    for (const std::string& path : favorites.Paths(FilerFavoriteKind::Tree))
        folderTree->AddNode(kPinnedId,
                            MakeFolderNodeData(std::string(kPinPrefix) + path, DisplayNameOfPath(path), "folder-brown.svg"));
    folderTree->RequestRedraw();
}

void TavixFilerWindow::PinTargetsToTree()
{
    bool added = false;
    for (const FilerEntry& target : PinTargets()) {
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
    {
        std::lock_guard<std::mutex> lock(probe->mutex);
        if (probe->stopping)
            return;
        probe->queue.push_front(path);
    }
    probe->wakeup.notify_one();
    StartSubfolderProbeWorkerLocked();
}

// The worker holds the queue only; what it finds reaches the tree through
// the task, which drops it once the window has let go.
void TavixFilerWindow::StartSubfolderProbeWorkerLocked()
{
    if (probeTask.IsValid())
        return;
    TavixFilerWindow* self = this;  // used only on the UI thread, in Post
    probeTask = BackgroundTask::Start([shared = probe, self](TaskContext& ctx) {
        for (;;) {
            std::string path;
            {
                std::unique_lock<std::mutex> lock(shared->mutex);
                shared->busy = false;
                shared->wakeup.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
                if (shared->stopping)
                    return;
                path = std::move(shared->queue.front());
                shared->queue.pop_front();
                shared->busy = true;
            }
            if (ctx.IsCancelled())
                return;
            if (HasVisibleSubfolder(path))
                ctx.Post([self, path] { self->ApplySubfolderProbe(path, true); });
        }
    });
}

void TavixFilerWindow::StopSubfolderProbeWorker(std::chrono::steady_clock::time_point deadline)
{
    {
        std::lock_guard<std::mutex> lock(probe->mutex);
        probe->stopping = true;
        probe->queue.clear();
    }
    probe->wakeup.notify_all();
    probeTask.ReleaseBy(deadline);  // a read stuck in the kernel is left behind
}

bool TavixFilerWindow::SubfolderProbeIdle()
{
    std::lock_guard<std::mutex> lock(probe->mutex);
    return probe->queue.empty() && !probe->busy;
}

void TavixFilerWindow::ApplySubfolderProbe(const std::string& path, bool hasSubfolders)
{
    if (!hasSubfolders || !folderTree)
        return;
    if (loadedTreeNodes.count(path) != 0)
        return;
    TreeNode* node = folderTree->FindNode(path);
    if (node == nullptr || !node->children.empty())
        return;
    TreeNodeData placeholder;
    placeholder.id = path + kPlaceholderSuffix;
    placeholder.text = "...";
    folderTree->AddNode(path, placeholder);
    folderTree->RequestRedraw();
}

} // namespace TavixCanvas
