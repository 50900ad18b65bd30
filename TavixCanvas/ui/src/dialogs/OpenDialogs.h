// The message boxes and modal dialogs shown now, for the testing helpers.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/Dialogs.h"

namespace TavixCanvas::ui_internal {

struct MessageBoxRecord {
    GtkWidget* dialog = nullptr;
    std::string title;
    std::string message;
    AlertKind kind = AlertKind::Info;
};

std::vector<MessageBoxRecord> OpenMessageBoxes();
bool AnswerMessageBox(std::size_t index, DialogResult result);
std::vector<std::shared_ptr<TavixCanvasModalDialog>> ShownModalDialogs();

}  // namespace TavixCanvas::ui_internal
