// The file manager window: construction, building order, the Escape key,
// settings, the prompt command and teardown.
#include "TavixFilerWindow.h"

#include "TavixFilerLogic.h"
#include "TavixFilerPrompt.h"
#include "TavixFilerSettingsDialog.h"
#include "TavixFilerUi.h"

namespace TavixCanvas {

// ----- widget helpers

namespace filer_ui {

std::string IconPath(const std::string& fileName)
{
    return NormalizePath(GetResourcesDir() + "media/icons/" + fileName);
}

std::shared_ptr<TavixCanvasContainer> MakeLayoutBox(const std::string& id)
{
    return std::make_shared<TavixCanvasContainer>(id, -1.0f, -1.0f, -1.0f, -1.0f);
}

std::shared_ptr<TavixCanvasContainer> MakeToolRow(const std::string& id)
{
    auto row = MakeLayoutBox(id);
    row->SetFlexDirection(0);
    row->SetFlexGap(4);
    row->SetFlexAlignItems(2);
    row->SetFlexGrow(0);
    row->SetFlexShrink(0);
    row->SetAlignSelf(4);
    row->SetBackgroundColor(kBarBackground);
    return row;
}

std::shared_ptr<TavixCanvasButton> MakeToolButton(const std::string& id, const std::string& text,
                                                  const std::string& iconFile, int width,
                                                  std::function<void()> onClick)
{
    auto button = std::make_shared<TavixCanvasButton>(id, 0.0f, 0.0f, static_cast<float>(width), 28.0f, text);
    button->SetFontSize(9);
    button->SetCornerRadius(4);
    button->SetColors({255, 255, 255, 255}, {233, 238, 244, 255});
    button->SetTextColor(kButtonText);
    button->SetBorder(1, {0, 0, 0, 60});
    if (!iconFile.empty()) {
        button->SetIcon(IconPath(iconFile));
        button->SetIconSize(15, 15);
        button->SetIconPosition(ButtonIconPosition::Left);
        button->SetIconSpacing(text.empty() ? 0.0f : 5.0f);
        button->SetUseIconAsMask(true);
        button->SetIconMaskColor({55, 55, 60, 255});
    }
    if (onClick)
        button->onClick = std::move(onClick);
    button->SetFlexGrow(0);
    button->SetFlexShrink(0);
    return button;
}

void StyleToggleButton(TavixCanvasButton* button, bool on)
{
    if (button == nullptr)
        return;
    if (on) {
        button->SetColors({208, 228, 250, 255}, {233, 238, 244, 255});
        button->SetBorder(1, {60, 140, 220, 255});
    } else {
        button->SetColors({249, 249, 251, 255}, {233, 238, 244, 255});
        button->SetBorder(0, {0, 0, 0, 0});
    }
}

void ApplyDropdownFontSize(TavixCanvasDropdown* dropdown)
{
    DropdownStyle style = dropdown->GetStyle();
    style.fontSize = 9;
    dropdown->SetStyle(style);
}

void ApplyListStyle(TavixCanvasFilerWidget& filer)
{
    FilerStyle style = filer.GetStyle();
    style.fontSize = 9.0f;
    style.headerFontSize = 9.0f;
    style.hiddenOpacity = 0.7f;
    filer.SetStyle(style);
}

std::shared_ptr<TavixCanvasLabel> MakeBarLabel(const std::string& id, float width, float height,
                                               const std::string& text)
{
    auto label = std::make_shared<TavixCanvasLabel>(id, 0.0f, 0.0f, width, height);
    label->SetText(text);
    label->SetFontSize(9);
    return label;
}

} // namespace filer_ui

using namespace filer_ui;

// ----- life

TavixFilerWindow::TavixFilerWindow() : aliveToken(std::make_shared<std::atomic<bool>>(true))
{
    settings.checkered = false;
    settings.colour = FilerColour{255, 255, 255, 255};
    settings.promptApplication.clear();
}

TavixFilerWindow::~TavixFilerWindow()
{
    // Results the probe posted before it stops find the flag false.
    aliveToken->exchange(false);
    StopSubfolderProbeWorker();
    // The desktop window keeps itself alive while it is open, with handlers
    // that point here: it closes with this object.
    if (window && window->IsOpen())
        window->Close();
}

bool TavixFilerWindow::Initialize(const std::string& startPath)
{
    WindowConfig config;
    config.title = "TavixFiler";
    config.width = 1280;
    config.height = 800;
    config.type = WindowType::Main;
    config.resizable = true;
    window = CreateWindow(config);
    if (!window || !window->IsCreated()) {
        window.reset();
        return false;
    }
    window->GetRootContainer()->SetFlexDirection(2);
    window->GetRootContainer()->SetFlexAlignItems(3);
    window->SetBackgroundColor(kBarBackground);
    window->InstallEventFilter(
        "tfl-preview-escape", [this](const TCEvent& event) { return HandleEscape(event); }, {TCEventType::KeyDown});

    preview = std::make_shared<TavixCanvasMediaViewer>("tfl-preview", 0.0f, 0.0f, 0.0f, 0.0f);
    preview->navigationEnabled = false;
    preview->SetTopBarsVisible(false);

    settings.Load();
    ApplySettings();
    history.Load();
    favorites.Load();

    BuildTabbedContainer();
    window->AddChild(BuildMenuBar());
    window->AddChild(BuildNavigationRow());
    window->AddChild(BuildCommandBar());
    BuildFolderTree();
    BuildSplitLayout();
    BuildHistoryView();
    BuildFavoritesView();

    statusLabel = std::make_shared<TavixCanvasLabel>("tfl-status", 0.0f, 0.0f, 0.0f, 24.0f);
    statusLabel->SetFontSize(9);
    statusLabel->SetTextColor({70, 70, 76, 255});
    statusLabel->SetBackgroundColor(kPanelBackground);
    statusLabel->SetPadding(4, 10, 4, 10);
    statusLabel->InvalidateLayout();
    statusLabel->SetTextAlignment(0, 1);
    statusLabel->SetFlexGrow(0);
    statusLabel->SetFlexShrink(0);
    statusLabel->SetAlignSelf(4);
    window->AddChild(statusLabel);

    AddNewTab(ChooseStartFolder(startPath), true);
    return true;
}

void TavixFilerWindow::Show()
{
    if (window)
        window->Show();
}

// Escape closes the history view, else the favourites view, else the preview
// pane, one per key press; popups, the search field and a busy list keep it.
bool TavixFilerWindow::HandleEscape(const TCEvent& event)
{
    if (event.keyCode != TCKey::Escape)
        return false;
    if (!window || window->GetActivePopupElement())
        return false;
    const auto focused = window->GetFocusedElement();
    if (focused && searchInput && focused.get() == searchInput.get())
        return false;
    if (historyVisible) {
        if (TavixCanvasFilerWidget* list = ActiveHistoryFiler(); list != nullptr && list->IsBusy())
            return false;
        SetHistoryVisible(false);
        return true;
    }
    if (favoritesVisible) {
        if (TavixCanvasFilerWidget* list = ActiveFavoritesFiler(); list != nullptr && list->IsBusy())
            return false;
        SetFavoritesVisible(false);
        return true;
    }
    if (previewPaneShown) {
        if (activeFiler && activeFiler->IsBusy())
            return false;
        SetPreviewEnabled(false);
        return true;
    }
    return false;
}

// ----- settings and the prompt

void TavixFilerWindow::OpenSettingsDialog()
{
    TavixFilerSettingsDialog::Show(window.get(), &settings, [this] { ApplySettings(); });
}

void TavixFilerWindow::ApplySettings()
{
    if (!preview)
        return;
    preview->SetTransparentBackground(settings.checkered ? TransparentImageBackground::Checkered
                                                         : TransparentImageBackground::SolidColor);
    preview->SetTransparentColor(Color{settings.colour.r, settings.colour.g, settings.colour.b, 255});
}

void TavixFilerWindow::OpenSystemPrompt()
{
    const std::string folder = activeFiler ? activeFiler->currentPath : std::string();
    const PromptLaunchResult result = TavixFilerPrompt::OpenSystemPrompt(settings.promptApplication, folder);
    if (!result.started)
        ShowPromptLaunchFailure(result.error, window.get());
}

void TavixFilerWindow::ShowStatusError(const std::string& message)
{
    if (statusLabel)
        statusLabel->SetText("Error: " + message);
}

} // namespace TavixCanvas
