"""Real FTP server for the client's tests, on 127.0.0.1 and an ephemeral port.

usage: pyftpd_peer.py ROOT USER PASSWORD [--tls CERT_FOLDER] [--list-only]
Prints the port, serves ROOT to USER until standard input closes. With --tls it
offers explicit TLS (AUTH TLS) with a self-signed certificate made in CERT_FOLDER;
a protected data connection must resume the TLS session of its control
connection, as servers commonly demand.
With --list-only it answers no MLSD or MLST, so clients fall back to LIST.
"""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from OpenSSL._util import lib as _lib
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

import peer_common


class ResumingDataHandler(TLS_DTPHandler):
    """Data connections over TLS: the handshake may start before the transfer
    command (the stock handler closes such a connection), and must resume the
    control connection's session."""

    def readable(self):
        if self._ssl_accepting:
            return True
        return super().readable()

    def handle_ssl_established(self):
        if not _lib.SSL_session_reused(self.socket._ssl):
            self.cmd_channel.respond("522 TLS session of the control connection not reused.")
            self.close()
            return
        super().handle_ssl_established()


def main():
    root, user, password = sys.argv[1:4]
    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    options = sys.argv[4:]
    handler = FTPHandler
    if "--tls" in options:
        cert, key = peer_common.make_certificate(options[options.index("--tls") + 1])
        handler = TLS_FTPHandler
        handler.certfile = cert
        handler.keyfile = key
        handler.dtp_handler = ResumingDataHandler
    if "--list-only" in options:
        handler = type("ListOnlyHandler", (handler,), {})
        handler.proto_cmds = {k: v for k, v in handler.proto_cmds.items() if k not in ("MLSD", "MLST")}
    handler.authorizer = authorizer
    handler.banner = "test peer ready"
    handler.auth_failed_timeout = 0.05  # no pause after a wrong password
    server = FTPServer(("127.0.0.1", 0), handler)
    peer_common.exit_with_parent()
    peer_common.announce_port(server.socket.getsockname()[1])
    server.serve_forever(timeout=0.2)


if __name__ == "__main__":
    main()
