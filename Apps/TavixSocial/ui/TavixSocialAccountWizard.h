// The "Add social account" dialog: a network and the four texts its sign-in
// needs, relabelled for the chosen network. Validates nothing.
#pragma once

#include "TavixCanvas/TavixCanvasUI.h"

#include <cstdint>
#include <functional>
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

// The dialog's texts for one network.
struct NetworkFormSpec {
    std::int32_t network;
    const char* name;
    const char* hint;
    const char* serverLabel;
    const char* serverPlaceholder;
    const char* identifierLabel;
    const char* identifierPlaceholder;
    const char* secretLabel;
    const char* secretPlaceholder;
    const char* clientIdLabel;
    const char* clientIdPlaceholder;
};

// One row per network, in SocialNetwork order.
extern const NetworkFormSpec kForms[7];

class AccountWizard {
public:
    // Shows the dialog; `onSubmit` runs once, on the UI thread, when it closes
    // with Connect.
    void Show(TavixCanvas::TavixCanvasWindowBase* parent, std::function<void(const WizardInput&)> onSubmit);
};

} // namespace TavixSocial
