// Names of the desktop layer that a program's header holds by pointer or
// reference only, declared without their headers.
#pragma once

namespace TavixCanvas {

class CommandSet;
class TavixCanvasBreadcrumb;
class TavixCanvasButton;
class TavixCanvasContainer;
class TavixCanvasDropdown;
class TavixCanvasLabel;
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
struct MenuItemData;
struct TCEvent;

} // namespace TavixCanvas
