// The compose screen: widget tree, draft, busy state, target rows with their
// counters and warnings, media chips, scheduled chips and history lines.
#include "TavixSocialComposeView.h"

#include "TavixSocial/ConnectorFactory.h"
#include "TavixSocial/ConnectorSupport.h"

#include "TavixSocial/Adaptation.h"

namespace TavixSocial {

namespace {

using namespace TavixCanvas;

// Values for the plain int parameters of the flex setters. Stretch is 3 for align-items but 4 for
// align-self, so the two constants are not interchangeable.
constexpr int kRow = 0;
constexpr int kColumn = 2;
constexpr int kAlignStart = 0;
constexpr int kAlignCentre = 2;
constexpr int kAlignStretch = 3;
constexpr int kSelfStretch = 4;
// Down to 20 px above the window's bottom: the history box's 130 px fit
// under one line of scheduled chips.
constexpr float kRootHeight = 640;

// A button whose click runs `callback` as it is set at click time.
std::shared_ptr<TavixCanvasButton> CallbackButton(const std::string& id, float x, float y, float width, float height,
                                                  const std::string& text, const std::function<void()>* callback)
{
    // The button keeps a pointer to the caller's std::function, not a copy, so a handler assigned
    // or replaced after Build() still takes effect and an empty one makes the click do nothing.
    // The std::function must therefore stay at its address as long as the button can be clicked;
    // here the pointers are to ComposeView members.
    auto button = std::make_shared<TavixCanvasButton>(id, x, y, width, height, text);
    button->onClick = [callback] {
        if (*callback)
            (*callback)();
    };
    return button;
}

// The limit a row counts against: the caption limit once media are attached.
std::int32_t EffectiveLimit(const SocialCapabilities& caps, bool hasMedia)
{
    // A caption limit of 0 or less falls back to the text limit. With a text limit of 500 and a
    // caption limit of 200, a post with media counts against 200; with a caption limit of 0 it
    // still counts against 500.
    return hasMedia && caps.maxCaptionPoints > 0 ? caps.maxCaptionPoints : caps.maxTextPoints;
}

} // namespace

std::shared_ptr<TavixCanvasContainer> MakeFlexBox(const std::string& id, float x, float y, float width, float height,
                                                  int direction, float gap, int alignItems)
{
    auto box = std::make_shared<TavixCanvasContainer>(id, x, y, width, height);
    box->SetFlexDirection(direction);
    box->SetFlexGap(gap);
    box->SetFlexAlignItems(alignItems);
    return box;
}

std::string MediaFileName(const std::string& path)
{
    // Only '/' separates components: "a/b.png" gives "b.png", and a path without a slash comes
    // back whole, backslashes included.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Has to run before any data is handed in: SetAccounts, SetScheduled and SetHistoryLines return at
// once while their containers are null, and what they were given is not kept for later.
std::shared_ptr<TavixCanvasContainer> ComposeView::Build()
{
    root = std::make_shared<TavixCanvasContainer>("composeView", 0, 40, 980, kRootHeight);

    auto prompt = std::make_shared<TavixCanvasLabel>("cvPrompt", 12, 4, 300, 22, "What's happening?");
    root->AddChild(prompt);

    textArea = std::make_shared<TavixCanvasTextArea>("cvText", 12, 28, 600, 240);
    textArea->SetLabelledBy(*prompt);
    textArea->SetEditingMode(TextAreaEditingMode::PlainText);
    textArea->onTextChanged = [this](const std::string&) { UpdateCounters(); };
    root->AddChild(textArea);

    // Ends at y 330, 6 px above the 336 where the lower band begins. Its height is fixed, so more
    // warnings do not move the Post buttons.
    warningsLabel = std::make_shared<TavixCanvasLabel>("cvWarnings", 12, 274, 600, 56);
    warningsLabel->SetWrap(TextWrap::Word);
    root->AddChild(warningsLabel);

    root->AddChild(std::make_shared<TavixCanvasLabel>("cvTargetsLabel", 640, 4, 200, 22, "Post to"));

    targetsBox = MakeFlexBox("cvTargets", 640, 28, 330, 240, kColumn, 6, kAlignStretch);
    root->AddChild(targetsBox);

    root->AddChild(CallbackButton("cvAddAccount", 640, 274, 150, 28, "Add account…", &onAddAccount));

    BuildLowerBand();
    return root;
}

// The pictures, the Post buttons, the scheduled chips and the history run
// down from y 336 in the root's own flow (the elements above are placed at
// their offsets, out of it): chips that need more than one line wrap,
// pushing what follows down; the history gives up its oldest lines.
void ComposeView::BuildLowerBand()
{
    // With one line of chips in each row the column fills the root exactly: 336 of padding, 28 +
    // 16 for the pictures, 34 + 10 for the buttons, 22 + 2 for a heading, 30 + 8 for the scheduled
    // chips, 22 + 2 for the second heading and 130 of history make 640. A change to one of these
    // numbers, or to kRootHeight, needs the sum done again.
    root->SetFlexDirection(kColumn);
    root->SetFlexAlignItems(kAlignStart);
    root->SetPadding(336, 0, 0, 12);

    auto mediaBand = MakeFlexBox("cvMediaBand", 0, 0, 950, 0, kRow, 8, kAlignStart);
    mediaBand->SetMargin(0, 0, 16, 0);
    mediaBand->SetFlexShrink(0);
    mediaBand->AddChild(CallbackButton("cvAddMedia", 0, 0, 120, 28, "Add image…", &onAddMedia));
    mediaRow = MakeFlexBox("cvMediaRow", 0, 0, 640, 0, kRow, 6, kAlignCentre);
    mediaRow->SetFlexWrap(1);
    // The row is made with height 0 and grows with its lines of chips; the minimum keeps one
    // line's space while nothing is attached.
    mediaRow->SetMinHeight(CSSLayout::Dimension::Px(28));
    mediaRow->SetFlexShrink(0);
    mediaBand->AddChild(mediaRow);
    root->AddChild(mediaBand);

    auto actions = MakeFlexBox("cvActions", 0, 0, 950, 34, kRow, 8, kAlignCentre);
    actions->SetMargin(0, 0, 10, 0);
    actions->SetFlexShrink(0);
    postButton = CallbackButton("cvPost", 0, 0, 140, 34, "Post", &onPost);
    actions->AddChild(postButton);
    actions->AddChild(CallbackButton("cvPostLater", 0, 0, 140, 34, "Post later…", &onPostLater));
    BuildUndoBar(*actions);
    root->AddChild(actions);

    auto scheduledLabel = std::make_shared<TavixCanvasLabel>("cvScheduledLabel", 0, 0, 200, 22, "Scheduled");
    scheduledLabel->SetMargin(0, 0, 2, 0);
    scheduledLabel->SetFlexShrink(0);
    root->AddChild(scheduledLabel);
    scheduledRow = MakeFlexBox("cvScheduled", 0, 0, 950, 0, kRow, 6, kAlignCentre);
    scheduledRow->SetFlexWrap(1);
    scheduledRow->SetMinHeight(CSSLayout::Dimension::Px(30));
    scheduledRow->SetMargin(0, 0, 8, 0);
    scheduledRow->SetFlexShrink(0);
    root->AddChild(scheduledRow);

    auto historyLabel = std::make_shared<TavixCanvasLabel>("cvHistoryLabel", 0, 0, 200, 22, "History");
    historyLabel->SetMargin(0, 0, 2, 0);
    historyLabel->SetFlexShrink(0);
    root->AddChild(historyLabel);
    historyBox = MakeFlexBox("cvHistory", 0, 0, 950, 130, kColumn, 4, kAlignStretch);
    // The one child of this column that may shrink, down to nothing. Its siblings have a shrink of
    // 0, so the height of an extra line of chips comes out of the history.
    historyBox->SetFlexShrink(1);
    historyBox->SetMinHeight(CSSLayout::Dimension::Px(0));
    root->AddChild(historyBox);
}

// Beside Post later, above the scheduled chips it speaks of.
void ComposeView::BuildUndoBar(TavixCanvasContainer& band)
{
    // Fits beside the two buttons: 140 + 8 + 140 + 8, the 12 of left margin and these 640 make 948
    // of the band's 950 px. A wider button or a longer bar would overrun it.
    undoBar = MakeFlexBox("cvUndoBar", 0, 0, 640, 34, kRow, 8, kAlignCentre);
    undoBar->SetMargin(0, 0, 0, 12);
    undoBar->SetPadding(0, 4, 0, 12);
    undoBar->SetBackgroundColor({232, 236, 242, 255});
    undoBar->SetBorder(1, {150, 160, 175, 255});
    undoBar->SetCornerRadius(6);
    undoLabel = std::make_shared<TavixCanvasLabel>("cvUndoText", 0, 0, 0, 22);
    // Starts at width 0 and grows into what the padding, the gaps and the two buttons leave,
    // roughly 500 of the 640 px.
    undoLabel->SetFlexGrow(1);
    undoLabel->SetFlexShrink(1);
    undoBar->AddChild(undoLabel);
    undoButton = std::make_shared<TavixCanvasButton>("cvUndo", 0, 0, 80, 26, "Undo");
    undoBar->AddChild(undoButton);
    auto dismiss = std::make_shared<TavixCanvasButton>("cvUndoClose", 0, 0, 28, 26, "\u00d7");
    // The button's text is only a multiplication sign, which tells a screen reader nothing about
    // what it does.
    dismiss->SetAccessibleName("Dismiss");
    dismiss->SetTooltip("Dismiss");
    dismiss->onClick = [this] {
        // Hiding the bar takes away the button that was just pressed, so the keyboard moves on to
        // the first scheduled chip, or to the post text when no chip is found. The 0 is only a
        // filler: FocusScheduled searches the same list, so with no ids nothing is compared with
        // it.
        ShowUndo("");
        if (!FocusScheduled(scheduledIds_.empty() ? 0 : scheduledIds_.front()) && textArea)
            textArea->Focus();
    };
    undoBar->AddChild(dismiss);
    undoBar->SetVisible(false);
    undoBar->SetNotificationRole();
    band.AddChild(undoBar);
}

// One string drives the label, the visibility, the accessible name and the announcement, so they
// can't disagree. "Post removed" is announced as "Post removed. Undo: Ctrl+Z."; an empty string
// hides the bar and clears its name.
void ComposeView::ShowUndo(const std::string& text)
{
    if (!undoBar)
        return;
    undoLabel->SetText(text);
    undoBar->SetVisible(!text.empty());
    // A reader hears what went and how it comes back; the bar, named by it,
    // holds the Undo button.
    undoBar->SetAccessibleName(text);
    undoBar->Announce(text.empty() ? "" : text + ". Undo: Ctrl+Z.");
}

PostDraft ComposeView::CollectDraft() const
{
    PostDraft draft;
    draft.visibility = "public";
    if (textArea)
        draft.text = textArea->GetText();
    // An attachment gets only its path here. Types and sizes stay in mediaTypes and mediaSizes,
    // where UpdateCounters looks them up by that path.
    for (const std::string& path : mediaPaths) {
        MediaAttachment media;
        media.path = path;
        draft.media.push_back(std::move(media));
    }
    return draft;
}

void ComposeView::SetBusy(bool busy)
{
    if (!postButton)
        return;
    postButton->SetDisabled(busy);
    postButton->RequestRedraw();
    postButton->SetText(busy ? "Posting…" : "Post");
}

void ComposeView::RestoreDraft(const PostDraft& draft)
{
    if (textArea)
        textArea->SetText(draft.text, true);
    mediaPaths.clear();
    for (const MediaAttachment& media : draft.media) {
        if (!media.path.empty())
            mediaPaths.push_back(media.path);
    }
    // Asked only once the whole list is in place, so a handler that answers at once through
    // SetMediaType recounts against the complete draft.
    for (const std::string& path : mediaPaths)
        AskMediaType(path);
    RebuildMediaChips();
    UpdateCounters();
}

void ComposeView::ClearAfterPost()
{
    if (textArea)
        textArea->SetText("", true);
    // mediaTypes and mediaSizes are kept: a file attached again later is judged at once, without
    // another onMediaAdded.
    mediaPaths.clear();
    RebuildMediaChips();
    UpdateCounters();
}

// ----- target accounts and counters

void ComposeView::SetAccounts(const std::vector<Account>& accounts)
{
    if (!targetsBox)
        return;
    // A refresh (a sign-in finishing in the background, say) keeps what the
    // user checked and unchecked.
    std::vector<std::pair<std::string, bool>> known;
    // Must happen before the rows are cleared, since the check boxes are the only place this state
    // is held. An account missing from one refresh is therefore forgotten and comes back checked.
    for (const TargetRow& row : targets) {
        if (row.checkbox)
            known.emplace_back(row.account.id, row.checkbox->GetCheckedState() == CheckedState::Checked);
    }
    targetsBox->ClearChildren();
    targets.clear();
    if (accounts.empty()) {
        auto note = std::make_shared<TavixCanvasLabel>("cvNoAccounts", 0, 0, 320, 40,
                                                       "No accounts yet — use “Add account…” to connect one.");
        note->SetWrap(TextWrap::Word);
        targetsBox->AddChild(note);
        // With no rows left this empties the warnings, which would otherwise still speak of the
        // accounts just removed.
        UpdateCounters();
        return;
    }
    for (const Account& account : accounts) {
        // Created only to read the network's capabilities, which the row copies. An account whose
        // network has no connector gets no row and so can't be selected.
        const std::shared_ptr<ISocialConnector> connector = CreateConnector(account.network);
        if (!connector)
            continue;
        TargetRow row;
        row.account = account;
        row.capabilities = connector->Capabilities();
        // Numbered by the rows made so far, not by the account's place in the list: if the first
        // of two accounts has no connector, the second becomes cvTarget0.
        const std::string base = "cvTarget" + std::to_string(targets.size());

        auto container = MakeFlexBox(base + "Row", 0, 0, 0, 26, kRow, 8, kAlignCentre);
        bool checked = true;
        for (const auto& [id, wasChecked] : known) {
            if (id == account.id) {
                checked = wasChecked;
                break;
            }
        }
        row.checkbox = TavixCanvasCheckbox::CreateCheckbox(base + "Check", 0, 0, 230, 24, account.handle, checked);
        // Attached after the box has been created with its state; the single UpdateCounters after
        // the loop then fills all badges and warnings, replacing the "0" set below.
        row.checkbox->onStateChanged = [this](CheckedState, CheckedState) { UpdateCounters(); };
        row.checkbox->SetFlexGrow(1);
        container->AddChild(row.checkbox);

        row.badge = std::make_shared<TavixCanvasBadge>(base + "Count", 0, 0, 0, 0);
        row.badge->SetText("0");
        row.badge->SetVariant(BadgeVariant::Default);
        container->AddChild(row.badge);

        container->SetAlignSelf(kSelfStretch);
        targetsBox->AddChild(container);
        // The row and the widget tree share ownership of the check box and the badge, which is how
        // later calls read the state and set the count without searching the tree.
        targets.push_back(std::move(row));
    }
    UpdateCounters();
}

// Recomputes everything from the current state, so each change to the text, check boxes, media or
// media types simply ends in a call to it. The count is taken once, from the text as typed, and
// compared with each row's own limit.
void ComposeView::UpdateCounters()
{
    const PostDraft draft = CollectDraft();
    const std::int32_t count = CountTextPoints(draft.text);
    const bool hasMedia = !draft.media.empty();
    std::string warnings;
    for (const TargetRow& row : targets) {
        const std::int32_t limit = EffectiveLimit(row.capabilities, hasMedia);
        if (row.badge) {
            row.badge->SetText(std::to_string(count) + " / " + std::to_string(limit));
            // Reaching the limit is still fine: with a limit of 300, "300 / 300" stays Default and
            // "301 / 300" turns to Error.
            row.badge->SetVariant(count > limit ? BadgeVariant::Error : BadgeVariant::Default);
            row.badge->RequestRedraw();
        }
        if (row.checkbox && row.checkbox->GetCheckedState() == CheckedState::Checked) {
            std::vector<std::string> lines;
            // The refusals below are worked out from the adapted draft's media, not from what the
            // user attached, and follow the adaptation's own lines.
            const AdaptedPost adapted = AdaptDraft(draft, row.account.network, row.capabilities, lines);
            // What the network refuses of the media whose types are read.
            std::vector<MediaFacts> known;
            for (const MediaAttachment& media : adapted.draft.media) {
                const auto type = mediaTypes.find(media.path);
                const auto size = mediaSizes.find(media.path);
                // A file whose type has not arrived is left out rather than guessed at, so its
                // refusal appears only when SetMediaType triggers the next recount. A missing size
                // is passed on as -1, not known.
                if (type != mediaTypes.end())
                    known.push_back({media.path, type->second, size == mediaSizes.end() ? -1 : size->second});
            }
            for (const std::string& refusal : MediaRefusals(row.account.network, known))
                lines.push_back(ToString(row.account.network) + ": " + refusal);
            for (const std::string& line : lines) {
                if (!warnings.empty())
                    warnings += '\n';
                warnings += line;
            }
        }
    }
    // Set even when empty, so that a warning disappears with its cause.
    if (warningsLabel)
        warningsLabel->SetText(warnings);
}

std::vector<std::string> ComposeView::SelectedAccountIds() const
{
    std::vector<std::string> ids;
    for (const TargetRow& row : targets) {
        if (row.checkbox && row.checkbox->GetCheckedState() == CheckedState::Checked)
            ids.push_back(row.account.id);
    }
    return ids;
}

// ----- history lines and scheduled chips

void ComposeView::SetHistoryLines(const std::vector<std::string>& lines)
{
    if (!historyBox)
        return;
    historyBox->ClearChildren();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto label = std::make_shared<TavixCanvasLabel>("cvHist" + std::to_string(i), 0, 0, 940, 20, lines[i]);
        label->SetAlignSelf(kSelfStretch);
        // A long line (a service's text, at most an excerpt) is shown whole,
        // wrapped onto as many lines as it takes.
        label->SetWrap(TextWrap::Character);
        // The automatic height replaces the 20 px given at construction, which would hold just one
        // line; the minimum keeps an empty line from collapsing.
        label->SetHeight(CSSLayout::Dimension::Auto());
        label->SetMinHeight(CSSLayout::Dimension::Px(20));
        historyBox->AddChild(label);
    }
}

void ComposeView::SetScheduled(const std::vector<ScheduledItem>& items)
{
    if (!scheduledRow)
        return;
    scheduledRow->ClearChildren();
    if (items.empty()) {
        scheduledRow->AddChild(std::make_shared<TavixCanvasLabel>("cvNoScheduled", 0, 0, 400, 20, "Nothing queued."));
        return;
    }
    scheduledIds_.clear();
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto chip = std::make_shared<TavixCanvasChip>("cvSched" + std::to_string(i), 0, 0, 0, 0);
        chip->SetText(items[i].label);
        chip->SetClosable(true);
        const std::int64_t outboxId = items[i].outboxId;
        // Kept in step with the chips, not with the row's children: the n-th id belongs to the
        // n-th chip, which FocusScheduled relies on.
        scheduledIds_.push_back(outboxId);
        chip->SetCloseCallback([this, outboxId, i] {
            if (!onCancelScheduled)
                return;
            onCancelScheduled(outboxId);
            FocusChipNear(*scheduledRow, i);
        });
        scheduledRow->AddChild(chip);
        if (items[i].mayHavePosted) {
            auto again =
                std::make_shared<TavixCanvasButton>("cvSchedAgain" + std::to_string(i), 0, 0, 100, 24, "Post again");
            again->onClick = [this, outboxId] {
                if (onPostAgain)
                    onPostAgain(outboxId);
            };
            scheduledRow->AddChild(again);
        }
    }
}

