// Options that log in to the tests' real FTP server.
#pragma once

#include "TavixNetFtp.h"
#include "ftp_peer.h"

namespace ftp_test {

// Logs in to a RealServer, with time-outs that keep failures short.
inline TavixNetFtpOptions Login()
{
    TavixNetFtpOptions o;
    o.credentials.username = RealServer::kUser;
    o.credentials.password = RealServer::kPassword;
    o.connectTimeoutMs = 5000;
    o.timeoutMs = 20000;
    return o;
}

} // namespace ftp_test
