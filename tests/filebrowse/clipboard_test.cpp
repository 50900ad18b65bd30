// The clipboard of file lists against another program on the same display.
#include "BrowseTestUtil.h"

#include "TavixCanvas/Clipboard.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#ifndef TAVIX_CLIPBOARD_PEER
#error "TAVIX_CLIPBOARD_PEER names the peer program"
#endif

namespace {

using namespace browse_test;
using tavix_test::TempDir;

// Runs a second GTK program against our clipboard in both directions: first we own the file list
// and it reads, then it owns the list and we read. A Peer record holds the child's pid, our ends
// of its stdin and stdout pipes and, once it is reaped, its wait status. StartPeer spawns it, a
// wait loop polls Finished while our main loop runs, and ReadAll and Section take the printed
// output apart. The last test needs no peer and checks the text encodings directly.
struct Peer {
    GPid pid = 0;
    int in = -1;
    int out = -1;
    bool exited = false;
    int status = 0;
};

// Starts the peer with these arguments (no shell); our loop keeps serving the
// clipboard while it runs.
Peer StartPeer(const std::vector<std::string>& args)
{
    // The argument pointers borrow from args, so args must stay alive and unchanged until the
    // spawn call returns. The null pushed last ends the list.
    std::vector<gchar*> argv = {const_cast<gchar*>(TAVIX_CLIPBOARD_PEER)};
    for (const std::string& a : args) {
        argv.push_back(const_cast<gchar*>(a.c_str()));
    }
    argv.push_back(nullptr);
    Peer peer;
    GError* error = nullptr;
    // DO_NOT_REAP_CHILD leaves the exit status for waitpid in Finished; otherwise GLib would reap
    // the child and the status would be lost. Both pipe ends belong to the caller, who closes
    // them.
    const gboolean started = g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                                      nullptr, &peer.pid, &peer.in, &peer.out, nullptr, &error);
    EXPECT_TRUE(started) << (error ? error->message : "");
    if (error) {
        g_error_free(error);
    }
    return peer;
}

bool Finished(Peer& peer)
{
    // WNOHANG keeps the poll from blocking our main loop, which has to go on answering the peer's
    // clipboard requests. Once reaped, the pid is no longer ours, so the flag prevents a second
    // waitpid.
    if (!peer.exited && waitpid(peer.pid, &peer.status, WNOHANG) == peer.pid) {
        peer.exited = true;
    }
    return peer.exited;
}

std::string ReadAll(int fd)
{
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    // Blocks until the write end is closed, so the caller reads only after the peer has ended.
    // Until then the output has to fit into the pipe's buffer.
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string Section(const std::string& text, const std::string& target)
{
    const std::string head = "== " + target + "\n";
    const std::size_t start = text.find(head);
    if (start == std::string::npos) {
        return {};
    }
    // The newline before the end marker is printed by the peer and is not data. A list ending in
    // "\r\n" therefore keeps those two characters, and an empty target gives an empty string.
    const std::size_t end = text.find("\n== end", start);
    return text.substr(start + head.size(), end - start - head.size());
}

std::string UriOf(const std::string& path)
{
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri;
    g_free(uri);
    return out;
}

} // namespace

TEST(Clipboard, AnotherProgramReadsTheFilesWeCut)
{
    tavix_test_ui::App();
    TempDir dir;
    const std::string a = dir.Write("report 1.txt", "a");
    const std::string b = dir.Write("\xC3\xA4pfel.png", "b");
    T::TavixCanvasClipboard* clipboard = T::GetClipboard();
    ASSERT_NE(clipboard, nullptr);
    ASSERT_TRUE(clipboard->SetFiles({a, b}, true));

    Peer peer = StartPeer({"read"});
    close(peer.in);
    // The bound covers the peer's whole life: a sanitized GTK program's start,
    // two round trips with our loop and its leak check at exit, which alone
    // take 5-8 s on a machine with a busy process per core.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return Finished(peer); }, std::chrono::seconds(60)))
        << "the reading program did not end";
    EXPECT_TRUE(WIFEXITED(peer.status) && WEXITSTATUS(peer.status) == 0);
    const std::string output = ReadAll(peer.out);
    close(peer.out);
    EXPECT_EQ(Section(output, "x-special/gnome-copied-files"), "cut\n" + UriOf(a) + "\n" + UriOf(b));
    // Here each URI is closed by "\r\n", the last one too, while the form above has "\n" only
    // between its lines.
    EXPECT_EQ(Section(output, "text/uri-list"), UriOf(a) + "\r\n" + UriOf(b) + "\r\n");

    // Our own reading gives the same back.
    std::vector<std::string> files;
    bool cut = false;
    ASSERT_TRUE(clipboard->GetFiles(files, cut));
    EXPECT_TRUE(cut);
    EXPECT_EQ(files, (std::vector<std::string>{a, b}));
}

TEST(Clipboard, WeReadTheFilesAnotherProgramCopiedOrCut)
{
    tavix_test_ui::App();
    TempDir dir;
    const std::string a = dir.Write("one.txt", "1");
    const std::string b = dir.Write("two words.txt", "2");
    T::TavixCanvasClipboard* clipboard = T::GetClipboard();
    for (const std::string mode : {"cut", "copy"}) {
        Peer peer = StartPeer({"write", mode, UriOf(a), UriOf(b)});
        // Wait for "ready" while our loop runs.
        std::string line;
        char c = 0;
        // Reads byte by byte and stops at the "y" of "ready", or at end of file if the peer gave
        // up early; the check below then fails.
        while (line != "ready" && read(peer.out, &c, 1) == 1) {
            line = c == '\n' ? line : line + c;
        }
        ASSERT_EQ(line, "ready");
        std::vector<std::string> files;
        // Starts as the opposite of the expected value, so the check passes only if GetFiles
        // really sets it.
        bool cut = mode != "cut";
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return clipboard->GetFiles(files, cut); }, std::chrono::seconds(10)));
        EXPECT_EQ(files, (std::vector<std::string>{a, b})) << mode;
        EXPECT_EQ(cut, mode == "cut");
        close(peer.in); // the peer ends
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return Finished(peer); }, std::chrono::seconds(10)));
        close(peer.out);
        // Its end is clean: the leak checker found nothing (it fails the exit).
        EXPECT_TRUE(WIFEXITED(peer.status) && WEXITSTATUS(peer.status) == 0) << mode << ": status " << peer.status;
    }
}

TEST(Clipboard, TextFormsRoundTrip)
{
    std::vector<std::string> files;
    bool cut = false;
    // Both line endings are accepted, "%20" becomes a space, and the http line is dropped because
    // it names no local file.
    EXPECT_TRUE(T::DecodeCopiedFiles("copy\nfile:///tmp/a%20b\r\nhttp://example.invalid/x\nfile:///tmp/c", files, cut));
    EXPECT_FALSE(cut);
    EXPECT_EQ(files, (std::vector<std::string>{"/tmp/a b", "/tmp/c"}));
    // An unknown first word is refused, and so is a known one without files.
    EXPECT_FALSE(T::DecodeCopiedFiles("move\nfile:///tmp/a", files, cut));
    EXPECT_FALSE(T::DecodeCopiedFiles("cut\n", files, cut));
    EXPECT_EQ(T::DecodeUriList("# comment\r\nfile:///x/%C3%A4\r\n\r\n"), std::vector<std::string>{"/x/\xC3\xA4"});
    EXPECT_EQ(T::EncodeCopiedFiles({"/a/b c"}, true), "cut\nfile:///a/b%20c");
}
