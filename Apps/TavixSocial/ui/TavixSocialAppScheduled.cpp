// The TavixSocial controller's scheduled posts: post later, the history and
// scheduled lists, post again, and the removals of scheduled posts and
// pictures with their Undo.
#include "TavixSocialApp.h"

#include "TavixSocial/Publisher.h"

#include "TavixCanvas/StringUtil.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace TavixSocial {

namespace {

using namespace TavixCanvas;

constexpr int kHistoryLines = 6;
constexpr std::size_t kExcerptBytes = 60;
constexpr std::size_t kChipExcerptCharacters = 16;

// The first 60 bytes of `text`, ending on a whole character, and "…"; the
// whole text when it is short enough.
std::string Excerpt(const std::string& text)
{
    if (text.size() <= kExcerptBytes)
        return text;
    std::size_t cut = kExcerptBytes;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to a first
    // byte. If a three-byte character fills bytes 58 to 60, cut goes from 60 to 58 and the
    // character is left out whole. text[60] exists because shorter texts have already returned.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "…";
}

// What tells a scheduled post from another of its account and time on its
// chip: the start of its text on one line (16 characters and "…"), quoted, or
// the name of its first file when it has no text.
std::string ChipExcerpt(const PostDraft& draft)
{
    std::string line;
    std::size_t characters = 0;
    bool space = false; // white space seen after the last character taken
    bool cut = false;
    for (const char byte : draft.text) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // While the line is still empty the space is not noted, which drops leading white
            // space. A later run of blanks and line breaks becomes one pending space, added only
            // if another character follows.
            space = !line.empty();
            continue;
        }
        if ((c & 0xC0) != 0x80) { // the first byte of a character
            // A pending space is counted together with the character after it. With 15 characters
            // taken, a letter still fits (16), but a space and a letter would make 17 and end the
            // line. A text of exactly 16 characters gets no "…", as cut is set only when one more
            // is met.
            if (characters + (space ? 2 : 1) > kChipExcerptCharacters) {
                cut = true;
                break;
            }
            if (space)
                line += ' ';
            characters += space ? 2 : 1;
            space = false;
        }
        // Continuation bytes come straight here without being counted, so a character is taken
        // with all its bytes or not at all.
        line += byte;
    }
    // A text of white space only leaves the line empty and falls through to the file name, just as
    // no text does.
    if (!line.empty())
        return "“" + line + (cut ? "…”" : "”");
    return draft.media.empty() ? std::string() : MediaFileName(draft.media.front().path);
}

std::string FormatScheduledTime(std::int64_t scheduledAt)
{
    const std::time_t when = static_cast<std::time_t>(scheduledAt);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr)
        return "(time unknown)";
    char buffer[24];
    // The result looks like "24.12. 18:30", in local time and without the year. strftime returns 0
    // when the text does not fit, and the buffer must not be read then.
    if (std::strftime(buffer, sizeof buffer, "%d.%m. %H:%M", &local) == 0)
        return "(time unknown)";
    return buffer;
}

} // namespace

// "9" gives 9:00, "9:5" gives 9:05 and "09:30" gives 9:30. An empty text, ":30", "9:", "123" and
// "24:00" are refused. hour and minute are written only on success, so a refusal leaves the
// caller's values alone.
bool ReadTimeOfDay(const std::string& text, int& hour, int& minute)
{
    const std::string t = TavixCanvas::Trim(text, " \t");
    auto digits = [&](std::size_t from, std::size_t to, int& value) {
        // Refuses an empty part before subtracting, since the positions are unsigned. The limit of
        // two digits also refuses "9:30:00", whose part after the first colon is five characters
        // long.
        if (to <= from || to - from > 2)
            return false;
        value = 0;
        for (std::size_t i = from; i < to; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return false;
            value = value * 10 + (t[i] - '0');
        }
        return true;
    };
    const std::size_t colon = t.find(':');
    int h = 0;
    int m = 0;
    if (colon == std::string::npos) {
        if (!digits(0, t.size(), h))
            return false;
    } else if (!digits(0, colon, h) || !digits(colon + 1, t.size(), m)) {
        return false;
    }
    if (h > 23 || m > 59)
        return false;
    hour = h;
    minute = m;
    return true;
}

