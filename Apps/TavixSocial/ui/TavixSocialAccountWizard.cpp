// The add-account dialog and its per-network texts.
#include "TavixSocialAccountWizard.h"

#include "TavixSocialComposeView.h"

#include <gdk/gdkkeysyms.h>

#include <array>
#include <memory>

namespace TavixSocial {

namespace {

// Flattens one network's row of texts into a spec. The braces fill the fields by position, so this
// list must follow the member order of NetworkFormSpec; two swapped strings would still compile
// and label the wrong field.
NetworkFormSpec FormOf(SocialNetwork network)
{
    const NetworkFormTexts& texts = DescriptionOf(network).form;
    std::string hint = texts.hint;
    const std::string mark = "{redirect}";
    // Only the first mark is replaced, and a hint without one passes through unchanged.
    if (const std::size_t at = hint.find(mark); at != std::string::npos)
        hint.replace(at, mark.size(), RedirectUriOf(network));
    return {static_cast<std::int32_t>(network),
            texts.name,
            hint,
            texts.serverLabel,
            texts.serverPlaceholder,
            texts.identifierLabel,
            texts.identifierPlaceholder,
            texts.secretLabel,
            texts.secretPlaceholder,
            texts.clientIdLabel,
            texts.clientIdPlaceholder};
}

} // namespace

// Filled before main runs, in the order of kAllNetworks, so a position here is also the dropdown's
// index. Initialisers of globals in other source files must not read it, since the language does
// not fix which file's globals are built first.
const std::array<NetworkFormSpec, kNetworkCount> kForms = [] {
    std::array<NetworkFormSpec, kNetworkCount> forms;
    for (std::size_t i = 0; i < kNetworkCount; ++i)
        forms[i] = FormOf(kAllNetworks[i]);
    return forms;
}();

namespace {

using namespace TavixCanvas;

// Shared handles to one field's widgets; a copy of a Row, such as the callbacks capture, still
// refers to the same widgets.
struct Row {
    std::shared_ptr<TavixCanvasContainer> row;
    std::shared_ptr<TavixCanvasLabel> label;
    std::shared_ptr<TavixCanvasTextInput> input;
};

// Compared as whole text in ApplyForm, so a network's label must match it exactly for its row to
// be hidden.
constexpr const char* kNotUsed = "(not used)";

// A labelled field: "<id>Row" holding "<id>Label" and the input.
Row AddFieldRow(TavixCanvasContainer& form, const std::shared_ptr<TavixCanvasTextInput>& input,
                const std::string& labelText)
{
    const std::string& id = input->GetId();
    auto row = MakeFlexBox(id + "Row", 0, 0, 0, 30, 0, 8, 2);
    row->SetAlignSelf(4);
    auto label = std::make_shared<TavixCanvasLabel>(id + "Label", 0, 0, 120, 26, labelText);
    label->SetAlignSelf(3);
    row->AddChild(label);
    input->SetFlexGrow(1);
    input->SetLabelledBy(*label); // the label names the field for a screen reader, as it is relabelled
    row->AddChild(input);
    form.AddChild(row);
    return {row, label, input};
}

// Shows the texts of form `index`; typed text stays.
void ApplyForm(std::size_t index, TavixCanvasLabel& hint, const std::array<Row, 4>& rows)
{
    // The index is not checked here: callers pass 0 or a value already tested against
    // kNetworkCount.
    const NetworkFormSpec& spec = kForms[index];
    hint.SetText(spec.hint);
    // Same order as the rows array made in Build and read by position in ReadInput: server,
    // identifier, secret, client id. A change to one needs the same change in the other two.
    const std::array<std::pair<std::string, std::string>, 4> texts = {{
        {spec.serverLabel, spec.serverPlaceholder},
        {spec.identifierLabel, spec.identifierPlaceholder},
        {spec.secretLabel, spec.secretPlaceholder},
        {spec.clientIdLabel, spec.clientIdPlaceholder},
    }};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].label->SetText(texts[i].first);
        rows[i].input->SetPlaceholder(texts[i].second);
        // A field the network does not read is not shown (what was typed stays).
        rows[i].row->SetVisible(texts[i].first != kNotUsed);
    }
}

