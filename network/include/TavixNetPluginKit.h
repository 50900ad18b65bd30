// What a protocol plug-in may use of the networking library beyond its public
// functions: the plug-in interfaces and entry point, a handle table for the
// handles it gives out, and the hooks that put its own TLS layer under a TCP
// stream of the library. Plug-ins build against the installed headers only.
#pragma once

#include "TavixNetExport.h"
#include "TavixNetHandles.h"
#include "TavixNetPlugin.h"
#include "TavixNetPluginMail.h"
#include "TavixNetPluginProtocols.h"
#include "TavixNetSocket.h"

#include <cstdint>

// Bytes placed in buffer (0 and more), negative on failure.
using TavixNetTlsReadHook = std::int32_t (*)(void* context, std::uint8_t* buffer, std::uint64_t capacity,
                                             std::int32_t timeoutMs);
// Bytes taken (0 and more), negative on failure.
using TavixNetTlsWriteHook = std::int32_t (*)(void* context, const std::uint8_t* bytes, std::uint64_t length);
using TavixNetTlsCloseHook = void (*)(void* context);

// Once attached, TavixNet_TcpSend and TavixNet_TcpReceive go through the hooks,
// and TavixNet_SocketClose calls the close hook once no other thread is inside a
// hook. Stream handles only (false for listeners, UDP and unknown handles);
// replaces an earlier attachment without closing it. Attach before other
// threads use the handle.
TAVIXNET_API bool TavixNet_AttachTlsToSocket(std::uint64_t handle, void* context, TavixNetTlsReadHook read,
                                             TavixNetTlsWriteHook write, TavixNetTlsCloseHook close);
// True while a TLS layer is attached to the handle.
TAVIXNET_API bool TavixNet_IsTlsAttached(std::uint64_t handle);
// The native socket of a stream handle (for the plug-in's handshake), -1 for
// any other handle.
TAVIXNET_API std::int64_t TavixNet_GetTcpFd(std::uint64_t handle);

// The same hooks under the names plug-ins have used so far; inline, so the
// library exports only the TavixNet_ names.
namespace tavixnet_internal {

using TlsReadHook = TavixNetTlsReadHook;
using TlsWriteHook = TavixNetTlsWriteHook;
using TlsCloseHook = TavixNetTlsCloseHook;

inline bool AttachTlsToSocket(std::uint64_t handle, void* context, TlsReadHook read, TlsWriteHook write,
                              TlsCloseHook close)
{
    return TavixNet_AttachTlsToSocket(handle, context, read, write, close);
}

inline bool IsTlsAttached(std::uint64_t handle)
{
    return TavixNet_IsTlsAttached(handle);
}

inline std::int64_t GetTcpFd(std::uint64_t handle)
{
    return TavixNet_GetTcpFd(handle);
}

} // namespace tavixnet_internal
