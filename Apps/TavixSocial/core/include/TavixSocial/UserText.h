// What a server or a library said, made fit to be shown to the user and kept in
// the history: no credentials, no query strings of addresses, one short line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace TavixSocial {

// `text` with every credential it shows replaced by "<hidden>": a bot token
// (alone, or in a Bot API path "/bot<token>/"), and the value after a name
// that says it is one ("access_token=", "client_secret: ", "Bearer ").
std::string WithoutSecrets(std::string_view text);

// `text` with the query string of every address in it ("scheme://...?...")
// replaced by "?…": an upload address may carry its signature there.
std::string WithoutQueryStrings(std::string_view text);

// `text` as one line of valid UTF-8 of at most `characters` characters:
// control characters and broken bytes become spaces, runs of spaces one,
// blanks at either end go; a longer text is cut and ends with "…".
std::string OneLineOfAtMost(std::string_view text, std::size_t characters);

// The most of a service's text kept and shown (bytes).
inline constexpr std::size_t kServiceTextMost = 500;

// `text` as it is when it has at most `most` bytes; a longer one as one line
// of its first `most` bytes (OneLineOfAtMost) followed by "… (<N> bytes in
// all)".
std::string ExcerptOfAtMost(std::string_view text, std::size_t most = kServiceTextMost);

} // namespace TavixSocial
