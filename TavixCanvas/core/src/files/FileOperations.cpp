// Rename, new documents, paste and permanent removal.
#include "TavixCanvas/FileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/Utf8.h"
#include "files/FileCopy.h"

namespace fs = std::filesystem;

namespace TavixCanvas {

namespace {

void SetErrorText(std::string* error, const std::string& text)
{
    if (error != nullptr)
        *error = text;
}

// The folder of a path; "." for a bare name, which lives in the working folder.
std::string FolderOf(const std::string& path)
{
    std::string folder = ParentFolderOfPath(path);
    return folder.empty() ? "." : folder;
}

bool Exists(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0;
}

// Renames without replacing anything at `to` (RenameWithoutReplacing); 0 or
// the error, with a fuller reason in `why` where there is one.
int RenameNoReplace(const std::string& from, const std::string& to, std::string* why = nullptr)
{
    const std::string folder = FolderOf(to);
    const int fromDirFd = ::open(FolderOf(from).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int err = fromDirFd < 0 || dirFd < 0
        ? errno
        : files_internal::PlaceWithoutReplacing(fromDirFd, std::string(FileNameOfPath(from)), dirFd, folder,
                                                std::string(FileNameOfPath(to)), false,
                                                files_internal::FileStateFolder(), why);
    for (const int fd : {fromDirFd, dirFd}) {
        if (fd >= 0)
            ::close(fd);
    }
    return err;
}

// Whether two names are one when case is ignored, letter by letter as the
// C.UTF-8 locale folds them (ASCII letters only where it is missing).
bool SameIgnoringCase(const std::string& a, const std::string& b)
{
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t x = 0, y = 0;
        const std::size_t n = DecodeUtf8(a, i, x), m = DecodeUtf8(b, j, y);
        if (n == 0 || m == 0)
            return false;
        const auto fold = [](char32_t c) -> char32_t {
            if (utf8 != static_cast<locale_t>(nullptr))
                return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), utf8));
            return c >= 'A' && c <= 'Z' ? c + 32 : c;
        };
        if (fold(x) != fold(y))
            return false;
        i += n;
        j += m;
    }
    return i == a.size() && j == b.size();
}

// Whether `target`, a name differing from the entry `path`'s own only in case,
// leads to that entry itself on a file system that ignores case. Two names of
// one entry need not share an inode number there (FUSE numbers names): the
// folder then lists the entry's own name and none spelt as `target`.
bool IsOtherCaseOfItself(const std::string& path, const std::string& target)
{
    const std::string oldName(FileNameOfPath(path)), newName(FileNameOfPath(target));
    struct stat a {
    }, b{};
    if (!SameIgnoringCase(oldName, newName) || ::lstat(path.c_str(), &a) != 0 || ::lstat(target.c_str(), &b) != 0 ||
        a.st_dev != b.st_dev || a.st_mode != b.st_mode)
        return false;
    if (a.st_ino == b.st_ino)
        return true;
    DIR* dir = ::opendir(FolderOf(path).c_str());
    if (dir == nullptr)
        return false;
    bool hasOld = false, hasNew = false;
    while (const dirent* entry = ::readdir(dir)) {
        hasOld = hasOld || oldName == entry->d_name;
        hasNew = hasNew || newName == entry->d_name;
    }
    ::closedir(dir);
    return hasOld && !hasNew;
}

std::string Normal(const std::string& path)
{
    std::string normal = fs::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

// A folder by device and inode.
struct FolderId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FolderId& other) const { return dev == other.dev && ino == other.ino; }
};

// The folder and every folder above it, up to the root, as the kernel walks
// "..": through mount points, whatever path named the folder.
std::vector<FolderId> FoldersUpFrom(const std::string& folder)
{
    std::vector<FolderId> chain;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd >= 0) {
        struct stat st { };
        if (::fstat(fd, &st) != 0)
            break;
        const FolderId id{st.st_dev, st.st_ino};
        if (!chain.empty() && chain.back() == id)
            break; // the root is its own parent
        chain.push_back(id);
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = parent;
    }
    if (fd >= 0)
        ::close(fd);
    return chain;
}

// One message for a source that was not moved: the item once, then what kept
// it there, each entry below it named from the item down.
void AddNotMoved(PasteResult& result, const std::string& source, const std::vector<FileOperationFailure>& why)
{
    constexpr std::size_t kNamed = 3; // the rest are counted
    std::string details;
    for (std::size_t i = 0; i < why.size() && i < kNamed; ++i) {
        const std::string& path = why[i].path;
        details += details.empty() ? ": " : "; ";
        if (IsSameOrInsideFolder(path, source) && path.size() > source.size())
            details += "\"" + path.substr(source.size() + (source.back() == '/' ? 0 : 1)) + "\": ";
        else if (path != source)
            details += "\"" + path + "\": ";
        details += why[i].reason;
    }
    if (why.size() > kNamed)
        details += "; and " + std::to_string(why.size() - kNamed) + " more";
    const std::string reason = "not moved, it stays where it was" + details;
    files_internal::AddFailure(result, source, "\"" + source + "\" was " + reason, reason);
}

