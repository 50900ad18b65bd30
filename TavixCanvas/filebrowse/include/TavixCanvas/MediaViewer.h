// The media viewer: pictures in every format the system's image loaders read
// (animated ones move), fitted to the element; video and audio played through
// GStreamer with play and pause. Next and previous by keyboard (arrows, Page
// Up/Down, Home/End), mouse wheel, the mouse's back and forward buttons and the
// top bar's buttons. Transparent parts of pictures are shown over a chosen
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
enum class MediaViewerState : std::int32_t { Empty = 0, Image = 1, Animation = 2, Video = 3, Audio = 4, Message = 5 };

class TAVIXCANVAS_UI_API TavixCanvasMediaViewer : public TavixCanvasUIElement {
public:
    TavixCanvasMediaViewer(const std::string& id, float x, float y, float width, float height);
    ~TavixCanvasMediaViewer() override;

    // Shows one file; next and previous then step through the media files of
    // its folder. False (with the message shown) when it cannot be shown.
    bool OpenFile(const std::string& path);
    // Shows the media files of a folder in name order, starting at `selected`
    // (a path or a name in it; empty or not found: the first).
    bool OpenFolder(const std::string& folder, const std::string& selected = {});
    // Shows the given paths in this order, starting at `index`.
    bool SetFiles(const std::vector<std::string>& paths, int index = 0);
    std::string GetCurrentPath() const;
    int GetCurrentIndex() const { return index_; }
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

    // Next and previous by keys, wheel and mouse buttons (the bar's buttons
    // always work).
    bool navigationEnabled = true;

    std::function<void(const std::string& path, int index)> onFileChanged;

    // Reports from playback (used by the layer's media pipeline).
    void PlaybackFailed(const std::string& reason);
    void PlaybackEnded();

    MediaViewerState GetState() const { return state_; }
    // The text shown instead of a file that cannot be shown, else empty.
    std::string GetMessage() const { return message_; }
    // Where the picture is drawn, in the element's coordinates.
    CSSLayout::Rect2D<int> GetPictureRect() const;
    // Size of the picture as stored in its file.
    int GetPictureWidth() const { return pictureWidth_; }
    int GetPictureHeight() const { return pictureHeight_; }
    GtkWidget* GetPictureWidget() const;

private:
    struct Media;
    bool Show();
    void ShowMessage(const std::string& text);
    bool LoadPicture(const std::string& path);
    bool LoadAnimation(const std::string& path);
    bool LoadPlayback(const std::string& path, bool video);
    void ClearMedia();
    void UpdateBar();
    void ListFolderOfCurrent();
    bool HandleKey(unsigned int keyval);
    void Draw(void* cairo);
    void RedecodeIfSharper();
    static int NextFrame(void* viewer);
    static void ScheduleFrame(TavixCanvasMediaViewer* viewer);

    std::unique_ptr<Media> media_;
    std::vector<std::string> files_;
    int index_ = -1;
    bool folderListed_ = true;  // false: files_ holds one file until its folder is listed
    MediaViewerState state_ = MediaViewerState::Empty;
    std::string message_;
    TransparentImageBackground backgroundMode_ = TransparentImageBackground::Checkered;
    Color transparentColor_{255, 255, 255, 255};
    Color viewerBackground_{32, 32, 36, 255};
    VideoPreviewMode videoMode_ = VideoPreviewMode::Autoplay;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
};

}  // namespace TavixCanvas
