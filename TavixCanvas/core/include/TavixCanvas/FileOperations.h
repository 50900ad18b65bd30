// What a file browser does to the disk: rename, new documents, paste (copy or
// move) with free names, and permanent removal. Paths are used exactly as
// given; nothing is run and nothing existing is ever overwritten. Moving to the
// desktop trash is in FileTrash.h (GIO).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TavixCanvas/Export.h"

namespace TavixCanvas {

struct FilerNewDocumentType {
    std::string typeName; // "Text": the document is named "New Text Document"
    std::string extension; // without the dot; may be empty
    std::string initialContent; // written into the new file
};

// Splits a name as a browser numbers copies: "a.txt" -> "a", ".txt";
// "archive.tar.gz" -> "archive.tar", ".gz"; ".profile" -> ".profile", "".
TAVIXCANVAS_API void SplitNameForNumbering(const std::string& name, std::string& stem, std::string& ext);
// folder/name when nothing is there, else the first free folder/"stem (N)ext"
// for N = 2, 3, ...
TAVIXCANVAS_API std::string FreeChildPath(const std::string& folder, const std::string& name);

// False with a reason for names a folder entry cannot have: empty, "." or "..",
// or containing '/' or a NUL byte.
TAVIXCANVAS_API bool IsValidEntryName(const std::string& name, std::string* error = nullptr);

// Renames the entry at `path` inside its folder. Refuses an invalid name and a
// name that is taken (never replaces). The same name succeeds without change.
TAVIXCANVAS_API bool RenameFileSystemEntry(const std::string& path, const std::string& newName,
                                           std::string* newPath = nullptr, std::string* error = nullptr);

// Renames `from` of the folder `fromDirFd` to `to` of the folder `toDirFd`
// without replacing anything at `to`. Where the file system cannot promise
// that (FAT and exFAT through FUSE, some network mounts), a hard link is made
// and `from` removed; where there are no links either, `to` is first taken
// exclusively by an empty placeholder that the rename then replaces, with a
// record in $XDG_STATE_HOME/tavix/placing written before, so that what a
// process killed halfway leaves is undone by the next such rename or paste
// into that folder. 0 or the error (EEXIST: `to` is taken); `why`, where
// given, gets a fuller reason when there is one (the state folder cannot hold
// the record).
TAVIXCANVAS_API int RenameWithoutReplacing(int fromDirFd, const std::string& from, int toDirFd, const std::string& to,
                                           std::string* why = nullptr);

// Creates "New <typeName> Document.<ext>" (numbered when taken) in `folder`
// with the initial content; on a failed write the new file is removed again.
TAVIXCANVAS_API bool CreateNewDocument(const std::string& folder, const FilerNewDocumentType& type,
                                       std::string* createdPath = nullptr, std::string* error = nullptr);

// One entry a file operation could not do: the path it concerns and why.
struct FileOperationFailure {
    std::string path;
    std::string reason; // "cannot copy: No space left on device", "socket: not copied", ...
};

struct PasteResult {
    std::vector<std::string> created; // destinations made, in source order
    std::vector<std::string> errors; // every failure, one message each
    std::vector<std::string> skippedSpecial; // special files not copied, one message naming each
    // Every entry of errors and skippedSpecial as path and reason, in the order
    // they happened: what a window lists for the user.
    std::vector<FileOperationFailure> failures;
    // What the user is told that is no failure: leftovers of stopped pastes
    // that could not be told from a user's copy of them, moved to the trash.
    std::vector<std::string> notices;
    std::size_t skipped = 0; // missing sources, cut into their own folder
    bool cancelled = false; // stopped by the cancel hook
};

// How far a paste has come; the totals are counted before copying starts.
struct FileOperationProgress {
    std::string current; // the source item just done
    std::int64_t itemsDone = 0;
    std::int64_t itemsTotal = 0;
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
};

// Hooks of a long operation, called on the thread that runs it.
struct FileOperationHooks {
    std::function<bool()> cancelled; // polled between items and between blocks of a file
    std::function<void(const FileOperationProgress&)> progress;
};

// Copies (or, with cut, moves) each source into `targetFolder` under its own
// name, numbered as FreeChildPath does when taken. A folder is never pasted into
// itself or below itself, also not through another path to the same folder (a
// bind mount, a link): the source is compared by device and inode with the
// target and every folder above it. A cut source already in the target is left
// alone.
//
// A copy keeps mode, access and modification times, extended attributes (and
// with them ACLs) where the file system allows, and the owner when run as root;
// holes of sparse files stay holes; names of one file (hard links) within the
// pasted set stay names of one file; links are copied as links, named pipes
// (and device nodes, as root) are made anew, sockets are skipped and named in
// skippedSpecial; the rest of a folder is copied whatever fails, and each
// failure is reported. Each item is built under a hidden temporary name
// (".tavix-part-...") in the target folder, marked as this program's (an
// extended attribute naming its inode, its birth and that name; where the file
// system keeps none or tells no birth, a record in
// $XDG_STATE_HOME/tavix/partial-items that survives a remount), and renamed
// to its free name only when whole, never replacing or merging into what
// appeared there meanwhile (where the file system can neither rename without
// replacing nor link, the free name is first taken by an empty placeholder
// that the rename replaces; one a killed paste left is finished by the next). Such a hidden item left by a copy that was killed
// is removed when a later paste goes into that folder, unless the process that
// made it still runs or another holds its flock; an item without the mark
// stays, whatever its name. Where the mark is a record naming no birth of the
// item (FAT, exFAT), a user's copy of the item would match it too: such an
// item goes to the trash of its file system instead, told in notices. A copy that fails in part keeps what was copied.
// Cancel stops at once: the item being copied leaves the target before the
// call returns where it can (renamed into $XDG_STATE_HOME/tavix/removing on
// the same file system, else into a hidden folder of ours beside the target
// folder, or in it where it is the top of its file system) and is removed in
// the background (WaitForFileCleanup); those done stay.
//
// A move across file systems is such a copy, and it either completes or
// leaves the source whole and nothing at the target: an item any part of
// which cannot be copied (or removed from the source afterwards, as far as can
// be told beforehand) is not moved, its copy is removed, and one failure names
// it and what kept it. Names of one file moved separately stay names of one
// file. Once the copy is whole, the source is removed as far as it can be;
// each entry that stays is a failure of its own.
TAVIXCANVAS_API PasteResult PasteFileSystemEntries(const std::vector<std::string>& sources,
                                                   const std::string& targetFolder, bool cut,
                                                   const FileOperationHooks& hooks = {});

// Waits up to `timeoutMs` (0: not at all) for the background removal of
// cancelled copies' partial items; true when none is left. A process that ends
// before then leaves the rest as hidden items that later pastes remove.
TAVIXCANVAS_API bool WaitForFileCleanup(int timeoutMs);

// Removes the files of `folder` (not below it) for which `isTemporary` holds,
// that no process holds an flock on and that were last modified at least
// `minAgeSeconds` ago: what writers killed before their rename left behind.
// Returns how many were removed.
TAVIXCANVAS_API std::size_t RemoveStaleTemporaryFiles(const std::string& folder,
                                                      const std::function<bool(const std::string&)>& isTemporary,
                                                      int minAgeSeconds);

struct DeleteResult {
    // Every entry that stays, with why; a folder that stays only because
    // something in it did is not listed itself.
    std::vector<FileOperationFailure> failures;
    bool cancelled = false; // stopped by the cancel check
    bool Whole() const { return failures.empty() && !cancelled; }
};

// Removes the entry and, for a folder, everything in it, without the trash.
// Symbolic links are removed, never followed. An entry that cannot be removed
// does not stop the rest: each is listed, and the folders above it stay. A
// missing `path` is a failure; an entry below it that vanished meanwhile is
// not. `cancelled` is checked between entries.
TAVIXCANVAS_API DeleteResult DeletePermanently(const std::string& path, const std::function<bool()>& cancelled = {});

// True when `path` is `folder` or lies below it, comparing whole components of
// the paths as written ("/a/bc" is not inside "/a/b").
TAVIXCANVAS_API bool IsSameOrInsideFolder(const std::string& path, const std::string& folder);

} // namespace TavixCanvas
