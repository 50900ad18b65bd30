// The three stores the file manager window owns: config.ini, history.txt and
// favorites.txt. GTK-free (built into tavixfiler_core).
#pragma once

#include "TavixFilerNamespace.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TavixFiler {

// Colour bytes as the settings hold them; alpha is never stored and reads as 255.
struct FilerColour {
    std::uint8_t r = 255;
    std::uint8_t g = 255;
    std::uint8_t b = 255;
    std::uint8_t a = 255;

    friend bool operator==(const FilerColour&, const FilerColour&) = default;
};

// Most entries a history or favorites list holds.
inline constexpr std::size_t kFilerListLimit = 300;

// False for a path that cannot stand in a row of a store file: one holding a
// line feed or ending in a carriage return.
bool FilerStoreCanHold(const std::string& path);

// Where a store's saves go when set: the file's name and a write of it into a
// folder, to run on a worker later (false with a reason in error). Unset: a
// save writes into GetConfigDirectory() here and now.
using FilerStoreWrite = std::function<bool(const std::string& folder, std::string* error)>;
using FilerStoreWriter = std::function<void(const std::string& name, FilerStoreWrite write)>;

struct TavixFilerSettings {
    bool checkered = false; // checkered background behind transparent images
    FilerColour colour; // solid background otherwise
    std::string promptApplication; // program "Open prompt" starts; empty: the system's
    FilerStoreWriter writer; // where Save hands its write; unset: written at once

    // $XDG_CONFIG_HOME/TavixFiler, else $HOME/.config/TavixFiler, else the
    // relative folder TavixFiler.
    static std::string GetConfigDirectory();
    // Without spaces and horizontal tabs at either end.
    static std::string Trim(const std::string& text);

    // Creates the folder (owner-only) when needed and replaces config.ini whole.
    // False with a reason in error when nothing was written (the old file
    // stays), and when a prompt application that cannot stand on its line was
    // refused (the other values are written, the prompt keeps its saved value).
    // With a writer: handed to it (true; the write tells how it went).
    bool Save(std::string* error = nullptr) const;
    // Save into that folder, here and now.
    bool SaveIn(const std::string& folder, std::string* error) const;
    // Reads config.ini in folder (empty: GetConfigDirectory()) over the
    // current values; a missing or unreadable file leaves them as they are.
    void Load(const std::string& folder = {});
};

enum class FilerHistoryKind : int { File = 0, Folder = 1, App = 2 };

struct FilerHistoryItem {
    std::string path; // as recorded, never normalised
    std::int64_t lastUsed = 0; // seconds since 1970-01-01 UTC
    std::uint32_t useCount = 0;
};

// The paths that are plainly gone (as TavixFilerHistory::Paths judges):
// reads the disk, so a worker's call.
std::vector<std::string> PlainlyGonePaths(const std::vector<std::string>& paths);

class TavixFilerHistory {
public:
    // One list per kind, most recent first, at most kFilerListLimit items each.
    std::array<std::vector<FilerHistoryItem>, 3> lists;

    FilerStoreWriter writer; // as TavixFilerSettings::writer

    // Empties the lists and reads history.txt (in folder; empty: the
    // configuration folder).
    void Load(const std::string& folder = {});
    // Replaces history.txt whole; false with a reason when nothing was written
    // or a path could not be written as a row (the other rows are written).
    bool Save(std::string* error = nullptr) const;
    // One use of path: moved or added to the front with its count plus one, then
    // saved. An empty path changes nothing. False when the save failed or the
    // path cannot be stored (it is not recorded then); LastSaveError says why.
    bool Record(FilerHistoryKind kind, const std::string& path);
    // The list's paths in order after dropping those that are plainly gone: the
    // entry is missing while its parent folder is there (saved when something
    // was dropped). Paths below an absent disk, a volume's mount point in /mnt,
    // /media or /run/media, and paths that cannot be checked stay.
    std::vector<std::string> Paths(FilerHistoryKind kind);
    // The list's paths, with no look at the disk (the UI thread's view).
    std::vector<std::string> Listed(FilerHistoryKind kind) const;
    // Drops these paths from every list; saved when something was dropped.
    void Drop(const std::vector<std::string>& gone);

    // Reason of the last failed save, empty after a successful one.
    const std::string& LastSaveError() const { return lastSaveError_; }

private:
    mutable std::string lastSaveError_;
};

enum class FilerFavoriteKind : int { File = 0, Folder = 1, App = 2, Tree = 3 };

struct FilerFavoriteItem {
    std::string path; // byte for byte as pinned
    std::int64_t pinnedAt = 0; // seconds since 1970-01-01 UTC
};

class TavixFilerFavorites {
public:
    // One list per kind in pin order (oldest first); at most kFilerListLimit items
    // and no repeated path per list. The pin commands edit these and call Save.
    std::array<std::vector<FilerFavoriteItem>, 4> lists;

    FilerStoreWriter writer; // as TavixFilerSettings::writer

    // Empties the lists and reads favorites.txt (folder as for the history).
    void Load(const std::string& folder = {});
    // Replaces favorites.txt whole; false with a reason when nothing was written
    // or a path could not be written as a row (the other rows are written).
    bool Save(std::string* error = nullptr) const;
    // As TavixFilerHistory::Paths.
    std::vector<std::string> Paths(FilerFavoriteKind kind);
    std::vector<std::string> Listed(FilerFavoriteKind kind) const;
    void Drop(const std::vector<std::string>& gone);

    const std::string& LastSaveError() const { return lastSaveError_; }

private:
    mutable std::string lastSaveError_;
};

} // namespace TavixFiler
