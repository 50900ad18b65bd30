// TavixNet DNS: record lookups with an answer cache, reverse lookups,
// asynchronous lookups and custom name servers.
#pragma once

#include "TavixNetExport.h"

#include "TavixNetCore.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class TavixNetDnsType : std::int32_t {
    A = 0,
    AAAA = 1,
    MX = 2,
    TXT = 3,
    SRV = 4,
    PTR = 5,
    NS = 6,
    CNAME = 7,
    SOA = 8,
};

// Answer texts, one per record: "10 mail.example" for MX, "prio weight port target"
// for SRV, the raw bytes of each TXT string, "mname rname serial refresh retry
// expire minimum" for SOA, plain names and numeric addresses otherwise.
using TavixNetDnsCallback = std::function<void(const std::vector<std::string>& records)>;

// Blocking lookup; successful answers are cached for 60 seconds. PTR takes a
// numeric address and goes through the system's reverse lookup (never cached).
// A timeout below 1 means 5000 ms.
TAVIXNET_API TavixNetResult TavixNet_DnsResolve(const std::string& hostname, std::vector<std::string>& records,
                                                TavixNetDnsType type, std::int32_t timeoutMs);

// Name of a numeric IPv4 or IPv6 address; an address without a name fails.
TAVIXNET_API TavixNetResult TavixNet_DnsReverseLookup(const std::string& ipAddress, std::string& hostname,
                                                      std::int32_t timeoutMs);

TAVIXNET_API void TavixNet_DnsClearCache();

// Starts a lookup and returns; onResult later receives the texts, or an empty
// list on any failure. It may run before this call returns.
TAVIXNET_API TavixNetResult TavixNet_DnsResolveAsync(const std::string& hostname, TavixNetDnsType type,
                                                     TavixNetDnsCallback onResult);

// Name servers for every later query ("127.0.0.1", "127.0.0.1:5353", "[::1]:53").
// An empty list keeps the servers in use.
TAVIXNET_API void TavixNet_DnsSetServers(const std::vector<std::string>& servers);
