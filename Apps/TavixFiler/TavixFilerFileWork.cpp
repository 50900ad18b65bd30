// The program's file work, its rows of running tasks, its reports of failed
// items, and the window that shows it after the last main window closed.
#include "TavixFilerFileWork.h"

#include "TavixCanvas/FileOperations.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "TavixFilerLogic.h"
#include "TavixFilerUi.h"

namespace TavixFiler {

using namespace filer_ui;

// ----- the work

FilerFileWork::FilerFileWork(std::size_t mostOperations)
{
    tasks_->SetMostTasks(mostOperations);
    // The set is handed out through Tasks() as a shared pointer, so it can outlive this object.
    // The callback holds a bare this, which is why the destructor has to take it out again.
    tasks_->SetChangedCallback([this] { Changed(); });
}

// The order matters. Listeners go first, so nothing in the interface is called during teardown;
// then the set loses its callback into this object; only then are the tasks released.
FilerFileWork::~FilerFileWork()
{
    listeners_.clear();
    tasks_->SetChangedCallback({});
    tasks_->ReleaseAll();
}

std::uint64_t FilerFileWork::Start(std::string title, std::function<void(TaskContext&)> work, TaskDoneHandler done,
                                   const std::string& place)
{
    // An empty place means the work is tied to no folder and goes through the plain Start of the
    // set.
    if (!place.empty())
        return tasks_->StartOn(place, std::move(title), std::move(work), std::move(done));
    return tasks_->Start(std::move(title), std::move(work), std::move(done));
}

void FilerFileWork::Cancel(std::uint64_t id)
{
    // Only an id that is still running is marked. An unknown or already ended one falls through
    // without a change, so cancelled_ gathers no stale ids and the listeners are not woken.
    for (const TaskSet::Entry& entry : tasks_->Running()) {
        if (entry.id == id) {
            // Marked before the set is asked to stop, so that a listener called from then on
            // already finds the task gone from Running().
            cancelled_.insert(id);
            tasks_->Cancel(id);
            Changed();
            return;
        }
    }
}

void FilerFileWork::CancelAll()
{
    for (const TaskSet::Entry& entry : tasks_->Running())
        cancelled_.insert(entry.id);
    tasks_->CancelAll();
    Changed();
}

std::vector<TaskSet::Entry> FilerFileWork::Running() const
{
    // Cancelled tasks are filtered out here but still count for Idle(). This list can therefore be
    // empty while Idle() is false, and code that must wait for the work to end has to ask Idle().
    std::vector<TaskSet::Entry> running = tasks_->Running();
    running.erase(std::remove_if(running.begin(), running.end(),
                                 [this](const TaskSet::Entry& entry) { return cancelled_.count(entry.id) != 0; }),
                  running.end());
    return running;
}

void FilerFileWork::Ended(const FilerOperationOutcome& outcome)
{
    // Notices alone are enough for a report; an operation with neither leaves none. Report ids
    // only rise and are not used again after a dismissal, which FilerReportPane::Show relies on to
    // notice a new list.
    if (!outcome.failures.empty() || !outcome.notices.empty())
        reports_.push_back(Report{nextReport_++, outcome.title, outcome.failures, outcome.notices});
    Changed(&outcome);
}

void FilerFileWork::DismissReports()
{
    if (reports_.empty())
        return;
    reports_.clear();
    Changed();
}

std::uint64_t FilerFileWork::AddListener(Listener listener)
{
    // Ids start at 1, so a holder can keep 0 for "not registered", as FilerFinishWindow does with
    // listener_.
    listeners_.emplace_back(nextListener_, std::move(listener));
    return nextListener_++;
}

void FilerFileWork::RemoveListener(std::uint64_t id)
{
    listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                    [id](const auto& listener) { return listener.first == id; }),
                     listeners_.end());
}

