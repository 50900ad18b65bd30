// Key functions of the plug-in interfaces: their vtables and type information are
// emitted here, once, so that dynamic_cast works across plug-in libraries.
#include "TavixNetPlugin.h"
#include "TavixNetPluginMail.h"
#include "TavixNetPluginProtocols.h"

ITavixNetPlugin::~ITavixNetPlugin() = default;
IMailProtocolPlugin::~IMailProtocolPlugin() = default;
IMailboxProtocolPlugin::~IMailboxProtocolPlugin() = default;
IStreamingProtocolPlugin::~IStreamingProtocolPlugin() = default;
IRemoteAccessPlugin::~IRemoteAccessPlugin() = default;
IRpcProtocolPlugin::~IRpcProtocolPlugin() = default;
IMessagingProtocolPlugin::~IMessagingProtocolPlugin() = default;
IDirectoryProtocolPlugin::~IDirectoryProtocolPlugin() = default;
IFileShareProtocolPlugin::~IFileShareProtocolPlugin() = default;