bool NextFullHour(std::int64_t now, TavixCanvas::TCDate& date, int& hour)
{
    const std::time_t current = static_cast<std::time_t>(now);
    std::tm local{};
    if (localtime_r(&current, &local) == nullptr)
        return false;
    // One hour on, cut to the hour; mktime carries 24:00 into the next day.
    local.tm_hour += 1;
    local.tm_min = 0;
    local.tm_sec = 0;
    // -1 lets mktime work out whether daylight saving time holds, as the next hour may lie on the
    // other side of a change.
    local.tm_isdst = -1;
    const std::time_t next = std::mktime(&local);
    // The time is read back so that the date and hour shown are normalised ones: 23:40 on 31
    // December becomes hour 24, which comes back as 0:00 on 1 January of the next year.
    std::tm shown{};
    if (next == static_cast<std::time_t>(-1) || localtime_r(&next, &shown) == nullptr)
        return false;
    // std::tm counts years from 1900 and months from 0.
    date = {shown.tm_year + 1900, shown.tm_mon + 1, shown.tm_mday};
    hour = shown.tm_hour;
    return true;
}

// ----- post later

void TavixSocialApp::HandlePostLater()
{
    const PostDraft draft = view.CollectDraft();
    const std::vector<std::string> ids = view.SelectedAccountIds();
    if (draft.text.empty() && draft.media.empty()) {
        TavixCanvasDialogManager::ShowInformation("Write something first.", "Nothing to schedule", {}, window.get());
        return;
    }
    if (ids.empty()) {
        TavixCanvasDialogManager::ShowInformation("Select at least one account.", "Nothing to schedule", {},
                                                  window.get());
        return;
    }
    ShowPostLaterDialog(draft, ids);
}

// The dialog keeps its own copies of the draft and the account ids, so what is scheduled is what
// the view held when the dialog opened. Schedule checks the time and stores it in accepted; the
// dialog's result handler then queues the posts.
void TavixSocialApp::ShowPostLaterDialog(const PostDraft& draft, const std::vector<std::string>& accountIds)
{
    auto dialog = MakeProgramDialog("Post later", 400, 220);

    TCDate presetDate;
    int presetHour = 0;
    // wallClock, when set, stands in for the system clock. ReadPostLaterTime makes the same
    // choice, so the preset and the check agree on what the present is.
    const bool preset = NextFullHour(wallClock ? wallClock() : SystemNow(), presetDate, presetHour);

    auto row = MakeFlexBox("plRow", 0, 0, 0, 32, 0, 8, 2);
    row->SetAlignSelf(4);
    auto date = std::make_shared<TavixCanvasDatePicker>("plDate", 0, 0, 180, 28);
    auto time = std::make_shared<TavixCanvasTextInput>("plTime", 0, 0, 90, 28);
    if (preset) {
        date->SetSelectedDate(presetDate, false);
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d", presetHour, 0);
        time->SetText(text);
    }
    date->SetAccessibleName("Date");
    time->SetAccessibleName("Time");
    row->AddChild(date);
    row->AddChild(time);
    dialog->AddChild(row);

    auto hint = std::make_shared<TavixCanvasLabel>(
        "plHint", 0, 0, 360, 40, "The post goes out when TavixSocial is running at (or after) this local time.");
    hint->SetWrap(TextWrap::Word);
    dialog->AddChild(hint);

    // A refused time keeps the dialog open, with the reason under the fields.
    auto error = std::make_shared<TavixCanvasLabel>("plError", 0, 0, 360, 20, "");
    error->SetWrap(TextWrap::Word);
    error->SetTextColor(Color{176, 0, 32, 255});
    // Shared between the Schedule button, which sets it, and the result handler, which reads it.
    // The value -1 means that no time has been accepted.
    auto accepted = std::make_shared<std::int64_t>(-1);
    auto buttons = MakeFlexBox("plButtons", 0, 0, 0, 36, 0, 10, 2);
    buttons->AddStretchSpacer(1);
    // The buttons live inside the dialog, so they hold it weakly.
    std::weak_ptr<TavixCanvasUIElement> weak = dialog->weak_from_this();
    auto schedule = std::make_shared<TavixCanvasButton>("plSchedule", 0, 0, 110, 28, "Schedule");
    schedule->onClick = [this, weak, date, time, error, accepted, alive = std::weak_ptr<int>(alive_)] {
        auto d = std::static_pointer_cast<TavixCanvasModalDialog>(weak.lock());
        if (!d || !alive.lock())
            return;
        std::int64_t when = 0;
        std::string refusal;
        if (!ReadPostLaterTime(date->GetSelectedDate(), time->GetText(), when, refusal)) {
            error->SetText(refusal);
            // The label joins the dialog at the first refusal. Later ones find that it has a
            // parent and change its text only.
            if (!error->GetParentElement())
                d->InsertChild(1, error);
            // Heard as GTK's fields tell it: the time is invalid, the reason
            // its error message; the keyboard goes where it is mended.
            time->SetInvalid(error.get());
            time->Focus();
            return;
        }
        *accepted = when;
        // The accepted time must be stored before this call, since closing leads to the result
        // handler that reads it.
        d->CloseDialog(DialogResult::OK);
    };
    auto cancel = std::make_shared<TavixCanvasButton>("plCancel", 0, 0, 80, 28, "Cancel");
    cancel->onClick = [weak] {
        if (auto d = std::static_pointer_cast<TavixCanvasModalDialog>(weak.lock()))
            d->CloseDialog(DialogResult::Cancel);
    };
    buttons->AddChild(schedule);
    buttons->AddChild(cancel);
    dialog->AddChild(buttons);

    std::weak_ptr<int> alive = alive_;
    TavixCanvasDialogManager::ShowDialog(
        dialog,
        [this, alive, accepted, draft, accountIds](DialogResult result) {
            // A dialog closed with OK by some way other than the Schedule button leaves accepted
            // at -1, and nothing is scheduled then.
            if (result != DialogResult::OK || *accepted < 0 || !alive.lock())
                return;
            ScheduleDraft(draft, accountIds, *accepted);
        },
        window.get());
    // The accepting key runs the button's own handler, so a time entered by keyboard goes through
    // the same checks and the same refusal.
    BindDialogKeys(
        *dialog, [schedule] { schedule->onClick(); },
        [weak] {
            if (auto d = std::static_pointer_cast<TavixCanvasModalDialog>(weak.lock()))
                d->CloseDialog(DialogResult::Cancel);
        });
}

