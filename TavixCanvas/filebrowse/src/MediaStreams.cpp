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

// ----- Matroska's tracks, counted from its bytes: its demuxer announces
// thousands of streams slowly (each new pad is compared with all before it).

constexpr std::size_t kMostMatroskaHead = 4u << 20; // bytes read for the count

// An EBML number at `at`: an element's ID keeps its length marker, a size
// loses it (all ones: unknown). False when the bytes end first.
bool EbmlNumber(const std::vector<guchar>& bytes, std::size_t& at, bool keepMarker, std::uint64_t& value)
{
    if (at >= bytes.size() || bytes[at] == 0) {
        return false;
    }
    int length = 1;
    while ((bytes[at] & (0x80 >> (length - 1))) == 0) {
        ++length;
    }
    if (bytes.size() - at < static_cast<std::size_t>(length)) {
        return false;
    }
    value = keepMarker ? bytes[at] : bytes[at] & (0xFF >> length);
    for (int i = 1; i < length; ++i) {
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    }
    at += static_cast<std::size_t>(length);
    return true;
}

enum class TrackCount { NotMatroska, NeedMore, Counted };

// The TrackEntry elements of the first Tracks element, up to `most` + 1.
TrackCount MatroskaTracks(const std::vector<guchar>& bytes, int most, int& tracks)
{
    constexpr std::uint64_t kEbml = 0x1A45DFA3, kSegment = 0x18538067, kTracks = 0x1654AE6B, kCluster = 0x1F43B675;
    constexpr std::uint64_t kTrackEntry = 0xAE;
    std::size_t at = 0;
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    if (!EbmlNumber(bytes, at, true, id)) {
        return bytes.size() < 4 ? TrackCount::NeedMore : TrackCount::NotMatroska;
    }
    if (id != kEbml) {
        return TrackCount::NotMatroska;
    }
    if (!EbmlNumber(bytes, at, false, size) || size > bytes.size() - at) {
        return TrackCount::NeedMore;
    }
    at += size;
    if (!EbmlNumber(bytes, at, true, id) || !EbmlNumber(bytes, at, false, size)) {
        return TrackCount::NeedMore;
    }
    if (id != kSegment) {
        return TrackCount::NotMatroska;
    }
    // The segment's children until Tracks; a size past the bytes read asks for more.
    while (EbmlNumber(bytes, at, true, id) && EbmlNumber(bytes, at, false, size) && id != kCluster) {
        if (id == kTracks) {
            tracks = 0;
            const std::size_t end = size < bytes.size() - at ? at + size : bytes.size();
            while (at < end && tracks <= most && EbmlNumber(bytes, at, true, id) &&
                   EbmlNumber(bytes, at, false, size) && size <= bytes.size() - at) {
                tracks += id == kTrackEntry ? 1 : 0;
                at += size;
            }
            return tracks > most || at >= end ? TrackCount::Counted : TrackCount::NeedMore;
        }
        if (size > bytes.size() - at) {
            return TrackCount::NeedMore;
        }
        at += size;
    }
    return id == kCluster ? TrackCount::Counted : TrackCount::NeedMore;
}

// ----- frame sizes that only a codec's own header states, the container
// holding none: Theora in Ogg, FLIC. Read from the bytes before any demuxer or
// decoder runs (a Theora decoder allocates its frames as its headers say).

constexpr std::size_t kMostCodecHead = 256u << 10; // bytes read for the codec headers

// A video stream's frames as its codec header states them: the size a user
// knows, and the bytes a decoder takes for one frame.
struct CodecFrames {
    int width = 0;
    int height = 0;
    std::uint64_t bytes = 0;
};

enum class HeadScan { NeedMore, Done };

