// The fake Bluesky personal data server.
#include "tavix_social_fakes/FakeBluesky.h"

#include <cctype>

namespace tavix_fake {

namespace {

std::string Hex(std::string_view bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: with a signed char, bytes from 0x80 up would give a
    // negative index.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A record key in the shape of a timestamp identifier: 13 base32-sortable characters.
std::string RecordKey(std::uint64_t n)
{
    // Writes `n` in base 32 from the right into the last 11 places, behind a fixed "3k"; '2' is
    // the digit zero. For n = 33 the last two digits are 1 and 1, so the key ends in "33". The
    // alphabet is in ASCII order, so keys sort by their number.
    static const char* alphabet = "234567abcdefghijklmnopqrstuvwxyz";
    std::string key(13, '2');
    key[0] = '3';
    key[1] = 'k';
    for (int i = 12; i >= 2 && n > 0; --i, n /= 32)
        key[static_cast<std::size_t>(i)] = alphabet[n % 32];
    return key;
}

// A TID as a record key: 13 base32-sortable characters, the top bit 0 (so the
// first character is one of "234567abcdefghij").
bool IsTid(const std::string& key)
{
    static const std::string alphabet = "234567abcdefghijklmnopqrstuvwxyz";
    // Index 15 is 'j', the last first character allowed.
    if (key.size() != 13 || alphabet.find(key[0]) == std::string::npos || alphabet.find(key[0]) >= 16)
        return false;
    return key.find_first_not_of(alphabet) == std::string::npos;
}

// YYYY-MM-DDTHH:MM:SS, optional fraction, then Z or +HH:MM / -HH:MM.
bool IsDatetime(const std::string& text)
{
    // Checks the length before it reads, so a text cut short gives false instead of an access past
    // the end.
    auto digits = [&](std::size_t at, std::size_t count) {
        if (at + count > text.size())
            return false;
        for (std::size_t i = at; i < at + count; ++i)
            if (!std::isdigit(static_cast<unsigned char>(text[i])))
                return false;
        return true;
    };
    // The size test stands before the first direct index and covers all the others in this
    // condition. Only the shape is checked, not the ranges: a month 13 passes.
    if (!digits(0, 4) || text.size() < 20 || text[4] != '-' || !digits(5, 2) || text[7] != '-' || !digits(8, 2) ||
        text[10] != 'T' || !digits(11, 2) || text[13] != ':' || !digits(14, 2) || text[16] != ':' || !digits(17, 2))
        return false;
    // 19 is the place just behind the seconds. The 20 characters required above guarantee that it
    // exists.
    std::size_t pos = 19;
    if (text[pos] == '.') {
        const std::size_t start = ++pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
            ++pos;
        if (pos == start)
            return false;
    }
    if (pos < text.size() && text[pos] == 'Z')
        return pos + 1 == text.size();
    // An offset such as "+02:00" takes exactly six characters. Comparing the length first keeps
    // the reads behind it inside the text, also when a fraction ran to the very end.
    return pos + 6 == text.size() && (text[pos] == '+' || text[pos] == '-') && digits(pos + 1, 2) &&
        text[pos + 3] == ':' && digits(pos + 4, 2);
}

} // namespace

FakeBluesky::FakeBluesky(FakeApiOptions options) : FakeApi(std::move(options))
{
    // The default account is added before Serve(), so the first request can already sign in.
    accounts_.push_back(BlueskyAccount{});
    Serve();
}

FakeBluesky::~FakeBluesky()
{
    StopServing();
}

void FakeBluesky::AddAccount(const BlueskyAccount& account)
{
    std::lock_guard<std::mutex> lock(Mutex());
    accounts_.push_back(account);
}

// Marks only the access tokens issued so far. Refresh tokens stay usable, so a client can renew,
// and the token it then gets is not expired. `status` is what AccessDid() answers for expired
// tokens.
void FakeBluesky::ExpireAccessTokens(int status)
{
    std::lock_guard<std::mutex> lock(Mutex());
    expiredStatus_ = status;
    for (auto& [token, session] : tokens_)
        if (!session.refresh)
            session.expired = true;
}

void FakeBluesky::SetRefreshOmitsRefreshToken(bool omit)
{
    std::lock_guard<std::mutex> lock(Mutex());
    refreshOmitsRefreshToken_ = omit;
}

// Signs in without a request or password and returns the access and refresh tokens, or two empty
// strings for an unknown handle. It takes the lock itself, so it must not be called from a
// handler.
std::pair<std::string, std::string> FakeBluesky::IssueSession(const std::string& handle)
{
    std::lock_guard<std::mutex> lock(Mutex());
    for (const BlueskyAccount& account : accounts_) {
        if (account.handle == handle) {
            const Json reply = SessionReply(account);
            return {reply["accessJwt"].get<std::string>(), reply["refreshJwt"].get<std::string>()};
        }
    }
    return {};
}

std::vector<Json> FakeBluesky::Records() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    return records_;
}

std::vector<Json> FakeBluesky::Blobs() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    std::vector<Json> out;
    // Goes by blobOrder_ to list uploads in the order they came. The same bytes uploaded twice
    // appear twice, both times with the latest entry, because blobs_ is keyed by content. The
    // owner's DID is for internal checks and is taken out of the copy.
    for (const std::string& link : blobOrder_) {
        Json blob = blobs_.at(link);
        blob.erase("did");
        out.push_back(blob);
    }
    return out;
}

