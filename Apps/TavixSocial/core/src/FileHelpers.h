// File helpers of the social core: owner-only folders, whole-file reads, advisory
// lock files and random bytes.
#pragma once

#include <string>

namespace TavixSocial::core_internal {

std::string ErrnoText(int err);

// Creates the folder and its missing parents, each with `mode`; an existing
// folder is left as it is. False with a reason when the folder is not there
// afterwards.
bool MakeDirectories(const std::string& path, unsigned mode, std::string& error);

enum class ReadStatus { Ok, Missing, Failed };
// Reads a whole file. Missing: it does not exist (ENOENT). Failed: it exists but
// cannot be read (error says why).
ReadStatus ReadWholeFile(const std::string& path, std::string& content, std::string& error);

// An advisory lock (flock) on a lock file, created owner-only when missing;
// released when the object goes.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits for the lock. False with a reason when the file cannot be opened.
    bool Lock(const std::string& path, std::string& error);
    // Takes the lock only when nobody holds it. False when it is held elsewhere
    // (busy set) or the file cannot be opened (busy clear, error set).
    bool TryLock(const std::string& path, bool& busy, std::string& error);
    void Unlock();
    // errno of the last failed open.
    int OpenErrno() const { return openErrno_; }

private:
    bool OpenFile(const std::string& path, std::string& error);

    int fd_ = -1;
    int openErrno_ = 0;
};

// Cryptographically secure random bytes (getrandom, else OpenSSL).
bool RandomBytes(unsigned char* out, std::size_t count);
// 32 hexadecimal digits of such bytes; empty when there are none.
std::string RandomHexKey();

} // namespace TavixSocial::core_internal
