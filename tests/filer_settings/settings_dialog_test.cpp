// The file manager's settings window in a real window on the tests' own X
// display, driven by real mouse and keyboard input where a user would act.
// Every save of config.ini is counted with inotify (one rename into place per
// save).
#include "BrowseTestUtil.h"
#include "FilerTestSupport.h"

#include "TavixCanvas/FileBrowsing.h"
#include "TavixCanvas/TavixCanvasUI.h"
#include "TavixCanvas/Testing.h"
#include "TavixFilerSettingsDialog.h"
#include "TavixFilerWindow.h"
#include "tavix_test_ui/Looks.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gtk/gtk.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace {

using namespace browse_test;
namespace Testing = T::Testing;
using tavix_test::ScopedEnv;
using tavix_test::TempDir;
using TavixFiler::TavixFilerSettings;
using TavixFiler::TavixFilerSettingsDialog;

// The ids of the two page containers. Tests pass them to PageShown to tell which page is up, so
// they have to match the ids the dialog gives its pages.
constexpr char kTransparentPage[] = "tfl-set-page-transparent";
constexpr char kPromptPage[] = "tfl-set-page-prompt";

// Counts the times config.ini was put in place in the configuration folder.
class SaveCounter {
public:
    // The folder has to exist already, because inotify_add_watch fails on a missing path and
    // leaves wd_ at -1. Watching() is how a test learns of that.
    explicit SaveCounter(const std::string& folder)
    {
        // IN_NONBLOCK is what lets Count() end: once the queue is drained, read returns -1 instead
        // of waiting for the next change.
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The folder is watched rather than config.ini itself, since a rename puts a new file
        // under that name and a watch on the old file would not follow it. A save written under
        // another name and then renamed counts once: closing the other name is filtered out in
        // Count(), and only the move carries the name config.ini.
        wd_ = inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~SaveCounter() { ::close(fd_); }
    // Not copyable, because the destructor closes fd_ and two copies would close the same
    // descriptor twice.
    SaveCounter(const SaveCounter&) = delete;
    SaveCounter& operator=(const SaveCounter&) = delete;

    bool Watching() const { return fd_ >= 0 && wd_ >= 0; }
    // Drains all events queued so far and returns the running total since construction. The total
    // is never reset, so a test that starts from an unknown state takes a count first and compares
    // against that count plus the saves it expects. Events are collected only when this is called,
    // which makes it fit to be polled from WaitUntil.
    int Count()
    {
        // Aligned for inotify_event because the bytes are read in place through a cast pointer
        // below.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            // One read can return several events of different lengths, so the walk goes by each
            // event's own size. For config.ini the name takes 10 letters and a NUL, padded to 16
            // bytes, so with the 16-byte header the step is 32. Stepping by sizeof(inotify_event)
            // alone would land in the middle of a name.
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An event about the folder itself has len 0 and no name to read, so the length is
                // tested before the name. The name is NUL-terminated within its padding, which
                // lets std::string find its end.
                if (event->len > 0 && std::string(event->name) == "config.ini") {
                    ++count_;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count_;
    }

private:
    int fd_ = -1;
    int wd_ = -1;
    int count_ = 0;
};

// Shared ground for the tests: a configuration folder under a save counter, a parent window, and
// the settings object that the dialog edits in place. A test changes `settings` first if it needs
// other starting values, then calls Open(), acts through the helpers, and compares four things:
// the settings in memory, the text of config.ini, the number of saves and the number of applied
// calls.
class SettingsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::mkdir(config.Folder().c_str(), 0700);
        // Made only after the mkdir above, since the watch needs an existing folder. The result of
        // mkdir is not looked at; a folder that could not be watched shows up in the assertion
        // that follows.
        saves = std::make_unique<SaveCounter>(config.Folder());
        ASSERT_TRUE(saves->Watching());
        parent = ShowWindow(300, 200, "filer");
        ASSERT_TRUE(parent);
        // Known starting values, written out so that the expected file texts do not depend on the
        // defaults of TavixFilerSettings. They are the false and #FFFFFF that most ConfigText
        // calls below repeat.
        settings.checkered = false;
        settings.colour = {255, 255, 255, 255};
        settings.promptApplication.clear();
    }

    void TearDown() override
    {
        // The dialog goes first: it was handed the address of `settings` and a callback that
        // captures this fixture, and both die with the fixture. Its parent window is disposed of
        // only after it.
        TavixFilerSettingsDialog::Release();
        Dispose(parent);
    }

    // Shows the dialog for the current `settings` and waits for its layout. While a dialog is
    // open, Show only presents it again, so a test that wants a second one closes or releases the
    // first before calling this. An ASSERT that fails in here, as in the other void helpers,
    // leaves only the helper and not the test that called it.
    void Open()
    {
        // The dialog gets the settings by address, so the tests can watch `settings` change
        // directly. Each call of the callback is counted in `applied`, separately from the saves.
        TavixFilerSettingsDialog::Show(parent.get(), &settings, [this] { ++applied; });
        window = TavixFilerSettingsDialog::GetWindow();
        ASSERT_TRUE(window);
        Settle(*window);
    }

    template <typename E> std::shared_ptr<E> Get(const std::string& id)
    {
        auto element = Testing::Find<E>(*window, id);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(element) << id;
        return element;
    }

    bool PageShown(const std::string& id) { return Get<T::TavixCanvasContainer>(id)->IsVisible(); }

    // A click with the mouse on the row of a page-tree node; real input arrives
    // in its own time, so this waits for the selection to follow.
    void ClickNode(const std::string& nodeId)
    {
        auto tree = Get<T::TavixCanvasTreeView>("tfl-set-tree");
        T::TreeNode* node = tree->FindNode(nodeId);
        ASSERT_NE(node, nullptr) << nodeId;
        const auto row = tree->GetNodeRect(node);
        // A node hidden under a collapsed parent has no row to click. Checking the height first
        // gives a clear failure instead of a click at a meaningless place.
        ASSERT_GT(row.height, 0) << nodeId;
        Click(*tree, row.x + row.width / 2, row.y + row.height / 2);
        ASSERT_TRUE(Testing::WaitUntil([&] {
            return tree->GetSelectedNode() != nullptr && tree->GetSelectedNode()->id == nodeId;
        })) << nodeId;
        Settle(*window);
    }

