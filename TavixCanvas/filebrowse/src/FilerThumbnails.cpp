#include "FilerThumbnails.h"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace TavixCanvas {

namespace {

int FlavorPixels(ThumbnailFlavor flavor) {
    return flavor == ThumbnailFlavor::Large ? 256 : 128;
}

const char* FlavorFolder(ThumbnailFlavor flavor) {
    return flavor == ThumbnailFlavor::Large ? "large" : "normal";
}

std::string Owned(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

constexpr std::uint64_t kLargestPicture = 64ull << 20;  // bytes; larger files keep their type icon

// A frame a third into the video (the first one when it cannot seek), as
// GStreamer decodes it while paused: no playing, no sound. Null when the file
// has no video GStreamer can decode here.
GdkPixbuf* VideoFrame(const std::string& path) {
    static const bool ready = gst_init_check(nullptr, nullptr, nullptr) != FALSE;
    if (!ready) {
        return nullptr;
    }
    const std::string uri = Owned(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* video = gst_element_factory_make("fakesink", nullptr);
    GstElement* audio = gst_element_factory_make("fakesink", nullptr);
    if (!playbin || !video || !audio || uri.empty()) {
        for (GstElement* e : {playbin, video, audio}) {
            if (e) {
                gst_object_unref(e);
            }
        }
        return nullptr;
    }
    g_object_set(playbin, "uri", uri.c_str(), "video-sink", video, "audio-sink", audio, nullptr);
    constexpr GstClockTime kWait = 3 * GST_SECOND;
    GdkPixbuf* frame = nullptr;
    if (gst_element_set_state(playbin, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE &&
        gst_element_get_state(playbin, nullptr, nullptr, kWait) == GST_STATE_CHANGE_SUCCESS) {
        gint64 length = 0;
        if (gst_element_query_duration(playbin, GST_FORMAT_TIME, &length) && length > 0 &&
            gst_element_seek_simple(playbin, GST_FORMAT_TIME,
                                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                    length / 3)) {
            gst_element_get_state(playbin, nullptr, nullptr, kWait);
        }
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", "pixel-aspect-ratio",
                                            GST_TYPE_FRACTION, 1, 1, nullptr);
        GstSample* sample = nullptr;
        g_signal_emit_by_name(playbin, "convert-sample", caps, &sample);
        gst_caps_unref(caps);
        if (sample) {
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            const GstStructure* format = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
            int width = 0;
            int height = 0;
            GstMapInfo map;
            if (buffer && gst_structure_get_int(format, "width", &width) &&
                gst_structure_get_int(format, "height", &height) && width > 0 && height > 0 &&
                gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const int stride = (width * 3 + 3) & ~3;  // rows start on 4 bytes
                if (map.size >= static_cast<gsize>(stride) * static_cast<gsize>(height)) {
                    GdkPixbuf* view = gdk_pixbuf_new_from_data(map.data, GDK_COLORSPACE_RGB, FALSE, 8, width, height,
                                                               stride, nullptr, nullptr);
                    frame = gdk_pixbuf_copy(view);
                    g_object_unref(view);
                }
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
    }
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return frame;
}

// The picture a thumbnail is made from, at most `pixels` on its longer side.
GdkPixbuf* SourcePicture(const std::string& path, int pixels, bool isVideo) {
    if (isVideo) {
        GdkPixbuf* frame = VideoFrame(path);
        if (!frame) {
            return nullptr;
        }
        const int width = gdk_pixbuf_get_width(frame);
        const int height = gdk_pixbuf_get_height(frame);
        if (width <= pixels && height <= pixels) {
            return frame;
        }
        const double scale = static_cast<double>(pixels) / std::max(width, height);
        GdkPixbuf* fitted = gdk_pixbuf_scale_simple(frame, std::max(1, static_cast<int>(width * scale)),
                                                    std::max(1, static_cast<int>(height * scale)),
                                                    GDK_INTERP_BILINEAR);
        g_object_unref(frame);
        return fitted;
    }
    int width = 0;
    int height = 0;
    if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height) || width <= 0 || height <= 0) {
        return nullptr;
    }
    GdkPixbuf* raw = width <= pixels && height <= pixels
                         ? gdk_pixbuf_new_from_file(path.c_str(), nullptr)
                         : gdk_pixbuf_new_from_file_at_scale(path.c_str(), pixels, pixels, TRUE, nullptr);
    if (!raw) {
        return nullptr;
    }
    GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(raw);
    g_object_unref(raw);
    return oriented;
}

}  // namespace

bool IsVideoType(const std::string& contentType) {
    return contentType.compare(0, 6, "video/") == 0;
}

std::string ThumbnailCacheFolder() {
    return std::string(g_get_user_cache_dir()) + "/thumbnails";
}

std::string ThumbnailUri(const std::string& path) {
    const std::string absolute = Owned(g_canonicalize_filename(path.c_str(), nullptr));
    return Owned(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
}

std::string ThumbnailPath(const std::string& path, ThumbnailFlavor flavor) {
    const std::string uri = ThumbnailUri(path);
    return ThumbnailCacheFolder() + "/" + FlavorFolder(flavor) + "/" +
           Owned(g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), -1)) + ".png";
}

ThumbnailFlavor ThumbnailFlavorFor(int pixels) {
    return pixels > FlavorPixels(ThumbnailFlavor::Normal) ? ThumbnailFlavor::Large : ThumbnailFlavor::Normal;
}

GdkPixbuf* LoadCachedThumbnail(const std::string& path, std::int64_t mtime, ThumbnailFlavor flavor) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(ThumbnailPath(path, flavor).c_str(), nullptr);
    if (!pixbuf) {
        return nullptr;
    }
    const gchar* uri = gdk_pixbuf_get_option(pixbuf, "tEXt::Thumb::URI");
    const gchar* stamp = gdk_pixbuf_get_option(pixbuf, "tEXt::Thumb::MTime");
    if (uri && stamp && ThumbnailUri(path) == uri && std::strtoll(stamp, nullptr, 10) == mtime) {
        return pixbuf;
    }
    g_object_unref(pixbuf);  // made from an older version of the file
    return nullptr;
}

