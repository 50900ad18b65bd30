// The connector factory the program uses.
#pragma once

#include "TavixSocial/SocialTypes.h"

#include <memory>

namespace TavixSocial {

std::shared_ptr<ISocialConnector> CreateConnector(SocialNetwork network);

} // namespace TavixSocial
