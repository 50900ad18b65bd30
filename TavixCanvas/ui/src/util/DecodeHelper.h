// The window's side of the decoding helper (TavixDecode): starting one with
// its limits, asking it, reading its answers within bounds, killing it.
#pragma once

#include "DecodeWire.h"
#include "TavixCanvas/MediaRead.h"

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

    // Gives its class's turn back (it goes on answering, as an animation's
    // frames do); at once when destroyed or given back.
    void EndTurn();

private:
    friend std::unique_ptr<Helper> Take(DecodeFor decodeFor, const std::string& path, std::string& error,
                                        const std::function<bool()>& cancelled);
    friend void KeepSpare(DecodeFor decodeFor);
    friend void GiveBack(std::unique_ptr<Helper> helper);
    Helper(pid_t pid, int socket) : pid_(pid), socket_(socket) { }
    bool ReadFully(void* data, std::size_t size, int* fd, const std::function<bool()>& cancelled,
                   std::chrono::steady_clock::time_point deadline, Got& got);

    pid_t pid_ = -1;
    int socket_ = -1;
    int status_ = -1; // once reaped
    DecodeFor class_ = DecodeFor::User;
    bool turn_ = false; // holds one of its class's turns
    std::string mount_; // whose turn it holds
};

// A helper of the class ready to ask about `path`, holding one of the turns of
// the class on `path`'s mount (a mount that stops answering holds its own
// turns only): a warm one, or a new one. Waits for a turn while all of that
// mount's are out, until `cancelled`: null then, `error` empty.
std::unique_ptr<Helper> Take(DecodeFor decodeFor, const std::string& path, std::string& error,
                             const std::function<bool()>& cancelled);
// Once a request is sent: a spare of the class is started if none waits.
void KeepSpare(DecodeFor decodeFor);
// Keeps a helper that answered for the next picture of its class.
void GiveBack(std::unique_ptr<Helper> helper);

// LoadPicture, refusing a picture of more than `mostPixels` stored (0: any)
// as soon as its size is told, before it is decoded ("too large to show").
LoadedPicture LoadPictureWithin(const std::string& path, int boxWidth, int boxHeight,
                                const std::function<bool()>& cancelled, std::uint64_t most, DecodeFor decodeFor,
                                std::uint64_t mostPixels, bool animate = false);

std::chrono::seconds DecodeTime();

} // namespace TavixCanvas::decode_helper
