// A video's frame for its thumbnail. The stream probe the player uses runs
// first and a file it refuses gets no pipeline; then the file is demuxed and
// only its first video stream decoded (sound and subtitles are never
// decoded), seeked a third in, and the frame scaled into the box in the
// decoder's own format before it becomes RGB: no frame of its full size is
// ever converted. Frames over the bound are refused with their size.
#include "VideoFrame.h"

#include "MediaDecoder.h"
#include "TavixCanvas/MediaRead.h"

#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace TavixDecode {

namespace {

constexpr std::uint64_t kWorthTelling = 16u << 20; // frames this large are named early

std::string TooLarge(int width, int height)
{
    return "too large to show (" + std::to_string(width) + " x " + std::to_string(height) + ")";
}

bool OverBound(int width, int height)
{
    return static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0)) * 4 >
        TavixCanvas::kMostDecodedBytes;
}

// What the streaming threads find, read by the waiting one.
struct Grab {
    GstElement* pipeline = nullptr;
    GstElement* scale = nullptr; // the chain the video is linked to
    GstElement* fit = nullptr; // its size, set once the frames' size is known
    int boxWidth = 0;
    int boxHeight = 0;
    std::mutex mutex;
    bool linked = false;
    bool tooLarge = false;
    std::string refusal;
    int width = 0;
    int height = 0;
};

void Tell(Grab& grab, const char* what)
{
    gst_element_post_message(grab.pipeline,
                             gst_message_new_application(GST_OBJECT(grab.pipeline), gst_structure_new_empty(what)));
}

void Refuse(Grab& grab, const std::string& why, bool tooLarge)
{
    {
        std::lock_guard<std::mutex> lock(grab.mutex);
        if (!grab.refusal.empty()) {
            return;
        }
        grab.refusal = why;
        grab.tooLarge = tooLarge;
    }
    Tell(grab, "tavix-refused");
}

// Records the frames' size; false when they are over the bound.
bool Sized(Grab& grab, int width, int height)
{
    if (OverBound(width, height)) {
        Refuse(grab, TooLarge(width, height), true);
        return false;
    }
    // The largest size met: a container may state smaller frames than its codec.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    std::lock_guard<std::mutex> lock(grab.mutex);
    if (pixels > static_cast<std::uint64_t>(grab.width) * static_cast<std::uint64_t>(grab.height)) {
        grab.width = width;
        grab.height = height;
        if (pixels * 4 > kWorthTelling) {
            Tell(grab, "tavix-sized");
        }
    }
    return true;
}

bool SizeOf(GstCaps* caps, int& width, int& height)
{
    const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    return s && gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height);
}

// Whether decodebin goes on with a stream of `caps`: video only, and only
// while its frames are within the bound.
gboolean OnContinue(GstElement*, GstPad*, GstCaps* caps, gpointer data)
{
    auto& grab = *static_cast<Grab*>(data);
    const GstStructure* s = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    const char* name = s ? gst_structure_get_name(s) : "";
    for (const char* other : {"audio/", "text/", "subpicture/", "subtitle/"}) {
        if (std::strncmp(name, other, std::strlen(other)) == 0) {
            return FALSE; // left unlinked, never decoded
        }
    }
    int width = 0;
    int height = 0;
    return !SizeOf(caps, width, height) || Sized(grab, width, height) ? TRUE : FALSE;
}

// The box's size for frames of width x height whose pixels are `aspect` wide.
void FitSize(int width, int height, double aspect, int boxWidth, int boxHeight, int& fitWidth, int& fitHeight)
{
    const double shown = std::max(1.0, width * aspect);
    const double scale = std::min({1.0, boxWidth / shown, boxHeight / static_cast<double>(height)});
    fitWidth = std::max(1, static_cast<int>(std::lround(shown * scale)));
    fitHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
}