    // A click with the mouse on an element, then a wait for its effect.
    void ClickWithMouse(const std::string& id, const std::function<bool()>& done)
    {
        // `done` is polled after the click because real input goes through the X server and takes
        // effect later. A condition that is already true before the click waits for nothing, so
        // callers that pass one have to do their own waiting afterwards.
        ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*Get<T::TavixCanvasUIElement>(id))) << id;
        ASSERT_TRUE(Testing::WaitUntil(done)) << id;
        // The click may have closed the window, as the Close button does, and then there is no
        // layout left to wait for.
        if (window->IsOpen()) {
            Settle(*window);
        }
    }

    void FocusPathField()
    {
        auto field = Get<T::TavixCanvasTextInput>("tfl-set-op-path");
        ClickWithMouse("tfl-set-op-path", [&] { return field->HasFocus(); });
    }

    // Replaces the path field's text as the keyboard would (select all, type).
    void TypeIntoPath(const std::string& text)
    {
        auto field = Get<T::TavixCanvasTextInput>("tfl-set-op-path");
        // Cleared first so that the new text does not join what an earlier step left there. In a
        // loop over cases, each case therefore starts from its own text alone.
        field->SetText("");
        ASSERT_TRUE(Testing::TypeText(*field, text));
    }

    // Every text of the window reads, and the picker's own surface beside its
    // square is dark in the dark variant, light in the light one.
    void ExpectThePickerReadsInItsVariant(T::TavixCanvasColorPicker& picker, bool darkVariant)
    {
        const std::string png =
            Screenshot(*window, darkVariant ? "filer-settings-picker-keys-dark" : "filer-settings-picker-keys-light");
        const auto low = tavix_test_ui::LowContrastTexts(window->GetGtkWindow(), png);
        EXPECT_TRUE(low.empty()) << tavix_test_ui::JoinLines(low);
        const auto box = WindowRectOf(picker);
        // Samples one pixel 3 to the right of the picker's left edge and halfway down, where its
        // background shows beside the square. Relative luminance runs from 0 for black to 1 for
        // white, so the limits 0.1 and 0.8 leave a wide middle that fails in both variants.
        const T::Color surface = Draw(*window).At(box.x + 3, box.y + box.height / 2);
        if (darkVariant)
            EXPECT_LT(T::RelativeLuminance(surface), 0.1) << png;
        else
            EXPECT_GT(T::RelativeLuminance(surface), 0.8) << png;
    }

    // Reads the label whichever page is up; some tests call this while the prompt page is still
    // hidden.
    std::string Status() { return Get<T::TavixCanvasLabel>("tfl-set-op-status")->GetText(); }
    // A missing file turns into a visible marker text, so a comparison with ConfigText fails with
    // a readable difference.
    std::string ConfigFile() { return config.Read("config.ini").value_or("<missing>"); }

    filer_test::ConfigHome config;
    // Gives the system default a fixed name, so that status texts such as "System default in use:
    // fake-term" come out the same on every machine.
    ScopedEnv terminal{"TERMINAL", std::string("fake-term")};
    // A colour the hex field cannot read (typed there, the field focused) is
    // marked invalid with its reason, for the eye and a screen reader, and
    // taken by nothing (`saved` saves so far); leaving the field keeps the
    // text and the mark for the user to mend; a colour typed over it takes
    // the mark away.
    void ExpectARefusedColourMarkedAndKept(T::TavixCanvasColorPicker& picker, int saved)
    {
        // Needs the state its caller leaves behind: the hex field focused, #204060 stored, and
        // `saved` equal to the current save count. It ends with #204061 stored and one save more.
        GtkWidget* field = picker.GetHexField();
        const int before = saved;
        // Selects the old text so that typing replaces it. The G in the new text is the one
        // character that is not a hexadecimal digit.
        tavix_test_ui::PressKeyCombo("Control_L+a");
        tavix_test_ui::TypeWithKeyboard("#2040G0");
        ASSERT_TRUE(Testing::WaitUntil(
            [&] { return gtk_style_context_has_class(gtk_widget_get_style_context(field), "error"); }));
        auto reason = Get<T::TavixCanvasLabel>("tfl-set-ti-hex-error");
        // The mark has three sides and all must hold at once: the accessible state says invalid,
        // the reason label is visible, and its text speaks of hexadecimal. It is a lambda because
        // the same test is made after typing, after leaving the field, and negated after the mend.
        const auto refused = [&] {
            // atk_object_ref_state_set hands over a reference of its own, so the set is released
            // as soon as the flag has been read.
            AtkStateSet* states = atk_object_ref_state_set(gtk_widget_get_accessible(field));
            const bool invalid = atk_state_set_contains_state(states, ATK_STATE_INVALID_ENTRY);
            g_object_unref(states);
            return invalid && reason->IsVisible() && reason->GetText().find("hexadecimal") != std::string::npos;
        };
        EXPECT_TRUE(Testing::WaitUntil(refused)) << reason->GetText();
        // Return is the key that takes a good colour, so here it must do nothing. The window is
        // given time to settle before the colour and the save count are compared, or a late save
        // would be missed.
        tavix_test_ui::PressKeyNamed("Return");
        Settle(*window);
        EXPECT_EQ(settings.colour, (TavixFiler::FilerColour{0x20, 0x40, 0x60, 255}));
        EXPECT_EQ(saves->Count(), before);
        // Going backwards from the hex field lands on the swatches, the part just before it in the
        // tab order. The focus has to leave the field for the checks on the kept text and mark to
        // mean anything.
        tavix_test_ui::PressKeyCombo("Shift_L+Tab");
        ASSERT_TRUE(Testing::WaitUntil([&] { return picker.HasFocus(); }));
        EXPECT_EQ(picker.GetFocusedPart(), T::ColorPickerPart::Swatch);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), "#2040G0") << "the typed text was replaced";
        EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(field), "error"));
        EXPECT_TRUE(refused()) << "leaving the field took its mark away";
        EXPECT_EQ(saves->Count(), before);
        tavix_test_ui::PressKeyNamed("Tab");
        ASSERT_TRUE(Testing::WaitUntil([&] { return gtk_widget_has_focus(field); }));
        tavix_test_ui::PressKeyCombo("Control_L+a");
        // Differs from the stored #204060 in its last digit, so the one save expected below
        // belongs to this new colour.
        tavix_test_ui::TypeWithKeyboard("#204061");
        tavix_test_ui::PressKeyNamed("Return");
        ASSERT_TRUE(Testing::WaitUntil([&] { return saves->Count() == before + 1; }));
        EXPECT_FALSE(refused());
        EXPECT_FALSE(reason->IsVisible());
    }

    // Held by pointer so that a test can put a fresh counter, starting from zero, in its place.
    std::unique_ptr<SaveCounter> saves;
    std::shared_ptr<T::TavixCanvasWindowBase> parent;
    // The test's own reference to the dialog's window. It outlives the closing, which is what
    // allows window->IsOpen() to be asked after Escape or Close.
    std::shared_ptr<T::TavixCanvasWindowBase> window;
    TavixFilerSettings settings;
    int applied = 0;
};

// The whole expected text of config.ini, compared byte for byte: heading, blank line, the three
// keys in this order and the final line break. ConfigText(true, "#102030", "/opt/old"), for
// instance, ends with the line "extras.prompt.application = /opt/old". A new key or another order
// in the saved file has to be matched here, or every file comparison fails.
std::string ConfigText(bool checkered, const std::string& colour, const std::string& prompt)
{
    return "# TavixFiler Configuration\n\npreview.transparent.checkered = " +
        std::string(checkered ? "true" : "false") + "\npreview.transparent.color = " + colour +
        "\nextras.prompt.application = " + prompt + "\n";
}

