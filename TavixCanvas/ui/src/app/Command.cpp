// Commands and their key table.
#include "TavixCanvas/Command.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <utility>

#include "TavixCanvas/Button.h"
#include "TavixCanvas/Dialogs.h"
#include "TavixCanvas/Menu.h"
#include "TavixCanvas/Window.h"

namespace TavixCanvas {

namespace {

// A parsed accelerator. Key 0 means there is no key: ChordMatches refuses such a chord and
// AcceleratorLabel gives an empty string for it.
struct Chord {
    guint key = 0;
    GdkModifierType mods = static_cast<GdkModifierType>(0);
};

// The same key whatever the keypad, the shift state of Tab or the case.
guint NormalKey(guint keyval)
{
    switch (keyval) {
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab: return GDK_KEY_Tab;
    case GDK_KEY_KP_Enter: return GDK_KEY_Return;
    case GDK_KEY_KP_Delete: return GDK_KEY_Delete;
    case GDK_KEY_KP_Insert: return GDK_KEY_Insert;
    case GDK_KEY_KP_Left: return GDK_KEY_Left;
    case GDK_KEY_KP_Right: return GDK_KEY_Right;
    case GDK_KEY_KP_Up: return GDK_KEY_Up;
    case GDK_KEY_KP_Down: return GDK_KEY_Down;
    case GDK_KEY_KP_Home: return GDK_KEY_Home;
    case GDK_KEY_KP_End: return GDK_KEY_End;
    case GDK_KEY_KP_Page_Up: return GDK_KEY_Page_Up;
    case GDK_KEY_KP_Page_Down: return GDK_KEY_Page_Down;
    // Folds only case and leaves other keys alone, so "S" and "s" compare equal here. Shift itself
    // is compared separately in ChordMatches.
    default: return gdk_keyval_to_lower(keyval);
    }
}

bool ChordMatches(const Chord& chord, const TCEvent& event)
{
    // An accelerator that did not parse has key 0; its binding stays listed but never fires. Both
    // sides are normalised, so a chord on Return also answers to the keypad's Enter.
    if (chord.key == 0 || NormalKey(chord.key) != NormalKey(event.keyval))
        return false;
    // Ctrl and Alt must agree in both directions: a chord for Ctrl+S does not fire on Ctrl+Alt+S.
    if (event.ctrl != ((chord.mods & GDK_CONTROL_MASK) != 0) || event.alt != ((chord.mods & GDK_MOD1_MASK) != 0))
        return false;
    // A symbol such as "+" may need Shift on one keyboard and not on another.
    const gunichar ch = gdk_keyval_to_unicode(chord.key);
    // The bounds leave out keys without a character (0), control codes, space and 0x7f, so those
    // still compare Shift strictly. "+" is 0x2b and not alphanumeric, so it counts as a symbol.
    const bool symbol = ch > 0x20 && ch != 0x7f && !g_unichar_isalnum(ch);
    // For anything but a symbol Shift must agree, which keeps Ctrl+Z and Ctrl+Shift+Z apart
    // although NormalKey folds their letters together.
    return symbol || event.shift == ((chord.mods & GDK_SHIFT_MASK) != 0);
}

Chord ParseChord(const std::string& accel)
{
    Chord chord;
    // Text that GTK cannot parse sets key and mods to 0, so failure needs no separate result.
    gtk_accelerator_parse(accel.c_str(), &chord.key, &chord.mods);
    return chord;
}

// The keys a text field being edited uses itself.
bool TextFieldKey(const TCEvent& event)
{
    const guint key = NormalKey(event.keyval);
    if (key >= GDK_KEY_F1 && key <= GDK_KEY_F35)
        return false;
    if (key == GDK_KEY_Escape || key == GDK_KEY_Tab)
        return false;
    if (event.alt)
        return false;
    // Without Ctrl or Alt every remaining key belongs to the field, so a command on plain Delete
    // or on a letter does not fire while the user types.
    if (!event.ctrl)
        return true;
    // With Ctrl only the editing keys stay with the field; Ctrl+S, for one, goes on to the
    // commands. The key is already in lower case, so Ctrl+Shift+Z lands on the z case too.
    switch (key) {
    case GDK_KEY_a:
    case GDK_KEY_c:
    case GDK_KEY_x:
    case GDK_KEY_v:
    case GDK_KEY_z:
    case GDK_KEY_y:
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_Up:
    case GDK_KEY_Down:
    case GDK_KEY_Home:
    case GDK_KEY_End:
    case GDK_KEY_BackSpace:
    case GDK_KEY_Delete:
    case GDK_KEY_Insert: return true;
    default: return false;
    }
}

bool EditingText(TavixCanvasWindowBase& window)
{
    GtkWidget* top = window.GetGtkWindow();
    GtkWidget* focus = top ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
    // A read-only editable does not count as editing, so its keys remain free for commands. A text
    // view counts whenever it has the focus.
    return focus != nullptr && (GTK_IS_EDITABLE(focus) || GTK_IS_TEXT_VIEW(focus)) &&
        (!GTK_IS_EDITABLE(focus) || gtk_editable_get_editable(GTK_EDITABLE(focus)));
}

// How many steps above `element` lies `scope` (0: itself); -1 when not above it.
int DistanceTo(const TavixCanvasUIElement* element, const TavixCanvasUIElement* scope)
{
    int steps = 0;
    // With a button inside a panel, the button as scope gives 0 and the panel 1. A null element
    // skips the loop and gives -1, so scoped bindings cannot match when nothing is focused.
    for (const TavixCanvasUIElement* e = element; e != nullptr; e = e->GetParentElement(), ++steps) {
        if (e == scope)
            return steps;
    }
    return -1;
}

} // namespace

std::string AcceleratorLabel(const std::string& accel)
{
    const Chord chord = ParseChord(accel);
    if (chord.key == 0)
        return {};
    // GTK hands over a newly allocated string, so it is copied before being freed.
    gchar* label = gtk_accelerator_get_label(chord.key, chord.mods);
    std::string out = label ? label : "";
    g_free(label);
    return out;
}

// The set owns this through a shared_ptr, while menu items, buttons and the window filter hold
// weak ones. Their callbacks therefore do nothing once the set is gone, and do not keep it alive.
// Commands, bindings and buttons are linked by name only, so a name may be bound before its
// command is added.
struct CommandSet::State {
    struct Binding {
        std::string name;
        std::string accel;
        Chord chord;
        // Kept apart from `within` because an expired weak pointer locks to null just like one
        // never set. Without the flag, a binding whose element has died would pass for one of the
        // whole set.
        bool scoped = false;
        std::weak_ptr<TavixCanvasUIElement> within;
    };
    struct BoundButton {
        std::weak_ptr<TavixCanvasButton> button;
        std::string name;
    };
    std::vector<std::shared_ptr<Command>> commands;
    std::vector<Binding> bindings;
    std::vector<BoundButton> buttons;
    // Parent for questions when the context's source yields no window; it may differ from
    // `attached`, the window that carries the key filter.
    std::weak_ptr<TavixCanvasWindowBase> window;
    std::weak_ptr<TavixCanvasWindowBase> attached;
    std::string filterId;

