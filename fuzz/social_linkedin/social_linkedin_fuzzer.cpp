// The LinkedIn connector reading the replies of its API (see ConnectorReplies.h).
#include "ConnectorReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return tavix_fuzz::FuzzConnectorReplies(TavixSocial::SocialNetwork::LinkedIn, data, size);
}
