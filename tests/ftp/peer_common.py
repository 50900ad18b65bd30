"""Shared pieces of the FTP test peers: the port announcement, the parent watch
and a self-signed certificate made when a peer starts."""
import os
import subprocess
import sys
import threading


def announce_port(port):
    """Tells the test which port to use: one line on standard output."""
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()


def exit_with_parent():
    """Ends the peer when the test closes (or loses) our standard input."""
    def watch():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            os._exit(0)
    threading.Thread(target=watch, daemon=True).start()


def make_certificate(folder):
    """Self-signed certificate and key for 127.0.0.1; returns (cert, key)."""
    cert = os.path.join(folder, "peer-cert.pem")
    key = os.path.join(folder, "peer-key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key
