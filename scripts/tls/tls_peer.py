#!/usr/bin/env python3
"""The scripted peer of the TLS test table: TLS listeners on 127.0.0.1, one per certificate,
key exchange or protocol setting, a plain twin that answers the same paths without TLS, a plain
listener that only notes what a client sends it, one that never answers at all, and a control
listener that tells the test what each listener saw.

    tls_peer.py --certs DIR --ports FILE [--lifetime SECONDS]

DIR is what make-test-ca.sh made. Once every listener is up, FILE is written (atomically) with
one shell assignment per listener, QUORVEL_TLS_PORT_<NAME>=<port>. The peer runs until it is
terminated, or for --lifetime seconds at most.

Paths (on every TLS listener and on the plain twin):
  /hello              a short answer framed by Content-Length, then a bare TCP close
  /handshake          framed: "<protocol> <cipher> <SNI or ->", then a bare close
  /request            framed: the request's bytes in hexadecimal, then a bare close
  /unframed-notify    no framing, read to the close; ended by close_notify (then the server
                      waits for the client's), then the TCP close
  /unframed-bare      no framing, ended by a bare TCP close (no close_notify)
  /chunked            chunked, then a bare close
  /large?bytes=N      N bytes of numbered 64-byte lines, framed, then a bare close
  POST /echo          framed: "got: " and the posted data, then a bare close
  anything else       404, framed

Kept connections (the "keep" TLS listener and its plain twin "keep_plain", and "keep6" and
"keep6_plain" on ::1 where the machine has IPv6, keep6's certificate naming ::1): every connection
serves requests one after another until the client closes it, each answer framed by
Content-Length and HTTP/1.1 unless its path says otherwise; an /events request does not wait for
these listeners to go idle. Paths:
  /keep               "kept <n>", the request's number on its connection
  /hint               the same with "Keep-Alive: timeout=2"
  /close-after        framed, no Connection field, then a bare close
  /idle-1s            framed; the connection is closed after 1 s without a request
  /says-close         framed with "Connection: close", then a close
  /http10             "HTTP/1.0 200 OK", framed, no keep-alive; the connection stays open
  /to-close           no framing, read to the close (close_notify over TLS)
  /switch             "101 Switching Protocols"; the connection stays open
  /extra-byte         framed, then one byte more; the connection stays open
  /reset-next         framed; the next request on the connection is read, then reset
  /notify-idle        framed, then close_notify (TLS; a bare close on the plain twin)
  /http10-chunked     "HTTP/1.0 200 OK" with "Connection: keep-alive" and a chunked body, which
                      an HTTP/1.0 answer cannot carry; the connection is closed (close_notify
                      over TLS) once LATE_DELAY has passed without another request
  /both-lengths       chunked, and a Content-Length beside it; the connection stays open
  /early-answer       a framed 413 as soon as the head is in, then a close with the body unread:
                      the client's sending fails after the answer came
  /late-head          a head announcing 5 bytes (the answer to HEAD), then after LATE_DELAY the
                      5 bytes anyway
  /late-204, /late-304  that status without a body, then after LATE_DELAY a body
  /late-answer        framed, then after LATE_DELAY a second answer nobody asked for
They record "connection <k>" for each connection (numbered from 1 per listener),
"request <k> <METHOD> <path>" for each request, "closed <k>" when the client closes an idle
connection, and "late <k>" once the late bytes of a /late-* path have been written.

Relay (the "relay" TLS listener): a request for /relay/<port>/<anything> is passed as it came to
a plain server of the test's on 127.0.0.1:<port>, and whatever that server answers goes back over
TLS as it arrives, each piece the relay receives sent on at once, until the server closes; then
close_notify (sent, not waited for) and the TCP close. One request per connection. The test's
server decides the answer's framing and how its bytes are split and paced.

Control listener (plain HTTP): GET /events/<name> (the name in any letter case) waits until
<name> has no connection in progress (10 s at most), then answers with the events it recorded
since the last such request, one per line, and forgets them:
  handshake <protocol> <cipher> sni=<name or -> resumed=<yes or no>
                                                  a TLS handshake that succeeded, and whether it
                                                  resumed an earlier handshake
  handshake-failed <reason>                       one that did not
  request <METHOD> <path>                         a request that arrived (TLS or plain twin)
  client-close-notify                             after /unframed-notify: the client answered
                                                  the server's close_notify with its own
  client-left-without-close-notify                or it closed without one
  accepted, client-closed                         the mute listener took a connection, and the
                                                  client closed it
  tls-hello                                       the hello listener got a TLS ClientHello
  plain-bytes <first line>                        the hello listener got anything else
"""

