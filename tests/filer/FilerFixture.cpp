/*
 * Gives the window tests a throwaway home folder, opens the file manager on it and waits for its
 * background work, so that a test reads settled state instead of racing it. A test builds the home
 * first, because the environment variables that point into it must be in place when the window is
 * created; it then opens the window, acts, waits and looks. The waits build on one another:
 * settling waits for the lists and then the layout, and waiting for tasks ends with a wait for the
 * lists. The lookups read the window's fields as they stand and do not wait, except those for
 * focus and for questions.
 */
#include "FilerFixture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tavix_test_ui/XvfbEnvironment.h"

namespace fs = std::filesystem;

namespace filer_ui_test {

// home_ is computed from dir_, which works because dir_ is declared before it. In the other
// direction, members are destroyed in reverse, so both environment overrides end before the
// temporary folder goes.
FilerHome::FilerHome() : home_(dir_.File("home"))
{
    for (const char* folder :
         {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos", "documents", ".config"})
        fs::create_directories(Path(folder));
    // $HOME is written literally; whoever reads this file resolves it against the HOME set just
    // below.
    Touch(".config/user-dirs.dirs",
          "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
          "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"
          "XDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
    homeEnv_.emplace("HOME", home_);
    configEnv_.emplace("XDG_CONFIG_HOME", Path(".config"));
    tavix_test_ui::App();
    if (T::TavixCanvasClipboard* clipboard = T::GetClipboard())
        clipboard->Clear(); // nothing left from an earlier test
}

FilerHome::~FilerHome()
{
    // Anything made read-only by a test is removable again.
    std::error_code ec;
    // Each folder gets its permissions before increment() descends into it, so one that a test
    // made unreadable can still be entered. A failed chmod doesn't stop the walk: increment()
    // overwrites ec before the loop condition looks at it.
    for (auto it = fs::recursive_directory_iterator(dir_.Path(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Links are skipped because fs::permissions follows them and would change a target that
        // may lie outside the fixture. Folders are enough, since deleting a file needs write
        // permission on its folder, not on the file.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

std::string FilerHome::Folder(const std::string& relative) const
{
    fs::create_directories(Path(relative));
    return Path(relative);
}

std::string FilerHome::Touch(const std::string& relative, const std::string& content) const
{
    const std::string path = Path(relative);
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string FilerHome::Picture(const std::string& relative, int width, int height, T::Color colour) const
{
    const std::string path = Path(relative);
    fs::create_directories(fs::path(path).parent_path());
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    // gdk_pixbuf_fill takes red in the top byte and alpha in the lowest: {220, 40, 40, 255}
    // becomes 0xDC2828FF. The casts come before the shifts because 220 << 24 does not fit a signed
    // int.
    const guint32 rgba = (static_cast<guint32>(colour.r) << 24) | (static_cast<guint32>(colour.g) << 16) |
        (static_cast<guint32>(colour.b) << 8) | colour.a;
    gdk_pixbuf_fill(pixbuf, rgba);
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return path;
}

std::unique_ptr<TavixFiler::TavixFilerWindow> OpenFiler(const std::string& startPath,
                                                        std::shared_ptr<TavixFiler::FilerFileWork> work)
{
    tavix_test_ui::App();
    auto filer = std::make_unique<TavixFiler::TavixFilerWindow>(std::move(work));
    if (!filer->Initialize(startPath))
        return nullptr;
    filer->Show();
    T::Testing::WaitForLayout(*filer->window);
    Settle(*filer);
    return filer;
}

// Takes a null pointer or a window that is already gone, and leaves the caller's pointer null.
void CloseFiler(std::unique_ptr<TavixFiler::TavixFilerWindow>& filer)
{
    if (filer && filer->window)
        filer->window->Close();
    filer.reset();
    T::Testing::ProcessEvents();
}

bool WaitForListing(TavixFiler::TavixFilerWindow& filer)
{
    // One finished read can start another, so everything is checked again from the top on each
    // pass, and only a pass that finds all of it idle counts. The result is false when that has
    // not happened within 60 seconds.
    const bool done = T::Testing::WaitUntil(
        [&] {
            for (const auto& ask : filer.folderAsks) {
                if (ask.IsRunning())
                    return false; // a folder is looked at before it is read
            }
            for (const auto& read : filer.treeReads) {
                if (read.IsRunning())
                    return false; // the tree follows the list a level at a time
            }
            if (!filer.StoresIdle())
                return false; // the window's own files are read and written in the background
            for (const auto& tab : filer.tabStates) {
                if (tab->filer && tab->filer->IsListing())
                    return false;
            }
            // The two collections are reached through pointers, so looping over them copies
            // neither. Their slots, like a tab's list, may be null and then count as idle.
            for (const auto* lists : {&filer.historyFilers, &filer.favoritesFilers}) {
                for (const auto& list : *lists) {
                    if (list && list->IsListing())
                        return false;
                }
            }
            return true;
        },
        std::chrono::seconds(60));
    T::Testing::ProcessEvents();
    return done;
}

// The lists come first because the entries they read change what has to be laid out. A timeout is
// not reported here; call WaitForListing where it matters.
void Settle(TavixFiler::TavixFilerWindow& filer)
{
    WaitForListing(filer);
    T::Testing::ProcessEvents();
    if (filer.window) {
        filer.window->UpdateLayout();
        T::Testing::WaitForLayout(*filer.window);
    }
    T::Testing::ProcessEvents();
}

bool WaitForTasks(TavixFiler::TavixFilerWindow& filer)
{
    const bool ended = T::Testing::WaitUntil([&] { return !filer.HasRunningTasks(); }, std::chrono::seconds(60));
    T::Testing::ProcessEvents();
    // What a task's end shows (search results, a pasted file) is read in the background too.
    return WaitForListing(filer) && ended;
}

bool WaitForProbe(TavixFiler::TavixFilerWindow& filer)
{
    // The tree is filled a level at a time on workers, and probed after.
    const bool idle = T::Testing::WaitUntil(
        [&] {
            // An idle probe means little while the tree is still being read, since new folders
            // would give it more to do; both must be idle in the same pass.
            for (const auto& read : filer.treeReads) {
                if (read.IsRunning())
                    return false;
            }
            return filer.SubfolderProbeIdle();
        },
        std::chrono::seconds(60));
    T::Testing::ProcessEvents();
    return idle;
}

std::string StatusText(const TavixFiler::TavixFilerWindow& filer)
{
    return filer.statusLabel ? filer.statusLabel->GetText() : std::string();
}

std::string ActivePath(const TavixFiler::TavixFilerWindow& filer)
{
    return filer.activeFiler ? filer.activeFiler->GetCurrentPath() : std::string();
}

// The comparison is exact, so "documents" and "Documents" are different entries; the first match
// wins.
int IndexOfName(const T::TavixCanvasFilerWidget& filer, const std::string& name)
{
    for (std::size_t i = 0; i < filer.GetEntries().size(); ++i) {
        if (filer.GetEntries()[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

void SelectNames(T::TavixCanvasFilerWidget& filer, const std::vector<std::string>& names)
{
    filer.ClearSelection();
    bool first = true;
    for (const std::string& name : names) {
        const int index = IndexOfName(filer, name);
        EXPECT_GE(index, 0) << name;
        // The second argument is false for the first name and true for later ones, which join the
        // selection: {"a", "b"} gives (index of a, false), then (index of b, true). A missing name
        // fails the test but the remaining ones are still selected.
        if (index >= 0)
            filer.SelectIndex(index, !first);
        first = false;
    }
}

// FilerHome does not set XDG_DATA_HOME, so the test's environment has to; without it the result is
// "/Trash".
std::string TrashFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    return std::string(data != nullptr ? data : "") + "/Trash";
}

std::vector<std::string> OpenQuestions()
{
    std::vector<std::string> texts;
    for (const T::Testing::MessageBoxInfo& box : T::Testing::OpenMessageBoxes())
        texts.push_back(box.title + ": " + box.message);
    return texts;
}

std::vector<std::string> WaitForQuestions()
{
    T::Testing::WaitUntil([] { return !OpenQuestions().empty(); });
    return OpenQuestions();
}

void FocusList(TavixFiler::TavixFilerWindow& filer)
{
    Settle(filer);
    // Needs an active list: unlike ActivePath, this does not check for null.
    gtk_widget_grab_focus(filer.activeFiler->GetViewWidget());
    T::Testing::ProcessEvents();
}

// A GTK popup menu sits in a toplevel window of its own, so the search goes through the toplevels
// whose child is a mapped menu. The lists are freed but the widgets are not ours: the result is
// borrowed and lasts only as long as the menu does.
GtkWidget* PopupItem(const std::string& label)
{
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t && !found; t = t->next) {
        GtkWidget* menu = gtk_bin_get_child(GTK_BIN(t->data));
        if (!menu || !GTK_IS_MENU(menu) || !gtk_widget_get_mapped(menu))
            continue;
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* i = items; i; i = i->next) {
            const gchar* text = GTK_IS_MENU_ITEM(i->data) ? gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)) : nullptr;
            // A just-shown item is mapped before GTK gives it its place (until
            // then it sits at -1,-1 and 1 px high): a click there hits another.
            if (text && label == text && gtk_widget_get_mapped(GTK_WIDGET(i->data)) &&
                gtk_widget_get_allocated_height(GTK_WIDGET(i->data)) > 1)
                found = GTK_WIDGET(i->data);
        }
        g_list_free(items);
    }
    g_list_free(tops);
    return found;
}

} // namespace filer_ui_test
