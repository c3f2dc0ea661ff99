"""A small JSON API on 127.0.0.1 for the HttpRequest examples: notes that a client creates, reads
and deletes with a bearer token.

    python3 json_api.py PORT_FILE

binds a free port and writes its number to PORT_FILE once it accepts connections.

    POST   /api/notes       {"text": "..."}  -> 201 {"id": N, "text": "..."}, Location
    GET    /api/notes/N                      -> 200 {"id": N, "text": "..."} or 404
    DELETE /api/notes/N                      -> 204, or 404
Every request needs "Authorization: Bearer quorvel-example" (else 401); a POST needs
"Content-Type: application/json" (else 415) and a body that is a JSON object with a string
"text" (else 400). Answers are compact JSON, so their bytes are known in advance.
"""

import http.server
import json
import os
import re
import sys
import threading

TOKEN = "quorvel-example"
NOTE_PATH = re.compile(r"^/api/notes/([0-9]+)$")


class Notes:
    def __init__(self):
        self.lock = threading.Lock()
        self.next_id = 1
        self.items = {}


NOTES = Notes()


def compact(value):
    return json.dumps(value, separators=(",", ":"), sort_keys=True).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, value=None, extra=()):
        body = compact(value) if value is not None else b""
        self.send_response(status)
        for name, field in extra:
            self.send_header(name, field)
        if value is not None:
            self.send_header("Content-Type", "application/json")
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def authorised(self):
        if self.headers.get("Authorization") == "Bearer " + TOKEN:
            return True
        self.answer(401, {"error": "unauthorized"}, [("WWW-Authenticate", "Bearer")])
        return False

    def do_POST(self):
        if not self.authorised():
            return
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length)
        if self.path != "/api/notes":
            self.answer(404, {"error": "not found"})
            return
        if self.headers.get("Content-Type") != "application/json":
            self.answer(415, {"error": "expected application/json"})
            return
        try:
            note = json.loads(data)
            text = note["text"]
            if not isinstance(text, str):
                raise ValueError
        except (ValueError, KeyError, TypeError):
            self.answer(400, {"error": "expected {\"text\": \"...\"}"})
            return
        with NOTES.lock:
            note_id = NOTES.next_id
            NOTES.next_id += 1
            NOTES.items[note_id] = text
        self.answer(201, {"id": note_id, "text": text}, [("Location", f"/api/notes/{note_id}")])

    def do_GET(self):
        if not self.authorised():
            return
        match = NOTE_PATH.match(self.path)
        with NOTES.lock:
            text = NOTES.items.get(int(match.group(1))) if match else None
        if text is None:
            self.answer(404, {"error": "not found"})
        else:
            self.answer(200, {"id": int(match.group(1)), "text": text})

    def do_DELETE(self):
        if not self.authorised():
            return
        match = NOTE_PATH.match(self.path)
        with NOTES.lock:
            found = match is not None and NOTES.items.pop(int(match.group(1)), None) is not None
        if found:
            self.answer(204)
        else:
            self.answer(404, {"error": "not found"})


def main():
    port_file = sys.argv[1]
    with http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler) as server:
        with open(port_file + ".tmp", "w") as out:
            out.write(str(server.server_address[1]))
        # Renamed into place so that a reader never sees a half-written number.
        os.replace(port_file + ".tmp", port_file)
        server.serve_forever()


if __name__ == "__main__":
    main()