// ----- media chips

void ComposeView::AddMedia(const std::string& path)
{
    if (path.empty())
        return;
    // The same path may be attached more than once; each copy gets its own chip, while type and
    // size are shared through the path.
    mediaPaths.push_back(path);
    AskMediaType(path);
    RebuildMediaChips();
    UpdateCounters();
    mediaRow->Announce("Picture attached: " + MediaFileName(path));
}

void ComposeView::InsertMedia(const std::string& path, std::size_t index)
{
    if (path.empty())
        return;
    // Other pictures may have gone since this place was noted, and an iterator past the end would
    // be invalid. With two pictures left, index 5 becomes 2 and the picture goes last.
    index = std::min(index, mediaPaths.size());
    mediaPaths.insert(mediaPaths.begin() + static_cast<std::ptrdiff_t>(index), path);
    AskMediaType(path);
    RebuildMediaChips();
    UpdateCounters();
    FocusChipNear(*mediaRow, index);
    mediaRow->Announce("Picture back: " + MediaFileName(path));
}

void ComposeView::AskMediaType(const std::string& path)
{
    // The type counts as known as soon as the map has an entry, even an empty string. Until then
    // each further attachment of the path asks again.
    if (onMediaAdded && mediaTypes.find(path) == mediaTypes.end())
        onMediaAdded(path);
}

