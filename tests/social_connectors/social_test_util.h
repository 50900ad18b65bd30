// Helpers shared by the request helper and connector tests.
#pragma once

#include "TavixSocial/ConnectorFactory.h"
#include "TavixSocial/CredentialVault.h"
#include "TavixSocial/SocialTypes.h"
#include "TavixSocial/Store.h"
#include "TavixCanvas/StringUtil.h"

#include "TavixDb.h"
#include "TavixNet.h"
#include "tavix_social_fakes/FakeApi.h"
#include "tavix_social_fakes/FakeBluesky.h"
#include "tavix_social_fakes/FakeMastodon.h"
#include "tavix_social_fakes/FakeTelegram.h"
#include "tavix_test/NetResult.h"
#include "tavix_test/TempDir.h"
#include "tavix_test/TestValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace social_test {

// Starts the networking library once per test: a short connect time-out, and
// a transfer time long enough for megabytes through a sanitized fake on a busy
// machine.
class NetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tavix_test::EnsureLoopbackNoProxy();
        TavixNetConfig config = tavix_test::QuickConfig();
        config.timeoutMs = 120000;
        ASSERT_TRUE(TavixNet_Initialize(config));
    }
};

using tavix_test::Succeeded;

// A store and a credential vault in a temp folder, and the fakes of Mastodon,
// Bluesky and Telegram with an account signed in on each by SignIn. The store's
// connections are named `prefix`-N; `timeoutMs` (0: NetTest's) is the
// connectors' time-out.
class StoredNetTest : public NetTest {
protected:
    explicit StoredNetTest(std::string prefix, std::int32_t timeoutMs = 0)
        : prefix_(std::move(prefix)), timeoutMs_(timeoutMs)
    { }

    void SetUp() override
    {
        NetTest::SetUp();
        if (timeoutMs_ > 0) {
            TavixNetConfig config = tavix_test::QuickConfig();
            config.timeoutMs = timeoutMs_;
            TavixNet_SetConfig(config);
        }
        static std::atomic<int> serial{0};
        ASSERT_TRUE(store.Open(prefix_ + "-" + std::to_string(++serial), dir.File("social.db")).ok);
        vault.directory = dir.File("vault");
    }
    void TearDown() override { TavixDb_CloseConnection(store.connectionName); }

    // What signs in on the fake of Mastodon, Bluesky or Telegram.
    TavixSocial::AuthInput InputFor(TavixSocial::SocialNetwork network)
    {
        TavixSocial::AuthInput input;
        if (network == TavixSocial::SocialNetwork::Mastodon) {
            input.server = mastodon.BaseUrl();
            input.secret = mastodon.IssueToken();
        } else if (network == TavixSocial::SocialNetwork::Bluesky) {
            input.server = bluesky.BaseUrl();
            input.identifier = tavix_fake::BlueskyAccount{}.handle;
            input.secret = tavix_fake::BlueskyAccount{}.password;
        } else {
            input.server = telegram.BaseUrl();
            input.identifier = "@tavixchannel";
            input.secret = telegram.BotToken();
        }
        return input;
    }

    // Signs in with `input` through the connector, and keeps the account in
    // the store and its credentials in the vault.
    TavixSocial::Account SignIn(TavixSocial::SocialNetwork network, const TavixSocial::AuthInput& input)
    {
        TavixSocial::Account account;
        std::string credentials;
        const TavixNetResult r = TavixSocial::CreateConnector(network)->Authenticate(input, account, credentials);
        EXPECT_TRUE(r.ok) << r.message;
        EXPECT_TRUE(vault.Store(account.id, credentials));
        EXPECT_TRUE(store.UpsertAccount(account).ok);
        return account;
    }
    TavixSocial::Account SignIn(TavixSocial::SocialNetwork network) { return SignIn(network, InputFor(network)); }

    tavix_fake::FakeApi& FakeOf(TavixSocial::SocialNetwork network)
    {
        if (network == TavixSocial::SocialNetwork::Mastodon)
            return mastodon;
        if (network == TavixSocial::SocialNetwork::Bluesky)
            return bluesky;
        return telegram;
    }

    // Queues `text` (with `media`) for `account` at `at`.
    TavixSocial::OutboxEntry Enqueue(const TavixSocial::Account& account, std::int64_t at, const std::string& text,
                                     std::vector<TavixSocial::MediaAttachment> media = {})
    {
        TavixSocial::OutboxEntry entry;
        entry.accountId = account.id;
        entry.network = account.network;
        entry.draft.text = text;
        entry.draft.media = std::move(media);
        entry.scheduledAt = at;
        EXPECT_TRUE(store.EnqueuePost(entry).ok);
        return entry;
    }

