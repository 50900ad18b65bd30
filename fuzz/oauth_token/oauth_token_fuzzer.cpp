// OAuth 2.0 token endpoint answers. Where the body is a JSON object, the reader
// must agree with a full JSON parser on the members it takes.
#include "FuzzSupport.h"
#include "TavixNetOAuth2.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace {

using json = nlohmann::json;

// The member as the reader reports a string; nullptr for another type or a
// string the reader leaves aside ("null").
const std::string* StringMember(const json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>() == "null")
        return nullptr;
    return &it->get_ref<const std::string&>();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(tavix_fuzz::AsText(data, size));
    TavixNetOAuth2Token token;
    token.accessToken = "stale";
    const TavixNetResult result = TavixNet_OAuth2ParseTokenResponse(body, token);
    FUZZ_CHECK(token.raw == body);
    FUZZ_CHECK(result.ok == !token.accessToken.empty() || !result.ok);
    if (result.ok)
        FUZZ_CHECK(!token.accessToken.empty());
    else
        FUZZ_CHECK(result.code == TavixNetResultCode::AuthenticationFailed && !result.message.empty());

    const json j = json::parse(body, nullptr, false);
    if (!j.is_object())
        return 0;
    for (const auto& [name, field] :
         {std::pair{"access_token", &token.accessToken}, std::pair{"token_type", &token.tokenType},
          std::pair{"refresh_token", &token.refreshToken}, std::pair{"scope", &token.scope},
          std::pair{"id_token", &token.idToken}}) {
        if (const std::string* value = StringMember(j, name))
            FUZZ_CHECK(*field == *value);
    }
    const auto expires = j.find("expires_in");
    if (expires != j.end() && expires->is_number_integer() &&
        (!expires->is_number_unsigned() ||
         expires->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
        FUZZ_CHECK(token.expiresInSeconds == expires->get<std::int64_t>());

    // A well-formed answer with an access token and no error is accepted.
    const auto error = j.find("error");
    const bool noError = error == j.end() || error->is_null() ||
        (error->is_string() &&
         (error->get_ref<const std::string&>().empty() || error->get_ref<const std::string&>() == "null"));
    const std::string* access = StringMember(j, "access_token");
    if (noError && access != nullptr && !access->empty())
        FUZZ_CHECK(result.ok);
    return 0;
}
