// Videos' thumbnails made apart from the window: a hostile video (thousands
// of streams, frames of 8000 x 8000 or over the bound) leaves the window's
// process small and its entry says why it has no thumbnail; ordinary WebM and
// Ogg Theora videos still get theirs. The test's own process is the window's.
#include "BrowseTestUtil.h"

#include "TavixCanvas/FilerWidget.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"

#include <gst/gst.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace browse_test;
using tavix_test::TempDir;

// Whether GStreamer has every element named here.
std::string MissingElement(std::initializer_list<const char*> names)
{
    if (!gst_init_check(nullptr, nullptr, nullptr)) {
        return "GStreamer";
    }
    for (const char* name : names) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (!factory) {
            return name;
        }
        gst_object_unref(factory);
    }
    return {};
}

// A Matroska video whose track and JPEG frames claim width x height.
bool WriteLargeMatroska(const std::string& path, int width, int height)
{
    return WriteMatroskaTracks(path, 1, width, height) && ClaimJpegSize(path, width, height);
}

// Bits of a JPEG scan, a 0xFF byte followed by a stuffed zero.
class ScanBits {
public:
    void Put(std::uint32_t bits, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = static_cast<std::uint8_t>(byte_ << 1 | (bits >> i & 1));
            if (++filled_ == 8) {
                Flush();
            }
        }
    }
    std::string Take()
    {
        while (filled_ != 0) {
            Put(1, 1); // padded with ones
        }
        return std::exchange(out_, {});
    }

private:
    void Flush()
    {
        out_.push_back(static_cast<char>(byte_));
        if (byte_ == 0xFF) {
            out_.push_back('\0');
        }
        byte_ = 0;
        filled_ = 0;
    }
    std::string out_;
    std::uint8_t byte_ = 0;
    int filled_ = 0;
};

std::string Segment(std::uint8_t marker, const std::string& payload)
{
    const std::size_t size = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(size >> 8),
                       static_cast<char>(size & 0xFF)} +
        payload;
}

// A grey progressive JPEG of width x height whose DC scan is followed by
// `scans` scans of its AC coefficients, each a few bytes of end-of-block
// runs: small, but every scan walks every block of the picture again.
std::string ManyScansJpeg(int width, int height, int scans)
{
    const auto two = [](int value) {
        return std::string{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
    };
    std::string jpeg("\xFF\xD8", 2);
    jpeg += Segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
    jpeg += Segment(0xC2, "\x08" + two(height) + two(width) + std::string("\x01\x01\x11\x00", 4));
    // One code each, "0": a DC difference of nothing; an end-of-block run of 2^14 and 14 more bits.
    const std::string oneCode = std::string("\x01", 1) + std::string(15, '\0');
    jpeg += Segment(0xC4, std::string(1, '\x00') + oneCode + std::string(1, '\x00'));
    jpeg += Segment(0xC4, std::string(1, '\x10') + oneCode + std::string(1, '\xE0'));
    const long blocks = static_cast<long>((width + 7) / 8) * ((height + 7) / 8);
    ScanBits bits;
    for (long b = 0; b < blocks; ++b) {
        bits.Put(0, 1);
    }
    jpeg += Segment(0xDA, std::string("\x01\x01\x00\x00\x00\x00", 6)) + bits.Take();
    for (int scan = 0; scan < scans; ++scan) {
        for (long left = blocks; left > 0; left -= 32767) {
            bits.Put(0, 1);
            bits.Put(0x3FFF, 14);
        }
        jpeg += Segment(0xDA, std::string("\x01\x01\x00\x01\x3F\x00", 6)) + bits.Take();
    }
    return jpeg + "\xFF\xD9";
}

bool Exists(const std::string& path)
{
    return g_file_test(path.c_str(), G_FILE_TEST_EXISTS) != FALSE;
}

std::string CachedThumbnailOf(const std::string& path)
{
    gchar* canonical = g_canonicalize_filename(path.c_str(), nullptr);
    gchar* uri = g_filename_to_uri(canonical, nullptr, nullptr);
    gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri, -1);
    const std::string out = std::string(g_get_user_cache_dir()) + "/thumbnails/large/" + md5 + ".png";
    g_free(md5);
    g_free(uri);
    g_free(canonical);
    return out;
}

