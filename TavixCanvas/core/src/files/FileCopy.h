// The copy behind paste: items are built under a hidden temporary name in the
// destination folder and renamed to their free name only when whole.
#pragma once

#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TavixCanvas/FileOperations.h"

namespace TavixCanvas::files_internal {

// Adds one failure to the result: its message to errors, path and reason to
// failures.
void AddFailure(PasteResult& result, const std::string& path, const std::string& message, const std::string& reason);

// How a hidden item was marked as this program's: by an extended attribute on
// the item bound to its inode, birth and name, or (where the file system keeps
// none or tells no birth, and for links and special files) by a record file of
// our own, named as the item, that holds what survives a remount: the folder,
// the file system and the item's birth where it has one.
struct PartMark {
    bool attribute = false;
    std::string record; // its path; "" when none
    // A record that names no birth: a copy of the item restored under its
    // name matches it too.
    bool weak = false;
};

class TreeCopier {
public:
    TreeCopier(const FileOperationHooks& hooks, PasteResult& result);
    ~TreeCopier();
    TreeCopier(const TreeCopier&) = delete;
    TreeCopier& operator=(const TreeCopier&) = delete;

    // The folder pasted into.
    void SetTarget(const struct stat& target) { target_ = {target.st_dev, target.st_ino}; }
    // Counts what copying `source` will go through (items and bytes) into the
    // progress totals; true when the target folder is `source` or lies in it.
    bool Count(const std::string& source);
    // What would keep `source` from moving whole to another file system:
    // entries that cannot be read, made anew or removed from the source.
    std::vector<FileOperationFailure> MoveProblems(const std::string& source);
    // Adds items that move without copying (a rename) to the totals.
    void CountMoved(std::size_t items) { progress_.itemsTotal += static_cast<std::int64_t>(items); }
    void MovedOne(const std::string& source);
    // A name of a source file was removed by the move: a further name of the
    // same file, given later, still becomes a link to its copy.
    void SourceNameRemoved(const struct stat& st);

    // Copies `source` into `folder` under the first free name for `name`.
    // Returns the path made ("" when nothing was made); `whole` tells whether
    // every part of it was copied. With `forMove`, an item that is not whole
    // is not kept: the copy stops at its first failure and goes.
    std::string CopyInto(const std::string& source, const std::string& folder, const std::string& name, bool forMove,
                         bool& whole);

    bool Cancelled();

private:
    using Inode = std::pair<dev_t, ino_t>;
    struct LinkedName {
        std::size_t top; // index into tops_
        std::string rel; // below that item ("" for the item itself)
        nlink_t names = 0; // the source's names when it was copied
        nlink_t removed = 0; // of those, removed by this move
    };

