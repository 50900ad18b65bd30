// The desktop clipboard holding a list of files with a cut flag, in the forms
// other desktop programs read and write: "x-special/gnome-copied-files"
// ("copy" or "cut", then one file URI per line), "text/uri-list", the KDE cut
// marker, and the paths as plain text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

class TAVIXCANVAS_UI_API TavixCanvasClipboard {
public:
    // Offers the files (absolute paths; relative ones are taken from the
    // working folder) to every program. False for an empty list.
    bool SetFiles(const std::vector<std::string>& files, bool cut);
    // The files on the clipboard, whichever program put them there, with the
    // cut flag (false unless the owner marked them cut). False, with an empty
    // list, when the clipboard holds no files.
    bool GetFiles(std::vector<std::string>& files, bool& cut);
    bool SetText(const std::string& text);
    std::string GetText();
    void Clear();

    // The files this program put on the clipboard as cut, while they are
    // still there; nothing is asked of other programs. The counter changes
    // whenever this program's offer does, and the listeners are told.
    std::vector<std::string> OwnCutFiles() const;
    unsigned long OwnFilesGeneration() const;
    int AddOwnFilesListener(std::function<void()> onChange);
    void RemoveOwnFilesListener(int id);
};

// The clipboard of the display, or null when there is no display.
TAVIXCANVAS_UI_API TavixCanvasClipboard* GetClipboard();

// The text forms, for tests and for code that handles them itself.
TAVIXCANVAS_UI_API std::string EncodeCopiedFiles(const std::vector<std::string>& files, bool cut);
TAVIXCANVAS_UI_API bool DecodeCopiedFiles(const std::string& text, std::vector<std::string>& files, bool& cut);
TAVIXCANVAS_UI_API std::string EncodeUriList(const std::vector<std::string>& files);
TAVIXCANVAS_UI_API std::vector<std::string> DecodeUriList(const std::string& text);

} // namespace TavixCanvas
