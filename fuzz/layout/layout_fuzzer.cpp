// The layout engine: an element tree, its styles, the layout call and one later
// change, all described by the input (the engine's own tree generator), laid out
// and checked: no NaN, infinite or negative size; the same geometry on a second
// layout, after invalidating the root, on a fresh tree, at another size or in
// another context and back; and a changed tree lays out like one built with the
// change.
#include "FuzzSupport.h"

#include "layout_tree_gen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = layout_treegen::CheckLayoutProperties(data, size);
    if (!fault.empty())
        tavix_fuzz::PropertyFailed(__FILE__, __LINE__, fault.c_str());
    return 0;
}
