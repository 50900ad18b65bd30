// FTP client helpers shared by its sources and its tests; not part of the public interface.
#pragma once

#include <cstdint>
#include <string>

namespace tavixnet_internal::ftp {

// Largest listing text a directory listing keeps in memory.
inline constexpr std::size_t kMaxListingBytes = std::size_t{64} * 1024 * 1024;

// Splits url at its last '/' into the parent directory URL (ending in '/') and
// the last component, taken unchanged. False when there is no '/', when the only
// slashes are those of "://", or when the last component is empty (then parent
// and name have been written: the whole URL and "").
bool SplitParentAndName(const std::string& url, std::string& parent, std::string& name);

// Decodes %XX sequences; a '%' not followed by two hex digits stays as it is.
std::string PercentDecode(const std::string& text);

// Encodes a listed name for use as the last component of a URL path: every byte
// outside the unreserved characters and !$&'()*+,=:@ becomes %XX.
std::string PercentEncodeName(const std::string& name);

} // namespace tavixnet_internal::ftp