TEST_F(SettingsDialog, OpensOnTransparentImagesWithEveryNodeExpanded)
{
    // Both values differ from those of SetUp, so the checks on the radio and the picker further
    // down can pass only if the page was filled from the stored settings.
    settings.checkered = true;
    settings.colour = {26, 43, 60, 255};
    Open();
    EXPECT_EQ(window->GetTitle(), "TavixFiler - Settings");
    EXPECT_EQ(window->GetConfig().type, T::WindowType::Secondary);
    EXPECT_EQ(window->GetConfig().parentWindow, parent.get());
    EXPECT_EQ(window->GetWidth(), 700);
    EXPECT_EQ(window->GetHeight(), 560);

    auto tree = Get<T::TavixCanvasTreeView>("tfl-set-tree");
    ASSERT_NE(tree->GetSelectedNode(), nullptr);
    EXPECT_EQ(tree->GetSelectedNode()->id, "media-viewer/transparent-images");
    // Listed from top to bottom as the tree shows them; the loop below relies on this order when
    // it compares row positions.
    const std::vector<std::pair<std::string, std::string>> nodes = {
        {"settings", "Settings"},
        {"media-viewer", "Media Viewer"},
        {"media-viewer/transparent-images", "Transparent Images"},
        {"extras", "Extras"},
        {"extras/open-prompt", "Open prompt"}};
    // Below any real row position, so the first node passes as well. After that each row must lie
    // strictly lower than the one before.
    int lastY = -1;
    for (const auto& [id, text] : nodes) {
        T::TreeNode* node = tree->FindNode(id);
        ASSERT_NE(node, nullptr) << id;
        EXPECT_EQ(node->data.text, text);
        EXPECT_TRUE(node->data.iconPath.empty());
        const auto row = tree->GetNodeRect(node);
        EXPECT_GT(row.height, 0) << id << " is shown: its parent is expanded";
        EXPECT_GT(row.y, lastY) << id << " comes after the node before it";
        lastY = row.y;
    }
    EXPECT_TRUE(PageShown(kTransparentPage));
    EXPECT_FALSE(PageShown(kPromptPage));

    // The stored mode and colour are what the page shows.
    EXPECT_TRUE(Get<T::TavixCanvasRadio>("tfl-set-ti-checkered")->IsSelected());
    EXPECT_FALSE(Get<T::TavixCanvasRadio>("tfl-set-ti-solid")->IsSelected());
    auto picker = Get<T::TavixCanvasColorPicker>("tfl-set-ti-picker");
    EXPECT_EQ(picker->GetColor(), (T::Color{26, 43, 60, 255}));
    EXPECT_EQ(picker->referenceColor, (T::Color{26, 43, 60, 255}));
    EXPECT_FALSE(Get<T::TavixCanvasLabel>("tfl-set-ti-status")->IsVisible()) << "no save has failed";
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(saves->Count(), 0) << "opening saves nothing";
}

TEST_F(SettingsDialog, NodesSwitchPagesAndKeepTheirSelection)
{
    Open();
    struct Case {
        const char* node;
        const char* page;
    };
    // Nodes without a page of their own show the first page below them.
    const Case cases[] = {{"extras", kPromptPage},
                          {"settings", kTransparentPage},
                          {"extras/open-prompt", kPromptPage},
                          {"media-viewer", kTransparentPage},
                          {"extras/open-prompt", kPromptPage},
                          {"media-viewer/transparent-images", kTransparentPage}};
    auto tree = Get<T::TavixCanvasTreeView>("tfl-set-tree");
    for (const Case& c : cases) {
        ClickNode(c.node);
        ASSERT_NE(tree->GetSelectedNode(), nullptr);
        EXPECT_EQ(tree->GetSelectedNode()->id, c.node) << "the clicked node stays selected";
        EXPECT_TRUE(PageShown(c.page)) << c.node;
        // Two booleans that differ mean that one page is shown and the other hidden; both shown or
        // both hidden would compare equal.
        EXPECT_NE(PageShown(kTransparentPage), PageShown(kPromptPage)) << "exactly one page is shown";
        EXPECT_TRUE(Get<T::TavixCanvasUIElement>(c.page)->GetBounds().width > 100.0f) << c.node;
    }
    EXPECT_EQ(saves->Count(), 0);
}

// Clicks each mode in turn and waits for the settings in memory to follow. Each click must then
// have raised `applied` and the save count by exactly one, so a choice that also saved for the
// radio being switched off would show up as an extra count.
TEST_F(SettingsDialog, ModeChoicesAreAppliedAndSavedOnceEach)
{
    Open();
    ClickWithMouse("tfl-set-ti-checkered", [&] { return settings.checkered; });
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(saves->Count(), 1);
    EXPECT_EQ(ConfigFile(), ConfigText(true, "#FFFFFF", ""));

    ClickWithMouse("tfl-set-ti-solid", [&] { return !settings.checkered; });
    EXPECT_EQ(applied, 2);
    EXPECT_EQ(saves->Count(), 2);
    EXPECT_EQ(ConfigFile(), ConfigText(false, "#FFFFFF", ""));
}

TEST_F(SettingsDialog, ColourFollowsTheDragAndIsSavedOnceWhenChosen)
{
    // Starts in the checkered mode with a stored application, so the test can show that picking a
    // colour switches the mode and that the save writes the application back unchanged.
    settings.checkered = true;
    settings.promptApplication = "/opt/term";
    Open();
    auto picker = Get<T::TavixCanvasColorPicker>("tfl-set-ti-picker");
    const auto square = picker->GetPartRect(T::ColorPickerPart::SaturationValue);
    // The drag needs room to pass through several values; in a flattened square the count of
    // applied calls would say nothing.
    ASSERT_GT(square.height, 50.0f);
    // From the top left (white) down the left edge to black.
    Drag(*picker, static_cast<int>(square.x + 2), static_cast<int>(square.y + 2), static_cast<int>(square.x + 2),
         static_cast<int>(square.y + square.height - 1));
    // Waits for at least one save and compares the exact number only after the window has settled.
    // Waiting for exactly one would return at the first save and miss a second that came shortly
    // after.
    ASSERT_TRUE(Testing::WaitUntil([&] { return saves->Count() >= 1; }));
    Settle(*window);
    EXPECT_EQ(saves->Count(), 1) << "changing applies only; the chosen colour is saved once";
    EXPECT_GT(applied, 2) << "the preview follows the drag";
    EXPECT_FALSE(settings.checkered) << "a chosen colour leaves the checkered mode";
    EXPECT_TRUE(Get<T::TavixCanvasRadio>("tfl-set-ti-solid")->IsSelected());
    // The drag ends one pixel above the bottom edge, so the colour is nearly but not certainly
    // black. The exact bytes are read from the settings and turned into the text expected in the
    // file.
    EXPECT_LT(settings.colour.r, 10);
    EXPECT_EQ(settings.colour.a, 255);
    // Room for "#RRGGBB", seven characters, and the closing NUL.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", settings.colour.r, settings.colour.g, settings.colour.b);
    EXPECT_EQ(ConfigFile(), ConfigText(false, hex, "/opt/term"));

    // A swatch in the preset-colour mode: chosen at once, saved once.
    const auto swatch = picker->GetPartRect(T::ColorPickerPart::Swatch, 3);
    Click(*picker, static_cast<int>(swatch.x + 4), static_cast<int>(swatch.y + 4));
    ASSERT_TRUE(Testing::WaitUntil([&] { return saves->Count() >= 2; }));
    Settle(*window);
    EXPECT_EQ(saves->Count(), 2);
    const T::Color preset = picker->GetPresets()[3];
    EXPECT_EQ(settings.colour, (TavixFiler::FilerColour{preset.r, preset.g, preset.b, 255}));
}

