// Reader of token endpoint answers: one flat JSON object, nested values skipped.
#include "OAuth2Internal.h"
#include "TavixCanvas/JSONEscape.h"

#include <cerrno>
#include <cstdlib>

namespace {

// Reads a token endpoint's JSON reply into a token record and decides whether it counts as
// success. ReadObject walks the top-level object with one position that the helpers take by
// reference and move past what they consume. Each string or bare value goes to Members::Report,
// which stores the known keys; nested objects and arrays are stepped over. Fields are stored as
// they are met, so a failed parse can leave the token partly filled.
bool IsJsonBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// May stop at the end of the text, so callers check pos before they read a character.
void SkipBlanks(const std::string& text, std::size_t& pos)
{
    while (pos < text.size() && IsJsonBlank(text[pos]))
        ++pos;
}

// From just after an opening quote to just after the closing one, escapes decoded.
bool ParseJsonString(const std::string& text, std::size_t& pos, std::string& out)
{
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            // Appends to out without clearing it, so callers pass an empty string. Bytes outside
            // escapes are copied unchanged, which keeps UTF-8 intact.
            out += c;
            ++pos;
            continue;
        }
        ++pos;
        if (!TavixCanvas::DecodeJsonEscape(text, pos, out))
            return false;
    }
    return false;
}

// From an opening `open` to just after its matching `close`; strings inside are
// read whole, so brackets in them do not count.
bool SkipJsonComposite(const std::string& text, std::size_t& pos, char open, char close)
{
    // Only the given bracket pair is counted: in {"a":[1,{}]} the depth goes 1, 2, 1, 0, and the
    // square brackets play no part.
    int depth = 1;
    ++pos;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            // The text is thrown away, but it is still decoded, so a bad escape inside a skipped
            // value fails the whole reply.
            std::string ignored;
            if (!ParseJsonString(text, pos, ignored))
                return false;
            continue;
        }
        ++pos;
        if (c == open) {
            ++depth;
        } else if (c == close) {
            if (--depth == 0)
                return true;
        }
    }
    return false;
}

// Base-10 signed 64-bit in the way of strtoll: blanks, sign, digits; clamped.
std::int64_t ReadInt64(const std::string& text)
{
    errno = 0;
    // Stops at the first character that is not a digit, so "3600.5" gives 3600; text without a
    // leading number gives 0.
    return static_cast<std::int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

// Holds a reference to the caller's token, so it must not outlive it. The error texts stay here
// because they go into the result message, not the token.
struct Members {
    TavixNetOAuth2Token& token;
    std::string error;
    std::string errorDescription;

    void Report(const std::string& key, std::string value)
    {
        // Quoted and bare values both arrive as plain text. A null leaves the field as it was.
        if (value == "null")
            return;
        // A repeated key overwrites the earlier value, so the last one wins; unknown keys are
        // ignored.
        if (key == "access_token")
            token.accessToken = std::move(value);
        else if (key == "token_type")
            token.tokenType = std::move(value);
        else if (key == "refresh_token")
            token.refreshToken = std::move(value);
        else if (key == "scope")
            token.scope = std::move(value);
        else if (key == "id_token")
            token.idToken = std::move(value);
        else if (key == "expires_in")
            token.expiresInSeconds = ReadInt64(value);
        else if (key == "error")
            error = std::move(value);
        else if (key == "error_description")
            errorDescription = std::move(value);
    }
};

// The top-level object; true when it was read to its closing brace.
bool ReadObject(const std::string& body, Members& members)
{
    std::size_t pos = 0;
    SkipBlanks(body, pos);
    if (pos >= body.size() || body[pos] != '{')
        return false;
    ++pos;
    SkipBlanks(body, pos);
    if (pos >= body.size())
        return false;
    // Reading ends at the closing brace; what follows it is not looked at.
    if (body[pos] == '}')
        return true;
    for (;;) {
        // After a comma another key must follow, so {"a":1,} fails here on the brace.
        SkipBlanks(body, pos);
        if (pos >= body.size() || body[pos] != '"')
            return false;
        ++pos;
        std::string key;
        if (!ParseJsonString(body, pos, key))
            return false;
        SkipBlanks(body, pos);
        if (pos >= body.size() || body[pos] != ':')
            return false;
        ++pos;
        SkipBlanks(body, pos);
        if (pos >= body.size())
            return false;

        const char first = body[pos];
        if (first == '"') {
            ++pos;
            std::string value;
            if (!ParseJsonString(body, pos, value))
                return false;
            members.Report(key, std::move(value));
        } else if (first == '{' || first == '[') {
            if (!SkipJsonComposite(body, pos, first, first == '{' ? '}' : ']'))
                return false;
        } else {
            // A bare value such as 3600 or true runs up to a blank, comma or closing bracket and
            // is passed on without a check of its form.
            const std::size_t start = pos;
            while (pos < body.size() && !IsJsonBlank(body[pos]) && body[pos] != ',' && body[pos] != ']' &&
                   body[pos] != '}')
                ++pos;
            // Nothing stood between the colon and the delimiter, as in {"a":,}.
            if (pos == start)
                return false;
            members.Report(key, body.substr(start, pos - start));
        }

        SkipBlanks(body, pos);
        if (pos >= body.size())
            return false;
        if (body[pos] == '}')
            return true;
        if (body[pos] != ',')
            return false;
        ++pos;
        if (pos >= body.size())
            return false;
    }
}

} // namespace

TavixNetResult TavixNet_OAuth2ParseTokenResponse(const std::string& body, TavixNetOAuth2Token& token)
{
    return tavixnet_internal::GuardResult([&]() -> TavixNetResult {
        // The body may be the record's own `raw`: take it before the reset.
        std::string text = body;
        token = TavixNetOAuth2Token{};
        // Set before parsing, so the full reply is kept even when the result is an error.
        token.raw = text;
        Members members{token, {}, {}};
        const bool parsed = ReadObject(text, members);
        // Tested before the parse result, so an error the server named is still reported if the
        // reply breaks off after it.
        if (!members.error.empty()) {
            std::string message = "token endpoint error: " + members.error;
            if (!members.errorDescription.empty())
                message += " \xE2\x80\x94 " + members.errorDescription;
            return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, message);
        }
        if (!parsed)
            return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed,
                                         "token endpoint returned a malformed response");
        // Also reached when access_token was null, an empty string or a nested value, since none
        // of these fills the field.
        if (token.accessToken.empty())
            return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed,
                                         "token endpoint response carries no access_token");
        return TavixNetResult::Success();
    });
}
