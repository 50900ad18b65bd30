// The search field's search below the active tab's folder, and the status bar.
#include "TavixFilerWindow.h"

#include "TavixFilerLogic.h"
#include "TavixFilerUi.h"

namespace TavixCanvas {

using namespace filer_ui;

namespace {

constexpr std::size_t kSearchLimit = 1000;

std::string DescribeFilerContent(const TavixCanvasFilerWidget* filer)
{
    const std::vector<FilerEntry> selected = filer->GetSelectedEntries();
    std::uint64_t bytes = 0;
    for (const FilerEntry& entry : selected) {
        if (!entry.isDirectory)
            bytes += entry.size;
    }
    return DescribeListCounts(filer->entries.size(), selected.size(), bytes);
}

} // namespace

void TavixFilerWindow::RunSearch(const std::string& query)
{
    ShowBrowsingView();
    if (!activeFiler)
        return;
    if (query.empty()) {
        ShowFolderAgain();
        return;
    }
    const std::string root = activeFiler->currentPath;
    if (root.empty())
        return;
    FilerSearchOptions options;
    options.limit = kSearchLimit;
    const FilerSearchResult result = SearchFileNames(root, query, options);
    if (FilerTabState* tab = ActiveTabState())
        tab->searchQuery = query;
    activeFiler->openPathInNewTab = true;
    activeFiler->openPathLabel = "Open path (in new tab)";
    activeFiler->ShowFileList(result.paths);
    if (statusLabel)
        statusLabel->SetText(SearchStatusText(result.paths.size(), query, kSearchLimit));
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
    if (activeFiler)
        statusLabel->SetText(DescribeFilerContent(activeFiler.get()));
}

} // namespace TavixCanvas