void FilerFileWork::Changed(const FilerOperationOutcome* ended)
{
    // Tasks that ended are no longer cancelled ones.
    std::set<std::uint64_t> still;
    // Keeps only the marks whose task is still in the set, so cancelled_ cannot grow over a long
    // session.
    for (const TaskSet::Entry& entry : tasks_->Running()) {
        if (cancelled_.count(entry.id) != 0)
            still.insert(entry.id);
    }
    cancelled_ = std::move(still);
    // A listener may remove itself (or another) while it runs.
    const auto listeners = listeners_;
    // The round goes over a copy, which also keeps a listener's function alive when it removes
    // itself while running. One added during the round is first called at the next change.
    for (const auto& [id, listener] : listeners) {
        // A listener removed earlier in this same round is still in the copy. What it captured may
        // be gone by now, so the live list decides whether it is called.
        const bool present = std::any_of(listeners_.begin(), listeners_.end(),
                                         [id = id](const auto& entry) { return entry.first == id; });
        // Calling an empty std::function throws, so an empty listener is skipped.
        if (present && listener)
            listener(ended);
    }
}

// ----- rows of tasks

std::string DescribeTask(const TaskSet::Entry& entry)
{
    const TaskProgress& p = entry.progress;
    std::string text = p.what.empty() ? entry.title : entry.title + " - " + p.what;
    const std::string counts = DescribeWorkCounts({p.itemsDone, p.itemsTotal, p.bytesDone, p.bytesTotal});
    if (!counts.empty())
        text += "    " + counts;
    return text;
}

FilerTaskRows::FilerTaskRows(std::shared_ptr<TavixCanvasContainer> box, std::string prefix)
    : box_(std::move(box)), prefix_(std::move(prefix))
{ }

void FilerTaskRows::Show(const std::vector<Row>& rows)
{
    // A row is known by owner and task id together, since two owners may both have a task 1.
    std::vector<std::pair<const void*, std::uint64_t>> keys;
    for (const Row& row : rows)
        keys.emplace_back(row.owner, row.entry.id);
    // The same keys in the same order keep the elements, so ordinary progress only changes texts
    // and bars. The cancel function is taken only when the rows are built; a later one for the
    // same key is ignored and must do the same thing.
    if (keys != shown_) {
        shown_ = keys;
        texts_.clear();
        bars_.clear();
        box_->ClearChildren();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string n = std::to_string(i);
            auto line = MakeToolRow(prefix_ + "-" + n);
            line->SetPadding(2, 10, 2, 10);
            line->SetBackgroundColor(kPanelBackground);
            line->InvalidateLayout();
            auto text = MakeBarLabel(prefix_ + "-text-" + n, 0.0f, 22.0f, {});
            text->SetFlexGrow(1);
            text->SetFlexShrink(1);
            line->AddChild(text);
            auto bar = std::make_shared<TavixCanvasProgressBar>(prefix_ + "-bar-" + n, 0.0f, 0.0f, 200.0f, 8.0f);
            bar->SetFlexGrow(0);
            bar->SetFlexShrink(0);
            line->AddChild(bar);
            line->AddChild(MakeToolButton(prefix_ + "-cancel-" + n, "Cancel", "", 70, rows[i].cancel));
            box_->AddChild(line);
            texts_.push_back(text);
            bars_.push_back(bar);
        }
        box_->SetVisible(!rows.empty());
    }
    for (std::size_t i = 0; i < rows.size() && i < texts_.size(); ++i) {
        const TaskProgress& p = rows[i].entry.progress;
        texts_[i]->SetText(DescribeTask(rows[i].entry));
        // A negative fraction means that progress cannot be told: the bar is hidden and set to 0,
        // while the text still shows.
        const double fraction = WorkFraction({p.itemsDone, p.itemsTotal, p.bytesDone, p.bytesTotal});
        bars_[i]->SetVisible(fraction >= 0.0);
        bars_[i]->SetFraction(std::max(fraction, 0.0));
    }
}

// ----- reports of failed items