// Theora's identification header: the frames in blocks of 16 x 16 pixels (the
// decoder's buffers), then the picture within them (what is shown).
bool TheoraIdentFrames(const guchar* packet, std::size_t size, CodecFrames& frames)
{
    static constexpr guchar kTheora[] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
    if (size < 20 || std::memcmp(packet, kTheora, sizeof kTheora) != 0) {
        return false;
    }
    const std::uint64_t blocksWide = static_cast<std::uint64_t>(packet[10]) << 8 | packet[11];
    const std::uint64_t blocksHigh = static_cast<std::uint64_t>(packet[12]) << 8 | packet[13];
    const int pictureWidth = packet[14] << 16 | packet[15] << 8 | packet[16];
    const int pictureHeight = packet[17] << 16 | packet[18] << 8 | packet[19];
    frames.bytes = blocksWide * 16 * blocksHigh * 16 * 4;
    const bool picture = pictureWidth > 0 && pictureHeight > 0 &&
        static_cast<std::uint64_t>(pictureWidth) * static_cast<std::uint64_t>(pictureHeight) * 4 > kMostDecodedBytes;
    // The picture's size unless only the frames around it are over the bound.
    frames.width = picture ? pictureWidth : static_cast<int>(blocksWide * 16);
    frames.height = picture ? pictureHeight : static_cast<int>(blocksHigh * 16);
    return true;
}

// An Ogg file's first pages, one per stream, each holding its stream's first
// header: the frames its Theora streams state.
HeadScan OggTheoraFrames(const std::vector<guchar>& bytes, std::vector<CodecFrames>& found)
{
    constexpr std::size_t kPageHead = 27; // before the segment table
    std::size_t at = 0;
    for (int page = 0; page <= kMostMediaStreams; ++page) {
        if (bytes.size() - at < kPageHead) {
            return page == 0 && bytes.size() >= 4 && std::memcmp(bytes.data(), "OggS", 4) != 0 ? HeadScan::Done
                                                                                               : HeadScan::NeedMore;
        }
        if (std::memcmp(&bytes[at], "OggS", 4) != 0 || (bytes[at + 5] & 0x02) == 0) {
            return HeadScan::Done; // not Ogg, or past the streams' first pages
        }
        const std::size_t segments = bytes[at + 26];
        if (bytes.size() - at < kPageHead + segments) {
            return HeadScan::NeedMore;
        }
        std::size_t body = 0;
        std::size_t packet = 0;
        bool packetEnded = false;
        for (std::size_t i = 0; i < segments; ++i) {
            const guchar lacing = bytes[at + kPageHead + i];
            body += lacing;
            packet += packetEnded ? 0 : lacing;
            packetEnded = packetEnded || lacing < 255;
        }
        const std::size_t start = at + kPageHead + segments;
        if (bytes.size() - start < body) {
            return HeadScan::NeedMore;
        }
        CodecFrames frames;
        if (TheoraIdentFrames(&bytes[start], packet, frames)) {
            found.push_back(frames);
        }
        at = start + body;
    }
    return HeadScan::Done;
}

// A FLIC animation's header (its size, a magic number) and its first chunk
// (a frame or a prefix) after the 128 bytes of the header.
HeadScan FlicFrames(const std::vector<guchar>& bytes, std::vector<CodecFrames>& found)
{
    constexpr std::size_t kHeader = 128;
    if (bytes.size() < kHeader + 6) {
        return HeadScan::NeedMore;
    }
    const auto word = [&bytes](std::size_t at) { return bytes[at] | bytes[at + 1] << 8; };
    const int magic = word(4);
    const int chunk = word(kHeader + 4);
    if ((magic == 0xAF11 || magic == 0xAF12) && (chunk == 0xF1FA || chunk == 0xF100)) {
        CodecFrames frames;
        frames.width = word(8);
        frames.height = word(10);
        frames.bytes = static_cast<std::uint64_t>(frames.width) * static_cast<std::uint64_t>(frames.height) * 4;
        found.push_back(frames);
    }
    return HeadScan::Done;
}

std::string LargeVideoText(int width, int height)
{
    return "the video is too large to show (" + std::to_string(width) + " x " + std::to_string(height) + ")";
}

