/*
 * Reads sizes and counts out of the first bytes of a media file and words the refusal when the
 * frames are too large. FileHead::Take collects the chunks and runs the Matroska, Ogg and FLIC
 * readers over everything gathered so far. Those readers keep no state between calls: each starts
 * again at byte 0 and answers NeedMore when the bytes end too early. The frame sizes found go into
 * one list, which CodecFramesRefusal weighs one by one and then together. JpegFrameSize stands
 * apart from that path and reads a single picture.
 */
#include "MediaHead.h"

#include "TavixCanvas/MediaRead.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace TavixCanvas::ui_internal {

namespace {

// An EBML number at `at`: an element's ID keeps its length marker, a size
// loses it (all ones: unknown). False when the bytes end first.
bool EbmlNumber(const std::vector<unsigned char>& bytes, std::size_t& at, bool keepMarker, std::uint64_t& value)
{
    // A first byte of 0 has no marker bit, and the search for one below would never end.
    if (at >= bytes.size() || bytes[at] == 0) {
        return false;
    }
    int length = 1;
    // The position of the highest set bit is the number's length: 0x1A is 00011010 in binary, so
    // four bytes; 0x81 is one byte.
    while ((bytes[at] & (0x80 >> (length - 1))) == 0) {
        ++length;
    }
    if (bytes.size() - at < static_cast<std::size_t>(length)) {
        return false;
    }
    // As a size, the bytes 0x40 0x02 lose the marker (0x40 & 0x3F = 0) and give 2; as an ID they
    // stay 0x4002.
    value = keepMarker ? bytes[at] : bytes[at] & (0xFF >> length);
    for (int i = 1; i < length; ++i) {
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    }
    // Moved only on success, so after a failed read `at` still stands at the number's start.
    at += static_cast<std::size_t>(length);
    return true;
}

} // namespace

// Steps over the EBML header, enters the Segment and skips its children until Tracks or the first
// Cluster. `tracks` is written only once Tracks is reached, and after NeedMore it may hold a
// partial count.
TrackCount MatroskaTracks(const std::vector<unsigned char>& bytes, int most, int& tracks)
{
    constexpr std::uint64_t kEbml = 0x1A45DFA3, kSegment = 0x18538067, kTracks = 0x1654AE6B, kCluster = 0x1F43B675;
    constexpr std::uint64_t kTrackEntry = 0xAE;
    std::size_t at = 0;
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    if (!EbmlNumber(bytes, at, true, id)) {
        // The ID looked for is four bytes long, so once four bytes are there a failed read means
        // that the file begins with something else.
        return bytes.size() < 4 ? TrackCount::NeedMore : TrackCount::NotMatroska;
    }
    if (id != kEbml) {
        return TrackCount::NotMatroska;
    }
    // Compared by subtraction, since `at` never passes the end; `at + size` could wrap around with
    // a huge claimed size.
    if (!EbmlNumber(bytes, at, false, size) || size > bytes.size() - at) {
        return TrackCount::NeedMore;
    }
    at += size;
    // The Segment's own size is read only to get past it. It usually spans nearly the whole file,
    // so it is not held against the bytes at hand.
    if (!EbmlNumber(bytes, at, true, id) || !EbmlNumber(bytes, at, false, size)) {
        return TrackCount::NeedMore;
    }
    if (id != kSegment) {
        return TrackCount::NotMatroska;
    }
    // The segment's children until Tracks; a size past the bytes read asks for more.
    while (EbmlNumber(bytes, at, true, id) && EbmlNumber(bytes, at, false, size) && id != kCluster) {
        if (id == kTracks) {
            // Counted once past the most, or once the whole element has been
            // read: bytes that end between two entries end no count.
            tracks = 0;
            // If the element runs past the bytes read, the entries that are there are still
            // counted, as they may already exceed `most`.
            const bool whole = size <= bytes.size() - at;
            const std::size_t end = whole ? at + size : bytes.size();
            // An entry counts once all of it has been read: `at` moves past
            // whole entries only.
            std::size_t next = at;
            while (at < end && tracks <= most && EbmlNumber(bytes, next, true, id) &&
                   EbmlNumber(bytes, next, false, size) && size <= bytes.size() - next) {
                // Other children of Tracks are stepped over without being counted.
                tracks += id == kTrackEntry ? 1 : 0;
                at = next + size;
                next = at;
            }
            // With `most` at 16, a 17th entry settles the answer even if the rest of the element
            // has not been read; a count of 16 or fewer needs the whole element.
            return tracks > most || (whole && at >= end) ? TrackCount::Counted : TrackCount::NeedMore;
        }
        if (size > bytes.size() - at) {
            return TrackCount::NeedMore;
        }
        at += size;
    }
    // A Cluster before any Tracks ends the search, and `tracks` stays as the caller set it.
    return id == kCluster ? TrackCount::Counted : TrackCount::NeedMore;
}