FilerReportPane::FilerReportPane(std::shared_ptr<TavixCanvasContainer> box, std::string prefix,
                                 std::function<void()> dismiss)
    : box_(std::move(box))
{
    box_->SetFlexDirection(2);
    box_->SetPadding(4, 10, 4, 10);
    box_->SetFlexGap(4);
    box_->SetBackgroundColor(kPanelBackground);
    auto heading = MakeToolRow(prefix + "-heading");
    heading->SetBackgroundColor(kPanelBackground);
    title_ = MakeBarLabel(prefix + "-title", 0.0f, 22.0f, {});
    title_->SetTextColor({170, 30, 30, 255});
    title_->SetFlexGrow(1);
    title_->SetFlexShrink(1);
    heading->AddChild(title_);
    heading->AddChild(MakeToolButton(prefix + "-dismiss", "Dismiss", "", 80, std::move(dismiss)));
    box_->AddChild(heading);
    items_ = std::make_shared<TavixCanvasTextArea>(prefix + "-items", 0.0f, 0.0f, 0.0f, 0.0f);
    items_->SetEditingMode(TextAreaEditingMode::ReadOnly);
    items_->SetAccessibleName("Failed items");
    items_->SetFontSize(9);
    items_->SetAlignSelf(4);
    items_->SetFlexShrink(0);
    box_->AddChild(items_);
    box_->SetVisible(false);
    // A screen reader meets the pane as a notification, named by its title.
    box_->SetNotificationRole();
    box_->SetAccessibleName("Problems");
}

// Every failed item of every report, under the title of its operation.
void FilerReportPane::Show(const std::vector<FilerFileWork::Report>& reports)
{
    // Reports are only appended or cleared all together, so count and last id identify the list.
    // If report 3 is dismissed and report 4 arrives before the next call, the count stays 1 but
    // the last id differs. The initial 0 and 0 match an empty list, as ids start at 1.
    const std::uint64_t last = reports.empty() ? 0 : reports.back().id;
    if (reports.size() == shownCount_ && last == shownLast_)
        return;
    shownCount_ = reports.size();
    shownLast_ = last;
    box_->SetVisible(!reports.empty());
    if (reports.empty())
        return;
    std::size_t failed = 0, notes = 0;
    std::string text;
    // One report's title is the heading; several each head their own items.
    const bool titled = reports.size() > 1;
    // The line break goes before each line but the first, so the text has no trailing break that
    // would count as an extra line below.
    const auto line = [&text](const char* indent, const std::string& what, const char* end) {
        if (!text.empty())
            text += '\n';
        text += indent;
        text += what;
        text += end;
    };
    for (const FilerFileWork::Report& report : reports) {
        failed += report.failures.size();
        notes += report.notices.size();
        if (titled)
            line("", report.title, ":");
        for (const std::string& failure : report.failures)
            line(titled ? "    " : "", failure, "");
        for (const std::string& notice : report.notices)
            line(titled ? "    " : "", notice, "");
    }
    // Failures take precedence in the heading: two failures and one notice read "2 items failed",
    // though the notice is still listed. Notes are counted only when nothing failed.
    const std::string count = failed > 0 ? std::to_string(failed) + (failed == 1 ? " item failed" : " items failed")
        : notes == 1                     ? std::string("1 note")
                                         : std::to_string(notes) + " notes";
    title_->SetText(reports.size() == 1 ? reports[0].title + ": " + count
                                        : count + " in " + std::to_string(reports.size()) + " operations");
    items_->SetText(text, false);
    title_->Announce(title_->GetText()); // heard as it comes, wherever the keyboard is
    // Up to eight lines show at once; more scroll. A long line (two paths)
    // wraps: counted as the lines it takes at about 140 characters each.
    constexpr std::size_t kLineChars = 140;
    std::size_t lines = 0;
    // The division rounds up: a line of 300 takes (300 + 139) / 140 = 3 rows, and an empty one is
    // raised to 1. For the last line find gives npos, cut to the text's size, so start moves past
    // the end and the loop stops.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines += std::max<std::size_t>(1, (end - start + kLineChars - 1) / kLineChars);
        start = end + 1;
    }
    // Three rows give 3 * 17 + 8 = 59 pixels; eight or more stay at 144.
    items_->SetHeight(CSSLayout::Dimension::Px(static_cast<float>(std::min<std::size_t>(lines, 8) * 17 + 8)));
}

// ----- after the last window

