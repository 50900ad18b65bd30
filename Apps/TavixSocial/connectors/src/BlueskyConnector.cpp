// The Bluesky connector.
#include "TavixSocial/BlueskyConnector.h"

#include "TavixSocial/ConnectorFactory.h"

#include "TavixSocial/ConnectorSupport.h"
#include "TavixSocial/WebRequests.h"

#include "TavixNetUrl.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace TavixSocial {

namespace {

using TavixCanvas::JSONValue;

// The network's public service and web addresses.
const char* const kDefaultServiceUrl = "https://bsky.social";
// Used only to build the link shown for a finished post; requests go to the account's own server.
const char* const kPublicWebUrl = "https://bsky.app";

// Used for the lookup as well as the creation, so both address the same record.
const char* const kPostCollection = "app.bsky.feed.post";

// A TID: 64 bits (the top one 0, then 53 bits of microseconds since the epoch
// and a 10-bit clock id) as 13 characters of base32-sortable.
std::string EncodeTid(std::uint64_t value)
{
    static const char alphabet[] = "234567abcdefghijklmnopqrstuvwxyz";
    std::string tid(13, '2');
    // Filled from the last character backwards, five bits each. The value 33 is 1 * 32 + 1 and
    // ends in "33", with the leading characters all '2', the digit for zero. Thirteen characters
    // hold 65 bits, so the first one carries only the top four, and keys of equal length sort in
    // the order of their values.
    for (int i = 12; i >= 0; --i) {
        tid[static_cast<std::size_t>(i)] = alphabet[value & 31];
        value >>= 5;
    }
    return tid;
}

// The clock id of this process's record keys: random, drawn once.
std::uint64_t ProcessClockId()
{
    // A function-local static is initialised once even when several threads arrive together, so
    // that every key of this process shares one clock id.
    static const std::uint64_t id = [] {
        unsigned char bytes[2] = {0, 0};
        RAND_bytes(bytes, sizeof bytes);
        // Ten bits remain, 0 to 1023: the bytes 0x12 and 0x34 give 0x1234, masked to 0x234.
        return static_cast<std::uint64_t>((bytes[0] << 8 | bytes[1]) & 0x3FF);
    }();
    return id;
}

// Microseconds since the epoch, never the same twice in this process: a call
// within the microsecond of the one before gets the next one.
std::uint64_t UniqueMicros()
{
    static std::atomic<std::uint64_t> last{0};
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    std::uint64_t previous = last.load(std::memory_order_relaxed);
    std::uint64_t next = 0;
    // A failed exchange loads the value another thread stored into previous, and next is worked
    // out again from it. With last at 1000 and the clock also at 1000 the result is 1001; a clock
    // that was set back likewise goes on from last + 1.
    do
        next = std::max(now, previous + 1);
    while (!last.compare_exchange_weak(previous, next, std::memory_order_relaxed));
    return next;
}

// The record key of a post (the collection's keys are TIDs). A draft with a
// publish key gets the same key on every repeat, so that the repository
// refuses a second record: derived from the key, with a time between 2005 and
// 2023. A draft without one gets a key of the current time and this process's
// clock id.
std::string PostRecordKey(const std::string& accountId, const PostDraft& draft)
{
    std::uint64_t value = 0;
    if (draft.publishKey.empty()) {
        // The mask keeps 53 bits of time, so that after the shift by ten the top bit of the 64
        // stays 0 as the format requires.
        value = ((UniqueMicros() & ((std::uint64_t{1} << 53) - 1)) << 10) | ProcessClockId();
    } else {
        // The key also covers the account, text, visibility and media of the draft, so an edited
        // draft under the same publish key gets another record key.
        const std::string key = IdempotencyKeyFor(accountId, draft);
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
        // The first eight digest bytes, read as one big-endian number.
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = bits << 8 | digest[i];
        // Bit 50 is set and the 49 bits below it come from the digest, so the time lies from 2^50
        // up to 2^50 + 2^49 - 1 microseconds. The digest's lowest ten bits are left out here
        // because the next line uses them as the clock id.
        const std::uint64_t micros = (std::uint64_t{1} << 50) | ((bits >> 10) & ((std::uint64_t{1} << 49) - 1));
        value = micros << 10 | (bits & 0x3FF);
    }
    return EncodeTid(value);
}

// The post under `rkey` when the repository holds one; false when it does not
// or cannot say.
bool FindPostRecord(const std::string& server, const std::string& accessToken, const std::string& did,
                    const std::string& rkey, JSONValue& found)
{
    // The DID contains colons and is encoded; the record key consists of lower-case letters and
    // digits only and goes in as it is.
    const std::string url = JoinUrl(server, "/xrpc/com.atproto.repo.getRecord") + "?repo=" + TavixNet_UrlEncode(did) +
        "&collection=" + kPostCollection + "&rkey=" + rkey;
    return JsonRequest(TavixNetHttpMethod::Get, url, JSONValue(), accessToken, found).ok &&
        !found.Get("uri").GetString("").empty();
}

// One whole attempt: every image uploaded as a blob, then the post record
// created under `rkey`. `failureBody` receives the reply of a failed upload or
// creation; `recordSent` tells whether the creation was sent.
TavixNetResult TryPublish(const std::string& server, const std::string& accessToken, const std::string& did,
                          const AdaptedPost& post, const std::string& rkey, std::int64_t maxMediaBytes,
                          JSONValue& created, JSONValue& failureBody, bool& recordSent)
{
    // Reset on entry, because PublishPost() passes the same flag to its second attempt.
    recordSent = false;
    JSONValue images = JSONValue::MakeArray();
    for (const MediaAttachment& media : post.draft.media) {
        TavixNetBytes data;
        // The size limit applies to each file. A file that cannot be loaded ends the attempt with
        // no record sent, though blobs of earlier images may already be uploaded.
        TavixNetResult loaded = LoadFileBytes(media.path, data, maxMediaBytes);
        if (!loaded.ok)
            return loaded;
        JSONValue uploaded;
        TavixNetResult sent = RawPost(JoinUrl(server, "/xrpc/com.atproto.repo.uploadBlob"), data, MediaTypeOf(media),
                                      accessToken, uploaded);
        // The reply is handed out because PublishPost() reads its "error" field to recognise an
        // expired token.
        if (!sent.ok) {
            failureBody = uploaded;
            return WithMediaNamed(std::move(sent), {media.path});
        }
        if (!uploaded.Contains("blob"))
            return WithMediaNamed(
                TavixNetResult::Error(TavixNetResultCode::HttpError, "uploadBlob returned no blob ref"), {media.path});
        JSONValue image = JSONValue::MakeObject();
        // The server's blob reference goes into the record unchanged; this is what ties the
        // uploaded bytes to the post.
        image.Set("image", uploaded.Get("blob"));
        image.Set("alt", media.alt);
        images.Append(std::move(image));
    }

    TavixCanvas::JSONWriter body;
    body.BeginObject()
        .Key("repo")
        .String(did)
        .Key("collection")
        .String(kPostCollection)
        .Key("rkey")
        .String(rkey)
        .Key("record")
        .BeginObject()
        .Key("$type")
        .String("app.bsky.feed.post")
        .Key("text")
        .String(post.draft.text)
        .Key("createdAt")
        .String(UtcTimestampNow());
    // A post without images gets no embed at all, rather than one with an empty list.
    if (images.GetSize() > 0) {
        body.Key("embed")
            .BeginObject()
            .Key("$type")
            .String("app.bsky.embed.images")
            .Key("images")
            .Value(images)
            .EndObject();
    }
    body.EndObject().EndObject();
    // Set before the request, not after it: once the call starts, even a failure may leave a
    // record behind, and the caller has to weigh that. Every earlier return leaves the flag false.
    recordSent = true;
    TavixNetResult made = JsonRequest(TavixNetHttpMethod::Post, JoinUrl(server, "/xrpc/com.atproto.repo.createRecord"),
                                      JsonText{body.Take()}, accessToken, created);
    if (!made.ok)
        failureBody = created;
    return made;
}

} // namespace