import argparse
import os
import select
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import warnings

HEAD_LIMIT = 65536          # the most bytes a request head may take
BODY_LIMIT = 64 << 20       # the most bytes a posted body may take
IO_TIMEOUT = 15.0           # every read and write of a connection, seconds
IDLE_WAIT = 10.0            # the longest wait of /events for a listener to go idle
MUTE_HOLD = 60.0            # how long the mute listener holds a connection without a word
LINE_BYTES = 64             # one line of /large
RELAY_PIECE = 1 << 18       # the most bytes the relay receives from its server at a time
LATE_DELAY = 0.1            # seconds after an answer before bytes come out of turn


class Listener:
    """One listening socket and the events of its connections."""

    def __init__(self, name, context, serve, respond=None, wait_idle=True, family=socket.AF_INET):
        self.name = name
        self.context = context  # None for plain listeners
        self.serve = serve
        self.respond = respond or answer  # what serves a connection once it is up
        self.wait_idle = wait_idle  # /events waits for the listener's connections to end
        self.connections = 0
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("::1" if family == socket.AF_INET6 else "127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Condition()
        self.events = []
        self.active = 0

    def record(self, event):
        with self.lock:
            self.events.append(event)

    def number_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def take_events(self):
        deadline = time.monotonic() + IDLE_WAIT
        with self.lock:
            while self.wait_idle and self.active > 0 and time.monotonic() < deadline:
                self.lock.wait(0.05)
            taken, self.events = self.events, []
        return taken

    def run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.active += 1
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def handle(self, conn):
        try:
            conn.settimeout(IO_TIMEOUT)
            self.serve(self, conn)
        except Exception:  # a client that vanished ends its own connection only
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass
            with self.lock:
                self.active -= 1
                self.lock.notify_all()


# ---- requests and answers ---------------------------------------------------------------------

def read_head(conn):
    """The request head, and whatever of the body came with it, as bytes each, or (None, None)
    when the client sent no head."""
    data = b""
    while b"\r\n\r\n" not in data:
        if len(data) > HEAD_LIMIT:
            return None, None
        piece = conn.recv(16384)
        if not piece:
            return None, None
        data += piece
    head, _, start = data.partition(b"\r\n\r\n")
    return head + b"\r\n\r\n", start


def read_body(conn, head, body):
    """The rest of the body that the head's Content-Length announces, after `body`."""
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = min(int(value.strip()), BODY_LIMIT)
    while len(body) < length:
        piece = conn.recv(min(1 << 20, length - len(body)))
        if not piece:
            break
        body += piece
    return body


def framed(status, body, content_type=b"text/plain"):
    return (b"HTTP/1.1 " + status + b"\r\nContent-Type: " + content_type +
            b"\r\nContent-Length: " + str(len(body)).encode() +
            b"\r\nConnection: close\r\n\r\n" + body)


def large_body(size):
    """`size` bytes of 64-byte lines, each "<index, 10 digits> " and letters up to its LF."""
    filler = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    lines = []
    total = 0
    index = 0
    while total < size:
        line = (b"%010d " % index + filler)[:LINE_BYTES - 1] + b"\n"
        lines.append(line)
        total += len(line)
        index += 1
    return b"".join(lines)[:size]


def bare_close(conn):
    """Ends the TCP connection without a TLS close_notify."""
    try:
        socket.socket.shutdown(conn, socket.SHUT_RDWR)
    except OSError:
        pass


def notify_close(listener, conn):
    """Sends close_notify and waits for the client's, then the TCP close; notes whether the
    client answered with its own close_notify or left without one."""
    if isinstance(conn, ssl.SSLSocket):
        try:
            conn.unwrap()
            listener.record("client-close-notify")
        except (OSError, ValueError):
            listener.record("client-left-without-close-notify")
    bare_close(conn)


def answer(listener, conn, handshake):
    head, body = read_head(conn)
    if head is None:
        return
    request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
    parts = request_line.split(" ")
    method = parts[0]
    target = parts[1] if len(parts) > 1 else ""
    path, _, query = target.partition("?")
    listener.record("request %s %s" % (method, target))
    if path == "/too-large":
        # An answer as soon as the head is in, and a close with the body unread: the client's
        # sending fails, and its answer is already on the way.
        conn.sendall(framed(b"413 Content Too Large", b"too large\n"))
        bare_close(conn)
        return
    body = read_body(conn, head, body)

    if method == "POST" and path == "/echo":
        conn.sendall(framed(b"200 OK", b"got: " + body))
    elif path == "/hello":
        conn.sendall(framed(b"200 OK", b"hello over tls\n"))
    elif path == "/handshake":
        conn.sendall(framed(b"200 OK", handshake.encode()))
    elif path == "/request":
        conn.sendall(framed(b"200 OK", (head + body).hex().encode()))
    elif path in ("/unframed-notify", "/unframed-bare"):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
                     b"first line\nsecond line\nthe last line\n")
        if path == "/unframed-notify":
            notify_close(listener, conn)
            return
    elif path == "/chunked":
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                     b"6\r\nchunk \r\n5\r\nsplit\r\nb\r\n over three\r\n0\r\n\r\n")
    elif path == "/large":
        size = int(query.partition("=")[2] or "0")
        conn.sendall(framed(b"200 OK", large_body(size)))
    else:
        conn.sendall(framed(b"404 Not Found", b"no such path\n"))
    bare_close(conn)


