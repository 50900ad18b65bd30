// Pictures decoded off the UI thread for the media viewer. A queue worker
// takes the decodes the viewer wants, most wanted first; one that is no longer
// wanted is dropped from the queue, or stopped between two chunks of its file
// when it runs. Results reach the UI thread through the queue.
#pragma once

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gst/gst.h>

#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MediaHead.h"
#include "TavixCanvas/BackgroundTask.h"
#include "TavixCanvas/MediaRead.h"

namespace TavixCanvas::ui_internal {

// Where a picture is fitted: decoded no larger than the box (never enlarged,
// except scalable formats, which are drawn at the box's size). A box of 0 x 0
// asks for the picture as stored.
struct DecodeBox {
    int width = 0;
    int height = 0;
    bool Full() const { return width <= 0 || height <= 0; }
    bool operator==(const DecodeBox& other) const { return width == other.width && height == other.height; }
};

// One frame of an animation, fitted into its box, and how long it stays
// (-1: for ever).
struct AnimationFrame {
    AnimationFrame() = default;
    AnimationFrame(const AnimationFrame&) = delete;
    AnimationFrame& operator=(const AnimationFrame&) = delete;
    ~AnimationFrame();

    cairo_surface_t* surface = nullptr;
    int delay = -1; // ms
    std::uint64_t turn = 0; // the showing it was asked for
};

// The frames of an animation, made one at a time off the UI thread: the
// decoding helper composites a frame (a GIF's are decoded only then) and fits
// it into the box; it is made a cairo surface here, so the UI thread only
// swaps surfaces. Next may be called from any thread, one call at a time.
class FramePlayer {
public:
    // Takes the first frame (`first`, a reference) and the helper's further frames.
    FramePlayer(GdkPixbuf* first, int delay, std::shared_ptr<PictureFrames> frames);
    ~FramePlayer();
    FramePlayer(const FramePlayer&) = delete;
    FramePlayer& operator=(const FramePlayer&) = delete;

    // The frame shown now: the first one at the first call, then the one the
    // time since reached. Null when it could not be made.
    std::shared_ptr<AnimationFrame> Next();

private:
    std::mutex mutex_;
    GdkPixbuf* first_ = nullptr; // until shown
    int firstDelay_ = -1;
    std::shared_ptr<PictureFrames> frames_;
};

// One decoded file: a still picture as a cairo image surface, an animation, or
// the reason it could not be decoded.
struct DecodedPicture {
    DecodedPicture() = default;
    DecodedPicture(const DecodedPicture&) = delete;
    DecodedPicture& operator=(const DecodedPicture&) = delete;
    ~DecodedPicture();

    std::string path;
    DecodeBox box;
    cairo_surface_t* surface = nullptr;
    std::shared_ptr<FramePlayer> frames; // an animation's, made on the decoder's thread
    bool alpha = false;
    int width = 0; // the picture as stored, turned as its orientation says
    int height = 0;
    bool reduced = false; // the surface is smaller than the picture
    std::string error; // set when nothing was decoded
    std::string incomplete; // why the picture shown is only part of it (a file cut short)
    std::size_t bytes = 0; // memory the decoded pixels take

    int SurfaceWidth() const;
    int SurfaceHeight() const;
};

// Keeps a playbin from decoding video whose frames would take more than
// kMostDecodedBytes each: a stream that claims larger frames is not given a
// decoder. Call before the playbin leaves the NULL state.
void BoundVideoFrames(GstElement* playbin);

// Looks at the streams of the video or sound at `path` before a player is
// built for it: the file is read through the bounded reader, then only its
// container is parsed. Returns why it cannot be played ("too many streams to
// play (more than 16)", "the video is too large to show (W x H)" when one
// stream's frames, or all video streams' frames together, would take more
// than kMostDecodedBytes, a read error), empty when a player may try. Takes a few seconds at most; runs on a
// worker, asking `cancelled` every 100 ms. The probe runs in the decoding
// helper: one that cannot count the streams in time refuses the file.
std::string CheckMediaStreams(const std::string& path, const std::function<bool()>& cancelled);

// The probe itself, as the decoding helper runs it: `verdict` hears the
// answer once, as soon as it is known (before the probe's pipeline stops).
std::string ProbeMediaStreams(const std::string& path, const std::function<bool()>& cancelled,
                              const std::function<void(const std::string&)>& verdict);

// Stops a playbin's video decoder whose frames turn out over kMostDecodedBytes
// each only as it decodes (its codec's header larger than its container
// says): an error of FrameBoundQuark() names their size ("the video is too
// large to show (W x H)"). Call before the playbin leaves the NULL state.
void StopLargeDecodedFrames(GstElement* playbin);
GQuark FrameBoundQuark();

// Decodes `path` into `box`. `cancelled` is asked between chunks of the file;
// when it says yes the result is null. Runs on any thread; touches no widget.
std::shared_ptr<DecodedPicture> DecodePicture(const std::string& path, DecodeBox box,
                                              const std::function<bool()>& cancelled);

class PictureDecoder {
public:
    struct Job {
        std::string path;
        DecodeBox box;
        bool operator==(const Job& other) const { return path == other.path && box == other.box; }
    };
    // `deliver` runs on the UI thread with each finished decode.
    explicit PictureDecoder(std::function<void(std::shared_ptr<DecodedPicture>)> deliver);
    // Drops the queue and lets go of its worker (its running decode stops at
    // the next chunk); nothing is delivered afterwards.
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // The decodes wanted now, most wanted first; everything else is dropped.
    void SetWanted(std::vector<Job> jobs);

private:
    void DecodeNow(); // without an application object: on the UI thread, when idle

    std::function<void(std::shared_ptr<DecodedPicture>)> deliver_;
    std::vector<Job> idleWanted_; // without an application object
    unsigned idle_ = 0;
    TaskQueue<Job, std::shared_ptr<DecodedPicture>> queue_;
};

} // namespace TavixCanvas::ui_internal
