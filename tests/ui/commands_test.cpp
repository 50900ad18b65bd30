// Commands in a real window: the key table driven by real key presses (XTest),
// keys bound inside an element, text fields keeping their own keys, one
// question whichever way a command starts, menu items showing their keys and
// buttons following what can run.
#include <gdk/gdkkeysyms.h>

#include "UiTestUtil.h"
#include "tavix_test_ui/RealInput.h"

namespace {

using namespace tc_test;

// A window with a text field, and a panel holding a button and an inner box
// with a button of its own.
struct CommandWindow {
    // Null when ShowWindow fails; the constructor then stops and leaves the other elements null,
    // so each test asserts this first.
    std::shared_ptr<T::TavixCanvasWindowBase> window;
    std::shared_ptr<T::TavixCanvasTextInput> field;
    std::shared_ptr<T::TavixCanvasContainer> panel;
    std::shared_ptr<T::TavixCanvasButton> panelButton;
    std::shared_ptr<T::TavixCanvasContainer> inner;
    std::shared_ptr<T::TavixCanvasButton> innerButton;
    T::CommandSet commands;
    std::vector<std::string> ran; // "name" or "name:item,item"

    // The field and the panel are siblings, and the inner box sits in the panel, so innerButton
    // has two enclosing elements a key can be bound on. The layout is waited for before a test
    // focuses or clicks anything.
    CommandWindow()
    {
        window = ShowWindow(420, 200, "commands");
        if (!window)
            return;
        field = std::make_shared<T::TavixCanvasTextInput>("field", 0, 0, 200, 26);
        panel = std::make_shared<T::TavixCanvasContainer>("panel", 0, 0, 0, 40);
        panelButton = std::make_shared<T::TavixCanvasButton>("panel-button", 0, 0, 100, 26, "Panel");
        inner = std::make_shared<T::TavixCanvasContainer>("inner", 0, 0, 120, 40);
        innerButton = std::make_shared<T::TavixCanvasButton>("inner-button", 0, 0, 100, 26, "Inner");
        inner->AddChild(innerButton);
        panel->AddChild(panelButton);
        panel->AddChild(inner);
        window->AddChild(field);
        window->AddChild(panel);
        T::Testing::WaitForLayout(*window);
    }

    // A command that notes its name (and items) when it runs.
    T::Command Noting(const std::string& name, std::vector<std::string> accels)
    {
        T::Command command;
        command.name = name;
        command.label = name;
        command.accels = std::move(accels);
        // Captures `this`, so the CommandWindow has to stay at its address for as long as the
        // command can run.
        command.run = [this, name](const T::CommandContext& context) {
            std::string note = name;
            // With the name "remove" and the items a.txt and b.txt the note is
            // "remove:a.txt,b.txt"; without items it is the bare name.
            for (std::size_t i = 0; i < context.items.size(); ++i)
                note += (i == 0 ? ":" : ",") + context.items[i];
            ran.push_back(note);
        };
        return command;
    }