def reset(conn):
    """Ends the TCP connection with a reset: no close_notify, no FIN."""
    try:
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    socket.socket.close(conn)


def kept(status, body, fields=b"", version=b"HTTP/1.1"):
    return (version + b" " + status + b"\r\nContent-Length: " + str(len(body)).encode() +
            b"\r\n" + fields + b"\r\n" + body)


def asked_again(conn, seconds):
    """True when the client sends something (or closes) within `seconds`."""
    if isinstance(conn, ssl.SSLSocket) and conn.pending():
        return True
    readable, _, _ = select.select([conn], [], [], seconds)
    return bool(readable)


LATE = {
    "/late-head": (b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", b"late!"),
    "/late-204": (b"HTTP/1.1 204 No Content\r\n\r\n", b"late!"),
    "/late-304": (b"HTTP/1.1 304 Not Modified\r\n\r\n", b"late!"),
    "/late-answer": (kept(b"200 OK", b"asked"), kept(b"200 OK", b"never asked")),
}


def answer_kept(listener, conn, _handshake):
    """Serves requests on one connection until it ends, as the module docstring lists."""
    number = listener.number_connection()
    listener.record("connection %d" % number)
    served = 0
    reset_next = False
    while True:
        head, body = read_head(conn)
        if head is None:
            listener.record("closed %d" % number)
            return
        served += 1
        parts = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
        method, path = parts[0], (parts[1] if len(parts) > 1 else "").partition("?")[0]
        listener.record("request %d %s %s" % (number, method, path))
        if reset_next:
            reset(conn)
            return
        if path == "/early-answer":
            conn.sendall(kept(b"413 Content Too Large", b"too large\n"))
            bare_close(conn)
            return
        read_body(conn, head, body)
        if path == "/keep":
            conn.sendall(kept(b"200 OK", b"kept %d" % served))
        elif path == "/hint":
            conn.sendall(kept(b"200 OK", b"kept %d" % served, b"Keep-Alive: timeout=2\r\n"))
        elif path == "/close-after":
            conn.sendall(kept(b"200 OK", b"closing"))
            bare_close(conn)
            return
        elif path == "/idle-1s":
            conn.sendall(kept(b"200 OK", b"one second"))
            conn.settimeout(1.0)
        elif path == "/says-close":
            conn.sendall(kept(b"200 OK", b"closing", b"Connection: close\r\n"))
            bare_close(conn)
            return
        elif path == "/http10":
            conn.sendall(kept(b"200 OK", b"old", version=b"HTTP/1.0"))
        elif path == "/to-close":
            conn.sendall(b"HTTP/1.1 200 OK\r\n\r\nto the close\n")
            notify_close(listener, conn)
            return
        elif path == "/switch":
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n"
                         b"Connection: Upgrade\r\n\r\n")
        elif path == "/extra-byte":
            conn.sendall(kept(b"200 OK", b"one more") + b"X")
        elif path == "/reset-next":
            conn.sendall(kept(b"200 OK", b"reset next"))
            reset_next = True
        elif path == "/notify-idle":
            conn.sendall(kept(b"200 OK", b"notify"))
            notify_close(listener, conn)
            return
        elif path == "/http10-chunked":
            conn.sendall(b"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n"
                         b"Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")
            if not asked_again(conn, LATE_DELAY):
                notify_close(listener, conn)
                return
        elif path == "/both-lengths":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                         b"Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")
        elif path in LATE:
            answer_head, late = LATE[path]
            conn.sendall(answer_head)
            time.sleep(LATE_DELAY)
            conn.sendall(late)
            listener.record("late %d" % number)
        else:
            conn.sendall(kept(b"404 Not Found", b"no such path\n"))


