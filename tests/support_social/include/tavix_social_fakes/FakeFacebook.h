// The Graph API of Facebook Pages on loopback: the Page lookup, text posts on a
// Page's feed and photo posts. The Page token is taken where the Graph API takes
// it (an "Authorization: Bearer" or "OAuth" header, an "access_token" form or
// multipart field, or the query) and every call records where it came from.
//
// Endpoints: GET /v21.0/<page>?fields=id,name, POST /v21.0/<page>/feed (form:
// "message"), POST /v21.0/<page>/photos (multipart: "source" file, "caption").
// The Page id in the path is percent-decoded. Errors come as the Graph API
// sends them: {"error": {"message", "type", "code", "fbtrace_id"}}.
#pragma once

#include "FakeApi.h"

#include <string>
#include <vector>

namespace tavix_fake {

struct FacebookPage {
    std::string id = "987";
    std::string name = "Corner Cafe";
    std::string token = "EAAGfakePageToken+/=ZZ9";
};

class FakeFacebook : public FakeApi {
public:
    explicit FakeFacebook(FakeApiOptions options = {});
    ~FakeFacebook() override;

    // Pages the fake knows (one default Page is there from the start).
    void AddPage(const FacebookPage& page);
    // Every Page token answers error 190 from now on.
    void RevokeTokens();

    // Posts: {"page", "edge" ("feed" or "photos"), "id", "post_id", "message" or
    // "caption", "file_name", "content_type", "size", "token_from"}.
    std::vector<Json> Posts() const;
    // Where the token of each call came from, in call order: "header", "body",
    // "query" or "" (none).
    std::vector<std::string> TokenSources() const;

    // A Graph API error reply.
    static HttpReply Error(int status, int code, const std::string& type, const std::string& message);

protected:
    HttpReply Handle(const ApiCall& call) override;

private:
    // The call's token and where it came from.
    static std::string TokenOf(const ApiCall& call, std::string& source);
    HttpReply Feed(const ApiCall& call, const FacebookPage& page, const std::string& source);
    HttpReply Photo(const ApiCall& call, const FacebookPage& page, const std::string& source);

    std::vector<FacebookPage> pages_;
    bool revoked_ = false;
    std::uint64_t nextId_ = 100000;
    std::vector<Json> posts_;
    std::vector<std::string> sources_;
};

} // namespace tavix_fake
