// The MIME builder and parser against an independent peer, Python's email
// package (Debian's python3): each reads what the other writes.
#include "TavixNetMime.h"
#include "mime_test_util.h"
#include "tavix_test/TestValues.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Runs a Python script in a child process and compares how it and the library under test read and
// write the same messages. RunPeer does the process work: it writes the whole input, closes that
// pipe, collects the output up to its end and then waits for the exit status. PeerParse uses it to
// turn a raw message into JSON, while two tests call it directly to have a message built from a
// JSON description. Attachment bytes cross over as Base64, since JSON strings hold text. The
// interpreter path is fixed, and MIME_PEER_SCRIPT must be defined by the build.
extern char** environ;

namespace {

using json = nlohmann::json;

// Runs the peer script in `mode` with `input` on its standard input and
// returns its standard output; fails the test when it does not exit with 0.
std::string RunPeer(const std::string& mode, const std::string& input)
{
    // In each pair index 0 is the read end and index 1 the write end.
    int in[2], out[2];
    // Close-on-exec keeps the parent's ends out of the child. If the child inherited in[1], it
    // would hold its own input open and never see the end of it.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made as descriptors 0 and 1 do not carry the close-on-exec flag, so these two
    // stay open in the new program.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string python = "/usr/bin/python3";
    const std::string script = MIME_PEER_SCRIPT;
    // The argument array wants non-const pointers, though the strings are not modified. They point
    // into named strings that live past the spawn call, and the array must end with a null
    // pointer.
    char* argv[] = {const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                    const_cast<char*>(mode.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up the child's ends. While it held out[1] open, the read loop below
    // would never reach the end of the output.
    close(in[0]);
    close(out[1]);
    std::size_t written = 0;
    // One write may take fewer bytes than asked, so the loop goes on from the count reached. All
    // input is sent before any output is read, so the script has to read its input before it
    // prints more than a pipe can hold.
    while (spawned == 0 && written < input.size()) {
        const ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    // Closing the write end is what tells the script that its input is complete.
    close(in[1]);
    std::string output;
    char buffer[65536];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    // The pid is valid only after a successful spawn, so only then is there a child to wait for.
    // The check below tests spawned first and does not look at the status otherwise.
    int status = -1;
    if (spawned == 0)
        waitpid(pid, &status, 0);
    EXPECT_TRUE(spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "python peer failed in " << mode;
    return output;
}

json PeerParse(const std::string& raw)
{
    const std::string text = RunPeer("parse", raw);
    // Empty output would make the JSON parser throw. An empty object stands in for it, and callers
    // notice the missing keys.
    return json::parse(text.empty() ? "{}" : text);
}

std::string Base64(const TavixNetBytes& bytes)
{
    std::string text = TavixNet_Base64Encode(bytes, false);
    return text;
}

using tavix_test::Bytes;

using mime_test::Repeat;

// What we build, the peer reads: folded long subjects and address lists,
// file names of any length and script, without a defect; every line within
// 78 octets.
TEST(MimePeer, PeerReadsWhatWeBuild)
{
    const struct {
        const char* what;
        std::string subject;
        std::string fileName;
    } cases[] = {
        {"short ASCII", "report", "data.bin"},
        {"long ASCII", Repeat("quarterly report ", 40) + "end", "with space & (parens).txt"},
        {"long non-ASCII",
         Repeat("Gr\xC3\xBC\xC3\x9F"
                "e aus K\xC3\xB6ln, ",
                60) +
             "Ende",
         "r\xC3\xA9sum\xC3\xA9-" + Repeat("\xC3\xBC", 80) + ".pdf"},
        {"CJK and emoji", Repeat("\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80", 50), Repeat("\xE6\x97\xA5", 40) + ".doc"},
        {"quotes and encoded-word look-alikes", "=?UTF-8?Q?not_a_word?= \"quoted\"", "say \"hi\" =?x?.txt"},
        {"long plain file name", "x", Repeat("long-name-", 20) + ".txt"},
    };
    for (const auto& c : cases) {
        TavixNetMimeBuildInput in;
        in.from = "Sender <s@x.org>";
        in.to = {"\"Doe, John\" <j@x.org>", "b@y.org"};
        // Twelve addresses of some 32 characters each come to far more than one line of 78, so the
        // Cc field has to be folded.
        for (int i = 0; i < 12; ++i)
            in.cc.push_back("Person Number " + std::to_string(i) + " <p" + std::to_string(i) + "@example.org>");
        in.subject = c.subject;
        in.bodyText = "body";
        // Both attachments carry the same file name, so its encoding is checked for each of them.
        in.attachments.push_back({c.fileName, "application/pdf", Bytes("PDF bytes"), false, ""});
        in.attachments.push_back({c.fileName, "image/png", Bytes("PNG"), true, "logo"});
        const std::string raw = TavixNet_MimeBuild(in);

        const json peer = PeerParse(raw);
        // The test must stop here when the key is missing, because operator[] on a const JSON
        // object requires the key to exist.
        ASSERT_TRUE(peer.contains("subject")) << c.what;
        EXPECT_EQ(peer["subject"], c.subject) << c.what;
        EXPECT_EQ(peer["defects"], json::array()) << c.what;
        EXPECT_LE(peer["longest_line"].get<int>(), 78) << c.what;
        ASSERT_EQ(peer["to"].size(), 2u) << c.what;
        // The peer splits an address into name and mailbox and removes the quotes, whereas our own
        // parser keeps the text as written, which is why msg.to is compared with in.to further
        // down.
        EXPECT_EQ(peer["to"][0], json::array({"Doe, John", "j@x.org"})) << c.what;
        EXPECT_EQ(peer["cc"].size(), 12u) << c.what;
        // The body text is part 0, and the attachments follow in the order they were added.
        ASSERT_EQ(peer["parts"].size(), 3u) << c.what;
        EXPECT_EQ(peer["parts"][1]["filename"], c.fileName) << c.what;
        EXPECT_EQ(peer["parts"][2]["filename"], c.fileName) << c.what;
        EXPECT_EQ(peer["parts"][1]["data"], Base64(Bytes("PDF bytes"))) << c.what;

        // And we read it back the same.
        TavixNetMimeMessage msg;
        ASSERT_TRUE(TavixNet_MimeParse(raw, msg));
        EXPECT_EQ(msg.subject, c.subject) << c.what;
        EXPECT_EQ(msg.to, in.to) << c.what;
        EXPECT_EQ(msg.cc, in.cc) << c.what;
        ASSERT_EQ(msg.root.children.size(), 3u) << c.what;
        EXPECT_EQ(msg.root.children[1].filename, c.fileName) << c.what;
        EXPECT_EQ(msg.root.children[2].filename, c.fileName) << c.what;
    }
}

// What the peer builds, we read: quoted display names with commas, RFC 2231
// file names (continuations, percent escapes, charset) and folded words.
TEST(MimePeer, WeReadWhatThePeerBuilds)
{
    // The 70 two-byte letters become 420 characters once percent-escaped, too long for one line,
    // which makes the peer split the name into continuations.
    const std::string longName = "r\xC3\xA9sum\xC3\xA9-" + Repeat("\xC3\xBC", 70) + ".pdf";
    // In such a brace list, pairs that start with a string become an object and other lists become
    // an array. The attachments therefore need one more level of braces than the fields around
    // them.
    const json spec = {
        {"from", "a@x.org"},
        {"to", "\"Doe, John\" <j@x.org>, b@y.org"},
        {"cc", "\"Last, First\" <f@z.org>"},
        {"subject",
         Repeat("Gr\xC3\xBC\xC3\x9F"
                "e ",
                30) +
             "!"},
        {"body", "hello"},
        {"attachments",
         {{{"filename", "r\xC3\xA9sum\xC3\xA9.png"}, {"type", "image/png"}, {"data", Base64(Bytes("png"))}},
          {{"filename", longName}, {"type", "application/pdf"}, {"data", Base64(Bytes("pdf"))}}}},
    };
    const std::string raw = RunPeer("build", spec.dump());
    // Guards the purpose of the test: without continuations in the input, the long name would not
    // exercise the code that joins them.
    ASSERT_NE(raw.find("filename*0*="), std::string::npos) << "the peer wrote no continuations:\n" << raw;

    TavixNetMimeMessage msg;
    ASSERT_TRUE(TavixNet_MimeParse(raw, msg));
    EXPECT_EQ(msg.to, (std::vector<std::string>{"\"Doe, John\" <j@x.org>", "b@y.org"}));
    EXPECT_EQ(msg.cc, std::vector<std::string>{"\"Last, First\" <f@z.org>"});
    EXPECT_EQ(msg.subject, spec["subject"].get<std::string>());
    std::vector<TavixNetMimeAttachmentView> views;
    TavixNet_MimeCollectAttachments(msg, views, false);
    // The body text "hello" is not among the views, only the two attachments are.
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].filename, "r\xC3\xA9sum\xC3\xA9.png");
    EXPECT_EQ(views[0].data, Bytes("png"));
    EXPECT_EQ(views[1].filename, longName);
    EXPECT_EQ(views[1].data, Bytes("pdf"));
}

// A message cut off before its closing delimiter: both readers keep the last
// part, the attachment, with the same bytes.
TEST(MimePeer, CutOffMessageKeepsItsLastPart)
{
    const json spec = {
        {"from", "a@x.org"},
        {"to", "b@y.org"},
        {"subject", "cut"},
        {"body", "see attached"},
        {"attachments",
         {{{"filename", "doc.pdf"}, {"type", "application/pdf"}, {"data", Base64(Bytes("%PDF-1.4 data"))}}}},
    };
    std::string raw = RunPeer("build", spec.dump());
    // The last line starting with "--" is the closing delimiter. The Base64 text of the attachment
    // has no '-', so the search cannot stop inside it.
    const std::size_t closing = raw.rfind("\r\n--");
    ASSERT_NE(closing, std::string::npos);
    raw.resize(closing + 2); // the last part ends with its line end, no delimiter follows

    const json peer = PeerParse(raw);
    ASSERT_EQ(peer["parts"].size(), 2u);
    EXPECT_EQ(peer["parts"][1]["data"], Base64(Bytes("%PDF-1.4 data")));

    TavixNetMimeMessage msg;
    ASSERT_TRUE(TavixNet_MimeParse(raw, msg));
    std::vector<TavixNetMimeAttachmentView> views;
    TavixNet_MimeCollectAttachments(msg, views, false);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].filename, "doc.pdf");
    EXPECT_EQ(views[0].data, Bytes("%PDF-1.4 data"));
}

} // namespace