// The fixtures, made once for the test program.
class VideoThumbnails : public ::testing::Test {
protected:
    static void SetUpTestSuite() { folder_ = new TempDir(); }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    static TempDir* folder_;
};

TempDir* VideoThumbnails::folder_ = nullptr;

} // namespace

// Videos of 10,000 tracks or streams and of frames of 8000 x 8000 (and over
// the bound): the window's process stays small and each entry without its
// thumbnail tells why.
TEST_F(VideoThumbnails, HostileVideosLeaveTheWindowSmallAndSayWhy)
{
    const std::string dir = folder_->Path() + "/hostile";
    ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0700), 0);
    const auto many = [](const std::string& why) {
        return why == "No thumbnail: too many streams to play (more than 16)" ||
            why == "No thumbnail: its streams could not be counted in time";
    };
    const struct {
        const char* name;
        std::function<bool(const std::string&)> write;
        std::function<bool(const std::string&)> says; // of an entry without thumbnail
    } cases[] = {
        {"tracks.mp4", [](const std::string& p) { return WriteMovTracks(p, 10000); }, many},
        {"streams.ogv", [](const std::string& p) { return WriteOggStreams(p, 10000); }, many},
        {"frames.mkv", [](const std::string& p) { return WriteLargeMatroska(p, 8000, 8000); },
         [](const std::string& why) { return why.rfind("No thumbnail: ", 0) == 0; }},
        {"over.mkv", [](const std::string& p) { return WriteLargeMatroska(p, 9000, 9000); },
         [](const std::string& why) {
             return why.size() > 14 && why.rfind("No thumbnail: ", 0) == 0 &&
                 why.find("too large to show (9000 x 9000)") != std::string::npos;
         }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.write(dir + "/" + c.name)) << "could not write " << c.name;
    }
    // The window is shown first (on an empty folder): what it takes itself is not counted.
    const std::string empty = folder_->Path() + "/empty";
    ASSERT_EQ(g_mkdir_with_parents(empty.c_str(), 0700), 0);
    ShownList list(empty, 1200, 900);
    ASSERT_TRUE(ResetPeakResident(getpid()));
    const std::uint64_t before = PeakResidentBytes(getpid());
    ASSERT_GT(before, 0u) << "the process's peak resident memory is not known";
    ASSERT_TRUE(list.filer->SetPath(dir));
    ASSERT_TRUE(WaitForList(*list.filer));
    // Each has its thumbnail, or says why not.
    const auto settled = [&] {
        const auto found = list.Descriptions();
        for (const auto& c : cases) {
            const auto it = found.find(c.name);
            if ((it == found.end() || it->second.empty()) && !Exists(CachedThumbnailOf(dir + "/" + c.name))) {
                return false;
            }
        }
        return true;
    };
    const bool done = list.WaitFor(settled, std::chrono::seconds(45));
    const std::uint64_t grown = PeakResidentBytes(getpid()) - before;
    const auto found = list.Descriptions();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool thumbnail = Exists(CachedThumbnailOf(dir + "/" + c.name));
        const std::string why = found.count(c.name) ? found.at(c.name) : std::string();
        // The stream bombs and the frames over the bound never get one.
        if (std::string(c.name) != "frames.mkv") {
            EXPECT_FALSE(thumbnail);
        }
        if (!thumbnail) {
            EXPECT_TRUE(c.says(why)) << "says: \"" << why << "\"";
        }
    }
    EXPECT_TRUE(done) << "not every entry got its thumbnail or its reason";
    // Frames of 8000 x 8000 decoded here take 96 MB, and their RGB copy 192
    // more; the window's own drawing meanwhile takes some 40 MB under the
    // address sanitizer.
    EXPECT_LT(grown, 160ull << 20) << "the window's process grew by " << (grown >> 20) << " MB";
}

