// The widgets of the desktop layer. Each is an element with one GTK widget;
// callbacks run on the UI thread and may remove their own element.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

enum class TextWrap : std::int32_t { NoWrap = 0, Word = 1, Character = 2 };

// A line or block of text (GtkLabel).
class TAVIXCANVAS_UI_API TavixCanvasLabel : public TavixCanvasUIElement {
public:
    TavixCanvasLabel(const std::string& id, float x, float y, float width, float height,
                     const std::string& text = {});
    void SetText(const std::string& text);
    const std::string& GetText() const { return text_; }
    void SetWrap(TextWrap wrap);
    void SetWrap(int wrap) { SetWrap(static_cast<TextWrap>(wrap)); }
    TextWrap GetWrap() const { return wrap_; }

protected:
    GtkWidget* AlignmentTarget() const override { return GetWidget(); }

private:
    std::string text_;
    TextWrap wrap_ = TextWrap::NoWrap;
};

enum class ButtonIconPosition : std::int32_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

// A push button with text and an optional icon (GtkButton).
class TAVIXCANVAS_UI_API TavixCanvasButton : public TavixCanvasUIElement {
public:
    TavixCanvasButton(const std::string& id, float x, float y, float width, float height,
                      const std::string& text = {});
    ~TavixCanvasButton() override;
    void SetText(const std::string& text);
    const std::string& GetText() const { return text_; }
    // Background when idle and under the pointer.
    void SetColors(Color normal, Color hover);
    // Icon file (PNG, SVG, ...); empty removes the icon.
    void SetIcon(const std::string& path);
    const std::string& GetIcon() const { return iconPath_; }
    void SetIconSize(float width, float height);
    void SetIconPosition(ButtonIconPosition position);
    void SetIconPosition(int position) { SetIconPosition(static_cast<ButtonIconPosition>(position)); }
    void SetIconSpacing(float pixels);
    // Draws the icon's shape in one colour (SetIconMaskColor) instead of its own.
    void SetUseIconAsMask(bool mask);
    void SetIconMaskColor(Color color);

    std::function<void()> onClick;

    // Runs the click as a user's click does (used by GTK and by tests).
    void Click();

protected:
    std::string ExtraCss() const override;

private:
    void Rebuild();

    std::string text_;
    std::string iconPath_;
    float iconWidth_ = 16.0f;
    float iconHeight_ = 16.0f;
    ButtonIconPosition iconPosition_ = ButtonIconPosition::Left;
    float iconSpacing_ = 4.0f;
    bool iconMask_ = false;
    Color iconMaskColor_{55, 55, 60, 255};
    bool colorsSet_ = false;
    Color normal_;
    Color hover_;
    GtkWidget* label_ = nullptr;
    GtkWidget* image_ = nullptr;
    GtkWidget* box_ = nullptr;
};

enum class TextInputType : std::int32_t { Text = 0, Password = 1 };

// A one-line text field (GtkEntry).
class TAVIXCANVAS_UI_API TavixCanvasTextInput : public TavixCanvasUIElement {
public:
    TavixCanvasTextInput(const std::string& id, float x, float y, float width, float height,
                         const std::string& text = {});
    void SetText(const std::string& text);
    std::string GetText() const;
    void SetPlaceholder(const std::string& text);
    std::string GetPlaceholder() const;
    void SetInputType(TextInputType type);
    void SetInputType(int type) { SetInputType(static_cast<TextInputType>(type)); }
    TextInputType GetInputType() const { return type_; }
    void SetReadOnly(bool readOnly);
    void SetMaxLength(int characters);

    // Enter in the field; true consumes the key.
    std::function<bool(const std::string&)> onSubmit;
    // Every change of the text, typed or set.
    std::function<void(const std::string&)> onTextChanged;

    // Runs the submit as Enter does.
    bool Submit();

private:
    TextInputType type_ = TextInputType::Text;
};

enum class TextAreaEditingMode : std::int32_t { PlainText = 0, ReadOnly = 1 };