// Takes the fields as they stand, untrimmed and including rows that are hidden for the chosen
// network, so the receiver has to go by the network to know which texts count.
WizardInput ReadInput(const TavixCanvasDropdown& network, const std::array<Row, 4>& rows)
{
    WizardInput input;
    const int index = network.GetSelectedIndex();
    // The cast turns a negative index into a huge one (-1 becomes 4294967295), so a single
    // comparison turns away both "nothing selected" and too large an index; network is then 0.
    input.network = static_cast<unsigned>(index) < kNetworkCount ? kForms[index].network : 0;
    input.server = rows[0].input->GetText();
    input.identifier = rows[1].input->GetText();
    input.secret = rows[2].input->GetText();
    input.clientId = rows[3].input->GetText();
    return input;
}

// The row that picks the network, added to the form.
std::shared_ptr<TavixCanvasDropdown> AddNetworkRow(TavixCanvasContainer& form)
{
    auto networkRow = MakeFlexBox("swNetworkRow", 0, 0, 0, 30, 0, 8, 2);
    networkRow->SetAlignSelf(4);
    auto networkLabel = std::make_shared<TavixCanvasLabel>("swNetworkLabel", 0, 0, 120, 26, "Network");
    networkLabel->SetAlignSelf(3);
    auto network = std::make_shared<TavixCanvasDropdown>("swNetwork", 0, 0, 260, 28);
    // Added in kForms order, because ApplyForm and ReadInput use the selected index directly as an
    // index into kForms.
    for (const NetworkFormSpec& spec : kForms)
        network->AddItem(spec.name);
    network->SetFlexGrow(1);
    network->SetLabelledBy(*networkLabel);
    networkRow->AddChild(networkLabel);
    networkRow->AddChild(network);
    form.AddChild(networkRow);
    return network;
}

// Why the last sign-in failed; shown under the fields while it applies.
std::shared_ptr<TavixCanvasLabel> AddSignInError(TavixCanvasContainer& form)
{
    auto error = std::make_shared<TavixCanvasLabel>("swError", 0, 0, 460, 40, "");
    error->SetWrap(TextWrap::Word);
    error->SetAlignSelf(4);
    error->SetTextColor(Color{176, 0, 32, 255});
    // Hidden until a sign-in report brings a reason; a dialog opened through Show has no such
    // report and leaves it hidden.
    error->SetVisible(false);
    form.AddChild(error);
    return error;
}

// What Connect does when the wizard signs in itself: starts the sign-in and
// keeps the dialog until it reports, showing why it failed.
std::function<void()> SignInOnConnect(std::weak_ptr<TavixCanvasUIElement> weak,
                                      std::shared_ptr<TavixCanvasButton> connect,
                                      std::shared_ptr<TavixCanvasDropdown> network, std::array<Row, 4> rows,
                                      std::shared_ptr<TavixCanvasLabel> error,
                                      std::function<void(const WizardInput&, SignInReport)> onConnect)
{
    // The sign-in has two halves: this handler runs at the click and locks the button, while the
    // report inside it travels to the caller and runs when the outcome is known, perhaps after the
    // dialog has closed.
    return [weak, connect, network, rows, error, onConnect] {
        auto d = std::static_pointer_cast<TavixCanvasModalDialog>(weak.lock());
        // A disabled button means a sign-in is already running, so a repeated call does not start
        // a second one.
        if (!d || connect->IsDisabled())
            return;
        // The busy state is set before onConnect is called, since that may report at once; set
        // afterwards, it would overwrite the reset and leave the button stuck on "Connecting…".
        connect->SetDisabled(true);
        connect->SetText("Connecting…");
        error->SetVisible(false);
        SignInReport report = [weak, connect, error](const std::string& failure) {
            auto shown = std::static_pointer_cast<TavixCanvasModalDialog>(weak.lock());
            // Both tests are needed: the dialog object can be gone, or still be held by someone
            // although it has been closed.
            if (!shown || !shown->IsOpen())
                return false;
            // Empty text means success, so a caller reporting a failure must pass some text or the
            // dialog closes as if signed in.
            if (failure.empty()) {
                shown->CloseDialog(DialogResult::OK);
                return true;
            }
            // Makes another try possible; the fields are not touched, so the user corrects only
            // what was wrong.
            connect->SetDisabled(false);
            connect->SetText("Connect");
            error->SetText(failure);
            error->SetVisible(true);
            // The error label has just gone from hidden to visible, so the column has to be laid
            // out again to give it room.
            shown->InvalidateLayout();
            return true;
        };
        // The input is read at the click, so edits made while the sign-in runs do not reach it.
        onConnect(ReadInput(*network, rows), std::move(report));
    };
}

} // namespace

