// Options that log in to the tests' real FTP server.
#pragma once

#include "TavixNetFtp.h"
#include "ftp_peer.h"

namespace ftp_test {

// Logs in to a RealServer, with time-outs a busy machine does not reach (the
// connect time-out covers the TLS handshake).
inline TavixNetFtpOptions Login()
{
    TavixNetFtpOptions o;
    o.credentials.username = RealServer::kUser;
    o.credentials.password = RealServer::kPassword;
    o.connectTimeoutMs = 60000;
    o.timeoutMs = 120000;
    return o;
}

} // namespace ftp_test
