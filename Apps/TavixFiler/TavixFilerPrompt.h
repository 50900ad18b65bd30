// Starting a command-line program (the user's terminal) in a folder.
#pragma once

#include "TavixFilerNamespace.h"

#include <string>
#include <vector>

namespace TavixFiler {

// What the file dialog offers when choosing the prompt application.
struct PromptApplicationFilter {
    std::string description; // "Applications"
    std::vector<std::string> extensions; // without dots; programs here carry none
    bool executablesOnly = false; // regular files with an execute bit
};

// Outcome of the Open prompt command. When started is false the window shows
// error in an error alert titled kPromptAlertTitle with a single OK button.
struct PromptLaunchResult {
    bool started = false;
    std::string error;
};

inline constexpr const char* kPromptAlertTitle = "Open prompt";

class TavixFilerPrompt {
public:
    // $TERMINAL when set (even empty); else x-terminal-emulator or xterm, the
    // first found on PATH; else empty.
    static std::string DetectSystemPrompt();
    static PromptApplicationFilter GetApplicationFilter();
    // /usr/bin when it is a folder, else empty.
    static std::string GetApplicationsDirectory();

    // Starts application (DetectSystemPrompt() when empty) with no arguments and
    // with folder as its working folder when folder is an existing directory.
    // A program is started directly, never through a shell, in a session of its
    // own; a file the system cannot run (no execute bit, or not a program) is
    // opened with its default application; a .desktop file is launched. False
    // with the message for the user in error.
    static bool Launch(const std::string& application, const std::string& folder, std::string& error);

    // The Open prompt command: Launch in activeFolder, or in $HOME when that is
    // empty.
    static PromptLaunchResult OpenSystemPrompt(const std::string& application, const std::string& activeFolder);

    // Helpers of the settings page.
    // The status line for a stored application (empty: the system default).
    static std::string StatusText(const std::string& promptApplication);
    // Where the browse dialog starts: the stored application's folder when it
    // exists, else GetApplicationsDirectory().
    static std::string BrowseStartFolder(const std::string& promptApplication);
    // True for a regular file with an execute bit: what the application filter lets through.
    static bool IsApplicationFile(const std::string& path);
};

} // namespace TavixFiler