// The typed text is kept as it is until Return, which trims it: the outer spaces and the quotes
// go, while the space inside "my tools" stays. Settings, field, status and file must all show the
// same bare path afterwards.
TEST_F(SettingsDialog, QuotedPathTypedAndEnteredIsStoredBare)
{
    Open();
    ClickNode("extras/open-prompt");
    EXPECT_EQ(Status(), "System default in use: fake-term");
    auto field = Get<T::TavixCanvasTextInput>("tfl-set-op-path");
    EXPECT_EQ(field->GetPlaceholder(), "Path to the application");
    FocusPathField();
    tavix_test_ui::TypeWithKeyboard("  \"/opt/my tools/term\"  ");
    // Waits for the raw text, quotes and spaces included, before Return is pressed. The keys
    // arrive one after another, and an early Return would store a part of the path.
    ASSERT_TRUE(Testing::WaitUntil([&] { return field->GetText() == "  \"/opt/my tools/term\"  "; }));
    EXPECT_EQ(saves->Count(), 0) << "typing saves nothing";
    EXPECT_EQ(settings.promptApplication, "");
    tavix_test_ui::PressKeyNamed("Return");
    ASSERT_TRUE(Testing::WaitUntil([&] { return saves->Count() == 1; }));
    EXPECT_EQ(settings.promptApplication, "/opt/my tools/term");
    EXPECT_EQ(field->GetText(), "/opt/my tools/term");
    EXPECT_EQ(Status(), "Saved application: /opt/my tools/term");
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(ConfigFile(), ConfigText(false, "#FFFFFF", "/opt/my tools/term"));
    EXPECT_TRUE(window->IsOpen()) << "Enter in the field does not close the window";
}

TEST_F(SettingsDialog, SaveAndDefaultButtonsStoreTheTrimmedField)
{
    Open();
    ClickNode("extras/open-prompt");
    struct Case {
        const char* typed;
        const char* button;
        const char* stored;
        const char* status;
    };
    // Trimming takes the blanks and tabs at the ends, then one pair of outer quotes. In the second
    // case that leaves a "b" c with its inner quotes intact; in the third nothing is left, which
    // selects the system default. The fourth stores a path so that the last has something to
    // clear: its button ignores the typed /opt/other.
    const Case cases[] = {
        {"\"/usr/bin/xterm\"", "tfl-set-op-save", "/usr/bin/xterm", "Saved application: /usr/bin/xterm"},
        {" \t\"a \"b\" c\"\t ", "tfl-set-op-save", "a \"b\" c", "Saved application: a \"b\" c"},
        {" \t \"\" ", "tfl-set-op-save", "", "System default in use: fake-term"},
        {"/opt/term", "tfl-set-op-save", "/opt/term", "Saved application: /opt/term"},
        {"/opt/other", "tfl-set-op-default", "", "System default in use: fake-term"},
    };
    // Raised by one before each click, so each case has to save once, also when it stores an empty
    // path.
    int expectedSaves = 0;
    for (const Case& c : cases) {
        TypeIntoPath(c.typed);
        ++expectedSaves;
        ClickWithMouse(c.button, [&] { return saves->Count() == expectedSaves; });
        EXPECT_EQ(settings.promptApplication, c.stored) << c.typed;
        EXPECT_EQ(Get<T::TavixCanvasTextInput>("tfl-set-op-path")->GetText(), c.stored) << c.typed;
        EXPECT_EQ(Status(), c.status) << c.typed;
        EXPECT_EQ(saves->Count(), expectedSaves) << c.typed;
        EXPECT_EQ(ConfigFile(), ConfigText(false, "#FFFFFF", c.stored)) << c.typed;
    }
    EXPECT_EQ(applied, expectedSaves);
}

TEST_F(SettingsDialog, StatusNamesTheProgramOpenPromptStarts)
{
    settings.promptApplication = "/opt/term";
    Open();
    EXPECT_EQ(Status(), "Saved application: /opt/term");
    EXPECT_EQ(Get<T::TavixCanvasTextInput>("tfl-set-op-path")->GetText(), "/opt/term");
    // Without this the next Open() would only present the existing window, with a status made for
    // the old settings.
    TavixFilerSettingsDialog::Release();

    // No program on this system.
    settings.promptApplication.clear();
    // A named variable, so that it stays in force through the Open() below until the test ends.
    ScopedEnv noTerminal("TERMINAL", std::string());
    Open();
    EXPECT_EQ(Status(), "No command line program was found on this system - choose one above.");
}

TEST_F(SettingsDialog, FailedSaveIsShownAndNotClaimedAsSaved)
{
    // A path pasted with its line break: the break is no part of the path, so
    // it is dropped before anything is stored (config.ini could not hold it).
    const std::string old = ConfigText(true, "#102030", "/opt/old");
    config.Write("config.ini", old);
    saves = std::make_unique<SaveCounter>(config.Folder());
    settings.checkered = true;
    settings.promptApplication = "/opt/old";
    Open();
    ClickNode("extras/open-prompt");
    TypeIntoPath("/opt/one\n");
    ClickWithMouse("tfl-set-op-save", [&] { return applied == 1; });
    EXPECT_EQ(settings.promptApplication, "/opt/one");
    EXPECT_EQ(Get<T::TavixCanvasTextInput>("tfl-set-op-path")->GetText(), "/opt/one");
    // The colour in the file changes from #102030 to #FFFFFF: a save writes all values from the
    // settings object in memory and does not merge them with what the file held.
    EXPECT_EQ(ConfigFile(), ConfigText(true, "#FFFFFF", "/opt/one"));
    EXPECT_EQ(Status(), "Saved application: /opt/one");
    EXPECT_FALSE(Get<T::TavixCanvasLabel>("tfl-set-ti-status")->IsVisible());
    TavixFilerSettingsDialog::Release();

    // The configuration folder cannot be made: a file is in its place.
    std::filesystem::remove_all(config.Folder());
    {
        // A plain file now stands where the folder was, which makes creating the folder fail. The
        // stream is a temporary and is closed at the end of this statement, before the dialog
        // tries to save.
        std::ofstream(config.Folder()) << "in the way";
    }
    settings.promptApplication = "/opt/term";
    Open();
    // The wait is on the settings in memory, which take the new mode even though the save fails.
    // The save counter is no help here, as its watch went away with the removed folder.
    ClickWithMouse("tfl-set-ti-solid", [&] { return !settings.checkered; });
    auto failure = Get<T::TavixCanvasLabel>("tfl-set-ti-status");
    EXPECT_TRUE(failure->IsVisible());
    // rfind with position 0 is a test for the beginning of the text. What follows "cannot create"
    // is left open.
    EXPECT_EQ(failure->GetText().rfind("Could not save the settings: cannot create ", 0), 0u) << failure->GetText();
    EXPECT_EQ(Status(), failure->GetText()) << "not \"Saved application:\"";

    ClickNode("extras/open-prompt");
    Screenshot(*window, "filer-settings-save-failed");

    // A new window does not claim the unsaved value as saved either.
    ClickWithMouse("tfl-set-close", [&] { return !window->IsOpen(); });
    Open();
    EXPECT_EQ(Status().rfind("Could not save the settings: cannot create ", 0), 0u) << Status();
    EXPECT_TRUE(Get<T::TavixCanvasLabel>("tfl-set-ti-status")->IsVisible());
    ClickNode("extras/open-prompt");

    // Once a save succeeds again the failure goes away.
    std::filesystem::remove(config.Folder());
    // With the file out of the way, the save can make the folder again. The field of the new
    // window already holds /opt/term from the settings, so pressing the button is enough, and the
    // file then also contains the mode that could not be saved before.
    ClickWithMouse("tfl-set-op-save", [&] { return Status() == "Saved application: /opt/term"; });
    EXPECT_FALSE(Get<T::TavixCanvasLabel>("tfl-set-ti-status")->IsVisible());
    // The failure message is long enough to wrap; the height must come back to that of a single
    // line when the short status returns.
    EXPECT_EQ(Get<T::TavixCanvasLabel>("tfl-set-op-status")->GetBounds().height, 20.0f) << "one line again";
    EXPECT_EQ(ConfigFile(), ConfigText(false, "#FFFFFF", "/opt/term"));
}

