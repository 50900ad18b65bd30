// Matroska files written element by element: EBML's elements are an ID, a
// size and the payload, so a file with thousands of tracks takes a few lines.
// And the threads of a process, which a video of many tracks would multiply.
#include "BrowseTestUtil.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace browse_test {

namespace {

// An element: its ID as written (1 to 4 bytes), its size as an 8-byte number.
std::string Element(std::uint32_t id, const std::string& payload)
{
    std::string out;
    const int idBytes = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    for (int i = idBytes - 1; i >= 0; --i) {
        out.push_back(static_cast<char>(id >> (8 * i) & 0xFF));
    }
    out.push_back('\x01');
    const auto size = static_cast<std::uint64_t>(payload.size());
    for (int i = 6; i >= 0; --i) {
        out.push_back(static_cast<char>(size >> (8 * i) & 0xFF));
    }
    return out + payload;
}

std::string Unsigned(std::uint32_t id, std::uint64_t value)
{
    std::string payload;
    for (int i = 7; i >= 0; --i) {
        payload.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    }
    return Element(id, payload);
}

std::string SmallJpeg()
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
    gdk_pixbuf_fill(pixbuf, 0x3080c0ff);
    gchar* bytes = nullptr;
    gsize size = 0;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &size, "jpeg", nullptr, nullptr) != FALSE;
    g_object_unref(pixbuf);
    std::string jpeg = saved ? std::string(bytes, size) : std::string();
    g_free(bytes);
    return jpeg;
}

} // namespace

bool WriteMatroskaTracks(const std::string& path, int tracks, int width, int height, const std::string& frame)
{
    const std::string jpeg = frame.empty() ? SmallJpeg() : frame;
    if (jpeg.empty()) {
        return false;
    }
    const std::string header =
        Element(0x1A45DFA3,
                Unsigned(0x4286, 1) + Unsigned(0x42F7, 1) + Unsigned(0x42F2, 4) + Unsigned(0x42F3, 8) +
                    Element(0x4282, "matroska") + Unsigned(0x4287, 4) + Unsigned(0x4285, 2));
    const std::string info = Element(
        0x1549A966, Unsigned(0x2AD7B1, 1000000) + Element(0x4D80, "tavix-test") + Element(0x5741, "tavix-test"));
    std::string entries;
    for (int track = 1; track <= tracks; ++track) {
        // number, UID, type video, codec, and the frame size the track claims
        entries +=
            Element(0xAE,
                    Unsigned(0xD7, track) + Unsigned(0x73C5, track) + Unsigned(0x83, 1) + Element(0x86, "V_MJPEG") +
                        Element(0xE0, Unsigned(0xB0, width) + Unsigned(0xBA, height)));
    }
    std::string clusters;
    for (int frame = 0; frame < 10; ++frame) {
        // A SimpleBlock of track 1 at the cluster's time, a key frame.
        const std::string block = std::string("\x81\x00\x00\x80", 4) + jpeg;
        clusters += Element(0x1F43B675, Unsigned(0xE7, frame * 100) + Element(0xA3, block));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << header << Element(0x18538067, info + Element(0x1654AE6B, entries) + clusters);
    out.close();
    return out.good();
}

int ThreadCount(pid_t pid)
{
    gchar* text = nullptr;
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    if (!g_file_get_contents(status.c_str(), &text, nullptr, nullptr)) {
        return 0;
    }
    int threads = 0;
    if (const char* line = std::strstr(text, "Threads:")) {
        threads = std::atoi(line + 8);
    }
    g_free(text);
    return threads;
}

} // namespace browse_test
