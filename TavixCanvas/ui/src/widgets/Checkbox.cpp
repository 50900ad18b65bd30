// Check box: a GtkCheckButton.
#include <gtk/gtk.h>

#include "TavixCanvas/Checkbox.h"
#include "TavixCanvas/WidgetStyle.h"

namespace TavixCanvas {

namespace {

// Text that does not fit the element's width is ellipsized.
void EllipsizeCheckLabel(GtkWidget* button)
{
    // The child is looked up and tested because a button may hold no child or something other than
    // a label; in both cases nothing is changed.
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(button)); label && GTK_IS_LABEL(label)) {
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    }
}

} // namespace

TavixCanvasCheckbox::TavixCanvasCheckbox(const std::string& elementId, float x, float y, float w, float h,
                                         const std::string& label, bool checked)
    : TavixCanvasUIElement(elementId, x, y, w, h), label_(label),
      state_(checked ? CheckedState::Checked : CheckedState::Unchecked)
{
    GtkWidget* box = gtk_check_button_new_with_label(ValidUtf8(label).c_str());
    // Set before "toggled" is connected, so a box created as checked does not run the handler;
    // state_ already holds the same value from the initializer list.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), checked);
    EllipsizeCheckLabel(box);
    AttachWidget(box);
    Connect(box, "toggled", G_CALLBACK(+[](GtkToggleButton* button, gpointer self) {
                auto* check = static_cast<TavixCanvasCheckbox*>(self);
                // The old state is taken first, since the next lines overwrite state_ and the
                // callback needs both.
                const CheckedState old = check->state_;
                // GTK does not drop the inconsistent mark on a click by itself. An indeterminate
                // box is kept inactive underneath, so a click on it makes it active and it goes
                // from Indeterminate to Checked.
                gtk_toggle_button_set_inconsistent(button, FALSE);
                check->state_ = gtk_toggle_button_get_active(button) ? CheckedState::Checked : CheckedState::Unchecked;
                // quiet_ is above zero while SetCheckedState drives the button; that method
                // reports the change itself, if asked to.
                if (check->quiet_ > 0 || old == check->state_) {
                    return;
                }
                check->Notify([check, old] {
                    if (check->onStateChanged) {
                        // A copy is called, so a callback that replaces or resets onStateChanged
                        // does not destroy the function it is running in.
                        auto callback = check->onStateChanged;
                        callback(old, check->state_);
                    }
                });
            }));
}

std::shared_ptr<TavixCanvasCheckbox> TavixCanvasCheckbox::CreateCheckbox(const std::string& elementId, float x, float y,
                                                                         float w, float h, const std::string& label,
                                                                         bool checked)
{
    return std::make_shared<TavixCanvasCheckbox>(elementId, x, y, w, h, label, checked);
}

void TavixCanvasCheckbox::SetLabel(const std::string& text)
{
    label_ = text;
    // GTK builds a new label child for the new text, which loses the ellipsize mode; it has to be
    // set again afterwards.
    gtk_button_set_label(GTK_BUTTON(GetWidget()), ValidUtf8(text).c_str());
    EllipsizeCheckLabel(GetWidget());
    ContentChanged();
}

void TavixCanvasCheckbox::SetCheckedState(CheckedState state, bool notify)
{
    // Saved before the button is touched: the "toggled" handler also runs under quiet_ and writes
    // state_.
    const CheckedState old = state_;
    GtkToggleButton* button = GTK_TOGGLE_BUTTON(GetWidget());
    ++quiet_;
    gtk_toggle_button_set_active(button, state == CheckedState::Checked);
    // Must follow set_active, whose "toggled" handler clears the inconsistent mark. For Checked to
    // Indeterminate, the handler first leaves state_ at Unchecked, then this line sets the mark
    // and state_ is corrected below.
    gtk_toggle_button_set_inconsistent(button, state == CheckedState::Indeterminate);
    --quiet_;
    state_ = state;
    if (notify && old != state) {
        Notify([this, old] {
            if (onStateChanged) {
                auto callback = onStateChanged;
                callback(old, state_);
            }
        });
    }
}

} // namespace TavixCanvas
