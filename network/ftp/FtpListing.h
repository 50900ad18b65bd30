// The listing line parsers of the FTP client. Internal: the client, its tests and
// netcheck's parser checks use them (through the object library
// tavixnet_ftp_listing).
#pragma once

#include "TavixNetFtp.h"

#include <string>
#include <vector>

namespace tavixnet_internal::ftp {

// The non-empty lines of a listing text; LF and CRLF endings may be mixed.
std::vector<std::string> SplitLines(const std::string& text);

// One MLSD line ("facts name"); false when it is no entry to list.
bool ParseMlsdLine(const std::string& line, TavixNetFtpEntry& entry);

// One LIST line in the long ls layout; writes nothing unless it returns true.
bool ParseUnixLine(const std::string& line, TavixNetFtpEntry& entry);

} // namespace tavixnet_internal::ftp
