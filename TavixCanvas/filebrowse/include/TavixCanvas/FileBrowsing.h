// The file-browsing library (libtavixcanvas_filebrowse) over the desktop layer:
// the file list widget and the media viewer, with the file utilities of the
// core they show.
#pragma once

#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/FilerWidget.h"
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/TavixCanvasUI.h"
