// A video's streams looked at before a player is built: its container is
// opened by its demuxer alone, whose streams are counted as it announces them
// and left unlinked, so no stream gets a queue, a thread or a decoder.
#include "MediaDecoder.h"

#include "TavixCanvas/MediaRead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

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
// GStreamer gave up on it (the player then says why), or `cancelled`.
void AwaitStreams(GstElement* pipeline, const std::function<bool()>& cancelled)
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
            break;
        }
    }
    gst_object_unref(bus);
}

} // namespace

std::string CheckMediaStreams(const std::string& path, const std::function<bool()>& cancelled)
{
    // The bounded reader first: a file that is no regular one, or on a disk
    // that does not answer, is refused before GStreamer reads it.
    std::string error = ReadMediaFile(
        path, [](const guchar*, std::size_t) { return false; }, cancelled);
    if (!error.empty() || (cancelled && cancelled())) {
        return error;
    }
    if (!gst_init_check(nullptr, nullptr, nullptr)) {
        return {}; // the player says so
    }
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
        return {};
    }
    StreamCount count;
    g_object_set(source, "location", path.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, typefind, nullptr);
    gst_element_link(source, typefind);
    g_signal_connect(typefind, "have-type", G_CALLBACK(OnProbedType), &count);
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE) {
        AwaitStreams(pipeline, cancelled);
    }
    // The demuxer may still be announcing streams: it finishes before this returns.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    std::lock_guard<std::mutex> lock(count.mutex);
    if (count.largeWidth > 0) {
        return "the video is too large to show (" + std::to_string(count.largeWidth) + " x " +
            std::to_string(count.largeHeight) + ")";
    }
    if (count.streams.load() > kMostMediaStreams) {
        return "too many streams to play (more than " + std::to_string(kMostMediaStreams) + ")";
    }
    if (count.videoBytes > kMostDecodedBytes) {
        return "the video is too large to show (" + std::to_string(count.videoStreams) + " video streams of up to " +
            std::to_string(count.widest) + " x " + std::to_string(count.highest) + ")";
    }
    return {};
}

} // namespace TavixCanvas::ui_internal