FilerFinishWindow::FilerFinishWindow(FilerFileWork& work) : work_(work)
{
    // Returning here leaves window null, so IsOpen() is false and the destructor has nothing to
    // undo.
    if (work_.Idle() && work_.Reports().empty())
        return;
    WindowConfig config;
    config.title = "TavixFiler";
    config.width = 560;
    config.height = 160;
    config.type = WindowType::Main;
    window = CreateWindow(config);
    if (!window || !window->IsCreated()) {
        window.reset();
        return;
    }
    window->GetRootContainer()->SetFlexDirection(2);
    window->GetRootContainer()->SetFlexAlignItems(3);
    window->SetBackgroundColor(kPanelBackground);
    auto heading = MakeBarLabel("tfl-finish-heading", 0.0f, 28.0f, "Finishing the file work of the closed window");
    heading->SetPadding(4, 10, 4, 10);
    heading->SetAlignSelf(4);
    window->AddChild(heading);
    auto rows = MakeLayoutBox("tfl-finish-tasks");
    rows->SetFlexDirection(2);
    rows->SetAlignSelf(4);
    window->AddChild(rows);
    rows_ = std::make_unique<FilerTaskRows>(rows, "tfl-finish-task");
    auto reports = MakeLayoutBox("tfl-finish-report");
    reports->SetAlignSelf(4);
    window->AddChild(reports);
    reports_ = std::make_unique<FilerReportPane>(reports, "tfl-finish-report", [this] { work_.DismissReports(); });
    // The listener and the callbacks hold this, so the object must stay where it is; its copy
    // operations are deleted.
    listener_ = work_.AddListener([this](const FilerOperationOutcome*) { Update(); });
    // Closing it stops the work; the program still waits for the clean-up.
    window->SetCloseCallback([this] {
        // Removed before CancelAll, which notifies the listeners: otherwise Update would run on a
        // window that is just closing. The zero keeps the destructor from removing it a second
        // time.
        work_.RemoveListener(listener_);
        listener_ = 0;
        work_.CancelAll();
    });
    // The window opens with its rows; work that ended meanwhile needs none.
    if (!Fill()) {
        // Reached, for example, when the tasks left are all cancelled: the work is not idle, yet
        // there is no row to show.
        work_.RemoveListener(listener_);
        listener_ = 0;
        window->SetCloseCallback({});
        window.reset();
        return;
    }
    window->Show();
}

FilerFinishWindow::~FilerFinishWindow()
{
    if (listener_ != 0)
        work_.RemoveListener(listener_);
    if (window && window->IsOpen()) {
        // Without its callback the window closes without cancelling the work, unlike when the user
        // closes it.
        window->SetCloseCallback({});
        window->Close();
    }
}

bool FilerFinishWindow::IsOpen() const
{
    return window && window->IsOpen();
}

bool FilerFinishWindow::Fill()
{
    std::vector<FilerTaskRows::Row> rows;
    // The id is captured by value because entry refers to the loop's element, while the button may
    // be pressed much later.
    for (const TaskSet::Entry& entry : work_.Running())
        rows.push_back({&work_, entry, [this, id = entry.id] { work_.Cancel(id); }});
    rows_->Show(rows);
    reports_->Show(work_.Reports());
    // Reports alone keep the window open after the last task, until they are dismissed.
    return !rows.empty() || !work_.Reports().empty();
}

void FilerFinishWindow::Update()
{
    if (!IsOpen())
        return;
    if (!Fill()) {
        // Nothing left to show: what was cancelled cleans up without a window.
        work_.RemoveListener(listener_);
        listener_ = 0;
        // Emptied before Close, so that closing by itself does not go through CancelAll and notify
        // the listeners again.
        window->SetCloseCallback({});
        window->Close();
    }
}

void WaitForFileWork(FilerFileWork& work)
{
    // TRUE makes each turn block until something is ready, so the wait does not spin. Running the
    // default context rather than sleeping lets its callbacks go on being dispatched meanwhile.
    while (!work.Idle())
        g_main_context_iteration(nullptr, TRUE);
    // Comes after the loop, because a task still running could leave further partial items to
    // remove.
    WaitForFileCleanup(600000); // cancelled copies' partial items, removed in the background
}

} // namespace TavixFiler