std::shared_ptr<TavixCanvasModalDialog> MakeProgramDialog(const std::string& title, int width, int height)
{
    DialogConfig config;
    config.title = title;
    config.width = width;
    config.height = height;
    // No built-in buttons, because AddDialogButtons supplies the row; otherwise the dialog would
    // have two sets.
    config.buttons = DialogButtons::None;
    config.icon = DialogIcon::None;
    auto dialog = TavixCanvasDialogManager::CreateDialog(config);
    dialog->SetFlexDirection(2);
    dialog->SetFlexGap(12);
    dialog->SetFlexAlignItems(3);
    dialog->SetPadding(16, 16, 16, 16);
    dialog->InvalidateLayout();
    return dialog;
}

// The dialog must already be owned by a shared_ptr, else the weak pointer taken from it is empty
// and the buttons do nothing. Returning the first button lets a caller replace its click handler,
// as Build does for sign-ins.
std::shared_ptr<TavixCanvasButton> AddDialogButtons(TavixCanvasModalDialog& dialog, const std::string& rowId,
                                                    const DialogButton& ok, const DialogButton& cancel)
{
    std::shared_ptr<TavixCanvasButton> okButton;
    auto row = MakeFlexBox(rowId, 0, 0, 0, 36, 0, 10, 2);
    row->AddStretchSpacer(1);
    // The buttons live inside the dialog, so they hold it weakly.
    std::weak_ptr<TavixCanvasUIElement> weak = dialog.weak_from_this();
    // OK comes first, which decides both the order on screen and which button is returned. The
    // specs are used only during the loop; the handlers capture just the result, so callers may
    // pass temporaries.
    for (const auto& [spec, result] : {std::pair{&ok, DialogResult::OK}, std::pair{&cancel, DialogResult::Cancel}}) {
        auto button = std::make_shared<TavixCanvasButton>(spec->id, 0, 0, spec->width, 28, spec->text);
        button->onClick = [weak, result] {
            if (auto d = std::static_pointer_cast<TavixCanvasModalDialog>(weak.lock()))
                d->CloseDialog(result);
        };
        row->AddChild(button);
        if (!okButton)
            okButton = button;
    }
    dialog.AddChild(row);
    return okButton;
}

void BindDialogKeys(TavixCanvasModalDialog& dialog, std::function<void()> confirm, std::function<void()> cancel)
{
    const std::shared_ptr<TavixCanvasWindowBase> window = dialog.GetDialogWindow();
    // Without a window there is nothing to bind to and the keys stay unbound, hence the need to
    // show the dialog first.
    if (!window)
        return;
    TavixCanvasWindowBase* owner = window.get(); // the filter goes with the window
    window->InstallEventFilter("program-dialog-keys",
                               [owner, confirm = std::move(confirm), cancel = std::move(cancel)](const TCEvent& event) {
                                   // An open list keeps its keys; a focused button takes Enter itself.
                                   if (owner->GetActivePopupElement() || event.ctrl || event.alt)
                                       return false;
                                   // Tested before the focused-button check, so Escape cancels
                                   // even while a button has the focus.
                                   if (event.keyval == GDK_KEY_Escape) {
                                       cancel();
                                       return true;
                                   }
                                   // The main and the keypad Enter arrive as different key values,
                                   // so both are tested.
                                   if (event.keyval != GDK_KEY_Return && event.keyval != GDK_KEY_KP_Enter)
                                       return false;
                                   // Otherwise Enter on a focused Cancel button would confirm the
                                   // dialog.
                                   if (std::dynamic_pointer_cast<TavixCanvasButton>(owner->GetFocusedElement()))
                                       return false;
                                   confirm();
                                   return true;
                               },
                               {TCEventType::KeyDown});
}

void AccountWizard::Show(TavixCanvasWindowBase* parent, std::function<void(const WizardInput&)> onSubmit)
{
    Build(parent, std::move(onSubmit), {});
}

