// TavixCanvas desktop layer (libtavixcanvas_ui), over GTK 3 and the GTK-free
// core (libtavixcanvas: text helpers, layout engine, files).
//
// How it fits together
//   - TavixCanvasApplicationBase starts GTK, runs the loop, timers and the UI
//     queue (Application.h).
//   - A window (Window.h) owns a GtkWindow and one root container. Every element
//     (UIElement.h) owns exactly one GTK widget; a container's widget is the
//     layer's own GTK container, which gives each child widget exactly the
//     rectangle the layout engine computed for it. Widgets never position or
//     size themselves.
//   - Any change that can move something calls InvalidateLayout() (the setters
//     do it). The window runs one layout pass before GTK's next allocation,
//     places only the widgets whose rectangles changed, and runs again when the
//     window's size changes. The pass is in src/window/Window.cpp
//     (OnRootAllocated) and src/gtk/TcBox.cpp (placing).
//
// How to add a widget
//   1. Declare a class derived from TavixCanvasUIElement (or TavixCanvasContainer
//      when it holds elements) with the constructor (id, x, y, width, height).
//      Put it in its own header under include/TavixCanvas and its source under
//      src/widgets/ (the library's CMakeLists picks up every src/**/*.cpp). A
//      widget of a library above this one (like the file list of
//      libtavixcanvas_filebrowse) styles itself through WidgetStyle.h.
//   2. In the constructor create the GTK widget and hand it to AttachWidget();
//      set default padding/border on the element (not in CSS): the look is
//      generated from the element's settings.
//   3. Connect GTK signals with Connect(instance, "signal", G_CALLBACK(fn)) and
//      run user callbacks inside Notify([&]{ ... }) so that a callback may remove
//      the element safely and exceptions stay out of GTK.
//   4. When the content changes size (text, icon), call ContentChanged(); the
//      default measurement asks GTK for the widget's preferred size, override
//      MeasureContent() when that does not fit.
//   5. Give tests a way to fire the widget's action as a user would (a public
//      method that goes through the same GTK signal) and add a case to the
//      gallery screenshot test (tests/ui).
#pragma once

#include "TavixCanvas/Application.h"
#include "TavixCanvas/BackgroundTask.h"
#include "TavixCanvas/Breadcrumb.h"
#include "TavixCanvas/Clipboard.h"
#include "TavixCanvas/Color.h"
#include "TavixCanvas/Command.h"
#include "TavixCanvas/ColorPicker.h"
#include "TavixCanvas/Dialogs.h"
#include "TavixCanvas/Helpers.h"
#include "TavixCanvas/Menu.h"
#include "TavixCanvas/SplitPane.h"
#include "TavixCanvas/StringUtil.h"
#include "TavixCanvas/TabbedContainer.h"
#include "TavixCanvas/TreeView.h"
#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"
#include "TavixCanvas/WidgetStyle.h"
#include "TavixCanvas/Widgets.h"
#include "TavixCanvas/Window.h"
