// The file manager window: construction, building order, the Escape key,
// settings, the prompt command and teardown.
#include "TavixFilerWindow.h"

#include "TavixFilerLogic.h"
#include "TavixFilerPrompt.h"
#include "TavixFilerSettingsDialog.h"
#include "TavixFilerUi.h"

#include <filesystem>

namespace TavixFiler {

using namespace filer_ui;

// ----- life

TavixFilerWindow::TavixFilerWindow(std::shared_ptr<FilerFileWork> work)
    : commands(std::make_unique<CommandSet>()), fileWork(work ? std::move(work) : std::make_shared<FilerFileWork>())
{
    settings.checkered = false;
    settings.colour = FilerColour{255, 255, 255, 255};
    settings.promptApplication.clear();
    probe.SetPlaceOfJobs([](const std::string& path) { return path; });
}

TavixFilerWindow::~TavixFilerWindow()
{
    // File work goes on without the window: nothing of it reaches here.
    if (fileWorkListener_ != 0)
        fileWork->RemoveListener(fileWorkListener_);
    // Every task of the window is cancelled (what they posted is dropped); the
    // window waits for them a short time only.
    ReleaseAllTasks();
    treeWatches_.reset(); // no folder change reaches us from here on
    // The settings window edits our settings member: it goes first.
    TavixFilerSettingsDialog::Release();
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
    window->InstallEventFilter("tfl-preview-escape", [this](const TCEvent& event) { return HandleEscape(event); },
                               {TCEventType::KeyDown});

    preview = std::make_shared<TavixCanvasMediaViewer>("tfl-preview", 0.0f, 0.0f, 0.0f, 0.0f);
    preview->navigationEnabled = false;
    preview->SetTopBarsVisible(false);

    ApplySettings(); // the defaults until the stored settings are read

    RegisterCommands();
    BuildTabbedContainer();
    window->AddChild(BuildMenuBar());
    window->AddChild(BuildNavigationRow());
    window->AddChild(BuildCommandBar());
    BuildFolderTree();
    BuildSplitLayout();
    BuildHistoryView();
    BuildFavoritesView();
    FinishCommands();

    reportPane = MakeLayoutBox("tfl-report");
    reportPane->SetFlexGrow(0);
    reportPane->SetFlexShrink(0);
    reportPane->SetAlignSelf(4);
    window->AddChild(reportPane);
    reports_ = std::make_unique<FilerReportPane>(reportPane, "tfl-report", [this] { fileWork->DismissReports(); });
    taskPane = MakeLayoutBox("tfl-tasks");
    taskPane->SetFlexDirection(2);
    taskPane->SetFlexGrow(0);
    taskPane->SetFlexShrink(0);
    taskPane->SetAlignSelf(4);
    taskPane->SetBackgroundColor(kPanelBackground);
    taskPane->SetVisible(false);
    window->AddChild(taskPane);
    taskRows_ = std::make_unique<FilerTaskRows>(taskPane, "tfl-task");
    tasks.SetChangedCallback([this] { UpdateTaskPane(); });
    fileWorkListener_ = fileWork->AddListener([this](const FilerOperationOutcome* ended) {
        UpdateTaskPane();
        KeepFocusThrough(*reportPane, [this] { reports_->Show(fileWork->Reports()); });
        if (ended != nullptr)
            FileWorkEnded(*ended);
    });
    reports_->Show(fileWork->Reports());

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

    StartStoreRead();
    AddStartTab(startPath);
    return true;
}

// The folder named on the command line, or else the home folder, is looked at
// on a worker of its disk's pool, never waited for: the tab opens on the path
// as written (a disk that does not answer says so through its listing) and
// goes to the folder chosen once the answer comes, unless the user went
// elsewhere meanwhile.
void TavixFilerWindow::AddStartTab(const std::string& startPath)
{
    std::error_code ec;
    std::string asked = startPath.empty() ? HomeFolderValue() : startPath;
    if (asked.empty())
        asked = std::filesystem::current_path(ec).string();
    const std::filesystem::path written = std::filesystem::absolute(asked, ec).lexically_normal();
    std::string plain = ec ? asked : written.string();
    while (plain.size() > 1 && plain.back() == '/')
        plain.pop_back();
    if (plain.empty() || TavixCanvasApplicationBase::GetCurrent() == nullptr) {
        AddNewTab(ChooseStartFolder(startPath), true); // no application loop: here and now
        return;
    }
    AddNewTab(plain, true);
    FilerTabState* tab = tabStates.empty() ? nullptr : tabStates.back().get();
    if (tab == nullptr)
        return;
    auto folder = std::make_shared<std::string>();
    RunOnDiskOf(
        plain, [startPath, folder] { *folder = ChooseStartFolder(startPath); },
        [this, tab, plain, folder] {
            if (TabIndexOf(tab) < 0 || *folder == plain)
                return;
            const std::string shown = tab->filer->GetCurrentPath();
            const std::string asked = tab->filer->ListingPath();
            if ((!shown.empty() && shown != plain) || (!asked.empty() && asked != plain) || tab->pathHistory.size() > 1)
                return; // the user went elsewhere meanwhile
            // In place of the path as written: back does not lead to it.
            tab->pathHistory = {*folder};
            tab->historyIndex = 0;
            tab->historyStep = FilerTabState::HistoryStep{0, *folder};
            tab->filer->SetPath(*folder, [tab](bool opened) {
                if (!opened)
                    tab->historyStep.reset();
            });
        });
}

void TavixFilerWindow::Show()
{
    if (window)
        window->Show();
}

// Escape closes the history view, else the favourites view, else the preview
// pane, one per key press; popups and a busy list keep it, the search field
// takes it.
bool TavixFilerWindow::HandleEscape(const TCEvent& event)
{
    if (event.keyCode != TCKey::Escape)
        return false;
    if (!window || window->GetActivePopupElement())
        return false;
    if (locationInput && locationInput->IsVisible()) {
        HideLocationInput();
        return true;
    }
    if (IsSearching()) {
        CancelSearch(); // Escape stops a search first, wherever the focus is
        return true;
    }
    const auto focused = window->GetFocusedElement();
    if (focused && searchInput && focused.get() == searchInput.get()) {
        // In the search field: the query is cleared (the folder comes back in
        // place of its results), then the keyboard goes back to the files.
        if (!searchInput->GetText().empty()) {
            searchInput->SetText("");
            RunSearch("");
        } else {
            FocusShownList(*window, VisibleFiler());
        }
        return true;
    }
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

// Started from a worker of the folder's disk: looking at the folder and
// starting the program there (the start waits for the change of folder)
// would hold the window on a share that does not answer.
void TavixFilerWindow::OpenSystemPrompt()
{
    const std::string folder = activeFiler ? activeFiler->GetCurrentPath() : std::string();
    auto result = std::make_shared<PromptLaunchResult>();
    BackgroundTask launch = BackgroundTask::StartOn(
        folder,
        [application = settings.promptApplication, folder, result](TaskContext&) {
            *result = TavixFilerPrompt::OpenSystemPrompt(application, folder);
        },
        [this, result](TaskEnd end, const std::string& error) {
            if (end == TaskEnd::Failed)
                ShowPromptLaunchFailure(error, window.get());
            else if (end == TaskEnd::Finished && !result->started)
                ShowPromptLaunchFailure(result->error, window.get());
        });
    if (launch.IsValid())
        folderAsks.push_back(std::move(launch));
}

void TavixFilerWindow::ShowStatusError(const std::string& message)
{
    if (!statusLabel)
        return;
    statusLabel->SetText("Error: " + message);
    statusLabel->Announce("Error: " + message);
}

} // namespace TavixFiler
