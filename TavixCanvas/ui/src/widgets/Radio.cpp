// Radio options (GtkRadioButton) and the group that makes them exclusive. Every
// GTK radio group here starts with a hidden anchor button, so that a group can
// have no option selected.
#include <gtk/gtk.h>

#include <algorithm>

#include "TavixCanvas/Radio.h"
#include "TavixCanvas/WidgetStyle.h"

namespace TavixCanvas {

namespace {

// Text that does not fit the element's width is ellipsized.
void EllipsizeRadioLabel(GtkWidget* button)
{
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(button)); label && GTK_IS_LABEL(label)) {
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    }
}

} // namespace

struct TavixCanvasRadio::GroupState {
    // When the anchor is the active button, none of the group's visible options is selected.
    GtkWidget* anchor = nullptr;
    // Weak references: a group does not keep its radios alive, and entries can expire.
    std::vector<std::weak_ptr<TavixCanvasRadio>> buttons;
    std::function<void(std::shared_ptr<TavixCanvasRadio>)> callback;

    GroupState()
    {
        anchor = gtk_radio_button_new(nullptr);
        // The anchor is never put in a container, so the group takes the floating reference itself
        // and releases it in the destructor.
        g_object_ref_sink(anchor);
    }
    ~GroupState()
    {
        gtk_widget_destroy(anchor);
        g_object_unref(anchor);
    }
    // A copy would destroy and release the same anchor twice.
    GroupState(const GroupState&) = delete;
    GroupState& operator=(const GroupState&) = delete;
};

TavixCanvasRadio::TavixCanvasRadio(const std::string& elementId, float x, float y, float w, float h,
                                   const std::string& text, bool selected)
    : TavixCanvasUIElement(elementId, x, y, w, h), text_(text)
{
    // A radio outside any group has a group of its own.
    auto own = std::make_shared<GroupState>();
    GtkWidget* radio =
        gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(own->anchor), ValidUtf8(text).c_str());
    // GTK keeps one button of a group active, so an unselected radio starts with the anchor active
    // instead.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(selected ? radio : own->anchor), TRUE);
    // The strong reference keeps the private group alive until AddRadioButton drops it; group_ is
    // weak and points to whichever group applies now.
    ownGroup_ = own;
    group_ = own;
    EllipsizeRadioLabel(radio);
    AttachWidget(radio);
    Connect(radio, "toggled", G_CALLBACK(+[](GtkToggleButton* button, gpointer self) {
                auto* r = static_cast<TavixCanvasRadio*>(self);
                // A change of selection toggles two buttons, the one going off and the one coming
                // on. Only the latter reports, so the callback runs once.
                if (r->quiet_ > 0 || !gtk_toggle_button_get_active(button)) {
                    return;
                }
                std::shared_ptr<GroupState> group = r->group_.lock();
                if (!group || !group->callback) {
                    return;
                }
                r->Notify([r, group] {
                    auto callback = group->callback;
                    callback(std::static_pointer_cast<TavixCanvasRadio>(r->shared_from_this()));
                });
            }));
}

std::shared_ptr<TavixCanvasRadio> TavixCanvasRadio::Create(const std::string& elementId, float x, float y, float w,
                                                           float h, const std::string& text, bool selected)
{
    // The toggle handler calls shared_from_this, which needs the radio to be owned by a
    // shared_ptr.
    return std::make_shared<TavixCanvasRadio>(elementId, x, y, w, h, text, selected);
}

void TavixCanvasRadio::SetText(const std::string& text)
{
    text_ = text;
    gtk_button_set_label(GTK_BUTTON(GetWidget()), ValidUtf8(text).c_str());
    // Setting the text can replace the button's inner label, and the new one would not be
    // ellipsized.
    EllipsizeRadioLabel(GetWidget());
    ContentChanged();
}

bool TavixCanvasRadio::IsSelected() const
{
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(GetWidget())) != FALSE;
}

void TavixCanvasRadio::SetSelected(bool selected)
{
    // Selecting from code stays silent. Other radios that go off as a result are filtered out by
    // the active check in their own handlers.
    ++quiet_;
    if (selected) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(GetWidget()), TRUE);
    } else if (IsSelected()) {
        // A radio button cannot simply be switched off, so the selection moves to the anchor. If
        // the group is gone, the radio stays selected.
        if (auto group = group_.lock()) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(group->anchor), TRUE);
        }
    }
    --quiet_;
}

TavixCanvasRadioGroup::TavixCanvasRadioGroup() : state_(std::make_shared<TavixCanvasRadio::GroupState>())
{ }

void TavixCanvasRadioGroup::AddRadioButton(const std::shared_ptr<TavixCanvasRadio>& radio)
{
    if (!radio) {
        return;
    }
    // Read before joining, since joining loses the selected state.
    const bool selected = radio->IsSelected();
    ++radio->quiet_;
    // Joining leaves the radio unselected; the newest selected option wins.
    gtk_radio_button_join_group(GTK_RADIO_BUTTON(radio->GetWidget()), GTK_RADIO_BUTTON(state_->anchor));
    if (selected) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio->GetWidget()), TRUE);
    }
    --radio->quiet_;
    radio->group_ = state_;
    // The private group is given up only after the button has left it; its anchor goes with the
    // last reference.
    radio->ownGroup_.reset();
    state_->buttons.push_back(radio);
}

void TavixCanvasRadioGroup::SelectButton(const std::shared_ptr<TavixCanvasRadio>& radio)
{
    // A radio from another group, or one whose group has expired, is ignored.
    if (!radio || radio->group_.lock() != state_) {
        return;
    }
    // SetSelected is silent, so the callback is called here, also when the radio was already
    // selected.
    radio->SetSelected(true);
    radio->Notify([&] {
        if (state_->callback) {
            auto callback = state_->callback;
            callback(radio);
        }
    });
}

std::shared_ptr<TavixCanvasRadio> TavixCanvasRadioGroup::GetSelectedButton() const
{
    for (const auto& w : state_->buttons) {
        if (auto b = w.lock(); b && b->IsSelected()) {
            return b;
        }
    }
    // Reached when the anchor is active or the selected radio is not in the list.
    return nullptr;
}

const std::vector<std::weak_ptr<TavixCanvasRadio>>& TavixCanvasRadioGroup::GetButtons() const
{
    return state_->buttons;
}

void TavixCanvasRadioGroup::SetSelectionCallback(std::function<void(std::shared_ptr<TavixCanvasRadio>)> callback)
{
    state_->callback = std::move(callback);
}

} // namespace TavixCanvas
