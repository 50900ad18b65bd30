// Commands: one definition of each thing a user can do in a window (its name,
// label, keys, when it can be used, what it acts on, the question it asks
// first and what it does). Menus, buttons, context menus and the key table
// name commands, so every way of starting one behaves the same and asks the
// same question. A set of commands belongs to a window (its keys act in the
// whole window, or inside one element) or to an element that hands it its keys.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

class TavixCanvasButton;
class TavixCanvasWindowBase;
struct MenuItemData;

// Where a command was started and what it acts on.
struct CommandContext {
    // The element it was started from: the focused element for a key, the
    // element of a context menu; empty for the menu bar and buttons.
    std::weak_ptr<TavixCanvasUIElement> source;
    // What Command::items named when it started (before any question).
    std::vector<std::string> items;
    // The element `source` is, or the nearest element above it of type E.
    template <typename E> E* SourceAs() const
    {
        for (TavixCanvasUIElement* e = source.lock().get(); e != nullptr; e = e->GetParentElement()) {
            if (auto* found = dynamic_cast<E*>(e))
                return found;
        }
        return nullptr;
    }
};

struct Command {
    std::string name; // unique in its set: "trash", "new-tab"
    std::string label; // as menus show it: "Move to Trash"
    // Its keys in GTK's accelerator syntax ("<Control>t", "<Alt>Left",
    // "Delete"); the first is shown beside its menu items.
    std::vector<std::string> accels;
    // Whether it can run now (null: always).
    std::function<bool(const CommandContext&)> enabled;
    // What it acts on, fixed when it starts (null: nothing in particular).
    // A command with items and none named does not run.
    std::function<std::vector<std::string>(const CommandContext&)> items;
    // The question asked before it runs (null or empty: none); it runs only
    // on Yes, with the items the question named.
    std::function<std::string(const CommandContext&)> question;
    std::string questionTitle = "Confirm";
    std::function<void(const CommandContext&)> run;
};

// One row of an owner's table of commands, as GActionEntry is of an action
// group's: plain functions of the owner (lambdas without captures), so that
// a window's commands are one table of data, added by AddCommands.
template <typename Owner> struct CommandEntry {
    const char* name;
    const char* label;
    std::vector<std::string> accels;
    bool (*enabled)(Owner&, const CommandContext&) = nullptr; // null: always
    void (*run)(Owner&, const CommandContext&) = nullptr;
    std::vector<std::string> (*items)(Owner&, const CommandContext&) = nullptr;
    std::string (*question)(Owner&, const CommandContext&) = nullptr;
    const char* questionTitle = nullptr; // null: Command's own
};

// How an accelerator reads beside a menu item ("<Control>t" -> "Ctrl+T").
TAVIXCANVAS_UI_API std::string AcceleratorLabel(const std::string& accel);

class TAVIXCANVAS_UI_API CommandSet {
public:
    CommandSet();
    ~CommandSet();
    CommandSet(const CommandSet&) = delete;
    CommandSet& operator=(const CommandSet&) = delete;

    // Adds a command, replacing one of the same name; its accels become its
    // keys in this set. The shared form puts one definition into several sets.
    std::shared_ptr<Command> Add(Command command);
    void Add(const std::shared_ptr<Command>& command);
    std::shared_ptr<Command> Get(const std::string& name) const;
    std::vector<std::string> Names() const;

    // The keys of a command in this set, in place of those it had here for
    // the same `within` (as an application sets the accelerators of an
    // action). With `within`, the keys act only while the focus is inside
    // that element; a command may be bound inside several. Where several
    // commands share a key, the one bound closest to the focus wins.
    void SetAccels(const std::string& name, const std::vector<std::string>& accels,
                   const std::shared_ptr<TavixCanvasUIElement>& within = nullptr);
    std::vector<std::string> GetAccels(const std::string& name) const;

    // Whether the command exists and can run with this context now.
    bool IsEnabled(const std::string& name, const CommandContext& context = {}) const;
    // Starts the command: takes its items, checks that it can run, asks its
    // question (over the window of the source or of the set) and runs it on
    // Yes. False when it is missing or cannot run now.
    bool Run(const std::string& name, CommandContext context = {});

    // A menu item of the command: its label, its first key, enabled as it can
    // run now, and starting it with `context`.
    MenuItemData MenuItem(const std::string& name, const CommandContext& context = {});
    // A click on the button starts the command; the button is enabled as the
    // command can run, from now on at each Refresh. Its tooltip names it and its key;
    // a button without words (an icon, a sign) takes its label as accessible name.
    void Bind(const std::shared_ptr<TavixCanvasButton>& button, const std::string& name);
    // Brings the bound buttons in line with what can run now.
    void Refresh();

    // The key table: starts the command bound to the key of `event`; true
    // when one started. Of several commands bound to the key, the first
    // (closest to the focus) that can run now takes it; a key none of whose
    // commands can run is not taken.
    bool HandleKey(const TCEvent& event, CommandContext context = {});
    // The set takes the window's key presses before its elements do, except
    // while a popup is open and the keys a text field being edited uses
    // (typing, BackSpace, Delete, arrows, Ctrl+C, ...). Once per set.
    void AttachTo(TavixCanvasWindowBase& window);
    // The window questions are asked over when the source has none.
    void SetWindow(const std::shared_ptr<TavixCanvasWindowBase>& window);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Adds the command of a table's row to `set`, acting on `owner` (which
// outlives the set's use of it).
template <typename Owner>
std::shared_ptr<Command> AddCommand(CommandSet& set, Owner& owner, const CommandEntry<Owner>& entry)
{
    Command command;
    command.name = entry.name;
    command.label = entry.label;
    command.accels = entry.accels;
    Owner* o = &owner;
    if (const auto enabled = entry.enabled)
        command.enabled = [o, enabled](const CommandContext& context) { return enabled(*o, context); };
    if (const auto run = entry.run)
        command.run = [o, run](const CommandContext& context) { run(*o, context); };
    if (const auto items = entry.items)
        command.items = [o, items](const CommandContext& context) { return items(*o, context); };
    if (const auto question = entry.question)
        command.question = [o, question](const CommandContext& context) { return question(*o, context); };
    if (entry.questionTitle != nullptr)
        command.questionTitle = entry.questionTitle;
    return set.Add(std::move(command));
}

// Adds every row of a table.
template <typename Owner, std::size_t N>
void AddCommands(CommandSet& set, Owner& owner, const CommandEntry<Owner> (&table)[N])
{
    for (const CommandEntry<Owner>& entry : table)
        AddCommand(set, owner, entry);
}

} // namespace TavixCanvas
