// Small values many tests build: byte bodies and a configuration with short time-outs.
#pragma once

#include "TavixNetCore.h"

#include <string>

namespace tavix_test {

inline TavixNetBytes Bytes(const std::string& text)
{
    return TavixNetBytes(text.begin(), text.end());
}

// Short enough that a failing case ends quickly, long enough for a loaded machine.
inline TavixNetConfig QuickConfig()
{
    TavixNetConfig config = TavixNetConfig::Default();
    config.timeoutMs = 10000;
    config.connectTimeoutMs = 5000;
    return config;
}

} // namespace tavix_test
