// A video's frame for its thumbnail, made inside the decoding helper: the
// program's own stream probe first, then a pipeline of the video alone.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <string>

namespace TavixDecode {

struct VideoStill {
    VideoStill() = default;
    VideoStill(const VideoStill&) = delete;
    VideoStill& operator=(const VideoStill&) = delete;
    ~VideoStill();

    GdkPixbuf* pixbuf = nullptr; // RGB, fitted into the box; null when none
    int storedWidth = 0; // the decoded frames' size
    int storedHeight = 0;
    bool tooLarge = false;
    std::string error; // why there is no frame
};

// A frame about a third into the video at `path`, scaled into the box while
// still in its decoder's format and only then made RGB. `sized` hears the
// frames' size as soon as it is known, before they are decoded; `refused`
// hears the probe's refusal as soon as it is known, while the probe's
// demuxer may still be announcing streams (it may end the process).
void GrabVideoFrame(VideoStill& still, const std::string& path, int boxWidth, int boxHeight,
                    const std::function<void(int, int)>& sized, const std::function<void(const std::string&)>& refused);

} // namespace TavixDecode
