// The media viewer's video and audio: GStreamer's playbin (gtksink for video),
// and the thin control bar under it: play and pause, position, a seek slider,
// length and volume.
#include <gst/gst.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/WidgetStyle.h"
#include "MediaViewerImpl.h"
#include "SeekScale.h"

namespace TavixCanvas {

using namespace ui_internal;

namespace {

// Where a let-go player's video widget waits for its player's end: a toplevel
// never shown. The sink makes a window of its own for a widget that is in no
// toplevel when its player starts, and a player may start after the window
// let go of it (its start waits on the player's thread).
GtkWidget* ParkingBox()
{
    static GtkWidget* box = [] {
        GtkWidget* window = gtk_offscreen_window_new();
        GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_container_add(GTK_CONTAINER(window), inner);
        return inner;
    }();
    return box;
}

// Back to the first frame (after the end, or at the end of a preview clip).
void Rewind(GstElement* pipeline)
{
    gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
}

bool GstReady()
{
    static const bool ready = gst_init_check(nullptr, nullptr, nullptr) != FALSE;
    return ready;
}

// What failed, in the viewer's words, for an error GStreamer reports.
const char* PlaybackFailure(const GError& error, const std::string& debug)
{
    if (error.domain == GST_RESOURCE_ERROR) {
        switch (error.code) {
        case GST_RESOURCE_ERROR_NOT_FOUND: return "the file was not found";
        case GST_RESOURCE_ERROR_OPEN_WRITE:
        case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
        case GST_RESOURCE_ERROR_WRITE:
        case GST_RESOURCE_ERROR_BUSY: return "the output device could not be used";
        default: return "the file could not be read";
        }
    }
    if (error.domain == GST_STREAM_ERROR) {
        switch (error.code) {
        case GST_STREAM_ERROR_TYPE_NOT_FOUND:
        case GST_STREAM_ERROR_WRONG_TYPE: return "the file is no video or sound the player knows";
        case GST_STREAM_ERROR_CODEC_NOT_FOUND: return "no decoder for its format is installed";
        case GST_STREAM_ERROR_FORMAT: return "its format is not supported";
        case GST_STREAM_ERROR_DEMUX: return "its container could not be read";
        case GST_STREAM_ERROR_DECRYPT:
        case GST_STREAM_ERROR_DECRYPT_NOKEY: return "it is encrypted";
        default: break;
        }
        // A stream stopped: the reason is in the detail ("reason not-negotiated").
        return debug.find("not-negotiated") != std::string::npos ? "no decoder could take its format"
                                                                 : "its data could not be decoded";
    }
    if (error.domain == GST_CORE_ERROR && error.code == GST_CORE_ERROR_MISSING_PLUGIN) {
        return "a part of the media framework is missing";
    }
    return error.domain == GST_LIBRARY_ERROR ? "a media library failed" : "the media framework failed";
}

gboolean OnBus(GstBus*, GstMessage* message, gpointer self)
{
    auto* viewer = static_cast<TavixCanvasMediaViewer*>(self);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        std::string reason = "playback failed";
        if (error && error->domain == FrameBoundQuark()) {
            reason = error->message; // the viewer's own words already
            g_error_free(error);
        } else if (error) {
            // GStreamer's own text follows, as its detail.
            reason = std::string(PlaybackFailure(*error, debug ? debug : "")) +
                " (the media framework said: " + ValidUtf8(error->message ? error->message : "") + ")";
            g_error_free(error);
        }
        g_free(debug);
        viewer->PlaybackFailed(reason);
        break;
    }
    case GST_MESSAGE_EOS: viewer->PlaybackEnded(); break;
    default: break;
    }
    return G_SOURCE_CONTINUE;
}

// A player's job running this long, a state change not settled in it, or the
// position standing this long while playing: the file does not answer.
constexpr std::chrono::seconds kPlaybackSilence{6};

constexpr const char* kNoAnswer =
    "the file does not answer (its disk may be gone or asleep); the next file is a key away";

