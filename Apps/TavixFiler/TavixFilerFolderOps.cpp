// The folder tree's context menu, of the window's commands (copy a folder,
// move it to the trash, paste the clipboard's files into it, unpin a pinned
// folder), and what they do.
#include "TavixFilerWindow.h"

#include <algorithm>
#include <set>

#include "TavixCanvas/FileOperations.h"
#include "TavixCanvas/FileTrash.h"
#include "TavixFilerLogic.h"
#include "TavixFilerUi.h"

namespace TavixFiler {

using namespace filer_ui;

bool filer_ui::ReadClipboardFiles(std::vector<std::string>& files, bool& cut)
{
    files.clear();
    cut = false;
    TavixCanvasClipboard* clipboard = GetClipboard();
    return clipboard != nullptr && clipboard->GetFiles(files, cut) && !files.empty();
}

void TavixFilerWindow::ShowTreeContextMenu(TreeNode* node, const TCEvent& event)
{
    if (node == nullptr || !window)
        return;
    CommandContext context;
    context.source = folderTree;
    context.items = {node->id};
    treeContextMenu = std::make_shared<TavixCanvasMenu>("tfl-tree-menu", 0.0f, 0.0f, 160.0f, 0.0f);
    treeContextMenu->SetMenuType(MenuType::Popup);
    MenuStyle style = treeContextMenu->GetStyle();
    style.fontSize = 9;
    treeContextMenu->SetStyle(style);
    treeContextMenu->InvalidateLayout();
    for (const char* name : {"tree-copy", "tree-trash", "tree-paste", "", "tree-unpin"})
        treeContextMenu->AddItem(*name != '\0' ? commands->MenuItem(name, context) : MenuItemData::Separator());
    PopupSettings popup;
    popup.reserveToggleSpace = true;
    popup.takeFocus = true;
    popup.owner = nullptr;
    treeContextMenu->OpenMenu(event.x, event.y, window.get(), popup);
}

void TavixFilerWindow::UnpinTreeFolder(const std::string& path)
{
    auto& pins = favorites.lists[static_cast<std::size_t>(FilerFavoriteKind::Tree)];
    const auto it =
        std::find_if(pins.begin(), pins.end(), [&](const FilerFavoriteItem& item) { return item.path == path; });
    if (it != pins.end()) {
        pins.erase(it);
        if (!favorites.Save()) {
            RefreshPinnedTreeNodes();
            ReportFavoritesSaveFailure();
            return;
        }
    }
    RefreshPinnedTreeNodes();
}

// The folder moves to the desktop trash (from where the user can restore it).
void TavixFilerWindow::TrashTreeFolder(const std::string& path)
{
    FilerEntry item;
    item.path = path;
    item.name = path; // failures name the whole path, as the question did
    FilerOperation trash = RemoveOperation({item}, false, ParentFolderOfPath(path));
    trash.outcome.title = "Moving \"" + DisplayNameOfPath(path) + "\" to the trash";
    StartFileWork(std::move(trash));
}

// Copies (or, after a cut, moves) the clipboard's files into target. A folder
// is never pasted into itself, judged by its real location; links are copied
// as links; a moved source goes only after its copy is complete.
void TavixFilerWindow::PasteIntoFolder(const std::string& target)
{
    std::vector<std::string> files;
    bool cut = false;
    if (!ReadClipboardFiles(files, cut))
        return;
    StartFileWork(PasteOperation(std::move(files), target, cut));
}

// The outcome reaches the window (if it is still open) through the file
// work's listeners: the task itself holds nothing of the window.
void TavixFilerWindow::StartFileWork(FilerOperation operation)
{
    const std::string title = operation.outcome.title;
    const std::string place = operation.outcome.folder;
    std::function<void(TaskContext&)> work = std::move(operation.work); // before the operation moves
    const std::uint64_t id = fileWork->Start(
        title, std::move(work),
        [owner = std::weak_ptr<FilerFileWork>(fileWork),
         operation = std::move(operation)](TaskEnd end, const std::string& failure) mutable {
            const FilerOperationOutcome& outcome = operation.Finish(end, failure);
            if (auto shared = owner.lock())
                shared->Ended(outcome);
        },
        place);
    if (id == 0) {
        FilerOperationOutcome failed;
        failed.title = title;
        failed.failures.push_back("the task could not be started");
        fileWork->Ended(failed);
    }
}

} // namespace TavixFiler
