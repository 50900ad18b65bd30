// What the hidden items of copies and their placements share: the records of
// the state folder, the names of hidden items and their owners, their marks.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/FileCopy.h"

namespace TavixCanvas::files_internal {

// Whether a name begins as the hidden names of items being built do.
bool HasPartPrefix(const std::string& name);
// Whether the process named in a hidden name may still be writing it: true
// for a live process of that pid and start time, and when it cannot be told.
bool PartOwnerMayRun(const std::string& name);
// The lines of a text.
std::vector<std::string> LinesOf(const std::string& text);
// A record's text; "" when it cannot be read. Anything but a regular file is
// skipped with a message naming `kind`: a named pipe would keep the paste
// waiting.
std::string ReadRecord(const std::string& path, const char* kind);
// Whether the folder at `path` is the folder `dirFd` is open on.
bool IsFolderOf(const std::string& path, int dirFd);
// Makes `path` and the folders above it that are missing (only ours: 0700).
bool MakeFolders(const std::string& path);
// Opens an item to take its flock without waiting. The descriptor when the
// lock is ours; -1 with `held` when someone holds it; -1 otherwise.
int TryLockItem(int dirFd, const std::string& name, const struct stat& st, bool& held);
// Whether the item `name` of the folder `dirFd`, of status `st` (`fd`: it
// opened, or -1), carries this program's mark; the mark in `mark`.
bool CarriesOurMark(int fd, int dirFd, const std::string& name, const struct stat& st, const std::string& stateFolder,
                    bool holding, PartMark& mark);
// The folder of records of hidden items, and our holding folder, in the
// state folder.
std::string RecordsFolder(const std::string& stateFolder);
std::string HoldingFolder(const std::string& stateFolder);
// The path of the folder `dirFd` is open on; "" when unknown.
std::string FolderPathOf(int dirFd);
// Drops the records of killed copies whose item is gone (removed by hand).
void PruneRecords(const std::string& stateFolder);

// Calls `visit` with each name of the folder `dirFd` but "." and "..", read
// first as a whole (the visit may change the folder).
template <typename Visit> void ForEachName(int dirFd, Visit&& visit)
{
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        if (name != "." && name != "..")
            visit(name);
    }
}

} // namespace TavixCanvas::files_internal
