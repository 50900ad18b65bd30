// Media viewer: a drawing area for pictures (GdkPixbuf, decoded at the size
// shown), GStreamer's playbin with gtksink for video and audio, and a label for
// files that cannot be shown; a bar with the name and the buttons above.
#include "TavixCanvas/MediaViewer.h"

#include <dirent.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/FilerModel.h"
#include "TavixCanvas/StringUtil.h"
#include "TavixCanvas/WidgetStyle.h"
#include "BrowseCss.h"

namespace TavixCanvas {

using namespace ui_internal;

struct TavixCanvasMediaViewer::Media {
    GtkWidget* root = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* previous = nullptr;
    GtkWidget* next = nullptr;
    GtkWidget* title = nullptr;
    GtkWidget* counter = nullptr;
    GtkWidget* play = nullptr;
    GtkWidget* stack = nullptr;
    GtkWidget* picture = nullptr;
    GtkWidget* videoBox = nullptr;
    GtkWidget* message = nullptr;

    GdkPixbuf* pixbuf = nullptr;         // the picture as decoded
    bool reduced = false;                // decoded smaller than stored
    GdkPixbufAnimation* animation = nullptr;
    GdkPixbufAnimationIter* frames = nullptr;
    guint frameTimer = 0;
    guint sharpenTimer = 0;
    guint listIdle = 0;

    GstElement* pipeline = nullptr;
    GtkWidget* sinkWidget = nullptr;
    guint busWatch = 0;
    guint clipTimer = 0;
    bool playing = false;
    bool hasVideo = false;

    GdkRectangle pictureRect{0, 0, 0, 0};  // in the picture area, from the last draw
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

namespace {

// The name in double quotes, as messages show it.
std::string Quoted(const std::string& name) {
    std::string text(1, '"');
    text += ValidUtf8(name);
    text += '"';
    return text;
}

std::string NameOf(const std::string& path) {
    const std::string_view name = FileNameOfPath(path);
    return name.empty() ? path : std::string(name);
}

bool Animated(const std::string& path) {
    const std::string ext = AsciiLower(ExtensionOfName(NameOf(path)));
    return ext == "gif" || ext == "webp" || ext == "ani";
}

void Checker(cairo_t* cr, double x, double y, double w, double h) {
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
    const int cell = 8;
    for (int row = 0; row * cell < h; ++row) {
        for (int col = row % 2; col * cell < w; col += 2) {
            cairo_rectangle(cr, x + col * cell, y + row * cell, cell, cell);
        }
    }
    cairo_fill(cr);
    cairo_restore(cr);
}

// Back to the first frame (after the end, or at the end of a preview clip).
void Rewind(GstElement* pipeline) {
    gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
}

bool GstReady() {
    static const bool ready = gst_init_check(nullptr, nullptr, nullptr) != FALSE;
    return ready;
}

}  // namespace

TavixCanvasMediaViewer::TavixCanvasMediaViewer(const std::string& elementId, float x, float y, float w, float h)
    : TavixCanvasUIElement(elementId, x, y, w, h), media_(std::make_unique<Media>()) {
    EnsureFileBrowsingCss();
    Media& m = *media_;
    m.root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);

