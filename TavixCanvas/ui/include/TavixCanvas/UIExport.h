// Marks the public interface of libtavixcanvas_ui. The library is built with
// hidden visibility, so only what carries TAVIXCANVAS_UI_API is exported.
#pragma once

#define TAVIXCANVAS_UI_API __attribute__((visibility("default")))
