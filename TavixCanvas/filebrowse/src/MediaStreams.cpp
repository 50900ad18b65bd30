// A video's streams looked at before a player is built: its container is
// opened by its demuxer alone, whose streams are counted as it announces them
// and left unlinked, so no stream gets a queue, a thread or a decoder; the
// codec headers that alone state a frame size are read from the file's head.
// And the player's decoders, stopped when their frames turn out too large.
#include "MediaDecoder.h"

#include "TavixCanvas/MediaRead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace TavixCanvas::ui_internal {

namespace {

// What the demuxer's streaming thread finds, read by the waiting one.
struct StreamCount {
    std::atomic<int> streams{0};
    std::mutex mutex;
    int largeWidth = 0; // the first video stream whose frames are over the bound
    int largeHeight = 0;
    // The player decodes every video stream at once: their frames together.
    int videoStreams = 0;
    std::uint64_t videoBytes = 0;
    int widest = 0;
    int highest = 0;
    // A demuxer is added to the probe whole, or not at all once it stops: one
    // added while the pipeline goes to NULL would keep streaming as it is freed.
    std::mutex adding;
    bool stopping = false;
};

// Wakes the waiting thread: an application message on the pipeline's bus.
void TellStreamProbe(GstElement* element, const char* what)
{
    gst_element_post_message(element, gst_message_new_application(GST_OBJECT(element), gst_structure_new_empty(what)));
}

void OnProbedStream(GstElement* demuxer, GstPad* pad, gpointer data)
{
    auto* count = static_cast<StreamCount*>(data);
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
        const GstStructure* s = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
        int width = 0;
        int height = 0;
        if (s && gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height) &&
            width > 0 && height > 0) {
            const std::uint64_t bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4;
            std::lock_guard<std::mutex> lock(count->mutex);
            if (bytes > kMostDecodedBytes && count->largeWidth == 0) {
                count->largeWidth = width;
                count->largeHeight = height;
            }
            ++count->videoStreams;
            count->videoBytes += bytes;
            count->widest = std::max(count->widest, width);
            count->highest = std::max(count->highest, height);
        }
        gst_caps_unref(caps);
    }
    if (count->streams.fetch_add(1) + 1 == kMostMediaStreams + 1) {
        TellStreamProbe(demuxer, "tavix-streams-many");
    }
}

// The highest ranked demuxer for `caps`; null when the type needs none (a
// bare stream).
GstElement* DemuxerFor(GstCaps* caps)
{
    GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DEMUXER, GST_RANK_MARGINAL);
    GList* fitting = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
    fitting = g_list_sort(fitting, gst_plugin_feature_rank_compare_func);
    GstElement* demuxer = fitting ? gst_element_factory_create(GST_ELEMENT_FACTORY(fitting->data), nullptr) : nullptr;
    gst_plugin_feature_list_free(fitting);
    gst_plugin_feature_list_free(all);
    return demuxer;
}

void OnProbedType(GstElement* typefind, guint, GstCaps* caps, gpointer data)
{
    auto* count = static_cast<StreamCount*>(data);
    std::lock_guard<std::mutex> adding(count->adding);
    if (count->stopping) {
        return;
    }
    GstElement* demuxer = DemuxerFor(caps);
    auto* bin = GST_BIN(gst_element_get_parent(typefind));
    if (!demuxer || !bin) {
        TellStreamProbe(typefind, "tavix-streams-done");
    } else {
        g_signal_connect(demuxer, "pad-added", G_CALLBACK(OnProbedStream), data);
        g_signal_connect(demuxer, "no-more-pads", G_CALLBACK(+[](GstElement* element, gpointer) {
                             TellStreamProbe(element, "tavix-streams-done");
                         }),
                         nullptr);
        gst_bin_add(bin, demuxer);
        if (!gst_element_link(typefind, demuxer) || !gst_element_sync_state_with_parent(demuxer)) {
            TellStreamProbe(typefind, "tavix-streams-done");
        }
    }
    if (bin) {
        gst_object_unref(bin);
    }
}

