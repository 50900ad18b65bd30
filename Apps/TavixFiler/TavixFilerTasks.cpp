// Background tasks of the window: the progress pane above the status bar (one
// row per task: what, how far, Cancel), the program's file work as the window
// sees it, and letting go of the window's own tasks on close.
#include "TavixFilerWindow.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtk/gtk.h>

#include "TavixCanvas/FileOperations.h"
#include "TavixCanvas/FileUtil.h"
#include "TavixFilerLogic.h"
#include "TavixFilerUi.h"

namespace TavixFiler {

using namespace filer_ui;

std::vector<TavixCanvasFilerWidget*> TavixFilerWindow::AllFilers() const
{
    std::vector<TavixCanvasFilerWidget*> filers;
    for (const auto& tab : tabStates) {
        if (tab->filer)
            filers.push_back(tab->filer.get());
    }
    for (const auto& list : historyFilers) {
        if (list)
            filers.push_back(list.get());
    }
    for (const auto& list : favoritesFilers) {
        if (list)
            filers.push_back(list.get());
    }
    return filers;
}

bool TavixFilerWindow::HasRunningTasks() const
{
    return !tasks.Empty() || !fileWork->Idle();
}

void TavixFilerWindow::AttachFileWork(TavixCanvasFilerWidget& list)
{
    list.SetOperationTasks(fileWork->Tasks());
    list.onOperationEnded = [work = std::weak_ptr<FilerFileWork>(fileWork)](const FilerOperationOutcome& outcome) {
        if (auto shared = work.lock())
            shared->Ended(outcome);
    };
}

// The program's file work first, then the window's own tasks. A cancelled
// copy leaves the pane at once; its clean-up goes on unseen.
void TavixFilerWindow::UpdateTaskPane()
{
    if (!taskRows_)
        return;
    std::vector<FilerTaskRows::Row> rows;
    for (const TaskSet::Entry& entry : fileWork->Running())
        rows.push_back({fileWork.get(), entry, [this, id = entry.id] { fileWork->Cancel(id); }});
    for (const TaskSet::Entry& entry : tasks.Running())
        rows.push_back({this, entry, [this, id = entry.id] { tasks.Cancel(id); }});
    KeepFocusThrough(*taskPane, [&] { taskRows_->Show(rows); });
}

// A row's Cancel and the problems' Dismiss go with what they act on; the
// keyboard on them is not left to nowhere (the next Ctrl+V would be lost).
void TavixFilerWindow::KeepFocusThrough(const TavixCanvasContainer& pane, const std::function<void()>& update)
{
    GtkWindow* top = window ? GTK_WINDOW(window->GetGtkWindow()) : nullptr;
    GtkWidget* before = top ? gtk_window_get_focus(top) : nullptr;
    GtkWidget* box = pane.GetWidget();
    const bool inside = before && box && (before == box || gtk_widget_is_ancestor(before, box));
    update();
    if (!inside)
        return;
    // The pane's widgets are hidden by the next layout: its own state tells.
    GtkWidget* after = gtk_window_get_focus(top);
    const bool kept = after && pane.IsVisible() && (after == box || gtk_widget_is_ancestor(after, box)) &&
        gtk_widget_is_sensitive(after);
    if (!kept)
        FocusShownList(*window, VisibleFiler());
}

void TavixFilerWindow::FileWorkEnded(const FilerOperationOutcome& outcome)
{
    std::string problems;
    for (const std::string& failure : outcome.failures)
        problems.append(problems.empty() ? "" : "; ").append(failure);
    for (const std::string& notice : outcome.notices)
        problems.append(problems.empty() ? "" : "; ").append(notice);
    // The problems show now and again once each list is read, so that the
    // lists' new counts do not write over them at once; the report pane keeps
    // every one until it is dismissed.
    auto tell = [this, problems] {
        if (!problems.empty())
            ShowStatusError(problems);
    };
    if (outcome.done.empty()) {
        FileWorkSeen(outcome, {}, tell);
        return;
    }
    // Which of them are gone is asked on a worker of their disk.
    auto removed = std::make_shared<std::vector<std::string>>();
    const std::string& where = outcome.folder.empty() ? outcome.done.front() : outcome.folder;
    RunOnDiskOf(
        where,
        [done = outcome.done, removed] {
            for (const std::string& path : done) {
                std::error_code ec;
                if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found)
                    removed->push_back(path);
            }
        },
        [this, outcome, removed, tell] { FileWorkSeen(outcome, *removed, tell); });
    UpdateStatusBar();
    tell();
}

