// Background tasks of the window: the progress pane above the status bar (one
// row per task: what, how far, Cancel) and letting go of every task on close.
#include "TavixFilerWindow.h"

#include "TavixCanvas/FileUtil.h"
#include "TavixFilerUi.h"

namespace TavixCanvas {

using namespace filer_ui;

namespace {

struct PaneTask {
    std::uint64_t id;
    TaskSet::Entry entry;
    TavixCanvasFilerWidget* owner; // null: the window's own
};

std::string DescribeProgress(const TaskSet::Entry& entry)
{
    const TaskProgress& p = entry.progress;
    std::string text = p.what.empty() ? entry.title : entry.title + " - " + p.what;
    if (p.itemsTotal > 0)
        text += "    " + std::to_string(p.itemsDone) + " of " + std::to_string(p.itemsTotal) + " items";
    else if (p.itemsDone > 0)
        text += "    " + std::to_string(p.itemsDone) + " found";
    if (p.bytesTotal > 0)
        text += ", " + FormatFileSize(static_cast<std::uint64_t>(p.bytesDone)) + " of " +
            FormatFileSize(static_cast<std::uint64_t>(p.bytesTotal));
    return text;
}

} // namespace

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
    if (!tasks.Empty())
        return true;
    for (TavixCanvasFilerWidget* filer : AllFilers()) {
        if (filer->HasRunningTasks())
            return true;
    }
    return false;
}

// Rows are made again only when the set of tasks changes; progress changes
// the text of a row.
void TavixFilerWindow::UpdateTaskPane()
{
    if (!taskPane)
        return;
    std::vector<PaneTask> running;
    for (const TaskSet::Entry& entry : tasks.Running())
        running.push_back({entry.id, entry, nullptr});
    for (TavixCanvasFilerWidget* filer : AllFilers()) {
        for (const TaskSet::Entry& entry : filer->GetRunningTasks())
            running.push_back({entry.id, entry, filer});
    }
    std::vector<std::pair<const void*, std::uint64_t>> keys; // ids of different sets may repeat
    for (const PaneTask& task : running)
        keys.emplace_back(task.owner, task.id);
    if (keys != shownTasks_) {
        shownTasks_ = keys;
        taskLabels_.clear();
        taskPane->ClearChildren();
        int row = 0;
        for (const PaneTask& task : running) {
            auto line = MakeToolRow("tfl-task-" + std::to_string(row));
            line->SetPadding(2, 10, 2, 10);
            line->InvalidateLayout();
            auto label =
                MakeBarLabel("tfl-task-text-" + std::to_string(row), 0.0f, 22.0f, DescribeProgress(task.entry));
            label->SetFlexGrow(1);
            label->SetFlexShrink(1);
            line->AddChild(label);
            taskLabels_.push_back(label);
            TavixCanvasFilerWidget* owner = task.owner;
            const std::uint64_t id = task.id;
            line->AddChild(
                MakeToolButton("tfl-task-cancel-" + std::to_string(row), "Cancel", "", 70, [this, owner, id] {
                    if (owner == nullptr) {
                        tasks.Cancel(id);
                        return;
                    }
                    for (TavixCanvasFilerWidget* filer : AllFilers()) {
                        if (filer == owner)
                            filer->CancelTask(id); // only while that list still exists
                    }
                }));
            taskPane->AddChild(line);
            ++row;
        }
        taskPane->SetVisible(!running.empty());
        return;
    }
    for (std::size_t row = 0; row < running.size() && row < taskLabels_.size(); ++row)
        taskLabels_[row]->SetText(DescribeProgress(running[row].entry));
}

void TavixFilerWindow::ReleaseAllTasks()
{
    const auto deadline = std::chrono::steady_clock::now() + BackgroundTask::kDefaultGrace;
    tasks.CancelAll();
    std::vector<TavixCanvasFilerWidget*> filers = AllFilers();
    for (TavixCanvasFilerWidget* filer : filers) {
        for (const TaskSet::Entry& entry : filer->GetRunningTasks())
            filer->CancelTask(entry.id); // all stop at once, then each is waited for
    }
    StopSubfolderProbeWorker(deadline);
    tasks.ReleaseAllBy(deadline);
    for (TavixCanvasFilerWidget* filer : filers)
        filer->ReleaseTasks(deadline);
    searchTaskId = 0;
    if (searchRefreshTimer != 0) {
        if (TavixCanvasApplicationBase* app = TavixCanvasApplicationBase::GetCurrent())
            app->StopTimer(searchRefreshTimer);
        searchRefreshTimer = 0;
    }
}

} // namespace TavixCanvas
