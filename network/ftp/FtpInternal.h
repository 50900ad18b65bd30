// FTP client helpers shared by its sources and its tests; not part of the public interface.
#pragma once

#include "TavixNetFtp.h"
#include "ftp/FtpListing.h"

#include <curl/curl.h>

#include <cstdint>
#include <functional>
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

// The CA trust of HTTPS and wss: the configured bundle, else the one found
// through CURL_CA_BUNDLE, SSL_CERT_FILE or the system's usual places; empty
// when none is known.
std::string TrustedCaFile();

// The options every FTP, FTPS and SFTP handle gets: login, TLS, passive
// mode, time-outs, the CA trust of HTTPS and wss, and for SFTP the host keys
// of the user's known_hosts.
void ApplyCommonOptions(CURL* handle, const TavixNetFtpOptions& options);

// Whether the decoded path of url holds a control character, which the
// backend refuses to send in an FTP command.
bool NeedsOwnRetrieve(const std::string& url);

// Downloads url with the directory changes, TYPE I, passive mode, REST and
// RETR sent on a control connection the backend logged in: for names the
// backend refuses. Over TLS the data connection is protected too, resuming
// the control connection's session. `write` takes the data; false aborts.
TavixNetResult RetrieveWithOwnCommands(const std::string& url, const TavixNetFtpOptions& options,
                                       std::int64_t resumeFrom,
                                       const std::function<bool(const char*, std::size_t)>& write);

} // namespace tavixnet_internal::ftp