    std::shared_ptr<Command> Find(const std::string& name) const
    {
        for (const auto& command : commands) {
            if (command->name == name)
                return command;
        }
        return nullptr;
    }

    void Bind(const std::string& name, const std::vector<std::string>& accels,
              const std::shared_ptr<TavixCanvasUIElement>& within)
    {
        // Replaces only the bindings of this name in the same scope: giving a command new keys
        // inside a panel leaves its set-wide Ctrl+S alone. An empty `accels` just clears that
        // scope.
        bindings.erase(std::remove_if(bindings.begin(), bindings.end(),
                                      [&](const Binding& b) {
                                          return b.name == name && b.scoped == (within != nullptr) &&
                                              (!b.scoped || b.within.lock() == within);
                                      }),
                       bindings.end());
        for (const std::string& accel : accels)
            bindings.push_back(Binding{name, accel, ParseChord(accel), within != nullptr, within});
    }

    // Collects across all scopes in binding order; menus and tooltips show the first one.
    std::vector<std::string> Accels(const std::string& name) const
    {
        std::vector<std::string> accels;
        for (const auto& binding : bindings) {
            if (binding.name == name)
                accels.push_back(binding.accel);
        }
        return accels;
    }

    bool IsEnabled(const std::string& name, const CommandContext& context) const
    {
        const auto command = Find(name);
        if (!command || !command->run)
            return false;
        // The context is const, so the computed items go into a copy, and `enabled` judges those
        // items just as it does in Run.
        CommandContext probe = context;
        if (command->items) {
            probe.items = command->items(probe);
            if (probe.items.empty())
                return false;
        }
        return !command->enabled || command->enabled(probe);
    }

