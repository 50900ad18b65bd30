// The three stores of the file manager: config.ini, history.txt, favorites.txt.
#include "TavixFilerStores.h"

#include "TavixCanvas/AtomicFile.h"
#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/StringUtil.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string_view>
#include <sys/stat.h>

namespace TavixFiler {

namespace {

constexpr std::string_view kKindWords[] = {"file", "folder", "app", "tree"};

std::string ErrnoText(int err)
{
    char buffer[256];
    const char* text = ::strerror_r(err, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : "error " + std::to_string(err);
}

bool IsDirectory(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p; every folder made here is owner-only.
bool EnsureFolder(const std::string& folder, std::string* error)
{
    if (IsDirectory(folder))
        return true;
    std::size_t pos = 0;
    while (pos <= folder.size()) {
        std::size_t slash = folder.find('/', pos);
        if (slash == std::string::npos)
            slash = folder.size();
        const std::string partial = folder.substr(0, slash);
        pos = slash + 1;
        if (partial.empty() || partial.back() == '/')
            continue;
        if (::mkdir(partial.c_str(), 0700) == 0)
            continue;
        const int err = errno;
        if (err == EEXIST && IsDirectory(partial))
            continue;
        if (error != nullptr)
            *error = "cannot create " + partial + ": " + ErrnoText(err == EEXIST ? ENOTDIR : err);
        return false;
    }
    return true;
}

std::string FolderOr(const std::string& folder)
{
    return folder.empty() ? TavixFilerSettings::GetConfigDirectory() : folder;
}

// Replaces one file of the configuration folder, creating the folder first.
bool WriteStoreFile(const std::string& folder, const std::string& name, const std::string& content, std::string* error)
{
    if (!EnsureFolder(folder, error))
        return false;
    AtomicFileOptions options;
    options.newFileMode = 0600;
    return WriteFileAtomically(folder + "/" + name, content, options, error);
}

// Writes now, or hands the write to the writer (true then).
bool WriteOrHand(const FilerStoreWriter& writer, const char* name, std::string content, std::string* error)
{
    if (!writer)
        return WriteStoreFile(TavixFilerSettings::GetConfigDirectory(), name, content, error);
    writer(name,
           [file = std::string(name), content = std::move(content)](const std::string& folder, std::string* failure) {
               return WriteStoreFile(folder, file, content, failure);
           });
    return true;
}

// Calls onLine for each line of a store file, without its line feed and without
// one carriage return before it. False when the file cannot be opened.
template <class OnLine> bool ForEachLine(const std::string& folder, const char* name, OnLine&& onLine)
{
    std::ifstream in(FolderOr(folder) + "/" + name, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        onLine(std::string_view(line));
    }
    return true;
}

// A row "word<TAB>...<TAB>path" split into N fields at its first N - 1 tabs; the
// last field keeps any further tabs. False when the row has fewer tabs.
template <std::size_t N> bool SplitRow(std::string_view line, std::array<std::string_view, N>& fields)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos)
            return false;
        fields[i] = line.substr(start, tab - start);
        start = tab + 1;
    }
    fields[N - 1] = line.substr(start);
    return true;
}

// Index of a kind word among the first `count` words, or -1.
int KindOf(std::string_view word, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (word == kKindWords[i])
            return static_cast<int>(i);
    return -1;
}

std::int64_t ParseTime(std::string_view field)
{
    return static_cast<std::int64_t>(std::strtoll(std::string(field).c_str(), nullptr, 10));
}

bool IsRowComment(std::string_view line)
{
    return line.empty() || line.front() == '#';
}

// A line break inside a path would end the row early and let the rest of the
// path read as a row of its own, so such rows are not written.
bool FitsInRow(const std::string& path)
{
    return path.find('\n') == std::string::npos && (path.empty() || path.back() != '\r');
}

std::string UnfitRowText(const std::string& path)
{
    std::string shown = path;
    for (char& c : shown)
        if (c == '\n' || c == '\r')
            c = ' ';
    return "cannot store \"" + shown + "\": the path holds a line break";
}

// The folder a volume is mounted on: directly in /mnt or /media, or in a
// user's folder below /media or /run/media. Such a folder is gone while its
// disk is unplugged, although its parent stays.
bool IsMountPointPlace(const std::string& path)
{
    const std::string parent = ParentFolderOfPath(path);
    if (parent == "/mnt" || parent == "/media")
        return true;
    const std::string grandParent = ParentFolderOfPath(parent);
    return grandParent == "/media" || grandParent == "/run/media";
}

// True only when the entry is gone from a folder that is there: a path below
// an unplugged disk (its parent missing too), a volume's mount point, and a
// path whose status cannot be read for another reason (permission, I/O error,
// a link loop) all stay.
bool PlainlyGone(const std::string& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) == 0)
        return false;
    if (errno != ENOENT && errno != ENOTDIR)
        return false;
    const std::string parent = ParentFolderOfPath(path);
    if (parent.empty() || parent == path || ::stat(parent.c_str(), &st) != 0)
        return false;
    return !IsMountPointPlace(path);
}

