/*
 * Runs Python FTP servers as child processes and gives the tests URLs, command logs and small file
 * helpers to check a client against them. Both server classes put their settings into arguments or
 * a script file, then hand over to PeerProcess, which starts the child and waits for its port. The
 * URLs are built from that port, so they are of use only after a successful Start. The scripted
 * server's folder carries data both ways: the script goes in before the start, and the command log
 * is read back from it.
 */
#include "ftp_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ftp_test {

namespace fs = std::filesystem;

PeerProcess::~PeerProcess()
{
    // Closing the pipe gives the peer end of file, and SIGTERM follows for one that does not react
    // to it. waitpid then collects the child, so no zombie stays behind.
    if (stdinFd_ >= 0)
        close(stdinFd_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

bool PeerProcess::Start(const std::string& script, const std::vector<std::string>& args, std::string& error)
{
    int in[2];
    int out[2];
    // With O_CLOEXEC the child keeps only the copies made as descriptors 0 and 1. If it inherited
    // in[1], it would hold its own input open and never see end of file.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);

    const std::string path = std::string(FTP_PEER_DIR) + "/" + script;
    std::vector<std::string> argvText{"/usr/bin/python3", "-u", "-B", path};
    argvText.insert(argvText.end(), args.begin(), args.end());
    // These pointers lead into argvText, so that vector must be complete before they are taken and
    // must outlive the spawn call.
    std::vector<char*> argv;
    for (std::string& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. With out[1] still open here, a peer that died early would
    // not show up as end of file in the read loop.
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    if (rc != 0) {
        pid_ = -1;
        close(out[0]);
        error = "cannot start /usr/bin/python3";
        return false;
    }

    // The first line is the port; generous limit for a loaded machine.
    std::string line;
    // The limit applies to each wait, not to the whole loop. A time-out, an error or end of file
    // leaves the line as it is, for the port check to judge.
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        if (poll(&p, 1, 60000) <= 0)
            break;
        char buf[64];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // atoi stops at the line end, so "2121\n" gives 2121; an empty line or plain text gives 0,
    // which counts as failure. pid_ stays set then, so the destructor still ends the child.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
        error = "peer " + script + " did not report a port";
        return false;
    }
    return true;
}

bool RealServer::Start(std::string& error, bool tls, bool listOnly)
{
    std::vector<std::string> args{root_.path(), kUser, kPassword};
    if (tls) {
        args.push_back("--tls");
        args.push_back(certs_.path());
    }
    if (listOnly)
        args.push_back("--list-only");
    return peer_.Start("pyftpd_peer.py", args, error);
}

std::string RealServer::Url(const std::string& path) const
{
    return "ftp://127.0.0.1:" + std::to_string(peer_.port()) + "/" + path;
}

bool ScriptedServer::Start(const std::string& script, std::string& error)
{
    WriteFile(dir_ / "script.json", script);
    return peer_.Start("scripted_ftp_peer.py", {dir_ / "script.json", dir_ / "commands.log"}, error);
}

std::string ScriptedServer::Url(const std::string& path) const
{
    return "ftp://127.0.0.1:" + std::to_string(peer_.port()) + "/" + path;
}

std::vector<std::string> ScriptedServer::Commands() const
{
    std::vector<std::string> lines;
    // The log is read afresh on each call, so a later call also sees commands logged since.
    std::ifstream in(dir_ / "commands.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> ScriptedServer::Verbs(const std::vector<std::string>& wanted) const
{
    std::vector<std::string> out;
    for (const std::string& line : Commands()) {
        // Without a blank, find returns npos and the whole line is the verb; "RNFR a.txt" gives
        // "RNFR".
        const std::string verb = line.substr(0, line.find(' '));
        for (const std::string& w : wanted) {
            if (verb == w) {
                out.push_back(line);
                break;
            }
        }
    }
    return out;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool Exists(const std::string& path)
{
    // symlink_status does not follow links, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(path));
}

std::vector<std::string> ListFolder(const std::string& path)
{
    std::vector<std::string> names;
    // The order of the names is unspecified, and a folder that cannot be opened throws.
    for (const auto& e : fs::directory_iterator(path))
        names.push_back(e.path().filename().string());
    return names;
}

std::string Pattern(std::size_t n)
{
    std::string out(n, '\0');
    // The start value must not be zero, since shifts and xors would keep it zero. It is fixed, so
    // a shorter pattern is a prefix of a longer one.
    std::uint32_t x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}

} // namespace ftp_test