constexpr double kVolumeStep = 0.05;
constexpr double kVolumePage = 0.25;

// The play button names what it does now, for the eye (its tooltip) and for
// a screen reader.
void ShowPlayState(GtkWidget* play, bool playing)
{
    const char* action = playing ? "Pause" : "Play";
    AtkObject* accessible = gtk_widget_get_accessible(play);
    // Its own name, not the one GTK makes of the icon: once set, each change
    // is announced as a name change.
    if (g_strcmp0(accessible->name, action) == 0) {
        return;
    }
    gtk_widget_set_tooltip_text(play, (std::string(action) + " (Space)").c_str());
    atk_object_set_name(accessible, action);
}

// The volume's own keys only open its slider: on the button the arrows, the
// pages, Home and End change it (with a modifier they go on to the viewer).
gboolean StepVolume(GtkWidget* button, GdkEventKey* key, gpointer)
{
    if ((key->state & gtk_accelerator_get_default_mod_mask()) != 0) {
        return FALSE;
    }
    GtkScaleButton* scale = GTK_SCALE_BUTTON(button);
    const double value = gtk_scale_button_get_value(scale);
    double next = value;
    switch (key->keyval) {
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: next = value + kVolumeStep; break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: next = value - kVolumeStep; break;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: next = value + kVolumePage; break;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: next = value - kVolumePage; break;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: next = 0.0; break;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: next = 1.0; break;
    default: return FALSE;
    }
    // In whole steps, so that a screen reader reads round values.
    gtk_scale_button_set_value(scale, std::clamp(std::round(next / kVolumeStep) * kVolumeStep, 0.0, 1.0));
    return TRUE;
}

// Once the volume's popup is closed (Escape, a click beside it) the keyboard
// is back on the volume button, wherever the popup left it.
void RefocusAfterPopup(GtkWidget*, gpointer button)
{
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* volume = static_cast<GtkWidget*>(data);
            GtkWidget* top = gtk_widget_get_toplevel(volume);
            GtkWidget* popup = gtk_scale_button_get_popup(GTK_SCALE_BUTTON(volume));
            GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
            const bool lost = !focus || (popup && (focus == popup || gtk_widget_is_ancestor(focus, popup)));
            if (lost && gtk_widget_is_drawable(volume) && gtk_widget_is_sensitive(volume)) {
                gtk_widget_grab_focus(volume);
            }
            return G_SOURCE_REMOVE;
        },
        g_object_ref(button), g_object_unref);
}

// Every slider inside `widget` (the volume's popup) gets the name.
void NameScales(GtkWidget* widget, const char* name)
{
    if (GTK_IS_SCALE(widget)) {
        atk_object_set_name(gtk_widget_get_accessible(widget), name);
    }
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget),
            +[](GtkWidget* child, gpointer data) { NameScales(child, static_cast<const char*>(data)); },
            const_cast<char*>(name));
    }
}

} // namespace

