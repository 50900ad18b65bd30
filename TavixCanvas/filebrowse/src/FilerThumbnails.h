// Thumbnails of pictures and videos for the file list's icon views, shared with other
// desktop programs through the freedesktop thumbnail cache: a PNG per file
// named after the MD5 of its URI, carrying the URI and the file's modification
// time. They are read and made by one background task; the UI thread only
// looks up what is ready and asks for what is missing.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace TavixCanvas {

enum class ThumbnailFlavor { Normal, Large }; // at most 128 or 256 pixels

// $XDG_CACHE_HOME/thumbnails, or ~/.cache/thumbnails.
std::string ThumbnailCacheFolder();
// The file:// URI the cache knows the file by (an absolute path, escaped).
std::string ThumbnailUri(const std::string& path);
// Where the cache keeps the thumbnail of `path`:
// <folder>/normal|large/<MD5 of the URI in hex>.png.
std::string ThumbnailPath(const std::string& path, ThumbnailFlavor flavor);
// The flavour an icon of `pixels` is drawn from.
ThumbnailFlavor ThumbnailFlavorFor(int pixels);
// The cached thumbnail when it describes the file as it is now (its URI and
// modification time); a new reference, or null. Reads only the cache.
GdkPixbuf* LoadCachedThumbnail(const std::string& path, std::int64_t mtime, ThumbnailFlavor flavor);
// Decodes the picture (or a video's frame) at thumbnail size and writes it to
// the cache (through a temporary file renamed into place); a new reference, or
// null when the file is nothing this machine decodes, or when `cancelled`
// said yes (the decoding helper is then killed); nothing is written then.
// Both are decoded in the decoding helper (LoadPicture, LoadVideoFrame); a
// video's streams are probed there first. `why` (when given) hears why there
// is none: the helper's reason ("too large to show (W x H)", "took too long
// to decode", "could not be read (...)") or the probe's refusal; empty when
// cancelled.
GdkPixbuf* MakeThumbnail(const std::string& path, std::int64_t mtime, ThumbnailFlavor flavor, bool isVideo,
                         const std::function<bool()>& cancelled = {}, std::string* why = nullptr);
// Removes the temporary files that thumbnail writes killed before their
// rename left in the cache (old and not locked by a write under way). The
// thumbnails' task does it when it starts.
void RemoveThumbnailLeftovers();
// Whether files of `contentType` get thumbnails: the picture types the
// machine decodes, and videos.
bool IsThumbnailableType(const std::string& contentType);
bool IsVideoType(const std::string& contentType);

// The thumbnails of the process's file lists: one background task, shared by
// the lists that hold it, cancelled when the last one lets go (waiting a
// bounded time for the decode under way).
class FilerThumbnailer {
public:
    static std::shared_ptr<FilerThumbnailer> Shared();
    ~FilerThumbnailer();
    FilerThumbnailer(const FilerThumbnailer&) = delete;
    FilerThumbnailer& operator=(const FilerThumbnailer&) = delete;

    // The thumbnail of the file at `pixels` (the longer side), ready to paint
    // and owned by the thumbnailer; null while it is being made or when there
    // is none. A missing one is asked for; the latest asks are served first.
    cairo_surface_t* Find(const std::string& path, std::int64_t mtime, int pixels, bool isVideo);
    // Why the file has no thumbnail at `pixels`, once that is known; empty
    // while it is being made or when it has one. Listeners hear of it.
    std::string Why(const std::string& path, std::int64_t mtime, int pixels);
    // Called on the UI thread whenever thumbnails became ready.
    int AddListener(std::function<void()> onReady);
    void RemoveListener(int id);

private:
    FilerThumbnailer();
    const std::string& KeyOf(const std::string& path, int pixels);
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace TavixCanvas
