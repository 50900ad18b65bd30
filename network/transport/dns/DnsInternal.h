// DNS module internals: the c-ares backend and test hooks.
#pragma once

#include "TavixNetDns.h"

#include <chrono>
#include <cstddef>
#include <functional>

namespace tavixnet_dns_platform {

// Blocking query on the shared channel; waits until the answer or the deadline.
TavixNetResult Resolve(const std::string& host, TavixNetDnsType type, std::vector<std::string>& out,
                       std::int32_t timeoutMs);

// Starts a query whose completion calls onResult (empty list on failure).
TavixNetResult ResolveAsyncCares(const std::string& host, TavixNetDnsType type, TavixNetDnsCallback onResult);

// Uses the servers for every later query; queries in flight finish where they are.
void SetCustomServersCares(const std::vector<std::string>& servers);

// The texts of a reply to a query of this type (MX, TXT, SRV, PTR, NS, CNAME or
// SOA), as the query's answer lists them; empty for a reply without any.
std::vector<std::string> ParseReply(TavixNetDnsType type, const unsigned char* reply, int length);

} // namespace tavixnet_dns_platform

namespace tavixnet_internal {

using DnsClock = std::function<std::chrono::steady_clock::time_point()>;

// Replaces the cache's clock (an empty function restores the monotonic clock).
void DnsSetClockForTesting(DnsClock clock);

// Entries held by the answer cache, expired ones included.
std::size_t DnsCacheEntryCount();

} // namespace tavixnet_internal
