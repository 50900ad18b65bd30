// Pictures decoded off the UI thread for the media viewer. One worker takes the
// decodes the viewer wants, most wanted first; one that is no longer wanted is
// dropped from the queue, or stopped between two chunks of its file when it
// runs. Results reach the UI thread through the application's UI queue.
#pragma once

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    GdkPixbufAnimation* animation = nullptr;
    bool alpha = false;
    int width = 0;  // the picture as stored, turned as its orientation says
    int height = 0;
    bool reduced = false;  // the surface is smaller than the picture
    std::string error;     // set when nothing was decoded
    std::size_t bytes = 0; // memory the decoded pixels take

    int SurfaceWidth() const;
    int SurfaceHeight() const;
};

// Decodes `path` into `box`. `cancelled` is asked between chunks of the file;
// when it says yes the result is null. Runs on any thread; touches no widget.
std::shared_ptr<DecodedPicture> DecodePicture(const std::string& path, DecodeBox box,
                                              const std::function<bool()>& cancelled);

class PictureDecoder {
public:
    struct Job {
        std::string path;
        DecodeBox box;
    };
    // `deliver` runs on the UI thread with each finished decode.
    explicit PictureDecoder(std::function<void(std::shared_ptr<DecodedPicture>)> deliver);
    // Drops the queue, stops the running decode and waits for the worker.
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // The decodes wanted now, most wanted first; everything else is dropped.
    void SetWanted(std::vector<Job> jobs);

private:
    void Run();
    bool Wanted(const Job& job) const;  // with mutex_ held
    void Post(std::shared_ptr<DecodedPicture> picture);

    std::function<void(std::shared_ptr<DecodedPicture>)> deliver_;
    std::function<void(std::function<void()>)> post_;
    std::shared_ptr<bool> alive_;  // read and cleared on the UI thread only
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Job> wanted_;
    bool stop_ = false;
    std::thread worker_;
};

}  // namespace TavixCanvas::ui_internal
