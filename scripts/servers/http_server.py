"""Python's HTTP/1.1 file server for the integration tests.

Serves a directory on 127.0.0.1 and answers a POST to /form with what was posted. The handler
speaks HTTP/1.1, so it keeps each connection open after answering until the client closes it.

    python3 http_server.py SITE_DIR PORT_FILE

binds a free port and writes its number to PORT_FILE once it accepts connections.
"""

import functools
import http.server
import os
import sys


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


def main():
    site, port_file = sys.argv[1], sys.argv[2]
    handler = functools.partial(Handler, directory=site)
    with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as server:
        with open(port_file + ".tmp", "w") as out:
            out.write(str(server.server_address[1]))
        # Renamed into place so that a reader never sees a half-written number.
        os.replace(port_file + ".tmp", port_file)
        server.serve_forever()


if __name__ == "__main__":
    main()
