// The window's side of the decoding helper (TavixDecode): starting one with
// its limits, asking it, reading its answers within bounds, killing it.
#pragma once

#include "DecodeWire.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace TavixCanvas::decode_helper {

// One helper process; destroying it kills the process.
class Helper {
public:
    // A new helper, or null with `error` saying why.
    static std::unique_ptr<Helper> Start(std::string& error);
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool Ask(const decode_wire::Request& request, const std::string& path);

    struct Answer {
        decode_wire::Reply reply;
        std::string text;
        std::string options; // a Frame's text fields, "key\0value\0" each
        GdkPixbuf* pixbuf = nullptr; // a Frame's pixels (owned by the taker)
    };
    enum class Got { Answer, Cancelled, TimedOut, Ended };
    // The next reply, checked against the bounds; waits until `deadline`.
    Got Receive(Answer& answer, const std::function<bool()>& cancelled, std::chrono::steady_clock::time_point deadline);
    // Why the helper ended without an answer (after Receive said Ended):
    // a limit reached or a crash, named for the user.
    std::string EndReason(int storedWidth, int storedHeight);

    bool reused = false; // has answered before: an end at the first read may be its own retirement

private:
    Helper(pid_t pid, int socket) : pid_(pid), socket_(socket) { }
    bool ReadFully(void* data, std::size_t size, int* fd, const std::function<bool()>& cancelled,
                   std::chrono::steady_clock::time_point deadline, Got& got);

    pid_t pid_ = -1;
    int socket_ = -1;
    int status_ = -1; // once reaped
};

// A helper ready to use: a warm one, or a new one; a spare is started beside.
std::unique_ptr<Helper> Take(std::string& error);
// Keeps a helper that answered for the next picture.
void GiveBack(std::unique_ptr<Helper> helper);

std::chrono::seconds DecodeTime();

} // namespace TavixCanvas::decode_helper