    m.bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_style_context_add_class(gtk_widget_get_style_context(m.bar), "tc-viewer-bar");
    m.previous = gtk_button_new_from_icon_name("go-previous-symbolic", GTK_ICON_SIZE_BUTTON);
    m.next = gtk_button_new_from_icon_name("go-next-symbolic", GTK_ICON_SIZE_BUTTON);
    m.play = gtk_button_new_from_icon_name("media-playback-start-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(m.previous, "Previous");
    gtk_widget_set_tooltip_text(m.next, "Next");
    gtk_widget_set_tooltip_text(m.play, "Play or pause");
    for (GtkWidget* button : {m.previous, m.next, m.play}) {
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        gtk_widget_set_focus_on_click(button, FALSE);
    }
    m.title = gtk_label_new(nullptr);
    gtk_label_set_ellipsize(GTK_LABEL(m.title), PANGO_ELLIPSIZE_MIDDLE);
    gtk_widget_set_hexpand(m.title, TRUE);
    gtk_label_set_xalign(GTK_LABEL(m.title), 0.0f);
    m.counter = gtk_label_new(nullptr);
    gtk_box_pack_start(GTK_BOX(m.bar), m.previous, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m.bar), m.next, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m.bar), m.play, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m.bar), m.title, TRUE, TRUE, 4);
    gtk_box_pack_end(GTK_BOX(m.bar), m.counter, FALSE, FALSE, 4);
    gtk_box_pack_start(GTK_BOX(m.root), m.bar, FALSE, FALSE, 0);

    m.stack = gtk_stack_new();
    gtk_stack_set_hhomogeneous(GTK_STACK(m.stack), FALSE);
    gtk_stack_set_vhomogeneous(GTK_STACK(m.stack), FALSE);
    m.picture = gtk_drawing_area_new();
    gtk_widget_set_can_focus(m.picture, TRUE);
    m.videoBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_can_focus(m.videoBox, TRUE);
    m.message = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(m.message), TRUE);
    gtk_label_set_justify(GTK_LABEL(m.message), GTK_JUSTIFY_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(m.message), "tc-viewer-message");
    GtkWidget* messageBox = gtk_event_box_new();
    gtk_widget_set_can_focus(messageBox, TRUE);
    gtk_container_add(GTK_CONTAINER(messageBox), m.message);
    gtk_stack_add_named(GTK_STACK(m.stack), m.picture, "picture");
    gtk_stack_add_named(GTK_STACK(m.stack), m.videoBox, "video");
    gtk_stack_add_named(GTK_STACK(m.stack), messageBox, "message");
    gtk_widget_set_vexpand(m.stack, TRUE);
    gtk_box_pack_start(GTK_BOX(m.root), m.stack, TRUE, TRUE, 0);
    gtk_widget_show_all(m.root);
    AttachWidget(m.root);
    SetViewerBackground(viewerBackground_);

    for (GtkWidget* area : {m.picture, m.videoBox, messageBox}) {
        gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
        Connect(area, "button-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer self) -> gboolean {
                    auto* viewer = static_cast<TavixCanvasMediaViewer*>(self);
                    gtk_widget_grab_focus(w);
                    if (e->type != GDK_BUTTON_PRESS || !viewer->navigationEnabled) {
                        return FALSE;
                    }
                    if (e->button == 8) {
                        viewer->ShowPrevious();
                        return TRUE;
                    }
                    if (e->button == 9) {
                        viewer->ShowNext();
                        return TRUE;
                    }
                    return FALSE;
                }));
        Connect(area, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* e, gpointer self) -> gboolean {
                    auto* viewer = static_cast<TavixCanvasMediaViewer*>(self);
                    if (!viewer->navigationEnabled) {
                        return FALSE;
                    }
                    double dy = 0.0;
                    if (e->direction == GDK_SCROLL_DOWN || e->direction == GDK_SCROLL_RIGHT) {
                        dy = 1.0;
                    } else if (e->direction == GDK_SCROLL_UP || e->direction == GDK_SCROLL_LEFT) {
                        dy = -1.0;
                    } else if (e->direction == GDK_SCROLL_SMOOTH) {
                        dy = std::fabs(e->delta_y) >= std::fabs(e->delta_x) ? e->delta_y : e->delta_x;
                    }
                    if (dy > 0.0) {
                        viewer->ShowNext();
                    } else if (dy < 0.0) {
                        viewer->ShowPrevious();
                    }
                    return TRUE;
                }));
    }
    Connect(m.root, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                return static_cast<TavixCanvasMediaViewer*>(self)->HandleKey(e->keyval) ? TRUE : FALSE;
            }));
    Connect(m.picture, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                static_cast<TavixCanvasMediaViewer*>(self)->Draw(cr);
                return FALSE;
            }));
    Connect(m.picture, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer self) {
                auto* viewer = static_cast<TavixCanvasMediaViewer*>(self);
                Media& media = *viewer->media_;
                if (!media.reduced || media.sharpenTimer != 0) {
                    return;
                }
                // A larger area may deserve a sharper decode, once the size settles.
                media.sharpenTimer = g_timeout_add(
                    150,
                    +[](gpointer data) -> gboolean {
                        auto* v = static_cast<TavixCanvasMediaViewer*>(data);
                        v->media_->sharpenTimer = 0;
                        v->RedecodeIfSharper();
                        return G_SOURCE_REMOVE;
                    },
                    viewer);
            }));
    Connect(m.previous, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                static_cast<TavixCanvasMediaViewer*>(self)->ShowPrevious();
            }));
    Connect(m.next, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                static_cast<TavixCanvasMediaViewer*>(self)->ShowNext();
            }));
    Connect(m.play, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                static_cast<TavixCanvasMediaViewer*>(self)->TogglePlayback();
            }));
    UpdateBar();
}

