// The file list's commands: what its context menu offers and its keys do.
#include <algorithm>
#include <string_view>

#include "TavixCanvas/Clipboard.h"
#include "TavixCanvas/FileUtil.h"

#include "FilerImpl.h"

namespace TavixCanvas {

// The entry a command is about: the one its context menu was opened on (the
// context's item), else the first selected; -1 when none.
int TavixCanvasFilerWidget::Impl::EntryOf(const CommandContext& context) const
{
    const std::vector<FilerEntry>& entries = self->entries_;
    if (!context.items.empty()) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].path == context.items.front())
                return static_cast<int>(i);
        }
        return -1;
    }
    return self->selectedIndices_.empty() ? -1 : self->selectedIndices_.front();
}

bool TavixCanvasFilerWidget::Impl::ShowsFolder() const
{
    return !self->showingFileList_ && !self->currentPath_.empty();
}

std::vector<std::string> TavixCanvasFilerWidget::Impl::SelectedPaths() const
{
    std::vector<std::string> paths;
    for (const FilerEntry& entry : self->GetSelectedEntries())
        paths.push_back(entry.path);
    return paths;
}

// Names the entries: by name in a folder, by path in a list of files. Built by
// appending (GCC 12 warns of an overlapping copy in "..." + std::string&&).
std::string TavixCanvasFilerWidget::Impl::PermanentDeleteQuestion(const std::vector<std::string>& paths) const
{
    constexpr std::size_t kListed = 10;
    const bool fileList = self->showingFileList_;
    auto name = [fileList](const std::string& path) { return fileList ? path : std::string(FileNameOfPath(path)); };
    std::string text = "Delete ";
    if (paths.size() == 1) {
        text.append("\"").append(name(paths.front())).append("\" permanently? It cannot be restored.");
        return text;
    }
    text.append(std::to_string(paths.size())).append(" items permanently? They cannot be restored.");
    for (std::size_t i = 0; i < paths.size() && i < kListed; ++i)
        text.append("\n").append(name(paths[i]));
    if (paths.size() > kListed)
        text.append("\n... and ").append(std::to_string(paths.size() - kListed)).append(" more");
    return text;
}

// The owner's question (none unset), of the names in a folder and of the
// paths in a file list, whose entries may lie anywhere.
std::string TavixCanvasFilerWidget::Impl::TrashQuestion(const std::vector<std::string>& paths) const
{
    if (!self->trashQuestion)
        return {};
    if (self->showingFileList_)
        return self->trashQuestion(paths, true);
    std::vector<std::string> names;
    for (const std::string& path : paths)
        names.push_back(std::string(FileNameOfPath(path)));
    return self->trashQuestion(names, false);
}

// Exactly what the question named, whatever is selected by now.
void TavixCanvasFilerWidget::Impl::RemovePaths(const std::vector<std::string>& paths, bool permanent)
{
    const std::vector<FilerEntry>& entries = self->entries_;
    self->ClearSelection();
    bool any = false;
    for (const std::string& path : paths) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].path == path) {
                self->SelectIndex(static_cast<int>(i), any);
                any = true;
                break;
            }
        }
    }
    if (any)
        self->DeleteSelection(permanent);
}

bool TavixCanvasFilerWidget::Impl::CanPaste() const
{
    std::vector<std::string> files;
    bool cut = false;
    TavixCanvasClipboard* clipboard = GetClipboard();
    return ShowsFolder() && clipboard && clipboard->GetFiles(files, cut);
}

std::string TavixCanvasFilerWidget::Impl::ParentFolder() const
{
    const std::string parent = ShowsFolder() ? ParentFolderOfPath(self->currentPath_) : std::string();
    return parent != self->currentPath_ ? parent : std::string();
}

