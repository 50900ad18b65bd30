// Elements of the desktop layer: the base of every widget and the container.
//
// An element is a node of the layout engine's tree (CSSLayout::Element) and owns
// exactly one GTK widget. Its geometry comes only from the layout engine: the
// window runs the layout pass and places every widget at the rectangle the
// engine computed (see TavixCanvasUI.h for the whole picture and for how to add
// a widget). Elements belong to the UI thread and are held by shared pointers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TavixCanvas/CSSLayout.h"
#include "TavixCanvas/Color.h"
#include "TavixCanvas/UIExport.h"

typedef struct _GtkWidget GtkWidget;

namespace TavixCanvas {

class TavixCanvasWindowBase;
class TavixCanvasContainer;

namespace ui_internal {
struct ElementAccess;
}

// Kinds of TCEvent. KeyDown and KeyUp are the key events; MouseDown, MouseUp and
// ContextMenu carry the pointer position.
enum class TCEventType : std::int32_t {
    None = 0,
    MouseMove = 1,
    MouseDown = 2,
    MouseUp = 3,
    MouseDoubleClick = 4,
    MouseWheel = 5,
    MouseEnter = 6,
    MouseLeave = 7,
    ContextMenu = 8,
    KeyDown = 9,
    KeyUp = 10,
    TextInput = 11,
    FocusIn = 12,
    FocusOut = 13,
};

enum class TCMouseButton : std::int32_t { None = 0, Left = 1, Middle = 2, Right = 3 };

// Virtual key codes of TCEvent::keyCode.
namespace TCKey {
inline constexpr std::int32_t Backspace = 8;
inline constexpr std::int32_t Tab = 9;
inline constexpr std::int32_t Enter = 13;
inline constexpr std::int32_t Shift = 16;
inline constexpr std::int32_t Control = 17;
inline constexpr std::int32_t Alt = 18;
inline constexpr std::int32_t Escape = 27;
inline constexpr std::int32_t Space = 32;
inline constexpr std::int32_t PageUp = 33;
inline constexpr std::int32_t PageDown = 34;
inline constexpr std::int32_t End = 35;
inline constexpr std::int32_t Home = 36;
inline constexpr std::int32_t Left = 37;
inline constexpr std::int32_t Up = 38;
inline constexpr std::int32_t Right = 39;
inline constexpr std::int32_t Down = 40;
inline constexpr std::int32_t Insert = 45;
inline constexpr std::int32_t Delete = 46;
inline constexpr std::int32_t F1 = 112; // F1..F12: 112..123; letters: 'A'..'Z'; digits '0'..'9'
} // namespace TCKey

struct TCEvent {
    TCEventType type = TCEventType::None;
    float x = 0.0f; // pointer position in the window
    float y = 0.0f;
    TCMouseButton button = TCMouseButton::None;
    std::int32_t keyCode = 0; // TCKey values
    std::uint32_t keyval = 0; // the key's symbol as GDK names it (GDK_KEY_*), else 0
    std::string text; // what a key press types (UTF-8), else empty
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    float wheelDelta = 0.0f;
    std::weak_ptr<TavixCanvasWindowBase> window; // the window the event belongs to
};

// Returns true when the event was consumed.
using TCEventCallback = std::function<bool(const TCEvent&)>;

enum class TextAlignment : std::int32_t { Left = 0, Center = 1, Right = 2 };
enum class TextVerticalAlignment : std::int32_t { Top = 0, Center = 1, Bottom = 2 };

class TAVIXCANVAS_UI_API TavixCanvasUIElement : public CSSLayout::Element,
                                                public std::enable_shared_from_this<TavixCanvasUIElement> {
public:
    // Sizes in pixels: a width or height above 0 is fixed, else left to the
    // layout; x or y above 0 places the element at that offset in its parent,
    // else it takes part in the parent's flex flow.
    TavixCanvasUIElement(const std::string& id, float x, float y, float width, float height);
    ~TavixCanvasUIElement() override;

    const std::string& GetId() const { return id; }
    GtkWidget* GetWidget() const { return widget_; }
    TavixCanvasUIElement* GetParentElement() const;
    // The window the element is shown in, or null.
    TavixCanvasWindowBase* GetWindow() const;

    // ----- state
    bool disabled = false; // applied to the widget by SetDisabled and RequestRedraw
    void SetDisabled(bool value);
    bool IsDisabled() const { return disabled; }
    // A hidden element takes no room in the layout.
    void SetVisible(bool visible);
    bool IsVisible() const { return visible_; }
    // A tooltip also names an element that has no name of its own (a button
    // with an icon only) for a screen reader.
    void SetTooltip(const std::string& text);
    const std::string& GetTooltip() const { return tooltip_; }
    // ----- accessibility: what a screen reader says of the element (ATK)
    void SetAccessibleName(const std::string& name);
    std::string GetAccessibleName() const;
    // `label` names this element (a field): the two are linked (labelled-by,
    // label-for), the label's text is the element's name from now on, and the
    // label's mnemonic focuses it.
    void SetLabelledBy(TavixCanvasUIElement& label);
    // What the user entered here is refused (a field): a screen reader hears
    // the element as an invalid entry, announced as a state change, whose
    // error message is `message` (the text shown beside it, read as an alert).
    // Null takes it back.
    void SetInvalid(TavixCanvasUIElement* message);
    bool IsInvalid() const;
    // A screen reader meets the element as a notification (a bar that tells
    // what just happened, with its buttons), named by SetAccessibleName.
    void SetNotificationRole();
    // Says `text` to a screen reader now: a change it would not hear
    // otherwise (an announcement of the element's accessible).
    void Announce(const std::string& text);
    void RequestRedraw();
    void Focus();
    bool HasFocus() const;

    // ----- geometry
    void SetPosition(float x, float y);
    void SetSize(float width, float height);
    void SetWidth(CSSLayout::Dimension value);
    void SetHeight(CSSLayout::Dimension value);
    // Border box of the last layout, in window coordinates.
    CSSLayout::Rect2D<float> GetBounds() const;

    // ----- box and look
    void SetPadding(float all);
    void SetPadding(float top, float right, float bottom, float left);
    void SetMargin(float top, float right, float bottom, float left);
    void SetBorderWidth(float all);
    void SetBorderWidths(float top, float right, float bottom, float left);
    void SetBorderColor(Color color);
    void SetBorder(float width, Color color);
    void SetCornerRadius(float radius);
    void SetBackgroundColor(Color color);
    void ClearBackgroundColor();
    void SetTextColor(Color color);
    void SetFontSize(float points);
    float GetFontSize() const { return fontSize_; }
    void SetBold(bool bold);
    void SetTextAlignment(TextAlignment horizontal, TextVerticalAlignment vertical);
    void SetTextAlignment(int horizontal, int vertical);

    // ----- flex settings (they switch the element to flex layout and invalidate it)
    void SetFlexDirection(int direction); // 0 row, 1 row reverse, 2 column, 3 column reverse
    void SetFlexWrap(int wrap);
    void SetJustifyContent(int value); // CSSLayout::JustifyContent values
    void SetFlexAlignItems(int value); // 0 start, 1 end, 2 centre, 3 stretch, 4 baseline
    void SetFlexGap(float pixels);
    void SetFlexGrow(float grow);
    void SetFlexShrink(float shrink);
    void SetFlexBasis(CSSLayout::Dimension basis);
    void SetAlignSelf(int value); // 0 auto, 1 start, 2 end, 3 centre, 4 stretch

    // ----- events: key events while the element or one of its children has the
    // focus, and mouse presses on it; true consumes the event.
    void SetEventCallback(TCEventCallback callback) { eventCallback_ = std::move(callback); }
    const TCEventCallback& GetEventCallback() const { return eventCallback_; }

    // ----- layout engine
    void InvalidateLayout() override;
    void ComputeIntrinsicSizes(const CSSLayout::LayoutContext& ctx) override;
    CSSLayout::Size2D<float> MeasureOwnContent(std::optional<float> availableWidth,
                                               const CSSLayout::LayoutContext& ctx) override;
    void Arrange(const CSSLayout::Rect2D<float>& rect, const CSSLayout::LayoutContext& ctx) override;

    // Reports an exception that escaped a callback (the loop goes on).
    static void ReportCallbackError(const char* what);

protected:
    // Makes `widget` this element's widget (takes a reference, names it after the
    // id, marks it with the "tc" style class and applies the look).
    void AttachWidget(GtkWidget* widget);
    // Runs a notification of this element: keeps the element alive until it
    // returns, even when the notification removes it, and catches exceptions.
    template <typename F> void Notify(F&& fn)
    {
        std::shared_ptr<TavixCanvasUIElement> keep = weak_from_this().lock();
        try {
            fn();
        } catch (const std::exception& e) {
            ReportCallbackError(e.what());
        } catch (...) {
            ReportCallbackError(nullptr);
        }
    }
    // The element's own content changed size (text, icon): measure it again.
    void ContentChanged();
    // Size of the own content when the engine asks; the default asks GTK for the
    // widget's preferred size and removes the padding and border.
    virtual CSSLayout::Size2D<float> MeasureContent(std::optional<float> availableWidth);
    // Extra CSS rules for this element's widget node (selector ".tc" with state
    // pseudo-classes), added after the generated look.
    virtual std::string ExtraCss() const { return {}; }
    // The widget that takes the keyboard focus for Focus().
    virtual GtkWidget* FocusTarget() const { return widget_; }
    // SetInvalid for one part of the element (a field inside a composite).
    void SetInvalidOn(GtkWidget* target, TavixCanvasUIElement* message);
    // Connects a GTK signal whose user data is this element; every such
    // connection is undone when the element is destroyed.
    void Connect(void* instance, const char* signal, void (*callback)(), bool after = false);
    // The widget the text alignment applies to (a GtkLabel), or null.
    virtual GtkWidget* AlignmentTarget() const { return nullptr; }
    // Rebuilds the widget's CSS from the element's box and look settings.
    void ApplyLook();
    // The theme changed (light or dark): make again what was made from themed
    // colours. The base applies the look again.
    virtual void ThemeChanged() { ApplyLook(); }
    // The colour behind the element's text: its own background, else the
    // nearest one of its containers, else the theme's window (themed).
    Color SurfaceBehind() const;

    // ----- children, for containers
    void AttachChild(std::size_t index, std::shared_ptr<TavixCanvasUIElement> child);
    bool DetachChild(const TavixCanvasUIElement* child);
    void DetachAllChildren();

private:
    friend struct ui_internal::ElementAccess;
    using CSSLayout::Element::AddChild;
    using CSSLayout::Element::ClearChildren;
    using CSSLayout::Element::InsertChild;
    using CSSLayout::Element::RemoveChild;

    struct Look {
        std::optional<Color> background;
        std::optional<Color> text;
        std::optional<Color> border;
        float cornerRadius = 0.0f;
        bool bold = false;
        TextAlignment hAlign = TextAlignment::Left;
        TextVerticalAlignment vAlign = TextVerticalAlignment::Center;
        bool alignmentSet = false;
    };

    struct Connection {
        void* instance;
        unsigned long handler;
    };

    GtkWidget* widget_ = nullptr;
    std::vector<Connection> connections_;
    void* cssProvider_ = nullptr; // GtkCssProvider of this widget's look
    std::string appliedCss_;
    Look look_;
    float fontSize_ = 0.0f; // points; 0: the theme's
    bool visible_ = true;
    CSSLayout::Display shownDisplay_ = CSSLayout::Display::Block;
    std::string tooltip_;
    TCEventCallback eventCallback_;
    TavixCanvasWindowBase* window_ = nullptr; // set on the root element of a window
    // Placement: the rectangle the widget was last given, and whether a widget
    // below this one must be placed again.
    CSSLayout::Rect2D<float> placed_{-1.0f, -1.0f, -1.0f, -1.0f};
    CSSLayout::Rect2D<int> placedPixels_{-1, -1, -1, -1}; // placed_ rounded to whole pixels
    void SetPlaced(const CSSLayout::Rect2D<float>& rect);
    bool placeBelow_ = false;
    std::int64_t measuredInPass_ = -1; // the window's pass that last measured the content
    unsigned themeSerial_ = 0; // ThemeSerial() the look was made for
    bool accessibleNameSet_ = false; // SetAccessibleName gave the name
    bool tooltipNamed_ = false; // the tooltip gave the name
    // Padding plus border of the widget's style, across and down; -1: ask the style.
    int insetH_ = -1;
    int insetV_ = -1;
};

// An element that holds other elements; its widget places them at the
// rectangles of the layout. Default layout: flex row, items stretched.
class TAVIXCANVAS_UI_API TavixCanvasContainer : public TavixCanvasUIElement {
public:
    explicit TavixCanvasContainer(const std::string& id, float x = -1.0f, float y = -1.0f, float width = -1.0f,
                                  float height = -1.0f);

    // Appends a child (the order of children is the layout order). A child that
    // has a parent leaves it first.
    void AddChild(std::shared_ptr<TavixCanvasUIElement> child);
    void InsertChild(std::size_t index, std::shared_ptr<TavixCanvasUIElement> child);
    bool RemoveChild(const TavixCanvasUIElement* child);
    bool RemoveChild(const std::shared_ptr<TavixCanvasUIElement>& child) { return RemoveChild(child.get()); }
    void ClearChildren();
    // Adds an empty element that takes `weight` shares of the free room.
    std::shared_ptr<TavixCanvasUIElement> AddStretchSpacer(float weight = 1.0f);

    std::size_t GetChildCount() const { return ChildCount(); }
    std::shared_ptr<TavixCanvasUIElement> GetChildElement(std::size_t index) const;
    std::vector<std::shared_ptr<TavixCanvasUIElement>> GetChildElements() const;

    // A container's own content is nothing: its size comes from its children.
    CSSLayout::Size2D<float> MeasureOwnContent(std::optional<float> availableWidth,
                                               const CSSLayout::LayoutContext& ctx) override;

private:
    int spacers_ = 0;
};

} // namespace TavixCanvas
