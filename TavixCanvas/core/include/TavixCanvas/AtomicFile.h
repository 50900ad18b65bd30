// Writing a file so that a reader sees either the old content or the new one,
// never a mix: downloads, stores, the vault and settings files all go through it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "TavixCanvas/Export.h"

namespace TavixCanvas {

struct AtomicFileOptions {
    // Permission bits of a file that did not exist; the temporary file is created
    // with them from the start (O_EXCL), never widened and narrowed afterwards.
    mode_t newFileMode = 0644;
    // A replaced regular file keeps its own permission bits.
    bool keepExistingMode = true;
    // An existing device node, FIFO or socket is written in place: replacing it
    // by a regular file would destroy it (think of /dev/null).
    bool writeSpecialInPlace = true;
    // When the folder cannot hold a temporary file but the existing regular file
    // is writable, write that file in place rather than fail: the content is
    // gathered in an unnamed temporary file (TMPDIR, else /tmp) and copied over
    // the target by Commit, so an aborted write leaves the target as it was.
    // Stores whose files must never be seen half-written leave this off.
    bool inPlaceWhenFolderReadOnly = false;
    // fsync the file before the rename and the folder after it.
    bool sync = true;
};

// One file being written. Open, Write any number of times, then Commit; a writer
// destroyed or aborted before Commit leaves the target as it was (except in the
// in-place modes, where there is nothing to go back to).
class TAVIXCANVAS_API AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // False with a reason in error (and Errno()) when the target cannot be written:
    // it is a folder, its folder is missing or not writable, and so on.
    bool Open(const std::string& path, const AtomicFileOptions& options = {}, std::string* error = nullptr);
    // False once any write has failed (a full disk, a file-size limit); later writes
    // are ignored and Commit fails.
    bool Write(const void* data, std::size_t size);
    bool Write(std::string_view text) { return Write(text.data(), text.size()); }
    // Flushes, syncs, closes and renames over the target. False when any step fails;
    // the temporary file is then removed and the target is untouched.
    bool Commit(std::string* error = nullptr);
    // Drops what was written; the temporary file is removed.
    void Abort();

    bool IsOpen() const { return fd_ >= 0; }
    // True when the target is written directly (special file or read-only folder).
    bool InPlace() const { return inPlace_; }
    // errno of the first failure, 0 when none.
    int Errno() const { return errno_; }
    const std::string& TargetPath() const { return target_; }

private:
    void Fail(int err);
    bool CopySpoolOverTarget();

    int fd_ = -1;
    bool inPlace_ = false;
    bool spooled_ = false; // fd_ is the unnamed spool, copied over the target by Commit
    bool failed_ = false;
    int errno_ = 0;
    bool sync_ = true;
    std::string target_;
    std::string temp_;
};

// Whole-content form: Open, Write(content), Commit.
TAVIXCANVAS_API bool WriteFileAtomically(const std::string& path, std::string_view content,
                                         const AtomicFileOptions& options = {}, std::string* error = nullptr);

} // namespace TavixCanvas
