// The thumbnails' background task and the lists that hold it: a window closed
// while thumbnails of pictures and videos are being made closes at once (the
// decode under way is cancelled, not waited for), leaves no temporary file in
// the shared cache, and the next list gets a working task again. Run under
// ThreadSanitizer too.
#include "BrowseTestUtil.h"

#include "TavixCanvas/FilerWidget.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace browse_test;
namespace fs = std::filesystem;
using tavix_test::TempDir;

std::string LargeCache()
{
    return std::string(g_get_user_cache_dir()) + "/thumbnails/large";
}

// Files in the large flavour's folder: thumbnails, and others (temporary files).
std::pair<int, int> CacheFiles()
{
    int thumbnails = 0;
    int others = 0;
    std::error_code ec;
    for (const auto& file : fs::directory_iterator(LargeCache(), ec)) {
        ++(file.path().extension() == ".png" ? thumbnails : others);
    }
    return {thumbnails, others};
}

} // namespace

TEST(ThumbnailWorker, ClosingAListWhileThumbnailsAreMadeDoesNotWaitForThem)
{
    TempDir dir;
    // Many pictures and videos, more than the worker makes before the close.
    const std::string picture = dir.File("source.jpg");
    SavePicture(picture, "jpeg", 1600, 1200, false, [](int x, int y) {
        return T::Color{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90, 255};
    });
#if !defined(__SANITIZE_THREAD__)
    // Not under ThreadSanitizer: GStreamer's own threads, which it cannot
    // see into, would be reported; the task's side is the same with pictures.
    ASSERT_TRUE(MakeVideo(dir.File("clip-00.avi"), 320, 240, 30, 10));
    for (int i = 1; i < 24; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "clip-%02d.avi", i);
        fs::copy_file(dir.File("clip-00.avi"), dir.File(name));
    }
#endif
    for (int i = 0; i < 24; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo-%02d.jpg", i);
        fs::copy_file(picture, dir.File(name));
    }
    fs::remove(picture);
    const int before = CacheFiles().first;

    ShownList first(dir.Path(), 900, 700);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return CacheFiles().first > before; }, std::chrono::seconds(30)))
        << "no thumbnail was made";
    const auto start = std::chrono::steady_clock::now();
    first.Close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The task gets half a second to stop; a video's decode alone may take
    // several, so a close that waited for the work would take far longer.
    EXPECT_LT(seconds, 5.0) << "closing waited for the thumbnails being made";
    EXPECT_TRUE(T::Testing::WaitUntil([] { return CacheFiles().second == 0; }, std::chrono::seconds(20)))
        << "a temporary file was left in the cache";

    // The next list starts a task of its own, which finishes the folder.
    ShownList second(dir.Path(), 900, 700);
    EXPECT_TRUE(second.WaitFor([&] { return CacheFiles().first >= before + 6; }, std::chrono::seconds(60)));
    Screenshot(*second.window, "filebrowse-thumbnails-after-reopen");
}