// Ordinary videos still get their thumbnails: a frame of their colour bars.
TEST_F(VideoThumbnails, OrdinaryWebMAndTheoraVideosGetThumbnails)
{
    const std::string dir = folder_->Path() + "/plain";
    ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0700), 0);
    const struct {
        const char* name;
        const char* encoder;
        const char* muxer;
    } cases[] = {{"bars.webm", "vp8enc", "webmmux"}, {"bars.ogv", "theoraenc", "oggmux"}};
    std::vector<std::string> made;
    for (const auto& c : cases) {
        const std::string missing = MissingElement({"videotestsrc", c.encoder, c.muxer});
        if (!missing.empty()) {
            std::printf("%s skipped: GStreamer lacks %s here\n", c.name, missing.c_str());
            continue;
        }
        ASSERT_TRUE(MakeVideo(dir + "/" + c.name, 160, 120, 30, 10, c.encoder, c.muxer)) << c.name;
        made.push_back(c.name);
    }
    if (made.empty()) {
        GTEST_SKIP() << "GStreamer can make neither a WebM nor an Ogg Theora video here";
    }
    ShownList list(dir, 1200, 900);
    const bool done = list.WaitFor(
        [&] {
            for (const std::string& name : made) {
                if (!Exists(CachedThumbnailOf(dir + "/" + name))) {
                    return false;
                }
            }
            return true;
        },
        std::chrono::seconds(30));
    const auto found = list.Descriptions();
    for (const std::string& name : made) {
        SCOPED_TRACE(name);
        EXPECT_EQ(found.count(name) ? found.at(name) : std::string(), "");
        GdkPixbuf* thumbnail = gdk_pixbuf_new_from_file(CachedThumbnailOf(dir + "/" + name).c_str(), nullptr);
        ASSERT_NE(thumbnail, nullptr) << "no thumbnail (" << done << ")";
        EXPECT_EQ(gdk_pixbuf_get_width(thumbnail), 160);
        EXPECT_EQ(gdk_pixbuf_get_height(thumbnail), 120);
        // The second bar from the left, yellow, in the upper part.
        const guchar* at = gdk_pixbuf_get_pixels(thumbnail) + 30 * gdk_pixbuf_get_rowstride(thumbnail) +
            34 * gdk_pixbuf_get_n_channels(thumbnail);
        EXPECT_TRUE(at[0] > 150 && at[1] > 150 && at[2] < 80)
            << "pixel " << int(at[0]) << "," << int(at[1]) << "," << int(at[2]);
        g_object_unref(thumbnail);
    }
}

// A video whose frame takes far longer to decode than it is given (the test's
// knob makes that one second): its helper is killed at that time and the
// entry says so.
TEST_F(VideoThumbnails, AVideoTooSlowToDecodeIsKilledAndSaysSo)
{
    const std::string dir = folder_->Path() + "/slow";
    ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0700), 0);
    const std::string missing = MissingElement({"matroskademux", "jpegdec"});
    if (!missing.empty()) {
        GTEST_SKIP() << "GStreamer lacks " << missing << " here";
    }
    ASSERT_TRUE(WriteMatroskaTracks(dir + "/scans.mkv", 1, 4000, 4000, ManyScansJpeg(4000, 4000, 20000)));
    setenv("TAVIX_DECODE_SECONDS", "1", 1);
    ShownList list(dir, 1200, 900);
    std::string why;
    const bool told = list.WaitFor(
        [&] {
            why = list.Descriptions()["scans.mkv"];
            return !why.empty();
        },
        std::chrono::seconds(30));
    unsetenv("TAVIX_DECODE_SECONDS");
    EXPECT_TRUE(told) << "the entry never said why it has no thumbnail";
    EXPECT_EQ(why, "No thumbnail: took too long to decode");
    EXPECT_FALSE(Exists(CachedThumbnailOf(dir + "/scans.mkv")));
}