def send_close_notify(conn):
    """Sends close_notify without waiting for the client's, then ends the TCP connection."""
    try:
        conn.setblocking(False)
        conn.unwrap()
    except (OSError, ValueError):  # the client's answer is not awaited
        pass
    bare_close(conn)


def answer_relayed(listener, conn, _handshake):
    """Passes one request to the test's server named in its path and relays the answer."""
    head, body = read_head(conn)
    if head is None:
        return
    target = head.split(b"\r\n", 1)[0].split(b" ")[1].decode("latin-1")
    listener.record("request relayed %s" % target)
    parts = target.split("/")
    if len(parts) < 3 or parts[1] != "relay" or not parts[2].isdigit():
        conn.sendall(framed(b"404 Not Found", b"no server to relay to\n"))
        bare_close(conn)
        return
    with socket.create_connection(("127.0.0.1", int(parts[2])), timeout=IO_TIMEOUT) as server:
        server.sendall(head + body)
        while True:
            piece = server.recv(RELAY_PIECE)
            if not piece:
                break
            conn.sendall(piece)
    send_close_notify(conn)


# ---- the listeners' ways of serving ------------------------------------------------------------

_sni = threading.local()


def note_sni(_sslobj, server_name, _context):
    _sni.name = server_name


def serve_tls(listener, conn):
    _sni.name = None
    tls = listener.context.wrap_socket(conn, server_side=True, do_handshake_on_connect=False)
    try:
        tls.do_handshake()
    except (ssl.SSLError, OSError) as error:
        reason = getattr(error, "reason", None) or type(error).__name__
        listener.record("handshake-failed %s" % reason)
        return
    cipher = tls.cipher()
    protocol = "%s %s" % (tls.version(), cipher[0] if cipher else "-")
    sni = _sni.name or "-"
    resumed = "yes" if tls.session_reused else "no"
    listener.record("handshake %s sni=%s resumed=%s" % (protocol, sni, resumed))
    listener.respond(listener, tls, "%s %s" % (protocol, sni))


def serve_plain(listener, conn):
    listener.respond(listener, conn, "none - -")


def serve_hello_recorder(listener, conn):
    """Notes whether the first bytes are a TLS handshake record holding a ClientHello, and
    answers nothing: a client that speaks TLS to a plain server must give up by itself."""
    first = conn.recv(4096)
    if len(first) >= 6 and first[0] == 0x16 and first[1] == 0x03 and first[5] == 0x01:
        listener.record("tls-hello")
    elif first:
        listener.record("plain-bytes %s" % first.split(b"\r\n", 1)[0].decode("latin-1"))


def serve_mute(listener, conn):
    """Takes what the client sends and never answers, for MUTE_HOLD seconds at most: a client
    waiting for a TLS hello in return must give up by its own time limit."""
    listener.record("accepted")
    deadline = time.monotonic() + MUTE_HOLD
    while time.monotonic() < deadline:
        conn.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            if not conn.recv(4096):
                listener.record("client-closed")
                return
        except socket.timeout:
            return


def make_control(listeners):
    def serve_control(_listener, conn):
        head, _ = read_head(conn)
        if head is None:
            return
        target = head.split(b"\r\n", 1)[0].split(b" ")[1].decode("latin-1")
        name = target.rpartition("/")[2].lower()
        if not target.startswith("/events/") or name not in listeners:
            conn.sendall(framed(b"404 Not Found", b"no such listener\n"))
        else:
            events = listeners[name].take_events()
            conn.sendall(framed(b"200 OK", "".join(e + "\n" for e in events).encode()))
        bare_close(conn)
    return serve_control


