// Videos whose codec headers, not their containers, state their frame size:
// a Theora video in Ogg and a motion-JPEG AVI made by GStreamer, their codec
// headers then rewritten to claim larger frames, and a FLIC animation written
// byte by byte.
#include "BrowseTestUtil.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace browse_test {

namespace {

// Ogg's page checksum: CRC-32 of polynomial 0x04C11DB7, most significant bit
// first, started at zero, taken with its own field zeroed.
std::uint32_t OggPageCrc(const std::string& page)
{
    std::uint32_t crc = 0;
    for (const unsigned char byte : page) {
        crc ^= static_cast<std::uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? crc << 1 ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

void PutBigEndian(std::string& bytes, std::size_t at, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * (size - 1 - i)) & 0xFF);
    }
}

void PutLittleEndian(std::string& bytes, std::size_t at, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

} // namespace

bool WriteTheoraClaim(const std::string& path, int frameWidth, int frameHeight, int pictureWidth, int pictureHeight)
{
    if (!MakeVideo(path, 64, 48, 30, 10, "theoraenc", "oggmux")) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The first page holds the identification header alone.
    constexpr std::size_t kPageHead = 27;
    if (file.size() < kPageHead || file.compare(0, 4, "OggS") != 0) {
        return false;
    }
    const std::size_t segments = static_cast<unsigned char>(file[26]);
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments && kPageHead + i < file.size(); ++i) {
        body += static_cast<unsigned char>(file[kPageHead + i]);
    }
    const std::size_t header = kPageHead + segments;
    if (file.size() < header + body || body < 22 || file.compare(header, 7, "\x80theora") != 0) {
        return false;
    }
    PutBigEndian(file, header + 10, static_cast<std::uint32_t>((frameWidth + 15) / 16), 2);
    PutBigEndian(file, header + 12, static_cast<std::uint32_t>((frameHeight + 15) / 16), 2);
    PutBigEndian(file, header + 14, static_cast<std::uint32_t>(pictureWidth), 3);
    PutBigEndian(file, header + 17, static_cast<std::uint32_t>(pictureHeight), 3);
    file[header + 20] = 0; // the picture at the frames' corner
    file[header + 21] = 0;
    PutBigEndian(file, 22, 0, 4);
    PutLittleEndian(file, 22, OggPageCrc(file.substr(0, header + body)), 4);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