GdkPixbuf* MakeThumbnail(const std::string& path, std::int64_t mtime, ThumbnailFlavor flavor, bool isVideo) {
    const std::string folder = ThumbnailCacheFolder();
    if (path.compare(0, folder.size() + 1, folder + "/") == 0) {
        return nullptr;  // the cache's own files
    }
    GStatBuf status{};
    if (g_stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0 ||
        (!isVideo && static_cast<std::uint64_t>(status.st_size) > kLargestPicture)) {
        return nullptr;
    }
    GdkPixbuf* thumbnail = SourcePicture(path, FlavorPixels(flavor), isVideo);
    if (!thumbnail) {
        return nullptr;
    }
    // Into the cache through a temporary file, so no reader meets half a PNG.
    const std::string target = ThumbnailPath(path, flavor);
    const std::string dir = folder + "/" + FlavorFolder(flavor);
    if (g_mkdir_with_parents(dir.c_str(), 0700) == 0) {
        std::string temporary = target + ".XXXXXX";
        const int fd = g_mkstemp_full(temporary.data(), O_RDWR, 0600);
        if (fd >= 0) {
            close(fd);
            const std::string uri = ThumbnailUri(path);
            const std::string stamp = std::to_string(mtime);
            if (gdk_pixbuf_save(thumbnail, temporary.c_str(), "png", nullptr, "tEXt::Thumb::URI", uri.c_str(),
                                "tEXt::Thumb::MTime", stamp.c_str(), nullptr) &&
                g_rename(temporary.c_str(), target.c_str()) == 0) {
                return thumbnail;
            }
            g_unlink(temporary.c_str());
        }
    }
    return thumbnail;  // shown even when the cache cannot keep it
}

