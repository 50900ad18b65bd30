// JSON values: reading any text under the options its first byte picks, and
// writing what was read, which must read back as the same value in every form.
#include "FuzzSupport.h"

#include "TavixCanvas/JSON.h"

#include <nlohmann/json.hpp>

namespace {

using TavixCanvas::JSONValue;
namespace JSON = TavixCanvas::JSON;

// Deepest nesting of arrays and objects in the text, strings skipped; counted
// without recursion, so any text is measured.
std::size_t Nesting(std::string_view text)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    TavixCanvas::JSONParseOptions options;
    options.allowComments = (data[0] & 1) != 0;
    options.rejectDuplicateKeys = (data[0] & 2) != 0;
    options.maxDepth = (data[0] & 4) != 0 ? 8 : 512;
    const std::string_view text = tavix_fuzz::AsText(data + 1, size - 1);

    TavixCanvas::JSONParseResult result;
    const JSONValue value = JSON::Parse(text, &result, options);
    if (!result.success) {
        FUZZ_CHECK(value.IsNull() && !result.error.empty() && result.offset <= text.size());
        // Standard JSON within the depth limit is never refused.
        if (!options.rejectDuplicateKeys && Nesting(text) <= options.maxDepth)
            FUZZ_CHECK(!nlohmann::json::accept(text));
        return 0;
    }

    // What was read is written so that it reads back the same, in every form.
    for (const bool pretty : {false, true}) {
        for (const bool escapeNonAscii : {false, true}) {
            TavixCanvas::JSONSerializeOptions out;
            out.pretty = pretty;
            out.escapeNonAscii = escapeNonAscii;
            const std::string written = JSON::Serialize(value, out);
            TavixCanvas::JSONParseResult again;
            const JSONValue reread = JSON::Parse(written, &again, TavixCanvas::JSONParseOptions());
            FUZZ_CHECK(again.success);
            FUZZ_CHECK(reread == value);
            FUZZ_CHECK(nlohmann::json::accept(written));
        }
    }

    // Typed reads of every member and element never fail.
    for (const JSONValue::Member& member : value.Members()) {
        member.second.GetString();
        member.second.GetInteger();
        member.second.GetNumber();
        member.second.GetBoolean();
        FUZZ_CHECK(value.Contains(member.first));
    }
    for (std::uint64_t i = 0; i < value.GetSize() && value.IsArray(); ++i)
        value.At(i).GetString();
    return 0;
}
