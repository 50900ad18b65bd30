// Top-level windows. A window holds one root container; the window runs the
// layout pass over it whenever the window's size or anything in the tree changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/Color.h"
#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

typedef struct _GtkWidget GtkWidget;

namespace TavixCanvas {

namespace ui_internal {
class IconLoads;
}

enum class WindowType : std::int32_t { Main = 0, Secondary = 1 };

struct WindowConfig {
    std::string title = "TavixCanvas Window";
    std::int32_t width = 800;
    std::int32_t height = 600;
    std::int32_t x = -1; // -1: placed by the system
    std::int32_t y = -1;
    WindowType type = WindowType::Main; // the event loop ends when the last main window closes
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool alwaysOnTop = false;
    Color backgroundColor = Colors::WindowBackground;
    std::int32_t minWidth = 200;
    std::int32_t minHeight = 150;
    std::int32_t maxWidth = -1; // -1: no maximum
    std::int32_t maxHeight = -1;
    float opacity = 1.0f;
    class TavixCanvasWindowBase* parentWindow = nullptr;
    bool modal = false;
    bool showInTaskbar = true;
    std::string iconPath; // empty: the application's
    std::string role; // window role hint for the window manager
};

// Figures of the window's last layout-and-place pass.
struct LayoutPassStats {
    std::int64_t passes = 0; // layout passes run so far
    double lastPassMicros = 0.0; // engine pass plus placing of the changed widgets
    double lastEngineMicros = 0.0; // the engine's share of it
    std::int64_t lastMeasured = 0; // widgets whose content the engine measured in the last pass
    std::int64_t lastArranged = 0; // elements whose rectangle changed in the last pass
    std::int64_t lastAllocated = 0; // widgets given a new allocation in the last pass
};

class TAVIXCANVAS_UI_API TavixCanvasWindowBase : public std::enable_shared_from_this<TavixCanvasWindowBase> {
public:
    // Windows are made by CreateWindow (and by the dialog manager, whose dialog
    // is the root container).
    TavixCanvasWindowBase(const WindowConfig& config, TavixCanvasContainer* externalRoot);
    virtual ~TavixCanvasWindowBase();
    TavixCanvasWindowBase(const TavixCanvasWindowBase&) = delete;
    TavixCanvasWindowBase& operator=(const TavixCanvasWindowBase&) = delete;

    // False when the native window could not be made.
    bool IsCreated() const { return window_ != nullptr; }
    virtual void Show();
    virtual void Hide();
    // Closes the window as its close button does; the close callback runs once.
    virtual void Close();
    bool IsOpen() const { return open_; }
    void SetTitle(const std::string& title);
    const std::string& GetTitle() const { return config_.title; }
    void SetBackgroundColor(Color color);
    const WindowConfig& GetConfig() const { return config_; }
    // Size of the window's content area.
    int GetWidth() const;
    int GetHeight() const;

    // ----- content: the root container and its layout settings
    std::shared_ptr<TavixCanvasContainer> GetRootContainer() const;
    // The root's layout settings, for chained setters; the root is laid out
    // again afterwards.
    CSSLayout::Layout& GetLayout();
    void AddChild(std::shared_ptr<TavixCanvasUIElement> child);
    bool RemoveChild(const TavixCanvasUIElement* child);
    void ClearChildren();

    // ----- events
    // Runs once each time the window closes, whether by Close, the window
    // manager or the end of the application.
    void SetCloseCallback(std::function<void()> callback) { closeCallback_ = std::move(callback); }
    // The root's event callback: sees the key events nobody below consumed.
    void SetEventCallback(TCEventCallback callback);
    // Filters see the window's events before any element; `types` empty: all.
    void InstallEventFilter(const std::string& id, TCEventCallback filter, std::vector<TCEventType> types = {});
    bool RemoveEventFilter(const std::string& id);
    std::shared_ptr<TavixCanvasUIElement> GetFocusedElement() const;
    // The open popup (menu, drop-down list) of the window, or null.
    std::shared_ptr<TavixCanvasUIElement> GetActivePopupElement() const { return activePopup_.lock(); }
    void SetActivePopupElement(const std::shared_ptr<TavixCanvasUIElement>& popup) { activePopup_ = popup; }

    GtkWidget* GetGtkWindow() const { return window_; }
    const LayoutPassStats& GetLayoutStats() const { return stats_; }
    bool IsLayoutPending() const { return layoutPending_; }
    // Lays the tree out now when something changed (normally done before the
    // next frame).
    void UpdateLayout();

    // ----- used by the layer itself
    void ScheduleLayout();
    // Runs the layout pass when the size or the tree changed; true when it ran.
    bool OnRootAllocated(int width, int height);
    void PassPlaced(double micros);
    void NoteArranged() { ++pendingArranged_; }
    void NoteMeasured() { ++pendingMeasured_; }
    std::int64_t PassNumber() const { return stats_.passes; }
    void NoteAllocated() { ++pendingAllocated_; }
    bool DispatchEvent(const TCEvent& event, GtkWidget* target);
    void HandleCloseRequest();
    // The root element goes away before the window (a dialog's window that
    // someone still holds): the window lets go of it.
    void ReleaseRoot();

private:
    struct Filter {
        std::string id;
        TCEventCallback callback;
        std::vector<TCEventType> types;
    };

    void FinishClose();

    WindowConfig config_;
    GtkWidget* window_ = nullptr;
    void* pointerGesture_ = nullptr; // GtkGesture: mouse presses before the widgets see them
    std::unique_ptr<ui_internal::IconLoads> iconLoads_; // the window's icon, decoded on a task
    std::shared_ptr<TavixCanvasContainer> ownedRoot_;
    TavixCanvasContainer* root_ = nullptr;
    std::vector<Filter> filters_;
    std::function<void()> closeCallback_;
    std::weak_ptr<TavixCanvasUIElement> activePopup_;
    std::shared_ptr<TavixCanvasWindowBase> keepOpen_; // an open window stays alive
    bool open_ = false;
    bool layoutPending_ = true;
    int laidOutWidth_ = -1;
    int laidOutHeight_ = -1;
    std::int64_t pendingArranged_ = 0;
    std::int64_t pendingMeasured_ = 0;
    std::int64_t pendingAllocated_ = 0;
    LayoutPassStats stats_;
};

// Creates a window from the configuration; null when it cannot be made.
TAVIXCANVAS_UI_API std::shared_ptr<TavixCanvasWindowBase> CreateWindow(const WindowConfig& config);

} // namespace TavixCanvas
