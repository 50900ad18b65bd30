// The "Add social account" dialog: a network and the four texts its sign-in
// needs, relabelled for the chosen network. Validates nothing.
#pragma once

#include "TavixSocial/SocialTypes.h"

#include "TavixCanvas/TavixCanvasUI.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace TavixSocial {

// What the user entered, as typed.
struct WizardInput {
    int network = 0; // a SocialNetwork value
    std::string server;
    std::string identifier;
    std::string secret;
    std::string clientId;
};

// The dialog's texts for one network (its row of the network table, with the
// redirect URL written into the hint).
struct NetworkFormSpec {
    std::int32_t network;
    std::string name;
    std::string hint;
    std::string serverLabel;
    std::string serverPlaceholder;
    std::string identifierLabel;
    std::string identifierPlaceholder;
    std::string secretLabel;
    std::string secretPlaceholder;
    std::string clientIdLabel;
    std::string clientIdPlaceholder;
};

// One row per network, in SocialNetwork order.
extern const std::array<NetworkFormSpec, kNetworkCount> kForms;

// Pieces the program's modal dialogs share.
struct DialogButton {
    std::string id;
    std::string text;
    float width;
};
// A dialog of that title and size that only its own buttons close: a column
// with gap 12, items stretched across, padding 16.
std::shared_ptr<TavixCanvas::TavixCanvasModalDialog> MakeProgramDialog(const std::string& title, int width, int height);
// The dialog's button row `rowId` (36 high, gap 10): a stretch spacer, then
// `ok` closing it with OK and `cancel` closing it with Cancel. Returns `ok`.
std::shared_ptr<TavixCanvas::TavixCanvasButton> AddDialogButtons(TavixCanvas::TavixCanvasModalDialog& dialog,
                                                                 const std::string& rowId, const DialogButton& ok,
                                                                 const DialogButton& cancel);

// Escape cancels the dialog and Enter confirms it (also from a text field; a
// focused button takes Enter itself): the keys run `cancel` and `confirm`.
// The binding lives as long as the dialog's window; call once it is shown.
void BindDialogKeys(TavixCanvas::TavixCanvasModalDialog& dialog, std::function<void()> confirm,
                    std::function<void()> cancel);

// How a sign-in started from the dialog ended: an empty text closes the
// dialog; a reason keeps it open with everything typed and shows the reason.
// False when the dialog was closed meanwhile (the caller then tells the user
// itself).
using SignInReport = std::function<bool(const std::string& failure)>;

class AccountWizard {
public:
    // Shows the dialog; `onSubmit` runs once, on the UI thread, when it closes
    // with Connect.
    void Show(TavixCanvas::TavixCanvasWindowBase* parent, std::function<void(const WizardInput&)> onSubmit);
    // Shows the dialog; Connect hands the input and a report to `onConnect`
    // and keeps the dialog open, its Connect button busy, until the report.
    void ShowWithSignIn(TavixCanvas::TavixCanvasWindowBase* parent,
                        std::function<void(const WizardInput&, SignInReport)> onConnect);

private:
    void Build(TavixCanvas::TavixCanvasWindowBase* parent, std::function<void(const WizardInput&)> onSubmit,
               std::function<void(const WizardInput&, SignInReport)> onConnect);
};

} // namespace TavixSocial
