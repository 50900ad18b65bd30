// Names of the TavixCanvas libraries (the desktop layer, file browsing and
// the file operations) that a program's header holds by pointer or reference
// only, declared without their headers.
#pragma once

namespace TavixCanvas {

class CommandSet;
class TavixCanvasBreadcrumb;
class TavixCanvasButton;
class TavixCanvasContainer;
class TavixCanvasDropdown;
class TavixCanvasFilerWidget;
class TavixCanvasLabel;
class TavixCanvasMediaViewer;
class TavixCanvasMenu;
class TavixCanvasProgressBar;
class TavixCanvasSplitPane;
class TavixCanvasTabbedContainer;
class TavixCanvasTextArea;
class TavixCanvasTextInput;
class TavixCanvasTreeView;
class TavixCanvasWindowBase;
class TreeNode;
struct CommandContext;
struct FilerOperation;
struct FilerOperationOutcome;
struct MenuItemData;
struct TCEvent;

} // namespace TavixCanvas