bool TheoraIdentFrames(const unsigned char* packet, std::size_t size, CodecFrames& frames)
{
    static constexpr unsigned char kTheora[] = {0x80, 't', 'h', 'e', 'o', 'r', 'a'};
    // The last byte read below is at index 19, hence the 20.
    if (size < 20 || std::memcmp(packet, kTheora, sizeof kTheora) != 0) {
        return false;
    }
    const std::uint64_t blocksWide = static_cast<std::uint64_t>(packet[10]) << 8 | packet[11];
    const std::uint64_t blocksHigh = static_cast<std::uint64_t>(packet[12]) << 8 | packet[13];
    const int pictureWidth = packet[14] << 16 | packet[15] << 8 | packet[16];
    const int pictureHeight = packet[17] << 16 | packet[18] << 8 | packet[19];
    // A 1920 x 1080 video is held as 120 x 68 blocks, that is 1920 x 1088 pixels or 8,355,840
    // bytes. Two 16-bit block counts cannot overflow the 64-bit product.
    frames.bytes = blocksWide * 16 * blocksHigh * 16 * 4;
    const bool picture = pictureWidth > 0 && pictureHeight > 0 &&
        static_cast<std::uint64_t>(pictureWidth) * static_cast<std::uint64_t>(pictureHeight) * 4 > kMostDecodedBytes;
    // The picture's size unless only the frames around it are over the bound.
    frames.width = picture ? pictureWidth : static_cast<int>(blocksWide * 16);
    frames.height = picture ? pictureHeight : static_cast<int>(blocksHigh * 16);
    return true;
}

// Walks from marker to marker, skipping each segment by its length, until a frame header turns up.
// Damaged or short data gives false and leaves `frames` untouched.
bool JpegFrameSize(const unsigned char* bytes, std::size_t size, CodecFrames& frames)
{
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        return false;
    }
    std::size_t at = 2;
    while (at + 4 <= size) {
        if (bytes[at] != 0xFF) {
            return false;
        }
        const unsigned char marker = bytes[at + 1];
        if (marker == 0xFF) {
            // Any number of 0xFF bytes may precede a marker; moving by one lets the last of them
            // begin it.
            ++at; // fill
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2; // no length
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) {
            return false; // the scan, or the end, before any frame header
        }
        const std::size_t length = static_cast<std::size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
        // These three codes lie in the frame headers' range but mean other things: Huffman tables,
        // a reserved extension and arithmetic coding settings.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // The length counts its own two bytes, then one for the precision and two each for
            // height and width: 7 in all, the last of them at `at + 8`.
            if (length < 7 || at + 9 > size) {
                return false;
            }
            // Height comes before width: 04 38 07 80 reads as 1080, then 1920.
            frames.height = bytes[at + 5] << 8 | bytes[at + 6];
            frames.width = bytes[at + 7] << 8 | bytes[at + 8];
            frames.bytes = static_cast<std::uint64_t>(frames.width) * static_cast<std::uint64_t>(frames.height) * 4;
            return true;
        }
        if (length < 2) {
            return false;
        }
        // A length that leads past the end just ends the loop, with false as the answer.
        at += 2 + length;
    }
    return false;
}

