// The settings window: page tree, the Transparent Images and Open prompt
// pages, and the Close button. Each change is written into the settings record,
// applied through onApply and saved at once.
#include "TavixFilerSettingsDialog.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "TavixCanvas/FileBrowsing.h"
#include "TavixCanvas/StringUtil.h"
#include "TavixCanvas/TavixCanvasUI.h"
#include "TavixFilerPrompt.h"
#include "TavixFilerUi.h"
#include "TavixFilerStores.h"

namespace TavixFiler {

namespace {

constexpr const char* kTransparentPageId = "media-viewer/transparent-images";
constexpr const char* kPromptPageId = "extras/open-prompt";
// Characters cut from both ends of a typed program path: blanks and the quotes
// of a path pasted in quotes.
constexpr const char* kPathTrim = " \t\"";

constexpr float kPickerMinHeight = 240.0f;
constexpr float kStatusHeight = 20.0f;

constexpr Color kStatusColour{110, 110, 118, 255};
constexpr Color kErrorColour{180, 30, 30, 255};

struct DialogState : std::enable_shared_from_this<DialogState> {
    std::shared_ptr<TavixCanvasWindowBase> window;
    bool closed = false;
    std::shared_ptr<TavixCanvasTreeView> pageTree;
    std::shared_ptr<TavixCanvasContainer> pagesBox;
    std::map<std::string, std::shared_ptr<TavixCanvasContainer>> pages;
    std::shared_ptr<TavixCanvasRadio> solidRadio;
    std::shared_ptr<TavixCanvasRadio> checkeredRadio;
    TavixCanvasRadioGroup backgroundGroup;
    std::shared_ptr<TavixCanvasColorPicker> colorPicker;
    std::shared_ptr<TavixCanvasLabel> saveErrorLabel; // Transparent Images page; shown after a failed save
    std::shared_ptr<TavixCanvasTextInput> promptInput;
    std::shared_ptr<TavixCanvasLabel> promptStatus;
    TavixFilerSettings* settings = nullptr;
    std::function<void()> onApply;
};

// The state of the settings window built last; it keeps the window and its
// widgets alive after the window was closed.
std::shared_ptr<DialogState> g_dialog;
// Why the last save of the settings failed; empty after one that succeeded.
// Kept across windows so that a new window does not claim an unsaved value as
// saved.
std::string g_saveError;

// The settings window's buttons look like the main window's tool buttons.
std::shared_ptr<TavixCanvasButton> MakeButton(const std::string& id, const std::string& text, int width,
                                              std::function<void()> onClick, const std::string& icon)
{
    return filer_ui::MakeToolButton(id, text, icon, width, std::move(onClick));
}

std::shared_ptr<TavixCanvasLabel> MakeLabel(const std::string& id, const std::string& text, float fontSize)
{
    auto label = std::make_shared<TavixCanvasLabel>(id, 0.0f, 0.0f, 0.0f, 20.0f);
    label->SetText(text);
    label->SetFontSize(fontSize);
    label->SetTextColor(filer_ui::kButtonText);
    label->SetFlexGrow(0.0f);
    label->SetFlexShrink(0.0f);
    label->SetWidth(CSSLayout::Dimension::Auto());
    label->SetHeight(CSSLayout::Dimension::Auto());
    return label;
}

// A label whose text wraps within the page's width (a long path breaks
// between characters when it has to).
std::shared_ptr<TavixCanvasLabel> MakeWrappedLabel(const std::string& id, const std::string& text)
{
    auto label = MakeLabel(id, text, 9.0f);
    label->SetWrap(TextWrap::Character);
    label->SetAlignSelf(4);
    label->SetMinWidth(CSSLayout::Dimension::Px(0.0f));
    return label;
}

// Under the picker: why the hex field's text is no colour, shown while it is
// not, the field marked invalid with it (the text stays for the user to mend).
void AddHexFieldReason(TavixCanvasContainer& page, const std::shared_ptr<TavixCanvasColorPicker>& picker)
{
    auto reason = MakeWrappedLabel("tfl-set-ti-hex-error", "");
    reason->SetTextColor(kErrorColour);
    reason->SetVisible(false);
    page.AddChild(reason);
    std::weak_ptr<TavixCanvasColorPicker> weakPicker = picker;
    std::weak_ptr<TavixCanvasLabel> weakReason = reason;
    picker->onFieldRefused = [weakPicker, weakReason](const std::string& why) {
        const auto shown = weakReason.lock();
        const auto field = weakPicker.lock();
        if (!shown || !field)
            return;
        shown->SetText(why);
        shown->SetVisible(!why.empty());
        field->SetFieldInvalid(why.empty() ? nullptr : shown.get());
    };
}

// A page: flex column, items at the start, the pages' padding.
std::shared_ptr<TavixCanvasContainer> MakePage(const std::string& id)
{
    auto page = std::make_shared<TavixCanvasContainer>(id, -1.0f, -1.0f, -1.0f, -1.0f);
    page->SetFlexDirection(2);
    page->SetFlexGap(8.0f);
    page->SetFlexAlignItems(0);
    page->SetPadding(16.0f, 18.0f, 16.0f, 18.0f);
    return page;
}

// A row of a page: flex row, items centred, `width` wide unless the page is
// narrower (then the page's width, so nothing runs out of the window).
std::shared_ptr<TavixCanvasContainer> MakeRow(const std::string& id, float gap, float width, float height)
{
    auto row = std::make_shared<TavixCanvasContainer>(id, -1.0f, -1.0f, -1.0f, -1.0f);
    row->SetFlexDirection(0);
    row->SetFlexGap(gap);
    row->SetFlexAlignItems(2);
    row->SetFlexGrow(0.0f);
    row->SetFlexShrink(0.0f);
    row->SetAlignSelf(4);
    row->SetMaxWidth(CSSLayout::Dimension::Px(width));
    row->SetMinWidth(CSSLayout::Dimension::Px(0.0f));
    row->SetHeight(CSSLayout::Dimension::Px(height));
    return row;
}

std::string SaveFailedText()
{
    return "Could not save the settings: " + g_saveError;
}

// ---------------------------------------------------------------------------
// Open prompt page
// ---------------------------------------------------------------------------

void UpdatePromptStatus(DialogState* state)
{
    if (!state->promptStatus || state->settings == nullptr)
        return;
    const bool failed = !g_saveError.empty();
    state->promptStatus->SetTextColor(failed ? kErrorColour : kStatusColour);
    state->promptStatus->SetText(failed ? SaveFailedText()
                                        : TavixFilerPrompt::StatusText(state->settings->promptApplication));
    state->promptStatus->RequestRedraw();
}

// Shows the outcome of the last save on both pages.
void ShowSaveOutcome(DialogState* state)
{
    if (state->saveErrorLabel) {
        state->saveErrorLabel->SetText(g_saveError.empty() ? std::string() : SaveFailedText());
        state->saveErrorLabel->SetVisible(!g_saveError.empty());
    }
    UpdatePromptStatus(state);
}

// Writes config.ini whole; a failure is shown on the pages (the old file stays).
void SaveSettings(DialogState* state)
{
    if (state->settings == nullptr)
        return;
    std::string error;
    if (state->settings->Save(&error))
        g_saveError.clear();
    else
        g_saveError = error.empty() ? "unknown error" : error;
    ShowSaveOutcome(state);
}

void Apply(DialogState* state)
{
    if (state->onApply)
        state->onApply();
}

void SavePromptApplication(DialogState* state)
{
    if (state->settings == nullptr || !state->promptInput)
        return;
    // A path pasted with its line end: the break is no part of the path.
    std::string typed = state->promptInput->GetText();
    typed.erase(std::remove_if(typed.begin(), typed.end(), [](char c) { return c == '\n' || c == '\r'; }), typed.end());
    const std::string value = Trim(typed, kPathTrim);
    state->settings->promptApplication = value;
    state->promptInput->SetText(value);
    Apply(state);
    SaveSettings(state); // and shows the status
}

void BrowseForPromptApplication(DialogState* state)
{
    const PromptApplicationFilter apps = TavixFilerPrompt::GetApplicationFilter();
    FileDialogOptions options;
    options.title = "Select the command line application";
    options.initialDirectory = state->settings != nullptr
        ? TavixFilerPrompt::BrowseStartFolder(state->settings->promptApplication)
        : TavixFilerPrompt::GetApplicationsDirectory();
    FileDialogFilter applications{apps.description, apps.extensions};
    if (apps.executablesOnly)
        applications.accept = &TavixFilerPrompt::IsApplicationFile;
    options.filters.push_back(std::move(applications));
    if (!(apps.extensions.size() == 1 && apps.extensions.front() == "*"))
        options.filters.push_back(FileDialogFilter{"All files", {"*"}});
    options.addAllFilesFilter = false;
    options.parent = state->window.get();
    // The answer comes later; by then this window may have been dropped.
    std::weak_ptr<DialogState> weak = state->weak_from_this();
    TavixCanvasFileLoader::OpenFileDialog(options, [weak](DialogResult result, const std::string& path) {
        const std::shared_ptr<DialogState> held = weak.lock();
        if (!held || result != DialogResult::OK || path.empty() || !held->promptInput)
            return;
        held->promptInput->SetText(path);
        held->promptInput->RequestRedraw();
        if (held->promptStatus) {
            held->promptStatus->SetTextColor(kStatusColour);
            held->promptStatus->SetText("Selected: " + path + " - press \"Save app\" to keep it.");
            held->promptStatus->RequestRedraw();
        }
    });
}

// Starts what the field names (the stored value is not used) in our own folder.
void TestPromptApplication(DialogState* state)
{
    const std::string text = state->promptInput ? Trim(state->promptInput->GetText(), kPathTrim) : std::string();
    std::string error;
    if (!TavixFilerPrompt::Launch(text, "", error))
        ShowPromptLaunchFailure(error, state->window.get());
}

std::shared_ptr<TavixCanvasContainer> BuildOpenPromptPage(DialogState* state)
{
    auto page = MakePage("tfl-set-page-prompt");
    page->AddChild(MakeLabel("tfl-set-op-title", "Open prompt", 12.0f));
    page->AddChild(
        MakeWrappedLabel("tfl-set-op-caption",
                         "Application started by Extras > Open prompt. It opens in the folder of the active tab."));
    page->AddChild(MakeWrappedLabel("tfl-set-op-hint",
                                    "Leave the field empty to use the command line program of this operating system."));

    auto pathRow = MakeRow("tfl-set-op-row", 6.0f, 430.0f, 32.0f);
    auto input = std::make_shared<TavixCanvasTextInput>("tfl-set-op-path", 0.0f, 0.0f, 380.0f, 26.0f);
    state->promptInput = input;
    input->SetFontSize(9.0f);
    input->SetPlaceholder("Path to the application");
    input->SetText(state->settings != nullptr ? state->settings->promptApplication : std::string());
    input->onSubmit = [state](const std::string&) {
        SavePromptApplication(state);
        return true;
    };
    // 380 px wide, less in a narrow window.
    input->SetWidth(CSSLayout::Dimension::Auto());
    input->SetMaxWidth(CSSLayout::Dimension::Px(380.0f));
    input->SetMinWidth(CSSLayout::Dimension::Px(0.0f));
    input->SetHeight(CSSLayout::Dimension::Px(26.0f));
    input->SetFlexGrow(1.0f);
    input->SetFlexShrink(1.0f);
    input->SetAccessibleName("Prompt application");
    pathRow->AddChild(input);
    auto browse = MakeButton(
        "tfl-set-op-browse", "", 32, [state] { BrowseForPromptApplication(state); }, "folder-open.svg");
    browse->SetAccessibleName("Choose the application");
    pathRow->AddChild(browse);
    page->AddChild(pathRow);

    auto buttonRow = MakeRow("tfl-set-op-buttons", 8.0f, 430.0f, 34.0f);
    buttonRow->AddChild(MakeButton(
        "tfl-set-op-save", "Save app", 100, [state] { SavePromptApplication(state); }, ""));
    buttonRow->AddChild(MakeButton(
        "tfl-set-op-default", "Use system default", 150,
        [state] {
            if (state->promptInput)
                state->promptInput->SetText("");
            SavePromptApplication(state);
        },
        ""));
    buttonRow->AddChild(MakeButton(
        "tfl-set-op-test", "Test", 70, [state] { TestPromptApplication(state); }, ""));
    page->AddChild(buttonRow);

    auto status = MakeWrappedLabel("tfl-set-op-status", "");
    state->promptStatus = status;
    status->SetTextColor(kStatusColour);
    status->SetMinHeight(CSSLayout::Dimension::Px(kStatusHeight));
    page->AddChild(status);

    UpdatePromptStatus(state);
    return page;
}

// ---------------------------------------------------------------------------
// Transparent Images page
// ---------------------------------------------------------------------------

// The picker's light look (the layer's default is dark).
ColorPickerStyle LightPickerStyle()
{
    ColorPickerStyle style;
    style.background = {249, 249, 251, 255};
    style.surface = {240, 240, 244, 255};
    style.border = {210, 210, 216, 255};
    style.text = {40, 40, 44, 255};
    style.mutedText = {120, 120, 126, 255};
    style.inputBackground = {255, 255, 255, 255};
    style.inputBorder = {190, 190, 196, 255};
    style.accent = {60, 140, 220, 255};
    style.handleFill = {255, 255, 255, 255};
    style.handleBorder = {90, 90, 96, 255};
    style.padding = 10.0f;
    style.rowHeight = 26.0f;
    style.sliderHeight = 18.0f;
    style.cornerRadius = 4.0f;
    style.swatchSize = 22.0f;
    style.spacing = 6.0f;
    style.previewHeight = 24.0f;
    style.previewWidth = 36.0f;
    style.scale = 1.0f;
    style.fontFamily = "Sans";
    style.fontSize = 13.0f;
    return style;
}

// The settings hold the colour without alpha.
void StoreColour(DialogState* state, Color colour)
{
    state->settings->colour = FilerColour{colour.r, colour.g, colour.b, 255};
}

std::shared_ptr<TavixCanvasContainer> BuildTransparentImagesPage(DialogState* state)
{
    auto page = MakePage("tfl-set-page-transparent");
    page->AddChild(MakeLabel("tfl-set-ti-title", "Transparent images", 12.0f));
    page->AddChild(MakeWrappedLabel("tfl-set-ti-caption",
                                    "Background shown behind images with transparency in the media viewer:"));

    const bool checkered = state->settings != nullptr && state->settings->checkered;
    state->solidRadio = TavixCanvasRadio::Create("tfl-set-ti-solid", -1.0f, -1.0f, 340.0f, 22.0f,
                                                 "Preset colour (picked below)", !checkered);
    state->checkeredRadio = TavixCanvasRadio::Create("tfl-set-ti-checkered", -1.0f, -1.0f, 340.0f, 22.0f,
                                                     "Checkered pattern (shows transparency)", checkered);
    for (const auto& radio : {state->solidRadio, state->checkeredRadio}) {
        radio->SetWidth(CSSLayout::Dimension::Px(340.0f));
        radio->SetHeight(CSSLayout::Dimension::Px(22.0f));
        radio->SetFlexGrow(0.0f);
        radio->SetFlexShrink(0.0f);
    }
    state->backgroundGroup.AddRadioButton(state->solidRadio);
    state->backgroundGroup.AddRadioButton(state->checkeredRadio);
    state->backgroundGroup.SetSelectionCallback([state](std::shared_ptr<TavixCanvasRadio> radio) {
        if (!radio || state->settings == nullptr)
            return;
        state->settings->checkered = radio == state->checkeredRadio;
        Apply(state);
        SaveSettings(state);
    });
    page->AddChild(state->solidRadio);
    page->AddChild(state->checkeredRadio);

    // Hidden (taking no room) unless a save failed.
    state->saveErrorLabel = MakeWrappedLabel("tfl-set-ti-status", "");
    state->saveErrorLabel->SetTextColor(kErrorColour);
    state->saveErrorLabel->SetVisible(false);
    page->AddChild(state->saveErrorLabel);

    auto colourLabel = MakeLabel("tfl-set-ti-color-lbl", "Preset colour:", 9.0f);
    page->AddChild(colourLabel);

    const FilerColour stored = state->settings != nullptr ? state->settings->colour : FilerColour{};
    const Color colour{stored.r, stored.g, stored.b, 255};
    auto picker = std::make_shared<TavixCanvasColorPicker>("tfl-set-ti-picker", 0.0f, 0.0f, 280.0f, 380.0f);
    picker->SetColor(colour, false);
    picker->referenceColor = colour;
    picker->RequestRedraw();
    state->colorPicker = picker;
    picker->SetStyle(LightPickerStyle());
    picker->SetUIScale(0.85f);
    picker->SetShowAlpha(false);
    picker->SetLabelledBy(*colourLabel);
    // The page's fixed parts and a 380 px picker need more than the window's
    // first size leaves above the bottom bar: the picker gives up height (its
    // square gets smaller) rather than push the bottom bar out of the window.
    picker->SetFlexGrow(0.0f);
    picker->SetFlexShrink(1.0f);
    picker->SetMinHeight(CSSLayout::Dimension::Px(kPickerMinHeight));
    // While the user drags: the preview follows, nothing is saved.
    picker->onColorChanging = [state](Color changing) {
        if (state->settings == nullptr)
            return;
        StoreColour(state, changing);
        Apply(state);
    };
    // A settled colour always ends in the preset-colour mode, applied and saved.
    picker->onColorChosen = [state](Color chosen) {
        if (state->settings == nullptr)
            return;
        StoreColour(state, chosen);
        if (state->settings->checkered) {
            state->backgroundGroup.SelectButton(state->solidRadio); // applies and saves
            return;
        }
        Apply(state);
        SaveSettings(state);
    };
    page->AddChild(picker);
    AddHexFieldReason(*page, picker);
    ShowSaveOutcome(state);
    return page;
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

// The first node of nodeId's subtree (pre-order) that has a page, else null.
const TreeNode* FirstNodeWithPage(const DialogState* state, const TreeNode* node)
{
    if (node == nullptr)
        return nullptr;
    if (state->pages.count(node->id) != 0)
        return node;
    for (const auto& child : node->children)
        if (const TreeNode* found = FirstNodeWithPage(state, child.get()))
            return found;
    return nullptr;
}

void ShowPage(DialogState* state, const std::string& nodeId)
{
    std::string pageId = nodeId;
    if (state->pages.count(pageId) == 0) {
        const TreeNode* found = state->pageTree ? FirstNodeWithPage(state, state->pageTree->FindNode(nodeId)) : nullptr;
        if (found == nullptr)
            return;
        pageId = found->id;
    }
    for (const auto& [key, page] : state->pages)
        page->SetVisible(key == pageId);
}

void AddPage(DialogState* state, const std::string& id, std::shared_ptr<TavixCanvasContainer> page)
{
    page->SetFlexGrow(1.0f);
    page->SetFlexShrink(1.0f);
    page->SetAlignSelf(4);
    page->SetMinHeight(CSSLayout::Dimension::Px(0.0f)); // lets the colour picker give up height
    page->SetMinWidth(CSSLayout::Dimension::Px(0.0f)); // and the rows their width
    state->pages[id] = page;
    state->pagesBox->AddChild(page);
}

TreeNodeData NodeData(const std::string& id, const std::string& text)
{
    TreeNodeData data;
    data.id = id;
    data.text = text;
    return data;
}

// The tree of pages on the left.
std::shared_ptr<TavixCanvasTreeView> BuildPageTree()
{
    auto tree = std::make_shared<TavixCanvasTreeView>("tfl-set-tree");
    tree->SetDisplaySettings(9.0f, 24, 0);
    tree->SetSelectionMode(TreeSelectionMode::Single);
    tree->SetBackgroundColor(filer_ui::kPanelBackground);
    tree->SetWidth(CSSLayout::Dimension::Px(180.0f));
    tree->SetFlexGrow(0.0f);
    tree->SetFlexShrink(0.0f);
    tree->SetAlignSelf(4);
    tree->SetRootNode(NodeData("settings", "Settings"));
    tree->AddNode("settings", NodeData("media-viewer", "Media Viewer"));
    tree->AddNode("media-viewer", NodeData(kTransparentPageId, "Transparent Images"));
    tree->AddNode("settings", NodeData("extras", "Extras"));
    tree->AddNode("extras", NodeData(kPromptPageId, "Open prompt"));
    tree->ExpandAll();
    return tree;
}

// The box the pages take turns in, right of the tree.
std::shared_ptr<TavixCanvasContainer> BuildPagesBox()
{
    auto pagesBox = std::make_shared<TavixCanvasContainer>("tfl-set-pages", -1.0f, -1.0f, -1.0f, -1.0f);
    pagesBox->SetFlexDirection(2);
    pagesBox->SetFlexAlignItems(3);
    pagesBox->SetFlexGrow(1.0f);
    pagesBox->SetFlexShrink(1.0f);
    pagesBox->SetAlignSelf(4);
    pagesBox->SetBackgroundColor(Colors::White);
    pagesBox->SetMinHeight(CSSLayout::Dimension::Px(0.0f));
    pagesBox->SetMinWidth(CSSLayout::Dimension::Px(0.0f));
    return pagesBox;
}

// The tree and the pages side by side; the tree's selection picks the page.
std::shared_ptr<TavixCanvasContainer> BuildContent(DialogState* state)
{
    auto content = std::make_shared<TavixCanvasContainer>("tfl-set-content", -1.0f, -1.0f, -1.0f, -1.0f);
    content->SetFlexDirection(0);
    content->SetFlexAlignItems(3);
    content->SetFlexGrow(1.0f);
    content->SetFlexShrink(1.0f);
    content->SetAlignSelf(4);
    content->SetMinHeight(CSSLayout::Dimension::Px(0.0f)); // the bottom bar always stays in the window
    state->pageTree = BuildPageTree();
    content->AddChild(state->pageTree);
    state->pagesBox = BuildPagesBox();
    content->AddChild(state->pagesBox);

    AddPage(state, kTransparentPageId, BuildTransparentImagesPage(state));
    AddPage(state, kPromptPageId, BuildOpenPromptPage(state));
    state->pageTree->onNodeSelected = [state](TreeNode* node) {
        if (node != nullptr)
            ShowPage(state, node->id);
    };
    if (TreeNode* node = state->pageTree->FindNode(kTransparentPageId))
        state->pageTree->SelectNode(node, false);
    ShowPage(state, kTransparentPageId);
    return content;
}

// The bar along the bottom with Close.
std::shared_ptr<TavixCanvasContainer> BuildBottomBar(DialogState* state)
{
    auto bottom = std::make_shared<TavixCanvasContainer>("tfl-set-bottom", -1.0f, -1.0f, -1.0f, -1.0f);
    bottom->SetFlexDirection(0);
    bottom->SetFlexGap(8.0f);
    bottom->SetJustifyContent(static_cast<int>(CSSLayout::JustifyContent::End));
    bottom->SetFlexAlignItems(2);
    bottom->SetFlexGrow(0.0f);
    bottom->SetFlexShrink(0.0f);
    bottom->SetAlignSelf(4);
    bottom->SetPadding(8.0f, 12.0f, 8.0f, 12.0f);
    bottom->SetBorderWidths(1.0f, 0.0f, 0.0f, 0.0f);
    bottom->SetBorderColor(filer_ui::kRule);
    bottom->AddChild(MakeButton(
        "tfl-set-close", "Close", 90,
        [state] {
            if (state->window)
                state->window->Close();
        },
        ""));
    return bottom;
}

// Escape closes the window. It acts on the key press: the release of an
// Escape that dismissed an alert or the file dialog over this window arrives
// here and must not close it too.
bool CloseOnEscape(const TCEvent& event)
{
    if (event.type != TCEventType::KeyDown || event.keyCode != TCKey::Escape)
        return false;
    if (const std::shared_ptr<TavixCanvasWindowBase> target = event.window.lock())
        target->Close();
    return true;
}

void BuildDialog(DialogState* state, TavixCanvasWindowBase* parent)
{
    WindowConfig config;
    config.title = "TavixFiler - Settings";
    config.width = 700;
    config.height = 560;
    config.type = WindowType::Secondary;
    config.resizable = true;
    config.parentWindow = parent;
    state->window = CreateWindow(config);
    if (!state->window || !state->window->IsCreated()) {
        state->window = nullptr;
        return;
    }
    TavixCanvasWindowBase& window = *state->window;
    window.GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
    window.SetBackgroundColor(filer_ui::kBarBackground);
    window.AddChild(BuildContent(state));
    window.AddChild(BuildBottomBar(state));
    window.SetEventCallback(CloseOnEscape);
    window.SetCloseCallback([state] { state->closed = true; });
    window.Show();
}

} // namespace

void TavixFilerSettingsDialog::Show(TavixCanvasWindowBase* parent, TavixFilerSettings* settings,
                                    std::function<void()> onApply)
{
    if (g_dialog && g_dialog->window && !g_dialog->closed) {
        g_dialog->window->Show();
        return;
    }
    auto state = std::make_shared<DialogState>();
    state->settings = settings;
    state->onApply = std::move(onApply);
    BuildDialog(state.get(), parent);
    if (state->window)
        g_dialog = std::move(state);
}

void TavixFilerSettingsDialog::ShowSaveFailure(const std::string& reason)
{
    g_saveError = reason;
    if (g_dialog && g_dialog->window && !g_dialog->closed)
        ShowSaveOutcome(g_dialog.get());
}

std::shared_ptr<TavixCanvasWindowBase> TavixFilerSettingsDialog::GetWindow()
{
    if (g_dialog && g_dialog->window && !g_dialog->closed)
        return g_dialog->window;
    return nullptr;
}

void TavixFilerSettingsDialog::Release()
{
    const std::shared_ptr<DialogState> state = std::move(g_dialog);
    g_dialog.reset();
    g_saveError.clear();
    if (state && state->window && !state->closed)
        state->window->Close();
}

void ShowPromptLaunchFailure(const std::string& error, TavixCanvasWindowBase* parent)
{
    AlertOptions options;
    options.message = error;
    options.title = kPromptAlertTitle;
    options.kind = AlertKind::Error;
    options.buttons = AlertButtons::OK;
    options.parent = parent;
    TavixCanvasAlert::Show(options);
}

} // namespace TavixFiler