TEST_F(SettingsDialog, EscapeClosesItAndTheNextShowBuildsAFreshWindow)
{
    Open();
    ClickWithMouse("tfl-set-ti-checkered", [&] { return settings.checkered; });
    ClickNode("extras/open-prompt");
    FocusPathField();
    tavix_test_ui::TypeWithKeyboard("/opt/unsaved");
    auto field = Get<T::TavixCanvasTextInput>("tfl-set-op-path");
    EXPECT_TRUE(Testing::WaitUntil([&] { return field->GetText() == "/opt/unsaved"; })) << "keys reach the field";
    // Taken after the typing and after the save made by the mode click, so that any difference
    // later can come only from the closing.
    const int savesBefore = saves->Count();

    // A second Show while it is open only shows it again, whatever it is given.
    TavixFilerSettings other;
    TavixFilerSettingsDialog::Show(nullptr, &other, {});
    EXPECT_EQ(TavixFilerSettingsDialog::GetWindow(), window);

    tavix_test_ui::PressKeyNamed("Escape");
    ASSERT_TRUE(Testing::WaitUntil([&] { return !window->IsOpen(); }));
    EXPECT_EQ(TavixFilerSettingsDialog::GetWindow(), nullptr);
    EXPECT_EQ(settings.promptApplication, "") << "typed text is dropped with the window";
    EXPECT_EQ(saves->Count(), savesBefore) << "closing saves nothing";

    // Holding the old window keeps its object alive, so the new one cannot be given the same
    // address and the comparison below is a real one.
    const auto closedWindow = window;
    Open();
    EXPECT_NE(window, closedWindow);
    EXPECT_TRUE(PageShown(kTransparentPage)) << "a new window opens on its first page";
    EXPECT_TRUE(Get<T::TavixCanvasRadio>("tfl-set-ti-checkered")->IsSelected()) << "the saved mode";
    EXPECT_EQ(Get<T::TavixCanvasTextInput>("tfl-set-op-path")->GetText(), "");

    ClickWithMouse("tfl-set-close", [&] { return !window->IsOpen(); });
    EXPECT_EQ(TavixFilerSettingsDialog::GetWindow(), nullptr);
}

TEST_F(SettingsDialog, BrowseFillsTheFieldWithoutSaving)
{
    // Holds an executable script and a plain text file side by side, so the "Applications" filter
    // can be tried on both.
    TempDir programs;
    const std::string term = programs.Write("my-term", "#!/bin/sh\n");
    ::chmod(term.c_str(), 0755);
    const std::string notes = programs.Write("notes.txt", "text\n");
    // No file of this name is made; only its folder matters, since that is where the chooser is
    // expected to open.
    settings.promptApplication = programs.File("old-term");
    Open();
    ClickNode("extras/open-prompt");
    // The condition is true at once, so this returns without waiting for the chooser; the search
    // through the top-level windows below does that.
    ClickWithMouse("tfl-set-op-browse", [] { return true; });

    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(Testing::WaitUntil([&] {
        // The list belongs to the caller but the windows in it do not, so only the list is freed.
        // It is fetched anew on every poll because the dialog may not exist yet on the first.
        GList* tops = gtk_window_list_toplevels();
        for (GList* t = tops; t; t = t->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data))) {
                chooser = GTK_WIDGET(t->data);
            }
        }
        g_list_free(tops);
        return chooser != nullptr;
    }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Select the command line application");
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(folder, programs.Path().c_str()) << "the stored program's folder";
    g_free(folder);
    // Here too only the list is the caller's. The filters stay with the chooser, which is why
    // `applications` can still be used after the list has been freed.
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
    ASSERT_EQ(g_slist_length(filters), 2u);
    auto* applications = GTK_FILE_FILTER(filters->data);
    EXPECT_STREQ(gtk_file_filter_get_name(applications), "Applications");
    EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->next->data)), "All files (*)");
    g_slist_free(filters);
    // Asks the filter directly, giving it nothing but the file name, instead of looking at what
    // the chooser lists.
    auto passes = [&](const std::string& path) {
        GtkFileFilterInfo info{};
        info.contains = GTK_FILE_FILTER_FILENAME;
        info.filename = path.c_str();
        return gtk_file_filter_filter(applications, &info) != FALSE;
    };
    EXPECT_TRUE(passes(term));
    EXPECT_FALSE(passes(notes));

    ASSERT_TRUE(Testing::AnswerFileDialog(term));
    ASSERT_TRUE(Testing::WaitUntil([&] { return Get<T::TavixCanvasTextInput>("tfl-set-op-path")->GetText() == term; }));
    // The choice is only a proposal: the field and the status show it, while the settings, the
    // file and the applied count stay as they were until "Save app" is pressed.
    EXPECT_EQ(Status(), "Selected: " + term + " - press \"Save app\" to keep it.");
    EXPECT_EQ(settings.promptApplication, programs.File("old-term"));
    EXPECT_EQ(saves->Count(), 0);
    EXPECT_EQ(applied, 0);
}

TEST_F(SettingsDialog, TestStartsTheTypedProgramOrShowsWhyItCouldNot)
{
    settings.promptApplication = "/opt/stored";
    // A stored application that differs from both programs typed below, so that any storing done
    // by the Test button would be noticed.
    Open();
    ClickNode("extras/open-prompt");
    const std::string statusBefore = Status();

    TypeIntoPath("\"/nonexistent/term\"");
    ClickWithMouse("tfl-set-op-test", [] { return !Testing::OpenMessageBoxes().empty(); });
    const auto boxes = Testing::OpenMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Open prompt");
    EXPECT_EQ(boxes[0].kind, T::AlertKind::Error);
    // The message shows the path without the quotes that belonged to the typed text; the quotes
    // seen here are those of the message itself.
    EXPECT_EQ(boxes[0].message,
              "Could not start \"/nonexistent/term\".\nCheck the path in Settings > Extras > Open prompt.");
    EXPECT_TRUE(Testing::AnswerMessageBox(0, T::DialogResult::OK));
    Testing::ProcessEvents();
    EXPECT_EQ(settings.promptApplication, "/opt/stored");
    EXPECT_EQ(Status(), statusBefore);

    // A program that leaves a mark: started from the field, never stored.
    TempDir programs;
    // The script creates an empty file named after itself with ".started" added. That file is the
    // proof that the program ran, as the dialog shows nothing on success.
    const std::string program = programs.Write("term", "#!/bin/sh\n: > \"$0.started\"\n");
    ::chmod(program.c_str(), 0755);
    // Blanks and quotes are put around the path, so the program can start only if Test trims the
    // field as saving does.
    TypeIntoPath(" \"" + program + "\" ");
    ClickWithMouse("tfl-set-op-test", [] { return true; });
    EXPECT_TRUE(filer_test::WaitForFile(program + ".started"));
    EXPECT_TRUE(Testing::OpenMessageBoxes().empty());
    EXPECT_EQ(settings.promptApplication, "/opt/stored");
    EXPECT_EQ(saves->Count(), 0);
}

