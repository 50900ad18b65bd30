// Videos whose codec headers, not their containers, state their frame size:
// a Theora video in Ogg and a motion-JPEG AVI made by GStreamer, their codec
// headers then rewritten to claim larger frames, and a FLIC animation written
// byte by byte.
#include "BrowseTestUtil.h"

#include <cstdint>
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

bool WriteMjpegClaim(const std::string& path, int width, int height)
{
    if (!MakeVideo(path, 320, 240, 30, 10)) {
        return false;
    }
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
