// Message boxes (GtkMessageDialog), modal dialogs made of elements, and the
// file dialog (GtkFileChooserNative).
#include "TavixCanvas/Dialogs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>

#include "TavixCanvas/WidgetStyle.h"
#include "TavixCanvas/Widgets.h"
#include "TavixCanvas/Window.h"
#include "util/Guarded.h"

namespace TavixCanvas {

using namespace ui_internal;

namespace {

// Puts questions to the user and hands each answer to a callback, where an empty callback simply
// means nobody is told. Message boxes and file choosers are GTK dialogs that return to the caller
// once shown; their "response" signal later runs the callback and starts the cleanup. A modal
// dialog is itself the root element of a window it creates, and its buttons and the window's close
// callback all end in CloseDialog. Two static lists record the message boxes and modal dialogs on
// screen, and g_useNative picks the kind of file chooser. It is plain shared state without locks,
// as is GTK's, so all of it belongs to the GTK thread.
bool g_useNative = true;
// Pixels between a dialog's edges and its text and buttons.
constexpr int kDialogRoom = 18;
// Pixels between the buttons of a message box.
constexpr int kButtonGap = 6;
// Holds a strong reference to each dialog from ShowDialog until CloseDialog, so a caller may drop
// its own pointer while the dialog is on screen.
std::vector<std::shared_ptr<TavixCanvasModalDialog>>& ShownDialogs()
{
    static std::vector<std::shared_ptr<TavixCanvasModalDialog>> shown;
    return shown;
}
// One record per box still waiting for its answer, in the order shown. The widget pointers are not
// owned: OnMessageResponse takes a record out before it destroys the widget.
std::vector<ShownMessageBox>& MessageBoxes()
{
    static std::vector<ShownMessageBox> boxes;
    return boxes;
}

// A null result is valid for GTK and gives a dialog without a transient parent; it covers both no
// parent and a parent that has no GTK window.
GtkWindow* GtkParent(TavixCanvasWindowBase* parent)
{
    return parent && parent->GetGtkWindow() ? GTK_WINDOW(parent->GetGtkWindow()) : nullptr;
}

// Turns GTK's response codes into results. A box with just an OK button can therefore still report
// Cancel, when it is closed rather than answered.
DialogResult ResultOfResponse(gint response)
{
    switch (response) {
    case GTK_RESPONSE_OK:
    case GTK_RESPONSE_ACCEPT: return DialogResult::OK;
    case GTK_RESPONSE_YES: return DialogResult::Yes;
    case GTK_RESPONSE_NO: return DialogResult::No;
    default: return DialogResult::Cancel; // cancel, closed by the window manager, Escape
    }
}

// State of one message box, allocated by ShowMessageBox and owned by the widget through a weak
// notify. `done` limits the box to one answer, even if a second response arrives while the
// callback is still running.
struct MessageBoxData {
    DialogCallback callback;
    bool done = false;
};

// The answer is handled in a fixed order: mark it done, drop the record, hide the box, run the
// callback, destroy the widget. Destroying frees `box`, so nothing may read it after that.
void OnMessageResponse(GtkDialog* dialog, gint response, gpointer data)
{
    auto* box = static_cast<MessageBoxData*>(data);
    if (box->done) {
        return;
    }
    box->done = true;
    // Removed before the callback runs, so that a callback asking for the shown boxes, or opening
    // another one, no longer finds this one in the list.
    auto& boxes = MessageBoxes();
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                               [&](const ShownMessageBox& r) { return r.dialog == GTK_WIDGET(dialog); }),
                boxes.end());
    gtk_widget_hide(GTK_WIDGET(dialog));
    if (box->callback) {
        // Moved into a local so that whatever the callback captured is released when this block
        // ends, before the widget goes.
        DialogCallback callback = std::move(box->callback);
        RunGuarded([&] { callback(ResultOfResponse(response)); });
    }
    gtk_widget_destroy(GTK_WIDGET(dialog)); // frees `box` through the weak notify below
}