bool TavixSocialApp::ReadPostLaterTime(const TCDate& date, const std::string& timeText, std::int64_t& scheduledAt,
                                       std::string& refusal) const
{
    int hour = 0;
    int minute = 0;
    // One value marks both kinds of failure: it stays -1 when the text cannot be read, and mktime
    // returns -1 for a time it cannot represent. The test below then needs no second flag.
    std::time_t when = static_cast<std::time_t>(-1);
    if (ReadTimeOfDay(timeText, hour, minute)) {
        std::tm local{};
        local.tm_sec = 0;
        local.tm_min = minute;
        local.tm_hour = hour;
        local.tm_mday = date.day;
        local.tm_mon = date.month - 1;
        local.tm_year = date.year - 1900;
        // Leaves the choice between standard and daylight saving time on that date to mktime.
        local.tm_isdst = -1;
        when = std::mktime(&local);
    }
    if (when == static_cast<std::time_t>(-1)) {
        refusal = "That date/time could not be understood.";
        return false;
    }
    scheduledAt = static_cast<std::int64_t>(when);
    // The present second counts as passed too. scheduledAt is already written at this point, so
    // the caller must go by the return value and not by the number.
    if (scheduledAt <= (wallClock ? wallClock() : SystemNow())) {
        refusal = "That time has already passed. Choose a later time.";
        return false;
    }
    return true;
}