std::size_t FakeBluesky::RefreshCount() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    return refreshes_;
}

HttpReply FakeBluesky::Error(int status, const std::string& error, const std::string& message)
{
    return JsonReply(status, Json{{"error", error}, {"message", message}});
}

// The pointer leads into accounts_, which AddAccount() may reallocate, so it is good only while
// the lock is held.
const BlueskyAccount* FakeBluesky::FindByDid(const std::string& did) const
{
    for (const BlueskyAccount& account : accounts_)
        if (account.did == did)
            return &account;
    return nullptr;
}

// Issues a new token pair and registers both, so every call changes tokens_, even if the caller
// drops part of the reply. Earlier sessions of the account stay valid. The number comes from the
// counter that record keys also use, which keeps each pair distinct. The caller must hold the
// lock.
Json FakeBluesky::SessionReply(const BlueskyAccount& account)
{
    const std::string n = std::to_string(++counter_);
    const std::string access = "eyJhY2Nlc3Mi.access-" + n + ".sig";
    const std::string refresh = "eyJyZWZyZXNoIi.refresh-" + n + ".sig";
    tokens_[access] = Session{account.did, false, true, false};
    tokens_[refresh] = Session{account.did, true, true, false};
    return Json{{"did", account.did},  {"handle", account.handle}, {"email", account.email},
                {"accessJwt", access}, {"refreshJwt", refresh},    {"active", true}};
}

// Called by Dispatch() with the mutex held, so nothing below locks. Uploading and creating records
// go through AccessDid() first and act for the DID the token belongs to; reading a record needs no
// token.
HttpReply FakeBluesky::Handle(const ApiCall& call)
{
    const std::string prefix = "/xrpc/";
    if (call.path.rfind(prefix, 0) != 0)
        return HttpReply::Text(404, "Not Found");
    const std::string method = call.path.substr(prefix.size());
    if (method == "com.atproto.server.createSession" && call.method == "POST")
        return CreateSession(call);
    if (method == "com.atproto.server.refreshSession" && call.method == "POST")
        return RefreshSession(call);
    std::string did;
    HttpReply denial;
    if (method == "com.atproto.repo.uploadBlob" && call.method == "POST")
        return AccessDid(call, did, denial) ? UploadBlob(call, did) : denial;
    if (method == "com.atproto.repo.createRecord" && call.method == "POST")
        return AccessDid(call, did, denial) ? CreateRecord(call, did) : denial;
    if (method == "com.atproto.repo.getRecord" && call.method == "GET")
        return GetRecord(call);
    // A known method called with the wrong HTTP verb ends here too.
    return Error(501, "MethodNotImplemented", "Method Not Implemented");
}

// Fills `did` only when it returns true and `denial` only when it returns false. The order of the
// checks decides the error: a revoked token is InvalidToken even if it has also expired, and
// ExpiredToken is left for an access token that was good, the case in which a client should renew.
bool FakeBluesky::AccessDid(const ApiCall& call, std::string& did, HttpReply& denial) const
{
    const std::string token = call.Bearer();
    if (token.empty()) {
        denial = Error(401, "AuthenticationRequired", "Authentication Required");
        return false;
    }
    const auto it = tokens_.find(token);
    if (it == tokens_.end() || !it->second.valid) {
        denial = Error(400, "InvalidToken", "Token could not be verified");
        return false;
    }
    if (it->second.refresh) {
        denial = Error(400, "InvalidToken", "Invalid token type");
        return false;
    }
    if (it->second.expired) {
        denial = Error(expiredStatus_, "ExpiredToken", "Token has expired");
        return false;
    }
    did = it->second.did;
    return true;
}

