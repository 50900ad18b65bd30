// The harnesses of the social connectors: one connector signs in or publishes
// against a loopback server that answers each request with the next reply the
// input scripts, so every reply the connector reads comes from the fuzzer.
#pragma once

#include "TavixSocial/SocialTypes.h"

#include <cstddef>
#include <cstdint>

namespace tavix_fuzz {

// Input: a first line of words, then the replies, each after a line "---":
//
//   publish media=1 renew      (or "sign-in"; media=0..2; renew: a stored
//   ---                         refresh token, so a 401 is renewed once)
//   401                        the status (200..599; anything else: 200)
//   www-authenticate: Bearer   header lines, up to an empty line
//
//   {"error":"expired"}        the body
//   ---
//   200
//   {"id":"1"}                 (without an empty line: all of it is the body)
//
// "$SECRET" in a reply stands for the secret the connector was given. Replies
// run out into 404 with an empty body.
int FuzzConnectorReplies(TavixSocial::SocialNetwork network, const std::uint8_t* data, std::size_t size);

} // namespace tavix_fuzz
