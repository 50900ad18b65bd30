// TavixNet sockets: endpoints, TCP and UDP sockets behind handles.
#pragma once

#include "TavixNetCore.h"

#include <cstdint>
#include <string>

// A socket address: numeric address text (IPv6 without brackets), port, family.
struct TavixNetEndpoint {
    std::string address;
    std::int32_t port = 0;
    bool isIPv6 = false;

    std::string ToString() const;
};
