// The refusals of FAT and exFAT as a seccomp filter of this process.
#include "tavix_test/FileSystemRefusals.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tavix_test {

// Returns true once the filter is in place. It cannot be removed again, and it holds for the
// calling thread and for the threads and children started from it later, so it must be installed
// before the threads it should cover.
bool RefuseNoReplaceRenameAndLinks(DieAt die)
{
#if defined(__x86_64__)
    const __u32 plain = die == DieAt::PlainRename ? SECCOMP_RET_KILL_PROCESS : SECCOMP_RET_ALLOW;
    const __u32 link = die == DieAt::Link ? SECCOMP_RET_KILL_PROCESS : SECCOMP_RET_ERRNO | EPERM;
    // A placeholder gets its time by name without following links; a copy's
    // files and folders get theirs through their descriptor.
    const __u32 times = die == DieAt::PlaceholderTime ? SECCOMP_RET_KILL_PROCESS : SECCOMP_RET_ALLOW;
    // Jump offsets count from the instruction after the jump, so adding or removing a line means
    // recounting those that cross it. For example, __NR_link skips 11 instructions to reach the
    // return of `link`. A renameat2 with RENAME_NOREPLACE ends at EINVAL; without that flag it is
    // handled as a plain rename.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 11, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 10, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rename, 10, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 9, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_utimensat, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 6, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_SYMLINK_NOFOLLOW, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, times),
        BPF_STMT(BPF_RET | BPF_K, link),
        BPF_STMT(BPF_RET | BPF_K, plain),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // The kernel accepts a filter from an unprivileged process only after no_new_privs is set, so
    // the order matters.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
        ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
#else
    (void)die;
    // The system call numbers above are those of x86-64; elsewhere nothing is installed and the
    // caller learns it from the result.
    return false;
#endif
}

} // namespace tavix_test