    // Makes the checks of IsEnabled again, since a menu item or button may have been set up under
    // other conditions. True means the command took the request, even if the user then answers no
    // to its question; false lets HandleKey try the next candidate.
    bool Run(const std::string& name, CommandContext context) const
    {
        const auto command = Find(name);
        if (!command || !command->run)
            return false;
        if (command->items) {
            context.items = command->items(context);
            if (context.items.empty())
                return false;
        }
        if (command->enabled && !command->enabled(context))
            return false;
        const std::string question = command->question ? command->question(context) : std::string();
        if (question.empty()) {
            command->run(context);
            return true;
        }
        TavixCanvasWindowBase* parent = nullptr;
        if (const auto source = context.source.lock())
            parent = source->GetWindow();
        // Holds the fallback window alive until Confirm has been called, as `parent` is a raw
        // pointer.
        const auto shown = window.lock();
        if (parent == nullptr)
            parent = shown.get();
        TavixCanvasAlert::Confirm(
            question, command->questionTitle,
            [command, context](bool yes) {
                if (yes)
                    command->run(context);
            },
            parent);
        return true;
    }

    bool HandleKey(const TCEvent& event, const CommandContext& context) const
    {
        if (event.type != TCEventType::KeyDown || event.keyval == 0)
            return false;
        const auto focused = context.source.lock();
        // The bindings of the key, closest to the focus first (scoped ones by
        // their distance, the set's own ones after them); the first command
        // that can run takes the key.
        std::vector<std::pair<int, std::string>> candidates;
        for (const auto& binding : bindings) {
            if (!ChordMatches(binding.chord, event))
                continue;
            // The largest int sorts set-wide bindings behind every scoped one. With the focus in a
            // list inside a panel, the list's binding gets 1, the panel's 2, and the set's own
            // comes last.
            int distance = std::numeric_limits<int>::max();
            if (binding.scoped) {
                const auto within = binding.within.lock();
                distance = within ? DistanceTo(focused.get(), within.get()) : -1;
                if (distance < 0)
                    continue;
            }
            // Names are gathered before anything runs, because a command may rebind keys and so
            // change `bindings` during the loop.
            candidates.emplace_back(distance, binding.name);
        }
        // Stable, so bindings at equal distance keep the order in which they were bound.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        for (const auto& candidate : candidates) {
            if (Run(candidate.second, context))
                return true;
        }
        return false;
    }
};

CommandSet::CommandSet() : state_(std::make_shared<State>())
{ }

CommandSet::~CommandSet()
{
    if (const auto window = state_->attached.lock())
        window->RemoveEventFilter(state_->filterId);
}

std::shared_ptr<Command> CommandSet::Add(Command command)
{
    auto shared = std::make_shared<Command>(std::move(command));
    Add(shared);
    return shared;
}

// A command with a known name replaces the old one in place, which keeps the order of Names.
void CommandSet::Add(const std::shared_ptr<Command>& command)
{
    if (!command)
        return;
    auto& commands = state_->commands;
    const auto it =
        std::find_if(commands.begin(), commands.end(), [&command](const auto& c) { return c->name == command->name; });
    if (it != commands.end())
        *it = command;
    else
        commands.push_back(command);
    // The command's own list replaces the set-wide keys of that name, including any from
    // SetAccels; keys scoped to an element stay.
    state_->Bind(command->name, command->accels, nullptr);
}

std::shared_ptr<Command> CommandSet::Get(const std::string& name) const
{
    return state_->Find(name);
}

std::vector<std::string> CommandSet::Names() const
{
    std::vector<std::string> names;
    for (const auto& command : state_->commands)
        names.push_back(command->name);
    return names;
}

void CommandSet::SetAccels(const std::string& name, const std::vector<std::string>& accels,
                           const std::shared_ptr<TavixCanvasUIElement>& within)
{
    state_->Bind(name, accels, within);
}

std::vector<std::string> CommandSet::GetAccels(const std::string& name) const
{
    return state_->Accels(name);
}

bool CommandSet::IsEnabled(const std::string& name, const CommandContext& context) const
{
    return state_->IsEnabled(name, context);
}

bool CommandSet::Run(const std::string& name, CommandContext context)
{
    return state_->Run(name, std::move(context));
}

