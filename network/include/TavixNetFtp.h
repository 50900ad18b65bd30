// TavixNet FTP client: FTP, FTPS and SFTP transfers, directory changes and listings.
#pragma once

#include "TavixNetExport.h"

#include "TavixNetCore.h"

#include <cstdint>
#include <string>
#include <vector>

// Settings of every FTP operation; read only.
struct TavixNetFtpOptions {
    TavixNetCredentials credentials; // only username and password are used
    bool useEpsv = true; // extended passive mode for data connections
    bool useTls = false; // ask for TLS on the connection
    bool requireTls = false; // with useTls: TLS is mandatory, not attempted
    std::int32_t connectTimeoutMs = 10000; // always applied; 0 leaves the backend default
    std::int32_t timeoutMs = 0; // whole operation; applied when > 0
    bool createMissingDirs = false; // create missing directories of the URL path
    bool resume = false; // continue an earlier transfer
    std::int64_t resumeOffset = 0; // where to continue; <= 0 lets the operation work it out
};

enum class TavixNetFtpEntryType : std::int32_t {
    File = 0,
    Directory = 1,
    Symlink = 2,
    Other = 3,
};

// One entry of a remote directory listing.
struct TavixNetFtpEntry {
    std::string name; // last path component, without a link target
    std::string url; // listed directory URL + percent-encoded name
    TavixNetFtpEntryType type = TavixNetFtpEntryType::Other;
    std::int64_t size = 0;
    std::string modificationTime; // "2023-12-15T12:00:00Z" from MLSD, raw date columns from LIST
    std::string permissions; // "rw-r--r--" style or the MLSD perm letters
    std::string owner;
    std::string group;
};

// Downloads url into localPath. A fresh download goes through a temporary file
// beside localPath that replaces it only on success; a resumed one appends.
TAVIXNET_API TavixNetResult TavixNet_FtpDownload(const std::string& url, const std::string& localPath,
                                                 const TavixNetFtpOptions& options);

// Uploads localPath to url (local path first). A resumed upload appends the rest
// of the local file to the remote one.
TAVIXNET_API TavixNetResult TavixNet_FtpUpload(const std::string& localPath, const std::string& url,
                                               const TavixNetFtpOptions& options);

TAVIXNET_API TavixNetResult TavixNet_FtpDelete(const std::string& url, const TavixNetFtpOptions& options);

// Renames the entry of fromUrl to newName within the same directory.
TAVIXNET_API TavixNetResult TavixNet_FtpRename(const std::string& fromUrl, const std::string& newName,
                                               const TavixNetFtpOptions& options);

TAVIXNET_API TavixNetResult TavixNet_FtpCreateDirectory(const std::string& url, const TavixNetFtpOptions& options);

TAVIXNET_API TavixNetResult TavixNet_FtpRemoveDirectory(const std::string& url, const TavixNetFtpOptions& options);

// Lists the directory of url (with or without a final '/') into entries, trying
// MLSD, then LIST, then NLST.
TAVIXNET_API TavixNetResult TavixNet_FtpListDirectory(const std::string& url, std::vector<TavixNetFtpEntry>& entries,
                                                      const TavixNetFtpOptions& options);