// Takes the failures a step added to the result back out of it.
struct FailureMark {
    explicit FailureMark(const PasteResult& result)
        : errors(result.errors.size()), skipped(result.skippedSpecial.size()), failures(result.failures.size())
    { }
    std::vector<FileOperationFailure> TakeSince(PasteResult& result) const
    {
        std::vector<FileOperationFailure> taken(result.failures.begin() + static_cast<std::ptrdiff_t>(failures),
                                                result.failures.end());
        result.errors.resize(errors);
        result.skippedSpecial.resize(skipped);
        result.failures.resize(failures);
        return taken;
    }
    std::size_t errors, skipped, failures;
};

// Removes what it can of a tree, going on past what it cannot; `removed` is
// told of every entry but folders that went.
DeleteResult RemoveEntry(const std::string& path, const std::function<bool()>& cancelled,
                         const std::function<void(const struct stat&)>& removed);

} // namespace

void SplitNameForNumbering(const std::string& name, std::string& stem, std::string& ext)
{
    const fs::path path(name);
    stem = path.stem().string();
    ext = path.extension().string();
}

std::string FreeChildPath(const std::string& folder, const std::string& name)
{
    std::string candidate = JoinPath(folder, name);
    std::string stem, ext;
    SplitNameForNumbering(name, stem, ext);
    for (unsigned long n = 2; Exists(candidate); ++n)
        candidate = JoinPath(folder, stem + " (" + std::to_string(n) + ")" + ext);
    return candidate;
}

bool IsValidEntryName(const std::string& name, std::string* error)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        SetErrorText(error, name.empty() ? "a name cannot be empty" : "\"" + name + "\" cannot be used as a name");
        return false;
    }
    return true;
}

bool RenameFileSystemEntry(const std::string& path, const std::string& newName, std::string* newPath,
                           std::string* error)
{
    if (!IsValidEntryName(newName, error))
        return false;
    const std::string target = JoinPath(FolderOf(path), newName);
    if (newPath != nullptr)
        *newPath = target;
    if (std::string(FileNameOfPath(path)) == newName) {
        if (!Exists(path)) {
            SetErrorText(error, std::strerror(ENOENT));
            return false;
        }
        return true;
    }
    std::string why;
    int err = RenameNoReplace(path, target, &why);
    // A file system that ignores case sees the target as the entry itself.
    if (err == EEXIST && IsOtherCaseOfItself(path, target))
        err = ::rename(path.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (err == EEXIST) {
        SetErrorText(error, "an item named \"" + newName + "\" already exists");
        return false;
    }
    if (err != 0) {
        SetErrorText(error, why.empty() ? std::strerror(err) : why);
        return false;
    }
    return true;
}

bool CreateNewDocument(const std::string& folder, const FilerNewDocumentType& type, std::string* createdPath,
                       std::string* error)
{
    std::string name = type.typeName.empty() ? "New Document" : "New " + type.typeName + " Document";
    if (!type.extension.empty())
        name += "." + type.extension;
    if (!IsValidEntryName(name, error))
        return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = FreeChildPath(folder, name);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue; // taken in the meantime: the next free name
            SetErrorText(error, std::strerror(errno));
            return false;
        }
        const char* data = type.initialContent.data();
        std::size_t left = type.initialContent.size();
        int err = 0;
        while (left > 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                break;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        if (::close(fd) != 0 && err == 0)
            err = errno;
        if (err != 0) {
            ::unlink(path.c_str());
            SetErrorText(error, std::strerror(err));
            return false;
        }
        if (createdPath != nullptr)
            *createdPath = path;
        return true;
    }
    SetErrorText(error, "no free name for a new document");
    return false;
}

namespace {

// One paste: its sources, its target and the copier that does the work, in
// the steps each source goes through.
class Paste {
public:
    Paste(const std::vector<std::string>& sources, const std::string& targetFolder, bool cut,
          const FileOperationHooks& hooks, const struct stat& target)
        : sources_(sources), targetFolder_(targetFolder), cut_(cut), target_(target),
          targetChain_(FoldersUpFrom(targetFolder)), copier_(hooks, result_), holdTarget_(sources.size(), false)
    {
        copier_.SetTarget(target);
    }