void AccountWizard::ShowWithSignIn(TavixCanvasWindowBase* parent,
                                   std::function<void(const WizardInput&, SignInReport)> onConnect)
{
    Build(parent, {}, std::move(onConnect));
}

// Show and ShowWithSignIn each pass one callback and leave the other empty, and that decides what
// Connect does: close the dialog and then submit, or stay open until the report.
void AccountWizard::Build(TavixCanvasWindowBase* parent, std::function<void(const WizardInput&)> onSubmit,
                          std::function<void(const WizardInput&, SignInReport)> onConnect)
{
    auto dialog = MakeProgramDialog("Add social account", 500, 430);

    auto form = MakeFlexBox("swForm", 0, 0, 0, 0, 2, 8, 3);

    const std::shared_ptr<TavixCanvasDropdown> network = AddNetworkRow(*form);

    auto hint = std::make_shared<TavixCanvasLabel>("swHint", 0, 0, 460, 78, kForms[0].hint);
    hint->SetWrap(TextWrap::Word);
    hint->SetAlignSelf(4);
    form->AddChild(hint);

    auto server = std::make_shared<TavixCanvasTextInput>("swServer", 0, 0, 260, 28);
    auto identifier = std::make_shared<TavixCanvasTextInput>("swIdentifier", 0, 0, 260, 28);
    auto secret = std::make_shared<TavixCanvasTextInput>("swSecret", 0, 0, 260, 28);
    secret->SetInputType(TextInputType::Password);
    auto clientId = std::make_shared<TavixCanvasTextInput>("swClientId", 0, 0, 260, 28);
    // A braced list is evaluated left to right, so the rows enter the form in this order as well
    // as the array.
    const std::array<Row, 4> rows = {
        AddFieldRow(*form, server, kForms[0].serverLabel),
        AddFieldRow(*form, identifier, kForms[0].identifierLabel),
        AddFieldRow(*form, secret, kForms[0].secretLabel),
        AddFieldRow(*form, clientId, kForms[0].clientIdLabel),
    };

    const std::shared_ptr<TavixCanvasLabel> error = AddSignInError(*form);

    // AddFieldRow sets only the labels; this adds the first network's placeholders and hides its
    // unused rows. It is called directly because the selection handler is attached only further
    // down.
    ApplyForm(0, *hint, rows);
    network->SetSelectedIndex(0, false);
    network->onSelectionChanged = [hint, rows](int index, const std::string&) {
        // Keeps an index outside the table, such as -1, from reaching ApplyForm, which does not
        // check it.
        if (index >= 0 && static_cast<std::size_t>(index) < kNetworkCount)
            ApplyForm(static_cast<std::size_t>(index), *hint, rows);
    };

    form->SetFlexGrow(1);
    dialog->AddChild(form);

    const std::shared_ptr<TavixCanvasButton> connect =
        AddDialogButtons(*dialog, "swButtons", {"swConnect", "Connect", 100}, {"swCancel", "Cancel", 80});

    std::weak_ptr<TavixCanvasUIElement> weak = dialog->weak_from_this();

    // Replaces the handler from AddDialogButtons, which would close the dialog with OK before the
    // sign-in had an outcome.
    if (onConnect && connect)
        connect->onClick = SignInOnConnect(weak, connect, network, rows, error, onConnect);

    TavixCanvasDialogManager::ShowDialog(
        dialog,
        [network, rows, onSubmit = std::move(onSubmit)](DialogResult result) {
            // After a successful sign-in the dialog also closes with OK, but onSubmit is empty
            // then, so nothing is submitted on top of it.
            if (result != DialogResult::OK || !onSubmit)
                return;
            onSubmit(ReadInput(*network, rows));
        },
        parent);
    // Comes after ShowDialog because the keys are bound to the dialog's window.
    BindDialogKeys(
        *dialog,
        [connect] {
            // Enter runs the button's own handler, so it takes the same path as a click in both
            // modes and does nothing while Connect is busy.
            if (connect && !connect->IsDisabled() && connect->onClick)
                connect->onClick();
        },
        [weak] {
            if (auto d = std::static_pointer_cast<TavixCanvasModalDialog>(weak.lock()))
                d->CloseDialog(DialogResult::Cancel);
        });
}

} // namespace TavixSocial
