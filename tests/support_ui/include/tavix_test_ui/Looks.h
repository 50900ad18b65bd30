// What a user sees and what a screen reader hears of a window: the theme's
// dark variant switched on as a desktop setting does, the contrast of every
// text shown against the pixels behind it, and the accessible tree's names.
#pragma once

#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _AtkObject AtkObject;

namespace tavix_test_ui {

// Switches the display's theme to Adwaita's dark variant (or back), as
// GTK_THEME=Adwaita:dark does at start, and runs the loop until the widgets
// took it. The object switches back when it goes.
class DarkTheme {
public:
    DarkTheme();
    ~DarkTheme();
    DarkTheme(const DarkTheme&) = delete;
    DarkTheme& operator=(const DarkTheme&) = delete;
};
void UseDarkTheme(bool dark);

// Texts of the shown window (labels, text fields with text, list rows)
// whose colour has less than `minimum` contrast with the colour most of their
// rectangle shows in `png`, a screenshot of the whole window; one line each:
// the text, its widget, the two colours and the ratio. Insensitive widgets
// are left out, as their dimmed text is meant to recede.
std::vector<std::string> LowContrastTexts(GtkWidget* toplevel, const std::string& png, double minimum = 4.5);

// The share (0..1) of the screenshot's pixels that are near white (every
// channel at 220 or more); -1 when it cannot be read.
double NearWhiteShare(const std::string& png);

// Objects of the accessible tree below `root` that a user can act on (buttons,
// fields, lists' items, menu items, anything that takes the focus) but that
// have no name, neither their own nor through a labelled-by relation; one
// line each: the role and the path of roles from the root. GTK's own
// containers (tables and trees, scroll panes, tab lists) speak through what
// they hold and need no name.
std::vector<std::string> UnnamedInteractive(AtkObject* root);
std::vector<std::string> UnnamedInteractive(GtkWidget* toplevel);

// What a screen reader takes as the keyboard focus below `root`: the deepest
// shown object whose states hold "focused" (a list's focused item inside the
// focused list); null when none does. The caller owns the reference.
AtkObject* RefFocusedAccessible(AtkObject* root);
// "role 'name'" of an accessible object, "nothing" for null.
std::string DescribeAccessible(AtkObject* object);

// Reads the accessible tree below `root` as a screen reader's walk does:
// each shown object's name, description, role, states, attributes,
// relations, place in its parent and what its interfaces tell (text, value,
// actions, extents, image, selection, table). Returns the objects read.
int ReadAsScreenReader(AtkObject* root);

// The critical messages and warnings GLib, GObject, ATK and GTK log while the
// object lives, one line each ("Atk-CRITICAL: ...").
class LoggedCriticals {
public:
    LoggedCriticals();
    ~LoggedCriticals();
    LoggedCriticals(const LoggedCriticals&) = delete;
    LoggedCriticals& operator=(const LoggedCriticals&) = delete;
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
    std::vector<std::pair<std::string, unsigned>> handlers_;
};

// The lines, each ended by a newline (for failure messages).
std::string JoinLines(const std::vector<std::string>& lines);

// The accessible objects below `root`, depth first, with their role name and
// name ("push button 'Back'"), for failure messages.
std::string DescribeAccessibles(AtkObject* root, int depth = 6);

} // namespace tavix_test_ui