    PasteResult Run()
    {
        CountSources();
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            if (copier_.Cancelled() || !PasteOne(i)) {
                result_.cancelled = true;
                break;
            }
        }
        return std::move(result_);
    }

private:
    enum class Moved { Done, Refused, ToCopy };

    // Items and bytes into the progress totals; the sources that hold the
    // target are found on the way.
    void CountSources()
    {
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            struct stat status { };
            if (cut_ && ::lstat(sources_[i].c_str(), &status) == 0 && status.st_dev == target_.st_dev)
                copier_.CountMoved(1); // a rename
            else
                holdTarget_[i] = copier_.Count(sources_[i]);
        }
    }

    // Pastes one source; false when the paste was cancelled.
    bool PasteOne(std::size_t i)
    {
        const std::string& source = sources_[i];
        struct stat status { };
        if (source.empty() || ::lstat(source.c_str(), &status) != 0) {
            ++result_.skipped;
            return true;
        }
        if (Refused(i, status))
            return true;
        const std::string name(FileNameOfPath(source));
        if (cut_ && MoveByRename(source, status, name) != Moved::ToCopy)
            return true;
        return CopySource(source, name);
    }

    // A source not to paste: a cut one already in the target, a folder into
    // itself, one without a name.
    bool Refused(std::size_t i, const struct stat& status)
    {
        const std::string& source = sources_[i];
        if (cut_) {
            struct stat parent { };
            if (::stat(FolderOf(source).c_str(), &parent) == 0 && parent.st_dev == target_.st_dev &&
                parent.st_ino == target_.st_ino) {
                ++result_.skipped; // already there
                return true;
            }
        }
        // The target or a folder above it is the source itself, by whatever
        // path: a bind mount of the folder inside itself, a link.
        if (S_ISDIR(status.st_mode) &&
            (holdTarget_[i] ||
             std::find(targetChain_.begin(), targetChain_.end(), FolderId{status.st_dev, status.st_ino}) !=
                 targetChain_.end())) {
            files_internal::AddFailure(result_, source, "cannot paste a folder into itself: " + source,
                                       "cannot paste a folder into itself");
            return true;
        }
        if (FileNameOfPath(source).empty()) {
            files_internal::AddFailure(result_, source, "paste failed for " + source + ": " + std::strerror(EINVAL),
                                       std::strerror(EINVAL));
            return true;
        }
        return false;
    }

    // A move by a rename to a free name; ToCopy when the target is on another
    // file system and the source can move whole.
    Moved MoveByRename(const std::string& source, const struct stat& status, const std::string& name)
    {
        int err = EEXIST;
        std::string destination, why;
        for (int attempt = 0; attempt < 1000 && err == EEXIST; ++attempt) {
            destination = FreeChildPath(targetFolder_, name);
            err = RenameNoReplace(source, destination, &why);
        }
        if (err == 0) {
            result_.created.push_back(destination);
            copier_.MovedOne(source);
            return Moved::Done;
        }
        if (err == EXDEV && S_ISDIR(status.st_mode) && copier_.Count(source)) {
            files_internal::AddFailure(result_, source, "cannot paste a folder into itself: " + source,
                                       "cannot paste a folder into itself");
            return Moved::Refused; // another mount of the same file system, inside the source
        }
        if (err != EXDEV) {
            const std::string reason = err == EEXIST ? std::string("no free name")
                : why.empty()                        ? std::string(std::strerror(err))
                                                     : why;
            files_internal::AddFailure(result_, source, "paste failed for " + source + ": " + reason, reason);
            return Moved::Refused;
        }
        // To another file system: only what can move whole is copied.
        const std::vector<FileOperationFailure> problems = copier_.MoveProblems(source);
        if (!problems.empty()) {
            AddNotMoved(result_, source, problems);
            return Moved::Refused;
        }
        return Moved::ToCopy;
    }

    // Copies the source; for a move, removes it once its copy is whole. False
    // when cancelled.
    bool CopySource(const std::string& source, const std::string& name)
    {
        const FailureMark before(result_);
        bool whole = false;
        const std::string destination = copier_.CopyInto(source, targetFolder_, name, cut_, whole);
        if (copier_.Cancelled())
            return false;
        if (cut_ && !whole) {
            AddNotMoved(result_, source, before.TakeSince(result_)); // and its copy is gone
            return true;
        }
        if (destination.empty())
            return true;
        result_.created.push_back(destination);
        if (cut_)
            RemoveMovedSource(source);
        return true;
    }

    // The copy is whole: the source goes, all of it that can, and every entry
    // that stays is named.
    void RemoveMovedSource(const std::string& source)
    {
        const DeleteResult left =
            RemoveEntry(source, {}, [this](const struct stat& st) { copier_.SourceNameRemoved(st); });
        for (const FileOperationFailure& stayed : left.failures)
            files_internal::AddFailure(result_, stayed.path,
                                       "\"" + stayed.path +
                                           "\" was copied, but cannot be removed from where it was: " + stayed.reason,
                                       "copied, but cannot be removed: " + stayed.reason);
    }

    const std::vector<std::string>& sources_;
    const std::string& targetFolder_;
    const bool cut_;
    const struct stat target_;
    const std::vector<FolderId> targetChain_;
    PasteResult result_;
    files_internal::TreeCopier copier_;
    std::vector<bool> holdTarget_; // sources that hold the target, found while counting
};

} // namespace