// Drops the items that are plainly gone and returns the paths of the rest;
// save runs when something was dropped.
template <class Item, class Save> std::vector<std::string> PruneMissing(std::vector<Item>& list, Save&& save)
{
    std::vector<std::string> kept;
    bool dropped = false;
    for (auto it = list.begin(); it != list.end();) {
        if (PlainlyGone(it->path)) {
            it = list.erase(it);
            dropped = true;
        } else {
            kept.push_back(it->path);
            ++it;
        }
    }
    if (dropped)
        save();
    return kept;
}

template <class Item> std::vector<std::string> PathsOfItems(const std::vector<Item>& list)
{
    std::vector<std::string> paths;
    for (const Item& item : list)
        paths.push_back(item.path);
    return paths;
}

template <class Lists> bool DropItems(Lists& lists, const std::vector<std::string>& gone)
{
    bool dropped = false;
    for (auto& list : lists) {
        const auto end = std::remove_if(list.begin(), list.end(), [&](const auto& item) {
            return std::find(gone.begin(), gone.end(), item.path) != gone.end();
        });
        dropped = dropped || end != list.end();
        list.erase(end, list.end());
    }
    return dropped;
}

// Empties the lists and reads the rows of a list file: "kind<TAB>...<TAB>path"
// in N fields. onRow(list, fields) gets each row with a known kind word and a
// path while that kind's list has room.
template <std::size_t N, class Lists, class OnRow>
void ReadRows(const std::string& folder, const char* name, Lists& lists, OnRow&& onRow)
{
    for (auto& list : lists)
        list.clear();
    ForEachLine(folder, name, [&](std::string_view line) {
        std::array<std::string_view, N> fields;
        if (IsRowComment(line) || !SplitRow(line, fields))
            return;
        const int kind = KindOf(fields[0], lists.size());
        if (kind < 0 || fields[N - 1].empty())
            return;
        auto& list = lists[static_cast<std::size_t>(kind)];
        if (list.size() < kFilerListLimit)
            onRow(list, fields);
    });
}

// Writes a list file: the header, then per list and item the kind word, a tab,
// middle(item) (the number fields, each followed by a tab) and the path. A
// path that cannot stand in a row is left out and makes the save fail with its
// name (the other rows are written).
template <class Lists, class Middle>
bool WriteRows(const FilerStoreWriter& writer, const char* name, const char* header, const Lists& lists,
               Middle&& middle, std::string& lastError, std::string* error)
{
    std::string text = header;
    std::string refused;
    for (std::size_t kind = 0; kind < lists.size(); ++kind)
        for (const auto& item : lists[kind]) {
            if (!FitsInRow(item.path)) {
                if (refused.empty())
                    refused = UnfitRowText(item.path);
                continue;
            }
            text += kKindWords[kind];
            text += '\t';
            text += middle(item);
            text += item.path;
            text += '\n';
        }
    std::string reason;
    bool ok = WriteOrHand(writer, name, std::move(text), &reason);
    if (ok && !refused.empty()) {
        ok = false;
        reason = refused;
    }
    lastError = ok ? std::string() : reason;
    if (!ok && error != nullptr)
        *error = reason;
    return ok;
}

} // namespace

