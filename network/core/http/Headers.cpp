// Header list lookups.
#include "TavixNetHttp.h"

#include <algorithm>

namespace {

inline unsigned char FoldAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

} // namespace

bool TavixNetHttpHeaders::NamesMatch(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

void TavixNetHttpHeaders::Remove(const std::string& name)
{
    std::erase_if(entries_, [&](const Entry& e) { return NamesMatch(e.first, name); });
}

std::string TavixNetHttpHeaders::Get(const std::string& name) const
{
    for (const auto& e : entries_) {
        if (NamesMatch(e.first, name))
            return e.second;
    }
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
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return NamesMatch(e.first, name); });
}
