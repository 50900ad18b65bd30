// Test peers of the FTP client: Python servers run as child processes on
// 127.0.0.1, temporary folders and small file helpers.
#pragma once

#include "tavix_test/TempDir.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace ftp_test {

// The shared temporary folder, with the path spellings these tests use.
class TempDir : public tavix_test::TempDir {
public:
    const std::string& path() const { return Path(); }
    std::string operator/(const std::string& name) const { return File(name); }
};

// One peer script run with Debian's /usr/bin/python3. Start waits for the port
// the peer prints; the peer ends when this object closes its standard input.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // script is a file name in the peers' folder; false with a reason on failure.
    bool Start(const std::string& script, const std::vector<std::string>& args, std::string& error);
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
};

// The pyftpdlib server on a root folder, user "tester" with password "secret".
class RealServer {
public:
    static constexpr const char* kUser = "tester";
    static constexpr const char* kPassword = "secret";

    // listOnly: no MLSD or MLST, so listings fall back to LIST.
    bool Start(std::string& error, bool tls = false, bool listOnly = false);
    const std::string& root() const { return root_.path(); }
    // The self-signed certificate of a TLS server, once started.
    std::string Certificate() const { return certs_ / "peer-cert.pem"; }
    // "ftp://127.0.0.1:PORT/" followed by path.
    std::string Url(const std::string& path = "") const;

private:
    TempDir root_;
    TempDir certs_;
    PeerProcess peer_;
};

// The scripted server: script is a JSON text (see scripted_ftp_peer.py).
class ScriptedServer {
public:
    bool Start(const std::string& script, std::string& error);
    std::string Url(const std::string& path = "") const;
    int port() const { return peer_.port(); }
    // Every command line received so far.
    std::vector<std::string> Commands() const;
    // The commands whose verb is one of the listing or file-command verbs.
    std::vector<std::string> Verbs(const std::vector<std::string>& wanted) const;
    const std::string& folder() const { return dir_.path(); }

private:
    TempDir dir_;
    PeerProcess peer_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool Exists(const std::string& path);
std::vector<std::string> ListFolder(const std::string& path);
// Bytes 0..n-1 of a fixed pseudo-random pattern.
std::string Pattern(std::size_t n);

} // namespace ftp_test
