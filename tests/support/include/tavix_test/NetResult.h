// A networking result as a test assertion: a failure prints what happened.
#pragma once

#include "TavixNetCore.h"

#include <gtest/gtest.h>

namespace tavix_test {

// Success, or the whole result of a failure: code, HTTP status, message,
// context and time.
inline ::testing::AssertionResult Succeeded(const TavixNetResult& result)
{
    if (result.ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "code " << static_cast<int>(result.code) << ", HTTP " << result.httpStatus
                                         << ", \"" << result.message << "\" (" << result.context << ", "
                                         << result.seconds << " s)";
}

} // namespace tavix_test
