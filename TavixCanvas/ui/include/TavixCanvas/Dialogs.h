// Dialogs: message boxes, alerts and confirmations, modal dialogs built from
// elements, and the native file dialog. Every call returns at once; results
// come to a callback on the UI thread, exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

class TavixCanvasWindowBase;

enum class DialogResult : std::int32_t {
    None = 0,
    OK = 1,
    Cancel = 2,
    Yes = 3,
    No = 4,
    Abort = 5,
    Retry = 6,
    Ignore = 7
};

using DialogCallback = std::function<void(DialogResult)>;

// Buttons the layer adds at the bottom of a modal dialog; None: the dialog's
// own elements close it.
enum class DialogButtons : std::int32_t { OK = 0, OKCancel = 1, YesNo = 2, YesNoCancel = 3, RetryCancel = 4, None = 5 };
enum class DialogIcon : std::int32_t { None = 0, Information = 1, Warning = 2, Error = 3, Question = 4 };

struct DialogConfig {
    std::string title = "Dialog";
    std::string message; // shown above the buttons the layer adds
    std::string okText = "OK";
    std::string cancelText = "Cancel";
    DialogButtons buttons = DialogButtons::OKCancel;
    DialogIcon icon = DialogIcon::None;
    std::int32_t width = 400;
    std::int32_t height = 300;
    bool resizable = false;
    bool closable = true;
    Color backgroundColor = Colors::WindowBackground;
};

// A modal dialog: itself the root container of its window.
class TAVIXCANVAS_UI_API TavixCanvasModalDialog : public TavixCanvasContainer {
public:
    explicit TavixCanvasModalDialog(const DialogConfig& config);
    ~TavixCanvasModalDialog() override;

    // Closes the dialog; its callback runs once with `result`.
    void CloseDialog(DialogResult result);
    bool IsOpen() const { return open_; }
    const DialogConfig& GetConfig() const { return config_; }
    // The dialog's window while it is shown (null before).
    std::shared_ptr<TavixCanvasWindowBase> GetDialogWindow() const { return window_; }

private:
    friend class TavixCanvasDialogManager;
    void Open(DialogCallback callback, TavixCanvasWindowBase* parent);
    void AddStandardButtons();

    DialogConfig config_;
    std::shared_ptr<TavixCanvasWindowBase> window_;
    DialogCallback callback_;
    bool open_ = false;
};

class TAVIXCANVAS_UI_API TavixCanvasDialogManager {
public:
    // Message boxes; the callback (may be empty) gets the result when closed.
    static void ShowInformation(const std::string& message, const std::string& title, DialogCallback callback = {},
                                TavixCanvasWindowBase* parent = nullptr);
    static void ShowWarning(const std::string& message, const std::string& title, DialogCallback callback = {},
                            TavixCanvasWindowBase* parent = nullptr);
    static void ShowError(const std::string& message, const std::string& title, DialogCallback callback = {},
                          TavixCanvasWindowBase* parent = nullptr);

    // An error box shown at once and waited for (a loop of its own), for a
    // program that cannot go on; nothing when no display can be opened.
    static void RunFatalError(const std::string& message, const std::string& title);

    static std::shared_ptr<TavixCanvasModalDialog> CreateDialog(const DialogConfig& config);
    // Shows the dialog modal to `parent`; `callback` runs once with the result
    // given to CloseDialog, or with Cancel when the dialog's window is closed
    // another way (window manager, Escape).
    static void ShowDialog(const std::shared_ptr<TavixCanvasModalDialog>& dialog, DialogCallback callback,
                           TavixCanvasWindowBase* parent = nullptr);

    // File dialogs through the desktop's native chooser (the default) or GTK's own.
    static void SetUseNativeDialogs(bool useNative);
    static bool GetUseNativeDialogs();
};

enum class AlertKind : std::int32_t { Info = 0, Success = 1, Warning = 2, Error = 3, Question = 4 };
enum class AlertButtons : std::int32_t { OK = 0, OKCancel = 1, YesNo = 2, YesNoCancel = 3 };

struct AlertOptions {
    std::string message;
    std::string title;
    AlertKind kind = AlertKind::Info;
    AlertButtons buttons = AlertButtons::OK;
    TavixCanvasWindowBase* parent = nullptr;
    DialogCallback callback;
};

class TAVIXCANVAS_UI_API TavixCanvasAlert {
public:
    static void Show(const AlertOptions& options);
    // Asks a yes/no question; the callback gets true exactly for Yes.
    static void Confirm(const std::string& message, const std::string& title, std::function<void(bool)> callback,
                        TavixCanvasWindowBase* parent = nullptr);
};

// A filter of the file dialog: its description and extensions without dots
// ("*": every file). `accept`, when set, lets further files through by their
// path (files without a telling extension, such as programs).
struct FileDialogFilter {
    std::string description;
    std::vector<std::string> extensions;
    std::function<bool(const std::string& path)> accept = {};
};

struct FileDialogOptions {
    std::string title;
    std::string initialDirectory; // empty: the chooser's own default
    std::string defaultFileName; // for saving
    std::vector<FileDialogFilter> filters;
    bool allowMultiple = false; // the callback still receives the first file
    bool addAllFilesFilter = true; // append "All files" unless a filter has "*"
    TavixCanvasWindowBase* parent = nullptr;
};

using FileDialogCallback = std::function<void(DialogResult, const std::string& path)>;

class TAVIXCANVAS_UI_API TavixCanvasFileLoader {
public:
    // The callback runs once: OK and the chosen file, or Cancel and "".
    static void OpenFileDialog(const FileDialogOptions& options, FileDialogCallback callback);
    static void SaveFileDialog(const FileDialogOptions& options, FileDialogCallback callback);
};

// The message boxes shown now (ShowInformation, ShowError, alerts,
// confirmations), oldest first.
struct ShownMessageBox {
    GtkWidget* dialog = nullptr;
    std::string title;
    std::string message;
    AlertKind kind = AlertKind::Info;
};
TAVIXCANVAS_UI_API std::vector<ShownMessageBox> ShownMessageBoxes();
// Answers the shown message box at `index` as its button does; false when
// there is none.
TAVIXCANVAS_UI_API bool AnswerShownMessageBox(std::size_t index, DialogResult result);
// The modal dialogs shown now (ShowDialog), in the order they were shown.
TAVIXCANVAS_UI_API std::vector<std::shared_ptr<TavixCanvasModalDialog>> ShownModalDialogs();

} // namespace TavixCanvas
