// DNS replies: one reply read as the answer to each record type the library
// asks the resolver's reply parsers for.
#include "FuzzSupport.h"
#include "transport/dns/DnsInternal.h"

#include <climits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > INT_MAX)
        return 0;
    for (TavixNetDnsType type : {TavixNetDnsType::MX, TavixNetDnsType::TXT, TavixNetDnsType::SRV, TavixNetDnsType::PTR,
                                 TavixNetDnsType::NS, TavixNetDnsType::CNAME, TavixNetDnsType::SOA, TavixNetDnsType::A})
        tavixnet_dns_platform::ParseReply(type, data, static_cast<int>(size));
    return 0;
}
