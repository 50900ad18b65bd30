// A social connector reading the replies of its API (see ConnectorReplies.h).
// Built once per network: TAVIX_FUZZ_NETWORK is the network's enumerator.
#include "ConnectorReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return tavix_fuzz::FuzzConnectorReplies(TavixSocial::SocialNetwork::TAVIX_FUZZ_NETWORK, data, size);
}
