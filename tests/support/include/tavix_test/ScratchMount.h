// A file system of a test's own, mounted on a fresh folder as root: a tmpfs,
// a ramfs (no extended attributes), or an image on a loop device (ext4
// through the kernel, exFAT through FUSE: no no-replace rename, no hard
// links, no extended attributes, inode numbers new at each mount; NTFS through
// ntfs-3g, where its tools are installed). It is
// unmounted and its loop device freed when the object goes, however the case
// ends.
#pragma once

#include <string>

namespace tavix_test {

class ScratchMount {
public:
    enum class Kind { Tmpfs, Ramfs, Ext4Image, ExfatFuse, NtfsFuse };

    // Mounts a file system of `kind` on `folder` (made if missing; an image
    // of `megabytes` lies beside it).
    ScratchMount(Kind kind, const std::string& folder, int megabytes = 64);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    // "" once mounted, else why it could not be (for GTEST_SKIP).
    const std::string& WhyNot() const { return whyNot_; }
    const std::string& Path() const { return folder_; }
    // Unmounts the image, as a stick plugged out, and mounts it again on the
    // same folder, as the stick plugged in; "" or what failed.
    std::string PlugOut();
    std::string PlugIn();

private:
    std::string Mount();
    void Unmount();

    Kind kind_;
    std::string folder_;
    std::string image_;
    std::string loop_; // the loop device's path; "" without one
    int loopFd_ = -1; // held open so the device stays ours between mounts
    bool mounted_ = false;
    std::string whyNot_;
};

} // namespace tavix_test
