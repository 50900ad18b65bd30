// A desktop program of the tree as a screen reader meets it: the program runs
// as a process on the test display with GTK's accessibility bridge on, on a
// private accessibility bus (dbus-daemon with at-spi2's configuration and the
// registry daemon), and a reader in the test (libatspi) walks its accessible
// tree and follows its events, asking each object what a screen reader asks.
// The program's output is kept for the test to read (GLib's CRITICAL lines).
// The test display has no window manager: a test gives a new window the
// keyboard itself (FocusShownWindow in Programs.h).
//
// The reader library keeps its one connection for the whole process: the bus
// is started by the first session of a test program and ends with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavix_test_ui {

// An event of the bus as the reader got it.
struct ReaderEvent {
    std::chrono::steady_clock::time_point arrived; // when the reader's loop took it off the bus
    std::string type; // "object:state-changed:focused", "object:property-change:accessible-name"
    int detail1 = 0; // a state change: 1 set, 0 cleared
    std::string text; // the text the event carries (a name change: the new name)
    // Its object's line as ReadTree gives it, read when first matched; a
    // nameless object of named parts (a cell of an icon and a text) by its
    // first named part, as Focused() gives it.
    std::string object;
};

class ScreenReaderSession {
public:
    // Starts `program` with `args`; `environment` ("NAME=value") is added to
    // the test's own (less its switches that turn the bridge off). With
    // `addressSpace`, the program (and what it starts) has that many bytes of
    // address space at most (RLIMIT_AS), as a user's limit gives it.
    ScreenReaderSession(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& environment = {}, std::uint64_t addressSpace = 0);
    // Ends a program still running (SIGTERM, then SIGKILL).
    ~ScreenReaderSession();
    ScreenReaderSession(const ScreenReaderSession&) = delete;
    ScreenReaderSession& operator=(const ScreenReaderSession&) = delete;

    // Empty when the bus and the program started; else what went wrong.
    const std::string& Error() const { return error_; }
    // The program's process id (-1 when it did not start).
    pid_t Pid() const { return pid_; }

    // Waits until a window of the program (a frame, dialog or alert) with
    // this name is on the bus; the events that come meanwhile are read. A
    // program's first window may take long on a loaded machine.
    bool WaitForWindow(const std::string& title, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // "" when the program started and its window `title` came within
    // `timeout` (a first window under the sanitizers on a loaded machine);
    // else what went wrong, with the program's output.
    std::string Started(const std::string& title, std::chrono::milliseconds timeout = std::chrono::seconds(120));
    // Started(title), then its shown window given the keyboard as a user
    // gives it (FocusShownWindow): "" or what went wrong.
    std::string StartedAndFocused(const std::string& title);
    // Closes the program's shown window `title` as a user does and waits for
    // the program to end: "" when it exited with 0 and printed no toolkit
    // warning; else each thing that went wrong.
    std::string CloseAndWait(const std::string& title);
    // Reads every object of the program as a screen reader asks it (name,
    // role, description, states, attributes, relations and their targets,
    // text with its first word, line and attributes, value, actions,
    // extents, a table's size, caption, first cell and column header,
    // selection); one line per object:
    // "role 'name' (description)".
    std::vector<std::string> ReadTree();
    // As a reader that caches what it met: ReadTree, each object then kept
    // (up to a few thousand), and the application and each of its windows
    // searched (the collection interface: every object that is showing, as a
    // reader finds the shown objects or a dialog's default button).
    std::vector<std::string> ReadTreeAndKeep();
    // Reads the objects kept so far again, its cached answers dropped first:
    // all ReadTree asks and its children; a gone object must answer without
    // the program printing a toolkit warning. Each is first asked whether it
    // is still there: one found gone is read whole once (it stays gone), one
    // still there that the latest ReadTreeAndKeep met is not (that read it
    // whole), any other one still there is read whole again.
    void ReadKept();
    // Whether the program has an object with this role and name (cheaper
    // than reading the whole tree).
    bool Has(const std::string& role, const std::string& name);
    // Runs the action named `action` ("click", "press") of the first object
    // with this role and name; false when there is none.
    bool DoAction(const std::string& role, const std::string& name, const std::string& action);
    // Selects child `index` of the first object with this role and name
    // through its selection (a combo box's item); false when it cannot.
    bool Select(const std::string& role, const std::string& name, int index);

    // Waits for the program to end; its exit code, or -1 when it did not exit
    // normally (a signal, an abort) or still runs.
    int WaitForExit(std::chrono::milliseconds timeout);
    // The program's output (both streams) so far.
    std::string Output() const;
    // The program's lines that hold `word` ("CRITICAL"), each ended by a newline.
    std::string OutputLinesWith(const std::string& word) const;
    // The program's CRITICAL and WARNING messages of the toolkit's libraries
    // (GLib, GObject, GIO, ATK, GDK, GTK), each ended by a newline.
    std::string ToolkitWarnings() const;
    // The first event of the program of this type (or a type it begins,
    // "object:state-changed:") that came at `since` or later and that `match`
    // takes, waiting up to `timeout` for it. Events are taken off the bus as
    // they come and read wholly later, so a reader busy with one does not
    // hold back the time the next is seen to come.
    std::optional<ReaderEvent> WaitForEvent(std::chrono::steady_clock::time_point since, const std::string& type,
                                            const std::function<bool(const ReaderEvent&)>& match,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The program's events of this type that came at `since` or later and
    // that `match` takes.
    std::vector<ReaderEvent> EventsSince(std::chrono::steady_clock::time_point since, const std::string& type,
                                         const std::function<bool(const ReaderEvent&)>& match);

    // The line (as ReadTree gives it, "role 'name' (description)") of the
    // object in the program's active window that a screen reader finds
    // focused (the deepest: a list's focused item rather than the list, the
    // named part of a cell of an icon and a text), or "" when none is;
    // `text` gets its text, when it has one.
    std::string Focused(std::string* text = nullptr);

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string outputPath_;
    std::string error_;
    struct KeptObject {
        void* object = nullptr; // the reader's object (AtspiAccessible), one reference
        bool gone = false; // found gone and read so by ReadKept
        bool inLatestTree = false; // met by the latest ReadTreeAndKeep
    };
    std::vector<KeptObject> kept_;
    std::unordered_map<void*, std::size_t> keptAt_; // the object's place in kept_
};

// Presses Tab (or the key `key`; in a text Ctrl with it) until the reader finds
// the focused object's line beginning with `line`, up to `most` presses;
// false when it never does.
bool TabTo(ScreenReaderSession& reader, const std::string& line, int most = 40, const std::string& key = "Tab");

// A step of a walk through a program by the keys: "tab:<line>" Tabs to the
// object whose line begins so (TabTo); anything else is a key combo.
struct WalkStep {
    std::vector<std::string> open; // pressed in the main window
    std::string window; // the window they open ("": none, the focus moves)
    std::vector<std::string> inside; // then pressed in that window, the tree read after each
    std::string leave = "Escape"; // pressed until that window is gone (once without one)
};

// Walks the program's window `main` as a screen reader user does: each step's
// keys, the whole tree read and kept after each (ReadTreeAndKeep), the kept
// objects read again once the step was left (ReadKept). "" when every step
// went and the program printed no toolkit warning; else per step what went
// wrong (a step that could not be done ends the walk).
std::string WalkAsReader(ScreenReaderSession& reader, const std::string& main, const std::vector<WalkStep>& steps);

// Whether a line of a tree as ReadTree gives it holds `part`.
bool TreeHas(const std::vector<std::string>& tree, const std::string& part);

} // namespace tavix_test_ui
