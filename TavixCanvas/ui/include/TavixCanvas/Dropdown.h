// A drop-down list.
// Callbacks run on the UI thread and may remove their own element.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

struct DropdownStyle {
    float fontSize = 10.0f; // points
    Color background = Colors::White;
    Color text = Colors::Text;
    Color border{200, 200, 206, 255};
    float cornerRadius = 4.0f;
};

// A drop-down list of texts (GtkComboBoxText).
class TAVIXCANVAS_UI_API TavixCanvasDropdown : public TavixCanvasUIElement {
public:
    TavixCanvasDropdown(const std::string& id, float x, float y, float width, float height);
    void AddItem(const std::string& text);
    void ClearItems();
    std::size_t GetItemCount() const { return items_.size(); }
    const std::vector<std::string>& GetItems() const { return items_; }
    // -1 clears the selection. With `notify`, onSelectionChanged runs.
    void SetSelectedIndex(int index, bool notify = true);
    int GetSelectedIndex() const;
    std::string GetSelectedText() const;
    const DropdownStyle& GetStyle() const { return style_; }
    void SetStyle(const DropdownStyle& style);

    // Index and text of the new selection.
    std::function<void(int, const std::string&)> onSelectionChanged;

protected:
    void ThemeChanged() override;

private:
    std::vector<std::string> items_;
    DropdownStyle style_;
    int quiet_ = 0;
};

} // namespace TavixCanvas