// Label, shortcut and enabled state are fixed at this moment, while the action goes through Run
// and checks again when chosen. An unknown name serves as its own label and the item is disabled.
MenuItemData CommandSet::MenuItem(const std::string& name, const CommandContext& context)
{
    const auto command = state_->Find(name);
    std::weak_ptr<State> weak = state_;
    MenuItemData item = MenuItemData::Action(command ? command->label : name, [weak, name, context] {
        if (const auto state = weak.lock())
            state->Run(name, context);
    });
    const std::vector<std::string> accels = state_->Accels(name);
    if (!accels.empty())
        item.shortcut = accels.front();
    item.enabled = state_->IsEnabled(name, context);
    return item;
}

void CommandSet::Bind(const std::shared_ptr<TavixCanvasButton>& button, const std::string& name)
{
    if (!button)
        return;
    std::weak_ptr<State> weak = state_;
    button->onClick = [weak, name] {
        if (const auto state = weak.lock())
            state->Run(name, {});
    };
    if (const auto command = state_->Find(name)) {
        // An icon or a sign ("+") alone says nothing to a screen reader.
        const std::string& text = button->GetText();
        // Bytes from 0x80 up are parts of non-ASCII UTF-8 characters and count as readable text.
        // The unsigned char matters, since isalnum is undefined for negative values.
        if (std::none_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) || c >= 0x80; }))
            button->SetAccessibleName(command->label);
        const std::vector<std::string> accels = state_->Accels(name);
        button->SetTooltip(accels.empty() ? command->label
                                          : command->label + " (" + AcceleratorLabel(accels.front()) + ")");
    }
    state_->buttons.push_back(State::BoundButton{button, name});
    // A button bound before its command exists starts disabled; Refresh enables it once the
    // command can run.
    button->disabled = !state_->IsEnabled(name, {});
    button->RequestRedraw();
}

void CommandSet::Refresh()
{
    auto& buttons = state_->buttons;
    buttons.erase(std::remove_if(buttons.begin(), buttons.end(), [](const auto& b) { return b.button.expired(); }),
                  buttons.end());
    // Walks a copy because IsEnabled calls the commands' own functions, and one that binds another
    // button would grow the list under the loop.
    for (const auto& bound : std::vector<State::BoundButton>(buttons)) {
        if (const auto button = bound.button.lock()) {
            const bool off = !state_->IsEnabled(bound.name, {});
            if (button->disabled != off) {
                button->disabled = off;
                button->RequestRedraw();
            }
        }
    }
}

bool CommandSet::HandleKey(const TCEvent& event, CommandContext context)
{
    return state_->HandleKey(event, context);
}

// Does nothing while the window attached earlier still lives; once that one is gone, the set can
// be attached again.
void CommandSet::AttachTo(TavixCanvasWindowBase& window)
{
    if (!state_->attached.expired())
        return;
    // Requires that a shared_ptr already owns the window.
    const auto shared = window.shared_from_this();
    state_->attached = shared;
    // A living window given through SetWindow keeps its role as parent for questions.
    if (state_->window.expired())
        state_->window = shared;
    // The state's address differs between living sets, so several can filter the same window
    // without sharing an id. The destructor removes the filter by this id.
    state_->filterId = "tc-commands-" + std::to_string(reinterpret_cast<std::uintptr_t>(state_.get()));
    std::weak_ptr<State> weak = state_;
    TavixCanvasWindowBase* owner = &window; // the filter goes with the window
    window.InstallEventFilter(state_->filterId,
                              [weak, owner](const TCEvent& event) {
                                  const auto state = weak.lock();
                                  // While a popup is open the set leaves keys alone.
                                  if (!state || owner->GetActivePopupElement())
                                      return false;
                                  if (TextFieldKey(event) && EditingText(*owner))
                                      return false;
                                  CommandContext context;
                                  // The focused element becomes the source, from which HandleKey
                                  // measures the distance to each scope and Run finds the parent
                                  // window.
                                  context.source = owner->GetFocusedElement();
                                  return state->HandleKey(event, context);
                              },
                              {TCEventType::KeyDown});
}

// Changes only the fallback parent for questions; the key filter stays on the attached window.
void CommandSet::SetWindow(const std::shared_ptr<TavixCanvasWindowBase>& window)
{
    state_->window = window;
}

} // namespace TavixCanvas