// The colour picker by keyboard, in both variants of the theme: Tab reaches
// it and goes through its parts, the arrows change the colour (saved once,
// when the key is let go), Return takes the swatch the ring is on, the hex
// field takes a typed colour and marks one it cannot read; a screen reader
// reads the colour as "#RRGGBB"; the picker is dark in the dark variant.
TEST_F(SettingsDialog, TheColourPickerIsUsedByKeyboard)
{
    for (const bool darkVariant : {false, true}) {
        SCOPED_TRACE(darkVariant ? "dark" : "light");
        // Made anew in each round and destroyed at its end, after the dialog of that round has
        // been released.
        std::optional<tavix_test_ui::DarkTheme> dark;
        if (darkVariant)
            dark.emplace();
        // The round before ended with #204061. The byte values expected below hold only when
        // starting from white.
        settings.colour = {255, 255, 255, 255};
        Open();
        auto picker = Get<T::TavixCanvasColorPicker>("tfl-set-ti-picker");
        GtkWidget* area = gtk_bin_get_child(GTK_BIN(picker->GetWidget()));
        GtkWidget* field = picker->GetHexField();
        // The description can be null, and building a std::string from a null pointer is not
        // allowed, so null becomes an empty text.
        const auto described = [&] {
            const char* text = atk_object_get_description(gtk_widget_get_accessible(area));
            return std::string(text ? text : "");
        };
        EXPECT_EQ(described(), "#FFFFFF");
        EXPECT_FALSE(ATK_IS_VALUE(gtk_widget_get_accessible(area))) << "read as a colour, not as a number";
        EXPECT_EQ(picker->GetAccessibleName(), "Preset colour:");

        // From the mode choice above it, Tab reaches the square.
        auto solid = Get<T::TavixCanvasRadio>("tfl-set-ti-solid");
        ClickWithMouse("tfl-set-ti-solid", [&] { return solid->HasFocus(); });
        // Taken after the click on the radio, which may itself have saved. The numbers from before
        // + 1 to before + 6 then count the keyboard actions alone.
        const int before = saves->Count();
        tavix_test_ui::PressKeyNamed("Tab");
        ASSERT_TRUE(Testing::WaitUntil([&] { return picker->HasFocus(); }));
        EXPECT_EQ(picker->GetFocusedPart(), T::ColorPickerPart::SaturationValue);

        // Right gives white some colour (Shift: ten steps), Down darkens it:
        // one save per key.
        tavix_test_ui::PressKeyNamed("Right");
        ASSERT_TRUE(Testing::WaitUntil([&] { return saves->Count() == before + 1; }));
        EXPECT_EQ(settings.colour.r, 255);
        // One step is one percent of saturation: 255 * 0.99 = 252.45, stored as 252. The ten steps
        // that follow bring it to 11 percent, 255 * 0.89 = 226.95, stored as 227. Down then takes
        // one percent of brightness, and red goes from 255 to 252.
        EXPECT_EQ(settings.colour.b, 252);
        tavix_test_ui::PressKeyCombo("Shift_L+Right");
        ASSERT_TRUE(Testing::WaitUntil([&] { return saves->Count() == before + 2; }));
        EXPECT_EQ(settings.colour.b, 227);
        tavix_test_ui::PressKeyNamed("Down");
        ASSERT_TRUE(Testing::WaitUntil([&] { return saves->Count() == before + 3; }));
        EXPECT_EQ(settings.colour.r, 252);
        const TavixFiler::FilerColour darker = settings.colour;

        // The hue bar: Shift+Right turns the hue by ten steps.
        tavix_test_ui::PressKeyNamed("Tab");
        ASSERT_TRUE(Testing::WaitUntil([&] { return picker->GetFocusedPart() == T::ColorPickerPart::Hue; }));
        tavix_test_ui::PressKeyCombo("Shift_L+Right");
        ASSERT_TRUE(Testing::WaitUntil([&] { return saves->Count() == before + 4; }));
        // Turning the hue from red towards yellow leaves the strongest channel, red, alone and
        // raises green.
        EXPECT_EQ(settings.colour.r, darker.r);
        EXPECT_GT(settings.colour.g, darker.g) << "red turned towards yellow";

        // The swatches: the ring moves, Return takes its colour.
        tavix_test_ui::PressKeyNamed("Tab");
        ASSERT_TRUE(Testing::WaitUntil([&] { return picker->GetFocusedPart() == T::ColorPickerPart::Swatch; }));
        // The ring starts on the first swatch, so three steps bring it to index 3. Moving it saves
        // nothing: the next save is counted only after Return.
        for (int i = 0; i < 3; ++i)
            tavix_test_ui::PressKeyNamed("Right");
        tavix_test_ui::PressKeyNamed("Return");
        const T::Color preset = picker->GetPresets()[3];
        ASSERT_TRUE(Testing::WaitUntil([&] { return saves->Count() == before + 5; }));
        EXPECT_EQ(settings.colour, (TavixFiler::FilerColour{preset.r, preset.g, preset.b, 255}));
        EXPECT_TRUE(window->IsOpen()) << "Return on a swatch leaves the window open";
        ExpectThePickerReadsInItsVariant(*picker, darkVariant);

        // The hex field: a typed colour is taken with Return.
        tavix_test_ui::PressKeyNamed("Tab");
        ASSERT_TRUE(Testing::WaitUntil([&] { return gtk_widget_has_focus(field); }));
        tavix_test_ui::PressKeyCombo("Control_L+a");
        tavix_test_ui::TypeWithKeyboard("#204060");
        tavix_test_ui::PressKeyNamed("Return");
        ASSERT_TRUE(Testing::WaitUntil([&] { return saves->Count() == before + 6; }));
        EXPECT_EQ(settings.colour, (TavixFiler::FilerColour{0x20, 0x40, 0x60, 255}));
        EXPECT_EQ(described(), "#204060");
        EXPECT_EQ(ConfigFile(), ConfigText(false, "#204060", ""));
        ExpectARefusedColourMarkedAndKept(*picker, before + 6);
        TavixFilerSettingsDialog::Release();
        window.reset();
        Testing::ProcessEvents();
    }
}