// Waits until the streams are known, the file turned out to hold too many,
// GStreamer gave up on it (the player then says why), or `cancelled`; false
// when the demuxer had not said by the end.
bool AwaitStreams(GstElement* pipeline, const std::function<bool()>& cancelled)
{
    constexpr auto kLongest = std::chrono::seconds(10);
    const auto end = std::chrono::steady_clock::now() + kLongest;
    GstBus* bus = gst_element_get_bus(pipeline);
    while (std::chrono::steady_clock::now() < end && !(cancelled && cancelled())) {
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 100 * GST_MSECOND,
            static_cast<GstMessageType>(GST_MESSAGE_APPLICATION | GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
        if (message) {
            gst_message_unref(message);
            gst_object_unref(bus);
            return true;
        }
    }
    gst_object_unref(bus);
    return false;
}

// Why the streams counted cannot be played; empty when they can.
std::string StreamsRefusal(StreamCount& count)
{
    std::lock_guard<std::mutex> lock(count.mutex);
    if (count.largeWidth > 0) {
        return LargeVideoText(count.largeWidth, count.largeHeight);
    }
    if (count.streams.load() > kMostMediaStreams) {
        return "too many streams to play (more than " + std::to_string(kMostMediaStreams) + ")";
    }
    if (count.videoBytes > kMostDecodedBytes) {
        return LargeVideoStreamsText(count.videoStreams, count.widest, count.highest);
    }
    return {};
}

// Why the streams the demuxer announces cannot be played; empty when they
// can, or when the probe cannot start (the player then says why). A demuxer
// that has not announced its streams in time refuses the file. `verdict`
// hears the answer as soon as it is known, before the pipeline stops.
std::string ProbeDemuxedStreams(const std::string& path, const std::function<bool()>& cancelled,
                                const std::function<void(const std::string&)>& verdict)
{
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* source = gst_element_factory_make("filesrc", nullptr);
    GstElement* typefind = gst_element_factory_make("typefind", nullptr);
    if (!source || !typefind) {
        for (GstElement* e : {source, typefind}) {
            if (e) {
                gst_object_unref(gst_object_ref_sink(e));
            }
        }
        gst_object_unref(pipeline);
        verdict({});
        return {};
    }
    StreamCount count;
    g_object_set(source, "location", path.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, typefind, nullptr);
    gst_element_link(source, typefind);
    g_signal_connect(typefind, "have-type", G_CALLBACK(OnProbedType), &count);
    bool counted = true;
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE) {
        counted = AwaitStreams(pipeline, cancelled) || (cancelled && cancelled());
    }
    std::string refusal = StreamsRefusal(count);
    if (refusal.empty() && !counted) {
        refusal = "its streams could not be counted in time";
    }
    verdict(refusal);
    // The demuxer may still be announcing streams: it finishes before this
    // returns, and none is added from now on.
    {
        std::lock_guard<std::mutex> adding(count.adding);
        count.stopping = true;
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_element_get_state(pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
    gst_object_unref(pipeline);
    return refusal;
}

} // namespace

GQuark FrameBoundQuark()
{
    return g_quark_from_static_string("tavix-frame-bound");
}

namespace {

// Tells, as the error of the pad's decoder, that its frames are over the bound.
void PostLargeFrames(GstPad* pad, int width, int height)
{
    if (GstElement* decoder = gst_pad_get_parent_element(pad)) {
        GError* error = g_error_new_literal(FrameBoundQuark(), 0, LargeVideoText(width, height).c_str());
        gst_element_post_message(decoder, gst_message_new_error(GST_OBJECT(decoder), error, nullptr));
        g_error_free(error);
        gst_object_unref(decoder);
    }
}

// The frames a codec header in `buffer` states (as `read` reads it), when they
// are over the bound.
std::optional<CodecFrames> LargeFramesIn(GstBuffer* buffer,
                                         bool (*read)(const unsigned char*, std::size_t, CodecFrames&))
{
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return std::nullopt;
    }
    CodecFrames frames;
    const bool large = read(map.data, map.size, frames) && frames.bytes > kMostDecodedBytes;
    gst_buffer_unmap(buffer, &map);
    return large ? std::optional<CodecFrames>(frames) : std::nullopt;
}

// A decoder's output frames announced over the bound: its stream stops here,
// and its error names their size.
GstPadProbeReturn OnDecodedCaps(GstPad* pad, GstPadProbeInfo* info, gpointer)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) {
        return GST_PAD_PROBE_OK;
    }
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    if (!caps || gst_caps_get_size(caps) == 0) {
        return GST_PAD_PROBE_OK;
    }
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    int width = 0;
    int height = 0;
    if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height) ||
        static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0)) * 4 <=
            kMostDecodedBytes) {
        return GST_PAD_PROBE_OK;
    }
    PostLargeFrames(pad, width, height);
    GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_NOT_NEGOTIATED;
    return GST_PAD_PROBE_DROP;
}