// Makes one outbox entry for each selected account that is still listed. If one cannot be stored,
// those already stored are removed again, and the draft in the view is cleared only when every
// entry went in.
void TavixSocialApp::ScheduleDraft(const PostDraft& draft, const std::vector<std::string>& accountIds,
                                   std::int64_t scheduledAt)
{
    std::vector<OutboxEntry> stored;
    std::string failure;
    for (const std::string& id : accountIds) {
        for (const Account& account : accounts) {
            // After the first failure the loops run on without storing anything more, so failure
            // keeps the reason that stopped the run.
            if (account.id != id || !failure.empty())
                continue;
            OutboxEntry entry;
            entry.id = 0;
            entry.accountId = account.id;
            entry.network = account.network;
            entry.draft = draft;
            entry.scheduledAt = scheduledAt;
            entry.attempts = 0;
            entry.lastError.clear();
            // Each entry gets its own random publish key from the store.
            entry.draft.publishKey.clear();
            // The entry goes in with id 0 and is copied into stored after the call, because the
            // rollback below removes it by entry.id.
            const TavixDbResult result = store.EnqueuePost(entry);
            if (result.ok)
                stored.push_back(entry);
            else
                failure = result.message.empty() ? "the store refused it" : result.message;
        }
    }
    // stored can be empty without a failure when none of the ids matches a listed account. The
    // message below tells this apart by the empty failure text.
    if (!failure.empty() || stored.empty()) {
        // All or nothing: the draft stays for another try. What cannot be taken
        // back is said, and its chips stay in the list.
        std::string left;
        std::string removalError;
        std::size_t leftCount = 0;
        for (const OutboxEntry& entry : stored) {
            const TavixDbResult removed = store.RemoveOutbox(entry.id);
            if (removed.ok)
                continue;
            ++leftCount;
            left += (left.empty() ? "" : ", ") + AccountLabel(entry.accountId);
            removalError = removed.message;
        }
        // Refreshed before the message, which refers the user to the chips that are left.
        RefreshScheduled();
        std::string message = failure.empty() ? "None of the selected accounts is connected any more."
                                              : "The post could not be scheduled: " + failure;
        // One entry left reads "One entry could not be taken back and stays scheduled", two read
        // "2 entries could not be taken back and stay scheduled". The reason given is that of the
        // last removal that failed.
        if (leftCount > 0)
            message += "\n" + std::string(leftCount == 1 ? "One entry" : std::to_string(leftCount) + " entries") +
                " could not be taken back and " + (leftCount == 1 ? "stays" : "stay") + " scheduled (" + left +
                "): " + removalError + "\nClose " + (leftCount == 1 ? "its chip" : "their chips") +
                " under “Scheduled” before trying again.";
        TavixCanvasDialogManager::ShowError(message, "Post later", {}, window.get());
        return;
    }
    // As after a publish, the view is cleared before SaveDraft collects from it, and the Undo of
    // pictures from the old draft goes with it.
    view.ClearAfterPost();
    ForgetPictureRemovals();
    SaveDraft();
    RefreshScheduled();
    view.scheduledRow->Announce("Post scheduled for " + FormatScheduledTime(scheduledAt));
}

// ----- history and scheduled lists

void TavixSocialApp::RefreshHistory()
{
    std::vector<HistoryEntry> entries;
    store.ListHistory("", kHistoryLines, entries);
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const HistoryEntry& entry : entries) {
        const std::string label = AccountLabel(entry.accountId);
        if (entry.succeeded) {
            // A successful line shows the start of the text and the link if there is one; a failed
            // one shows the error in their place.
            std::string line = "✓  " + label + " — “" + Excerpt(entry.text) + "”";
            if (!entry.url.empty())
                line += "  " + entry.url;
            lines.push_back(std::move(line));
        } else {
            lines.push_back("✗  " + label + " — " + entry.error);
        }
    }
    view.SetHistoryLines(lines);
}

void TavixSocialApp::RefreshScheduled()
{
    std::vector<OutboxEntry> entries;
    store.ListOutbox(entries);
    std::vector<ComposeView::ScheduledItem> items;
    items.reserve(entries.size());
    for (const OutboxEntry& entry : entries) {
        // The parts are joined in a fixed order, for example: account · 24.12. 18:30 · “Hello” ·
        // retry 2. The excerpt, the retry count and the state are added only where they apply.
        std::string line = AccountLabel(entry.accountId) + " · " + FormatScheduledTime(entry.scheduledAt);
        if (const std::string excerpt = ChipExcerpt(entry.draft); !excerpt.empty())
            line += " · " + excerpt;
        if (entry.attempts > 0)
            line += " · retry " + std::to_string(entry.attempts);
        const bool unsure = entry.state == OutboxState::MayHavePosted;
        if (unsure) {
            // The account's present network is preferred, and the one stored in the entry serves
            // when the account is no longer listed.
            SocialNetwork network = entry.network;
            for (const Account& account : accounts) {
                if (account.id == entry.accountId) {
                    network = account.network;
                    break;
                }
            }
            // The entry's error says why; one stored without it gets the text alone.
            line += " · " + (IsMayHavePostedText(entry.lastError) ? entry.lastError : MayHavePostedText(network, ""));
        } else if (entry.state == OutboxState::Sending) {
            line += " · sending…";
        }
        // unsure goes along with the text, so the view can treat a post that may already be out
        // differently from one still waiting.
        items.push_back({entry.id, std::move(line), unsure});
    }
    view.SetScheduled(items);
}

