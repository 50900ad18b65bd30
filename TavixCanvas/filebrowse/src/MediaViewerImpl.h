// The media viewer's GTK parts and state, shared by its pictures side
// (MediaViewer.cpp) and its playback side (MediaPlayback.cpp).
#pragma once

#include <gst/gst.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/BackgroundTask.h"
#include "TavixCanvas/Command.h"
#include "TavixCanvas/MediaViewer.h"
#include "MediaDecoder.h"
#include "PlayerThread.h"

namespace TavixCanvas {

namespace ui_internal {

// A player's pipeline, touched on its own thread only.
struct PlayerCore {
    GstElement* pipeline = nullptr;
};
// Held by the viewer while the player is its own; cleared on the UI thread
// when it lets go, so that answers still under way are dropped.
struct PlayerLink {
    bool live = true;
};

} // namespace ui_internal

struct TavixCanvasMediaViewer::Media {
    GtkWidget* root = nullptr;
    CommandSet commands; // what the keys do
    // the top bar
    GtkWidget* bar = nullptr;
    GtkWidget* previous = nullptr;
    GtkWidget* next = nullptr;
    GtkWidget* title = nullptr;
    GtkWidget* counter = nullptr;
    bool barWanted = true; // SetTopBarsVisible; full screen hides the bar too
    // the stage: picture, video or message
    GtkWidget* stack = nullptr;
    GtkWidget* picture = nullptr;
    GtkWidget* videoBox = nullptr;
    GtkWidget* messageBox = nullptr;
    GtkWidget* message = nullptr;
    // the control bar of video and audio
    GtkWidget* controls = nullptr;
    GtkWidget* play = nullptr;
    GtkWidget* position = nullptr;
    GtkWidget* seek = nullptr;
    GtkWidget* length = nullptr;
    GtkWidget* volume = nullptr;
    guint controlsTimer = 0;
    bool settingSeek = false; // the bar moves the slider itself
    std::int64_t knownLength = -1; // ms, of the medium shown; kept while a query fails
    std::int64_t pendingSeek = -1; // ms; a seek the pipeline refused while changing state, tried again

    // pictures
    struct CacheEntry {
        std::string path;
        std::shared_ptr<ui_internal::DecodedPicture> ready;
        bool pending = false;
        ui_internal::DecodeBox pendingBox;
    };
    std::vector<CacheEntry> cache; // the current picture and its neighbours only
    std::shared_ptr<ui_internal::DecodedPicture> shown; // the picture drawn
    std::unique_ptr<ui_internal::PictureDecoder> decoder;
    // an animation: its frames are made on a worker, one asked for at a time
    struct FrameJob {
        std::shared_ptr<ui_internal::FramePlayer> player;
        std::uint64_t turn = 0;
        bool operator==(const FrameJob& other) const { return player == other.player && turn == other.turn; }
    };
    std::shared_ptr<ui_internal::FramePlayer> player; // of the animation shown
    std::shared_ptr<ui_internal::AnimationFrame> frame; // its frame drawn
    std::uint64_t frameTurn = 0; // a new showing drops the frames asked for before
    std::unique_ptr<TaskQueue<FrameJob, std::shared_ptr<ui_internal::AnimationFrame>>> frameQueue;
    guint frameTimer = 0;
    guint sharpenTimer = 0;
    guint listIdle = 0;
    BackgroundTask folderListing; // the folder of the one file opened
    guint openingTimer = 0; // tells what is opened while its disk has not answered
    BackgroundTask statusLook; // what the file shown is (Show)
    guint statusSilence = 0; // says its disk does not answer
    std::function<void()> afterListing; // a step asked for before it was read

    // pointer
    bool dragging = false;
    bool dragMoved = false; // this press moved the picture
    bool previousMoved = false; // the press before did: a quick press after a drag is no double click
    double dragX = 0.0;
    double dragY = 0.0;
    double wheelRest = 0.0; // smooth wheel steps not yet taken

    // playback
    BackgroundTask streamCheck; // the streams looked at before the pipeline is built
    // The player: its own thread and what lives on it; answers reach the
    // viewer while `link` is the one it holds.
    std::shared_ptr<ui_internal::PlayerThread> playerThread;
    std::shared_ptr<ui_internal::PlayerCore> core;
    std::shared_ptr<ui_internal::PlayerLink> link;
    GtkWidget* sinkWidget = nullptr;
    // What the player answered last.
    std::int64_t positionMs = -1;
    bool running = false; // in its playing state
    bool settled = true; // no state change under way
    std::chrono::steady_clock::time_point unsettledSince;
    bool queryAsked = false; // an answer is awaited
    bool seekAsked = false;
    std::int64_t positionAt = -2; // the position last seen, and since when
    std::chrono::steady_clock::time_point positionMovedAt;
    guint busWatch = 0;
    bool playing = false;
    bool hasVideo = false;

    // full screen done by the viewer itself (no window manager that does it)
    GtkWidget* stateWindow = nullptr; // the toplevel whose state events are watched
    bool ownFullScreen = false;
    int savedX = 0;
    int savedY = 0;
    int savedWidth = 0;
    int savedHeight = 0;

    // what onPositionChanged reported last
    std::string reportedPath;
    int reportedPosition = -1;
    int reportedCount = -1;
};

namespace ui_internal {

// The name in double quotes, as messages show it.
std::string QuotedName(const std::string& path);
// "1:05", "1:02:03".
std::string FormatPlaybackTime(std::int64_t ms);
// Before `part` is hidden or disabled: the keyboard held inside it goes to
// `holder` (the viewer itself), not to nowhere.
void MoveFocusOutOf(GtkWidget* part, GtkWidget* holder);
// Whether a key presses the focused button (Space, Return, Enter).
bool PressesAButton(unsigned int keyval);

} // namespace ui_internal

} // namespace TavixCanvas
