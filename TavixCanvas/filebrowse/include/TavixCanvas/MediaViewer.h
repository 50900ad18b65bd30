// The media viewer: pictures in every format the system's image loaders read
// (animated ones move), fitted to the element or zoomed ("1" 100 %, "+", "-",
// Ctrl+wheel; a zoomed picture is dragged or scrolled), decoded off the UI
// thread with the neighbours ahead of time and a cache bounded to the pictures
// around the current one. Video and audio play through GStreamer with a thin
// control bar (play and pause, position and length, seeking). Next and previous
// by keyboard (arrows, Page Up/Down, Home/End), mouse wheel, the mouse's back and
// forward buttons and the top bar's buttons; F11 and a double click switch full
// screen, Escape leaves it. The arrows change the file also while a medium
// plays; Shift+Left/Right (or the arrows on the seek bar) seek, Space plays and
// pauses a medium and is the next file on a picture, BackSpace the previous. Transparent parts of pictures are shown over a chosen
// colour or a checker. A file that cannot be decoded shows a message instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/Color.h"
#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/UIExport.h"

typedef struct _GtkWidget GtkWidget;

namespace TavixCanvas {

enum class TransparentImageBackground : std::int32_t { SolidColor = 0, Checkered = 1 };
enum class VideoPreviewMode : std::int32_t { Autoplay = 0, Clip5Seconds = 1, StillImage = 2 };
// Loading: the current picture is being decoded (the one before stays drawn).
enum class MediaViewerState : std::int32_t {
    Empty = 0,
    Image = 1,
    Animation = 2,
    Video = 3,
    Audio = 4,
    Message = 5,
    Loading = 6
};

class TAVIXCANVAS_UI_API TavixCanvasMediaViewer : public TavixCanvasUIElement {
public:
    TavixCanvasMediaViewer(const std::string& id, float x, float y, float width, float height);
    ~TavixCanvasMediaViewer() override;

    // Shows one file; next and previous then step through the media files of
    // its folder. False (with the message shown) when it cannot be shown; a
    // picture is decoded in the background, so a picture that turns out broken
    // shows its message later. A file that does not exist is not counted among
    // its folder's files.
    bool OpenFile(const std::string& path);
    // Shows the media files of a folder in name order, starting at `selected`
    // (a path or a name in it; empty or not found: the first).
    bool OpenFolder(const std::string& folder, const std::string& selected = {});
    // A folder as OpenFolder, anything else as OpenFile. Both are told apart
    // and listed on the path's disk; one that does not answer is said so.
    bool OpenPath(const std::string& path);
    // Shows the given paths in this order, starting at `index`.
    bool SetFiles(const std::vector<std::string>& paths, int index = 0);
    std::string GetCurrentPath() const;
    // Index of the current file in GetFiles(); -1 when the file shown is not
    // among them (a path that does not exist).
    int GetCurrentIndex() const { return stray_.empty() ? index_ : -1; }
    const std::vector<std::string>& GetFiles() const { return files_; }
    bool ShowNext();
    bool ShowPrevious();
    bool ShowIndex(int index);

    static bool IsSupportedMedia(const std::string& path);

    void SetTransparentBackground(TransparentImageBackground mode);
    void SetTransparentBackground(int mode) { SetTransparentBackground(static_cast<TransparentImageBackground>(mode)); }
    void SetTransparentColor(Color color);
    TransparentImageBackground GetTransparentBackground() const { return backgroundMode_; }
    Color GetTransparentColor() const { return transparentColor_; }
    void SetVideoPreviewMode(VideoPreviewMode mode);
    void SetVideoPreviewMode(int mode) { SetVideoPreviewMode(static_cast<VideoPreviewMode>(mode)); }
    VideoPreviewMode GetVideoPreviewMode() const { return videoMode_; }
    void SetTopBarsVisible(bool visible);
    // Colour around the picture.
    void SetViewerBackground(Color color);

    // Playback of video and audio.
    void StopPlayback();
    void TogglePlayback();
    // Whether playback was asked for (play, not paused or stopped).
    bool IsPlaying() const;
    // Whether the media pipeline has reached its playing state.
    bool IsPlaybackRunning() const;
    // Where playback stands, in milliseconds; -1 when nothing plays or the
    // position is not known yet.
    std::int64_t GetPlaybackPositionMs() const;

    // Seeks the playing medium; false when nothing plays.
    bool SeekTo(std::int64_t ms);
    // Length of the medium in milliseconds; -1 when not known (yet).
    std::int64_t GetPlaybackLengthMs() const;
    // Whether the control bar of video and audio is shown.
    bool IsControlBarShown() const;

