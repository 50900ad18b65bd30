// The header list: case-insensitive lookups, replacement, duplicates, order.
#include "TavixNet.h"
#include "tavixnet_test.h"

// Exercises the header container by itself, with no request sent. Each case builds its own list,
// so the cases can run in any order. They pin down how the two writing calls differ: Set leaves
// one value under a name, while Add puts another beside those already there. Lookup and removal
// ignore the case of names.
TAVIXNET_TEST(headers_empty_by_default)
{
    TavixNetHttpHeaders h;
    // A missing name reads as an empty string, so Has is the call that tells it from a header with
    // an empty value.
    TAVIXNET_REQUIRE_EQ(h.Get("X-Anything"), std::string{""});
    TAVIXNET_REQUIRE(!h.Has("X-Anything"));
}

TAVIXNET_TEST(headers_set_get_case_insensitive)
{
    TavixNetHttpHeaders h;
    h.Set("Content-Type", "application/json");
    TAVIXNET_REQUIRE_EQ(h.Get("content-type"), std::string{"application/json"});
    TAVIXNET_REQUIRE_EQ(h.Get("CONTENT-TYPE"), std::string{"application/json"});
    TAVIXNET_REQUIRE_EQ(h.Get("Content-Type"), std::string{"application/json"});
    TAVIXNET_REQUIRE(h.Has("CoNtEnT-tYpE"));
}

TAVIXNET_TEST(headers_set_replaces_existing)
{
    TavixNetHttpHeaders h;
    // Gives Set something to replace; if Set merely appended, GetAll would return two values.
    h.Add("Accept", "first");
    h.Set("Accept", "second");
    auto all = h.GetAll("Accept");
    TAVIXNET_REQUIRE_EQ(all.size(), static_cast<std::size_t>(1));
    TAVIXNET_REQUIRE_EQ(h.Get("Accept"), std::string{"second"});
}

TAVIXNET_TEST(headers_add_preserves_duplicates)
{
    TavixNetHttpHeaders h;
    h.Add("Cookie", "a=1");
    h.Add("Cookie", "b=2");
    auto all = h.GetAll("Cookie");
    TAVIXNET_REQUIRE_EQ(all.size(), static_cast<std::size_t>(2));
    // Either value may come first; the order among duplicates is left open here.
    TAVIXNET_REQUIRE(all[0] == "a=1" || all[0] == "b=2");
}

TAVIXNET_TEST(headers_remove_is_case_insensitive)
{
    TavixNetHttpHeaders h;
    h.Set("X-Foo", "1");
    h.Remove("x-foo");
    TAVIXNET_REQUIRE(!h.Has("X-Foo"));
}

TAVIXNET_TEST(headers_clear_drops_everything)
{
    TavixNetHttpHeaders h;
    h.Set("A", "1");
    h.Set("B", "2");
    // Makes Clear face a name that occurs twice.
    h.Add("A", "3");
    h.Clear();
    TAVIXNET_CHECK(h.Empty());
    TAVIXNET_REQUIRE_EQ(h.GetAll("A").size(), static_cast<std::size_t>(0));
}

TAVIXNET_TEST(headers_entries_preserves_insertion_order)
{
    TavixNetHttpHeaders h;
    h.Add("first", "1");
    h.Add("second", "2");
    h.Add("third", "3");
    auto entries = h.Entries();
    TAVIXNET_REQUIRE_EQ(entries.size(), static_cast<std::size_t>(3));
    TAVIXNET_REQUIRE_EQ(entries[0].first, std::string{"first"});
    TAVIXNET_REQUIRE_EQ(entries[1].first, std::string{"second"});
    TAVIXNET_REQUIRE_EQ(entries[2].first, std::string{"third"});
}
