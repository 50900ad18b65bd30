"""Scripted FTP server for the client's tests: answers that a real server will not
give (MLSD refused, DOS-style LIST, endless listings, silence, implicit TLS).

usage: scripted_ftp_peer.py SCRIPT.json LOG
Prints its port on 127.0.0.1, then serves until standard input closes. Every
command line received is appended to LOG, one per line.

Script members (all optional):
  "listings": {"MLSD"|"LIST"|"NLST": {"code": N} | {"lines": [...]} | {"stream": bytes}}
              a missing listing answers 550; "lines" are sent joined by CRLF
  "replies":  {"VERB": "NNN text"} for DELE, MKD, RMD, RNFR, RNTO, PASS, SIZE, CWD
  "silent":   true: accept connections and never answer
  "implicit_tls": "folder": TLS from the first byte, with a self-signed certificate
"""
import json
import socket
import ssl
import sys
import threading

import peer_common

DEFAULT_REPLIES = {
    "USER": "331 password please",
    "PASS": "230 logged in",
    "PWD": '257 "/" is the current directory',
    "CWD": "250 directory changed",
    "TYPE": "200 type set",
    "SIZE": "550 no size here",
    "MDTM": "550 no time here",
    "REST": "350 restarting",
    "DELE": "250 deleted",
    "MKD": '257 "dir" created',
    "RMD": "250 removed",
    "RNFR": "350 ready for destination",
    "RNTO": "250 renamed",
    "NOOP": "200 ok",
}

log_lock = threading.Lock()


def log_command(path, line):
    with log_lock:
        with open(path, "a", encoding="utf-8", errors="replace") as f:
            f.write(line + "\n")


class Session:
    def __init__(self, conn, script, log_path):
        self.conn = conn
        self.script = script
        self.log_path = log_path
        self.replies = dict(DEFAULT_REPLIES)
        self.replies.update(script.get("replies", {}))
        self.data_listener = None
        self.reader = conn.makefile("rb")

    def send(self, text):
        self.conn.sendall((text + "\r\n").encode("latin-1"))

    def open_data_listener(self):
        if self.data_listener is not None:
            self.data_listener.close()
        self.data_listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.data_listener.bind(("127.0.0.1", 0))
        self.data_listener.listen(1)
        self.data_listener.settimeout(60)  # a busy client can be slow to connect
        return self.data_listener.getsockname()[1]

    def listing(self, verb):
        answer = self.script.get("listings", {}).get(verb)
        if answer is None:
            self.send("550 no listing")
            return
        if "code" in answer:
            self.send("%d %s refused" % (answer["code"], verb))
            return
        if self.data_listener is None:
            self.send("425 use EPSV or PASV first")
            return
        self.send("150 here it comes")
        data, _ = self.data_listener.accept()
        self.data_listener.close()
        self.data_listener = None
        try:
            if "lines" in answer:
                payload = "".join(line + "\r\n" for line in answer["lines"])
                data.sendall(payload.encode("utf-8", errors="surrogateescape"))
            else:
                chunk = (b"type=file;size=1; " + b"x" * 100 + b"\r\n") * 10000
                left = answer["stream"]
                while left > 0:
                    data.sendall(chunk[:left])
                    left -= len(chunk)
        except OSError:
            pass  # the client gave up, as it should past its limit
        finally:
            data.close()
        self.send("226 transfer complete")

    def run(self):
        self.send("220 scripted peer ready")
        while True:
            raw = self.reader.readline()
            if not raw:
                return
            line = raw.decode("latin-1").rstrip("\r\n")
            log_command(self.log_path, line)
            verb = line.split(" ", 1)[0].upper()
            if verb == "QUIT":
                self.send("221 bye")
                return
            if verb == "EPSV":
                self.send("229 Entering Extended Passive Mode (|||%d|)" % self.open_data_listener())
            elif verb == "PASV":
                port = self.open_data_listener()
                self.send("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port >> 8, port & 0xFF))
            elif verb in ("MLSD", "LIST", "NLST"):
                self.listing(verb)
            elif verb in self.replies:
                self.send(self.replies[verb])
            else:
                self.send("502 not implemented")


def serve(conn, script, log_path, tls):
    try:
        if tls is not None:
            conn = tls.wrap_socket(conn, server_side=True)
        Session(conn, script, log_path).run()
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        script = json.load(f)
    log_path = sys.argv[2]
    tls = None
    if "implicit_tls" in script:
        cert, key = peer_common.make_certificate(script["implicit_tls"])
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    peer_common.exit_with_parent()
    peer_common.announce_port(listener.getsockname()[1])
    held = []
    while True:
        conn, _ = listener.accept()
        if script.get("silent"):
            held.append(conn)
            continue
        threading.Thread(target=serve, args=(conn, script, log_path, tls), daemon=True).start()


if __name__ == "__main__":
    main()