std::string LargeVideoStreamsText(int streams, int widest, int highest)
{
    return "the video is too large to show (" + std::to_string(streams) + " video streams of up to " +
        std::to_string(widest) + " x " + std::to_string(highest) + ")";
}

// Why the frames the codec headers state cannot be decoded: one stream's, or
// all of them at once (the player decodes every video stream); empty when
// they fit.
std::string CodecFramesRefusal(const std::vector<CodecFrames>& found)
{
    std::uint64_t total = 0;
    int widest = 0;
    int highest = 0;
    for (const CodecFrames& frames : found) {
        if (frames.bytes > kMostDecodedBytes) {
            return LargeVideoText(frames.width, frames.height);
        }
        total += frames.bytes;
        widest = std::max(widest, frames.width);
        highest = std::max(highest, frames.height);
    }
    return total > kMostDecodedBytes ? LargeVideoStreamsText(static_cast<int>(found.size()), widest, highest)
                                     : std::string();
}

// The head of the file: Matroska's tracks counted, the codec headers read.
struct FileHead {
    std::vector<guchar> bytes;
    TrackCount counted = TrackCount::NeedMore;
    int tracks = 0;
    HeadScan scanned = HeadScan::NeedMore;
    std::vector<CodecFrames> frames;

    // Takes the next bytes; false once nothing more is wanted.
    bool Take(const guchar* more, std::size_t size)
    {
        bytes.insert(bytes.end(), more, more + size);
        if (counted == TrackCount::NeedMore) {
            counted = MatroskaTracks(bytes, kMostMediaStreams, tracks);
        }
        if (scanned == HeadScan::NeedMore) {
            frames.clear();
            const HeadScan ogg = OggTheoraFrames(bytes, frames);
            const HeadScan flic = FlicFrames(bytes, frames);
            scanned = ogg == HeadScan::Done && flic == HeadScan::Done ? HeadScan::Done : HeadScan::NeedMore;
        }
        return (counted == TrackCount::NeedMore && bytes.size() < kMostMatroskaHead) ||
            (scanned == HeadScan::NeedMore && bytes.size() < kMostCodecHead);
    }
};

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
    if (GstElement* decoder = gst_pad_get_parent_element(pad)) {
        GError* error = g_error_new_literal(FrameBoundQuark(), 0, LargeVideoText(width, height).c_str());
        gst_element_post_message(decoder, gst_message_new_error(GST_OBJECT(decoder), error, nullptr));
        g_error_free(error);
        gst_object_unref(decoder);
    }
    GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_NOT_NEGOTIATED;
    return GST_PAD_PROBE_DROP;
}

// A Theora decoder's identification header over the bound (a chained Ogg's
// later section, past what the probe read): the header never reaches the
// decoder, which would allocate its frames first and fail without a size.
GstPadProbeReturn OnTheoraHeader(GstPad* pad, GstPadProbeInfo* info, gpointer)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return GST_PAD_PROBE_OK;
    }
    CodecFrames frames;
    const bool large = TheoraIdentFrames(map.data, map.size, frames) && frames.bytes > kMostDecodedBytes;
    gst_buffer_unmap(buffer, &map);
    if (!large) {
        return GST_PAD_PROBE_OK;
    }
    if (GstElement* decoder = gst_pad_get_parent_element(pad)) {
        GError* error = g_error_new_literal(FrameBoundQuark(), 0, LargeVideoText(frames.width, frames.height).c_str());
        gst_element_post_message(decoder, gst_message_new_error(GST_OBJECT(decoder), error, nullptr));
        g_error_free(error);
        gst_object_unref(decoder);
    }
    return GST_PAD_PROBE_DROP;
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
    GstPad* sink = name && std::strcmp(name, "theoradec") == 0 ? gst_element_get_static_pad(element, "sink") : nullptr;
    if (sink) {
        gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, OnTheoraHeader, nullptr, nullptr);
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
