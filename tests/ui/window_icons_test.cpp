// Icons of windows and tree rows from files of any kind: a picture is fitted
// into the size asked, while one too large for an icon, a named pipe or a file
// that is no picture gives none (a line on stderr says so). The window shows
// at once whatever the file, its UI thread never reading it, and this process
// never holds such a picture's pixels.
#include "StderrCopy.h"
#include "UiTestUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "TavixCanvas/TreeView.h"
#include "tavix_test/TempDir.h"
#include "tavix_test/Watchdog.h"

namespace {

using namespace tc_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void PutBig(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xff);
    }
}

void PutChunk(std::string& out, const char* type, const std::string& data)
{
    PutBig(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    PutBig(out,
           static_cast<std::uint32_t>(
               crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A grey PNG of `width` x `height`, every pixel black: a few hundred KB for 16000 x 16000.
bool WriteGreyPng(const std::string& path, std::uint32_t width, std::uint32_t height)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutBig(header, width);
    PutBig(header, height);
    header += std::string("\x08\x00\x00\x00\x00", 5); // 8 bits, grey, deflate, no filter, no interlace
    PutChunk(png, "IHDR", header);
    z_stream zs{};
    if (deflateInit(&zs, Z_BEST_SPEED) != Z_OK) {
        return false;
    }
    const std::string row(width + 1, '\0');
    std::string compressed;
    char buffer[1 << 16];
    for (std::uint32_t y = 0; y < height; ++y) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
        zs.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer);
            zs.avail_out = sizeof buffer;
            deflate(&zs, flush);
            compressed.append(buffer, sizeof buffer - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    PutChunk(png, "IDAT", compressed);
    PutChunk(png, "IEND", {});
    std::ofstream out(path, std::ios::binary);
    out << png;
    return static_cast<bool>(out.flush());
}

bool WriteColourPng(const std::string& path, int width, int height)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x3080c0ff);
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved;
}

// The most memory this process has held so far (VmHWM), in MB.
long PeakMb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6)) / 1024;
        }
    }
    return 0;
}

// A reader held in the open of the named pipe (the UI thread, on old ways) is
// let go after `after`, so the case fails with a reason instead of hanging.
class PipeRescue : public tavix_test::Watchdog {
public:
    PipeRescue(const std::string& fifo, std::chrono::seconds after)
        : Watchdog(after, [fifo] {
              const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd < 0) {
                  return false;
              }
              ::close(fd);
              return true;
          })
    { }
};

struct IconWindow {
    std::shared_ptr<T::TavixCanvasWindowBase> window;
    std::shared_ptr<T::TavixCanvasTreeView> tree;
    Clock::duration built{};

    GdkPixbuf* WindowIcon() const { return gtk_window_get_icon(GTK_WINDOW(window->GetGtkWindow())); }
    GdkPixbuf* RowIcon() const
    {
        GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree->GetTreeWidget()));
        GtkTreeIter iter;
        GdkPixbuf* icon = nullptr;
        if (gtk_tree_model_get_iter_first(model, &iter)) {
            gtk_tree_model_get(model, &iter, 0, &icon, -1);
        }
        if (icon) {
            g_object_unref(icon); // the row still holds it
        }
        return icon;
    }
};

// A window with the icon `path`, and a tree whose row has it at 32 x 32; `built`
// is the time the UI thread took to make them.
IconWindow Build(const std::string& path)
{
    IconWindow made;
    const auto start = Clock::now();
    T::WindowConfig config;
    config.title = "icons";
    config.width = 240;
    config.height = 160;
    config.iconPath = path;
    made.window = T::CreateWindow(config);
    made.tree = std::make_shared<T::TavixCanvasTreeView>("tree");
    T::TreeNodeData row;
    row.id = "row";
    row.text = "Row";
    row.iconPath = path;
    row.iconWidth = 32;
    row.iconHeight = 32;
    made.tree->SetRootNode(row);
    made.window->AddChild(made.tree);
    made.built = Clock::now() - start;
    return made;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

TEST(WindowIcons, PicturesAreFittedAndOtherFilesLeftOut)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    ASSERT_TRUE(WriteColourPng(dir.File("wide.png"), 600, 300));
    ASSERT_TRUE(WriteGreyPng(dir.File("8000.png"), 8000, 8000));
    ASSERT_TRUE(WriteGreyPng(dir.File("16000.png"), 16000, 16000));
    ASSERT_EQ(::mkfifo(dir.File("pipe.png").c_str(), 0600), 0);
    std::ofstream(dir.File("words.png")) << "not a picture at all\n";

    // An ordinary window's making here: one without an icon.
    const Clock::duration ordinary = Build({}).built;

    // The fitted one first: how long an icon takes to come here.
    Clock::duration iconTime{};
    const struct {
        const char* name;
        int windowWidth; // 0: no icon
        int windowHeight;
        int rowWidth;
        int rowHeight;
    } cases[] = {
        {"wide.png", 128, 64, 32, 16}, {"8000.png", 0, 0, 0, 0},  {"16000.png", 0, 0, 0, 0},
        {"pipe.png", 0, 0, 0, 0},      {"words.png", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        const long peakBefore = PeakMb();
        StderrCopy said(dir.File(std::string(c.name) + ".stderr"));
        std::optional<PipeRescue> rescue;
        if (std::string(c.name) == "pipe.png") {
            rescue.emplace(path, 10s);
        }
        IconWindow shown = Build(path);
        const bool held = rescue && rescue->Rescued();
        ASSERT_FALSE(held) << "the UI thread was held 10 s opening the named pipe";
        shown.window->Show();
        ASSERT_TRUE(T::Testing::WaitForLayout(*shown.window)) << "the window was not shown";
        const auto asked = Clock::now();
        const bool arrived = c.windowWidth > 0
            ? T::Testing::WaitUntil([&] { return shown.WindowIcon() && shown.RowIcon(); })
            : T::Testing::WaitUntil([&] { return Count(said.Text(), path) >= 2; },
                                    std::max<std::chrono::milliseconds>(
                                        std::chrono::duration_cast<std::chrono::milliseconds>(10 * iconTime), 3s));
        if (c.windowWidth > 0) {
            iconTime = Clock::now() - asked;
        }
        const std::string text = said.Text();
        std::printf("%s", text.c_str());
        rescue.reset();
        const long grew = PeakMb() - peakBefore;

        EXPECT_LE(Ms(shown.built), 10 * Ms(ordinary) + 200)
            << "the window took " << Ms(shown.built) << " ms to make, one without an icon " << Ms(ordinary) << " ms";
        EXPECT_LT(grew, 160) << "this process took " << grew << " MB more";
        if (c.windowWidth > 0) {
            ASSERT_TRUE(arrived) << "the icons never came";
            EXPECT_EQ(gdk_pixbuf_get_width(shown.WindowIcon()), c.windowWidth);
            EXPECT_EQ(gdk_pixbuf_get_height(shown.WindowIcon()), c.windowHeight);
            EXPECT_EQ(gdk_pixbuf_get_width(shown.RowIcon()), c.rowWidth);
            EXPECT_EQ(gdk_pixbuf_get_height(shown.RowIcon()), c.rowHeight);
        } else {
            EXPECT_TRUE(arrived) << "no word of the icon left out; stderr:\n" << text;
            EXPECT_EQ(shown.WindowIcon(), nullptr);
            EXPECT_EQ(shown.RowIcon(), nullptr);
        }
        // Still answering: the window closes and its events run.
        Dispose(shown.window);
    }
}
