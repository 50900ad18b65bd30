// TavixNet sessions: synchronous requests that share cookies, DNS answers,
// TLS sessions and optionally connections, with cookie files.
#pragma once

#include "TavixNetExport.h"

#include "TavixNetCore.h"
#include "TavixNetHttp.h"

#include <string>

struct TavixNetSessionOptions {
    bool persistCookies = false; // cookieFile becomes the session's cookie file and jar
    std::string cookieFile;
    bool reuseConnections = true;
    std::int32_t maxConnections = 0; // above 0: connection-cache size of every request
    TavixNetHttpHeaders defaultHeaders;
    TavixNetProxyConfig proxy; // for requests whose options name no proxy
};

// Returns the new session's handle, or 0 when libcurl's share cannot be made.
TAVIXNET_API TavixNetHandle TavixNet_CreateSession(const TavixNetSessionOptions& options);

// Forgets the session; requests still running on it finish first. Writes no
// cookie file. An unknown handle is ignored.
TAVIXNET_API void TavixNet_DestroySession(TavixNetHandle session);

// Requests of one session run one at a time (callers on other threads wait);
// the session's default headers come first, the request's options win.
TAVIXNET_API TavixNetResult TavixNet_SessionHttpGet(TavixNetHandle session, const std::string& url,
                                                    TavixNetResponse& response,
                                                    const TavixNetHttpOptions& options = {});
TAVIXNET_API TavixNetResult TavixNet_SessionHttpPost(TavixNetHandle session, const std::string& url,
                                                     const TavixNetBytes& body, TavixNetResponse& response,
                                                     const TavixNetHttpOptions& options = {});

// Names the cookie file read at the start of every later request; nothing is
// read now. An empty path reads no file from then on.
TAVIXNET_API TavixNetResult TavixNet_SessionLoadCookies(TavixNetHandle session, const std::string& path);

// Names the cookie jar written at the end of every later request and writes the
// session's cookies there now. The jar is created with mode 0600. FileWriteFailed
// when the file could not be written; the path is kept either way. An empty path
// writes nothing now or later.
TAVIXNET_API TavixNetResult TavixNet_SessionSaveCookies(TavixNetHandle session, const std::string& path);