bool ClaimJpegSize(const std::string& path, int width, int height)
{
    std::ifstream in(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // Each frame's start-of-frame marker (0xFF 0xC0; in the coded data a 0xFF
    // byte is followed by 0x00): its length, precision, height and width.
    int frames = 0;
    for (std::size_t at = file.find("\xFF\xC0"); at != std::string::npos && at + 9 <= file.size();
         at = file.find("\xFF\xC0", at + 2)) {
        PutBigEndian(file, at + 5, static_cast<std::uint32_t>(height), 2);
        PutBigEndian(file, at + 7, static_cast<std::uint32_t>(width), 2);
        ++frames;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    return frames > 0 && static_cast<bool>(out);
}

bool WriteMjpegClaim(const std::string& path, int width, int height)
{
    return MakeVideo(path, 320, 240, 30, 10) && ClaimJpegSize(path, width, height);
}

bool WriteFlicClaim(const std::string& path, int width, int height)
{
    constexpr std::size_t kHeader = 128;
    constexpr std::size_t kFrame = 16;
    std::string file(kHeader + kFrame, '\0');
    PutLittleEndian(file, 0, static_cast<std::uint32_t>(file.size()), 4);
    PutLittleEndian(file, 4, 0xAF12, 2); // FLC
    PutLittleEndian(file, 6, 1, 2); // frames
    PutLittleEndian(file, 8, static_cast<std::uint32_t>(width), 2);
    PutLittleEndian(file, 10, static_cast<std::uint32_t>(height), 2);
    PutLittleEndian(file, 12, 8, 2); // bits a pixel
    PutLittleEndian(file, 16, 100, 4); // ms a frame
    PutLittleEndian(file, 80, kHeader, 4); // where the first and second frames start
    PutLittleEndian(file, 84, kHeader + kFrame, 4);
    // One frame of no chunks.
    PutLittleEndian(file, kHeader, kFrame, 4);
    PutLittleEndian(file, kHeader + 4, 0xF1FA, 2);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

} // namespace browse_test

namespace browse_test {

namespace {

// A box's size and type at `at` in `bytes`: false when none fits there.
bool BoxAt(const std::string& bytes, std::size_t at, std::size_t end, std::size_t& size, std::string& type)
{
    if (end - at < 8) {
        return false;
    }
    size = static_cast<unsigned char>(bytes[at]) << 24 | static_cast<unsigned char>(bytes[at + 1]) << 16 |
        static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]);
    type = bytes.substr(at + 4, 4);
    return size >= 8 && size <= end - at;
}

// The child box of `type` in the box at `parent` (its size `parentSize`): its offset, or npos.
std::size_t ChildBox(const std::string& bytes, std::size_t parent, std::size_t parentSize, const std::string& type)
{
    std::size_t size = 0;
    std::string found;
    for (std::size_t at = parent + 8; BoxAt(bytes, at, parent + parentSize, size, found); at += size) {
        if (found == type) {
            return at;
        }
    }
    return std::string::npos;
}

} // namespace

bool WriteMovTracks(const std::string& path, int tracks)
{
    if (!MakeVideo(path, 64, 48, 3, 30, "jpegenc", "qtmux")) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::size_t size = 0;
    std::string type;
    std::size_t moov = std::string::npos;
    std::size_t moovSize = 0;
    for (std::size_t at = 0; BoxAt(file, at, file.size(), size, type); at += size) {
        if (type == "moov") {
            moov = at;
            moovSize = size;
        }
    }
    const std::size_t trak = moov == std::string::npos ? moov : ChildBox(file, moov, moovSize, "trak");
    if (trak == std::string::npos || moov + moovSize != file.size()) {
        return false; // the header after the data: it may grow without moving the data
    }
    BoxAt(file, trak, file.size(), size, type);
    const std::string one = file.substr(trak, size);
    const std::size_t tkhd = ChildBox(one, 0, one.size(), "tkhd");
    if (tkhd == std::string::npos || one.size() < tkhd + 24 || one[tkhd + 8] != 0) {
        return false;
    }
    std::string more;
    for (int i = 1; i < tracks; ++i) {
        std::string copy = one;
        PutBigEndian(copy, tkhd + 20, static_cast<std::uint32_t>(i + 1), 4); // its track ID
        more += copy;
    }
    file.insert(trak + one.size(), more);
    PutBigEndian(file, moov, static_cast<std::uint32_t>(moovSize + more.size()), 4);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

namespace {

// One Ogg page holding one packet (under 255 bytes) of stream `serial`.
std::string OggPage(std::uint32_t serial, std::uint32_t sequence, char type, std::uint32_t granule,
                    const std::string& packet)
{
    std::string page("OggS\x00", 5);
    page.push_back(type);
    page += std::string(20, '\0'); // granule position, serial, sequence, checksum
    PutLittleEndian(page, 6, granule, 4);
    PutLittleEndian(page, 14, serial, 4);
    PutLittleEndian(page, 18, sequence, 4);
    page.push_back('\x01');
    page.push_back(static_cast<char>(packet.size()));
    page += packet;
    PutLittleEndian(page, 22, OggPageCrc(page), 4);
    return page;
}

} // namespace

bool WriteChainedTheoraClaim(const std::string& path, int width, int height)
{
    const std::string second = path + ".second";
    if (!MakeVideo(path, 64, 48, 10, 30, "theoraenc", "oggmux") || !WriteTheoraClaim(second, width, height, 0, 0)) {
        return false;
    }
    std::ifstream in(second, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(second.c_str());
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return !bytes.empty() && static_cast<bool>(out);
}

bool WriteOggStreams(const std::string& path, int streams)
{
    // Opus: its head (one channel, 48 kHz), its tags, then a packet of silence.
    const std::string head("OpusHead\x01\x01\x38\x01\x80\xbb\x00\x00\x00\x00\x00", 19);
    const std::string tags("OpusTags\x04\x00\x00\x00test\x00\x00\x00\x00", 20);
    const std::string silence("\xf8\xff\xfe", 3);
    std::string file;
    for (int i = 0; i < streams; ++i) {
        file += OggPage(static_cast<std::uint32_t>(i + 1), 0, '\x02', 0, head); // every stream begins first
    }
    for (int i = 0; i < streams; ++i) {
        file += OggPage(static_cast<std::uint32_t>(i + 1), 1, '\x00', 0, tags);
    }
    for (int i = 0; i < streams; ++i) {
        file += OggPage(static_cast<std::uint32_t>(i + 1), 2, '\x04', 960 + 312, silence);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

} // namespace browse_test
