# The file-browsing widgets and the media viewer need GStreamer (video and
# audio) and the GIO file services of tavixcanvas_gio.
pkg_check_modules(TAVIX_GST REQUIRED IMPORTED_TARGET gstreamer-1.0)
target_link_libraries(tavixcanvas_ui PUBLIC tavixcanvas_gio PRIVATE PkgConfig::TAVIX_GST)
