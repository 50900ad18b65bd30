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
    treeWatches_.clear(); // no folder change reaches us from here on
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

    settings.Load();
    ApplySettings();
    history.Load();
    favorites.Load();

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

    AddStartTab(startPath);
    return true;
}

// The folder named on the command line is looked at on a worker of its disk's
// pool. A disk that answers does so at once; for one that does not, the tab
// opens on the path as written and its listing says the folder does not answer.
// An answer that comes later (a slow disk, a busy machine) still takes the tab
// to the folder chosen, while the tab shows the path as written.
void TavixFilerWindow::AddStartTab(const std::string& startPath)
{
    if (startPath.empty()) {
        AddNewTab(ChooseStartFolder(startPath), true);
        return;
    }
    struct Look {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        std::string folder;
    };
    auto look = std::make_shared<Look>();
    auto work = [startPath, look] {
        std::string folder = ChooseStartFolder(startPath);
        std::lock_guard<std::mutex> lock(look->mutex);
        look->folder = std::move(folder);
        look->done = true;
        look->answered.notify_all();
    };
    std::error_code ec;
    const std::filesystem::path written = std::filesystem::absolute(startPath, ec).lexically_normal();
    std::string plain = ec ? startPath : written.string();
    while (plain.size() > 1 && plain.back() == '/')
        plain.pop_back();
    auto tab = std::make_shared<std::weak_ptr<TavixCanvasFilerWidget>>();
    const auto late = [this, look, plain, tab](TaskEnd end, const std::string&) {
        std::string chosen;
        {
            std::lock_guard<std::mutex> lock(look->mutex);
            if (end != TaskEnd::Finished || !look->done)
                return;
            chosen = look->folder;
        }
        const std::shared_ptr<TavixCanvasFilerWidget> shown = tab->lock();
        if (chosen == plain || !shown || shown != activeFiler)
            return;
        // Still on the path as written (or on nothing, the path being no folder).
        const std::string current = shown->GetCurrentPath();
        if (current == plain || (current.empty() && (shown->ListingPath().empty() || shown->ListingPath() == plain)))
            NavigateTo(chosen);
    };
    BackgroundTask ask = BackgroundTask::StartOn(
        plain, [work](TaskContext&) { work(); }, late);
    if (!ask.IsValid())
        work(); // no application loop: here and now
    std::unique_lock<std::mutex> lock(look->mutex);
    look->answered.wait_for(lock, std::chrono::milliseconds(250), [&] { return look->done; });
    const std::string folder = look->done ? look->folder : plain;
    lock.unlock();
    if (ask.IsValid())
        folderAsks.push_back(std::move(ask)); // let go of with the window, never waited for
    AddNewTab(folder, true);
    *tab = activeFiler;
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