    // Zoom: fitted to the element (the default, again for every new file) or
    // a scale of the stored picture (1.0 is 100 %).
    void ZoomToFit();
    void SetZoom(double scale);
    // Zooms by `factor`, keeping the picture point under (x, y) of the picture
    // area in place (negative: the area's centre).
    void ZoomBy(double factor, double x = -1.0, double y = -1.0);
    bool IsFitted() const { return zoom_ <= 0.0; }
    // The scale the picture is drawn at now.
    double GetScale() const;
    // Moves a zoomed picture by (dx, dy) pixels of the area.
    void Pan(double dx, double dy);

    // Full screen of the window the viewer is in (its bars hidden).
    void SetFullScreen(bool on);
    bool IsFullScreen() const { return fullScreen_; }

    // Next and previous by keys, wheel and mouse buttons, and full screen (the
    // bar's buttons always work).
    bool navigationEnabled = true;

    std::function<void(const std::string& path, int index)> onFileChanged;
    // The file shown, its position (1-based; 0 when it is not counted) and the
    // number of files changed.
    std::function<void(const std::string& path, int position, int count)> onPositionChanged;

    // The pictures the cache holds (decoded or being decoded) and the bytes
    // their pixels take; bounded whatever the number of files.
    std::size_t GetCachedPictureCount() const;
    std::size_t GetCachedBytes() const;

    // Reports from playback (used by the layer's media pipeline).
    void PlaybackFailed(const std::string& reason);
    void PlaybackEnded();

    MediaViewerState GetState() const { return state_; }
    // The text shown instead of a file that cannot be shown, else empty.
    std::string GetMessage() const { return message_; }
    // Where the picture is drawn at the current size, in the element's
    // coordinates; empty while no picture is shown.
    CSSLayout::Rect2D<int> GetPictureRect() const;
    // Size of the picture as stored in its file.
    int GetPictureWidth() const { return pictureWidth_; }
    int GetPictureHeight() const { return pictureHeight_; }
    GtkWidget* GetPictureWidget() const;

private:
    struct Media;
    void BuildTopBar();
    void BuildStage();
    void BuildControlBar();
    void ConnectPointer();
    void ConnectKeys();
    void ConnectPicture();
    void ConnectButtons();
    bool Show();
    struct FileStatus;
    struct PathLook;
    bool OpenOnDisk(const std::string& path, const std::string& selected, bool folder);
    bool TakeOpenedPath(const std::string& path, const std::string& selected, bool folder,
                        std::vector<std::string> listed);
    bool ShowWithStatus(const std::string& path, int error, unsigned int mode);
    void WatchOpening(const std::string& path);
    void ShowUnopened(const std::string& path);
    void StepBy(int delta);
    void ShowStrayMessage(const std::string& path);
    void RequestPictures();
    void PictureDecoded(void* picture);
    void FrameMade(void* frame);
    void PresentCurrent();
    void StopAnimation();
    void ClearPlayback();
    void LetGoOfPlayer();
    // Runs `step` once the folder of the one file opened is read (false:
    // not yet, it runs later); true when it is read already.
    bool WhenListed(std::function<void()> step);
    void RunAfterListing();
    void ForgetFolderListing();
    void TakeFolderListing(const std::string& current, std::vector<std::string> listed, bool exists);
    void WatchPlaybackSilence();
    // The player's own thread is asked where it stands; its answer follows.
    struct PlayerAnswer;
    void AskPlayer();
    void TakePlayerAnswer(const PlayerAnswer& answer);
    void ChangePlayerState(bool play, bool rewind);
    void SetPlaybackVolume(double value);
    void UpdateControls();
    void SeekBy(std::int64_t ms);
    bool HandlePress(void* event);
    bool HandleScroll(void* event);
    bool HandleMotion(void* event);
    void ShowMessage(const std::string& text);
    bool LoadPlayback(const std::string& path, bool video);
    void StartPipeline(const std::string& path, bool video);
    void ClearMedia();
    void UpdateBar();
    void ListFolderOfCurrent();
    void RegisterCommands();
    bool HandleKey(unsigned int keyval, unsigned int modifiers);
    void Draw(void* cairo);
    static int NextFrame(void* viewer);
    static void ScheduleFrame(TavixCanvasMediaViewer* viewer);

    std::unique_ptr<Media> media_;
    std::vector<std::string> files_;
    int index_ = -1;
    std::string stray_; // shown but not in files_ (it does not exist); index_ is where it would sort
    int direction_ = 1; // of the last step: the neighbour decoded first
    bool folderListed_ = true; // false: files_ holds one file until its folder is listed
    MediaViewerState state_ = MediaViewerState::Empty;
    std::string message_;
    TransparentImageBackground backgroundMode_ = TransparentImageBackground::Checkered;
    Color transparentColor_{255, 255, 255, 255};
    Color viewerBackground_{32, 32, 36, 255};
    VideoPreviewMode videoMode_ = VideoPreviewMode::Autoplay;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    double zoom_ = 0.0; // 0: fitted
    double centreX_ = 0.5; // the picture point at the area's centre when zoomed (0..1)
    double centreY_ = 0.5;
    bool fullScreen_ = false;
};

} // namespace TavixCanvas