// Tab and Shift+Tab go through the colour picker and on, in both variants of
// the theme: from inside it Tab reaches Close, Shift+Tab the radio buttons
// above it, and a screen reader finds the focus there. Each key moves the
// keys somewhere (another widget, or another part of the picker).
TEST_F(SettingsDialog, TabAndShiftTabLeaveTheColourPicker)
{
    for (const bool darkVariant : {false, true}) {
        SCOPED_TRACE(darkVariant ? "dark" : "light");
        std::optional<tavix_test_ui::DarkTheme> dark;
        if (darkVariant)
            dark.emplace();
        Open();
        auto picker = Get<T::TavixCanvasColorPicker>("tfl-set-ti-picker");
        auto close = Get<T::TavixCanvasButton>("tfl-set-close");
        auto solid = Get<T::TavixCanvasRadio>("tfl-set-ti-solid");
        auto checkered = Get<T::TavixCanvasRadio>("tfl-set-ti-checkered");
        GtkWindow* top = GTK_WINDOW(window->GetGtkWindow());
        // The focused widget alone is not enough, because the focus can move between parts of the
        // picker while the widget stays the same. The pair changes in either case.
        const auto where = [&] { return std::make_pair(gtk_window_get_focus(top), picker->GetFocusedPart()); };
        // Presses `combo` until `reached`, at most 40 times; the widgets
        // passed on the way are kept in `passed`.
        std::vector<GtkWidget*> passed;
        // Checks the goal before each key, so no key is pressed beyond it. It gives up when a key
        // changes nothing or after 40 keys, which turns a focus trap into a failure instead of an
        // endless loop. Steps between parts of one widget add that widget to `passed` again.
        const auto pressUntil = [&](const std::string& combo, const std::function<bool()>& reached) {
            for (int i = 0; i < 40 && !reached(); ++i) {
                const auto before = where();
                tavix_test_ui::PressKeyCombo(combo);
                if (!Testing::WaitUntil([&] { return where() != before; }))
                    return false; // the key moved nothing
                passed.push_back(gtk_window_get_focus(top));
            }
            return reached();
        };
        const auto focusedAccessible = [&] {
            // Returns a reference that has to be released, or null when nothing has the focus; the
            // text is made before the release.
            AtkObject* focused = tavix_test_ui::RefFocusedAccessible(gtk_widget_get_accessible(GTK_WIDGET(top)));
            const std::string text = tavix_test_ui::DescribeAccessible(focused);
            if (focused)
                g_object_unref(focused);
            return text;
        };

        ClickWithMouse("tfl-set-ti-solid", [&] { return solid->HasFocus(); });
        tavix_test_ui::PressKeyNamed("Tab");
        ASSERT_TRUE(Testing::WaitUntil([&] { return picker->HasFocus(); }));
        ASSERT_TRUE(pressUntil("Tab", [&] { return close->HasFocus(); })) << "Tab stays in the picker";
        EXPECT_NE(std::find(passed.begin(), passed.end(), picker->GetHexField()), passed.end())
            << "the hex field on the way";
        EXPECT_EQ(focusedAccessible(), "push button 'Close'");
        Screenshot(*window, darkVariant ? "filer-settings-tab-past-picker-dark" : "filer-settings-tab-past-picker");

        // Emptied so that the hex field found below was met on the way back and not on the way
        // forward.
        passed.clear();
        ASSERT_TRUE(pressUntil("Shift_L+Tab", [&] { return checkered->HasFocus() || solid->HasFocus(); }))
            << "Shift+Tab stays in the picker";
        EXPECT_NE(std::find(passed.begin(), passed.end(), picker->GetHexField()), passed.end());
        // The last entry is the radio button where pressUntil stopped, so the one before it is the
        // last stop inside the picker.
        EXPECT_EQ(passed[passed.size() - 2], gtk_bin_get_child(GTK_BIN(picker->GetWidget())))
            << "the square last in the picker";
        EXPECT_EQ(picker->GetFocusedPart(), T::ColorPickerPart::SaturationValue);
        EXPECT_EQ(focusedAccessible().rfind("radio button '", 0), 0u) << focusedAccessible();
        Screenshot(*window,
                   darkVariant ? "filer-settings-shift-tab-past-picker-dark" : "filer-settings-shift-tab-past-picker");
        TavixFilerSettingsDialog::Release();
        window.reset();
        Testing::ProcessEvents();
    }
}

// Both pages as the user sees them, held against their ids, sizes and texts.
TEST_F(SettingsDialog, ScreenshotsOfBothPages)
{
    settings.colour = {70, 130, 180, 255};
    settings.promptApplication = "/usr/bin/xterm";
    Open();
    const auto bounds = [&](const std::string& id) { return Get<T::TavixCanvasUIElement>(id)->GetBounds(); };
    struct Size {
        const char* id;
        float width;
        float height; // 0: left to the layout
    };
    // Widths are always compared; a height of 0 in the list leaves the height unchecked.
    const auto expectSizes = [&](const std::vector<Size>& sizes) {
        for (const Size& size : sizes) {
            EXPECT_EQ(bounds(size.id).width, size.width) << size.id;
            if (size.height > 0.0f) {
                EXPECT_EQ(bounds(size.id).height, size.height) << size.id;
            }
        }
    };
    struct Text {
        const char* id;
        const char* text;
    };
    // Labels, radios and buttons alike.
    const auto expectTexts = [&](const std::vector<Text>& texts) {
        for (const Text& t : texts) {
            auto element = Get<T::TavixCanvasUIElement>(t.id);
            std::string shown;
            // Tried in turn, since the text is read through each concrete type. An element of none
            // of these types leaves `shown` empty and fails wherever a text is expected.
            if (auto label = std::dynamic_pointer_cast<T::TavixCanvasLabel>(element)) {
                shown = label->GetText();
            } else if (auto radio = std::dynamic_pointer_cast<T::TavixCanvasRadio>(element)) {
                shown = radio->GetText();
            } else if (auto button = std::dynamic_pointer_cast<T::TavixCanvasButton>(element)) {
                shown = button->GetText();
            }
            EXPECT_EQ(shown, t.text) << t.id;
        }
    };

    auto tree = Get<T::TavixCanvasTreeView>("tfl-set-tree");
    EXPECT_EQ(tree->GetRowFontSize(), 9.0f);
    EXPECT_EQ(tree->GetRowHeight(), 24);
    expectSizes({{"tfl-set-tree", 180.0f, 0.0f},
                 {"tfl-set-close", 90.0f, 28.0f},
                 {"tfl-set-ti-solid", 340.0f, 22.0f},
                 {"tfl-set-ti-checkered", 340.0f, 22.0f},
                 {"tfl-set-ti-picker", 280.0f, 0.0f}});
    const auto close = bounds("tfl-set-close");
    EXPECT_NEAR(close.x + close.width, 700.0f - 12.0f, 1.0f) << "the Close button sits at the right";
    EXPECT_NEAR(close.y + close.height, 560.0f - 8.0f, 1.0f) << "the bottom bar is in the window";
    const auto picker = bounds("tfl-set-ti-picker");
    EXPECT_LE(picker.y + picker.height, bounds("tfl-set-bottom").y - 16.0f) << "the whole picker is shown";
    EXPECT_GE(picker.height, 240.0f);
    EXPECT_NEAR(bounds("tfl-set-pages").x, 180.0f, 1.0f);
    const auto title = bounds("tfl-set-ti-title");
    // The page begins where the 180 wide tree ends, and the title is set in by a margin of 18, so
    // it is expected at 198.
    EXPECT_NEAR(title.x, 180.0f + 18.0f, 1.0f);
    EXPECT_NEAR(title.y, 16.0f, 1.0f);
    EXPECT_EQ(Get<T::TavixCanvasLabel>("tfl-set-ti-title")->GetFontSize(), 12.0f);
    EXPECT_EQ(Get<T::TavixCanvasLabel>("tfl-set-ti-caption")->GetFontSize(), 9.0f);
    expectTexts({{"tfl-set-ti-title", "Transparent images"},
                 {"tfl-set-ti-caption", "Background shown behind images with transparency in the media viewer:"},
                 {"tfl-set-ti-solid", "Preset colour (picked below)"},
                 {"tfl-set-ti-checkered", "Checkered pattern (shows transparency)"},
                 {"tfl-set-ti-color-lbl", "Preset colour:"},
                 {"tfl-set-close", "Close"}});
    const T::ColorPickerStyle style = Get<T::TavixCanvasColorPicker>("tfl-set-ti-picker")->GetStyle();
    EXPECT_EQ(style.background, (T::Color{249, 249, 251, 255}));
    EXPECT_EQ(style.handleBorder, (T::Color{90, 90, 96, 255}));
    EXPECT_TRUE(std::filesystem::exists(Screenshot(*window, "filer-settings-transparent-images")));

    ClickNode("extras/open-prompt");
    expectSizes({{"tfl-set-op-row", 430.0f, 32.0f},
                 {"tfl-set-op-path", 380.0f, 26.0f},
                 {"tfl-set-op-browse", 32.0f, 28.0f},
                 {"tfl-set-op-buttons", 430.0f, 34.0f},
                 {"tfl-set-op-save", 100.0f, 28.0f},
                 {"tfl-set-op-default", 150.0f, 28.0f},
                 {"tfl-set-op-test", 70.0f, 28.0f}});
    // The status takes the page's width and wraps within it.
    const auto pageBox = bounds(kPromptPage);
    // The 36 are the page's margins, 18 on each side.
    EXPECT_NEAR(bounds("tfl-set-op-status").width, pageBox.width - 36.0f, 1.0f);
    EXPECT_GE(bounds("tfl-set-op-status").height, 20.0f);
    // The gap between the path field's right edge and the browse button. With it the row needs 380
    // + 6 + 32 = 418 of its 430.
    EXPECT_NEAR(bounds("tfl-set-op-browse").x - (bounds("tfl-set-op-path").x + 380.0f), 6.0f, 0.5f);
    expectTexts({{"tfl-set-op-title", "Open prompt"},
                 {"tfl-set-op-caption",
                  "Application started by Extras > Open prompt. It opens in the folder of the active tab."},
                 {"tfl-set-op-hint", "Leave the field empty to use the command line program of this operating system."},
                 {"tfl-set-op-save", "Save app"},
                 {"tfl-set-op-default", "Use system default"},
                 {"tfl-set-op-test", "Test"},
                 {"tfl-set-op-browse", ""},
                 {"tfl-set-op-status", "Saved application: /usr/bin/xterm"}});
    auto browse = Get<T::TavixCanvasButton>("tfl-set-op-browse");
    EXPECT_EQ(browse->GetIcon(), T::NormalizePath(T::GetResourcesDir() + "media/icons/folder-open.svg"));
    EXPECT_TRUE(std::filesystem::exists(browse->GetIcon())) << "the icon is next to the program";
    EXPECT_TRUE(Get<T::TavixCanvasButton>("tfl-set-op-save")->GetIcon().empty());
    EXPECT_TRUE(std::filesystem::exists(Screenshot(*window, "filer-settings-open-prompt")));
}