// A message box with the theme's room around its text and above its buttons
// (without a window manager's title bar the text would touch the top edge).
GtkWidget* NewMessageBox(const AlertOptions& options)
{
    GtkMessageType type = GTK_MESSAGE_INFO;
    switch (options.kind) {
    case AlertKind::Warning: type = GTK_MESSAGE_WARNING; break;
    case AlertKind::Error: type = GTK_MESSAGE_ERROR; break;
    case AlertKind::Question: type = GTK_MESSAGE_QUESTION; break;
    default: break;
    }
    GtkButtonsType buttons = GTK_BUTTONS_OK;
    switch (options.buttons) {
    case AlertButtons::OKCancel: buttons = GTK_BUTTONS_OK_CANCEL; break;
    case AlertButtons::YesNo: buttons = GTK_BUTTONS_YES_NO; break;
    // GTK has no ready-made set of three buttons, so this case starts from Yes and No, and Cancel
    // is added once the dialog exists.
    case AlertButtons::YesNoCancel: buttons = GTK_BUTTONS_YES_NO; break;
    default: break;
    }
    // The message is passed as an argument to "%s" and not as the format itself, so a text such as
    // "50 % done" is shown literally.
    GtkWidget* dialog = gtk_message_dialog_new(GtkParent(options.parent), GTK_DIALOG_MODAL, type, buttons, "%s",
                                               options.message.c_str());
    if (options.buttons == AlertButtons::YesNoCancel) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    }
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    if (GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))) {
        gtk_widget_set_margin_top(area, kDialogRoom);
        gtk_widget_set_margin_bottom(area, kDialogRoom);
        gtk_widget_set_margin_start(area, kDialogRoom);
        gtk_widget_set_margin_end(area, kDialogRoom);
    }
    // The theme joins the buttons into one bar across the box's foot, against
    // its edges: they become separate buttons with the dialog's room around.
    GtkWidget* some = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    for (const gint response : {GTK_RESPONSE_YES, GTK_RESPONSE_NO, GTK_RESPONSE_CANCEL}) {
        some = some ? some : gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    }
    if (GtkWidget* buttons = some ? gtk_widget_get_parent(some) : nullptr; buttons && GTK_IS_BOX(buttons)) {
        gtk_widget_set_margin_start(buttons, kDialogRoom);
        gtk_widget_set_margin_end(buttons, kDialogRoom);
        gtk_widget_set_margin_bottom(buttons, kDialogRoom);
        gtk_box_set_spacing(GTK_BOX(buttons), kButtonGap);
        SetWidgetCss(buttons, "* { border-top-style: none; }");
        // The returned list belongs to the caller and is freed below; the widgets in it still
        // belong to the row.
        GList* children = gtk_container_get_children(GTK_CONTAINER(buttons));
        for (GList* c = children; c; c = c->next) {
            SetWidgetCss(GTK_WIDGET(c->data),
                         "button { border-style: solid; border-radius: 5px; "
                         "-gtk-outline-radius: 4px; }");
        }
        g_list_free(children);
    }
    return dialog;
}

// Returns as soon as the box is shown; the answer comes later through OnMessageResponse. The
// options are copied where needed, so the caller's object need not outlive the call.
void ShowMessageBox(const AlertOptions& options)
{
    GtkWidget* dialog = NewMessageBox(options);
    auto* data = new MessageBoxData{options.callback, false};
    // Tied to the widget's disposal and not to the response, so the data is freed exactly once
    // even if the box is destroyed without an answer.
    g_object_weak_ref(
        G_OBJECT(dialog), [](gpointer d, GObject*) { delete static_cast<MessageBoxData*>(d); }, data);
    g_signal_connect(dialog, "response", G_CALLBACK(OnMessageResponse), data);
    MessageBoxes().push_back({dialog, options.title, options.message, options.kind});
    gtk_widget_show(dialog);
}

} // namespace

// Returns a copy, which stays valid to iterate while boxes close. The widget pointers in it do not
// outlive their boxes.
std::vector<ShownMessageBox> ShownMessageBoxes()
{
    return MessageBoxes();
}

// Answers a box as if its button had been pressed. The index counts the boxes still open, so it
// shifts: with two boxes shown, answering 0 makes the second one the new 0. A result that message
// boxes lack, such as Retry, arrives as Cancel.
bool AnswerShownMessageBox(std::size_t index, DialogResult result)
{
    auto& boxes = MessageBoxes();
    if (index >= boxes.size()) {
        return false;
    }
    gint response = GTK_RESPONSE_CANCEL;
    switch (result) {
    case DialogResult::OK: response = GTK_RESPONSE_OK; break;
    case DialogResult::Yes: response = GTK_RESPONSE_YES; break;
    case DialogResult::No: response = GTK_RESPONSE_NO; break;
    default: break;
    }
    // The signal is emitted synchronously: when this returns, the callback has run and the record
    // is gone, so `boxes[index]` must not be used afterwards.
    gtk_dialog_response(GTK_DIALOG(boxes[index].dialog), response);
    return true;
}