void TavixFilerWindow::FileWorkSeen(const FilerOperationOutcome& outcome, const std::vector<std::string>& removed,
                                    const std::function<void()>& tell)
{
    std::set<std::string> changed;
    if (!outcome.folder.empty() && !outcome.done.empty())
        changed.insert(outcome.folder);
    for (const std::string& path : removed)
        changed.insert(ParentFolderOfPath(path));
    if (!removed.empty()) {
        for (const std::string& path : removed) {
            if (folderTree)
                folderTree->RemoveNode(path);
            for (auto it = loadedTreeNodes.begin(); it != loadedTreeNodes.end();)
                it = IsPathInside(*it, path) ? loadedTreeNodes.erase(it) : std::next(it);
        }
        RefreshPinnedTreeNodes();
        // The history and favourites lists shown leave out what is gone.
        if (historyVisible)
            RefreshHistoryTabs();
        if (favoritesVisible)
            RefreshFavoritesTabs();
    }
    for (const auto& tab : tabStates) {
        if (!tab->filer)
            continue;
        const std::string& shown = tab->filer->GetCurrentPath();
        const auto gone = std::find_if(removed.begin(), removed.end(),
                                       [&](const std::string& path) { return IsPathInside(shown, path); });
        if (gone != removed.end())
            tab->filer->SetPath(ParentFolderOfPath(*gone));
        else if (changed.count(shown) != 0 && !tab->filer->IsShowingFileList())
            tab->filer->Refresh([this, tell] {
                UpdateStatusBar();
                tell();
            });
    }
    if (!outcome.folder.empty() && !outcome.done.empty())
        RecordFolderInHistory(outcome.folder);
    UpdateStatusBar();
    tell();
}

// A question that waits on a disk that does not answer keeps only a thread of
// that disk's pool; the window keeps its latest few questions.
void TavixFilerWindow::RunOnDiskOf(const std::string& path, std::function<void()> work, std::function<void()> then,
                                   std::function<void()> silent)
{
    constexpr std::size_t kMostAsks = 16;
    folderAsks.erase(std::remove_if(folderAsks.begin(), folderAsks.end(),
                                    [](const BackgroundTask& ask) { return !ask.IsRunning(); }),
                     folderAsks.end());
    while (folderAsks.size() >= kMostAsks) {
        folderAsks.front().Release(std::chrono::milliseconds(0));
        folderAsks.pop_front();
    }
    auto answered = std::make_shared<bool>(false);
    BackgroundTask ask = BackgroundTask::StartOn(
        path, [work = std::move(work)](TaskContext&) { work(); },
        [then = std::move(then), answered](TaskEnd end, const std::string&) {
            *answered = true;
            if (end == TaskEnd::Finished && then)
                then();
        });
    if (!ask.IsValid())
        return;
    folderAsks.push_back(std::move(ask));
    TavixCanvasApplicationBase* app = TavixCanvasApplicationBase::GetCurrent();
    if (silent && app) {
        // The timer holds no window: the question's own end (which the
        // window lets go of when it goes) says whether it still matters.
        std::weak_ptr<bool> alive = answered;
        app->StartTimer(1500, false, [alive, silent = std::move(silent)](std::uint32_t) {
            if (auto flag = alive.lock(); flag && !*flag)
                silent();
        });
    }
}

void TavixFilerWindow::AskIsFolder(const std::string& path, std::function<void(bool)> then,
                                   std::function<void()> silent)
{
    auto answer = std::make_shared<std::atomic<bool>>(false);
    RunOnDiskOf(
        path,
        [path, answer] {
            std::error_code ec;
            *answer = !path.empty() && std::filesystem::is_directory(path, ec) && !ec;
        },
        [then = std::move(then), answer] {
            if (then)
                then(answer->load());
        },
        std::move(silent));
}

void TavixFilerWindow::RunForTab(FilerTabState* tab, const std::string& path, const std::string& silence,
                                 std::function<void()> work, std::function<void(FilerTabState&)> then)
{
    auto said = std::make_shared<std::string>();
    RunOnDiskOf(
        path, std::move(work),
        [this, tab, said, then = std::move(then)] {
            if (TabIndexOf(tab) < 0)
                return; // the tab was closed meanwhile
            if (!said->empty() && tab->diskSilence == *said) {
                tab->diskSilence.clear();
                if (IsActiveTab(tab))
                    UpdateStatusBar();
            }
            then(*tab);
        },
        [this, tab, said, silence] {
            if (TabIndexOf(tab) < 0)
                return;
            *said = silence;
            tab->diskSilence = *said;
            if (IsActiveTab(tab))
                UpdateStatusBar();
        });
}

void TavixFilerWindow::ReleaseAllTasks()
{
    const auto deadline = std::chrono::steady_clock::now() + BackgroundTask::kDefaultGrace;
    tasks.CancelAll();
    for (BackgroundTask& ask : folderAsks)
        ask.Release(std::chrono::milliseconds(0)); // values only: a stuck one is left behind
    folderAsks.clear();
    for (BackgroundTask& read : treeReads)
        read.Release(std::chrono::milliseconds(0));
    treeReads.clear();
    treeLoading.clear();
    for (auto& [mount, look] : storedLooks)
        look.Release(std::chrono::milliseconds(0));
    storedLooks.clear();
    StopSubfolderProbeWorker(deadline);
    storeRead_.Release(std::chrono::milliseconds(0)); // values only: a stuck read is left behind
    if (storeWrites_)
        storeWrites_->ReleaseBy(deadline);
    tasks.ReleaseAllBy(deadline);
    for (TavixCanvasFilerWidget* filer : AllFilers())
        filer->ReleaseTasks(deadline);
    searchTaskId = 0;
    StopSearchRefresh();
}

} // namespace TavixFiler
