/*
 * Holds the table of the list's columns, each with a function that writes its cell text, and finds
 * the sort key for a sort field. Columns with a key are numbered in table order, and a field's
 * value is that number, so the table's order is part of the contract. Sorting goes from the field
 * to the column at that place and on to its key.
 */
#include "TavixCanvas/FilerColumns.h"

#include <ctime>
#include <iterator>
#include <string_view>

#include "TavixCanvas/FileUtil.h"
#include "FilerImpl.h"

namespace TavixCanvas {

namespace {

void TimeText(std::int64_t seconds, std::string& out)
{
    out.clear();
    // Zero or a negative time gives an empty cell, not a date.
    if (seconds <= 0) {
        return;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    // strftime returns the length it wrote, 16 characters for a four-digit year, so the buffer has
    // room to spare.
    out.append(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local));
}

void NameText(const FilerEntry& entry, const std::string&, std::string& out)
{
    out.assign(entry.name);
}

void SizeText(const FilerEntry& entry, const std::string&, std::string& out)
{
    out.clear();
    // Folders and broken links get an empty cell.
    if (!entry.isDirectory && !entry.isBrokenLink) {
        out.append(FormatFileSize(entry.size));
    }
}

void TypeText(const FilerEntry&, const std::string& typeDescription, std::string& out)
{
    out.assign(typeDescription);
}

void ModifiedText(const FilerEntry& entry, const std::string&, std::string& out)
{
    TimeText(entry.modified, out);
}

void CreatedText(const FilerEntry& entry, const std::string&, std::string& out)
{
    TimeText(entry.created, out);
}

void LocationText(const FilerEntry& entry, const std::string&, std::string& out)
{
    out.assign(ParentFolderOfPath(entry.path));
}

constexpr FilerColumn kColumns[] = {
    {"Name", 300, 0.0f, kSortByName, false, false, NameText},
    {"Size", 90, 1.0f, kSortBySize, false, false, SizeText},
    {"Type", 160, 0.0f, kSortByType, false, false, TypeText},
    {"Modified", 140, 0.0f, kSortByModified, false, false, ModifiedText},
    {"Created", 0, 0.0f, kSortByCreated, false, false, CreatedText},
    {"Location", 260, 0.0f, std::nullopt, true, true, LocationText},
};

// The place of the column titled `title` in the sort menus, -1: none.
constexpr int SortPlace(std::string_view title)
{
    // Counts sortable columns only: "Type" comes after Name and Size and gives 2, while "Location"
    // has no key and ends at -1.
    int place = 0;
    for (const FilerColumn& column : kColumns) {
        if (!column.sortKey) {
            continue;
        }
        if (title == column.title) {
            return place;
        }
        ++place;
    }
    return -1;
}

constexpr bool At(std::string_view title, FilerSortField field)
{
    return SortPlace(title) == static_cast<int>(field);
}

// Settings store the built-in sort orders by their places.
static_assert(At("Name", FilerSortField::Name) && At("Size", FilerSortField::Size) &&
                  At("Type", FilerSortField::Type) && At("Modified", FilerSortField::Modified) &&
                  At("Created", FilerSortField::Created),
              "a built-in sort column moved in the sort menus");

} // namespace

const std::vector<FilerColumn>& FilerColumns()
{
    static const std::vector<FilerColumn> columns = [] {
        std::vector<FilerColumn> out(std::begin(kColumns), std::end(kColumns));
        int place = 0;
        for (FilerColumn& column : out) {
            // Gives Name to Created the places 0 to 4 and Location -1, by the same count as
            // SortPlace.
            column.sortField = column.sortKey ? place++ : -1;
        }
        return out;
    }();
    return columns;
}

const std::vector<const FilerColumn*>& FilerSortColumns()
{
    static const std::vector<const FilerColumn*> sorted = [] {
        std::vector<const FilerColumn*> out;
        for (const FilerColumn& column : FilerColumns()) {
            if (column.sortKey) {
                // The pointers lead into the static vector of FilerColumns, which is not changed
                // after it is built, so they stay good.
                out.push_back(&column);
            }
        }
        return out;
    }();
    return sorted;
}

const FilerSortKey& FilerSortKeyOf(FilerSortField field)
{
    const auto& columns = FilerSortColumns();
    const auto place = static_cast<std::size_t>(field);
    // A field outside the table, a negative one included as it turns into a huge number, sorts by
    // name.
    return place < columns.size() ? *columns[place]->sortKey : kSortByName;
}

void SortFilerEntries(std::vector<FilerEntry>& entries, FilerSortField field, bool ascending)
{
    SortFilerEntries(entries, FilerSortKeyOf(field), ascending);
}

} // namespace TavixCanvas
