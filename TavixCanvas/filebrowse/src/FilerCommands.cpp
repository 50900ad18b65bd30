// The file list's commands: what its context menu offers and its keys do.
#include <algorithm>
#include <string_view>

#include "TavixCanvas/Clipboard.h"
#include "TavixCanvas/FileUtil.h"

#include "FilerImpl.h"

namespace TavixCanvas {

namespace {

// The entry a command is about: the one its context menu was opened on (the
// context's item), else the first selected; -1 when none.
int EntryOf(const TavixCanvasFilerWidget& s, const CommandContext& context)
{
    if (!context.items.empty()) {
        for (std::size_t i = 0; i < s.entries.size(); ++i) {
            if (s.entries[i].path == context.items.front())
                return static_cast<int>(i);
        }
        return -1;
    }
    return s.selectedIndices.empty() ? -1 : s.selectedIndices.front();
}

bool ShowsFolder(const TavixCanvasFilerWidget& s)
{
    return !s.showingFileList && !s.currentPath.empty();
}

std::vector<std::string> SelectedPaths(const TavixCanvasFilerWidget& s)
{
    std::vector<std::string> paths;
    for (const FilerEntry& entry : s.GetSelectedEntries())
        paths.push_back(entry.path);
    return paths;
}

// Names the entries: by name in a folder, by path in a list of files. Built by
// appending (GCC 12 warns of an overlapping copy in "..." + std::string&&).
std::string PermanentDeleteQuestion(const TavixCanvasFilerWidget& s, const std::vector<std::string>& paths)
{
    constexpr std::size_t kListed = 10;
    auto name = [&s](const std::string& path) { return s.showingFileList ? path : std::string(FileNameOfPath(path)); };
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

} // namespace

bool TavixCanvasFilerWidget::Impl::CanPaste() const
{
    std::vector<std::string> files;
    bool cut = false;
    TavixCanvasClipboard* clipboard = GetClipboard();
    return ShowsFolder(*self) && clipboard && clipboard->GetFiles(files, cut);
}

void TavixCanvasFilerWidget::Impl::RegisterCommands()
{
    TavixCanvasFilerWidget* s = self; // the commands live in the list's Impl
    using Enabled = std::function<bool(const CommandContext&)>;
    auto add = [this](const char* name, const char* label, std::vector<std::string> accels, Enabled enabled,
                      std::function<void(const CommandContext&)> run) {
        Command command;
        command.name = name;
        command.label = label;
        command.accels = std::move(accels);
        command.enabled = std::move(enabled);
        command.run = std::move(run);
        commands.Add(std::move(command));
    };
    const Enabled one = [s](const CommandContext& c) { return EntryOf(*s, c) >= 0; };
    const Enabled any = [s](const CommandContext&) { return !s->selectedIndices.empty(); };
    const Enabled folder = [s](const CommandContext&) { return ShowsFolder(*s); };

    add("open", "Open", {}, one, [s](const CommandContext& c) { s->OpenEntry(EntryOf(*s, c)); });
    add("open-path", "Open Path", {}, one, [this, s](const CommandContext& c) {
        if (const int index = EntryOf(*s, c); index >= 0)
            OpenContainingFolder(s->entries[static_cast<std::size_t>(index)]);
    });
    add("cut", "Cut", {"<Control>x"}, any, [s](const CommandContext&) { s->CutSelection(); });
    add("copy", "Copy", {"<Control>c"}, any, [s](const CommandContext&) { s->CopySelection(); });
    // Whether the clipboard holds files is asked of its owner, another
    // program maybe: only the context menu waits for that answer.
    add("paste", "Paste", {"<Control>v"}, folder, [s](const CommandContext&) { s->Paste(); });
    add("rename", "Rename", {"F2"}, one, [s](const CommandContext& c) { s->StartRename(EntryOf(*s, c)); });
    add("trash", "Move to Trash", {"Delete"}, any, [s](const CommandContext&) { s->DeleteSelection(false); });
    // It asks first, and removes exactly what the question named.
    add("delete", "Delete Permanently", {"<Shift>Delete"}, nullptr, [s](const CommandContext& c) {
        s->ClearSelection();
        for (std::size_t i = 0; i < s->entries.size(); ++i) {
            if (std::find(c.items.begin(), c.items.end(), s->entries[i].path) != c.items.end())
                s->SelectIndex(static_cast<int>(i), true);
        }
        if (!s->selectedIndices.empty())
            s->DeleteSelection(true);
    });
    {
        const auto command = commands.Get("delete");
        command->items = [s](const CommandContext&) { return SelectedPaths(*s); };
        command->question = [s](const CommandContext& c) { return PermanentDeleteQuestion(*s, c.items); };
        command->questionTitle = "Delete";
    }
    add("new-document", "New Document", {}, folder, [s](const CommandContext&) {
        s->CreateNewDocument(FilerNewDocumentType{"Text", "txt", ""});
    });
    add("select-all", "Select All", {"<Control>a"}, nullptr, [s](const CommandContext&) { s->SelectAll(); });
    add("show-hidden", "Show hidden files", {"<Control>h"}, nullptr,
        [s](const CommandContext&) { s->SetShowHiddenFiles(!s->GetShowHiddenFiles()); });
    add("refresh", "Refresh", {}, nullptr, [s](const CommandContext&) { s->Refresh(); });
    add(
        "parent", "Parent Folder", {"BackSpace"},
        [s](const CommandContext&) {
            const std::string parent = ShowsFolder(*s) ? ParentFolderOfPath(s->currentPath) : std::string();
            return !parent.empty() && parent != s->currentPath;
        },
        [this](const CommandContext&) { OpenParent(); });
    add("menu", "Menu", {"Menu", "<Shift>F10"}, nullptr, [this, s](const CommandContext&) {
        ShowContextMenu(s->selectedIndices.empty() ? -1 : s->selectedIndices.back(), -1.0, -1.0);
    });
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
    const std::string parent = ParentFolderOfPath(s->currentPath);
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
    if (!parent.empty() && (s->showingFileList || parent != s->currentPath)) {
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