bool IsThumbnailableType(const std::string& contentType) {
    if (IsVideoType(contentType)) {
        return true;
    }
    static const std::unordered_set<std::string>* const types = [] {
        auto* set = new std::unordered_set<std::string>();
        GSList* formats = gdk_pixbuf_get_formats();
        for (GSList* f = formats; f; f = f->next) {
            auto* format = static_cast<GdkPixbufFormat*>(f->data);
            if (gdk_pixbuf_format_is_disabled(format)) {
                continue;
            }
            gchar** mimes = gdk_pixbuf_format_get_mime_types(format);
            for (gchar** m = mimes; m && *m; ++m) {
                set->insert(*m);
            }
            g_strfreev(mimes);
        }
        g_slist_free(formats);
        return set;
    }();
    return types->count(contentType) != 0;
}

// ----- the worker

struct FilerThumbnailer::State {
    struct Request {
        std::string key;
        std::string path;
        std::int64_t mtime;
        ThumbnailFlavor flavor;
        bool isVideo;
    };
    struct Result {
        std::string key;
        std::int64_t mtime;
        GdkPixbuf* pixbuf;  // null: the file has none
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Request> pending;  // the latest last
    std::vector<Result> done;
    bool stop = false;
    bool reportQueued = false;

    // The UI thread's side.
    struct Ready {
        std::int64_t mtime = 0;
        GdkPixbuf* pixbuf = nullptr;
        int pixels = 0;
        cairo_surface_t* surface = nullptr;  // the pixbuf fitted into pixels
    };
    std::unordered_map<std::string, Ready> ready;
    std::unordered_set<std::string> asked;
    std::string lookup;
    std::map<int, std::function<void()>> listeners;
    int nextListener = 1;
    std::thread worker;

    ~State() {
        for (Result& result : done) {
            if (result.pixbuf) {
                g_object_unref(result.pixbuf);
            }
        }
        ForgetReady();
    }

    void ForgetReady() {
        for (auto& [key, item] : ready) {
            if (item.pixbuf) {
                g_object_unref(item.pixbuf);
            }
            if (item.surface) {
                cairo_surface_destroy(item.surface);
            }
        }
        ready.clear();
    }

    void Run(std::weak_ptr<State> self) {
        for (;;) {
            Request request;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stop || !pending.empty(); });
                if (stop) {
                    return;
                }
                request = std::move(pending.back());
                pending.pop_back();
            }
            GdkPixbuf* pixbuf = LoadCachedThumbnail(request.path, request.mtime, request.flavor);
            if (!pixbuf) {
                pixbuf = MakeThumbnail(request.path, request.mtime, request.flavor, request.isVideo);
            }
            std::lock_guard<std::mutex> lock(mutex);
            done.push_back({std::move(request.key), request.mtime, pixbuf});
            if (!reportQueued) {
                reportQueued = true;
                g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, Report, new std::weak_ptr<State>(self),
                                +[](gpointer p) { delete static_cast<std::weak_ptr<State>*>(p); });
            }
        }
    }

    // On the UI thread: what the worker made joins the ready ones.
    static gboolean Report(gpointer data) {
        const std::shared_ptr<State> state = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!state) {
            return G_SOURCE_REMOVE;
        }
        std::vector<Result> results;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            results.swap(state->done);
            state->reportQueued = false;
        }
        constexpr std::size_t kMostKept = 4000;
        if (state->ready.size() + results.size() > kMostKept) {
            state->ForgetReady();  // asked again when drawn again
            state->asked.clear();
        }
        bool any = false;
        for (Result& result : results) {
            any = any || result.pixbuf;
            state->asked.erase(result.key);
            Ready& item = state->ready[result.key];
            if (item.pixbuf) {
                g_object_unref(item.pixbuf);
            }
            if (item.surface) {
                cairo_surface_destroy(item.surface);
            }
            item = Ready{result.mtime, result.pixbuf, 0, nullptr};
        }
        if (!any) {
            return G_SOURCE_REMOVE;  // nothing new to draw
        }
        std::vector<std::function<void()>> calls;
        for (const auto& [id, call] : state->listeners) {
            calls.push_back(call);
        }
        for (const auto& call : calls) {
            call();
        }
        return G_SOURCE_REMOVE;
    }
};