TEST_F(SettingsDialog, OpensCentredOnItsWindowWithItsTextsWrapped)
{
    // Over a main window of the file manager's size, away from the screen's corner.
    T::WindowConfig config;
    config.title = "main";
    config.width = 1000;
    config.height = 700;
    config.x = 120;
    config.y = 40;
    auto main = T::CreateWindow(config);
    ASSERT_TRUE(main);
    main->Show();
    Testing::WaitForLayout(*main);
    // Calls Show itself because Open() would use the fixture's small parent window, and the
    // placement is to be measured against `main`.
    TavixFilerSettingsDialog::Show(main.get(), &settings, [this] { ++applied; });
    window = TavixFilerSettingsDialog::GetWindow();
    ASSERT_TRUE(window);
    Settle(*window);
    GtkWindow* dialog = GTK_WINDOW(window->GetGtkWindow());
    EXPECT_EQ(gtk_window_get_transient_for(dialog), GTK_WINDOW(main->GetGtkWindow()));
    // A window can report 0, 0 until the window manager or server has placed it, so this waits for
    // a coordinate above zero. That is also why `main` is placed away from the corner.
    const auto origin = [](T::TavixCanvasWindowBase& w) {
        int x = 0;
        int y = 0;
        Testing::WaitUntil([&] {
            gdk_window_get_origin(gtk_widget_get_window(w.GetGtkWindow()), &x, &y);
            return x > 0 || y > 0;
        });
        return std::pair{x, y};
    };
    const auto [mainX, mainY] = origin(*main);
    const auto [x, y] = origin(*window);
    // 500 and 350 are half of the main window's 1000 by 700. With its origin at 120, 40 the centre
    // is 620, 390, which puts the 700 by 560 dialog at 270, 110.
    EXPECT_NEAR(x + window->GetWidth() / 2, mainX + 500, 2) << "centred across";
    EXPECT_NEAR(y + window->GetHeight() / 2, mainY + 350, 2) << "centred down";

    // The whole screen around them, as a user sees it.
    GdkPixbuf* screen = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, 1280, 800);
    const std::string placed = tavix_test_ui::ScreenshotDir() + "/filer-settings-placement.png";
    EXPECT_TRUE(screen && gdk_pixbuf_save(screen, placed.c_str(), "png", nullptr, nullptr));
    // The pixbuf can be null if the screen could not be read, and g_object_unref must not be given
    // null.
    if (screen) {
        g_object_unref(screen);
    }

    // Narrowed, the texts wrap within their page instead of running out of it.
    gtk_window_resize(dialog, 560, 560);
    ASSERT_TRUE(Testing::WaitUntil([&] { return window->GetWidth() == 560; }));
    Settle(*window);
    // Checks that a page ends within the 560 wide window and that each label ends before the
    // page's right margin of 18; the extra 0.5 allows for rounding. The width of the laid-out text
    // is then compared with the width the label got, because a label can lie in bounds while its
    // text is cut.
    const auto inside = [&](const char* page, const std::vector<const char*>& ids) {
        const auto box = Get<T::TavixCanvasUIElement>(page)->GetBounds();
        EXPECT_LE(box.x + box.width, 560.0f + 0.5f) << page << " stays in the window";
        for (const char* id : ids) {
            auto label = Get<T::TavixCanvasLabel>(id);
            const auto bounds = label->GetBounds();
            EXPECT_LE(bounds.x + bounds.width, box.x + box.width - 18.0f + 0.5f) << id;
            int natural = 0;
            gtk_widget_get_preferred_width(label->GetWidget(), nullptr, &natural);
            PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label->GetWidget()));
            int textWidth = 0;
            pango_layout_get_pixel_size(layout, &textWidth, nullptr);
            EXPECT_LE(textWidth, gtk_widget_get_allocated_width(label->GetWidget())) << id << " is not cut";
        }
    };
    inside(kTransparentPage, {"tfl-set-ti-caption"});
    EXPECT_GT(Get<T::TavixCanvasLabel>("tfl-set-ti-caption")->GetBounds().height, 20.0f) << "two lines";
    EXPECT_TRUE(std::filesystem::exists(Screenshot(*window, "filer-settings-narrow-transparent")));
    ClickNode("extras/open-prompt");
    inside(kPromptPage, {"tfl-set-op-caption", "tfl-set-op-hint", "tfl-set-op-status"});
    // At full size the browse button would end at 198 + 380 + 6 + 32 = 616, past the limit of 542.
    // It can pass only if the path field gives up width.
    for (const char* id : {"tfl-set-op-browse", "tfl-set-op-test"}) {
        const auto bounds = Get<T::TavixCanvasUIElement>(id)->GetBounds();
        EXPECT_LE(bounds.x + bounds.width, 560.0f - 18.0f + 0.5f) << id << " is in the window";
    }
    EXPECT_TRUE(std::filesystem::exists(Screenshot(*window, "filer-settings-narrow-prompt")));
    // The dialog is released before the window it is transient for. `main` has to be disposed of
    // here, because TearDown knows only `parent`.
    TavixFilerSettingsDialog::Release();
    Dispose(main);
}

} // namespace