void ComposeView::SetMediaType(const std::string& path, const std::string& type, std::int64_t size)
{
    // The answer may come after the picture's chip was closed. It is stored all the same and
    // changes no warning, because UpdateCounters only looks up paths still in the draft.
    mediaTypes[path] = type;
    mediaSizes[path] = size;
    UpdateCounters();
}

void ComposeView::RebuildMediaChips()
{
    if (!mediaRow)
        return;
    // Chips carry their index in their id and close handler, so a change in the list means
    // building them all anew; otherwise those after a removed picture would point one place too
    // far.
    mediaRow->ClearChildren();
    for (std::size_t i = 0; i < mediaPaths.size(); ++i) {
        auto chip = std::make_shared<TavixCanvasChip>("cvMedia" + std::to_string(i), 0, 0, 0, 0);
        chip->SetText(MediaFileName(mediaPaths[i]));
        chip->SetCutInTheMiddle(true);
        chip->SetFlexShrink(1);
        chip->SetClosable(true);
        chip->SetCloseCallback([this, i, path = mediaPaths[i]] {
            // Both place and path must match, so an outdated handler can't remove a neighbour:
            // with a and b attached, closing a moves b to place 0, and a's handler run again finds
            // b there and stops.
            if (i >= mediaPaths.size() || mediaPaths[i] != path)
                return;
            mediaPaths.erase(mediaPaths.begin() + static_cast<std::ptrdiff_t>(i));
            RebuildMediaChips();
            UpdateCounters();
            // Called once the list, chips and counters no longer include the picture, but before
            // the focus moves: if the handler shows the undo bar, FocusChipNear can already find
            // its Undo button.
            if (onMediaRemoved)
                onMediaRemoved(path, i);
            FocusChipNear(*mediaRow, i);
        });
        mediaRow->AddChild(chip);
    }
}

