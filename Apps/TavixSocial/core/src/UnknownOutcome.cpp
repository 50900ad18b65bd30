// The text of a post whose outcome is unknown, with what its attempt met.
#include "TavixSocial/Publisher.h"
#include "TavixSocial/UserText.h"

#include "TavixCanvas/StringUtil.h"

#include <string_view>

namespace TavixSocial {

namespace {

constexpr std::string_view kUnknownOutcomeStart = "may have been posted: check ";

} // namespace

std::string MayHavePostedText(SocialNetwork network, const std::string& reason)
{
    std::string text = std::string(kUnknownOutcomeStart) + DisplayNameOf(network) + " before posting again";
    const std::string told = OneLineOfAtMost(WithoutSecrets(reason), kMayHavePostedReasonMax);
    // A reason that says no more than the text itself is left out.
    if (told.empty() || IsMayHavePostedText(told) ||
        TavixCanvas::AsciiLower(text).find(TavixCanvas::AsciiLower(told)) != std::string::npos)
        return text;
    return text + " (" + told + ")";
}

bool IsMayHavePostedText(const std::string& text)
{
    return text.rfind(kUnknownOutcomeStart, 0) == 0;
}

} // namespace TavixSocial