HeadScan OggTheoraFrames(const std::vector<unsigned char>& bytes, std::vector<CodecFrames>& found)
{
    constexpr std::size_t kPageHead = 27; // before the segment table
    std::size_t at = 0;
    // Bounded so that a file made of first pages alone cannot keep the loop going; one page more
    // than the permitted streams is looked at.
    for (int page = 0; page <= kMostMediaStreams; ++page) {
        if (bytes.size() - at < kPageHead) {
            // When the first four bytes are already wrong, more of them would not help, so a short
            // file of another kind is not asked for more.
            return page == 0 && bytes.size() >= 4 && std::memcmp(bytes.data(), "OggS", 4) != 0 ? HeadScan::Done
                                                                                               : HeadScan::NeedMore;
        }
        if (std::memcmp(&bytes[at], "OggS", 4) != 0 || (bytes[at + 5] & 0x02) == 0) {
            return HeadScan::Done; // not Ogg, or past the streams' first pages
        }
        const std::size_t segments = bytes[at + 26];
        if (bytes.size() - at < kPageHead + segments) {
            return HeadScan::NeedMore;
        }
        // A packet goes on through segments of 255 and ends with the first shorter one. Lacing
        // values 255, 255, 10, 30 make a first packet of 520 bytes in a body of 550.
        std::size_t body = 0;
        std::size_t packet = 0;
        bool packetEnded = false;
        for (std::size_t i = 0; i < segments; ++i) {
            const unsigned char lacing = bytes[at + kPageHead + i];
            body += lacing;
            packet += packetEnded ? 0 : lacing;
            packetEnded = packetEnded || lacing < 255;
        }
        const std::size_t start = at + kPageHead + segments;
        // The whole page has to be there before its packet is read; this also keeps `at` within
        // the bytes for the next round.
        if (bytes.size() - start < body) {
            return HeadScan::NeedMore;
        }
        CodecFrames frames;
        if (TheoraIdentFrames(&bytes[start], packet, frames)) {
            found.push_back(frames);
        }
        at = start + body;
    }
    return HeadScan::Done;
}

HeadScan FlicFrames(const std::vector<unsigned char>& bytes, std::vector<CodecFrames>& found)
{
    constexpr std::size_t kHeader = 128;
    // The chunk's type is the last thing read, two bytes at offset 132, so 134 bytes are enough.
    if (bytes.size() < kHeader + 6) {
        return HeadScan::NeedMore;
    }
    // Low byte first: 0x40 0x01 is 320.
    const auto word = [&bytes](std::size_t at) { return bytes[at] | bytes[at + 1] << 8; };
    const int magic = word(4);
    const int chunk = word(kHeader + 4);
    // Two bytes could match by chance in a file of another kind, so the first chunk's type has to
    // fit as well. Without a match nothing is added, and the scan is still done.
    if ((magic == 0xAF11 || magic == 0xAF12) && (chunk == 0xF1FA || chunk == 0xF100)) {
        CodecFrames frames;
        frames.width = word(8);
        frames.height = word(10);
        frames.bytes = static_cast<std::uint64_t>(frames.width) * static_cast<std::uint64_t>(frames.height) * 4;
        found.push_back(frames);
    }
    return HeadScan::Done;
}

std::string LargeVideoText(int width, int height)
{
    return "the video is too large to show (" + std::to_string(width) + " x " + std::to_string(height) + ")";
}

std::string LargeVideoStreamsText(int streams, int widest, int highest)
{
    return "the video is too large to show (" + std::to_string(streams) + " video streams of up to " +
        std::to_string(widest) + " x " + std::to_string(highest) + ")";
}

// A stream over the bound by itself is named with its own size. Two streams at 60% of the bound
// each pass singly and are refused by their sum. Exactly the bound still fits, and an empty list
// is no refusal.
std::string CodecFramesRefusal(const std::vector<CodecFrames>& found)
{
    std::uint64_t total = 0;
    int widest = 0;
    int highest = 0;
    for (const CodecFrames& frames : found) {
        if (frames.bytes > kMostDecodedBytes) {
            return LargeVideoText(frames.width, frames.height);
        }
        total += frames.bytes;
        widest = std::max(widest, frames.width);
        highest = std::max(highest, frames.height);
    }
    return total > kMostDecodedBytes ? LargeVideoStreamsText(static_cast<int>(found.size()), widest, highest)
                                     : std::string();
}

bool FileHead::Take(const unsigned char* more, std::size_t size)
{
    bytes.insert(bytes.end(), more, more + size);
    if (counted == TrackCount::NeedMore) {
        counted = MatroskaTracks(bytes, kMostMediaStreams, tracks);
    }
    if (scanned == HeadScan::NeedMore) {
        // The scans begin again at the first byte, so sizes found in an earlier round would
        // otherwise be listed twice.
        frames.clear();
        const HeadScan ogg = OggTheoraFrames(bytes, frames);
        const HeadScan flic = FlicFrames(bytes, frames);
        scanned = ogg == HeadScan::Done && flic == HeadScan::Done ? HeadScan::Done : HeadScan::NeedMore;
    }
    // Each search has its own limit: past 256 KiB the codec scan asks for nothing more, while the
    // track count may go on to 4 MiB. False can therefore also mean giving up, with `counted` or
    // `scanned` still at NeedMore.
    return (counted == TrackCount::NeedMore && bytes.size() < kMostMatroskaHead) ||
        (scanned == HeadScan::NeedMore && bytes.size() < kMostCodecHead);
}

} // namespace TavixCanvas::ui_internal
