// What FAT and exFAT through FUSE refuse, refused by this process's own file
// system calls (a seccomp filter): renames without replacing and hard links.
// For tests of code that must cope with such file systems anywhere, and kill
// points within it. The filter stays for the life of the process: install it
// in a child (InChild, TempDir.h).
#pragma once

namespace tavix_test {

// Where a process that refuses as FAT does is killed: nowhere, at its first
// rename that may replace (between taking the final name and its rename), at
// its first link, or as a placeholder gets its time by name (just after the
// final name was taken).
enum class DieAt { Nowhere, PlainRename, Link, PlaceholderTime };

// Makes renames without replacing fail with EINVAL and hard links with EPERM
// in this process, and kills it where `die` says. False where the filter
// cannot be installed (not x86-64, no seccomp).
bool RefuseNoReplaceRenameAndLinks(DieAt die);

} // namespace tavix_test
