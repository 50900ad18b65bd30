// The search field's search below the active tab's folder, and the status bar.
#include "TavixFilerWindow.h"

#include <memory>
#include <mutex>
#include <utility>

#include "TavixFilerLogic.h"
#include "TavixFilerUi.h"

namespace TavixFiler {

using namespace filer_ui;

namespace {

constexpr std::size_t kSearchLimit = 1000;

// Paths a search found and the window has not taken yet.
class FoundPaths {
public:
    void Add(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(path);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(paths_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> paths_;
};

std::string DescribeFilerContent(const TavixCanvasFilerWidget* filer)
{
    const std::vector<FilerEntry> selected = filer->GetSelectedEntries();
    std::uint64_t bytes = 0;
    for (const FilerEntry& entry : selected) {
        if (!entry.isDirectory)
            bytes += entry.size;
    }
    const std::string counts = DescribeListCounts(filer->GetEntries().size(), selected.size(), bytes);
    return filer->IsLoadingRows() ? "Loading... " + counts : counts;
}

} // namespace

// The walk runs as a task; the results found so far come to the UI thread
// with each report of its progress, and the list shows the results gathered
// at most every 50 ms (the first one at once).
void TavixFilerWindow::RunSearch(const std::string& query)
{
    ShowBrowsingView();
    if (!activeFiler)
        return;
    CancelSearch();
    if (query.empty()) {
        ShowFolderAgain();
        return;
    }
    const std::string root = activeFiler->GetCurrentPath();
    if (root.empty())
        return;
    if (FilerTabState* tab = ActiveTabState())
        tab->searchQuery = query;
    activeFiler->openPathInNewTab = true;
    activeFiler->openPathLabel = "Open path (in new tab)";
    searchResults.clear();
    searchQueryRunning = query;
    searchList = activeFiler;
    auto searching = SearchStatus("Searching for \"" + query + "\"...");
    activeFiler->ShowFileList({}, searching);
    searching();
    const std::uint64_t generation = ++searchGeneration;
    // The work hands its results over as values; the handlers take them.
    auto found = std::make_shared<FoundPaths>();
    auto take = [this, generation, found] {
        for (const std::string& path : found->Take())
            AddSearchResult(generation, path);
    };
    searchTaskId = tasks.StartOn(
        root, "Searching for \"" + query + "\"",
        [root, query, found](TaskContext& ctx) {
            FilerSearchOptions options;
            options.limit = kSearchLimit;
            options.cancelled = ctx.CancelCheck();
            std::int64_t count = 0;
            options.found = [&](const std::string& path) {
                found->Add(path);
                ctx.Report(TaskProgress{path, ++count, 0, 0, 0});
            };
            SearchFileNames(root, query, options);
        },
        [this, generation, take](TaskEnd end, const std::string&) {
            take();
            if (generation != searchGeneration)
                return;
            searchTaskId = 0;
            // The count shows once the list holds the rows it counts.
            ShowSearchResults(SearchStatus(SearchStatusText(searchResults.size(), searchQueryRunning, kSearchLimit) +
                                           (end == TaskEnd::Finished ? "" : " - search stopped")));
        },
        [take](const TaskProgress&) { take(); });
    if (searchTaskId == 0)
        ShowStatusError("the search could not be started");
}

void TavixFilerWindow::AddSearchResult(std::uint64_t generation, const std::string& path)
{
    if (generation != searchGeneration)
        return; // from a search stopped since
    searchResults.push_back(path);
    if (searchResults.size() == 1) {
        ShowSearchResults();
        return;
    }
    if (searchRefreshTimer != 0)
        return;
    if (TavixCanvasApplicationBase* app = TavixCanvasApplicationBase::GetCurrent()) {
        searchRefreshTimer = app->StartTimer(50, false, [this](std::uint32_t) {
            searchRefreshTimer = 0;
            ShowSearchResults();
        });
    }
}

std::function<void()> TavixFilerWindow::SearchStatus(const std::string& text)
{
    // Only into the status bar of the search's own list, while that list is
    // shown and still the search's.
    return [this, text, of = searchList] {
        const auto list = of.lock();
        if (statusLabel && list && list == searchList.lock() && list == activeFiler && !historyVisible &&
            !favoritesVisible) {
            statusLabel->SetText(text);
            statusLabel->Announce(text); // a screen reader hears the search start and end
        }
    };
}

void TavixFilerWindow::StopSearchRefresh()
{
    if (searchRefreshTimer == 0)
        return;
    if (TavixCanvasApplicationBase* app = TavixCanvasApplicationBase::GetCurrent())
        app->StopTimer(searchRefreshTimer);
    searchRefreshTimer = 0;
}

void TavixFilerWindow::DropSearch()
{
    if (searchTaskId != 0)
        tasks.Cancel(searchTaskId);
    searchTaskId = 0;
    ++searchGeneration;
    StopSearchRefresh();
    searchList.reset();
}

void TavixFilerWindow::ShowSearchResults(std::function<void()> then)
{
    StopSearchRefresh();
    // A folder opened in the list meanwhile wins over results still coming.
    if (auto list = searchList.lock(); list && list->ListingPath().empty())
        list->ShowFileList(searchResults, std::move(then));
}

// Stops the running search at once: its task is cancelled and whatever it
// still sends is dropped; the list keeps what was found.
void TavixFilerWindow::CancelSearch()
{
    if (searchTaskId == 0)
        return;
    tasks.Cancel(searchTaskId);
    searchTaskId = 0;
    ++searchGeneration;
    ShowSearchResults(
        SearchStatus(SearchStatusText(searchResults.size(), searchQueryRunning, kSearchLimit) + " - search stopped"));
}

void TavixFilerWindow::UpdateStatusBar()
{
    if (!statusLabel)
        return;
    if (historyVisible || favoritesVisible) {
        const auto& tabs = historyVisible ? historyTabs : favoritesTabs;
        std::string text = historyVisible ? "History" : "Favorites";
        if (tabs && tabs->activeTabIndex >= 0 && tabs->activeTabIndex <= 2) {
            text += " - ";
            text += kHistoryTabTitles[static_cast<std::size_t>(tabs->activeTabIndex)];
            if (const TavixCanvasFilerWidget* list = historyVisible ? ActiveHistoryFiler() : ActiveFavoritesFiler())
                text += "    |    " + DescribeFilerContent(list);
        }
        statusLabel->SetText(text);
        return;
    }
    // What of the tab's waits on a silent disk, else a folder that could not
    // be read again says so, not "0 items".
    std::string text;
    if (const FilerTabState* tab = ActiveTabState(); tab != nullptr && !tab->diskSilence.empty())
        text = "Error: " + tab->diskSilence;
    else if (activeFiler)
        text = activeFiler->GetReadError().empty() ? DescribeFilerContent(activeFiler.get())
                                                   : "Error: " + activeFiler->GetReadError();
    else
        return;
    // The settings folder that has not answered stays told beside it.
    statusLabel->SetText(storesSilence_.empty() ? text : text + "    |    " + storesSilence_);
}

} // namespace TavixFiler
