"""Python's HTTP/1.1 file server for the integration tests.

Serves a directory on 127.0.0.1 and answers a POST to /form with what was posted. The handler
speaks HTTP/1.1, so it keeps each connection open after answering until the client closes it.

    python3 http_server.py SITE_DIR PORT_FILE [CERT]

binds a free port and writes its number to PORT_FILE once it accepts connections. With CERT (a
path that CERT.pem and CERT.key complete), a second server on another free port speaks TLS
through the ssl module, with its default server settings; its port goes to PORT_FILE-tls, which
is written before PORT_FILE.
"""

import functools
import http.server
import os
import ssl
import sys
import threading


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        if self.path != "/form":
            self.send_error(404)
            return
        length = int(self.headers.get("Content-Length") or 0)
        answer = b"received: " + self.rfile.read(length) + b"\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)


def write_port(port_file, port):
    with open(port_file + ".tmp", "w") as out:
        out.write(str(port))
    # Renamed into place so that a reader never sees a half-written number.
    os.replace(port_file + ".tmp", port_file)


def tls_server(handler, cert):
    """A server whose listening socket hands out TLS connections, each handshake made in the
    thread that accepts them; a failed handshake drops that connection alone."""
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert + ".pem", cert + ".key")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def main():
    site, port_file = sys.argv[1], sys.argv[2]
    handler = functools.partial(Handler, directory=site)
    with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as server:
        if len(sys.argv) > 3:
            secure = tls_server(handler, sys.argv[3])
            threading.Thread(target=secure.serve_forever, daemon=True).start()
            write_port(port_file + "-tls", secure.server_address[1])
        write_port(port_file, server.server_address[1])
        server.serve_forever()


if __name__ == "__main__":
    main()
