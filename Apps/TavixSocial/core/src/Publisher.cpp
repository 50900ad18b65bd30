// Publishing one post now, and the steps the outbox flush shares with it.
#include "PublishAttempt.h"
#include "TavixSocial/Adaptation.h"
#include "TavixSocial/RateLimit.h"
#include "TavixSocial/UserText.h"

#include <openssl/crypto.h>

#include <exception>

namespace TavixSocial {

namespace core_internal {

std::string CurrentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return std::string("unexpected error: ") + error.what();
    } catch (...) {
        return "unexpected error";
    }
}

namespace {

// A refusal the same request meets again whatever the time: the request or the
// account's rights are wrong. Not: 401 (a renewed or re-entered sign-in), 408,
// 409, 423, 425 (a moment later may differ), 429 (a rate limit).
bool RefusedForGood(std::int32_t httpStatus)
{
    switch (httpStatus) {
    case 400:
    case 403:
    case 404:
    case 405:
    case 410:
    case 411:
    case 413:
    case 414:
    case 415:
    case 422: return true;
    default: return false;
    }
}

// Wipes credentials texts when the attempt is over.
struct SecretTexts {
    std::string read;
    std::string current;
    ~SecretTexts()
    {
        OPENSSL_cleanse(read.data(), read.size());
        OPENSSL_cleanse(current.data(), current.size());
    }
};

// Stores credentials the connector changed, whatever the publish gave: a renewed
// refresh token may have replaced the old one, which then no longer works.
void KeepRenewedCredentials(CredentialVault& vault, const Account& account, const SecretTexts& texts,
                            PublishAttempt& attempt)
{
    if (texts.current == texts.read)
        return;
    std::string error;
    bool stored = false;
    try {
        stored = vault.Store(account.id, texts.current, &error);
    } catch (...) {
        error = CurrentExceptionText();
    }
    if (stored)
        return;
    const std::string note = "the renewed credentials could not be stored: " + error;
    attempt.error = attempt.ok ? "posted, but " + note : attempt.error + " (" + note + ")";
}

} // namespace

PublishAttempt Publish(CredentialVault& vault, const Account& account, const PostDraft& draft,
                       const ConnectorFactory& connectors)
{
    PublishAttempt attempt;
    try {
        attempt.post.network = account.network;
        attempt.post.draft = draft;
        const std::shared_ptr<ISocialConnector> connector = connectors ? connectors(account.network) : nullptr;
        if (!connector) {
            attempt.error = kNoConnectorError;
            return attempt;
        }
        std::vector<std::string> warnings;
        attempt.post = AdaptDraft(draft, account.network, connector->Capabilities(), warnings);
        const std::vector<std::string> problems = connector->ValidateDraft(attempt.post);
        if (!problems.empty()) {
            attempt.error = problems.front();
            return attempt;
        }
        SecretTexts texts;
        std::string readError;
        if (!vault.Retrieve(account.id, texts.read, &readError)) {
            attempt.error = readError.empty() ? std::string(kNoCredentialsError)
                                              : "cannot read the stored credentials: " + readError;
            return attempt;
        }
        texts.current = texts.read;
        attempt.sent = true;
        try {
            const RateLimitScope rateLimit;
            const TavixNetResult result = connector->PublishPost(account, texts.current, attempt.post, attempt.result);
            attempt.ok = result.ok;
            if (!result.ok) {
                // The connectors bound a service's text where they read it;
                // this bounds whatever else a connector returns.
                attempt.error = ExcerptOfAtMost(result.message, 4 * kServiceTextMost);
                attempt.result.rateLimitedUntil = rateLimit.Until();
                // A post the program refused before sending (InvalidArgument: a
                // file the network does not take) is refused again the same way.
                // An answer that was not the service's (Unknown) refuses nothing.
                attempt.permanent =
                    ((RefusedForGood(result.httpStatus) && result.code != TavixNetResultCode::Unknown) ||
                     result.code == TavixNetResultCode::InvalidArgument) &&
                    attempt.result.rateLimitedUntil == 0;
            }
        } catch (...) {
            attempt.ok = false;
            attempt.error = CurrentExceptionText();
        }
        KeepRenewedCredentials(vault, account, texts, attempt);
    } catch (...) {
        attempt.ok = false;
        attempt.error = CurrentExceptionText();
    }
    return attempt;
}

} // namespace core_internal

HistoryEntry PublishOne(Store& store, CredentialVault& vault, const Account& account, const PostDraft& draft,
                        const ConnectorFactory& connectors, const std::atomic<bool>* cancel)
{
    HistoryEntry entry;
    try {
        entry.accountId = account.id;
        entry.network = account.network;
        entry.mediaCount = static_cast<std::int32_t>(draft.media.size());
        const core_internal::PublishAttempt attempt = core_internal::Publish(vault, account, draft, connectors);
        entry.text = attempt.post.draft.text;
        entry.succeeded = attempt.ok;
        if (attempt.ok) {
            entry.postId = attempt.result.postId;
            entry.url = attempt.result.url;
        }
        entry.error = attempt.error;
        // Sent without an answer (or stopped while on its way): whether the
        // post arrived is unknown, and another click would post it again.
        const RetryRisk risk = attempt.result.retryRisk;
        const bool cancelled = cancel != nullptr && cancel->load();
        if (!attempt.ok && attempt.sent &&
            (risk == RetryRisk::Duplicate || risk == RetryRisk::Recognised || (cancelled && risk != RetryRisk::None))) {
            entry.error = MayHavePostedText(account.network, attempt.error);
            entry.mayHavePosted = true;
        }
    } catch (...) {
        entry.succeeded = false;
        entry.error = core_internal::CurrentExceptionText();
    }
    // A row the store cannot take now is written by the next flush; the entry
    // is returned all the same, with id 0.
    core_internal::RecordHistory(store, entry);
    return entry;
}

} // namespace TavixSocial
