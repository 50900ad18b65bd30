// The compose screen of the main window: the post text, the target accounts
// with their counters and the adaptation warnings, the media chips, the Post and
// Post later buttons, the scheduled chips and the recent history lines.
//
// The view owns its widgets and the editing state and knows nothing of the
// store, the vault or the publisher: user requests leave through the five
// callbacks, data comes in through the Set* operations. UI thread only.
#pragma once

#include "TavixSocial/SocialTypes.h"

#include "TavixCanvas/TavixCanvasUI.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TavixSocial {

class ComposeView {
public:
    // One target account: its check box and its counter badge.
    struct TargetRow {
        Account account;
        SocialCapabilities capabilities;
        std::shared_ptr<TavixCanvas::TavixCanvasCheckbox> checkbox;
        std::shared_ptr<TavixCanvas::TavixCanvasBadge> badge;
    };

    // One queued post as the scheduled row shows it.
    struct ScheduledItem {
        std::int64_t outboxId = 0;
        std::string label;
        // The entry may already be on its network: a "Post again" button
        // follows its chip (closing the chip dismisses it).
        bool mayHavePosted = false;
    };

    ComposeView() = default;
    // Handlers capture the view's address.
    ComposeView(const ComposeView&) = delete;
    ComposeView& operator=(const ComposeView&) = delete;

    std::function<void()> onAddMedia;
    std::function<void()> onAddAccount;
    std::function<void()> onPost;
    std::function<void()> onPostLater;
    std::function<void(std::int64_t)> onCancelScheduled;
    // "Post again" of an entry that may have been posted; the outbox id.
    std::function<void(std::int64_t)> onPostAgain;

    std::shared_ptr<TavixCanvas::TavixCanvasContainer> root;
    std::shared_ptr<TavixCanvas::TavixCanvasTextArea> textArea;
    std::shared_ptr<TavixCanvas::TavixCanvasLabel> warningsLabel;
    std::shared_ptr<TavixCanvas::TavixCanvasContainer> mediaRow;
    std::shared_ptr<TavixCanvas::TavixCanvasContainer> targetsBox;
    std::shared_ptr<TavixCanvas::TavixCanvasContainer> scheduledRow;
    std::shared_ptr<TavixCanvas::TavixCanvasContainer> historyBox;
    std::shared_ptr<TavixCanvas::TavixCanvasButton> postButton;
    // The in-window notification after a scheduled post was removed: what
    // went, "Undo" (the controller binds its command) and "×" (dismiss).
    // Hidden while there is nothing to undo.
    std::shared_ptr<TavixCanvas::TavixCanvasContainer> undoBar;
    std::shared_ptr<TavixCanvas::TavixCanvasLabel> undoLabel;
    std::shared_ptr<TavixCanvas::TavixCanvasButton> undoButton;
    std::vector<TargetRow> targets;
    std::vector<std::string> mediaPaths;
    // The type each attached file's content shows, by path, once known: a
    // checked network that refuses it shows why among the warnings.
    std::map<std::string, std::string> mediaTypes;
    // Their sizes in bytes, read with the type.
    std::map<std::string, std::int64_t> mediaSizes;
    // Each file attached (AddMedia, RestoreDraft) whose type is not known yet:
    // the controller reads it off the UI thread and hands it to SetMediaType.
    std::function<void(const std::string& path)> onMediaAdded;
    // A picture's chip was closed: the path and the place it had.
    std::function<void(const std::string& path, std::size_t index)> onMediaRemoved;

    // Creates the widget tree ("composeView" and its children).
    std::shared_ptr<TavixCanvas::TavixCanvasContainer> Build();
    // Text as typed, one attachment per media path, visibility "public".
    PostDraft CollectDraft() const;
    // Post button disabled with "Posting…" while busy.
    void SetBusy(bool busy);
    // Empties text and media, then refreshes chips and counters.
    void ClearAfterPost();
    // Puts a draft (text and media paths) into the composer.
    void RestoreDraft(const PostDraft& draft);

    // One row per account that has a connector. An account that already had a
    // row keeps its check box's state; a new one comes checked.
    void SetAccounts(const std::vector<Account>& accounts);
    // Badges of every row, warnings of the checked rows.
    void UpdateCounters();
    // Ids of the checked rows, in row order.
    std::vector<std::string> SelectedAccountIds() const;

    void SetHistoryLines(const std::vector<std::string>& lines);
    void SetScheduled(const std::vector<ScheduledItem>& items);

    void AddMedia(const std::string& path);
    // Puts a removed picture back at `index` (or last), the keyboard on its chip.
    void InsertMedia(const std::string& path, std::size_t index);
    void RebuildMediaChips();
    // The type `path`'s content shows (lower case) and its size (-1: not
    // known), then the warnings again.
    void SetMediaType(const std::string& path, const std::string& type, std::int64_t size = -1);

    // Shows the notification with `text`, or hides it ("").
    void ShowUndo(const std::string& text);
    // The keyboard to the chip of `row` at `index`, else the one before it,
    // else the notice's Undo while it is offered, else the post text: where
    // the user goes on after a chip went.
    void FocusChipNear(TavixCanvas::TavixCanvasContainer& row, std::size_t index);
    // The keyboard to the scheduled chip of this entry (false when none shows).
    bool FocusScheduled(std::int64_t outboxId);

private:
    // onMediaAdded for a path whose type is not known.
    void AskMediaType(const std::string& path);
    void BuildLowerBand();
    void BuildUndoBar(TavixCanvas::TavixCanvasContainer& band);
    std::vector<std::int64_t> scheduledIds_; // of the chips shown, in order
};

// The last path component of a media path ("" when it ends with '/').
std::string MediaFileName(const std::string& path);

// A container laid out as a flex box: direction 0 row or 2 column, the gap,
// and the align-items value (2 centre, 3 stretch).
std::shared_ptr<TavixCanvas::TavixCanvasContainer> MakeFlexBox(const std::string& id, float x, float y, float width,
                                                               float height, int direction, float gap, int alignItems);

} // namespace TavixSocial