bool FilerStoreCanHold(const std::string& path)
{
    return FitsInRow(path);
}

// --- Settings --------------------------------------------------------------

std::string TavixFilerSettings::GetConfigDirectory()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return std::string(config) + "/TavixFiler";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return std::string(home) + "/.config/TavixFiler";
    return "TavixFiler";
}

std::string TavixFilerSettings::Trim(const std::string& text)
{
    return TavixCanvas::Trim(text, " \t");
}

bool TavixFilerSettings::Save(std::string* error) const
{
    if (!writer)
        return SaveIn(GetConfigDirectory(), error);
    // The worker's copy reads the saved prompt itself when it must.
    TavixFilerSettings copy = *this;
    copy.writer = nullptr;
    writer("config.ini",
           [copy](const std::string& folder, std::string* failure) { return copy.SaveIn(folder, failure); });
    return true;
}

bool TavixFilerSettings::SaveIn(const std::string& folder, std::string* error) const
{
    // A prompt path that cannot stand on its line is refused alone: the file
    // keeps the one saved before, and the other values are saved all the same.
    std::string prompt = promptApplication;
    const bool promptFits = FitsInRow(prompt);
    if (!promptFits) {
        TavixFilerSettings saved;
        saved.Load(folder);
        prompt = FitsInRow(saved.promptApplication) ? saved.promptApplication : std::string();
    }
    char colourText[8];
    std::snprintf(colourText, sizeof colourText, "#%02X%02X%02X", colour.r, colour.g, colour.b);
    std::string text = "# TavixFiler Configuration\n\n";
    text += "preview.transparent.checkered = ";
    text += checkered ? "true" : "false";
    text += "\npreview.transparent.color = ";
    text += colourText;
    text += "\nextras.prompt.application = ";
    text += prompt;
    text += "\n";
    if (!WriteStoreFile(folder, "config.ini", text, error))
        return false;
    if (promptFits)
        return true;
    if (error != nullptr)
        *error = "the prompt application holds a line break and was not saved";
    return false;
}

void TavixFilerSettings::Load(const std::string& folder)
{
    std::map<std::string, std::string> values;
    const bool read = ForEachLine(folder, "config.ini", [&](std::string_view line) {
        if (line.empty() || line.front() == '#' || line.front() == ';')
            return;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return;
        values[Trim(std::string(line.substr(0, equals)))] = Trim(std::string(line.substr(equals + 1)));
    });
    if (!read)
        return;

    if (auto it = values.find("preview.transparent.checkered"); it != values.end())
        checkered = it->second == "true" || it->second == "1" || it->second == "yes";

    if (auto it = values.find("preview.transparent.color"); it != values.end()) {
        std::string hex = Trim(it->second);
        if (hex.size() == 7 && hex.front() == '#')
            hex.erase(0, 1);
        if (hex.size() == 6) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(hex.c_str(), &end, 16);
            if (end == hex.c_str() + hex.size()) {
                colour.r = static_cast<std::uint8_t>((value >> 16) & 0xFF);
                colour.g = static_cast<std::uint8_t>((value >> 8) & 0xFF);
                colour.b = static_cast<std::uint8_t>(value & 0xFF);
                colour.a = 255;
            }
        }
    }

    if (auto it = values.find("extras.prompt.application"); it != values.end())
        promptApplication = it->second;
}

// --- History ---------------------------------------------------------------