namespace {

using List = TavixCanvasFilerWidget::Impl;
using Context = const CommandContext&;

bool HasEntry(List& l, Context c)
{
    return l.EntryOf(c) >= 0;
}

bool HasSelection(List& l, Context)
{
    return !l.self->GetSelectedIndices().empty();
}

bool ShowsFolder(List& l, Context)
{
    return l.ShowsFolder();
}

std::vector<std::string> SelectedPaths(List& l, Context)
{
    return l.SelectedPaths();
}

// The list's commands.
const CommandEntry<List> kFileListCommands[] = {
    {"open", "Open", {}, HasEntry, [](List& l, Context c) { l.self->OpenEntry(l.EntryOf(c)); }},
    {"open-path",
     "Open Path",
     {},
     HasEntry,
     [](List& l, Context c) {
         if (const FilerEntry* entry = l.EntryAt(l.EntryOf(c)))
             l.OpenContainingFolder(*entry);
     }},
    {"cut", "Cut", {"<Control>x"}, HasSelection, [](List& l, Context) { l.self->CutSelection(); }},
    {"copy", "Copy", {"<Control>c"}, HasSelection, [](List& l, Context) { l.self->CopySelection(); }},
    // Whether the clipboard holds files is asked of its owner, another
    // program maybe: only the context menu waits for that answer.
    {"paste", "Paste", {"<Control>v"}, ShowsFolder, [](List& l, Context) { l.self->Paste(); }},
    {"rename", "Rename", {"F2"}, HasEntry, [](List& l, Context c) { l.self->StartRename(l.EntryOf(c)); }},
    // Both ask first (the trash what the owner asks), and remove exactly
    // what the question named.
    {.name = "trash",
     .label = "Move to Trash",
     .accels = {"Delete"},
     .run = [](List& l, Context c) { l.RemovePaths(c.items, false); },
     .items = SelectedPaths,
     .question = [](List& l, Context c) { return l.TrashQuestion(c.items); },
     .questionTitle = "Delete"},
    {.name = "delete",
     .label = "Delete Permanently",
     .accels = {"<Shift>Delete"},
     .run = [](List& l, Context c) { l.RemovePaths(c.items, true); },
     .items = SelectedPaths,
     .question = [](List& l, Context c) { return l.PermanentDeleteQuestion(c.items); },
     .questionTitle = "Delete"},
    {"new-document",
     "New Document",
     {},
     ShowsFolder,
     [](List& l, Context) {
         l.self->CreateNewDocument(FilerNewDocumentType{"Text", "txt", ""});
     }},
    {"select-all", "Select All", {"<Control>a"}, nullptr, [](List& l, Context) { l.self->SelectAll(); }},
    {"show-hidden",
     "Show hidden files",
     {"<Control>h"},
     nullptr,
     [](List& l, Context) { l.self->SetShowHiddenFiles(!l.self->GetShowHiddenFiles()); }},
    {"refresh", "Refresh", {}, nullptr, [](List& l, Context) { l.self->Refresh(); }},
    {"parent",
     "Parent Folder",
     {"BackSpace"},
     [](List& l, Context) { return !l.ParentFolder().empty(); },
     [](List& l, Context) { l.OpenParent(); }},
    {"menu",
     "Menu",
     {"Menu", "<Shift>F10"},
     nullptr,
     [](List& l, Context) {
         const std::vector<int>& selection = l.self->GetSelectedIndices();
         l.ShowContextMenu(selection.empty() ? -1 : selection.back(), -1.0, -1.0);
     }},
};

} // namespace

void TavixCanvasFilerWidget::Impl::RegisterCommands()
{
    AddCommands(commands, *this, kFileListCommands);
}

bool TavixCanvasFilerWidget::Impl::RunKeyCommand(const GdkEventKey& key)
{
    TCEvent event;
    event.type = TCEventType::KeyDown;
    event.keyval = key.keyval;
    event.shift = (key.state & GDK_SHIFT_MASK) != 0;
    event.ctrl = (key.state & GDK_CONTROL_MASK) != 0;
    event.alt = (key.state & GDK_MOD1_MASK) != 0;
    CommandContext context;
    context.source = self->weak_from_this();
    return commands.HandleKey(event, context);
}

// Goes to the folder above the one shown (reported as a folder opened).
void TavixCanvasFilerWidget::Impl::OpenParent()
{
    TavixCanvasFilerWidget* s = self;
    const std::string parent = ParentFolderOfPath(s->currentPath_);
    s->SetPath(parent, [s, parent](bool opened) {
        if (opened && s->onFolderOpened) {
            auto callback = s->onFolderOpened;
            callback(parent);
        }
    });
}

// Shows the folder holding the entry (selecting it), or reports it for a new tab.
void TavixCanvasFilerWidget::Impl::OpenContainingFolder(const FilerEntry& entry)
{
    TavixCanvasFilerWidget* s = self;
    if (s->openPathInNewTab) {
        s->Notify([s, entry] {
            if (s->onOpenContainingFolder) {
                auto callback = s->onOpenContainingFolder;
                callback(entry);
            }
        });
        return;
    }
    const std::string parent = ParentFolderOfPath(entry.path);
    if (!parent.empty() && (s->showingFileList_ || parent != s->currentPath_)) {
        s->SetPath(parent, [s, path = entry.path](bool opened) {
            if (opened)
                s->SelectPath(path);
        });
    }
}

CommandSet& TavixCanvasFilerWidget::Commands()
{
    return impl_->commands;
}

} // namespace TavixCanvas
