#include "FilerThumbnails.h"

#include "TavixCanvas/BackgroundTask.h"
#include "TavixCanvas/FileOperations.h"
#include "TavixCanvas/MediaRead.h"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace TavixCanvas {

namespace {

int FlavorPixels(ThumbnailFlavor flavor)
{
    return flavor == ThumbnailFlavor::Large ? 256 : 128;
}

const char* FlavorFolder(ThumbnailFlavor flavor)
{
    return flavor == ThumbnailFlavor::Large ? "large" : "normal";
}

std::string Owned(gchar* text)
{
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

constexpr std::uint64_t kLargestPicture = 64ull << 20; // bytes; larger files keep their type icon

// A picture decoded through the bounded reader, fitted into `pixels` as it
// is read; null, with `why`, when it cannot be decoded or is too large to
// decode, or when the make was cancelled.
GdkPixbuf* DecodeFitted(const std::string& path, int pixels, const std::function<bool()>& cancelled, std::string& why)
{
    const LoadedPicture loaded =
        LoadPicture(path, pixels, pixels, cancelled, kLargestPicture, false, DecodeFor::Background);
    GdkPixbuf* decoded = loaded.complete ? loaded.Pixbuf() : nullptr;
    if (!decoded) {
        why = loaded.cancelled ? std::string() : loaded.error.empty() ? "could not be read" : loaded.error;
        return nullptr;
    }
    return gdk_pixbuf_apply_embedded_orientation(decoded);
}

// A video's frame, made in the decoding helper: no pipeline of the file's
// ever runs in this process.
GdkPixbuf* VideoFrameFitted(const std::string& path, int pixels, const std::function<bool()>& cancelled,
                            std::string& why)
{
    const LoadedPicture loaded = LoadVideoFrame(path, pixels, pixels, cancelled);
    if (!loaded.Pixbuf()) {
        why = loaded.cancelled ? std::string() : loaded.error.empty() ? "could not be read" : loaded.error;
        return nullptr;
    }
    return GDK_PIXBUF(g_object_ref(loaded.Pixbuf()));
}

} // namespace

bool IsVideoType(const std::string& contentType)
{
    return contentType.compare(0, 6, "video/") == 0;
}

std::string ThumbnailCacheFolder()
{
    return std::string(g_get_user_cache_dir()) + "/thumbnails";
}

std::string ThumbnailUri(const std::string& path)
{
    const std::string absolute = Owned(g_canonicalize_filename(path.c_str(), nullptr));
    return Owned(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
}

std::string ThumbnailPath(const std::string& path, ThumbnailFlavor flavor)
{
    const std::string uri = ThumbnailUri(path);
    return ThumbnailCacheFolder() + "/" + FlavorFolder(flavor) + "/" +
        Owned(g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), -1)) + ".png";
}

ThumbnailFlavor ThumbnailFlavorFor(int pixels)
{
    return pixels > FlavorPixels(ThumbnailFlavor::Normal) ? ThumbnailFlavor::Large : ThumbnailFlavor::Normal;
}

GdkPixbuf* LoadCachedThumbnail(const std::string& path, std::int64_t mtime, ThumbnailFlavor flavor)
{
    constexpr std::uint64_t kLargestThumbnail = 4u << 20; // bytes; the cache is shared with other programs
    const LoadedPicture loaded =
        LoadPicture(ThumbnailPath(path, flavor), 0, 0, {}, kLargestThumbnail, false, DecodeFor::Background);
    GdkPixbuf* pixbuf = loaded.complete ? loaded.Pixbuf() : nullptr;
    if (!pixbuf) {
        return nullptr;
    }
    g_object_ref(pixbuf);
    const gchar* uri = gdk_pixbuf_get_option(pixbuf, "tEXt::Thumb::URI");
    const gchar* stamp = gdk_pixbuf_get_option(pixbuf, "tEXt::Thumb::MTime");
    if (uri && stamp && ThumbnailUri(path) == uri && std::strtoll(stamp, nullptr, 10) == mtime) {
        return pixbuf;
    }
    g_object_unref(pixbuf); // made from an older version of the file
    return nullptr;
}

