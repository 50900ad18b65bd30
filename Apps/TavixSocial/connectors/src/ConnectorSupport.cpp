// Steps the network connectors share.
#include "TavixSocial/ConnectorSupport.h"

#include "TavixNetMime.h"
#include "TavixNetOAuth2.h"

#include <openssl/sha.h>

#include <algorithm>
#include <ctime>

namespace TavixSocial {

TavixCanvas::JSONValue ReadCredentials(const std::string& credentials)
{
    return TavixCanvas::JSON::Parse(credentials);
}

std::string MediaTypeOf(const MediaAttachment& media)
{
    return media.mime.empty() ? GuessMimeType(media.path) : media.mime;
}

MultipartFile MediaFilePart(const std::string& partName, const MediaAttachment& media, TavixNetBytes data)
{
    MultipartFile file;
    file.name = partName;
    file.fileName = FileNameOf(media.path);
    file.contentType = MediaTypeOf(media);
    file.data = std::move(data);
    return file;
}

MultipartFile StreamedMediaPart(const std::string& partName, const MediaAttachment& media)
{
    MultipartFile file = MediaFilePart(partName, media, {});
    file.path = media.path;
    return file;
}

std::string IdempotencyKeyFor(const std::string& accountId, const PostDraft& draft)
{
    if (draft.publishKey.empty())
        return TavixNet_OAuth2GenerateState(16);
    // Each text is preceded by its length, so that no two inputs run together.
    std::string input;
    auto add = [&input](const std::string& text) {
        input += std::to_string(text.size());
        input += ':';
        input += text;
    };
    add(draft.publishKey);
    add(accountId);
    add(draft.text);
    add(draft.visibility);
    for (const MediaAttachment& media : draft.media) {
        add(media.path);
        add(media.alt);
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    // 16 digest bytes in base64url without padding: 22 characters.
    std::string key = TavixNet_Base64Encode(TavixNetBytes(digest, digest + 16), false);
    for (char& c : key)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    key.resize(22);
    return key;
}

void StoreRenewedTokens(TavixCanvas::JSONValue& saved, std::string& credentials, const std::string& accessToken,
                        const std::string& refreshToken)
{
    saved.Set("access_token", accessToken);
    if (!refreshToken.empty())
        saved.Set("refresh_token", refreshToken);
    credentials = TavixCanvas::JSON::Serialize(saved);
}

StoredSession ReadStoredSession(const std::string& credentials, const Account& account,
                                const std::string& defaultAuthBase)
{
    StoredSession session;
    session.saved = ReadCredentials(credentials);
    const TavixCanvas::JSONValue& saved = session.saved;
    session.authBase = saved.Get("auth_base").GetString(defaultAuthBase);
    session.apiBase = saved.Get("api_base").GetString(account.server);
    session.clientId = saved.Get("client_id").GetString("");
    session.accessToken = saved.Get("access_token").GetString("");
    session.refreshToken = saved.Get("refresh_token").GetString("");
    return session;
}

TavixNetResult CheckServerUrls(std::initializer_list<std::string_view> urls)
{
    for (auto it = urls.begin(); it != urls.end(); ++it) {
        // A URL given twice (one server for sign-in and API) is checked once.
        if (std::find(urls.begin(), it, *it) != it)
            continue;
        TavixNetResult allowed = CheckServerUrl(*it);
        if (!allowed.ok)
            return allowed;
    }
    return TavixNetResult::Success();
}

std::string UtcTimestampNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace TavixSocial