// The copy shares ownership, so a dialog in it stays alive for the caller even if it is closed
// meanwhile.
std::vector<std::shared_ptr<TavixCanvasModalDialog>> ShownModalDialogs()
{
    return ShownDialogs();
}

// ----- message boxes

void TavixCanvasDialogManager::ShowInformation(const std::string& message, const std::string& title,
                                               DialogCallback callback, TavixCanvasWindowBase* parent)
{
    // The braces fill AlertOptions by position, here and in the calls below, so reordering the
    // fields of that struct would break them.
    ShowMessageBox({message, title, AlertKind::Info, AlertButtons::OK, parent, std::move(callback)});
}

void TavixCanvasDialogManager::ShowWarning(const std::string& message, const std::string& title,
                                           DialogCallback callback, TavixCanvasWindowBase* parent)
{
    ShowMessageBox({message, title, AlertKind::Warning, AlertButtons::OK, parent, std::move(callback)});
}

void TavixCanvasDialogManager::ShowError(const std::string& message, const std::string& title, DialogCallback callback,
                                         TavixCanvasWindowBase* parent)
{
    ShowMessageBox({message, title, AlertKind::Error, AlertButtons::OK, parent, std::move(callback)});
}

// Unlike the other boxes this one blocks: gtk_dialog_run spins its own main loop until the user
// answers. It works before GTK is initialised, is not entered in the list of shown boxes, and
// returns without showing anything when there is no display.
void TavixCanvasDialogManager::RunFatalError(const std::string& message, const std::string& title)
{
    // gtk_init_check reports a missing display by returning false, where gtk_init would end the
    // process.
    if (gdk_display_get_default() == nullptr && !gtk_init_check(nullptr, nullptr)) {
        return;
    }
    GtkWidget* dialog = NewMessageBox({message, title, AlertKind::Error, AlertButtons::OK, nullptr, {}});
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void TavixCanvasAlert::Show(const AlertOptions& options)
{
    ShowMessageBox(options);
}

// Reduces the answer to a bool: Yes is true, while No, Escape and closing the box are all false.
void TavixCanvasAlert::Confirm(const std::string& message, const std::string& title, std::function<void(bool)> callback,
                               TavixCanvasWindowBase* parent)
{
    AlertOptions options{message, title, AlertKind::Question, AlertButtons::YesNo, parent, {}};
    // An empty callback is left unwrapped. The lambda would make options.callback look set, and
    // calling the empty function inside it would throw.
    if (callback) {
        options.callback = [callback = std::move(callback)](DialogResult r) { callback(r == DialogResult::Yes); };
    }
    ShowMessageBox(options);
}

// Affects file dialogs opened from now on; message boxes and modal dialogs do not read it.
void TavixCanvasDialogManager::SetUseNativeDialogs(bool useNative)
{
    g_useNative = useNative;
}

bool TavixCanvasDialogManager::GetUseNativeDialogs()
{
    return g_useNative;
}

// ----- modal dialogs

TavixCanvasModalDialog::TavixCanvasModalDialog(const DialogConfig& config)
    : TavixCanvasContainer("dialog", -1.0f, -1.0f, -1.0f, -1.0f), config_(config)
{
    SetBackgroundColor(config.backgroundColor);
}

TavixCanvasModalDialog::~TavixCanvasModalDialog()
{
    if (window_) {
        // The close callback captured a bare `this`, so it has to go before the dialog does.
        window_->SetCloseCallback(nullptr);
        window_->ReleaseRoot(); // the window may be held longer than the dialog
    }
}

std::shared_ptr<TavixCanvasModalDialog> TavixCanvasDialogManager::CreateDialog(const DialogConfig& config)
{
    return std::make_shared<TavixCanvasModalDialog>(config);
}

// Ignores a null dialog and one that is already open; in the second case the new callback is
// dropped and the first stays in force.
void TavixCanvasDialogManager::ShowDialog(const std::shared_ptr<TavixCanvasModalDialog>& dialog,
                                          DialogCallback callback, TavixCanvasWindowBase* parent)
{
    if (!dialog || dialog->open_) {
        return;
    }
    ShownDialogs().push_back(dialog); // the manager holds a shown dialog
    dialog->Open(std::move(callback), parent);
}

// The window is created on the first successful opening and kept, hidden or shown, for later ones.
// `parent` and the configuration are therefore read just that once, and the standard buttons are
// not added twice.
void TavixCanvasModalDialog::Open(DialogCallback callback, TavixCanvasWindowBase* parent)
{
    callback_ = std::move(callback);
    if (!window_) {
        WindowConfig wc;
        wc.title = config_.title;
        wc.width = config_.width;
        wc.height = config_.height;
        wc.type = WindowType::Secondary;
        wc.resizable = config_.resizable;
        wc.closable = config_.closable;
        wc.minWidth = 0;
        wc.minHeight = 0;
        wc.modal = true;
        wc.parentWindow = parent;
        wc.backgroundColor = config_.backgroundColor;
        window_ = std::make_shared<TavixCanvasWindowBase>(wc, this);
        // A failed window is dropped, so the next Open tries again. The buttons wait for success,
        // or each failed attempt would add another row.
        if (!window_->IsCreated()) {
            window_.reset();
        } else {
            AddStandardButtons();
            // Captures `this` without ownership: the dialog owns the window, so a shared pointer
            // here would form a cycle that keeps both alive.
            window_->SetCloseCallback([this] { CloseDialog(DialogResult::Cancel); });
        }
    }
    // Must come before Show and CloseDialog. CloseDialog does nothing on a dialog that is not
    // open, so without a window the callback would never run and the dialog would stay in the
    // shown list.
    open_ = true;
    if (window_) {
        window_->Show();
    } else {
        CloseDialog(DialogResult::Cancel); // no display: report at once
    }
}

// Fills the dialog with the message, if there is one, and a row of buttons that each close it with
// their own result.
void TavixCanvasModalDialog::AddStandardButtons()
{
    struct Spec {
        std::string text;
        DialogResult result;
    };
    std::vector<Spec> specs;
    switch (config_.buttons) {
    case DialogButtons::OK: specs = {{config_.okText, DialogResult::OK}}; break;
    case DialogButtons::OKCancel:
        specs = {{config_.okText, DialogResult::OK}, {config_.cancelText, DialogResult::Cancel}};
        break;
    case DialogButtons::YesNo: specs = {{"Yes", DialogResult::Yes}, {"No", DialogResult::No}}; break;
    case DialogButtons::YesNoCancel:
        specs = {{"Yes", DialogResult::Yes}, {"No", DialogResult::No}, {config_.cancelText, DialogResult::Cancel}};
        break;
    case DialogButtons::RetryCancel:
        specs = {{"Retry", DialogResult::Retry}, {config_.cancelText, DialogResult::Cancel}};
        break;
    // Leaves before anything is added, so with None this method creates neither the message label
    // nor the row.
    case DialogButtons::None: return;
    }
    if (!config_.message.empty()) {
        auto text = std::make_shared<TavixCanvasLabel>("dialog-message", 0.0f, 0.0f, 0.0f, 0.0f, config_.message);
        text->SetWrap(TextWrap::Word);
        text->SetFlexGrow(1.0f);
        text->SetAlignSelf(4);
        text->SetMargin(kDialogRoom, kDialogRoom, 0.0f, kDialogRoom);
        AddChild(text);
    }
    auto row = std::make_shared<TavixCanvasContainer>("dialog-buttons", 0.0f, 0.0f, 0.0f, 36.0f);
    row->SetFlexDirection(0);
    row->SetFlexGap(8.0f);
    row->SetFlexAlignItems(2);
    row->SetAlignSelf(4);
    row->SetMargin(0.0f, kDialogRoom, kDialogRoom, kDialogRoom);
    // Placed ahead of the buttons, the spacer takes the row's spare width and pushes them together
    // to its far end.
    row->AddStretchSpacer(1.0f);
    int n = 0;
    // Buttons are named by position: for OKCancel, "dialog-button0" is OK and "dialog-button1" is
    // Cancel.
    for (const Spec& s : specs) {
        auto button =
            std::make_shared<TavixCanvasButton>("dialog-button" + std::to_string(n++), 0.0f, 0.0f, 0.0f, 28.0f, s.text);
        const DialogResult result = s.result;
        // The result is captured by value because `specs` is gone by the time of a click; `this`
        // is not owned, since the button is a child of the dialog.
        button->onClick = [this, result] { CloseDialog(result); };
        row->AddChild(button);
    }
    AddChild(row);
}

// Every way of closing ends here, and the first result wins. Pressing Yes calls this with Yes; if
// closing the window then calls it again with Cancel, `open_` is already false and that call
// returns at once, so the callback gets one Yes.
void TavixCanvasModalDialog::CloseDialog(DialogResult result)
{
    if (!open_) {
        return;
    }
    open_ = false;
    // The dialog stays alive until this call returns, whoever drops it.
    std::shared_ptr<TavixCanvasUIElement> keep = weak_from_this().lock();
    if (window_) {
        window_->Close(); // its close callback sees the dialog closed already
    }
    auto& shown = ShownDialogs();
    shown.erase(std::remove_if(shown.begin(), shown.end(),
                               [this](const std::shared_ptr<TavixCanvasModalDialog>& d) { return d.get() == this; }),
                shown.end());
    if (callback_) {
        // The member is emptied before the call, so the callback may show this same dialog again
        // and the new callback is not overwritten afterwards.
        DialogCallback callback = std::move(callback_);
        callback_ = nullptr;
        RunGuarded([&] { callback(result); });
    }
}

// ----- file dialogs

namespace {

// State of one file dialog, freed by a weak notify on the chooser; `done` keeps a repeated
// response from reporting or releasing twice.
struct FileDialogData {
    FileDialogCallback callback;
    bool done = false;
};

// "png" matches *.png in any letter case.
std::string CaseFreePattern(const std::string& extension)
{
    // Kept apart because the loop below would turn the star into a literal one.
    if (extension == "*") {
        return "*";
    }
    std::string pattern = "*.";
    // Letters become two-character sets and wildcard characters become sets of themselves: "7z"
    // gives "*.7[zZ]" and "a?" gives "*.[aA][?]". Bytes outside ASCII are copied, so they match in
    // their exact form only.
    for (const char c : extension) {
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
        } else if (c == '[' || c == ']' || c == '*' || c == '?') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void AddFilters(GtkFileChooser* chooser, const FileDialogOptions& options)
{
    bool hasAll = false;
    for (const FileDialogFilter& f : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        std::string shown;
        for (const std::string& ext : f.extensions) {
            std::string e = ext;
            // ".png" and "png" are treated alike. An empty entry, or a lone dot, is skipped.
            if (!e.empty() && e[0] == '.') {
                e.erase(0, 1);
            }
            if (e.empty()) {
                continue;
            }
            // Remembers that the caller already offers every file, so that no second such filter
            // is added at the end.
            hasAll = hasAll || e == "*";
            gtk_file_filter_add_pattern(filter, CaseFreePattern(e).c_str());
            shown += (shown.empty() ? "" : ", ") + (e == "*" ? std::string("*") : "*." + e);
        }
        // GTK accepts a file when any rule of a filter matches, so this function widens the
        // extension patterns and does not narrow them.
        if (f.accept) {
            gtk_file_filter_add_custom(
                filter, GTK_FILE_FILTER_FILENAME,
                [](const GtkFileFilterInfo* info, gpointer accept) -> gboolean {
                    const auto& fn = *static_cast<const std::function<bool(const std::string&)>*>(accept);
                    // Stays false unless the caller's function finishes with true, so a file
                    // without a local name is left out.
                    bool ok = false;
                    RunGuarded([&] { ok = info->filename != nullptr && fn(info->filename); });
                    return ok ? TRUE : FALSE;
                },
                new std::function<bool(const std::string&)>(f.accept),
                [](gpointer accept) { delete static_cast<std::function<bool(const std::string&)>*>(accept); });
        }
        // "Images" with png and jpg is shown as "Images (*.png, *.jpg)"; if either part is
        // missing, the other stands alone.
        const std::string name = f.description.empty() ? shown
            : shown.empty()                            ? f.description
                                                       : f.description + " (" + shown + ")";
        gtk_file_filter_set_name(filter, name.c_str());
        // The chooser takes over the new filter's floating reference, so there is nothing to
        // release here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
    if (options.addAllFilesFilter && !hasAll) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_add_pattern(filter, "*");
        gtk_file_filter_set_name(filter, "All files");
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Common end of both chooser kinds. The result is OK only if the user accepted and the chooser
// yields a local file name; otherwise it is Cancel with an empty path.
void FinishFileDialog(GObject* chooser, gint response, FileDialogData* data)
{
    if (data->done) {
        return;
    }
    data->done = true;
    std::string path;
    DialogResult result = DialogResult::Cancel;
    if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK) {
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            path = file;
            g_free(file);
            result = DialogResult::OK;
        }
    }
    FileDialogCallback callback = std::move(data->callback);
    if (callback) {
        RunGuarded([&] { callback(result, path); });
    }
    // Released once this signal has returned.
    g_idle_add(
        [](gpointer object) {
            // The plain dialog is a widget and has to be destroyed as well; the native chooser is
            // not one, and dropping the reference is enough.
            if (GTK_IS_WIDGET(object)) {
                gtk_widget_destroy(GTK_WIDGET(object));
            }
            g_object_unref(object);
            return G_SOURCE_REMOVE;
        },
        chooser);
}

void OnNativeResponse(GtkNativeDialog* dialog, gint response, gpointer data)
{
    FinishFileDialog(G_OBJECT(dialog), response, static_cast<FileDialogData*>(data));
}

void OnDialogResponse(GtkDialog* dialog, gint response, gpointer data)
{
    // A GtkDialog stays on screen after a response, whereas a native chooser hides itself, so the
    // hiding is done here, before the callback runs.
    gtk_widget_hide(GTK_WIDGET(dialog));
    FinishFileDialog(G_OBJECT(dialog), response, static_cast<FileDialogData*>(data));
}

// Without a display the callback gets Cancel before this call returns; otherwise it runs later,
// from the "response" signal.
void RunFileDialog(const FileDialogOptions& options, FileDialogCallback callback, GtkFileChooserAction action)
{
    if (gdk_display_get_default() == nullptr) {
        if (callback) {
            RunGuarded([&] { callback(DialogResult::Cancel, std::string()); });
        }
        return;
    }
    const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    const char* title = options.title.empty() ? (save ? "Save file" : "Open file") : options.title.c_str();
    GObject* object = nullptr;
    if (g_useNative) {
        object = G_OBJECT(
            gtk_file_chooser_native_new(title, GtkParent(options.parent), action, save ? "_Save" : "_Open", "_Cancel"));
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(object), TRUE);
    } else {
        GtkWidget* dialog =
            gtk_file_chooser_dialog_new(title, GtkParent(options.parent), action, "_Cancel", GTK_RESPONSE_CANCEL,
                                        save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        // Takes a reference of our own, matching the one gtk_file_chooser_native_new hands out, so
        // FinishFileDialog can release both kinds the same way.
        object = G_OBJECT(g_object_ref_sink(dialog));
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(object);
    // GTK does not allow multiple selection when saving, so the option counts for opening alone.
    gtk_file_chooser_set_select_multiple(chooser, options.allowMultiple && !save);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!options.defaultFileName.empty()) {
            gtk_file_chooser_set_current_name(chooser, options.defaultFileName.c_str());
        }
    }
    std::error_code ec;
    // With `ec` a missing or unreadable directory yields false instead of an exception, and the
    // chooser keeps its own starting folder.
    if (!options.initialDirectory.empty() && std::filesystem::is_directory(options.initialDirectory, ec)) {
        gtk_file_chooser_set_current_folder(chooser, options.initialDirectory.c_str());
    }
    AddFilters(chooser, options);
    auto* data = new FileDialogData{std::move(callback), false};
    // Runs when the chooser is disposed, which the idle step in FinishFileDialog brings about, so
    // `data` outlasts the response handler.
    g_object_weak_ref(
        object, [](gpointer d, GObject*) { delete static_cast<FileDialogData*>(d); }, data);
    if (g_useNative) {
        g_signal_connect(object, "response", G_CALLBACK(OnNativeResponse), data);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(object));
    } else {
        g_signal_connect(object, "response", G_CALLBACK(OnDialogResponse), data);
        gtk_widget_show(GTK_WIDGET(object));
    }
}

} // namespace

void TavixCanvasFileLoader::OpenFileDialog(const FileDialogOptions& options, FileDialogCallback callback)
{
    RunFileDialog(options, std::move(callback), GTK_FILE_CHOOSER_ACTION_OPEN);
}

void TavixCanvasFileLoader::SaveFileDialog(const FileDialogOptions& options, FileDialogCallback callback)
{
    RunFileDialog(options, std::move(callback), GTK_FILE_CHOOSER_ACTION_SAVE);
}

} // namespace TavixCanvas