// Signs in by exchanging identifier and password for a session, then stores what PublishPost()
// needs later. Both outputs are cleared first and filled only at the end, so a failed sign-in
// leaves an empty account and empty credentials.
TavixNetResult BlueskyConnector::Authenticate(const AuthInput& input, Account& account, std::string& credentials)
{
    account = Account{};
    credentials.clear();
    if (input.identifier.empty() || input.secret.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument,
                                     "Bluesky sign-in needs the handle (or email) and an app password");
    const std::string server =
        input.server.empty() ? std::string(kDefaultServiceUrl) : NormalizeServerUrl(input.server);
    // The address is checked before the password is sent to it.
    TavixNetResult allowed = CheckServerUrl(server);
    if (!allowed.ok)
        return allowed;

    JSONValue signIn = JSONValue::MakeObject();
    signIn.Set("identifier", input.identifier);
    signIn.Set("password", input.secret);
    JSONValue session;
    TavixNetResult created = JsonRequest(
        TavixNetHttpMethod::Post, JoinUrl(server, "/xrpc/com.atproto.server.createSession"), signIn, "", session);
    if (!created.ok)
        return created;
    const std::string did = session.Get("did").GetString("");
    // When the reply names no handle, the typed identifier stands in for it, which may be an email
    // address.
    const std::string handle = session.Get("handle").GetString(input.identifier);
    if (did.empty() || session.Get("accessJwt").GetString("").empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "createSession returned no session");

    account.network = SocialNetwork::Bluesky;
    account.id = MakeAccountId(SocialNetwork::Bluesky, handle, "");
    account.displayName = handle;
    account.handle = handle;
    account.server = server;
    // The field names here must match those read in PublishPost() and written in BlueskyProfile().
    // The password itself is not kept, only the two session tokens.
    JSONValue saved = JSONValue::MakeObject();
    saved.Set("server", server);
    saved.Set("did", did);
    saved.Set("handle", handle);
    saved.Set("access_jwt", session.Get("accessJwt"));
    saved.Set("refresh_jwt", session.Get("refreshJwt"));
    credentials = TavixCanvas::JSON::Serialize(saved);
    return TavixNetResult::Success();
}