namespace ui_internal {

std::string FormatPlaybackTime(std::int64_t ms)
{
    const std::int64_t seconds = std::max<std::int64_t>(0, ms) / 1000;
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

} // namespace ui_internal

void TavixCanvasMediaViewer::BuildControlBar()
{
    Media& m = *media_;
    m.controls = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_style_context_add_class(gtk_widget_get_style_context(m.controls), "tc-viewer-controls");
    m.play = gtk_button_new_from_icon_name("media-playback-start-symbolic", GTK_ICON_SIZE_BUTTON);
    ShowPlayState(m.play, false);
    m.position = gtk_label_new("0:00");
    m.length = gtk_label_new("0:00");
    m.seek = ui_internal::NewSeekScale();
    gtk_range_set_increments(GTK_RANGE(m.seek), 5.0, 30.0); // the arrows on it: five seconds
    gtk_scale_set_draw_value(GTK_SCALE(m.seek), FALSE);
    gtk_widget_set_name(m.seek, "tc-viewer-seek");
    gtk_widget_set_hexpand(m.seek, TRUE);
    gtk_widget_set_tooltip_text(m.seek, "Position (Shift+Left and Shift+Right)");
    atk_object_set_name(gtk_widget_get_accessible(m.seek), "Position");
    gtk_widget_set_sensitive(m.seek, FALSE);
    m.volume = gtk_volume_button_new();
    gtk_scale_button_set_value(GTK_SCALE_BUTTON(m.volume), 1.0);
    GtkAdjustment* loudness = gtk_scale_button_get_adjustment(GTK_SCALE_BUTTON(m.volume));
    gtk_adjustment_set_step_increment(loudness, kVolumeStep);
    gtk_adjustment_set_page_increment(loudness, kVolumePage);
    NameScales(gtk_scale_button_get_popup(GTK_SCALE_BUTTON(m.volume)), "Volume");
    // The keys stay with the viewer: a click gives none of these the focus.
    // Tab reaches them: Space plays or pauses, the seek bar's arrows seek and
    // the volume's arrows change it.
    for (GtkWidget* part : {m.play, m.seek, m.volume}) {
        gtk_widget_set_focus_on_click(part, FALSE);
    }
    g_signal_connect(m.volume, "key-press-event", G_CALLBACK(StepVolume), nullptr);
    if (GtkWidget* popup = gtk_scale_button_get_popup(GTK_SCALE_BUTTON(m.volume))) {
        g_signal_connect_object(popup, "hide", G_CALLBACK(RefocusAfterPopup), m.volume, G_CONNECT_AFTER);
    }
    gtk_button_set_relief(GTK_BUTTON(m.play), GTK_RELIEF_NONE);
    gtk_button_set_relief(GTK_BUTTON(m.volume), GTK_RELIEF_NONE);
    gtk_box_pack_start(GTK_BOX(m.controls), m.play, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m.controls), m.position, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m.controls), m.seek, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(m.controls), m.length, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m.controls), m.volume, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(m.root), m.controls, FALSE, FALSE, 0);
}

bool TavixCanvasMediaViewer::LoadPlayback(const std::string& path, bool video)
{
    Media& m = *media_;
    if (!GstReady()) {
        ShowMessage("Cannot play " + QuotedName(path) + ": the media framework could not start");
        return false;
    }
    m.hasVideo = video;
    state_ = video ? MediaViewerState::Video : MediaViewerState::Audio;
    if (video) {
        gtk_stack_set_visible_child_name(GTK_STACK(m.stack), "video");
    } else {
        gtk_label_set_text(GTK_LABEL(m.message),
                           ("\xE2\x99\xAA  " + ValidUtf8(std::string(FileNameOfPath(path)))).c_str());
        gtk_stack_set_visible_child_name(GTK_STACK(m.stack), "message");
    }
    // The streams are looked at on a worker first; the player follows.
    const auto refusal = std::make_shared<std::string>();
    const auto checked = [this, path, video, refusal] {
        if (!refusal->empty()) {
            ShowMessage("Cannot play " + QuotedName(path) + ": " + *refusal);
            UpdateBar();
        } else {
            StartPipeline(path, video);
        }
    };
    m.streamCheck = BackgroundTask::Start(
        [path, refusal](TaskContext& ctx) { *refusal = CheckMediaStreams(path, ctx.CancelCheck()); },
        [checked](TaskEnd end, const std::string&) {
            if (end == TaskEnd::Finished) {
                checked();
            }
        });
    if (!m.streamCheck.IsValid()) {
        *refusal = CheckMediaStreams(path, {}); // no application object: here and now
        checked();
    }
    return true;
}

struct TavixCanvasMediaViewer::PlayerAnswer {
    gint64 position = -1; // ns
    gint64 length = -1; // ns
    GstState current = GST_STATE_NULL;
    bool settled = true;
};