void TavixFilerHistory::Load(const std::string& folder)
{
    ReadRows<4>(folder, "history.txt", lists, [](std::vector<FilerHistoryItem>& list, const auto& fields) {
        FilerHistoryItem item;
        item.path = std::string(fields[3]);
        item.lastUsed = ParseTime(fields[1]);
        item.useCount = static_cast<std::uint32_t>(std::strtoul(std::string(fields[2]).c_str(), nullptr, 10));
        list.push_back(std::move(item));
    });
    for (auto& list : lists)
        std::stable_sort(list.begin(), list.end(),
                         [](const FilerHistoryItem& a, const FilerHistoryItem& b) { return a.lastUsed > b.lastUsed; });
}

bool TavixFilerHistory::Save(std::string* error) const
{
    return WriteRows(
        writer, "history.txt", "# TavixFiler History\n# kind<TAB>last used (epoch seconds)<TAB>use count<TAB>path\n",
        lists,
        [](const FilerHistoryItem& item) {
            return std::to_string(item.lastUsed) + '\t' + std::to_string(item.useCount) + '\t';
        },
        lastSaveError_, error);
}

bool TavixFilerHistory::Record(FilerHistoryKind kind, const std::string& path)
{
    if (path.empty())
        return true;
    if (!FitsInRow(path)) {
        lastSaveError_ = UnfitRowText(path);
        return false;
    }
    auto& list = lists[static_cast<std::size_t>(kind)];
    std::uint32_t count = 0;
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const FilerHistoryItem& item) { return item.path == path; });
    if (found != list.end()) {
        count = found->useCount;
        list.erase(found);
    }
    FilerHistoryItem item;
    item.path = path;
    item.lastUsed = static_cast<std::int64_t>(std::time(nullptr));
    item.useCount = count + 1;
    list.insert(list.begin(), std::move(item));
    if (list.size() > kFilerListLimit)
        list.resize(kFilerListLimit);
    return Save();
}

std::vector<std::string> PlainlyGonePaths(const std::vector<std::string>& paths)
{
    std::vector<std::string> gone;
    for (const std::string& path : paths)
        if (PlainlyGone(path))
            gone.push_back(path);
    return gone;
}

std::vector<std::string> TavixFilerHistory::Paths(FilerHistoryKind kind)
{
    return PruneMissing(lists[static_cast<std::size_t>(kind)], [this] { Save(); });
}

std::vector<std::string> TavixFilerHistory::Listed(FilerHistoryKind kind) const
{
    return PathsOfItems(lists[static_cast<std::size_t>(kind)]);
}

void TavixFilerHistory::Drop(const std::vector<std::string>& gone)
{
    if (DropItems(lists, gone))
        Save();
}

// --- Favorites -------------------------------------------------------------

void TavixFilerFavorites::Load(const std::string& folder)
{
    ReadRows<3>(folder, "favorites.txt", lists, [](std::vector<FilerFavoriteItem>& list, const auto& fields) {
        const bool duplicate = std::any_of(list.begin(), list.end(),
                                           [&](const FilerFavoriteItem& item) { return item.path == fields[2]; });
        if (!duplicate)
            list.push_back(FilerFavoriteItem{std::string(fields[2]), ParseTime(fields[1])});
    });
}

bool TavixFilerFavorites::Save(std::string* error) const
{
    return WriteRows(
        writer, "favorites.txt", "# TavixFiler Favorites\n# kind<TAB>pinned at (epoch seconds)<TAB>path\n", lists,
        [](const FilerFavoriteItem& item) { return std::to_string(item.pinnedAt) + '\t'; }, lastSaveError_, error);
}

std::vector<std::string> TavixFilerFavorites::Paths(FilerFavoriteKind kind)
{
    return PruneMissing(lists[static_cast<std::size_t>(kind)], [this] { Save(); });
}

std::vector<std::string> TavixFilerFavorites::Listed(FilerFavoriteKind kind) const
{
    return PathsOfItems(lists[static_cast<std::size_t>(kind)]);
}

void TavixFilerFavorites::Drop(const std::vector<std::string>& gone)
{
    if (DropItems(lists, gone))
        Save();
}

} // namespace TavixFiler