    // Real key presses with the focus on `element`; what ran meanwhile.
    std::vector<std::string> Keys(T::TavixCanvasUIElement& element, const std::string& combo)
    {
        // The focus is moved and its events handled before the press, so that the key goes to
        // `element`.
        element.Focus();
        T::Testing::ProcessEvents();
        // Cleared after the focus change, so that the result holds only what the key started.
        ran.clear();
        tavix_test_ui::PressKeyCombo(combo);
        T::Testing::ProcessEvents();
        return ran;
    }
};

using Ran = std::vector<std::string>;

// A table of focus and key pairs comes first, then the field's own editing, a command that is off,
// and two commands sharing a key. The later parts change locals the commands read by reference.
TEST(UiCommands, KeysRunTheCommandBoundClosestToTheFocus)
{
    CommandWindow w;
    ASSERT_TRUE(w.window);
    bool tabsEnabled = true;
    // Either key alone should start it: the first two cases press one each.
    T::Command tab = w.Noting("next-tab", {"<Control>Page_Down", "<Control>Tab"});
    // Reads the local by reference, so that clearing it below turns the command off without adding
    // it again.
    tab.enabled = [&tabsEnabled](const T::CommandContext&) { return tabsEnabled; };
    w.commands.Add(tab);
    w.commands.Add(w.Noting("back", {"<Alt>Left"}));
    // Differs from next-tab's second key only by Shift, so the two must be told apart by their
    // modifiers.
    w.commands.Add(w.Noting("previous-tab", {"<Control><Shift>Tab"}));
    // This one and the next have no keys of their own; SetAccels below gives them keys that hold
    // only inside an element.
    w.commands.Add(w.Noting("panel-delete", {}));
    w.commands.Add(w.Noting("inner-delete", {}));
    // Delete is bound on both the panel and the inner box. From innerButton both enclose the focus
    // and the inner one must win; from panelButton only the panel's applies.
    w.commands.SetAccels("panel-delete", {"Delete"}, w.panel);
    w.commands.SetAccels("inner-delete", {"Delete", "KP_Delete"}, w.inner);
    w.commands.AttachTo(*w.window);

    const struct {
        T::TavixCanvasUIElement* focus;
        const char* combo;
        // What must have run, in order; empty when the key starts no command.
        Ran ran;
    } cases[] = {
        {w.panelButton.get(), "Control_L+Page_Down", {"next-tab"}},
        {w.panelButton.get(), "Control_L+Tab", {"next-tab"}},
        {w.panelButton.get(), "Control_L+Shift_L+Tab", {"previous-tab"}},
        {w.panelButton.get(), "Alt_L+Left", {"back"}},
        {w.panelButton.get(), "Left", {}},
        {w.panelButton.get(), "Delete", {"panel-delete"}},
        {w.innerButton.get(), "Delete", {"inner-delete"}},
        {w.innerButton.get(), "Shift_L+Delete", {}},
        // A text field keeps the keys it edits with; the others still act.
        {w.field.get(), "Delete", {}},
        {w.field.get(), "Control_L+Page_Down", {"next-tab"}},
        {w.field.get(), "Alt_L+Left", {"back"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(w.Keys(*c.focus, c.combo), c.ran) << c.combo << " on " << c.focus->GetId();

    // Typed text stays the field's: Delete removed the character after the caret.
    w.field->SetText("abc");
    w.field->Focus();
    T::Testing::ProcessEvents();
    // Home puts the caret before the "a", so Delete leaves "bc". Had a command taken the key, the
    // text would still be "abc".
    tavix_test_ui::PressKeyNamed("Home");
    tavix_test_ui::PressKeyNamed("Delete");
    EXPECT_EQ(w.field->GetText(), "bc");

    // A command that cannot run leaves its key to the window.
    tabsEnabled = false;
    EXPECT_EQ(w.Keys(*w.panelButton, "Control_L+Page_Down"), Ran{});

    // Of two commands on one key, the first that can run takes it.
    bool playing = false;
    // Shares space with "next" and is added before it, which decides who is asked first. While
    // `playing` is false the key falls through to "next". Both are added after AttachTo and must
    // still answer to their key.
    T::Command play = w.Noting("play", {"space"});
    play.enabled = [&playing](const T::CommandContext&) { return playing; };
    w.commands.Add(play);
    w.commands.Add(w.Noting("next", {"space"}));
    EXPECT_EQ(w.Keys(*w.panelButton, "space"), Ran{"next"});
    playing = true;
    EXPECT_EQ(w.Keys(*w.panelButton, "space"), Ran{"play"});
    Dispose(w.window);
}

// Each route starts the command with two items selected, changes the selection while the question
// is open and answers Yes. The items noted must be those the question counted, not the later ones.
TEST(UiCommands, EveryRouteAsksTheSameQuestionAboutWhatItStartedWith)
{
    CommandWindow w;
    ASSERT_TRUE(w.window);
    std::vector<std::string> selection = {"a.txt"};
    T::Command remove = w.Noting("remove", {"Delete"});
    remove.label = "Remove";
    // Returns a copy of the selection as it is at the call; an empty one means there is nothing to
    // act on, and the command cannot run.
    remove.items = [&selection](const T::CommandContext&) { return selection; };
    remove.question = [](const T::CommandContext& context) {
        return "Remove " + std::to_string(context.items.size()) + " item(s)?";
    };
    remove.questionTitle = "Remove";
    w.commands.Add(remove);
    w.commands.AttachTo(*w.window);
    // The bound button starts the command when clicked and is switched on and off with it, which
    // the checks after Refresh rely on.
    w.commands.Bind(w.panelButton, "remove");
    auto menu = std::make_shared<T::TavixCanvasMenu>("menu", 0, 0, 0, 24);
    menu->AddItem(T::MenuItemData::Submenu("Edit", {w.commands.MenuItem("remove")}));
    w.window->AddChild(menu);
    T::Testing::WaitForLayout(*w.window);

    // An ASSERT inside one of these lambdas leaves only the lambda; the wait for a message box
    // after route() then fails the test itself.
    const std::function<void()> routes[] = {
        [&] { tavix_test_ui::PressKeyNamed("Delete"); },
        [&] { ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*w.panelButton)); },
        [&] {
            // The path is made of the labels shown, "Edit" and "Remove", while Run and Bind take
            // the command's name, "remove".
            ASSERT_TRUE(menu->ActivateItem({"Edit", "Remove"}));
        },
    };
    for (const auto& route : routes) {
        selection = {"a.txt", "b.txt"};
        // The focus goes to a button because the text field would keep Delete for its own editing.
        w.innerButton->Focus();
        T::Testing::ProcessEvents();
        w.ran.clear();
        route();
        ASSERT_TRUE(T::Testing::WaitUntil([] { return !T::Testing::OpenMessageBoxes().empty(); }));
        const auto boxes = T::Testing::OpenMessageBoxes();
        // Exactly one box: a route must not start the command twice.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Remove");
        EXPECT_EQ(boxes[0].message, "Remove 2 item(s)?");
        EXPECT_TRUE(w.ran.empty()) << "nothing runs before the answer";
        // What changes meanwhile is not what was asked about.
        selection = {"c.txt"};
        ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::Yes));
        T::Testing::ProcessEvents();
        EXPECT_EQ(w.ran, Ran{"remove:a.txt,b.txt"});
    }

