// Records the TavixSocial program tests put into the store themselves.
#pragma once

#include "TavixSocial/SocialTypes.h"

#include <ctime>
#include <string>

namespace social_ui {

// An outbox entry for `account` that is due now.
inline TavixSocial::OutboxEntry DueEntry(const TavixSocial::Account& account, const std::string& text)
{
    TavixSocial::OutboxEntry entry;
    entry.accountId = account.id;
    entry.network = account.network;
    entry.draft.text = text;
    entry.scheduledAt = static_cast<std::int64_t>(std::time(nullptr)) - 5;
    return entry;
}

} // namespace social_ui
