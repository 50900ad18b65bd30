// Shared bits of the file-browsing widget tests: a shown window, real mouse
// input at points of an element, screenshots and pixels, and the fixture
// folder the sort and view tests share.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/Color.h"
#include "TavixCanvas/FilerWidget.h"
#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/Window.h"
#include "UiTestUtil.h"

namespace browse_test {

namespace T = TavixCanvas;

// A shown main window at the screen's top left, and its closing (the desktop
// layer's own test helpers).
using tc_test::Dispose;
using tc_test::ShowWindow;
// Runs the loop until the window is laid out again.
void Settle(T::TavixCanvasWindowBase& window);
// Waits until the window has drawn two more frames on the display, each
// with the style, size and layout changes that waited for a frame (a new
// window's take several, later on a loaded machine); false when it did not.
bool Painted(T::TavixCanvasWindowBase& window);

// Lists a folder and runs the loop until it has been read: true when it
// opened (the list's SetPath reads in the background).
bool OpenFolder(T::TavixCanvasFilerWidget& filer, const std::string& path);
// Refresh and ShowFileList, then the loop until their `done` has run.
bool RefreshList(T::TavixCanvasFilerWidget& filer);
bool ShowFiles(T::TavixCanvasFilerWidget& filer, const std::vector<std::string>& paths);
// Runs the loop until the list has no read under way.
bool WaitForList(T::TavixCanvasFilerWidget& filer);

// A shown window of width x height filled by a file list of the largest icons,
// listing `folder` (its read waited for). Close, or the end of the object, lets
// go of the list and its window as closing the window does.
struct ShownList {
    ShownList(const std::string& folder, int width, int height);
    ~ShownList();
    ShownList(const ShownList&) = delete;
    ShownList& operator=(const ShownList&) = delete;
    void Close();
    // Each entry's accessible description in the icon view, by name.
    std::map<std::string, std::string> Descriptions() const;
    // Waits until `done` holds, drawing the list meanwhile (items in view ask
    // for their thumbnails).
    bool WaitFor(const std::function<bool()>& done, std::chrono::seconds most);

    std::shared_ptr<T::TavixCanvasWindowBase> window;
    std::shared_ptr<T::TavixCanvasFilerWidget> filer;
};

// Real mouse input (XTest) at a point given in the element's own coordinates.
void MoveMouse(const T::TavixCanvasUIElement& element, int x, int y);
void Click(const T::TavixCanvasUIElement& element, int x, int y, int button = 1, bool control = false);
void DoubleClick(const T::TavixCanvasUIElement& element, int x, int y);
// Presses the left button at `from`, moves to `to` in steps, releases.
void Drag(const T::TavixCanvasUIElement& element, int fromX, int fromY, int toX, int toY);
// The same for a raw GTK widget (tabs, menus), in its own coordinates.
void ClickWidget(void* gtkWidget, int x, int y, int button = 1);
// A click on an item of an open menu once the pointer has made it the menu's
// selected item: a release on an item the menu has not selected only closes it.
void ClickMenuItem(void* gtkMenuItem);
void DragWidget(void* gtkWidget, int fromX, int fromY, int toX, int toY);
// Keys pressed in order and released in reverse, as a chord ("Control_L", "x").
void PressChord(const std::vector<std::string>& keysyms);
// The mouse wheel (up: button 4, down: button 5) over a point of the element.
void Wheel(const T::TavixCanvasUIElement& element, int x, int y, bool down);

// The window drawn into an image; one pixel of it (window coordinates).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb; // premultiplied ARGB32 rows
    T::Color At(int x, int y) const;
};
Picture Draw(T::TavixCanvasWindowBase& window);
// Saves the window as a PNG under the screenshot folder; returns its path.
std::string Screenshot(T::TavixCanvasWindowBase& window, const std::string& name);
// Saves any GTK window (a popup menu) the same way.
std::string ScreenshotGtk(void* gtkWindow, const std::string& name);
// The element's rectangle in its window's coordinates.
T::CSSLayout::Rect2D<int> WindowRectOf(const T::TavixCanvasUIElement& element);

// Pictures and videos for the folders the views and the viewer are shown:
// a picture of `type` ("png", "jpeg", ...) whose pixel (x, y) has the colour
// `fill` gives, with optional text options (PNG "tEXt::..." keys).
using PixelFill = std::function<T::Color(int x, int y)>;
void SavePicture(const std::string& path, const char* type, int width, int height, bool alpha, const PixelFill& fill,
                 const std::vector<std::pair<std::string, std::string>>& options = {});
PixelFill Solid(T::Color c);
// A short motion-JPEG AVI of colour bars made with GStreamer's own elements
// (or another encoder and muxer named); false when this machine lacks them.
bool MakeVideo(const std::string& path, int width, int height, int frames, int framesPerSecond,
               const char* encoderName = "jpegenc", const char* muxerName = "avimux");