// A multi-line text field (GtkTextView in a scrolled window).
class TAVIXCANVAS_UI_API TavixCanvasTextArea : public TavixCanvasUIElement {
public:
    TavixCanvasTextArea(const std::string& id, float x, float y, float width, float height);
    // With `notify`, onTextChanged runs as for a typed change.
    void SetText(const std::string& text, bool notify = true);
    std::string GetText() const;
    void SetEditingMode(TextAreaEditingMode mode);
    void SetEditingMode(int mode) { SetEditingMode(static_cast<TextAreaEditingMode>(mode)); }
    TextAreaEditingMode GetEditingMode() const { return mode_; }
    void SetWrap(TextWrap wrap);

    std::function<void(const std::string&)> onTextChanged;

    GtkWidget* GetTextView() const { return view_; }

protected:
    GtkWidget* FocusTarget() const override { return view_; }

private:
    GtkWidget* view_ = nullptr;
    TextAreaEditingMode mode_ = TextAreaEditingMode::PlainText;
    int quiet_ = 0;  // > 0 while SetText without notification runs
};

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
    void SetChecked(bool checked, bool notify = false) {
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

class TavixCanvasRadioGroup;

// One option of a radio group (GtkRadioButton).
class TAVIXCANVAS_UI_API TavixCanvasRadio : public TavixCanvasUIElement {
public:
    TavixCanvasRadio(const std::string& id, float x, float y, float width, float height,
                     const std::string& text = {}, bool selected = false);
    static std::shared_ptr<TavixCanvasRadio> Create(const std::string& id, float x, float y, float width,
                                                    float height, const std::string& text, bool selected = false);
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
    std::shared_ptr<GroupState> ownGroup_;  // until the radio joins a group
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

struct DropdownStyle {
    float fontSize = 10.0f;  // points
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

private:
    std::vector<std::string> items_;
    DropdownStyle style_;
    int quiet_ = 0;
};

// A rounded tag with a text and an optional close mark.
class TAVIXCANVAS_UI_API TavixCanvasChip : public TavixCanvasUIElement {
public:
    TavixCanvasChip(const std::string& id, float x, float y, float width, float height,
                    const std::string& text = {});
    void SetText(const std::string& text);
    const std::string& GetText() const { return text_; }
    void SetClosable(bool closable);
    bool IsClosable() const { return closable_; }
    void SetCloseCallback(std::function<void()> callback) { onClose = std::move(callback); }

    std::function<void()> onClose;

    // Runs the close mark's action as a click on it does.
    void ClickClose();

private:
    std::string text_;
    bool closable_ = false;
    GtkWidget* label_ = nullptr;
    GtkWidget* close_ = nullptr;
};

enum class BadgeVariant : std::int32_t { Default = 0, Info = 1, Success = 2, Error = 3, Warning = 4 };

// A small rounded counter or status text; the variant gives its colours.
class TAVIXCANVAS_UI_API TavixCanvasBadge : public TavixCanvasUIElement {
public:
    TavixCanvasBadge(const std::string& id, float x, float y, float width, float height,
                     const std::string& text = {});
    void SetText(const std::string& text);
    const std::string& GetText() const { return text_; }
    void SetVariant(BadgeVariant variant);
    void SetVariant(int variant) { SetVariant(static_cast<BadgeVariant>(variant)); }
    BadgeVariant GetVariant() const { return variant_; }

private:
    std::string text_;
    BadgeVariant variant_ = BadgeVariant::Default;
};

struct TCDate {
    int year = 1970;
    int month = 1;  // 1-12
    int day = 1;
    bool operator==(const TCDate&) const = default;
};

// A date field that opens a calendar (GtkMenuButton with a GtkCalendar).
class TAVIXCANVAS_UI_API TavixCanvasDatePicker : public TavixCanvasUIElement {
public:
    TavixCanvasDatePicker(const std::string& id, float x, float y, float width, float height);
    // Dates outside the calendar (month not 1-12, day not in the month) are refused.
    bool SetSelectedDate(const TCDate& date, bool notify = true);
    TCDate GetSelectedDate() const { return date_; }
    std::function<void(const TCDate&)> onDateChanged;

    GtkWidget* GetCalendar() const { return calendar_; }
    // Picks a day in the calendar as the user does.
    bool PickDate(const TCDate& date);

private:
    void ShowDate();

    TCDate date_;
    GtkWidget* label_ = nullptr;
    GtkWidget* calendar_ = nullptr;
    GtkWidget* popover_ = nullptr;
    int quiet_ = 0;
};

}  // namespace TavixCanvas
