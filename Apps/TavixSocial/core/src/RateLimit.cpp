// The rate-limit scope of the calling thread.
#include "TavixSocial/RateLimit.h"

#include <algorithm>

namespace TavixSocial {

namespace {

thread_local RateLimitScope* current = nullptr;

} // namespace

RateLimitScope::RateLimitScope() : outer_(current)
{
    current = this;
}

RateLimitScope::~RateLimitScope()
{
    current = outer_;
}

void RateLimitScope::Note(std::int64_t until)
{
    if (current != nullptr)
        current->until_ = std::max(current->until_, until);
}

} // namespace TavixSocial