// In `folder`: one.png, a red picture of 48 x 32, and two.avi, a video of
// 160 x 120 and 6 s (MakeVideo); false when the video cannot be made here.
bool MakePictureAndVideo(const std::string& folder);
// A Theora video in Ogg of 64 x 48, 3 s long (made as MakeVideo does), whose
// identification header then claims frames of frameWidth x frameHeight (at
// most 1,048,560 each) showing a picture of pictureWidth x pictureHeight
// (none when 0 x 0) at their corner.
bool WriteTheoraClaim(const std::string& path, int frameWidth, int frameHeight, int pictureWidth, int pictureHeight);
// A motion-JPEG AVI whose container states frames of 320 x 240 and whose
// JPEG frames claim width x height (at most 65535 each).
bool WriteMjpegClaim(const std::string& path, int width, int height);
// A file's JPEG frames rewritten to claim width x height (at most 65535 each):
// each start-of-frame marker's size fields, as a decoder reads them. False
// when it has none or could not be written.
bool ClaimJpegSize(const std::string& path, int width, int height);
// A FLIC animation whose header claims width x height (at most 65535 each),
// with one empty frame.
bool WriteFlicClaim(const std::string& path, int width, int height);
// A Matroska video of `tracks` motion-JPEG video tracks that claim frames of
// width x height, written byte by byte (GStreamer's muxer takes a pad per
// track); its frames are a few small JPEGs of the first track (or `frame`,
// a JPEG, repeated). False when it could not be written.
bool WriteMatroskaTracks(const std::string& path, int tracks, int width, int height, const std::string& frame = {});

// Pictures that claim far more pixels than they hold. A grey PNG of
// width x height whose image data is a zlib stream of zeros (a few MB that
// decode to width * height * 3 bytes); false when it could not be written.
bool WritePngBomb(const std::string& path, int width, int height);
// A GIF whose screen and one frame claim width x height pixels (at most
// 65535 each) and whose data ends after one pixel.
bool WriteGifBomb(const std::string& path, int width, int height);
// Animations of a few KB that decode to frames x width x height x 4 bytes:
// a WebP of lossless one-colour frames as large as the canvas, and a GIF
// whose frames each cover the screen and hold one pixel of data (played at
// 20 ms a frame).
bool WriteWebPAnimation(const std::string& path, int width, int height, int frames);
bool WriteGifAnimation(const std::string& path, int width, int height, int frames);
// An XPM whose header claims width x height pixels, followed by one row of
// four; `commentBytes` of a C comment come before the header.
bool WriteXpmClaim(const std::string& path, int width, int height, std::size_t commentBytes = 0);
// An XPM whose comment before its header holds a string claiming 1 x 1; the
// header itself claims width x height.
bool WriteXpmBehindComment(const std::string& path, int width, int height);
// An uncompressed-looking RGB TIFF of width x height in one strip, its rows
// PackBits runs (a few MB on disk; width a multiple of 128).
bool WriteOneStripTiff(const std::string& path, int width, int height);
// A QuickTime movie of `tracks` motion-JPEG tracks: GStreamer's one track,
// repeated in its header.
bool WriteMovTracks(const std::string& path, int tracks);
// A chained Ogg file: a Theora video of 64 x 48, then one whose header claims
// frames of width x height (as WriteTheoraClaim).
bool WriteChainedTheoraClaim(const std::string& path, int width, int height);
// An Ogg file of `streams` logical streams of Opus sound, each of one packet.
bool WriteOggStreams(const std::string& path, int streams);
// The most resident memory the process has had (VmHWM), in bytes; 0 when
// unknown. ResetPeakResident makes it count from now on.
std::uint64_t PeakResidentBytes(pid_t pid);
bool ResetPeakResident(pid_t pid);
// The threads the process has now; 0 when unknown.
int ThreadCount(pid_t pid);
// The processor time (user and system) the process's threads have used, in
// ms, leaving out the thread `except` (the test's own, when the program runs
// in the test's process).
std::uint64_t CpuMilliseconds(pid_t pid, pid_t except = 0);
// Waits until the process has gone quiet: within the last second its threads
// (but `except`) used less than a tenth of a processor. False when it was
// still busy at `limit`, or `stop` said to give up (a program that ended).
bool GoesQuiet(pid_t pid, std::chrono::milliseconds limit, pid_t except = 0, const std::function<bool()>& stop = {});

// Whether `took`, a step past a costly file (Right to the next one), was "at
// once": within 2 s, or within three times `reference`, the same step between
// two ordinary files in the same program just before or after. A loaded
// machine slows both; a step that waits for the costly file's decode takes
// tens of seconds whatever the load.
inline bool AtOnce(std::chrono::steady_clock::duration took, std::chrono::steady_clock::duration reference)
{
    return took < std::max<std::chrono::steady_clock::duration>(std::chrono::seconds(2), 3 * reference);
}
std::string Millis(std::chrono::steady_clock::duration d); // "1234 ms"

// While it lives, decodes get `seconds` (TAVIX_DECODE_SECONDS) before they
// are given up: a case that times or watches something else lets a costly
// file's own decode take a loaded machine's time.
struct LongDecodes {
    explicit LongDecodes(int seconds = 120) { setenv("TAVIX_DECODE_SECONDS", std::to_string(seconds).c_str(), 1); }
    ~LongDecodes() { unsetenv("TAVIX_DECODE_SECONDS"); }
    LongDecodes(const LongDecodes&) = delete;
    LongDecodes& operator=(const LongDecodes&) = delete;
};

} // namespace browse_test
