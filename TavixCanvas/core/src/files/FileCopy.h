// The copy behind paste: items are built under a hidden temporary name in the
// destination folder and renamed to their free name only when whole.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "TavixCanvas/FileOperations.h"

namespace TavixCanvas::files_internal {

class TreeCopier {
public:
    TreeCopier(const FileOperationHooks& hooks, PasteResult& result);

    // Counts what copying `source` will go through (items and bytes) into the
    // progress totals.
    void Count(const std::string& source);
    // Adds items that move without copying (a rename) to the totals.
    void CountMoved(std::size_t items) { progress_.itemsTotal += static_cast<std::int64_t>(items); }
    void MovedOne(const std::string& source);

    // Copies `source` into `folder` under the first free name for `name`.
    // Returns the path made ("" when nothing was made); `whole` tells whether
    // every part of it was copied.
    std::string CopyInto(const std::string& source, const std::string& folder, const std::string& name, bool& whole);

    bool Cancelled();

private:
    bool CopyItem(const std::string& src, const struct stat& st, int destDirFd, const std::string& destName,
                  const std::string& destPath);
    bool CopyFolderContents(const std::string& src, int destFd, const std::string& destPath);
    bool CopyRegular(const std::string& src, const struct stat& st, int destDirFd, const std::string& destName,
                     const std::string& destPath);
    bool CopyData(int in, int out, const std::string& src);
    // Owner (as root), permissions, extended attributes, then times, through
    // an open file (`srcFd` -1: attributes read by path) or by name.
    void KeepMetadata(const std::string& src, const struct stat& st, int fd, int srcFd, const std::string& destPath);
    void KeepMetadataAt(const std::string& src, const struct stat& st, int destDirFd, const std::string& destName,
                        const std::string& destPath);
    void Fail(const std::string& path, const std::string& what, int err);
    void Skip(const std::string& path, const char* kind);
    void ItemDone(const std::string& path);
    void Report(bool force);

    const FileOperationHooks& hooks_;
    PasteResult& result_;
    FileOperationProgress progress_;
    bool cancelled_ = false;
    bool itemWhole_ = true;
    bool root_ = false;
    std::int64_t reportedBytes_ = 0;
    std::vector<char> buffer_;
};

// Removes a path and everything below it without following links.
void RemoveTree(const std::string& path);

} // namespace TavixCanvas::files_internal