# ---- set-up ------------------------------------------------------------------------------------

def tls_context(certs, name, old_protocol=False, newest=None, weak=False):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if weak:
        # A weak key or signature in the chain: security level 0 lets OpenSSL 3 serve it.
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.load_cert_chain(os.path.join(certs, name + ".pem"), os.path.join(certs, name + ".key"))
    context.sni_callback = note_sni
    if old_protocol:
        # A server that speaks nothing newer than TLS 1.1; security level 0 lets OpenSSL 3 use it.
        warnings.simplefilter("ignore", DeprecationWarning)
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = ssl.TLSVersion.TLSv1_1
        context.maximum_version = ssl.TLSVersion.TLSv1_1
    if newest is not None:
        context.maximum_version = newest
    return context


def dhe_context(certs, group):
    """TLS 1.2 with nothing but ephemeral Diffie-Hellman key exchange (the DHE_RSA suites), over
    the group in the file `group` of DIR."""
    context = tls_context(certs, "rsa", newest=ssl.TLSVersion.TLSv1_2)
    context.set_ciphers("kDHE+aRSA:@SECLEVEL=0")
    context.load_dh_params(os.path.join(certs, group))
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certs", required=True)
    parser.add_argument("--ports", required=True)
    parser.add_argument("--lifetime", type=float, default=3600.0)
    args = parser.parse_args()

    listeners = {}

    def add(name, context, serve, **how):
        listeners[name] = Listener(name, context, serve, **how)

    for name in ("good", "wrong-name", "expired", "untrusted", "no-ip", "cn-only"):
        add(name.replace("-", "_"), tls_context(args.certs, name), serve_tls)
    # Chains too weak for a client to accept: a key or a signature's digest.
    for name in ("weak-key", "weak-ca-key", "sha1-signed", "md5-signed-ca"):
        add(name.replace("-", "_"), tls_context(args.certs, name, weak=True), serve_tls)
    # Nothing but Camellia suites, which no client offers: the server ends the handshake with an
    # alert.
    no_common_suite = tls_context(args.certs, "good", newest=ssl.TLSVersion.TLSv1_2)
    no_common_suite.set_ciphers("CAMELLIA")
    add("no_common_suite", no_common_suite, serve_tls)
    # A group too small for a client to take, and one just large enough.
    add("dhe1024", dhe_context(args.certs, "dh1024.pem"), serve_tls)
    add("dhe2048", dhe_context(args.certs, "dh2048.pem"), serve_tls)
    add("tls11", tls_context(args.certs, "good", old_protocol=True), serve_tls)
    # TLS 1.2 resumes differently from TLS 1.3: a saved handshake reused, not one ticket each.
    add("tls12", tls_context(args.certs, "good", newest=ssl.TLSVersion.TLSv1_2), serve_tls)
    add("plain", None, serve_plain)
    add("keep", tls_context(args.certs, "good"), serve_tls, respond=answer_kept, wait_idle=False)
    add("keep_plain", None, serve_plain, respond=answer_kept, wait_idle=False)
    # The same on the IPv6 loopback address, when this machine has one.
    if socket.has_ipv6:
        try:
            add("keep6", tls_context(args.certs, "ipv6"), serve_tls, respond=answer_kept,
                wait_idle=False, family=socket.AF_INET6)
            add("keep6_plain", None, serve_plain, respond=answer_kept, wait_idle=False,
                family=socket.AF_INET6)
        except OSError:
            pass
    add("relay", tls_context(args.certs, "good"), serve_tls, respond=answer_relayed,
        wait_idle=False)
    add("hello", None, serve_hello_recorder)
    add("mute", None, serve_mute)
    add("control", None, make_control(listeners))

    for listener in listeners.values():
        threading.Thread(target=listener.run, daemon=True).start()

    temporary = args.ports + ".part"
    with open(temporary, "w") as out:
        for name, listener in listeners.items():
            out.write("QUORVEL_TLS_PORT_%s=%d\n" % (name.upper(), listener.port))
    os.replace(temporary, args.ports)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait(args.lifetime)
    for listener in listeners.values():
        listener.sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