// Publishes with the stored session, renews it at most once, and then settles doubtful outcomes by
// looking the record up under its key. The credentials string is rewritten only when the session
// was renewed, so the caller has to keep the changed value.
TavixNetResult BlueskyConnector::PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                                             PostResult& result)
{
    result = PostResult{};
    // Holds for every return before the record creation is sent; later failures set their own
    // risk.
    result.retryRisk = RetryRisk::None;
    JSONValue saved = ReadCredentials(credentials);
    // Missing fields fall back to the account's own server and handle, while a missing DID or
    // access token ends the call below.
    const std::string server = saved.Get("server").GetString(account.server);
    const std::string did = saved.Get("did").GetString("");
    const std::string accessToken = saved.Get("access_jwt").GetString("");
    const std::string refreshToken = saved.Get("refresh_jwt").GetString("");
    const std::string handle = saved.Get("handle").GetString(account.handle);
    if (did.empty() || accessToken.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "account has no stored session");
    TavixNetResult allowed = CheckServerUrl(server);
    if (!allowed.ok)
        return allowed;

    const std::int64_t maxMediaBytes = Capabilities().maxMediaBytes;
    // Every attempt of one draft creates its record under one key; with a
    // publish key also every later repeat.
    const std::string rkey = PostRecordKey(account.id, post.draft);
    // Without a publish key the record key is new on each call, so a later repeat could not be
    // matched with this post.
    const bool repeatRecognised = !post.draft.publishKey.empty();
    JSONValue created;
    JSONValue failureBody;
    bool recordSent = false;
    TavixNetResult attempt =
        TryPublish(server, accessToken, did, post, rkey, maxMediaBytes, created, failureBody, recordSent);
    // Only the error name "ExpiredToken" leads to a renewal; another 400 or 401 is left as the
    // failure it is. The name may come from an image upload or from the record creation, as both
    // fill failureBody.
    if (!attempt.ok && (attempt.httpStatus == 400 || attempt.httpStatus == 401) &&
        failureBody.Get("error").GetString("") == "ExpiredToken" && !refreshToken.empty()) {
        JSONValue renewed;
        // This request carries the refresh token in the place of the access token.
        TavixNetResult refresh =
            JsonRequest(TavixNetHttpMethod::Post, JoinUrl(server, "/xrpc/com.atproto.server.refreshSession"),
                        JSONValue(), refreshToken, renewed);
        if (!refresh.ok)
            return refresh;
        const std::string newAccess = renewed.Get("accessJwt").GetString("");
        // A reply without a new refresh token keeps the old one.
        const std::string newRefresh = renewed.Get("refreshJwt").GetString(refreshToken);
        if (newAccess.empty())
            return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed,
                                         "refreshSession returned no session");
        saved.Set("access_jwt", newAccess);
        saved.Set("refresh_jwt", newRefresh);
        // Written before the second attempt, so that the renewed tokens reach the caller even if
        // that attempt fails.
        credentials = TavixCanvas::JSON::Serialize(saved);
        // Images are uploaded again, but the record key stays the same, so both attempts aim at
        // one record.
        attempt = TryPublish(server, newAccess, did, post, rkey, maxMediaBytes, created, failureBody, recordSent);
    }
    // A repeat of a record made earlier is refused, and a creation without an
    // answer may have been made: the record under the key, if there, is this post.
    const std::string currentToken = saved.Get("access_jwt").GetString(accessToken);
    // With a publish key, any status from 400 up is worth a lookup: if an earlier call made the
    // record and this one is refused with 400, finding it turns the refusal into success. Without
    // one, a plain refusal stands, and only an unknown outcome such as a timeout is looked up.
    if (!attempt.ok && recordSent && ((repeatRecognised && attempt.httpStatus >= 400) || OutcomeUnknown(attempt)) &&
        FindPostRecord(server, currentToken, did, rkey, created))
        attempt = TavixNetResult::Success();
    if (!attempt.ok) {
        // A failure before the creation was sent keeps the risk at None.
        if (recordSent)
            result.retryRisk = RiskAfterPostRequest(attempt, repeatRecognised);
        return attempt;
    }

    // A success reply without a uri is completed by a lookup. If that finds nothing either, the
    // post may still exist, so the risk depends on whether a repeat would reuse the key.
    if (created.Get("uri").GetString("").empty() && !FindPostRecord(server, currentToken, did, rkey, created)) {
        result.retryRisk = repeatRecognised ? RetryRisk::Recognised : RetryRisk::Duplicate;
        return TavixNetResult::Error(TavixNetResultCode::Unknown, "createRecord returned no post id");
    }
    const std::string uri = created.Get("uri").GetString("");
    result.accountId = account.id;
    result.network = SocialNetwork::Bluesky;
    result.postId = uri;
    const std::size_t slash = uri.rfind('/');
    if (slash != std::string::npos && slash + 1 < uri.size() && !handle.empty())
        result.url = std::string(kPublicWebUrl) + "/profile/" + handle + "/post/" + uri.substr(slash + 1);
    return TavixNetResult::Success();
}

// The factory forms this name from the enumerator Bluesky, so the two have to be renamed together.
std::shared_ptr<ISocialConnector> MakeBlueskyConnector()
{
    return std::make_shared<BlueskyConnector>();
}

ConnectorProfile BlueskyProfile()
{
    ConnectorProfile profile;
    profile.signIn = SignInKind::Typed;
    profile.exampleSecret = "s3cr3t:access/tok";
    profile.exampleIdentifier = "example.bsky.social";
    // Builds credentials in the same shape as Authenticate(), so that PublishPost() can read them
    // without a sign-in having taken place.
    profile.credentials = [](const std::string& server, const std::string& secret, const std::string& refreshToken) {
        JSONValue saved = JSONValue::MakeObject();
        saved.Set("server", server);
        saved.Set("did", "did:plc:example");
        saved.Set("handle", "example.bsky.social");
        saved.Set("access_jwt", secret);
        saved.Set("refresh_jwt", refreshToken);
        return TavixCanvas::JSON::Serialize(saved);
    };
    return profile;
}

} // namespace TavixSocial