void OnPad(GstElement*, GstPad* pad, gpointer data)
{
    auto& grab = *static_cast<Grab*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0;
    int height = 0;
    if (!s || !gst_structure_has_name(s, "video/x-raw") || !SizeOf(caps, width, height) || width <= 0 || height <= 0 ||
        !Sized(grab, width, height)) {
        if (caps) {
            gst_caps_unref(caps);
        }
        return;
    }
    int aspectN = 1;
    int aspectD = 1;
    if (!gst_structure_get_fraction(s, "pixel-aspect-ratio", &aspectN, &aspectD) || aspectN <= 0 || aspectD <= 0) {
        aspectN = aspectD = 1;
    }
    gst_caps_unref(caps);
    {
        std::lock_guard<std::mutex> lock(grab.mutex);
        if (grab.linked) {
            return; // a second video stream stays unlinked
        }
        grab.linked = true;
    }
    int fitWidth = 0;
    int fitHeight = 0;
    FitSize(width, height, std::clamp(static_cast<double>(aspectN) / aspectD, 0.01, 100.0), grab.boxWidth,
            grab.boxHeight, fitWidth, fitHeight);
    GstCaps* fit = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, fitWidth, "height", G_TYPE_INT, fitHeight,
                                       "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
    g_object_set(grab.fit, "caps", fit, nullptr);
    gst_caps_unref(fit);
    GstPad* sink = gst_element_get_static_pad(grab.scale, "sink");
    if (gst_pad_link(pad, sink) != GST_PAD_LINK_OK) {
        Refuse(grab, "could not be read (its video could not be scaled)", false);
    }
    gst_object_unref(sink);
}

void OnNoMorePads(GstElement*, gpointer data)
{
    auto& grab = *static_cast<Grab*>(data);
    bool linked = false;
    {
        std::lock_guard<std::mutex> lock(grab.mutex);
        linked = grab.linked;
    }
    if (!linked) {
        Refuse(grab, "could not be read (it holds no video this machine decodes)", false);
    }
}

// Waits until the pipeline has a frame (true), or fails with `error`.
bool AwaitFrame(Grab& grab, const std::function<void(int, int)>& sized, std::string& error)
{
    GstBus* bus = gst_element_get_bus(grab.pipeline);
    constexpr auto kKinds = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE |
                                                        GST_MESSAGE_APPLICATION | GST_MESSAGE_EOS);
    bool done = false;
    // The window kills the helper long before this; it only keeps the helper from waiting for ever.
    for (int step = 0; step < 600 && !done && error.empty(); ++step) {
        GstMessage* message = gst_bus_timed_pop_filtered(bus, 100 * GST_MSECOND, kKinds);
        if (!message) {
            continue;
        }
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ASYNC_DONE: done = GST_MESSAGE_SRC(message) == GST_OBJECT(grab.pipeline); break;
        case GST_MESSAGE_EOS: error = "could not be read (it holds no frame)"; break;
        case GST_MESSAGE_ERROR: {
            GError* failure = nullptr;
            gst_message_parse_error(message, &failure, nullptr);
            error = std::string("could not be read (") + (failure ? failure->message : "its decoder failed") + ")";
            g_clear_error(&failure);
            break;
        }
        default: {
            const GstStructure* s = gst_message_get_structure(message);
            std::lock_guard<std::mutex> lock(grab.mutex);
            if (s && gst_structure_has_name(s, "tavix-sized")) {
                sized(grab.width, grab.height);
            } else if (!grab.refusal.empty()) {
                error = grab.refusal;
            }
        }
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    std::lock_guard<std::mutex> lock(grab.mutex);
    if (!grab.refusal.empty()) {
        error = grab.refusal; // the refusal, not the error it caused downstream
    }
    if (!done && error.empty()) {
        error = "took too long to decode";
    }
    return error.empty();
}

// The sink's frame, RGB with rows on 4 bytes, copied into a pixbuf.
GdkPixbuf* FrameOf(GstElement* sink)
{
    GstSample* sample = nullptr;
    g_object_get(sink, "last-sample", &sample, nullptr);
    if (!sample) {
        return nullptr;
    }
    GdkPixbuf* frame = nullptr;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    int width = 0;
    int height = 0;
    GstMapInfo map;
    if (buffer && SizeOf(caps, width, height) && width > 0 && height > 0 && !OverBound(width, height) &&
        gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3);
        if (map.size >= stride * static_cast<std::size_t>(height) &&
            (frame = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height))) {
            for (int y = 0; y < height; ++y) {
                std::memcpy(gdk_pixbuf_get_pixels(frame) +
                                static_cast<std::ptrdiff_t>(y) * gdk_pixbuf_get_rowstride(frame),
                            map.data + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width) * 3);
            }
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return frame;
}