// A Theora decoder's identification header over the bound (a chained Ogg's
// later section, past what the probe read): the header never reaches the
// decoder, which would allocate its frames first and fail without a size.
GstPadProbeReturn OnTheoraHeader(GstPad* pad, GstPadProbeInfo* info, gpointer)
{
    const std::optional<CodecFrames> large = LargeFramesIn(GST_PAD_PROBE_INFO_BUFFER(info), TheoraIdentFrames);
    if (!large) {
        return GST_PAD_PROBE_OK;
    }
    PostLargeFrames(pad, large->width, large->height);
    return GST_PAD_PROBE_DROP;
}

// A JPEG frame over the bound (motion JPEG whose container states less): it
// never reaches the decoder, which would decode it into a buffer of its own
// even with its caps refused.
GstPadProbeReturn OnJpegFrame(GstPad* pad, GstPadProbeInfo* info, gpointer)
{
    GstCaps* caps = gst_pad_get_current_caps(pad);
    const bool jpeg =
        caps && gst_caps_get_size(caps) > 0 && gst_structure_has_name(gst_caps_get_structure(caps, 0), "image/jpeg");
    if (caps) {
        gst_caps_unref(caps);
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const std::optional<CodecFrames> large = jpeg ? LargeFramesIn(buffer, JpegFrameSize) : std::nullopt;
    if (!large) {
        return GST_PAD_PROBE_OK;
    }
    PostLargeFrames(pad, large->width, large->height);
    gst_buffer_unref(buffer);
    GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_NOT_NEGOTIATED; // the stream stops here
    return GST_PAD_PROBE_HANDLED;
}

void OnDecoderSetup(GstElement*, GstElement* element, gpointer)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* kind = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (!kind || !std::strstr(kind, "Decoder") || (!std::strstr(kind, "Video") && !std::strstr(kind, "Image"))) {
        return;
    }
    if (GstPad* source = gst_element_get_static_pad(element, "src")) {
        gst_pad_add_probe(source, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnDecodedCaps, nullptr, nullptr);
        gst_object_unref(source);
    }
    const gchar* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
    if (GstPad* sink = gst_element_get_static_pad(element, "sink")) {
        const bool theora = name && std::strcmp(name, "theoradec") == 0;
        gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, theora ? OnTheoraHeader : OnJpegFrame, nullptr, nullptr);
        gst_object_unref(sink);
    }
}

} // namespace

void StopLargeDecodedFrames(GstElement* playbin)
{
    g_signal_connect(playbin, "element-setup", G_CALLBACK(OnDecoderSetup), nullptr);
}

std::string ProbeMediaStreams(const std::string& path, const std::function<bool()>& cancelled,
                              const std::function<void(const std::string&)>& verdict)
{
    // The bounded reader first: a file that is no regular one is refused
    // before GStreamer reads it. A Matroska file's tracks are counted on the
    // way, and the codec headers that alone state a video's size are read.
    FileHead head;
    std::string error = ReadMediaFile(
        path, [&head](const guchar* bytes, std::size_t size) { return head.Take(bytes, size); }, cancelled);
    if (error.empty() && !(cancelled && cancelled()) && head.counted == TrackCount::Counted &&
        head.tracks > kMostMediaStreams) {
        error = "too many streams to play (more than " + std::to_string(kMostMediaStreams) + ")";
    }
    if (error.empty() && !(cancelled && cancelled())) {
        error = CodecFramesRefusal(head.frames);
    }
    if (!error.empty() || (cancelled && cancelled()) || !gst_init_check(nullptr, nullptr, nullptr)) {
        verdict(error); // without GStreamer the player says so
        return error;
    }
    return ProbeDemuxedStreams(path, cancelled, verdict);
}

} // namespace TavixCanvas::ui_internal
