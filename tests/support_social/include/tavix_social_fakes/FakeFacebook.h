// The Graph API of Facebook Pages on loopback: the Page lookup, text posts on a
// Page's feed and photo posts. The Page token is taken where the Graph API takes
// it (an "Authorization: Bearer" or "OAuth" header, an "access_token" form or
// multipart field, or the query) and every call records where it came from.
//
// Endpoints, under a version of kServedVersions ("/<version>"; any other is
// refused with error 2635, as a retired one is): GET /<page>?fields=id,name,
// POST /<page>/feed (form: "message"), POST /<page>/photos (multipart:
// "source" picture, "caption"), POST /<page>/videos (multipart: "source"
// film, "description"). A photo that holds a film, or a video that holds a
// picture, is refused. The Page id in the path is percent-decoded. Errors come as the Graph API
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
    // The Graph API versions served for a year to come, the newest last.
    static constexpr const char* kServedVersions[] = {"v23.0", "v24.0", "v25.0"};
    static constexpr const char* kNewestVersion = "v25.0";

    explicit FakeFacebook(FakeApiOptions options = {});
    ~FakeFacebook() override;

    // Pages the fake knows (one default Page is there from the start).
    void AddPage(const FacebookPage& page);
    // Every Page token answers error 190 from now on.
    void RevokeTokens();

    // Posts: {"page", "edge" ("feed", "photos" or "videos"), "id", "post_id"
    // (not for videos), "message", "caption" or "description", "file_name",
    // "content_type", "size", "token_from"}.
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
    HttpReply Video(const ApiCall& call, const FacebookPage& page, const std::string& source);

    std::vector<FacebookPage> pages_;
    bool revoked_ = false;
    std::uint64_t nextId_ = 100000;
    std::vector<Json> posts_;
    std::vector<std::string> sources_;
};

} // namespace tavix_fake