    std::vector<TavixSocial::OutboxEntry> Outbox()
    {
        std::vector<TavixSocial::OutboxEntry> rows;
        EXPECT_TRUE(store.ListOutbox(rows).ok);
        return rows;
    }
    std::vector<TavixSocial::HistoryEntry> History()
    {
        std::vector<TavixSocial::HistoryEntry> rows;
        EXPECT_TRUE(store.ListHistory("", 0, rows).ok);
        return rows;
    }

    tavix_test::TempDir dir;
    TavixSocial::Store store;
    TavixSocial::CredentialVault vault;
    tavix_fake::FakeMastodon mastodon;
    tavix_fake::FakeBluesky bluesky;
    tavix_fake::FakeTelegram telegram;

private:
    std::string prefix_;
    std::int32_t timeoutMs_;
};

// The header names of a call in the order sent, lower-cased, without the ones
// the transfer adds itself (host, length, expect, encodings).
inline std::vector<std::string> SentHeaderNames(const tavix_fake::ApiCall& call)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : call.headers) {
        const std::string lower = TavixCanvas::AsciiLower(name);
        if (lower == "host" || lower == "content-length" || lower == "expect" || lower == "accept-encoding" ||
            lower == "transfer-encoding")
            continue;
        names.push_back(lower);
    }
    return names;
}

// True when `secret` appears nowhere in the result's texts.
inline ::testing::AssertionResult NoSecretIn(const TavixNetResult& result, const std::string& secret)
{
    for (const std::string* text : {&result.message, &result.context}) {
        if (text->find(secret) != std::string::npos)
            return ::testing::AssertionFailure() << "secret in \"" << *text << "\"";
    }
    return ::testing::AssertionSuccess();
}

// A media attachment backed by a file of `size` bytes in `dir`.
inline TavixSocial::MediaAttachment MediaFile(const tavix_test::TempDir& dir, const std::string& name, std::size_t size,
                                              const std::string& mime = "", const std::string& alt = "")
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 7 + name.size()) & 0xff);
    TavixSocial::MediaAttachment media;
    media.path = dir.Write(name, content);
    media.mime = mime;
    media.alt = alt;
    return media;
}

// Small media files as cameras and phones write them: an ISO media box, and
// the starts of films and pictures made of them.
inline std::string MediaBox(const std::string& type, const std::string& payload)
{
    const std::size_t size = 8 + payload.size();
    std::string box;
    for (int shift = 24; shift >= 0; shift -= 8)
        box += static_cast<char>((size >> shift) & 0xff);
    return box + type + payload;
}
// A QuickTime film (what phones record as .mov): "ftyp" with the brand "qt  ".
inline std::string QuickTimeFilm()
{
    return MediaBox("ftyp", std::string("qt  \0\0\x02\0qt  ", 12)) + MediaBox("wide", "") +
        MediaBox("mdat", std::string(600, '\x5a'));
}
// An MP4 film: "ftyp" with the brand "isom".
inline std::string Mp4Film()
{
    return MediaBox("ftyp", std::string("isom\0\0\x02\0isomiso2avc1mp41", 24)) + MediaBox("free", "") +
        MediaBox("mdat", std::string(600, '\x33'));
}
// The start of a PNG picture: its signature and header chunk.
inline std::string PngPicture()
{
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33) +
        std::string(64, '\0');
}

inline TavixSocial::AdaptedPost TextPost(TavixSocial::SocialNetwork network, const std::string& text,
                                         std::vector<TavixSocial::MediaAttachment> media = {},
                                         const std::string& visibility = "")
{
    TavixSocial::AdaptedPost post;
    post.network = network;
    post.draft.text = text;
    post.draft.media = std::move(media);
    post.draft.visibility = visibility;
    return post;
}

// A connector and the fake of its network, with an account signed in there:
// the stored credentials (`saved`, also as the text `credentials`) and
// Publish(). A test's SetUp stores what its network keeps (Save).
template <typename Fake, typename Connector> class SignedInTest : public NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        account.network = connector.Network();
        account.server = fake.BaseUrl();
    }

    void Save(tavix_fake::Json stored)
    {
        saved = std::move(stored);
        credentials = saved.dump();
    }

    TavixNetResult Publish(const std::string& text, std::vector<TavixSocial::MediaAttachment> media = {})
    {
        return connector.PublishPost(account, credentials, TextPost(connector.Network(), text, std::move(media)),
                                     result);
    }

    Fake fake;
    Connector connector;
    tavix_test::TempDir dir;
    tavix_fake::Json saved;
    std::string credentials;
    TavixSocial::Account account;
    TavixSocial::PostResult result;
};

} // namespace social_test