HttpReply FakeBluesky::CreateSession(const ApiCall& call)
{
    if (!call.jsonValid || !call.json.is_object() || !call.json.contains("identifier") ||
        !call.json["identifier"].is_string() || !call.json.contains("password") || !call.json["password"].is_string())
        return Error(400, "InvalidRequest", "Input must have the property \"identifier\"");
    const std::string identifier = call.json["identifier"].get<std::string>();
    const std::string password = call.json["password"].get<std::string>();
    for (const BlueskyAccount& account : accounts_) {
        // An unknown identifier and a wrong password both run through the loop to the same 401.
        if ((account.handle == identifier || account.email == identifier) && account.password == password)
            return JsonReply(200, SessionReply(account));
    }
    return Error(401, "AuthenticationRequired", "Invalid identifier or password");
}

// The bearer here is the refresh token, not the access token. A successful renewal uses it up and
// issues a new pair; a second use finds it invalid and is answered with ExpiredToken.
HttpReply FakeBluesky::RefreshSession(const ApiCall& call)
{
    const auto it = tokens_.find(call.Bearer());
    if (call.Bearer().empty())
        return Error(401, "AuthenticationRequired", "Authentication Required");
    if (it == tokens_.end() || !it->second.refresh)
        return Error(400, "InvalidToken", "Invalid token type");
    if (!it->second.valid)
        return Error(400, "ExpiredToken", "Token has been revoked");
    const BlueskyAccount* account = FindByDid(it->second.did);
    if (account == nullptr)
        return Error(400, "AccountNotFound", "Account not found");
    // `it` is used again after SessionReply() has inserted into tokens_, so that container must
    // keep its iterators valid across insertions, as std::map does.
    it->second.valid = false; // refresh tokens are used once
    ++refreshes_;
    Json reply = SessionReply(*account);
    // SessionReply() has already registered a new refresh token. It is deleted again, so that no
    // token exists which the client was never told of; the new access token stays.
    if (refreshOmitsRefreshToken_) {
        // The old refresh token stays usable when none replaces it.
        tokens_.erase(reply["refreshJwt"].get<std::string>());
        it->second.valid = true;
        reply.erase("refreshJwt");
    }
    return JsonReply(200, reply);
}

HttpReply FakeBluesky::UploadBlob(const ApiCall& call, const std::string& did)
{
    // A blob of exactly kMaxBlobBytes is still accepted.
    if (call.body.size() > kMaxBlobBytes)
        return Error(400, "BlobTooLarge", "This file is too large. It is 1 MB but the maximum size is 976.56 KB.");
    std::string type = call.Header("Content-Type");
    if (type.empty())
        type = "application/octet-stream";
    const std::string digest = Sha256(call.body);
    // The link depends on the bytes alone: 7 characters of prefix and 52 of the 64 hex digits make
    // 59, the usual length of a CID. Uploading the same bytes again gives the same link and
    // replaces the entry, including its type and owner.
    const std::string link = "bafkrei" + Hex(digest).substr(0, 52);
    blobs_[link] =
        Json{{"link", link}, {"mimeType", type}, {"size", call.body.size()}, {"sha256", Hex(digest)}, {"did", did}};
    blobOrder_.push_back(link);
    return JsonReply(
        200,
        Json{
            {"blob", {{"$type", "blob"}, {"ref", {{"$link", link}}}, {"mimeType", type}, {"size", call.body.size()}}}});
}