namespace {

GdkPixbuf* MadeThumbnail(const std::string& path, std::int64_t mtime, ThumbnailFlavor flavor, bool isVideo,
                         const std::function<bool()>& cancelled, std::string& why)
{
    const std::string folder = ThumbnailCacheFolder();
    if (path.compare(0, folder.size() + 1, folder + "/") == 0) {
        return nullptr; // the cache's own files
    }
    GStatBuf status{};
    if (g_stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        why = "could not be read";
        return nullptr;
    }
    if (status.st_size == 0) {
        why = "the file is empty";
        return nullptr;
    }
    if (!isVideo && static_cast<std::uint64_t>(status.st_size) > kLargestPicture) {
        why = "too large to show";
        return nullptr;
    }
    const int pixels = FlavorPixels(flavor);
    GdkPixbuf* thumbnail =
        isVideo ? VideoFrameFitted(path, pixels, cancelled, why) : DecodeFitted(path, pixels, cancelled, why);
    if (!thumbnail || (cancelled && cancelled())) {
        if (thumbnail) {
            g_object_unref(thumbnail);
        }
        return nullptr;
    }
    // Into the cache through a temporary file, so no reader meets half a PNG.
    const std::string target = ThumbnailPath(path, flavor);
    const std::string dir = folder + "/" + FlavorFolder(flavor);
    if (g_mkdir_with_parents(dir.c_str(), 0700) == 0) {
        std::string temporary = target + ".XXXXXX";
        const int fd = g_mkstemp_full(temporary.data(), O_RDWR, 0600);
        if (fd >= 0) {
            flock(fd, LOCK_EX); // until renamed: no leftover of a killed write (RemoveThumbnailLeftovers)
            const std::string uri = ThumbnailUri(path);
            const std::string stamp = std::to_string(mtime);
            const bool kept = gdk_pixbuf_save(thumbnail, temporary.c_str(), "png", nullptr, "tEXt::Thumb::URI",
                                              uri.c_str(), "tEXt::Thumb::MTime", stamp.c_str(), nullptr) &&
                g_rename(temporary.c_str(), target.c_str()) == 0;
            if (!kept) {
                g_unlink(temporary.c_str());
            }
            close(fd);
        }
    }
    return thumbnail; // shown even when the cache cannot keep it
}

} // namespace

GdkPixbuf* MakeThumbnail(const std::string& path, std::int64_t mtime, ThumbnailFlavor flavor, bool isVideo,
                         const std::function<bool()>& cancelled, std::string* why)
{
    std::string reason;
    GdkPixbuf* thumbnail = MadeThumbnail(path, mtime, flavor, isVideo, cancelled, reason);
    if (why) {
        *why = thumbnail ? std::string() : reason;
    }
    return thumbnail;
}

void RemoveThumbnailLeftovers()
{
    // "<MD5>.png.XXXXXX", as MakeThumbnail and other programs name them; an
    // old one nobody holds locked is what a killed write left.
    const auto isTemporary = [](const std::string& name) {
        const std::size_t dot = name.rfind(".png.");
        return dot != std::string::npos && name.size() == dot + 11;
    };
    for (const ThumbnailFlavor flavor : {ThumbnailFlavor::Normal, ThumbnailFlavor::Large}) {
        RemoveStaleTemporaryFiles(ThumbnailCacheFolder() + "/" + FlavorFolder(flavor), isTemporary, 600);
    }
}

