// Radio buttons and the group that makes them exclusive.
// Callbacks run on the UI thread and may remove their own element.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

class TavixCanvasRadioGroup;

// One option of a radio group (GtkRadioButton).
class TAVIXCANVAS_UI_API TavixCanvasRadio : public TavixCanvasUIElement {
public:
    TavixCanvasRadio(const std::string& id, float x, float y, float width, float height, const std::string& text = {},
                     bool selected = false);
    static std::shared_ptr<TavixCanvasRadio> Create(const std::string& id, float x, float y, float width, float height,
                                                    const std::string& text, bool selected = false);
    void SetText(const std::string& text);
    const std::string& GetText() const { return text_; }
    bool IsSelected() const;
    // Selects this option without running the group's callback.
    void SetSelected(bool selected);

private:
    friend class TavixCanvasRadioGroup;
    struct GroupState;
    std::string text_;
    std::weak_ptr<GroupState> group_;
    std::shared_ptr<GroupState> ownGroup_; // until the radio joins a group
    int quiet_ = 0;
};

// Makes radios exclusive and reports the user's choice. Held by value; copies
// share one group.
class TAVIXCANVAS_UI_API TavixCanvasRadioGroup {
public:
    TavixCanvasRadioGroup();
    void AddRadioButton(const std::shared_ptr<TavixCanvasRadio>& radio);
    // Selects `radio` and runs the selection callback, as a click does.
    void SelectButton(const std::shared_ptr<TavixCanvasRadio>& radio);
    std::shared_ptr<TavixCanvasRadio> GetSelectedButton() const;
    const std::vector<std::weak_ptr<TavixCanvasRadio>>& GetButtons() const;
    void SetSelectionCallback(std::function<void(std::shared_ptr<TavixCanvasRadio>)> callback);

private:
    friend class TavixCanvasRadio;
    std::shared_ptr<TavixCanvasRadio::GroupState> state_;
};

} // namespace TavixCanvas
