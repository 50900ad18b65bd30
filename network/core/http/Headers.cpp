// Header list lookups.
#include "TavixNetHttp.h"
#include "TavixCanvas/StringUtil.h"

#include <algorithm>

// Lookups and removal scan entries_ in order and match names through this one ASCII case-blind
// test, so "content-type" finds "Content-Type".
bool TavixNetHttpHeaders::NamesMatch(const std::string& a, const std::string& b)
{
    return TavixCanvas::AsciiEqualsIgnoreCase(a, b);
}

void TavixNetHttpHeaders::Remove(const std::string& name)
{
    // Drops every entry of that name, so no repeated Authorization survives a redirect to another
    // origin.
    std::erase_if(entries_, [&](const Entry& e) { return NamesMatch(e.first, name); });
}

std::string TavixNetHttpHeaders::Get(const std::string& name) const
{
    for (const auto& e : entries_) {
        // The first of several equal names wins; GetAll returns them all.
        if (NamesMatch(e.first, name))
            return e.second;
    }
    // A header with an empty value also reads as empty; Has tells the two apart.
    return {};
}

std::vector<std::string> TavixNetHttpHeaders::GetAll(const std::string& name) const
{
    std::vector<std::string> out;
    for (const auto& e : entries_) {
        if (NamesMatch(e.first, name))
            out.push_back(e.second);
    }
    return out;
}

bool TavixNetHttpHeaders::Has(const std::string& name) const
{
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return NamesMatch(e.first, name); });
}