void ComposeView::FocusChipNear(TavixCanvasContainer& row, std::size_t index)
{
    std::vector<std::shared_ptr<TavixCanvasChip>> chips;
    // Only chips count towards the index; the "Post again" buttons and the "Nothing queued." label
    // are passed over. After the last of three chips goes, index 2 is cut to 1, the chip before
    // it; after the first goes, index 0 is the one that moved up.
    for (const auto& child : row.GetChildElements()) {
        if (auto chip = std::dynamic_pointer_cast<TavixCanvasChip>(child))
            chips.push_back(std::move(chip));
    }
    // With no chip left, Undo is where the keys can still take the removal
    // back (Ctrl+Z in the post text is the text's own).
    if (!chips.empty())
        chips[std::min(index, chips.size() - 1)]->Focus();
    else if (undoBar && undoBar->IsVisible() && !undoButton->IsDisabled())
        undoButton->Focus();
    else if (textArea)
        textArea->Focus();
}

bool ComposeView::FocusScheduled(std::int64_t outboxId)
{
    for (std::size_t i = 0; i < scheduledIds_.size(); ++i) {
        if (scheduledIds_[i] != outboxId)
            continue;
        // Counts chips rather than children, as a "Post again" button may stand between them. If
        // the first of two entries has one, the second chip is child 2 but chip 1. The counter
        // advances only on a chip, because && stops at a null cast.
        std::size_t seen = 0;
        for (const auto& child : scheduledRow->GetChildElements()) {
            auto chip = std::dynamic_pointer_cast<TavixCanvasChip>(child);
            if (chip && seen++ == i) {
                chip->Focus();
                return true;
            }
        }
    }
    return false;
}

} // namespace TavixSocial