TavixCanvasMediaViewer::~TavixCanvasMediaViewer() {
    *media_->alive = false;
    ClearMedia();
    if (media_->listIdle != 0) {
        g_source_remove(media_->listIdle);
    }
}

bool TavixCanvasMediaViewer::IsSupportedMedia(const std::string& path) {
    return IsSupportedMediaPath(path);
}

GtkWidget* TavixCanvasMediaViewer::GetPictureWidget() const {
    return media_->picture;
}

// ----- what is shown

std::string TavixCanvasMediaViewer::GetCurrentPath() const {
    return index_ >= 0 && static_cast<std::size_t>(index_) < files_.size() ? files_[static_cast<std::size_t>(index_)]
                                                                          : std::string();
}

bool TavixCanvasMediaViewer::OpenFile(const std::string& path) {
    files_ = {path};
    index_ = 0;
    folderListed_ = false;
    const bool shown = Show();
    // Next and previous need the folder: list it once the picture is up.
    if (navigationEnabled && media_->listIdle == 0) {
        media_->listIdle = g_idle_add_full(
            G_PRIORITY_LOW,
            +[](gpointer self) -> gboolean {
                auto* viewer = static_cast<TavixCanvasMediaViewer*>(self);
                viewer->media_->listIdle = 0;
                viewer->ListFolderOfCurrent();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
    return shown;
}

namespace {

// The media files of a folder in name order (names only are read).
std::vector<std::string> MediaFilesOf(const std::string& folder) {
    std::vector<FilerEntry> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return {};
    }
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* item = ::readdir(dir)) {
        if (item->d_name[0] == '.' || item->d_type == DT_DIR) {
            continue;
        }
        if (!IsSupportedMediaPath(item->d_name)) {
            continue;
        }
        FilerEntry entry;
        entry.name = item->d_name;
        entry.path = prefix + entry.name;
        if (item->d_type == DT_UNKNOWN || item->d_type == DT_LNK) {
            struct stat st {};
            if (::stat(entry.path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
                continue;
            }
        }
        found.push_back(std::move(entry));
    }
    ::closedir(dir);
    SortFilerEntries(found, FilerSortField::Name, true);
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (FilerEntry& entry : found) {
        paths.push_back(std::move(entry.path));
    }
    return paths;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void TavixCanvasMediaViewer::ListFolderOfCurrent() {
    if (folderListed_ || files_.size() != 1) {
        folderListed_ = true;
        return;
    }
    folderListed_ = true;
    const std::string current = files_[0];
    std::vector<std::string> listed = MediaFilesOf(FolderOf(current));
    auto it = std::find(listed.begin(), listed.end(), current);
    if (it == listed.end()) {
        // Shown although its name does not say media: keep it where it sorts.
        auto at = std::lower_bound(listed.begin(), listed.end(), current, [](const std::string& a, const std::string& b) {
            return CompareNames(NameOf(a), NameOf(b)) < 0;
        });
        it = listed.insert(at, current);
    }
    index_ = static_cast<int>(it - listed.begin());
    files_ = std::move(listed);
    UpdateBar();
}

bool TavixCanvasMediaViewer::OpenFolder(const std::string& folder, const std::string& selected) {
    files_ = MediaFilesOf(folder);
    folderListed_ = true;
    index_ = files_.empty() ? -1 : 0;
    if (!selected.empty()) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (files_[i] == selected || NameOf(files_[i]) == selected) {
                index_ = static_cast<int>(i);
                break;
            }
        }
    }
    if (files_.empty()) {
        ClearMedia();
        ShowMessage("No pictures, videos or sounds in \"" + ValidUtf8(folder) + "\"");
        UpdateBar();
        return false;
    }
    return Show();
}

bool TavixCanvasMediaViewer::SetFiles(const std::vector<std::string>& paths, int index) {
    files_ = paths;
    folderListed_ = true;
    index_ = files_.empty() ? -1 : std::clamp(index, 0, static_cast<int>(files_.size()) - 1);
    if (files_.empty()) {
        ClearMedia();
        state_ = MediaViewerState::Empty;
        message_.clear();
        UpdateBar();
        return false;
    }
    return Show();
}

bool TavixCanvasMediaViewer::ShowIndex(int index) {
    if (!folderListed_) {
        ListFolderOfCurrent();
    }
    if (index < 0 || static_cast<std::size_t>(index) >= files_.size() || index == index_) {
        return false;
    }
    index_ = index;
    return Show();
}

bool TavixCanvasMediaViewer::ShowNext() {
    if (!folderListed_) {
        ListFolderOfCurrent();
    }
    return ShowIndex(index_ + 1);
}

bool TavixCanvasMediaViewer::ShowPrevious() {
    if (!folderListed_) {
        ListFolderOfCurrent();
    }
    return ShowIndex(index_ - 1);
}

bool TavixCanvasMediaViewer::Show() {
    ClearMedia();
    const std::string path = GetCurrentPath();
    bool shown = false;
    struct stat st {};
    if (path.empty()) {
        state_ = MediaViewerState::Empty;
    } else if (::stat(path.c_str(), &st) != 0) {
        ShowMessage("Cannot open \"" + ValidUtf8(NameOf(path)) + "\": " + std::strerror(errno));
    } else if (S_ISDIR(st.st_mode)) {
        ShowMessage(Quoted(NameOf(path)) + " is a folder");
    } else {
        switch (MediaKindOfPath(path)) {
        case MediaKind::Video: shown = LoadPlayback(path, true); break;
        case MediaKind::Audio: shown = LoadPlayback(path, false); break;
        case MediaKind::Image: shown = Animated(path) ? LoadAnimation(path) : LoadPicture(path); break;
        case MediaKind::None: shown = LoadPicture(path); break;  // the loaders look at the content
        }
    }
    UpdateBar();
    const int index = index_;
    Notify([this, path, index] {
        if (onFileChanged) {
            auto callback = onFileChanged;
            callback(path, index);
        }
    });
    return shown;
}

void TavixCanvasMediaViewer::ShowMessage(const std::string& text) {
    state_ = MediaViewerState::Message;
    message_ = text;
    gtk_label_set_text(GTK_LABEL(media_->message), text.c_str());
    gtk_stack_set_visible_child_name(GTK_STACK(media_->stack), "message");
}

void TavixCanvasMediaViewer::ClearMedia() {
    Media& m = *media_;
    if (m.frameTimer) {
        g_source_remove(m.frameTimer);
        m.frameTimer = 0;
    }
    if (m.sharpenTimer) {
        g_source_remove(m.sharpenTimer);
        m.sharpenTimer = 0;
    }
    if (m.frames) {
        g_object_unref(m.frames);
        m.frames = nullptr;
    }
    if (m.animation) {
        g_object_unref(m.animation);
        m.animation = nullptr;
    }
    if (m.pixbuf) {
        g_object_unref(m.pixbuf);
        m.pixbuf = nullptr;
    }
    m.reduced = false;
    if (m.clipTimer) {
        g_source_remove(m.clipTimer);
        m.clipTimer = 0;
    }
    if (m.busWatch) {
        g_source_remove(m.busWatch);
        m.busWatch = 0;
    }
    if (m.pipeline) {
        gst_element_set_state(m.pipeline, GST_STATE_NULL);
        gst_object_unref(m.pipeline);
        m.pipeline = nullptr;
    }
    if (m.sinkWidget) {
        gtk_container_remove(GTK_CONTAINER(m.videoBox), m.sinkWidget);
        g_object_unref(m.sinkWidget);
        m.sinkWidget = nullptr;
    }
    m.playing = false;
    m.hasVideo = false;
    pictureWidth_ = 0;
    pictureHeight_ = 0;
    message_.clear();
    state_ = MediaViewerState::Empty;
    gtk_widget_queue_draw(m.picture);
}

// ----- pictures

namespace {

// The size the picture area offers; before the first layout, the element's or
// the screen's.
void AreaSize(GtkWidget* area, int& width, int& height) {
    width = gtk_widget_get_allocated_width(area);
    height = gtk_widget_get_allocated_height(area);
    if (width <= 1 || height <= 1) {
        width = 1920;
        height = 1080;
        GdkDisplay* display = gdk_display_get_default();
        if (GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr) {
            GdkRectangle geometry;
            gdk_monitor_get_geometry(monitor, &geometry);
            width = geometry.width;
            height = geometry.height;
        }
    }
}

}  // namespace

bool TavixCanvasMediaViewer::LoadPicture(const std::string& path) {
    Media& m = *media_;
    int storedWidth = 0;
    int storedHeight = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &storedWidth, &storedHeight);
    if (!format) {
        ShowMessage("Cannot display \"" + ValidUtf8(NameOf(path)) + "\": not a picture in a known format");
        return false;
    }
    int boxWidth = 0;
    int boxHeight = 0;
    AreaSize(m.picture, boxWidth, boxHeight);
    GError* error = nullptr;
    GdkPixbuf* decoded = nullptr;
    const bool scalable = gdk_pixbuf_format_is_scalable(format);
    if ((storedWidth > boxWidth || storedHeight > boxHeight || (scalable && storedWidth > 0)) && storedWidth > 0 &&
        storedHeight > 0) {
        // Decoded at the size shown: the loaders scale while they decode.
        decoded = gdk_pixbuf_new_from_file_at_scale(path.c_str(), std::min(boxWidth, scalable ? boxWidth : storedWidth),
                                                    std::min(boxHeight, scalable ? boxHeight : storedHeight), TRUE,
                                                    &error);
        m.reduced = !scalable;
    } else {
        decoded = gdk_pixbuf_new_from_file(path.c_str(), &error);
    }
    if (!decoded) {
        ShowMessage("Cannot display \"" + ValidUtf8(NameOf(path)) + "\": " +
                    (error ? error->message : "the file could not be decoded"));
        if (error) {
            g_error_free(error);
        }
        return false;
    }
    if (error) {
        g_error_free(error);
    }
    GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(decoded);
    g_object_unref(decoded);
    m.pixbuf = oriented;
    const char* orientation = gdk_pixbuf_get_option(oriented, "orientation");
    const bool turned = orientation && std::atoi(orientation) >= 5;
    pictureWidth_ = turned ? storedHeight : storedWidth;
    pictureHeight_ = turned ? storedWidth : storedHeight;
    if (pictureWidth_ <= 0 || pictureHeight_ <= 0) {
        pictureWidth_ = gdk_pixbuf_get_width(oriented);
        pictureHeight_ = gdk_pixbuf_get_height(oriented);
    }
    if (scalable) {
        pictureWidth_ = gdk_pixbuf_get_width(oriented);
        pictureHeight_ = gdk_pixbuf_get_height(oriented);
    }
    state_ = MediaViewerState::Image;
    gtk_stack_set_visible_child_name(GTK_STACK(m.stack), "picture");
    gtk_widget_queue_draw(m.picture);
    return true;
}

void TavixCanvasMediaViewer::RedecodeIfSharper() {
    Media& m = *media_;
    if (!m.pixbuf || !m.reduced || state_ != MediaViewerState::Image) {
        return;
    }
    int boxWidth = 0;
    int boxHeight = 0;
    AreaSize(m.picture, boxWidth, boxHeight);
    const int haveWidth = gdk_pixbuf_get_width(m.pixbuf);
    const int haveHeight = gdk_pixbuf_get_height(m.pixbuf);
    const double want = std::min({1.0, static_cast<double>(boxWidth) / pictureWidth_,
                                  static_cast<double>(boxHeight) / pictureHeight_});
    if (want * pictureWidth_ <= haveWidth + 1 && want * pictureHeight_ <= haveHeight + 1) {
        return;
    }
    const std::string path = GetCurrentPath();
    const int w = pictureWidth_;
    const int h = pictureHeight_;
    if (LoadPicture(path)) {
        pictureWidth_ = w;
        pictureHeight_ = h;
    }
}

// Shows the next frame of an animation when its time has come.
gboolean TavixCanvasMediaViewer::NextFrame(gpointer data) {
    auto* viewer = static_cast<TavixCanvasMediaViewer*>(data);
    Media& m = *viewer->media_;
    m.frameTimer = 0;
    if (!m.frames) {
        return G_SOURCE_REMOVE;
    }
    gdk_pixbuf_animation_iter_advance(m.frames, nullptr);
    gtk_widget_queue_draw(m.picture);
    ScheduleFrame(viewer);
    return G_SOURCE_REMOVE;
}

void TavixCanvasMediaViewer::ScheduleFrame(TavixCanvasMediaViewer* viewer) {
    Media& m = *viewer->media_;
    const int delay = m.frames ? gdk_pixbuf_animation_iter_get_delay_time(m.frames) : -1;
    if (delay >= 0) {  // -1: the last frame stays
        m.frameTimer = g_timeout_add(static_cast<guint>(std::max(20, delay)), &TavixCanvasMediaViewer::NextFrame, viewer);
    }
}

bool TavixCanvasMediaViewer::LoadAnimation(const std::string& path) {
    Media& m = *media_;
    GError* error = nullptr;
    GdkPixbufAnimation* animation = gdk_pixbuf_animation_new_from_file(path.c_str(), &error);
    if (!animation) {
        ShowMessage("Cannot display \"" + ValidUtf8(NameOf(path)) + "\": " +
                    (error ? error->message : "the file could not be decoded"));
        if (error) {
            g_error_free(error);
        }
        return false;
    }
    if (gdk_pixbuf_animation_is_static_image(animation)) {
        m.pixbuf = GDK_PIXBUF(g_object_ref(gdk_pixbuf_animation_get_static_image(animation)));
        g_object_unref(animation);
        pictureWidth_ = gdk_pixbuf_get_width(m.pixbuf);
        pictureHeight_ = gdk_pixbuf_get_height(m.pixbuf);
        state_ = MediaViewerState::Image;
    } else {
        m.animation = animation;
        m.frames = gdk_pixbuf_animation_get_iter(animation, nullptr);
        pictureWidth_ = gdk_pixbuf_animation_get_width(animation);
        pictureHeight_ = gdk_pixbuf_animation_get_height(animation);
        state_ = MediaViewerState::Animation;
        ScheduleFrame(this);
    }
    gtk_stack_set_visible_child_name(GTK_STACK(m.stack), "picture");
    gtk_widget_queue_draw(m.picture);
    return true;
}

// ----- video and audio

namespace {

gboolean OnBus(GstBus*, GstMessage* message, gpointer self);

}  // namespace

bool TavixCanvasMediaViewer::LoadPlayback(const std::string& path, bool video) {
    Media& m = *media_;
    const std::string name = ValidUtf8(NameOf(path));
    if (!GstReady()) {
        ShowMessage("Cannot play \"" + name + "\": the media framework could not start");
        return false;
    }
    m.pipeline = gst_element_factory_make("playbin", nullptr);
    if (!m.pipeline) {
        ShowMessage("Cannot play \"" + name + "\": no media player is installed");
        return false;
    }
    gst_object_ref_sink(m.pipeline);
    GstElement* sink = video ? gst_element_factory_make("gtksink", nullptr) : gst_element_factory_make("fakesink", nullptr);
    if (!sink) {
        ShowMessage("Cannot play \"" + name + "\": video output is not available");
        gst_object_unref(m.pipeline);
        m.pipeline = nullptr;
        return false;
    }
    if (video) {
        GtkWidget* widget = nullptr;
        g_object_get(sink, "widget", &widget, nullptr);  // a new reference
        m.sinkWidget = widget;
        gtk_box_pack_start(GTK_BOX(m.videoBox), m.sinkWidget, TRUE, TRUE, 0);
        gtk_widget_show(m.sinkWidget);
    }
    gchar* uri = g_filename_to_uri(path[0] == '/' ? path.c_str() : (std::string(g_get_current_dir()) + "/" + path).c_str(),
                                   nullptr, nullptr);
    g_object_set(m.pipeline, "uri", uri, "video-sink", sink, nullptr);
    g_free(uri);
    GstBus* bus = gst_element_get_bus(m.pipeline);
    m.busWatch = gst_bus_add_watch(bus, OnBus, this);
    gst_object_unref(bus);
    m.hasVideo = video;
    state_ = video ? MediaViewerState::Video : MediaViewerState::Audio;
    if (video) {
        gtk_stack_set_visible_child_name(GTK_STACK(m.stack), "video");
    } else {
        gtk_label_set_text(GTK_LABEL(m.message), ("\xE2\x99\xAA  " + name).c_str());
        gtk_stack_set_visible_child_name(GTK_STACK(m.stack), "message");
    }
    // Still image: the first frame, paused. Otherwise playing; the clip mode
    // goes back to the start after five seconds.
    const bool play = !(video && videoMode_ == VideoPreviewMode::StillImage);
    gst_element_set_state(m.pipeline, play ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    m.playing = play;
    if (video && videoMode_ == VideoPreviewMode::Clip5Seconds) {
        m.clipTimer = g_timeout_add(
            200,
            +[](gpointer data) -> gboolean {
                auto* viewer = static_cast<TavixCanvasMediaViewer*>(data);
                Media& media = *viewer->media_;
                gint64 position = 0;
                if (media.pipeline && media.playing &&
                    gst_element_query_position(media.pipeline, GST_FORMAT_TIME, &position) &&
                    position >= 5 * GST_SECOND) {
                    Rewind(media.pipeline);
                }
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    return true;
}

namespace {

gboolean OnBus(GstBus*, GstMessage* message, gpointer self) {
    auto* viewer = static_cast<TavixCanvasMediaViewer*>(self);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const std::string reason = error ? error->message : "playback failed";
        if (error) {
            g_error_free(error);
        }
        viewer->PlaybackFailed(reason);
        break;
    }
    case GST_MESSAGE_EOS:
        viewer->PlaybackEnded();
        break;
    default: break;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

void TavixCanvasMediaViewer::PlaybackFailed(const std::string& reason) {
    const std::string path = GetCurrentPath();
    // The pipeline is released from the main loop, not from its own message.
    Media& m = *media_;
    if (m.pipeline) {
        gst_element_set_state(m.pipeline, GST_STATE_NULL);
    }
    m.playing = false;
    ShowMessage("Cannot play " + Quoted(NameOf(path)) + ": " + reason);
    UpdateBar();
}

void TavixCanvasMediaViewer::PlaybackEnded() {
    Media& m = *media_;
    if (!m.pipeline) {
        return;
    }
    // The last frame stays; play starts again from the beginning.
    gst_element_set_state(m.pipeline, GST_STATE_PAUSED);
    Rewind(m.pipeline);
    m.playing = false;
    UpdateBar();
}

void TavixCanvasMediaViewer::StopPlayback() {
    Media& m = *media_;
    if (!m.pipeline) {
        return;
    }
    gst_element_set_state(m.pipeline, GST_STATE_PAUSED);
    m.playing = false;
    UpdateBar();
}

void TavixCanvasMediaViewer::TogglePlayback() {
    Media& m = *media_;
    if (!m.pipeline || state_ == MediaViewerState::Message) {
        return;
    }
    m.playing = !m.playing;
    gst_element_set_state(m.pipeline, m.playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    UpdateBar();
}

bool TavixCanvasMediaViewer::IsPlaying() const {
    return media_->pipeline && media_->playing;
}

bool TavixCanvasMediaViewer::IsPlaybackRunning() const {
    GstState current = GST_STATE_NULL;
    return media_->pipeline && state_ != MediaViewerState::Message &&
           gst_element_get_state(media_->pipeline, &current, nullptr, 0) != GST_STATE_CHANGE_FAILURE &&
           current == GST_STATE_PLAYING;
}

std::int64_t TavixCanvasMediaViewer::GetPlaybackPositionMs() const {
    gint64 position = -1;
    if (!media_->pipeline || state_ == MediaViewerState::Message ||
        !gst_element_query_position(media_->pipeline, GST_FORMAT_TIME, &position) || position < 0) {
        return -1;
    }
    return position / GST_MSECOND;
}

// ----- settings

void TavixCanvasMediaViewer::SetTransparentBackground(TransparentImageBackground mode) {
    backgroundMode_ = mode == TransparentImageBackground::SolidColor ? mode : TransparentImageBackground::Checkered;
    gtk_widget_queue_draw(media_->picture);
}

void TavixCanvasMediaViewer::SetTransparentColor(Color color) {
    transparentColor_ = color;
    gtk_widget_queue_draw(media_->picture);
}

void TavixCanvasMediaViewer::SetVideoPreviewMode(VideoPreviewMode mode) {
    const int value = static_cast<int>(mode);
    videoMode_ = value >= 0 && value <= 2 ? mode : VideoPreviewMode::Autoplay;
}

void TavixCanvasMediaViewer::SetTopBarsVisible(bool visible) {
    gtk_widget_set_visible(media_->bar, visible);
}

void TavixCanvasMediaViewer::SetViewerBackground(Color color) {
    viewerBackground_ = color;
    const double light = 0.299 * color.r + 0.587 * color.g + 0.114 * color.b;
    const Color text = light > 140.0 ? Color{40, 40, 44, 255} : Color{225, 225, 230, 255};
    SetWidgetCss(media_->root, "box { background-color: " + CssColor(color) + "; }");
    SetWidgetCss(media_->bar, "box { background-color: " + CssColor(color) + "; }");
    for (GtkWidget* label : {media_->title, media_->counter, media_->message}) {
        SetWidgetCss(label, "label { color: " + CssColor(text) + "; }");
    }
    const Color faint{text.r, text.g, text.b, 90};
    for (GtkWidget* button : {media_->previous, media_->next, media_->play}) {
        SetWidgetCss(button, "button { color: " + CssColor(text) + "; } button:disabled { color: " + CssColor(faint) +
                                 "; }");
    }
    gtk_widget_queue_draw(media_->root);
}

// ----- the bar and keys

void TavixCanvasMediaViewer::UpdateBar() {
    Media& m = *media_;
    const std::string path = GetCurrentPath();
    gtk_label_set_text(GTK_LABEL(m.title), ValidUtf8(NameOf(path)).c_str());
    gtk_widget_set_tooltip_text(m.title, ValidUtf8(path).c_str());
    const std::string counter = folderListed_ && !files_.empty()
                                    ? std::to_string(index_ + 1) + " / " + std::to_string(files_.size())
                                    : std::string();
    gtk_label_set_text(GTK_LABEL(m.counter), counter.c_str());
    gtk_widget_set_sensitive(m.previous, index_ > 0 || !folderListed_);
    gtk_widget_set_sensitive(m.next, index_ + 1 < static_cast<int>(files_.size()) || !folderListed_);
    gtk_widget_set_visible(m.play, m.pipeline != nullptr && state_ != MediaViewerState::Message);
    gtk_image_set_from_icon_name(GTK_IMAGE(gtk_button_get_image(GTK_BUTTON(m.play))),
                                 m.playing ? "media-playback-pause-symbolic" : "media-playback-start-symbolic",
                                 GTK_ICON_SIZE_BUTTON);
}

bool TavixCanvasMediaViewer::HandleKey(unsigned int keyval) {
    switch (keyval) {
    case GDK_KEY_space:
    case GDK_KEY_k:
        if (media_->pipeline) {
            TogglePlayback();
            return true;
        }
        break;
    default: break;
    }
    if (!navigationEnabled) {
        return false;
    }
    switch (keyval) {
    case GDK_KEY_Right:
    case GDK_KEY_Down:
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Right:
        ShowNext();
        return true;
    case GDK_KEY_Left:
    case GDK_KEY_Up:
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Left:
    case GDK_KEY_BackSpace:
        ShowPrevious();
        return true;
    case GDK_KEY_Home:
        ShowIndex(0);
        return true;
    case GDK_KEY_End:
        if (!folderListed_) {
            ListFolderOfCurrent();
        }
        ShowIndex(static_cast<int>(files_.size()) - 1);
        return true;
    default: return false;
    }
}

// ----- drawing

void TavixCanvasMediaViewer::Draw(void* cairo) {
    auto* cr = static_cast<cairo_t*>(cairo);
    Media& m = *media_;
    const double width = gtk_widget_get_allocated_width(m.picture);
    const double height = gtk_widget_get_allocated_height(m.picture);
    cairo_set_source_rgb(cr, viewerBackground_.r / 255.0, viewerBackground_.g / 255.0, viewerBackground_.b / 255.0);
    cairo_paint(cr);
    GdkPixbuf* frame = m.frames ? gdk_pixbuf_animation_iter_get_pixbuf(m.frames) : m.pixbuf;
    if (!frame || pictureWidth_ <= 0 || pictureHeight_ <= 0) {
        m.pictureRect = {0, 0, 0, 0};
        return;
    }
    // Fitted: as large as the area allows, never larger than stored.
    const double scale = std::min({1.0, width / pictureWidth_, height / pictureHeight_});
    const double shownWidth = std::max(1.0, std::round(pictureWidth_ * scale));
    const double shownHeight = std::max(1.0, std::round(pictureHeight_ * scale));
    const double x = std::floor((width - shownWidth) / 2.0);
    const double y = std::floor((height - shownHeight) / 2.0);
    m.pictureRect = {static_cast<int>(x), static_cast<int>(y), static_cast<int>(shownWidth),
                     static_cast<int>(shownHeight)};
    if (gdk_pixbuf_get_has_alpha(frame)) {
        if (backgroundMode_ == TransparentImageBackground::Checkered) {
            Checker(cr, x, y, shownWidth, shownHeight);
        } else {
            cairo_set_source_rgb(cr, transparentColor_.r / 255.0, transparentColor_.g / 255.0,
                                 transparentColor_.b / 255.0);
            cairo_rectangle(cr, x, y, shownWidth, shownHeight);
            cairo_fill(cr);
        }
    }
    cairo_save(cr);
    cairo_rectangle(cr, x, y, shownWidth, shownHeight);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, shownWidth / gdk_pixbuf_get_width(frame), shownHeight / gdk_pixbuf_get_height(frame));
    gdk_cairo_set_source_pixbuf(cr, frame, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

CSSLayout::Rect2D<int> TavixCanvasMediaViewer::GetPictureRect() const {
    const GdkRectangle& r = media_->pictureRect;
    if (r.width <= 0 || r.height <= 0) {
        return {0, 0, 0, 0};
    }
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(media_->picture, GetWidget(), r.x, r.y, &x, &y);
    return {x, y, r.width, r.height};
}

}  // namespace TavixCanvas