FilerThumbnailer::FilerThumbnailer() : state_(std::make_shared<State>()) {
    State* state = state_.get();
    std::weak_ptr<State> weak = state_;
    state_->worker = std::thread([state, weak] { state->Run(weak); });
}

FilerThumbnailer::~FilerThumbnailer() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
    }
    state_->wake.notify_all();
    state_->worker.join();  // at most the picture being decoded
}

std::shared_ptr<FilerThumbnailer> FilerThumbnailer::Shared() {
    static std::weak_ptr<FilerThumbnailer> current;
    std::shared_ptr<FilerThumbnailer> out = current.lock();
    if (!out) {
        out.reset(new FilerThumbnailer());
        current = out;
    }
    return out;
}

int FilerThumbnailer::AddListener(std::function<void()> onReady) {
    const int id = state_->nextListener++;
    state_->listeners.emplace(id, std::move(onReady));
    return id;
}

void FilerThumbnailer::RemoveListener(int id) {
    state_->listeners.erase(id);
}

cairo_surface_t* FilerThumbnailer::Find(const std::string& path, std::int64_t mtime, int pixels, bool isVideo) {
    const ThumbnailFlavor flavor = ThumbnailFlavorFor(pixels);
    std::string& key = state_->lookup;  // keeps its storage from one item to the next
    key.assign(1, flavor == ThumbnailFlavor::Large ? 'L' : 'N');
    key.append(path);
    const auto it = state_->ready.find(key);
    if (it != state_->ready.end() && it->second.mtime == mtime) {
        State::Ready& item = it->second;
        if (!item.pixbuf) {
            return nullptr;
        }
        if (item.pixels != pixels || !item.surface) {
            if (item.surface) {
                cairo_surface_destroy(item.surface);
            }
            const int width = gdk_pixbuf_get_width(item.pixbuf);
            const int height = gdk_pixbuf_get_height(item.pixbuf);
            const double scale = std::min(1.0, static_cast<double>(pixels) / std::max(width, height));
            GdkPixbuf* fitted =
                scale < 1.0 ? gdk_pixbuf_scale_simple(item.pixbuf, std::max(1, static_cast<int>(width * scale)),
                                                      std::max(1, static_cast<int>(height * scale)),
                                                      GDK_INTERP_BILINEAR)
                            : GDK_PIXBUF(g_object_ref(item.pixbuf));
            item.surface = gdk_cairo_surface_create_from_pixbuf(fitted, 1, nullptr);
            item.pixels = pixels;
            g_object_unref(fitted);
        }
        return item.surface;
    }
    if (state_->asked.count(key) != 0) {
        return nullptr;
    }
    state_->asked.insert(key);
    std::vector<std::string> dropped;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Items scrolled past long ago wait no more; they are asked again
        // when they come back into view.
        constexpr std::size_t kMostPending = 512;
        if (state_->pending.size() >= kMostPending) {
            const auto drop = static_cast<std::ptrdiff_t>(state_->pending.size() - kMostPending / 2);
            for (auto p = state_->pending.begin(); p != state_->pending.begin() + drop; ++p) {
                dropped.push_back(std::move(p->key));
            }
            state_->pending.erase(state_->pending.begin(), state_->pending.begin() + drop);
        }
        state_->pending.push_back({key, path, mtime, flavor, isVideo});
    }
    for (const std::string& gone : dropped) {
        state_->asked.erase(gone);
    }
    state_->wake.notify_one();
    return nullptr;
}

}  // namespace TavixCanvas