    bool Stopped() { return Cancelled() || (forMove_ && !itemWhole_); }
    void FindMoveProblems(const std::string& path, const struct stat& st, std::vector<FileOperationFailure>& problems);
    bool MayRemove(const struct stat& folder, const struct stat& entry) const;
    bool CopyItem(const std::string& src, const struct stat& st, int destDirFd, const std::string& destName,
                  const std::string& destPath);
    bool CopyFolderContents(const std::string& src, int destFd, const std::string& destPath);
    bool CopyRegular(const std::string& src, const struct stat& st, int destDirFd, const std::string& destName,
                     const std::string& destPath);
    bool CopyData(int in, int out, const std::string& src, const struct stat& st);
    // Copies `length` bytes (-1: up to the end) from `offset` of in to the same
    // offset of out. 1: done; 0: failed (reported); -1: stopped.
    int CopyRange(int in, int out, const std::string& src, off_t offset, off_t length);
    // A sparse file extent by extent; false when the file system cannot tell
    // data from holes (nothing is written then), else sets `ok`.
    bool CopyExtents(int in, int out, const std::string& src, off_t size, bool& ok);
    // A further name of a file already copied in this paste becomes a link to
    // that copy; false when there is none (or linking fails): copy it then.
    bool LinkToEarlierCopy(const struct stat& st, int destDirFd, const std::string& destName);
    void RememberCopy(const struct stat& st, const std::string& destPath);
    bool IsTopItem(int destDirFd, const std::string& destName) const
    {
        return destDirFd == topDirFd_ && destName == topName_;
    }
    // Takes the top item's flock through `fd` (-1: links and special files,
    // which take none) and marks it as ours.
    void ClaimTopItem(int fd);
    // Owner (as root), permissions, extended attributes, then times, through
    // an open file (`srcFd` -1: attributes read by path) or by name.
    void KeepMetadata(const std::string& src, const struct stat& st, int fd, int srcFd);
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
    bool forMove_ = false;
    bool root_ = false;
    std::int64_t reportedBytes_ = 0;
    std::vector<char> buffer_;
    // The top item being built: its folder, hidden name and the descriptor
    // whose flock tells other processes it is being written.
    int topDirFd_ = -1;
    std::string topFolder_;
    std::string topName_;
    int topLockFd_ = -1;
    PartMark topMark_;
    const std::string stateFolder_; // where marks kept apart and items being removed go
    std::vector<std::string> tops_; // each top item's path as it is now ("" once gone)
    std::map<Inode, LinkedName> links_; // files of several names, by their first copy
    std::set<Inode> countedLinks_;
    Inode target_{};
    std::set<Inode> madeFolders_; // a source folder among them is the copy itself
    std::set<std::string> sweptFolders_; // cleared of abandoned hidden items
};

// Removes `name` of the folder `dirFd` and everything below it without
// following links, going on past what cannot be removed. Large trees are
// removed by several threads: unlinking is what takes the time, and on a disk
// that discards freed blocks each unlink waits for the device.
void RemoveTreeAt(int dirFd, const std::string& name);

// ".tavix-part-<pid>.<start>.<unique>-<name>": the hidden name of an item
// being built in the folder `dirFd`, naming the process that builds it. The
// name is cut, at a whole character, to what the folder's file system takes
// (in its own units) and to what the state folder takes for its record.
std::string PartName(const std::string& name, int dirFd = -1);

// The folder of this user's state of file operations ($XDG_STATE_HOME/tavix,
// or ~/.local/state/tavix); "" when there is no home. Read from the
// environment, so only on the thread that starts an operation.
std::string FileStateFolder();
// Marks the hidden item `name` of the folder `dirFd` (at `folder`) as being
// built by this program; `fd` is the item opened (-1 for links and special
// files).
PartMark MarkPart(int dirFd, const std::string& folder, const std::string& name, int fd,
                  const std::string& stateFolder);
// The item was renamed to its final name (`fd` -1: no descriptor of it): its
// mark goes, where it can.
void UnmarkPart(PartMark& mark, int fd);
// Hands `name` in the folder `dirFd` to the background remover, which owns the
// two descriptors and the mark's record from then on (`lockFd` may be -1).
// The item leaves the folder at once where it can: it is renamed into a
// folder of our own on the same file system and removed there.
// On another file system it goes into a hidden folder of ours made beside
// `folder` (the path of `dirFd`), or in it at the top of a file system,
// removed with it; where there is none, it is removed where it is.
void RemoveInBackground(int dirFd, const std::string& folder, const std::string& name, int lockFd, const PartMark& mark,
                        const std::string& stateFolder);
// Removes (in the background) the hidden items in the folder (`dirFd`, at
// `folder`) that were left by copies no longer running and that this program
// can prove it made: they carry its mark, their process is gone and no one
// holds their flock. Those whose mark a copy of them would match too (a record
// without the item's birth) go to the trash of their file system instead, each
// told in `notices`. First it finishes their placements left halfway.
void RemoveAbandonedParts(int dirFd, const std::string& folder, const std::string& stateFolder,
                          std::vector<std::string>& notices);
// Finishes the placements killed processes left halfway in the folder `dirFd`
// and drops their records.
void FinishPlacements(int dirFd, const std::string& stateFolder);
// Renames `from` of the folder `fromDirFd` to `to` of the folder `dirFd` (at
// `folder`) without replacing anything there: see RenameWithoutReplacing.
// `copy`: `from` is a whole hidden copy of ours, which the next paste places
// should this process be killed halfway (else the item is the user's, and
// stays under the name it had). 0 or the error (EEXIST: the name is taken),
// with a fuller reason in `why` where there is one.
int PlaceWithoutReplacing(int fromDirFd, const std::string& from, int dirFd, const std::string& folder,
                          const std::string& to, bool copy, const std::string& stateFolder, std::string* why);
// Renames `from` of the folder `fromDirFd` to `to` in the folder `dirFd` (at
// `folder`) where the file system can neither rename without replacing nor
// link: `to` is taken first exclusively by an empty placeholder (a file, or a
// folder for `isFolder`), which the rename then replaces. A record in the
// state folder lets the next paste here finish what a killed process left
// halfway: the hidden copy (`copy`) takes its place, or the placeholder goes.
// 0 or the error (EEXIST: the name is taken).
int PlaceByPlaceholder(int fromDirFd, const std::string& from, int dirFd, const std::string& folder,
                       const std::string& to, bool isFolder, bool copy, const std::string& stateFolder,
                       std::string* why);
// Moves the hidden item `name` of the folder `dirFd` (at `folder`) into the
// trash of its file system, as the desktop's trash keeps it; the path it got,
// or "" when it stays where it is.
std::string TrashLeftover(int dirFd, const std::string& folder, const std::string& name,
                          const std::string& stateFolder);
// The mark's attribute, which a copy never takes from its source.
bool IsPartMarkAttribute(const std::string& name);

} // namespace TavixCanvas::files_internal
