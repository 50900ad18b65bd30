// Hooks through which a protocol plug-in puts its own TLS layer under a TCP stream.
#include "transport/sockets/SocketInternal.h"

using namespace tavixnet_internal;

// Stores a plug-in's TLS hooks in a stream's entry, where sends and receives pick them up under
// the same mutex, and lets callers query the attachment and the descriptor.
bool TavixNet_AttachTlsToSocket(std::uint64_t handle, void* context, TavixNetTlsReadHook read,
                                TavixNetTlsWriteHook write, TavixNetTlsCloseHook close)
{
    SocketPtr entry = FindSocket(handle);
    if (!entry || entry->kind != SocketKind::Stream)
        return false;
    std::lock_guard<std::mutex> lock(entry->tlsMutex);
    entry->tls = TlsAttachment{context, read, write, close};
    return true;
}

bool TavixNet_IsTlsAttached(std::uint64_t handle)
{
    SocketPtr entry = FindSocket(handle);
    return entry && entry->Tls().context != nullptr;
}

std::int64_t TavixNet_GetTcpFd(std::uint64_t handle)
{
    SocketPtr entry = FindSocket(handle);
    if (!entry || entry->kind != SocketKind::Stream)
        return -1;
    // The number carries no reference and still belongs to the entry, whose destructor closes it;
    // callers must not close it themselves.
    return entry->fd;
}
