// A check box.
// Callbacks run on the UI thread and may remove their own element.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

enum class CheckedState : std::int32_t { Unchecked = 0, Checked = 1, Indeterminate = 2 };

// A check box with a label (GtkCheckButton).
class TAVIXCANVAS_UI_API TavixCanvasCheckbox : public TavixCanvasUIElement {
public:
    TavixCanvasCheckbox(const std::string& id, float x, float y, float width, float height,
                        const std::string& label = {}, bool checked = false);
    static std::shared_ptr<TavixCanvasCheckbox> CreateCheckbox(const std::string& id, float x, float y, float width,
                                                               float height, const std::string& label,
                                                               bool checked = false);
    void SetLabel(const std::string& text);
    const std::string& GetLabel() const { return label_; }
    // With `notify`, onStateChanged runs as for a click.
    void SetCheckedState(CheckedState state, bool notify = false);
    void SetChecked(bool checked, bool notify = false)
    {
        SetCheckedState(checked ? CheckedState::Checked : CheckedState::Unchecked, notify);
    }
    CheckedState GetCheckedState() const { return state_; }
    bool IsChecked() const { return state_ == CheckedState::Checked; }

    // Old state, new state.
    std::function<void(CheckedState, CheckedState)> onStateChanged;

private:
    std::string label_;
    CheckedState state_ = CheckedState::Unchecked;
    int quiet_ = 0;
};

} // namespace TavixCanvas
