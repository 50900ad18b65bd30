// The rate limits a publish runs into. A network that refuses a request for its
// rate limit names the time it takes requests again; the web requests of the
// connectors note it here, and the publishing step that holds a RateLimitScope
// reads it (PostResult::rateLimitedUntil), so that the outbox waits at least
// until then.
#pragma once

#include <cstdint>

namespace TavixSocial {

// Collects, while it lives, the latest reset time noted on the calling thread.
// Scopes nest: an inner one hides its notes from the outer one.
class RateLimitScope {
public:
    RateLimitScope();
    ~RateLimitScope();
    RateLimitScope(const RateLimitScope&) = delete;
    RateLimitScope& operator=(const RateLimitScope&) = delete;

    // Unix seconds; 0 when no refusal named a time.
    std::int64_t Until() const { return until_; }

    // A refusal on this thread that names `until` (Unix seconds); nothing
    // without a scope.
    static void Note(std::int64_t until);

private:
    RateLimitScope* outer_;
    std::int64_t until_ = 0;
};

} // namespace TavixSocial
