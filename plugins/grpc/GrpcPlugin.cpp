// TavixNet-gRPC: unary calls to gRPC services (grpc, grpcs).
#include "../common/PluginSupport.h"
#include "TavixNetPluginProtocols.h"

namespace {

using namespace tavixnet_plugin;

// Issues a channel handle once the server accepts a TCP connection, and answers calls on it. The
// channel is just the stored URL; Call checks the handle and then returns NotImplemented, without
// filling the reply.
class GrpcPlugin final : public PluginBase<IRpcProtocolPlugin> {
public:
    GrpcPlugin() : PluginBase("TavixNet-gRPC", {{"grpc", 80}, {"grpcs", 443}}) { }

    TavixNetHandle Connect(const std::string& url, const TavixNetRpcOptions& options) override
    {
        return OpenEndpoint(url, options.connectTimeoutMs);
    }

    TavixNetResult Call(TavixNetHandle channel, const std::string&, const std::string&, const TavixNetBytes&,
                        TavixNetBytes&, const TavixNetRpcOptions&) override
    {
        return UseEndpoint(channel, "gRPC call");
    }
};

} // namespace

TAVIXNET_PLUGIN_ENTRY(GrpcPlugin)
