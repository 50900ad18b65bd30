// The program's file work - paste, move, delete - and how it is shown. The
// work belongs to the application, not to a window: it goes on when the
// window closes, and the program ends only once it has (FinishFileWork).
// Every item that failed stays in a report until the user dismisses it.
#pragma once

#include "TavixFilerNamespace.h"
#include "TavixCanvas/FileBrowsingForward.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TavixCanvas/BackgroundTask.h"

namespace TavixFiler {

class FilerFileWork {
public:
    // At most this many operations run at once; one more is refused, and
    // the user is told so.
    static constexpr std::size_t kMostOperations = 64;
    explicit FilerFileWork(std::size_t mostOperations = kMostOperations);
    // Cancels what still runs and waits a short time (the program waits for
    // the work to end before it lets go: FinishFileWork).
    ~FilerFileWork();
    FilerFileWork(const FilerFileWork&) = delete;
    FilerFileWork& operator=(const FilerFileWork&) = delete;

    // The set the work runs in; the file lists are given it.
    const std::shared_ptr<TaskSet>& Tasks() const { return tasks_; }
    // Starts a task of the work; 0 when it could not start.
    // `place`: the folder the work is on (its mount's pool runs it).
    std::uint64_t Start(std::string title, std::function<void(TaskContext&)> work, TaskDoneHandler done = {},
                        const std::string& place = {});
    // Asks a task to stop. From then on it no longer shows as running: what a
    // stopped copy leaves behind is removed in the background.
    void Cancel(std::uint64_t id);
    void CancelAll();
    // The tasks running and not cancelled, in starting order.
    std::vector<TaskSet::Entry> Running() const;
    // True once every task has ended, cancelled ones included; the partial
    // item of a cancelled copy may still be being removed then, apart from
    // the tasks (WaitForFileCleanup; WaitForFileWork waits for both).
    bool Idle() const { return tasks_->Empty(); }

    // An operation with failed items, kept until it is dismissed.
    struct Report {
        std::uint64_t id = 0;
        std::string title;
        std::vector<std::string> failures;
        std::vector<std::string> notices; // told after the failures, counted apart
    };
    // An operation ended: its failures are kept as a report (when there are
    // any) and the listeners are told, with the outcome.
    void Ended(const FilerOperationOutcome& outcome);
    const std::vector<Report>& Reports() const { return reports_; }
    void DismissReports();

    // Runs on the UI thread whenever a task starts, moves on or ends, and
    // when the reports change; with the outcome when an operation ended.
    using Listener = std::function<void(const FilerOperationOutcome* ended)>;
    std::uint64_t AddListener(Listener listener);
    void RemoveListener(std::uint64_t id);

private:
    void Changed(const FilerOperationOutcome* ended = nullptr);

    std::shared_ptr<TaskSet> tasks_ = std::make_shared<TaskSet>();
    std::set<std::uint64_t> cancelled_;
    std::vector<Report> reports_;
    std::uint64_t nextReport_ = 1;
    std::vector<std::pair<std::uint64_t, Listener>> listeners_;
    std::uint64_t nextListener_ = 1;
};

// Rows of running tasks in a box: what, a bar, how far, and Cancel. Element
// ids: <prefix>-<row>, <prefix>-text-<row>, <prefix>-bar-<row>,
// <prefix>-cancel-<row>.
class FilerTaskRows {
public:
    struct Row {
        const void* owner = nullptr; // tasks of different owners may share ids
        TaskSet::Entry entry;
        std::function<void()> cancel;
    };
    FilerTaskRows(std::shared_ptr<TavixCanvasContainer> box, std::string prefix);
    // Rows are made again only when the tasks change; else their texts and
    // bars move on. The box is hidden while there is no row.
    void Show(const std::vector<Row>& rows);

private:
    std::shared_ptr<TavixCanvasContainer> box_;
    std::string prefix_;
    std::vector<std::pair<const void*, std::uint64_t>> shown_;
    std::vector<std::shared_ptr<TavixCanvasLabel>> texts_;
    std::vector<std::shared_ptr<TavixCanvasProgressBar>> bars_;
};

// The failures of the work's reports in a box: a heading, every failed item
// (scrolled when many) and Dismiss. Ids: <prefix>-title, <prefix>-items,
// <prefix>-dismiss. The box is hidden while there is no report.
class FilerReportPane {
public:
    FilerReportPane(std::shared_ptr<TavixCanvasContainer> box, std::string prefix, std::function<void()> dismiss);
    void Show(const std::vector<FilerFileWork::Report>& reports);

private:
    std::shared_ptr<TavixCanvasContainer> box_;
    std::shared_ptr<TavixCanvasLabel> title_;
    std::shared_ptr<TavixCanvasTextArea> items_;
    std::size_t shownCount_ = 0;
    std::uint64_t shownLast_ = 0;
};

// The text of a task's row: its title, what it does now and how far it is.
std::string DescribeTask(const TaskSet::Entry& entry);

// After the last window closed: a small window of its own shows the work
// still running (each task with its bar and Cancel), then the reports of
// failures until they are dismissed, and closes itself when nothing is left.
// Closing it cancels what runs. Opens only when there is something to show.
class FilerFinishWindow {
public:
    explicit FilerFinishWindow(FilerFileWork& work);
    ~FilerFinishWindow();
    FilerFinishWindow(const FilerFinishWindow&) = delete;
    FilerFinishWindow& operator=(const FilerFinishWindow&) = delete;
    bool IsOpen() const;

    std::shared_ptr<TavixCanvasWindowBase> window;

private:
    // Shows the running tasks and reports; false when there is none.
    bool Fill();
    void Update();

    FilerFileWork& work_;
    std::uint64_t listener_ = 0;
    std::unique_ptr<FilerTaskRows> rows_;
    std::unique_ptr<FilerReportPane> reports_;
};

// Runs the loop until the work has ended, the clean-up of cancelled tasks
// included, so that the process never ends with a partial item left.
void WaitForFileWork(FilerFileWork& work);

} // namespace TavixFiler
