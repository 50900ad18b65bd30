// A Bluesky personal data server on loopback, speaking the XRPC endpoints a
// client posts through: sessions (create, refresh), blob uploads and record
// creation, with expiring access tokens.
//
// Endpoints: POST /xrpc/com.atproto.server.createSession,
// POST /xrpc/com.atproto.server.refreshSession (refresh token as bearer),
// POST /xrpc/com.atproto.repo.uploadBlob (raw bytes, access token),
// POST /xrpc/com.atproto.repo.createRecord (JSON, access token; a record key
// given as "rkey" must be a TID and new in the repository),
// GET /xrpc/com.atproto.repo.getRecord (repo, collection, rkey). Errors come as
// XRPC sends them: {"error": name, "message": text}.
#pragma once

#include "FakeApi.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavix_fake {

struct BlueskyAccount {
    std::string handle = "alice.test";
    std::string email = "alice@example.test";
    std::string password = "abcd-efgh-ijkl-mnop"; // an app password
    std::string did = "did:plc:alice0000000000000000";
};

class FakeBluesky : public FakeApi {
public:
    explicit FakeBluesky(FakeApiOptions options = {});
    ~FakeBluesky() override;

    // Accounts that can sign in (one default account is there from the start).
    void AddAccount(const BlueskyAccount& account);
    // Every access token issued so far answers `status` (400 or 401) with
    // {"error": "ExpiredToken"} from now on; refresh tokens stay valid.
    void ExpireAccessTokens(int status = 400);
    // Refresh replies leave out "refreshJwt" (the client keeps its old one).
    void SetRefreshOmitsRefreshToken(bool omit);
    // Issues a session for an account directly, as a sign-in would.
    // Returns {accessJwt, refreshJwt}.
    std::pair<std::string, std::string> IssueSession(const std::string& handle);

    // Created records as {"repo", "collection", "rkey", "uri", "record"}.
    std::vector<Json> Records() const;
    // Uploaded blobs as {"link", "mimeType", "size", "sha256"}.
    std::vector<Json> Blobs() const;
    std::size_t RefreshCount() const;

    // An XRPC error reply.
    static HttpReply Error(int status, const std::string& error, const std::string& message);

    static constexpr std::size_t kMaxBlobBytes = 1000000;

protected:
    HttpReply Handle(const ApiCall& call) override;

private:
    struct Session {
        std::string did;
        bool refresh = false;
        bool valid = true;
        bool expired = false;
    };

    HttpReply CreateSession(const ApiCall& call);
    HttpReply RefreshSession(const ApiCall& call);
    HttpReply UploadBlob(const ApiCall& call, const std::string& did);
    HttpReply CreateRecord(const ApiCall& call, const std::string& did);
    HttpReply GetRecord(const ApiCall& call) const;
    // The DID behind an access token, or an error reply.
    bool AccessDid(const ApiCall& call, std::string& did, HttpReply& denial) const;
    Json SessionReply(const BlueskyAccount& account);
    const BlueskyAccount* FindByDid(const std::string& did) const;

    std::vector<BlueskyAccount> accounts_;
    std::map<std::string, Session> tokens_;
    int expiredStatus_ = 400;
    bool refreshOmitsRefreshToken_ = false;
    std::uint64_t counter_ = 0;
    std::size_t refreshes_ = 0;
    std::map<std::string, Json> blobs_; // link -> blob record (with "did")
    std::vector<std::string> blobOrder_;
    std::vector<Json> records_;
    std::set<std::string> recordKeys_; // repo + " " + rkey of every record
};

} // namespace tavix_fake
