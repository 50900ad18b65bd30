// Widget helpers shared by the file manager's main window and settings window
// (internal).
#pragma once

#include "TavixFilerNamespace.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/FileBrowsing.h"
#include "TavixCanvas/TavixCanvasUI.h"

namespace TavixFiler::filer_ui {

// Colours of the window's look.
inline constexpr Color kBarBackground{249, 249, 251, 255};
inline constexpr Color kPanelBackground{243, 243, 246, 255};
inline constexpr Color kRule{225, 225, 230, 255};
inline constexpr Color kButtonText{40, 40, 44, 255};

// Titles of the three lists of the history and favourites views, by kind.
inline constexpr std::array<const char*, 3> kHistoryTabTitles = {"Files", "Folders", "Apps"};

// An icon of the program's resources: <resources>/media/icons/<fileName>.
std::string IconPath(const std::string& fileName);
// A container sized by the layout.
std::shared_ptr<TavixCanvasContainer> MakeLayoutBox(const std::string& id);
// A row of tool buttons: flex row, gap 4, items centred, on the bar colour.
std::shared_ptr<TavixCanvasContainer> MakeToolRow(const std::string& id);
// A 28 px high button with text and/or a mask icon.
std::shared_ptr<TavixCanvasButton> MakeToolButton(const std::string& id, const std::string& text,
                                                  const std::string& iconFile, int width,
                                                  std::function<void()> onClick);
// Pressed or released look of a toggle button; nothing for null.
void StyleToggleButton(TavixCanvasButton* button, bool on);
void ApplyDropdownFontSize(TavixCanvasDropdown* dropdown);
// The style every file list of the window takes: text sizes 9, hidden
// entries at 0.7.
void ApplyListStyle(TavixCanvasFilerWidget& filer);
// A 9 pt label of the given size.
std::shared_ptr<TavixCanvasLabel> MakeBarLabel(const std::string& id, float width, float height,
                                               const std::string& text);

// The files on the clipboard and whether they were cut; false when it holds none.
bool ReadClipboardFiles(std::vector<std::string>& files, bool& cut);

} // namespace TavixFiler::filer_ui
