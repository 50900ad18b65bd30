"""An HTTP/2 server over TLS for the tests, on 127.0.0.1, from the standard
library alone: frames read and written by hand, no HPACK decoding (requests are
told apart by their bodies' sizes). It grants the whole window at once, reads
every connection, but pauses PAUSE seconds when a second request begins on
it (the client's send queue fills meanwhile with the first one's body), until
a request whose body is at most SMALL bytes has ended; then it reads nothing
more on that connection and answers nothing: a link that stalls with a large
upload under way, after taking a small request whole.

Arguments: certificate file, key file, log file. Prints the port, then serves
until its standard input closes. The log has one line per event:
"connection N" and "ended N BYTES" (connection number, body size).
"""
import socket
import ssl
import struct
import sys
import threading

SMALL = 1000
PAUSE = 3
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, SETTINGS, PING, WINDOW_UPDATE = 0, 1, 4, 6, 8
END_STREAM, ACK = 0x1, 0x1
BIG_WINDOW = 2**31 - 1

log_lock = threading.Lock()


def log(path, line):
    with log_lock, open(path, "a") as f:
        f.write(line + "\n")


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def serve(conn, number, log_path):
    log(log_path, "connection %d" % number)
    try:
        if read_exact(conn, len(PREFACE)) != PREFACE:
            return
        settings = struct.pack(">HI", 4, BIG_WINDOW)  # SETTINGS_INITIAL_WINDOW_SIZE
        conn.sendall(frame(SETTINGS, 0, 0, settings) + frame(WINDOW_UPDATE, 0, 0,
                                                             struct.pack(">I", BIG_WINDOW - 65535)))
        bodies = {}
        while True:
            head = read_exact(conn, 9)
            length = struct.unpack(">I", b"\0" + head[:3])[0]
            kind, flags = head[3], head[4]
            stream = struct.unpack(">I", head[5:9])[0] & 0x7FFFFFFF
            payload = read_exact(conn, length)
            if kind == SETTINGS and not flags & ACK:
                conn.sendall(frame(SETTINGS, ACK, 0))
            elif kind == PING and not flags & ACK:
                conn.sendall(frame(PING, ACK, 0, payload))
            elif kind == HEADERS:
                bodies.setdefault(stream, 0)
                if len(bodies) == 2:
                    threading.Event().wait(PAUSE)
            elif kind == DATA:
                bodies[stream] = bodies.get(stream, 0) + length
            if kind in (HEADERS, DATA) and flags & END_STREAM:
                size = bodies.get(stream, 0)
                log(log_path, "ended %d %d" % (number, size))
                if size <= SMALL:
                    threading.Event().wait()  # reads nothing more, never answers
    except (EOFError, OSError, ssl.SSLError):
        pass


def main():
    cert, key, log_path = sys.argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["h2"])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    def accept():
        number = 0
        while True:
            raw, _ = listener.accept()
            number += 1
            try:
                conn = context.wrap_socket(raw, server_side=True)
            except (OSError, ssl.SSLError):
                raw.close()
                continue
            threading.Thread(target=serve, args=(conn, number, log_path), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


main()
