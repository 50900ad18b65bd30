// The file-browsing widgets of the desktop layer: file list, tree, tabs, split
// pane, menus, breadcrumb, colour picker, media viewer and the file clipboard.
#pragma once

#include "TavixCanvas/Breadcrumb.h"
#include "TavixCanvas/Clipboard.h"
#include "TavixCanvas/ColorPicker.h"
#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/FilerWidget.h"
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Menu.h"
#include "TavixCanvas/SplitPane.h"
#include "TavixCanvas/TabbedContainer.h"
#include "TavixCanvas/TreeView.h"
