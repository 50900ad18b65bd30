// The add-account dialog and its per-network texts.
#include "TavixSocialAccountWizard.h"

#include "TavixSocialComposeView.h"

#include <array>
#include <memory>

namespace TavixSocial {

namespace {

NetworkFormSpec FormOf(SocialNetwork network)
{
    const NetworkFormTexts& texts = DescriptionOf(network).form;
    std::string hint = texts.hint;
    const std::string mark = "{redirect}";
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

const std::array<NetworkFormSpec, kNetworkCount> kForms = [] {
    std::array<NetworkFormSpec, kNetworkCount> forms;
    for (std::size_t i = 0; i < kNetworkCount; ++i)
        forms[i] = FormOf(kAllNetworks[i]);
    return forms;
}();

namespace {

using namespace TavixCanvas;

struct Row {
    std::shared_ptr<TavixCanvasLabel> label;
    std::shared_ptr<TavixCanvasTextInput> input;
};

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
    return {label, input};
}

// Shows the texts of form `index`; typed text stays.
void ApplyForm(std::size_t index, TavixCanvasLabel& hint, const std::array<Row, 4>& rows)
{
    const NetworkFormSpec& spec = kForms[index];
    hint.SetText(spec.hint);
    const std::array<std::pair<std::string, std::string>, 4> texts = {{
        {spec.serverLabel, spec.serverPlaceholder},
        {spec.identifierLabel, spec.identifierPlaceholder},
        {spec.secretLabel, spec.secretPlaceholder},
        {spec.clientIdLabel, spec.clientIdPlaceholder},
    }};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].label->SetText(texts[i].first);
        rows[i].input->SetPlaceholder(texts[i].second);
    }
}

} // namespace

std::shared_ptr<TavixCanvasModalDialog> MakeProgramDialog(const std::string& title, int width, int height)
{
    DialogConfig config;
    config.title = title;
    config.width = width;
    config.height = height;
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

void AddDialogButtons(TavixCanvasModalDialog& dialog, const std::string& rowId, const DialogButton& ok,
                      const DialogButton& cancel)
{
    auto row = MakeFlexBox(rowId, 0, 0, 0, 36, 0, 10, 2);
    row->AddStretchSpacer(1);
    // The buttons live inside the dialog, so they hold it weakly.
    std::weak_ptr<TavixCanvasUIElement> weak = dialog.weak_from_this();
    for (const auto& [spec, result] : {std::pair{&ok, DialogResult::OK}, std::pair{&cancel, DialogResult::Cancel}}) {
        auto button = std::make_shared<TavixCanvasButton>(spec->id, 0, 0, spec->width, 28, spec->text);
        button->onClick = [weak, result] {
            if (auto d = std::static_pointer_cast<TavixCanvasModalDialog>(weak.lock()))
                d->CloseDialog(result);
        };
        row->AddChild(button);
    }
    dialog.AddChild(row);
}

void AccountWizard::Show(TavixCanvasWindowBase* parent, std::function<void(const WizardInput&)> onSubmit)
{
    auto dialog = MakeProgramDialog("Add social account", 500, 430);

    auto form = MakeFlexBox("swForm", 0, 0, 0, 0, 2, 8, 3);

    auto networkRow = MakeFlexBox("swNetworkRow", 0, 0, 0, 30, 0, 8, 2);
    networkRow->SetAlignSelf(4);
    auto networkLabel = std::make_shared<TavixCanvasLabel>("swNetworkLabel", 0, 0, 120, 26, "Network");
    networkLabel->SetAlignSelf(3);
    auto network = std::make_shared<TavixCanvasDropdown>("swNetwork", 0, 0, 260, 28);
    for (const NetworkFormSpec& spec : kForms)
        network->AddItem(spec.name);
    network->SetFlexGrow(1);
    network->SetLabelledBy(*networkLabel);
    networkRow->AddChild(networkLabel);
    networkRow->AddChild(network);
    form->AddChild(networkRow);

    auto hint = std::make_shared<TavixCanvasLabel>("swHint", 0, 0, 460, 78, kForms[0].hint);
    hint->SetWrap(TextWrap::Word);
    hint->SetAlignSelf(4);
    form->AddChild(hint);

    auto server = std::make_shared<TavixCanvasTextInput>("swServer", 0, 0, 260, 28);
    auto identifier = std::make_shared<TavixCanvasTextInput>("swIdentifier", 0, 0, 260, 28);
    auto secret = std::make_shared<TavixCanvasTextInput>("swSecret", 0, 0, 260, 28);
    secret->SetInputType(TextInputType::Password);
    auto clientId = std::make_shared<TavixCanvasTextInput>("swClientId", 0, 0, 260, 28);
    const std::array<Row, 4> rows = {
        AddFieldRow(*form, server, kForms[0].serverLabel),
        AddFieldRow(*form, identifier, kForms[0].identifierLabel),
        AddFieldRow(*form, secret, kForms[0].secretLabel),
        AddFieldRow(*form, clientId, kForms[0].clientIdLabel),
    };

    ApplyForm(0, *hint, rows);
    network->SetSelectedIndex(0, false);
    network->onSelectionChanged = [hint, rows](int index, const std::string&) {
        if (index >= 0 && static_cast<std::size_t>(index) < kNetworkCount)
            ApplyForm(static_cast<std::size_t>(index), *hint, rows);
    };

    form->SetFlexGrow(1);
    dialog->AddChild(form);

    AddDialogButtons(*dialog, "swButtons", {"swConnect", "Connect", 100}, {"swCancel", "Cancel", 80});

    TavixCanvasDialogManager::ShowDialog(
        dialog,
        [network, server, identifier, secret, clientId, onSubmit = std::move(onSubmit)](DialogResult result) {
            if (result != DialogResult::OK || !onSubmit)
                return;
            WizardInput input;
            const int index = network->GetSelectedIndex();
            input.network = static_cast<unsigned>(index) < kNetworkCount ? kForms[index].network : 0;
            input.server = server->GetText();
            input.identifier = identifier->GetText();
            input.secret = secret->GetText();
            input.clientId = clientId->GetText();
            onSubmit(input);
        },
        parent);
}

} // namespace TavixSocial