    // No: nothing runs. Nothing to act on: no question, the button is off.
    w.ran.clear();
    // True means the command was started and its question is open, even though the answer No then
    // runs nothing.
    ASSERT_TRUE(w.commands.Run("remove"));
    ASSERT_EQ(T::Testing::OpenMessageBoxes().size(), 1u);
    ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::No));
    selection.clear();
    EXPECT_FALSE(w.commands.Run("remove"));
    EXPECT_TRUE(T::Testing::OpenMessageBoxes().empty());
    EXPECT_TRUE(w.ran.empty());
    // The selection is a plain vector that cannot tell the set of a change, so the buttons are
    // brought up to date by hand.
    w.commands.Refresh();
    EXPECT_TRUE(w.panelButton->disabled);
    EXPECT_FALSE(w.commands.MenuItem("remove").enabled);
    selection = {"d.txt"};
    w.commands.Refresh();
    EXPECT_FALSE(w.panelButton->disabled);
    // An unknown name is answered with false, like a command that cannot run.
    EXPECT_FALSE(w.commands.Run("missing"));
    Dispose(w.window);
}

// A window's table of commands: each row becomes a command acting on the
// owner handed to AddCommands, with its keys, items, question and title.
struct TableOwner {
    // Decides whether "close" can run; `selection` gives "drop" its items, and `ran` takes the
    // notes of both.
    bool open = false;
    std::vector<std::string> selection;
    std::vector<std::string> ran;
};

