// Helpers shared by the socket tests.
#pragma once

#include "TavixNet.h"

#include <cstdint>
#include <string>

namespace sockets_test {

// A connected pair on 127.0.0.1: client from connect, server from accept.
struct TcpPair {
    std::uint64_t listener = 0;
    std::uint64_t client = 0;
    std::uint64_t server = 0;
};
// Fails the calling test (ASSERT-style) when the pair cannot be made.
TcpPair MakeTcpPair();
void ClosePair(const TcpPair& pair);

// Local port of a socket handle, 0 when unknown.
std::int32_t LocalPort(std::uint64_t handle);

TavixNetBytes Bytes(const std::string& text);

} // namespace sockets_test
