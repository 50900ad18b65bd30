// Pictures decoded by GdkPixbuf's loaders inside the decoding helper: the
// file read through the bounded reader, its size checked before its pixels
// are decoded, an animation's frames counted before its loader decodes them.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <functional>
#include <string>

namespace TavixDecode {

struct LoaderPicture {
    LoaderPicture() = default;
    LoaderPicture(const LoaderPicture&) = delete;
    LoaderPicture& operator=(const LoaderPicture&) = delete;
    ~LoaderPicture();

    GdkPixbufLoader* loader = nullptr;
    int storedWidth = 0; // as the file says, before any turn
    int storedHeight = 0;
    bool scalable = false;
    bool reduced = false;
    bool tooLarge = false;
    bool complete = false;
    bool firstFrameOnly = false;
    std::string error;

    GdkPixbuf* Pixbuf() const; // the loader's; null when none
    GdkPixbufAnimation* Animation() const;
};

// Decodes `path` into the box (0 x 0: as stored); `sized` hears the size as
// stored as soon as it is known, before any pixel is decoded.
void DecodeFile(LoaderPicture& picture, const std::string& path, int boxWidth, int boxHeight, std::uint64_t most,
                const std::function<void(int, int)>& sized);

} // namespace TavixDecode