// Built, and its state set, on the player's own thread: stopping, starting
// and reading the file may wait there on a disk that does not answer.
void TavixCanvasMediaViewer::StartPipeline(const std::string& path, bool video)
{
    Media& m = *media_;
    const std::string name = QuotedName(path);
    std::shared_ptr<PlayerThread> player = PlayerThread::Start();
    if (!player) {
        ShowMessage("Cannot play " + name + ": " + std::to_string(PlayerThread::kMostThreads) +
                    " players wait on files that do not answer; the next file is a key away");
        UpdateBar();
        return;
    }
    // The sink is made here: its widget is the window's.
    GstElement* made =
        video ? gst_element_factory_make("gtksink", nullptr) : gst_element_factory_make("fakesink", nullptr);
    if (!made) {
        player->Finish([] {});
        ShowMessage("Cannot play " + name + ": video output is not available");
        UpdateBar();
        return;
    }
    const std::shared_ptr<GstElement> sink(GST_ELEMENT(gst_object_ref_sink(made)),
                                           [](GstElement* element) { gst_object_unref(element); });
    if (video) {
        GtkWidget* widget = nullptr;
        g_object_get(sink.get(), "widget", &widget, nullptr); // a new reference
        m.sinkWidget = widget;
        gtk_widget_set_can_focus(m.sinkWidget, FALSE);
        gtk_box_pack_start(GTK_BOX(m.videoBox), m.sinkWidget, TRUE, TRUE, 0);
        gtk_widget_show(m.sinkWidget);
    }
    gchar* uriText = g_filename_to_uri(
        path[0] == '/' ? path.c_str() : (std::string(g_get_current_dir()) + "/" + path).c_str(), nullptr, nullptr);
    const std::string uri = uriText ? uriText : "";
    g_free(uriText);
    const double volume = gtk_scale_button_get_value(GTK_SCALE_BUTTON(m.volume));
    // Still image: the first frame, paused. Otherwise playing; the clip mode
    // goes back to the start after five seconds.
    const bool play = !(video && videoMode_ == VideoPreviewMode::StillImage);
    m.playerThread = player;
    m.core = std::make_shared<PlayerCore>();
    m.link = std::make_shared<PlayerLink>();
    m.playing = play;
    m.settled = false;
    m.unsettledSince = std::chrono::steady_clock::now();
    player->Post([this, core = m.core, link = m.link, sink, uri, volume, play] {
        GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
        if (!pipeline) {
            PostToUI([this, link] {
                if (link->live) {
                    PlaybackFailed("no media player is installed");
                }
            });
            return;
        }
        core->pipeline = GST_ELEMENT(gst_object_ref_sink(pipeline));
        BoundVideoFrames(pipeline);
        StopLargeDecodedFrames(pipeline);
        g_object_set(pipeline, "uri", uri.c_str(), "video-sink", sink.get(), "volume", volume, nullptr);
        // Its messages are heard on the UI thread, from a watch the viewer holds.
        PostToUI([this, link, bus = gst_element_get_bus(pipeline)] {
            if (link->live && media_->busWatch == 0) {
                media_->busWatch = gst_bus_add_watch(bus, OnBus, this);
            }
            gst_object_unref(bus);
        });
        gst_element_set_state(pipeline, play ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    });
    // The control bar follows the position.
    m.controlsTimer = g_timeout_add(
        250,
        +[](gpointer data) -> gboolean {
            auto* viewer = static_cast<TavixCanvasMediaViewer*>(data);
            viewer->AskPlayer();
            viewer->UpdateControls();
            viewer->WatchPlaybackSilence();
            return G_SOURCE_CONTINUE;
        },
        this);
    UpdateControls();
    UpdateBar();
}

void TavixCanvasMediaViewer::AskPlayer()
{
    Media& m = *media_;
    if (!m.playerThread || m.queryAsked) {
        return; // one question at a time: a player that does not answer is not asked again
    }
    m.queryAsked = true;
    m.playerThread->Post([this, core = m.core, link = m.link] {
        PlayerAnswer answer;
        if (GstElement* pipeline = core->pipeline) {
            GstState pending = GST_STATE_VOID_PENDING;
            const GstStateChangeReturn result = gst_element_get_state(pipeline, &answer.current, &pending, 0);
            answer.settled = result != GST_STATE_CHANGE_ASYNC && pending == GST_STATE_VOID_PENDING;
            if (!gst_element_query_position(pipeline, GST_FORMAT_TIME, &answer.position)) {
                answer.position = -1;
            }
            if (!gst_element_query_duration(pipeline, GST_FORMAT_TIME, &answer.length)) {
                answer.length = -1;
            }
        } else {
            answer.settled = false; // not built yet
        }
        PostToUI([this, link, answer] {
            if (link->live) {
                TakePlayerAnswer(answer);
            }
        });
    });
}

void TavixCanvasMediaViewer::TakePlayerAnswer(const PlayerAnswer& answer)
{
    Media& m = *media_;
    m.queryAsked = false;
    m.positionMs = answer.position >= 0 ? answer.position / GST_MSECOND : -1;
    // A query fails now and then while the pipeline changes state: the length
    // known before stands.
    if (answer.length > 0) {
        m.knownLength = answer.length / GST_MSECOND;
    }
    m.running = answer.current == GST_STATE_PLAYING;
    if (!answer.settled && m.settled) {
        m.unsettledSince = std::chrono::steady_clock::now();
    }
    m.settled = answer.settled;
    if (m.hasVideo && videoMode_ == VideoPreviewMode::Clip5Seconds && m.playing && m.positionMs >= 5000) {
        m.playerThread->Post([core = m.core] { Rewind(core->pipeline); });
        m.positionMs = 0;
    }
}

void TavixCanvasMediaViewer::ChangePlayerState(bool play, bool rewind)
{
    Media& m = *media_;
    m.playing = play;
    m.settled = false;
    m.unsettledSince = std::chrono::steady_clock::now();
    m.playerThread->Post([core = m.core, play, rewind] {
        if (core->pipeline) {
            gst_element_set_state(core->pipeline, play ? GST_STATE_PLAYING : GST_STATE_PAUSED);
            if (rewind) {
                Rewind(core->pipeline);
            }
        }
    });
    UpdateBar();
}

void TavixCanvasMediaViewer::SetPlaybackVolume(double value)
{
    Media& m = *media_;
    if (m.playerThread) {
        m.playerThread->Post([core = m.core, value] {
            if (core->pipeline) {
                g_object_set(core->pipeline, "volume", value, nullptr);
            }
        });
    }
}

// The player's end is queued on its own thread, never waited for: stopping
// waits for its streaming threads, and one stuck in a read of a disk that
// does not answer would hold whoever waits (the window, or the process at its
// end). The video widget is freed on the UI thread after the player let go of it.
void TavixCanvasMediaViewer::LetGoOfPlayer()
{
    Media& m = *media_;
    // Nothing more is heard of it: the first failure it told stays on screen.
    if (m.busWatch != 0) {
        g_source_remove(std::exchange(m.busWatch, 0u));
    }
    if (m.link) {
        std::exchange(m.link, nullptr)->live = false;
    }
    if (m.sinkWidget) {
        if (GtkWidget* parent = gtk_widget_get_parent(m.sinkWidget)) {
            gtk_container_remove(GTK_CONTAINER(parent), m.sinkWidget);
        }
        gtk_container_add(GTK_CONTAINER(ParkingBox()), m.sinkWidget);
    }
    GtkWidget* widget = std::exchange(m.sinkWidget, nullptr);
    if (m.playerThread) {
        std::exchange(m.playerThread, nullptr)->Finish([core = std::exchange(m.core, nullptr), widget] {
            if (core->pipeline) {
                gst_element_set_state(core->pipeline, GST_STATE_NULL);
                gst_object_unref(std::exchange(core->pipeline, nullptr));
            }
            if (widget) {
                g_idle_add(
                    +[](gpointer data) -> gboolean {
                        auto* parked = static_cast<GtkWidget*>(data);
                        if (gtk_widget_get_parent(parked) == ParkingBox()) {
                            gtk_container_remove(GTK_CONTAINER(ParkingBox()), parked);
                        }
                        g_object_unref(parked);
                        return G_SOURCE_REMOVE;
                    },
                    widget);
            }
        });
    } else if (widget) {
        gtk_container_remove(GTK_CONTAINER(ParkingBox()), widget);
        g_object_unref(widget);
    }
    m.core.reset();
    m.positionMs = -1;
    m.running = false;
    m.settled = true;
    m.queryAsked = false;
    m.seekAsked = false;
    m.positionAt = -2; // the next player's first position starts its watch
}

// A file that stopped answering: a job of its player that does not end, a
// state change that does not settle, or the position standing while it plays.
// Said in the window; the keys go on (the next file, another folder).
void TavixCanvasMediaViewer::WatchPlaybackSilence()
{
    Media& m = *media_;
    const auto now = std::chrono::steady_clock::now();
    if (!m.playerThread || state_ == MediaViewerState::Message) {
        m.positionAt = -2;
        return;
    }
    if (m.playerThread->BusyFor() >= kPlaybackSilence || (!m.settled && now - m.unsettledSince >= kPlaybackSilence)) {
        PlaybackFailed(kNoAnswer);
        return;
    }
    // Not known yet: a player that never started stands too.
    const std::int64_t position = m.positionMs;
    if (!m.playing || position != m.positionAt) {
        m.positionAt = position;
        m.positionMovedAt = now;
        return;
    }
    if (now - m.positionMovedAt >= kPlaybackSilence) {
        PlaybackFailed(kNoAnswer);
    }
}

void TavixCanvasMediaViewer::ClearPlayback()
{
    Media& m = *media_;
    m.streamCheck.Release(std::chrono::milliseconds(0)); // a check under way is no longer wanted
    if (m.controlsTimer != 0) {
        g_source_remove(std::exchange(m.controlsTimer, 0u));
    }
    LetGoOfPlayer();
    m.playing = false;
    m.hasVideo = false;
    m.knownLength = -1;
    m.pendingSeek = -1;
    UpdateControls();
}

void TavixCanvasMediaViewer::UpdateControls()
{
    Media& m = *media_;
    const bool shown = m.playerThread != nullptr && state_ != MediaViewerState::Message;
    if (!shown) {
        MoveFocusOutOf(m.controls, m.root);
    }
    gtk_widget_set_visible(m.controls, shown);
    if (!shown) {
        return;
    }
    if (m.pendingSeek >= 0) {
        if (!m.seekAsked) {
            SeekTo(m.pendingSeek);
        }
        return; // still between states
    }
    gtk_image_set_from_icon_name(GTK_IMAGE(gtk_button_get_image(GTK_BUTTON(m.play))),
                                 m.playing ? "media-playback-pause-symbolic" : "media-playback-start-symbolic",
                                 GTK_ICON_SIZE_BUTTON);
    ShowPlayState(m.play, m.playing);
    // The slider takes clicks once the length is known, and spans it from then
    // on (a click before the range was set went to a point of 0..1 s).
    const std::int64_t length = GetPlaybackLengthMs();
    if (length > 0) {
        const double end = static_cast<double>(length) / 1000.0;
        if (gtk_adjustment_get_upper(gtk_range_get_adjustment(GTK_RANGE(m.seek))) != end) {
            m.settingSeek = true;
            gtk_range_set_range(GTK_RANGE(m.seek), 0.0, end);
            m.settingSeek = false;
        }
    }
    if (length <= 0) {
        MoveFocusOutOf(m.seek, m.root);
    }
    gtk_widget_set_sensitive(m.seek, length > 0);
    gtk_label_set_text(GTK_LABEL(m.length), length > 0 ? FormatPlaybackTime(length).c_str() : "--:--");
    const std::int64_t position = GetPlaybackPositionMs();
    if (length <= 0 || position < 0 || gtk_widget_has_grab(m.seek)) {
        return; // not known while a seek settles, or the slider is held: the bar keeps what it shows
    }
    gtk_label_set_text(GTK_LABEL(m.position), FormatPlaybackTime(position).c_str());
    m.settingSeek = true;
    gtk_range_set_value(GTK_RANGE(m.seek), static_cast<double>(position) / 1000.0);
    m.settingSeek = false;
}

bool TavixCanvasMediaViewer::IsControlBarShown() const
{
    return gtk_widget_get_visible(media_->controls) != FALSE;
}

void TavixCanvasMediaViewer::PlaybackFailed(const std::string& reason)
{
    const std::string path = GetCurrentPath();
    // The pipeline is released from the main loop, not from its own message.
    LetGoOfPlayer();
    media_->playing = false;
    ShowMessage("Cannot play " + QuotedName(path) + ": " + reason);
    UpdateBar();
}

void TavixCanvasMediaViewer::PlaybackEnded()
{
    if (!media_->playerThread) {
        return;
    }
    // The last frame stays; play starts again from the beginning.
    ChangePlayerState(false, true);
}

void TavixCanvasMediaViewer::StopPlayback()
{
    if (!media_->playerThread) {
        return;
    }
    ChangePlayerState(false, false);
}

void TavixCanvasMediaViewer::TogglePlayback()
{
    Media& m = *media_;
    if (!m.playerThread || state_ == MediaViewerState::Message) {
        return;
    }
    ChangePlayerState(!m.playing, false);
}

bool TavixCanvasMediaViewer::SeekTo(std::int64_t ms)
{
    Media& m = *media_;
    if (!m.playerThread || state_ == MediaViewerState::Message) {
        return false;
    }
    const std::int64_t length = GetPlaybackLengthMs();
    const std::int64_t target = std::clamp<std::int64_t>(ms, 0, length > 0 ? length : std::max<std::int64_t>(ms, 0));
    // Refused while the pipeline is between states: the bar tries again.
    m.pendingSeek = target;
    m.seekAsked = true;
    m.playerThread->Post([this, core = m.core, link = m.link, target] {
        const bool done = core->pipeline &&
            gst_element_seek_simple(core->pipeline, GST_FORMAT_TIME,
                                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                    target * GST_MSECOND) != FALSE;
        PostToUI([this, link, target, done] {
            if (!link->live) {
                return;
            }
            Media& media = *media_;
            media.seekAsked = false;
            if (done && media.pendingSeek == target) {
                media.pendingSeek = -1;
                media.positionMs = target;
            }
        });
    });
    // The bar shows where it goes at once; the pipeline follows.
    m.settingSeek = true;
    gtk_range_set_value(GTK_RANGE(m.seek), static_cast<double>(target) / 1000.0);
    m.settingSeek = false;
    gtk_label_set_text(GTK_LABEL(m.position), FormatPlaybackTime(target).c_str());
    return true;
}

void TavixCanvasMediaViewer::SeekBy(std::int64_t ms)
{
    Media& m = *media_;
    const std::int64_t position = m.pendingSeek >= 0 ? m.pendingSeek : GetPlaybackPositionMs();
    SeekTo(std::max<std::int64_t>(0, position) + ms);
}

bool TavixCanvasMediaViewer::IsPlaying() const
{
    return media_->playerThread && media_->playing;
}

bool TavixCanvasMediaViewer::IsPlaybackRunning() const
{
    return media_->playerThread && state_ != MediaViewerState::Message && media_->running;
}

std::int64_t TavixCanvasMediaViewer::GetPlaybackPositionMs() const
{
    if (!media_->playerThread || state_ == MediaViewerState::Message) {
        return -1;
    }
    return media_->positionMs;
}

std::int64_t TavixCanvasMediaViewer::GetPlaybackLengthMs() const
{
    if (!media_->playerThread || state_ == MediaViewerState::Message) {
        return -1;
    }
    return media_->knownLength;
}

} // namespace TavixCanvas
