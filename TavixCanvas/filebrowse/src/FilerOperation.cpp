// The tasks behind paste and delete, as both the file list and the program
// start them.
#include <memory>
#include <utility>

#include "TavixCanvas/FileTrash.h"
#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/FilerWidget.h"

namespace TavixCanvas {

namespace {

// Only a count of 1 takes the singular, so an empty list reads "0 items".
std::string CountOf(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The last part of a path, or the path itself when it has none ("/").
std::string ShownName(const std::string& path)
{
    const std::string_view name = FileNameOfPath(path);
    return name.empty() ? path : std::string(name);
}

} // namespace

// Turns the state left by the work into the final outcome. The collector runs first because it
// assigns the lists rather than adding to them: a "stopped by an error" line put in earlier would
// be overwritten. The reference returned is to the operation's own member.
FilerOperationOutcome& FilerOperation::Finish(TaskEnd end, const std::string& failure)
{
    if (collect)
        collect(outcome);
    if (end == TaskEnd::Failed)
        outcome.failures.insert(outcome.failures.begin(), "stopped by an error: " + failure);
    // A cancel that the work noted itself is kept, whatever end the task reports.
    outcome.cancelled = outcome.cancelled || end == TaskEnd::Cancelled;
    return outcome;
}

FilerOperation PasteOperation(std::vector<std::string> files, const std::string& target, bool cut)
{
    const std::string verb = cut ? "Moving " : "Copying ";
    // Shared by the two closures below: the work fills it and the collector copies it into the
    // outcome, so it lives as long as either closure.
    auto result = std::make_shared<PasteResult>();
    FilerOperation paste;
    // The count is read here, before the list is moved into the closure.
    paste.outcome.title = verb + CountOf(files.size(), "item", "items") + " to " + ShownName(target);
    paste.outcome.folder = target;
    paste.work = [files = std::move(files), target, cut, verb, result](TaskContext& ctx) {
        FileOperationHooks hooks;
        hooks.cancelled = ctx.CancelCheck();
        hooks.progress = [&ctx, &verb](const FileOperationProgress& p) {
            ctx.Report(TaskProgress{verb + ShownName(p.current), p.itemsDone, p.itemsTotal, p.bytesDone, p.bytesTotal});
        };
        *result = PasteFileSystemEntries(files, target, cut, hooks);
    };
    paste.collect = [result](FilerOperationOutcome& outcome) {
        outcome.done = result->created;
        outcome.failures = result->errors;
        // Special entries that were skipped are listed as failures, after the real errors.
        outcome.failures.insert(outcome.failures.end(), result->skippedSpecial.begin(), result->skippedSpecial.end());
        outcome.notices = result->notices;
        outcome.cancelled = result->cancelled;
    };
    return paste;
}

// Removes the entries one by one, deleting them or moving them to the trash. An entry that fails
// is noted and the loop goes on; a cancel ends it, and what was removed until then is still
// reported.
FilerOperation RemoveOperation(std::vector<FilerEntry> items, bool permanent, std::string folder)
{
    struct Removal {
        std::vector<std::string> removed;
        std::vector<std::string> errors;
        bool cancelled = false;
    };
    auto removal = std::make_shared<Removal>();
    FilerOperation remove;
    remove.outcome.title = (permanent ? "Deleting " : "Moving ") + CountOf(items.size(), "item", "items") +
        (permanent ? "" : " to the trash");
    remove.outcome.folder = std::move(folder);
    remove.work = [items = std::move(items), permanent, removal](TaskContext& ctx) {
        std::int64_t done = 0;
        for (const FilerEntry& entry : items) {
            if (ctx.IsCancelled()) {
                removal->cancelled = true;
                break;
            }
            // The count is of entries dealt with before this one: three items report 0, 1 and 2 of
            // 3. No bytes are counted.
            ctx.Report(TaskProgress{(permanent ? "Deleting " : "Moving to the trash: ") + entry.name, done,
                                    static_cast<std::int64_t>(items.size()), 0, 0});
            if (permanent) {
                const DeleteResult deleted = DeletePermanently(entry.path, ctx.CancelCheck());
                // Each entry that stays, named from the given one down.
                for (const FileOperationFailure& failure : deleted.failures) {
                    // With the entry "/a/docs" and a failure at "/a/docs/x/y", this is "/x/y" and
                    // the message names "docs/x/y". A failure at the entry itself adds nothing.
                    const std::string below =
                        failure.path.size() > entry.path.size() ? failure.path.substr(entry.path.size()) : "";
                    removal->errors.push_back("cannot delete \"" + entry.name + below + "\": " + failure.reason);
                }
                // Tested before the cancel, so an entry that went whole counts as removed. One
                // left in part without a cancel is only in the errors.
                if (deleted.Whole()) {
                    removal->removed.push_back(entry.path);
                } else if (deleted.cancelled) {
                    removal->cancelled = true;
                    break;
                }
            } else if (std::string error; MoveToTrash(entry.path, &error)) {
                removal->removed.push_back(entry.path);
            } else {
                removal->errors.push_back("cannot move \"" + entry.name + "\" to the trash: " + error);
            }
            // Failed entries count too, since this measures progress and not success.
            ++done;
        }
    };
    remove.collect = [removal](FilerOperationOutcome& outcome) {
        outcome.done = removal->removed;
        outcome.failures = removal->errors;
        outcome.cancelled = removal->cancelled;
    };
    return remove;
}

} // namespace TavixCanvas