// The rows get the owner by reference at each call, so changing its fields between two calls of
// Run changes the answer without touching the set.
TEST(UiCommands, ATableAddsEachRowActingOnItsOwner)
{
    CommandWindow w;
    ASSERT_TRUE(w.window);
    using Context = const T::CommandContext&;
    // The first row is filled by position: name, label, keys, the test for enabled, then run. The
    // second names its fields, which C++20 wants in the order of their declaration. Its calls of
    // items.front() need at least one item, which holds because "drop" does not start with an
    // empty selection.
    static const T::CommandEntry<TableOwner> kTable[] = {
        {"close",
         "Close",
         {"<Control>w"},
         [](TableOwner& o, Context) { return o.open; },
         [](TableOwner& o, Context) { o.ran.push_back("close"); }},
        {.name = "drop",
         .label = "Drop",
         .accels = {},
         .run = [](TableOwner& o, Context c) { o.ran.push_back("drop:" + c.items.front()); },
         .items = [](TableOwner& o, Context) { return o.selection; },
         .question = [](TableOwner&, Context c) { return "Drop " + c.items.front() + "?"; },
         .questionTitle = "Drop"},
    };
    TableOwner owner;
    T::AddCommands(w.commands, owner, kTable);
    w.commands.AttachTo(*w.window);
    EXPECT_EQ(w.commands.Names(), (std::vector<std::string>{"close", "drop"}));
    EXPECT_EQ(w.commands.GetAccels("close"), (std::vector<std::string>{"<Control>w"}));
    EXPECT_EQ(w.commands.Get("close")->label, "Close");

    // Enabled and run as the owner says.
    EXPECT_FALSE(w.commands.Run("close"));
    owner.open = true;
    // "close" has no question, so it runs at once; the single box found further down belongs to
    // "drop".
    EXPECT_TRUE(w.commands.Run("close"));
    // "drop" has no test for enabled; the empty list of items alone stops it.
    EXPECT_FALSE(w.commands.Run("drop")) << "nothing to act on";
    owner.selection = {"x"};
    ASSERT_TRUE(w.commands.Run("drop"));
    const auto boxes = T::Testing::OpenMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title + ": " + boxes[0].message, "Drop: Drop x?");
    ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::Yes));
    T::Testing::ProcessEvents();
    EXPECT_EQ(owner.ran, (std::vector<std::string>{"close", "drop:x"}));
    Dispose(w.window);
}

TEST(UiCommands, MenusAndButtonsShowTheKeys)
{
    CommandWindow w;
    ASSERT_TRUE(w.window);
    w.commands.Add(w.Noting("new-tab", {"<Control>t"}));
    w.commands.Add(w.Noting("plain", {}));
    w.commands.Bind(w.panelButton, "new-tab");
    // Noting uses the name as the label too, hence "new-tab" before the key.
    EXPECT_EQ(w.panelButton->GetTooltip(), "new-tab (Ctrl+T)");
    // A menu item carries the key in GTK's accelerator notation, while the tooltip above has it in
    // readable form.
    EXPECT_EQ(w.commands.MenuItem("new-tab").shortcut, "<Control>t");
    EXPECT_EQ(w.commands.MenuItem("plain").shortcut, "");
    // A set's own keys replace the command's.
    w.commands.SetAccels("new-tab", {"F6"});
    EXPECT_EQ(w.commands.MenuItem("new-tab").shortcut, "F6");

    // The readable label puts Shift before Ctrl even where the accelerator writes Control first,
    // and text that is no accelerator gives an empty label.
    const struct {
        const char* accel;
        const char* label;
    } labels[] = {{"<Control>t", "Ctrl+T"},
                  {"<Alt>Left", "Alt+Left"},
                  {"<Control><Shift>Tab", "Shift+Ctrl+Tab"},
                  {"Delete", "Delete"},
                  {"F5", "F5"},
                  {"not a key", ""}};
    for (const auto& l : labels)
        EXPECT_EQ(T::AcceleratorLabel(l.accel), l.label) << l.accel;

    // The menu shows the key beside the label.
    auto menu = std::make_shared<T::TavixCanvasMenu>("menu", 0, 0, 0, 24);
    menu->AddItem(T::MenuItemData::Submenu("File", {w.commands.MenuItem("new-tab")}));
    w.window->AddChild(menu);
    T::Testing::WaitForLayout(*w.window);
    GtkWidget* submenu = menu->GetMenuWidget({"File"});
    ASSERT_NE(submenu, nullptr);
    GList* items = gtk_container_get_children(GTK_CONTAINER(submenu));
    ASSERT_NE(items, nullptr);
    // A menu item is a bin whose child is its label. Freeing the list next frees only its links,
    // so the label stays valid.
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(items->data));
    g_list_free(items);
    ASSERT_TRUE(GTK_IS_ACCEL_LABEL(label));
    guint key = 0;
    GdkModifierType mods = static_cast<GdkModifierType>(0);
    // Reads back the key the label shows: F6, from SetAccels, and not the Ctrl+T the command was
    // made with.
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
    EXPECT_EQ(key, static_cast<guint>(GDK_KEY_F6));
    Dispose(w.window);
}

} // namespace
