// The file manager window's rules that need no display.
#include "TavixFilerLogic.h"

#include "TavixCanvas/FileOperations.h"
#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/StringUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <sys/stat.h>

#include "TavixFilerFolders.h"

namespace fs = std::filesystem;

namespace TavixFiler {

// ----- program entry

FilerCommandLine ParseFilerCommandLine(const std::vector<std::string>& arguments)
{
    FilerCommandLine line;
    for (const std::string& argument : arguments) {
        // Arguments are judged in order and the first option decides: "-x" before "-h" exits with
        // 1, "-h" before "-x" with 0. Of several paths the last one stays; a folder named "-a" has
        // to be given as "./-a".
        if (argument == "-h" || argument == "-v" || argument == "--help" || argument == "--version") {
            line.exitNow = true;
            line.exitCode = 0;
            return line;
        }
        if (!argument.empty() && argument[0] == '-') {
            line.exitNow = true;
            line.exitCode = 1;
            return line;
        }
        line.startPath = argument;
    }
    return line;
}

std::string HomeFolderValue()
{
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::string(home) : std::string();
}

std::string WorkingFolder()
{
    // $PWD keeps the links the user went through; it counts only while it
    // still names the folder we are in.
    if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
        struct stat logical { };
        struct stat here { };
        if (::stat(pwd, &logical) == 0 && ::stat(".", &here) == 0 && logical.st_dev == here.st_dev &&
            logical.st_ino == here.st_ino)
            return pwd;
    }
    // The error_code form: a working folder deleted meanwhile gives an empty string, not an
    // exception.
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

// Made absolute, then tidied as text: "docs/../img/" in /home/u becomes "/home/u/docs/../img/",
// then "/home/u/img". When no working folder can be told, a relative path comes back unchanged.
std::string AbsoluteFolderPath(const std::string& path)
{
    if (path.empty())
        return {};
    fs::path full(path);
    if (!full.is_absolute()) {
        const std::string base = WorkingFolder();
        if (base.empty())
            return path;
        full = fs::path(base) / full;
    }
    std::string text = full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    // "link/.." read lexically may name another folder than on disk: then the
    // path stays as written, only made absolute.
    struct stat written { };
    struct stat plain { };
    // With /a/link leading to /b/c, "/a/link/.." is /b on disk but /a as text; the two inodes
    // differ and the written form is returned. A path that does not exist cannot be compared and
    // comes back tidied.
    if (::stat(full.c_str(), &written) == 0 &&
        (::stat(text.c_str(), &plain) != 0 || plain.st_dev != written.st_dev || plain.st_ino != written.st_ino))
        return full.string();
    return text;
}

std::string ChooseStartFolder(const std::string& startPath)
{
    if (!startPath.empty()) {
        std::error_code ec;
        // A file, a missing path or one that cannot be examined falls through to the home folder.
        if (fs::is_directory(startPath, ec) && !ec)
            return AbsoluteFolderPath(startPath);
    }
    std::string folder = HomeFolderValue();
    if (folder.empty())
        folder = WorkingFolder();
    return AbsoluteFolderPath(folder);
}

// ----- paths and titles

std::string DisplayNameOfPath(const std::string& path)
{
    const std::string name = fs::path(path).filename().string();
    return name.empty() ? path : name;
}

std::string TabTitleForPath(const std::string& path)
{
    return path.empty() ? std::string("New tab") : DisplayNameOfPath(path);
}

bool IsPathInside(const std::string& path, const std::string& folder)
{
    return IsSameOrInsideFolder(path, folder);
}

std::string FolderIdentityKey(const std::string& path)
{
    // Text only, no disk access: "/a//b", "/a/./b" and "/a/b/" share the key "/a/b", while a link
    // and its target keep different keys.
    std::string key = fs::path(path).lexically_normal().string();
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

// ----- folder tree

std::vector<std::string> ListSubdirectories(const std::string& folder)
{
    std::vector<std::string> folders;
    filer_internal::ForEachVisibleSubfolder(folder, [&](const std::string& path) {
        folders.push_back(path);
        return true;
    });
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(folders.size());
    // Each key is made once here, not in each comparison of the sort, and it exists before the
    // path is moved into the pair.
    for (std::string& path : folders)
        keyed.emplace_back(AsciiLower(FileNameOfPath(path)), std::move(path));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    folders.clear();
    for (auto& [key, path] : keyed)
        folders.push_back(std::move(path));
    return folders;
}

bool HasVisibleSubfolder(const std::string& folder, const std::function<bool()>& cancelled)
{
    // The first visible subfolder ends the read. A cancelled read gives false too, so false after
    // a cancel does not mean there is none.
    bool found = false;
    filer_internal::ForEachVisibleSubfolder(
        folder,
        [&](const std::string&) {
            found = true;
            return false;
        },
        cancelled);
    return found;
}

// ----- texts

std::string SearchStatusText(std::size_t count, const std::string& query, std::size_t limit)
{
    std::string text = std::to_string(count);
    text += count == 1 ? " result for \"" : " results for \"";
    text += query;
    text += "\"";
    if (limit > 0 && count == limit) {
        text += " (first ";
        text += std::to_string(limit);
        text += " shown)";
    }
    return text;
}

std::string DescribeListCounts(std::size_t entries, std::size_t selected, std::uint64_t selectedBytes)
{
    std::string text = std::to_string(entries);
    text += entries == 1 ? " item" : " items";
    if (selected == 0)
        return text;
    text += "    |    ";
    text += std::to_string(selected);
    text += selected == 1 ? " item selected" : " items selected";
    if (selectedBytes != 0) {
        text += " (";
        text += FormatFileSize(selectedBytes);
        text += ")";
    }
    return text;
}

std::string DescribeWorkCounts(const WorkCounts& counts)
{
    std::string text;
    // 3 done of 10 gives "3 of 10 items"; without a total the 3 gives "3 found", and 0 gives
    // nothing. The noun goes by the total: "0 of 1 item".
    if (counts.itemsTotal > 0)
        text = std::to_string(counts.itemsDone) + " of " + std::to_string(counts.itemsTotal) +
            (counts.itemsTotal == 1 ? " item" : " items");
    else if (counts.itemsDone > 0)
        text = std::to_string(counts.itemsDone) + " found";
    if (counts.bytesTotal > 0)
        text.append(text.empty() ? "" : ", ")
            .append(FormatFileSize(static_cast<std::uint64_t>(counts.bytesDone)))
            .append(" of ")
            .append(FormatFileSize(static_cast<std::uint64_t>(counts.bytesTotal)));
    return text;
}

double WorkFraction(const WorkCounts& counts)
{
    // Called only with a total above 0, so nothing divides by zero; the clamp holds a count that
    // overran its total, say 150 of 100, at 1.0.
    const auto part = [](std::int64_t done, std::int64_t total) {
        return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    };
    // Bytes win over items: 50 of 200 bytes and 3 of 4 items give 0.25. With neither total the
    // result is -1, which is no fraction; callers have to test for it.
    if (counts.bytesTotal > 0)
        return part(counts.bytesDone, counts.bytesTotal);
    if (counts.itemsTotal > 0)
        return part(counts.itemsDone, counts.itemsTotal);
    return -1.0;
}

// ----- commands

std::string NewFolderCandidate(const std::string& base)
{
    const fs::path folder(base);
    std::string candidate = (folder / "New folder").string();
    for (unsigned long n = 2;; ++n) {
        std::error_code ec;
        // Links are not followed, so a dangling link counts as a taken name too.
        const fs::file_status status = fs::symlink_status(candidate, ec);
        // An error ends the loop as well, for in a folder that cannot be looked into each next
        // name would fail the same way. The name is only a proposal: another program may take it
        // before it is used.
        if (ec || !fs::exists(status))
            return candidate;
        candidate = (folder / ("New folder (" + std::to_string(n) + ")")).string();
    }
}

FilerHistoryKind HistoryKindOfFile(const std::string& extension, std::uint32_t mode)
{
    static constexpr std::string_view kAppExtensions[] = {
        "exe", "msi", "com", "bat",  "cmd",     "app",      "apk",
        "deb", "rpm", "run", "snap", "desktop", "appimage", "flatpakref",
    };
    // Execute bits count only without an extension: "build" with 0755 is an App, "notes.txt" with
    // 0755 a File. Extensions are compared exactly, so they have to come in lower case and without
    // the dot.
    if (extension.empty())
        return (mode & 0111) != 0 ? FilerHistoryKind::App : FilerHistoryKind::File;
    for (std::string_view app : kAppExtensions) {
        if (extension == app)
            return FilerHistoryKind::App;
    }
    return FilerHistoryKind::File;
}

namespace {

std::string ListedNames(const std::vector<std::string>& names)
{
    std::string text = "\n";
    for (std::size_t i = 0; i < names.size() && i < kTrashQuestionListed; ++i)
        text += "\n" + names[i];
    // The guard keeps the unsigned subtraction from wrapping; two names beyond the listed ones
    // give "... and 2 more".
    if (names.size() > kTrashQuestionListed)
        text += "\n... and " + std::to_string(names.size() - kTrashQuestionListed) + " more";
    return text;
}

} // namespace

std::string TrashQuestion(const std::vector<std::string>& names, bool listed)
{
    if (names.size() == 1)
        return "Move \"" + names.front() + "\" to the trash?";
    std::string text = "Move " + std::to_string(names.size()) + " items to the trash?";
    return listed ? text + ListedNames(names) : text;
}

std::string RemoveFromListQuestion(const std::vector<std::string>& paths, const std::string& listName)
{
    if (paths.size() == 1)
        return "Remove \"" + paths.front() + "\" from " + listName + "? The file itself stays.";
    return "Remove " + std::to_string(paths.size()) + " entries from " + listName + "? The files themselves stay." +
        ListedNames(paths);
}

// ----- preview pane

int PreviewPaneWidthFor(int listsWidth, int splitter, int rememberedWidth)
{
    // With no remembered width the pane takes 1.4 parts of 4.1: lists 1200 wide give 410.
    long width = rememberedWidth > 0 ? rememberedWidth : std::lround(static_cast<double>(listsWidth) * 1.4 / 4.1);
    width = std::max(width, 260L);
    // Applied after the minimum, so the lists' 360 wins: with 600 and a splitter of 6, 205 is
    // raised to 260, then cut to 234, and the result is 0, no pane. With that splitter a pane fits
    // from 626 on.
    width = std::min(width, static_cast<long>(listsWidth) - splitter - 360);
    return width >= 260 ? static_cast<int>(width) : 0;
}

} // namespace TavixFiler
