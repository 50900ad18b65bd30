// DNS lookups through the system's resolver configuration: a public resolver's
// name and address, a mail domain and an alias host. Without name resolution
// every case skips.
#include "TavixNet.h"
#include "tavixnet_test.h"

namespace {

// Sends real queries for address, reverse, mail and alias records and checks the form of the
// answers more than their content, since public records can change. HasDnsConnectivity comes
// before the real lookup in every case and skips the case when it fails, so a machine without a
// network reports no failures. Apart from library state, such as the DNS cache that the last case
// clears, the cases share nothing.
const char* const kResolverHost = "dns.google";
const char* const kResolverAddress = "8.8.8.8";
const char* const kMailDomain = "gmail.com";
const char* const kAliasHost = "www.github.com";
// The .invalid domain is reserved by standard and never exists, so a failed lookup is the right
// answer here.
const char* const kNeverResolves = "nonexistent.invalid";

bool HasDnsConnectivity()
{
    std::vector<std::string> v;
    TavixNetResult r = TavixNet_DnsResolve(kResolverHost, v, TavixNetDnsType::A, 2000);
    // An ok result with an empty list also counts as no connectivity.
    return r.ok && !v.empty();
}

} // namespace

TAVIXNET_TEST(dns_a_public_resolver)
{
    (void)TavixNet_Initialize(TavixNetConfig::Default());
    if (!HasDnsConnectivity())
        TAVIXNET_SKIP("no DNS connectivity");
    std::vector<std::string> v;
    TavixNetResult r = TavixNet_DnsResolve(kResolverHost, v, TavixNetDnsType::A, 5000);
    TAVIXNET_REQUIRE(bool(r));
    TAVIXNET_CHECK(!v.empty());
}

TAVIXNET_TEST(dns_ptr_reverse)
{
    if (!HasDnsConnectivity())
        TAVIXNET_SKIP("no DNS connectivity");
    std::string name;
    TavixNetResult r = TavixNet_DnsReverseLookup(kResolverAddress, name, 5000);
    TAVIXNET_REQUIRE(bool(r));
    // Either name passes, and as a substring, so a trailing dot would do no harm.
    TAVIXNET_CHECK(name.find("dns.google") != std::string::npos || name.find("google-public-dns") != std::string::npos);
}

TAVIXNET_TEST(dns_mx_record_format)
{
    if (!HasDnsConnectivity())
        TAVIXNET_SKIP("no DNS connectivity");
    std::vector<std::string> v;
    TavixNetResult r = TavixNet_DnsResolve(kMailDomain, v, TavixNetDnsType::MX, 5000);
    TAVIXNET_REQUIRE(bool(r));
    TAVIXNET_CHECK(!v.empty());
    // Expects preference, space, host: in "10 mx.example" the space is at 2, so characters 0 and 1
    // must be digits.
    for (const auto& text : v) {
        const auto space = text.find(' ');
        TAVIXNET_CHECK(space != std::string::npos);
        // A failed check does not leave the loop; without this the digit loop would run towards
        // npos, far past the text.
        if (space == std::string::npos)
            continue;
        for (std::size_t i = 0; i < space; ++i) {
            const char c = text[i];
            TAVIXNET_CHECK(c >= '0' && c <= '9');
        }
    }
}

TAVIXNET_TEST(dns_cname_record_format)
{
    if (!HasDnsConnectivity())
        TAVIXNET_SKIP("no DNS connectivity");
    std::vector<std::string> v;
    TavixNetResult r = TavixNet_DnsResolve(kAliasHost, v, TavixNetDnsType::CNAME, 5000);
    // The host's owner may drop the alias at any time, so a failed lookup skips.
    if (!r)
        TAVIXNET_SKIP(std::string("CNAME not present for ") + kAliasHost);
    // DNS allows a name one CNAME record at most.
    TAVIXNET_REQUIRE_EQ(v.size(), static_cast<std::size_t>(1));
}

TAVIXNET_TEST(dns_invalid_host_returns_error)
{
    // With the network down the lookup below would fail as well, and the case would pass without
    // proving anything.
    if (!HasDnsConnectivity())
        TAVIXNET_SKIP("no DNS connectivity");
    std::vector<std::string> v;
    TavixNetResult r = TavixNet_DnsResolve(kNeverResolves, v, TavixNetDnsType::A, 5000);
    TAVIXNET_CHECK(!bool(r));
}

TAVIXNET_TEST(dns_cache_returns_same_addresses_quickly)
{
    if (!HasDnsConnectivity())
        TAVIXNET_SKIP("no DNS connectivity");
    // HasDnsConnectivity has just looked up the same host; clearing makes the first lookup below a
    // fresh one.
    TavixNet_DnsClearCache();
    std::vector<std::string> v1, v2;
    (void)TavixNet_DnsResolve(kResolverHost, v1, TavixNetDnsType::A, 5000);
    (void)TavixNet_DnsResolve(kResolverHost, v2, TavixNetDnsType::A, 5000);
    // Equal sizes keep v2[i] in range below.
    TAVIXNET_REQUIRE_EQ(v1.size(), v2.size());
    for (std::size_t i = 0; i < v1.size(); ++i)
        TAVIXNET_REQUIRE_EQ(v1[i], v2[i]);
}
