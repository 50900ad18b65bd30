// A connector of the tests: the network's own limits and validation, and a
// publish step scripted per call (succeed, fail, renew the token, throw).
#pragma once

#include "TavixSocial/Adaptation.h"
#include "TavixSocial/Publisher.h"

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace social_test {

// What the connectors made by one factory share: the script and what they saw.
struct ConnectorScript {
    struct Call {
        std::string accountId;
        TavixSocial::SocialNetwork network = TavixSocial::SocialNetwork::Mastodon;
        std::string credentials;
        TavixSocial::AdaptedPost post;
    };
    // One step per call, the last one repeated. It may change the credentials
    // and fill the result; its return value is the publish result.
    using Step = std::function<TavixNetResult(std::string& credentials, TavixSocial::PostResult& result)>;

    std::mutex mutex;
    std::vector<Step> steps;
    std::vector<Call> calls;
    int made = 0;

    static Step Succeed(const std::string& postId, const std::string& url = "")
    {
        return [=](std::string&, TavixSocial::PostResult& result) {
            result.postId = postId;
            result.url = url;
            return TavixNetResult::Success();
        };
    }
    static Step Fail(const std::string& message)
    {
        return [=](std::string&, TavixSocial::PostResult&) {
            return TavixNetResult::Error(TavixNetResultCode::HttpError, message);
        };
    }
    // Renews the token, then carries on with `then`.
    static Step Renew(const std::string& newCredentials, Step then)
    {
        return [=](std::string& credentials, TavixSocial::PostResult& result) {
            credentials = newCredentials;
            return then(credentials, result);
        };
    }
    static Step Throw(const std::string& what)
    {
        return [=](std::string&, TavixSocial::PostResult&) -> TavixNetResult { throw std::runtime_error(what); };
    }

    std::size_t CallCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
};

class TestConnector : public TavixSocial::ISocialConnector {
public:
    TestConnector(TavixSocial::SocialNetwork network, std::shared_ptr<ConnectorScript> script)
        : network_(network), script_(std::move(script))
    { }
    TavixSocial::SocialNetwork Network() const override { return network_; }
    TavixSocial::SocialCapabilities Capabilities() const override { return TavixSocial::CapabilitiesOf(network_); }
    TavixNetResult Authenticate(const TavixSocial::AuthInput&, TavixSocial::Account&, std::string&) override
    {
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "not used by these tests");
    }
    std::vector<std::string> ValidateDraft(const TavixSocial::AdaptedPost& post) const override
    {
        return TavixSocial::ValidateAdaptedPost(post, Capabilities());
    }
    TavixNetResult PublishPost(const TavixSocial::Account& account, std::string& credentials,
                               const TavixSocial::AdaptedPost& post, TavixSocial::PostResult& result) override
    {
        ConnectorScript::Step step;
        {
            std::lock_guard<std::mutex> lock(script_->mutex);
            const std::size_t index = std::min(script_->calls.size(), script_->steps.size() - 1);
            step = script_->steps.at(index);
            script_->calls.push_back({account.id, network_, credentials, post});
        }
        result = TavixSocial::PostResult();
        result.accountId = account.id;
        result.network = network_;
        return step(credentials, result);
    }

private:
    TavixSocial::SocialNetwork network_;
    std::shared_ptr<ConnectorScript> script_;
};

// A factory whose connectors all follow `script`.
inline TavixSocial::ConnectorFactory FactoryFor(const std::shared_ptr<ConnectorScript>& script)
{
    return [script](TavixSocial::SocialNetwork network) -> std::shared_ptr<TavixSocial::ISocialConnector> {
        {
            std::lock_guard<std::mutex> lock(script->mutex);
            ++script->made;
        }
        return std::make_shared<TestConnector>(network, script);
    };
}

} // namespace social_test
