#include "TavixCanvas/FilerColumns.h"

#include <ctime>
#include <stdexcept>

#include "TavixCanvas/FileUtil.h"
#include "FilerImpl.h"

namespace TavixCanvas {

namespace {

void TimeText(std::int64_t seconds, std::string& out)
{
    out.clear();
    if (seconds <= 0) {
        return;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    out.append(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local));
}

void NameText(const FilerEntry& entry, const std::string&, std::string& out)
{
    out.assign(entry.name);
}

void SizeText(const FilerEntry& entry, const std::string&, std::string& out)
{
    out.clear();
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

constexpr int kNoSort = -1;

int Field(FilerSortField field)
{
    return static_cast<int>(field);
}

} // namespace

const std::vector<FilerColumn>& FilerColumns()
{
    static const std::vector<FilerColumn> columns = {
        {"Name", 300, 0.0f, Field(FilerSortField::Name), false, false, NameText},
        {"Size", 90, 1.0f, Field(FilerSortField::Size), false, false, SizeText},
        {"Type", 160, 0.0f, Field(FilerSortField::Type), false, false, TypeText},
        {"Modified", 140, 0.0f, Field(FilerSortField::Modified), false, false, ModifiedText},
        {"Created", 0, 0.0f, Field(FilerSortField::Created), false, false, CreatedText},
        {"Location", 260, 0.0f, kNoSort, true, true, LocationText},
    };
    return columns;
}

const std::vector<const FilerColumn*>& FilerSortColumns()
{
    static const std::vector<const FilerColumn*> sorted = [] {
        std::vector<const FilerColumn*> out;
        for (const FilerColumn& column : FilerColumns()) {
            if (column.sortField < 0) {
                continue;
            }
            if (column.sortField != static_cast<int>(out.size())) {
                throw std::logic_error("file list columns: sort fields out of order");
            }
            out.push_back(&column);
        }
        return out;
    }();
    return sorted;
}

} // namespace TavixCanvas
