// Marks the public interface of libtavixcanvas. The library is built with hidden
// visibility, so only what carries TAVIXCANVAS_API is exported.
#pragma once

#define TAVIXCANVAS_API __attribute__((visibility("default")))
