// Fitting one draft to one network's limits, and checking the result.
// Texts are UTF-8; a code point is counted by its lead byte (every byte that is
// not a continuation byte 10xxxxxx), malformed text is neither refused nor mended.
#pragma once

#include "TavixSocial/SocialTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TavixSocial {

// Bytes of `text` that are not continuation bytes. One pass, no allocation.
std::int32_t CountTextPoints(const std::string& text);

// `text` itself when `limit` <= 0 or the text has at most `limit` code points;
// otherwise at most `limit` code points ending in U+2026, cut at a blank in the
// second half of the kept part when there is one.
std::string TruncateToPoints(const std::string& text, std::int32_t limit);

// The draft fitted to `caps`; `warnings` is cleared and then gets one line per
// change ("<network>: text shortened to 500 characters", ...).
AdaptedPost AdaptDraft(const PostDraft& draft, SocialNetwork network, const SocialCapabilities& caps,
                       std::vector<std::string>& warnings);

// The problems of an adapted post, empty when it may be published. Media files
// are measured, never opened.
std::vector<std::string> ValidateAdaptedPost(const AdaptedPost& post, const SocialCapabilities& caps);

// Reads a media file whole, refusing one larger than `maxBytes` (when > 0) before
// reading it, and one that grows past the limit while it is read. On failure
// `bytes` is empty and `error` holds the same text validation gives.
bool ReadMediaFile(const std::string& path, std::int64_t maxBytes, std::vector<std::uint8_t>& bytes,
                   std::string& error);

} // namespace TavixSocial