// All checks come before the first change, so a refused record leaves neither a key nor an entry
// behind and can be sent again with the same rkey.
HttpReply FakeBluesky::CreateRecord(const ApiCall& call, const std::string& did)
{
    if (!call.jsonValid || !call.json.is_object())
        return Error(400, "InvalidRequest", "Input must be an object");
    const Json& body = call.json;
    // The comparison is between JSON values, so a repo that is not a string is simply unequal and
    // refused.
    if (!body.contains("repo") || body["repo"] != did)
        return Error(400, "InvalidRequest", "Input/repo must be the session's DID");
    if (!body.contains("collection") || body["collection"] != "app.bsky.feed.post")
        return Error(400, "InvalidRequest", "Input/collection must be a known collection");
    if (!body.contains("record") || !body["record"].is_object())
        return Error(400, "InvalidRequest", "Input must have the property \"record\"");
    const Json& record = body["record"];
    if (record.value("$type", "") != "app.bsky.feed.post")
        return Error(400, "InvalidRequest", "Invalid $type: must be app.bsky.feed.post");
    if (!record.contains("text") || !record["text"].is_string())
        return Error(400, "InvalidRequest", "Record must have the property \"text\"");
    if (!record.contains("createdAt") || !record["createdAt"].is_string() ||
        !IsDatetime(record["createdAt"].get<std::string>()))
        return Error(400, "InvalidRequest", "Record/createdAt must be an valid atproto datetime");
    if (record.contains("embed")) {
        const Json& embed = record["embed"];
        // Images are the only embed accepted, from one to four of them. The type and presence
        // tests stand first because the later ones index into the value.
        if (!embed.is_object() || embed.value("$type", "") != "app.bsky.embed.images" || !embed.contains("images") ||
            !embed["images"].is_array() || embed["images"].empty() || embed["images"].size() > 4)
            return Error(400, "InvalidRequest", "Record/embed must be a valid images embed");
        for (const Json& image : embed["images"]) {
            if (!image.is_object() || !image.contains("alt") || !image["alt"].is_string() || !image.contains("image"))
                return Error(400, "InvalidRequest",
                             "Record/embed/images must have the properties \"image\" and \"alt\"");
            const Json& ref = image["image"];
            // If any level of the reference is missing, the link is empty, finds no blob and is
            // refused below.
            const std::string link =
                ref.is_object() && ref.contains("ref") && ref["ref"].is_object() ? ref["ref"].value("$link", "") : "";
            const auto blob = blobs_.find(link);
            // A blob counts only for the DID that uploaded it last.
            if (blob == blobs_.end() || blob->second["did"] != did)
                return Error(400, "InvalidRequest", "Could not find blob: " + link);
        }
    }
    std::string rkey;
    // With a key of its own choosing a client can repeat a request whose answer was lost: if the
    // first one got through, the second is refused as already existing instead of posting twice.
    // Keys are stored together with the DID, so two accounts may use the same one.
    if (body.contains("rkey")) {
        if (!body["rkey"].is_string() || !IsTid(body["rkey"].get<std::string>()))
            return Error(400, "InvalidRequest", "Input/rkey must be a valid TID");
        rkey = body["rkey"].get<std::string>();
        if (recordKeys_.count(did + " " + rkey) != 0)
            return Error(400, "InvalidRequest", "Record already exists: " + rkey);
    } else {
        rkey = RecordKey(++counter_);
    }
    recordKeys_.insert(did + " " + rkey);
    const std::string uri = "at://" + did + "/app.bsky.feed.post/" + rkey;
    records_.push_back(
        Json{{"repo", did}, {"collection", "app.bsky.feed.post"}, {"rkey", rkey}, {"uri", uri}, {"record", record}});
    // The cid is derived from the URI rather than the content, so GetRecord() can work out the
    // same value again without it being stored.
    return JsonReply(200, Json{{"uri", uri}, {"cid", "bafyrei" + Hex(Sha256(uri)).substr(0, 52)}});
}

// Finds a record by repo, collection and rkey together, and returns it as it was posted.
HttpReply FakeBluesky::GetRecord(const ApiCall& call) const
{
    const std::string repo = call.QueryParam("repo");
    const std::string rkey = call.QueryParam("rkey");
    for (const Json& made : records_) {
        if ((made["repo"] == repo || made["repo"] == "at://" + repo) &&
            made["collection"] == call.QueryParam("collection") && made["rkey"] == rkey)
            return JsonReply(200,
                             Json{{"uri", made["uri"]},
                                  {"cid", "bafyrei" + Hex(Sha256(made["uri"].get<std::string>())).substr(0, 52)},
                                  {"value", made["record"]}});
    }
    return Error(400, "RecordNotFound",
                 "Could not locate record: at://" + repo + "/" + call.QueryParam("collection") + "/" + rkey);
}

} // namespace tavix_fake