PasteResult PasteFileSystemEntries(const std::vector<std::string>& sources, const std::string& targetFolder, bool cut,
                                   const FileOperationHooks& hooks)
{
    struct stat targetStatus { };
    if (targetFolder.empty() || ::stat(targetFolder.c_str(), &targetStatus) != 0 || !S_ISDIR(targetStatus.st_mode)) {
        PasteResult result;
        files_internal::AddFailure(result, targetFolder, "paste target is not a folder: " + targetFolder,
                                   "not a folder");
        return result;
    }
    return Paste(sources, targetFolder, cut, hooks, targetStatus).Run();
}

namespace {

// Removes what it can of a tree, going on past what it cannot.
class TreeRemover {
public:
    TreeRemover(DeleteResult& result, const std::function<bool()>& cancelled,
                const std::function<void(const struct stat&)>& removed)
        : result_(result), cancelled_(cancelled), removed_(removed)
    { }

    // Removes `name` of the folder `dirFd` (`path` names it for the report);
    // true when it is gone.
    bool Remove(int dirFd, const std::string& name, const std::string& path)
    {
        struct stat st { };
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT || Fail(path, errno);
        if (S_ISDIR(st.st_mode) && !Empty(dirFd, name, path))
            return false;
        if (::unlinkat(dirFd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0) {
            if (removed_ && !S_ISDIR(st.st_mode))
                removed_(st);
            return true;
        }
        return errno == ENOENT || Fail(path, errno);
    }

    bool Stopped()
    {
        if (!result_.cancelled && cancelled_ && cancelled_())
            result_.cancelled = true;
        return result_.cancelled;
    }

private:
    bool Fail(const std::string& path, int error)
    {
        result_.failures.push_back({path, std::strerror(error)});
        return false;
    }

    // Removes everything in the folder; true when nothing is left.
    bool Empty(int dirFd, const std::string& name, const std::string& path)
    {
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            // An empty folder that cannot be read still goes.
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0)
                return true;
            return errno == ENOENT || Fail(path, error);
        }
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return Fail(path, errno);
        }
        // All names first: removing while reading may skip entries.
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        }
        bool whole = errno == 0 || Fail(path, errno);
        for (const std::string& child : names) {
            if (Stopped()) {
                whole = false;
                break;
            }
            whole = Remove(::dirfd(dir), child, path + "/" + child) && whole;
        }
        ::closedir(dir);
        return whole;
    }

    DeleteResult& result_;
    const std::function<bool()>& cancelled_;
    const std::function<void(const struct stat&)>& removed_;
};

DeleteResult RemoveEntry(const std::string& path, const std::function<bool()>& cancelled,
                         const std::function<void(const struct stat&)>& removed)
{
    DeleteResult result;
    struct stat status { };
    if (path.empty() || ::lstat(path.c_str(), &status) != 0) {
        result.failures.push_back({path, std::strerror(path.empty() ? EINVAL : errno)});
        return result;
    }
    const std::string normal = Normal(path);
    const std::string name(FileNameOfPath(normal));
    if (name.empty() || name == "." || name == "..") {
        result.failures.push_back({path, std::strerror(EINVAL)});
        return result;
    }
    TreeRemover remover(result, cancelled, removed);
    if (remover.Stopped())
        return result;
    const int parent = ::open(FolderOf(normal).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        result.failures.push_back({path, std::strerror(errno)});
        return result;
    }
    remover.Remove(parent, name, normal);
    ::close(parent);
    return result;
}

} // namespace

DeleteResult DeletePermanently(const std::string& path, const std::function<bool()>& cancelled)
{
    return RemoveEntry(path, cancelled, {});
}

bool IsSameOrInsideFolder(const std::string& path, const std::string& folder)
{
    if (path.empty() || folder.empty())
        return false;
    const std::string p = Normal(path);
    const std::string f = Normal(folder);
    if (p == f)
        return true;
    if (f == "/")
        return p.size() > 1 && p[0] == '/';
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

} // namespace TavixCanvas
