// The file manager window on the tests' own display, over a fixture tree that
// HOME and the XDG folders point into.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "TavixCanvas/FileBrowsing.h"
#include "TavixCanvas/TavixCanvasUI.h"
#include "TavixCanvas/Testing.h"
#include "TavixFilerWindow.h"
#include "tavix_test/TempDir.h"

namespace filer_ui_test {

namespace T = TavixCanvas;

// A home folder with the user folders (Desktop, Documents, Downloads, Music,
// Pictures, Videos), a lower-case "documents" beside "Documents", and a few
// folders for the tree; HOME and XDG_CONFIG_HOME point into it for the life of
// the object (the file manager's stores land in <home>/.config/TavixFiler).
// The clipboard starts empty.
class FilerHome {
public:
    FilerHome();
    ~FilerHome();

    const std::string& Root() const { return dir_.Path(); }
    const std::string& Home() const { return home_; }
    // <home>/relative
    std::string Path(const std::string& relative) const { return home_ + "/" + relative; }
    std::string Folder(const std::string& relative) const;
    std::string Touch(const std::string& relative, const std::string& content = {}) const;
    // A PNG picture of one colour.
    std::string Picture(const std::string& relative, int width, int height, T::Color colour) const;

private:
    tavix_test::TempDir dir_;
    std::string home_;
    std::optional<tavix_test::ScopedEnv> homeEnv_;
    std::optional<tavix_test::ScopedEnv> configEnv_;
};

// The window, built and shown at its size and laid out; null on failure.
// Its file work is `work` (the program's) when given, else its own.
std::unique_ptr<TavixFiler::TavixFilerWindow> OpenFiler(const std::string& startPath,
                                                        std::shared_ptr<TavixFiler::FilerFileWork> work = nullptr);
// Closes the window, destroys it and runs the events that follow.
void CloseFiler(std::unique_ptr<TavixFiler::TavixFilerWindow>& filer);
// Runs the loop until every list (the tabs', the history's, the favorites')
// has no read under way (the lists read in the background).
bool WaitForListing(TavixFiler::TavixFilerWindow& filer);
// The same, then until the layout settled.
void Settle(TavixFiler::TavixFilerWindow& filer);
// Waits until the window's tasks and its lists' tasks (paste, delete, search) have
// ended and the lists have read what they show.
bool WaitForTasks(TavixFiler::TavixFilerWindow& filer);
// Waits until the subfolder probe has nothing left and its results ran.
bool WaitForProbe(TavixFiler::TavixFilerWindow& filer);

std::string StatusText(const TavixFiler::TavixFilerWindow& filer);
// The folder the active tab shows.
std::string ActivePath(const TavixFiler::TavixFilerWindow& filer);
// Selects the entries of the active list with these names (in this order).
void SelectNames(T::TavixCanvasFilerWidget& filer, const std::vector<std::string>& names);
// Index of the entry named `name` in the list, -1 when it is not there.
int IndexOfName(const T::TavixCanvasFilerWidget& filer, const std::string& name);
// The trash folder of the desktop (files/ and info/ below it).
std::string TrashFolder();
// The message boxes open now, as "title: message".
std::vector<std::string> OpenQuestions();
// The same, once one is open (none after a generous wait).
std::vector<std::string> WaitForQuestions();
// The keyboard goes to the active list, as after a click into it.
void FocusList(TavixFiler::TavixFilerWindow& filer);
// The item with this label in the open popup menu, shown and placed so that
// a click reaches it; else null.
GtkWidget* PopupItem(const std::string& label);

} // namespace filer_ui_test
