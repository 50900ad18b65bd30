// The atomic writer: whole replacement, kept modes, special files in place,
// failures that leave the old file.
#include "TavixCanvas/AtomicFile.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using tavix_test::ReadFile;
using tavix_test::TempDir;
using TavixCanvas::AtomicFileOptions;
using TavixCanvas::AtomicFileWriter;
using TavixCanvas::WriteFileAtomically;

namespace {

// Follows symbolic links and drops the file type bits. If stat fails, the zeroed struct makes the
// result 0 and the EXPECT marks the test as failed.
mode_t ModeOf(const std::string& path)
{
    struct stat st { };
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Used to find leftover temporary files. A folder that cannot be opened counts as 0, so a check
// for exactly one entry fails then as well.
int EntriesIn(const std::string& folder)
{
    int count = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                ++count;
        ::closedir(dir);
    }
    return count;
}

bool IsRoot()
{
    return ::geteuid() == 0;
}

} // namespace

TEST(AtomicFile, NewFileGetsItsModeFromTheStart)
{
    TempDir dir;
    // A fixed mask makes the result independent of the caller's. Under 022 a file created with the
    // common 0666 would end up as 0644, so 0600 has to come from the option.
    const mode_t old = ::umask(022);
    AtomicFileOptions options;
    options.newFileMode = 0600;
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(dir.File("a"), "hello", options, &error)) << error;
    ::umask(old);
    EXPECT_EQ(ReadFile(dir.File("a")).value_or(""), "hello");
    EXPECT_EQ(ModeOf(dir.File("a")), 0600u);
    EXPECT_EQ(EntriesIn(dir.Path()), 1) << "no temporary file left behind";
}

TEST(AtomicFile, ReplaceKeepsTheExistingMode)
{
    TempDir dir;
    // The old text is longer than the new one, so writing over it without cutting it off would
    // leave a visible tail.
    const std::string path = dir.Write("a", "old content that is longer");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(WriteFileAtomically(path, "new"));
    EXPECT_EQ(ReadFile(path).value_or(""), "new");
    EXPECT_EQ(ModeOf(path), 0640u);
}

TEST(AtomicFile, AbortAndDestructionLeaveTheOldFile)
{
    TempDir dir;
    const std::string path = dir.Write("a", "old");
    {
        // Commit is never called. Leaving the block destroys the writer, and that alone has to
        // discard the new content and remove the temporary file.
        AtomicFileWriter writer;
        ASSERT_TRUE(writer.Open(path));
        ASSERT_TRUE(writer.Write("half of the new"));
        EXPECT_EQ(ReadFile(path).value_or(""), "old") << "nothing visible before Commit";
    }
    EXPECT_EQ(ReadFile(path).value_or(""), "old");
    EXPECT_EQ(EntriesIn(dir.Path()), 1);
}

// Renaming a new file onto the link's own path would replace the link and leave the real file old.
// Both are checked, with lstat because stat would look at the target.
TEST(AtomicFile, SymbolicLinkIsWrittenThrough)
{
    TempDir dir;
    const std::string real = dir.Write("real", "old");
    const std::string link = dir.File("link");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    ASSERT_TRUE(WriteFileAtomically(link, "new"));
    struct stat st { };
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(ReadFile(real).value_or(""), "new");
}

TEST(AtomicFile, RefusesAFolderAndAMissingFolder)
{
    TempDir dir;
    std::string error;
    AtomicFileWriter writer;
    EXPECT_FALSE(writer.Open(dir.Path(), {}, &error));
    EXPECT_EQ(writer.Errno(), EISDIR);
    EXPECT_FALSE(error.empty());
    // The writer does not create missing parent folders; a caller that wants them has to make them
    // first.
    EXPECT_FALSE(WriteFileAtomically(dir.File("missing/a"), "x", {}, &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(AtomicFile, DeviceNodeIsWrittenInPlaceNotReplaced)
{
    // /dev/null must stay a character device after a write through the writer.
    AtomicFileWriter writer;
    // Renaming over this path would, with enough rights, put a regular file where the whole system
    // expects the device.
    ASSERT_TRUE(writer.Open("/dev/null"));
    EXPECT_TRUE(writer.InPlace());
    ASSERT_TRUE(writer.Write("discarded"));
    ASSERT_TRUE(writer.Commit());
    struct stat st { };
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(AtomicFile, NamedPipeIsWrittenInPlace)
{
    TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for writing waits until somebody has it open for reading, so without this
    // second process the write below would hang.
    const pid_t reader = ::fork();
    if (reader == 0) {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char buffer[64] = {};
        // A single read is enough, as five bytes written in one piece to a pipe arrive together.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::_exit(n == 5 && std::string(buffer, 5) == "hello" ? 0 : 1);
    }
    ASSERT_TRUE(WriteFileAtomically(fifo, "hello"));
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st { };
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(AtomicFile, ReadOnlyFolderFailsOrWritesInPlaceWhenAllowed)
{
    // Root ignores folder permissions, so the checks run in a child that has
    // dropped to an unprivileged user when the test runs as root.
    TempDir dir;
    const std::string path = dir.Write("a", "old");
    if (IsRoot()) {
        // The unprivileged user must own the file to be able to write to it in place. Only the
        // creation of new entries in the folder is meant to fail.
        ASSERT_EQ(::chown(dir.Path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Each exit code from 2 to 8 belongs to one step, so the status printed by the parent
        // tells which one failed.
        if (IsRoot() && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        std::string error;
        // With default options the writer must not fall back to writing in place by itself; it
        // fails and gives a reason.
        if (WriteFileAtomically(path, "new", {}, &error) || error.empty())
            ::_exit(3);
        if (ReadFile(path).value_or("") != "old")
            ::_exit(4);
        AtomicFileOptions inPlace;
        inPlace.inPlaceWhenFolderReadOnly = true;
        // An aborted in-place write leaves the old content whole.
        AtomicFileWriter aborted;
        if (!aborted.Open(path, inPlace, &error) || !aborted.Write("partial"))
            ::_exit(7);
        aborted.Abort();
        // For this to hold, bytes passed to Write must not have replaced the old content before
        // Commit.
        if (ReadFile(path).value_or("") != "old")
            ::_exit(8);
        if (!WriteFileAtomically(path, "new", inPlace, &error))
            ::_exit(5);
        ::_exit(ReadFile(path).value_or("") == "new" ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(dir.Path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(AtomicFile, FailedWriteKeepsTheOldFileAndReports)
{
    // A file-size limit makes the write fail part-way, as a full disk would.
    TempDir dir;
    const std::string path = dir.Write("a", "old");
    // The limit and the ignored signal apply to the child alone, so the rest of the test run can
    // still write files of any size.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 1000 bytes are written against a limit of 100. With SIGXFSZ ignored, the write that goes
        // past it returns an error instead of ending the process.
        rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool ok = WriteFileAtomically(path, std::string(1000, 'x'), {}, &error);
        ::_exit(!ok && !error.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(path).value_or(""), "old");
    // The failed attempt must also clear away its own temporary file.
    EXPECT_EQ(EntriesIn(dir.Path()), 1);
}