bool IsThumbnailableType(const std::string& contentType)
{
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

namespace {

struct Request {
    std::string key;
    std::string path;
    std::int64_t mtime;
    ThumbnailFlavor flavor;
    bool isVideo;
};

struct Made {
    std::string key;
    std::int64_t mtime;
    std::shared_ptr<GdkPixbuf> pixbuf; // null: the file has none
    std::string why; // then why not
};

// The worker's side: the cached thumbnail, or one made now (stopped at the
// decode's next check when the thumbnailer lets go).
std::optional<Made> LoadOrMake(Request& request, const std::function<bool()>& cancelled)
{
    GdkPixbuf* pixbuf = LoadCachedThumbnail(request.path, request.mtime, request.flavor);
    std::string why;
    if (!pixbuf) {
        pixbuf = MakeThumbnail(request.path, request.mtime, request.flavor, request.isVideo, cancelled, &why);
    }
    std::shared_ptr<GdkPixbuf> owned(pixbuf, [](GdkPixbuf* p) {
        if (p) {
            g_object_unref(p);
        }
    });
    return Made{std::move(request.key), request.mtime, std::move(owned), std::move(why)};
}

} // namespace

struct FilerThumbnailer::State {
    struct Ready {
        std::int64_t mtime = 0;
        std::shared_ptr<GdkPixbuf> pixbuf;
        int pixels = 0;
        cairo_surface_t* surface = nullptr; // the pixbuf fitted into pixels
        std::string why; // without a pixbuf: why the file has no thumbnail
    };
    std::unordered_map<std::string, Ready> ready;
    std::unordered_set<std::string> asked;
    std::string lookup;
    std::map<int, std::function<void()>> listeners;
    int nextListener = 1;
    BackgroundTask sweep; // what killed writes left in the cache
    // The latest asks are served first; declared last, so it goes first.
    TaskQueue<Request, Made> queue{LoadOrMake, [this](Made made) { Receive(std::move(made)); }};

    State()
    {
        queue.SetPlaceOfJobs([](const Request& request) { return request.path; });
    }

    ~State()
    {
        queue.Release();
        ForgetReady();
    }

    void ForgetReady()
    {
        for (auto& [key, item] : ready) {
            if (item.surface) {
                cairo_surface_destroy(item.surface);
            }
        }
        ready.clear();
    }

    // On the UI thread: what the worker made joins the ready ones.
    void Receive(Made made)
    {
        constexpr std::size_t kMostKept = 4000;
        if (ready.size() >= kMostKept) {
            ForgetReady(); // asked again when drawn again
            asked.clear();
        }
        asked.erase(made.key);
        Ready& item = ready[made.key];
        if (item.surface) {
            cairo_surface_destroy(item.surface);
        }
        const bool any = made.pixbuf != nullptr;
        item = Ready{made.mtime, std::move(made.pixbuf), 0, nullptr, std::move(made.why)};
        if (!any && item.why.empty()) {
            return; // nothing new to draw or tell
        }
        std::vector<std::function<void()>> calls;
        for (const auto& [id, call] : listeners) {
            calls.push_back(call);
        }
        for (const auto& call : calls) {
            call();
        }
    }
};

FilerThumbnailer::FilerThumbnailer() : state_(std::make_shared<State>())
{
    state_->sweep = BackgroundTask::Start([](TaskContext&) { RemoveThumbnailLeftovers(); });
}

// The decode under way stops at its next check; one that does not within the
// grace time is left to finish on its own, touching only its request.
FilerThumbnailer::~FilerThumbnailer() = default;

std::shared_ptr<FilerThumbnailer> FilerThumbnailer::Shared()
{
    static std::weak_ptr<FilerThumbnailer> current;
    std::shared_ptr<FilerThumbnailer> out = current.lock();
    if (!out) {
        out.reset(new FilerThumbnailer());
        current = out;
    }
    return out;
}

int FilerThumbnailer::AddListener(std::function<void()> onReady)
{
    const int id = state_->nextListener++;
    state_->listeners.emplace(id, std::move(onReady));
    return id;
}

void FilerThumbnailer::RemoveListener(int id)
{
    state_->listeners.erase(id);
}

const std::string& FilerThumbnailer::KeyOf(const std::string& path, int pixels)
{
    std::string& key = state_->lookup; // keeps its storage from one item to the next
    key.assign(1, ThumbnailFlavorFor(pixels) == ThumbnailFlavor::Large ? 'L' : 'N');
    key.append(path);
    return key;
}

std::string FilerThumbnailer::Why(const std::string& path, std::int64_t mtime, int pixels)
{
    const auto it = state_->ready.find(KeyOf(path, pixels));
    return it != state_->ready.end() && it->second.mtime == mtime && !it->second.pixbuf ? it->second.why
                                                                                        : std::string();
}

cairo_surface_t* FilerThumbnailer::Find(const std::string& path, std::int64_t mtime, int pixels, bool isVideo)
{
    const ThumbnailFlavor flavor = ThumbnailFlavorFor(pixels);
    const std::string& key = KeyOf(path, pixels);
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
            const int width = gdk_pixbuf_get_width(item.pixbuf.get());
            const int height = gdk_pixbuf_get_height(item.pixbuf.get());
            const double scale = std::min(1.0, static_cast<double>(pixels) / std::max(width, height));
            GdkPixbuf* fitted = scale < 1.0
                ? gdk_pixbuf_scale_simple(item.pixbuf.get(), std::max(1, static_cast<int>(width * scale)),
                                          std::max(1, static_cast<int>(height * scale)), GDK_INTERP_BILINEAR)
                : GDK_PIXBUF(g_object_ref(item.pixbuf.get()));
            item.surface = gdk_cairo_surface_create_from_pixbuf(fitted, 1, nullptr);
            item.pixels = pixels;
            g_object_unref(fitted);
        }
        return item.surface;
    }
    if (state_->asked.count(key) != 0) {
        return nullptr; // being made
    }
    if (!state_->queue.PushFront({key, path, mtime, flavor, isVideo})) {
        return nullptr; // no worker (no application object)
    }
    state_->asked.insert(key);
    // Items scrolled past long ago wait no more; they are asked again when
    // they come back into view.
    constexpr std::size_t kMostPending = 512;
    for (const Request& gone : state_->queue.TrimWaiting(kMostPending)) {
        state_->asked.erase(gone.key);
    }
    return nullptr;
}

} // namespace TavixCanvas