void TavixSocialApp::HandlePostAgain(std::int64_t outboxId)
{
    bool changed = false;
    // The entry is queued with the present time as its due time, so the flush below can take it at
    // once.
    const TavixDbResult result = store.RequeueOutbox(outboxId, wallClock ? wallClock() : SystemNow(), changed);
    // Done before the result is looked at, so the list shows what the store holds after a failure
    // as well.
    RefreshScheduled();
    if (!result.ok) {
        TavixCanvasDialogManager::ShowError("The post could not be queued again: " + result.message, "Post again", {},
                                            window.get());
        return;
    }
    // Without a change there is nothing new to send. FlushOutbox itself does nothing while a
    // publish run or another flush is going on.
    if (changed)
        FlushOutbox();
}

// ----- removing a scheduled post, and its Undo

void TavixSocialApp::RemoveScheduled(std::int64_t outboxId)
{
    // The entry is read before it is deleted, because Undo needs all of it and the store no longer
    // has it afterwards.
    std::vector<OutboxEntry> entries;
    store.ListOutbox(entries);
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const OutboxEntry& e) { return e.id == outboxId; });
    const TavixDbResult result = store.RemoveOutbox(outboxId);
    // Undo is offered only for an entry that was really removed and whose content is known;
    // otherwise the stack of removals stays as it was.
    if (result.ok && found != entries.end())
        removed_.push_back({*found, {}, 0});
    RefreshScheduled();
    ShowUndoOfLastRemoval();
    if (!result.ok)
        TavixCanvasDialogManager::ShowError("The scheduled post could not be removed: " + result.message, "Scheduled",
                                            {}, window.get());
}

void TavixSocialApp::RemovedPicture(const std::string& path, std::size_t index)
{
    // No scheduled entry marks this removal as a picture. The index is kept so that Undo can put
    // it back in its old place.
    removed_.push_back({std::nullopt, path, index});
    ShowUndoOfLastRemoval();
}

void TavixSocialApp::ForgetPictureRemovals()
{
    // Scheduled posts do not depend on the draft, so their removals can still be undone and keep
    // their order on the stack.
    std::erase_if(removed_, [](const Removal& r) { return !r.scheduled; });
    ShowUndoOfLastRemoval();
}

// The offer describes the newest removal, the one UndoRemoval takes next, so this has to be called
// after each change to removed_.
void TavixSocialApp::ShowUndoOfLastRemoval()
{
    if (removed_.empty()) {
        view.ShowUndo("");
    } else if (const Removal& last = removed_.back(); !last.scheduled) {
        view.ShowUndo("Removed picture: " + MediaFileName(last.picture));
    } else {
        const OutboxEntry& entry = *last.scheduled;
        std::string text = "Removed: " + AccountLabel(entry.accountId) + " · " + FormatScheduledTime(entry.scheduledAt);
        if (const std::string excerpt = ChipExcerpt(entry.draft); !excerpt.empty())
            text += " · " + excerpt;
        view.ShowUndo(text);
    }
    commands_->Refresh();
}

TavixDbResult TavixSocialApp::RestoreScheduled(OutboxEntry& entry)
{
    // Whole, in one transaction, under its old id where that is free: a
    // flush never sees it half back.
    return store.RestoreOutbox(entry);
}

bool TavixSocialApp::UndoRemoval()
{
    if (removed_.empty())
        return false;
    // A copy, not a reference: pop_back destroys the element, while its path, index and entry are
    // still used after it.
    Removal last = removed_.back();
    if (!last.scheduled) {
        removed_.pop_back();
        view.InsertMedia(last.picture, last.pictureIndex);
        ShowUndoOfLastRemoval();
        return true;
    }
    // The removal leaves the stack only after the restore has succeeded, so a failed Undo can be
    // tried again.
    const TavixDbResult result = RestoreScheduled(*last.scheduled);
    if (!result.ok) {
        TavixCanvasDialogManager::ShowError("The scheduled post could not be brought back: " + result.message, "Undo",
                                            {}, window.get());
        return false;
    }
    removed_.pop_back();
    // The list is rebuilt before the focus call, as the chip to be focused has to be there first.
    // The id is read from the restored entry, which RestoreScheduled takes by reference because
    // the old id may no longer be free.
    RefreshScheduled();
    ShowUndoOfLastRemoval();
    view.FocusScheduled(last.scheduled->id);
    view.scheduledRow->Announce("Scheduled post back: " + AccountLabel(last.scheduled->accountId) + " · " +
                                FormatScheduledTime(last.scheduled->scheduledAt));
    return true;
}

} // namespace TavixSocial
