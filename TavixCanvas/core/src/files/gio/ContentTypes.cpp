// Content types by name through GIO, with cached descriptions and icon names.
#include "TavixCanvas/FileTypes.h"

#include <gio/gio.h>

#include <mutex>
#include <unordered_map>

#include "TavixCanvas/FileUtil.h"

namespace TavixCanvas {

namespace {

// Works out content types for names and filer entries, and looks up the description and icon names
// of a type through GIO. Both lookups go through InfoOf, which fills one process-wide map on first
// use and is called with g_typesMutex held. FillTypeNames joins the two halves: each entry without
// a type name gets a guessed type, then that type's description.
struct TypeInfo {
    std::string description;
    std::vector<std::string> iconNames;
};

std::mutex g_typesMutex;

// The map is never deleted and nothing is erased from it, so references to its values stay valid,
// even across a rehash.
std::unordered_map<std::string, TypeInfo>& TypeCache()
{
    static auto* cache = new std::unordered_map<std::string, TypeInfo>();
    return *cache;
}

const TypeInfo& InfoOf(const std::string& contentType)
{
    // Callers hold g_typesMutex.
    auto& cache = TypeCache();
    const auto it = cache.find(contentType);
    if (it != cache.end())
        return it->second;
    // A type without a description or themed icon is still cached with those fields empty, so GIO
    // is not asked again.
    TypeInfo info;
    if (gchar* description = g_content_type_get_description(contentType.c_str())) {
        info.description = description;
        g_free(description);
    }
    if (GIcon* icon = g_content_type_get_icon(contentType.c_str())) {
        if (G_IS_THEMED_ICON(icon)) {
            // The name array belongs to the icon, so the names are copied before the unref below.
            const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
            for (; names != nullptr && *names != nullptr; ++names)
                info.iconNames.emplace_back(*names);
        }
        g_object_unref(icon);
    }
    return cache.emplace(contentType, std::move(info)).first->second;
}

} // namespace

std::string GuessContentTypeOfName(std::string_view name, bool isDirectory)
{
    if (isDirectory)
        return "inode/directory";
    const std::string text(name);
    gboolean uncertain = FALSE;
    // With no data passed, the guess rests on the name alone; the file is not opened.
    gchar* guessed = g_content_type_guess(text.c_str(), nullptr, 0, &uncertain);
    std::string type = guessed != nullptr ? guessed : "application/octet-stream";
    g_free(guessed);
    return type;
}

std::string DescribeContentType(const std::string& contentType)
{
    // The result is copied out while the lock is held.
    std::lock_guard<std::mutex> lock(g_typesMutex);
    return InfoOf(contentType).description;
}

std::vector<std::string> ContentTypeIconNames(const std::string& contentType)
{
    std::lock_guard<std::mutex> lock(g_typesMutex);
    return InfoOf(contentType).iconNames;
}

std::string GuessContentTypeOfEntry(const FilerEntry& entry)
{
    if (entry.isBrokenLink)
        return kBrokenLinkType;
    // A link to a non-directory is typed by its target's name: "notes" pointing to "a/b.png" is
    // guessed from "b.png".
    if (entry.isSymlink && !entry.isDirectory && !entry.linkTarget.empty())
        return GuessContentTypeOfName(FileNameOfPath(entry.linkTarget), false);
    return GuessContentTypeOfName(entry.name, entry.isDirectory);
}

std::string DescribeEntryType(const std::string& contentType)
{
    return contentType == kBrokenLinkType ? std::string(kBrokenLinkDescription) : DescribeContentType(contentType);
}

void FillTypeNames(std::vector<FilerEntry>& entries)
{
    // A local map by type, so a hundred entries of one type take the mutex at most once.
    std::unordered_map<std::string, std::string> described;
    for (FilerEntry& entry : entries) {
        if (!entry.typeName.empty())
            continue;
        const std::string type = GuessContentTypeOfEntry(entry);
        auto it = described.find(type);
        if (it == described.end())
            it = described.emplace(type, DescribeEntryType(type)).first;
        entry.typeName = it->second;
    }
}

} // namespace TavixCanvas