// filesrc ! decodebin, its video ! videoscale ! (box) ! videoconvert ! RGB ! fakesink.
GstElement* BuildPipeline(Grab& grab, const std::string& path, GstElement*& sink)
{
    GstElement* parts[] = {
        gst_element_factory_make("filesrc", nullptr),      gst_element_factory_make("decodebin", nullptr),
        gst_element_factory_make("videoscale", nullptr),   gst_element_factory_make("capsfilter", nullptr),
        gst_element_factory_make("videoconvert", nullptr), gst_element_factory_make("capsfilter", nullptr),
        gst_element_factory_make("fakesink", nullptr)};
    if (std::any_of(std::begin(parts), std::end(parts), [](GstElement* e) { return e == nullptr; })) {
        for (GstElement* e : parts) {
            if (e) {
                gst_object_unref(gst_object_ref_sink(e));
            }
        }
        return nullptr;
    }
    GstElement* pipeline = gst_pipeline_new(nullptr);
    for (GstElement* e : parts) {
        gst_bin_add(GST_BIN(pipeline), e);
    }
    g_object_set(parts[0], "location", path.c_str(), nullptr);
    g_object_set(parts[2], "add-borders", FALSE, nullptr);
    GstCaps* rgb = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", nullptr);
    g_object_set(parts[5], "caps", rgb, nullptr);
    gst_caps_unref(rgb);
    g_object_set(parts[6], "sync", FALSE, "enable-last-sample", TRUE, nullptr);
    gst_element_link(parts[0], parts[1]);
    gst_element_link_many(parts[2], parts[3], parts[4], parts[5], parts[6], nullptr);
    grab.pipeline = pipeline;
    grab.scale = parts[2];
    grab.fit = parts[3];
    g_signal_connect(parts[1], "autoplug-continue", G_CALLBACK(OnContinue), &grab);
    g_signal_connect(parts[1], "pad-added", G_CALLBACK(OnPad), &grab);
    g_signal_connect(parts[1], "no-more-pads", G_CALLBACK(OnNoMorePads), &grab);
    sink = parts[6];
    return pipeline;
}

} // namespace

VideoStill::~VideoStill()
{
    if (pixbuf) {
        g_object_unref(pixbuf);
    }
}

void GrabVideoFrame(VideoStill& still, const std::string& path, int boxWidth, int boxHeight,
                    const std::function<void(int, int)>& sized, const std::function<void(const std::string&)>& refused)
{
    // The player's own probe: too many streams, frames too large, a file
    // that is no regular one; nothing more is built for those.
    still.error = TavixCanvas::ui_internal::ProbeMediaStreams(path, {}, [&](const std::string& verdict) {
        if (!verdict.empty()) {
            refused(verdict);
        }
    });
    if (!still.error.empty()) {
        return;
    }
    if (!gst_init_check(nullptr, nullptr, nullptr)) {
        still.error = "could not be read (no media framework)";
        return;
    }
    Grab grab;
    grab.boxWidth = boxWidth > 0 ? boxWidth : 256;
    grab.boxHeight = boxHeight > 0 ? boxHeight : 256;
    GstElement* sink = nullptr;
    GstElement* pipeline = BuildPipeline(grab, path, sink);
    if (!pipeline) {
        still.error = "could not be read (the media framework lacks a part)";
        return;
    }
    std::string error;
    bool ready =
        gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE && AwaitFrame(grab, sized, error);
    gint64 length = 0;
    if (ready && gst_element_query_duration(pipeline, GST_FORMAT_TIME, &length) && length > 0 &&
        gst_element_seek_simple(
            pipeline, GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE),
            length / 3)) {
        ready = AwaitFrame(grab, sized, error);
    }
    still.pixbuf = ready ? FrameOf(sink) : nullptr;
    if (!still.pixbuf && error.empty()) {
        error = "could not be read (its frame could not be made)";
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    std::lock_guard<std::mutex> lock(grab.mutex);
    still.storedWidth = grab.width;
    still.storedHeight = grab.height;
    still.tooLarge = grab.tooLarge;
    still.error = still.pixbuf ? std::string() : error;
}

} // namespace TavixDecode
