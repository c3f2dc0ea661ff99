#!/usr/bin/env python3
"""A Quorvel host in Python (ctypes) that talks to a JSON API through HttpRequest: it creates a
note with a bearer token and a JSON body, reads it back, deletes it, and shows what happens
without the token.

    python3 json_api_example.py BASE_URL TOKEN     e.g. http://127.0.0.1:8080 quorvel-example

The library is libquorvel.so.1 from the loader's search path, or the file that QUORVEL_LIBRARY
names. Linux and 64-bit Windows only (on 32-bit Windows the string object's operations are
thiscall, which ctypes cannot provide).
Exit status: 0 when every call got the answer it expects, 1 otherwise, 2 on a usage error.
"""
import ctypes
import json
import os
import sys


class IString(ctypes.Structure):
    pass


# Get returns a plain address: the buffer it points into is kept alive by the Text object.
GET = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.POINTER(IString))
SET = ctypes.CFUNCTYPE(None, ctypes.POINTER(IString), ctypes.c_char_p)


class IStringTable(ctypes.Structure):
    _fields_ = [("Get", GET), ("Set", SET)]


IString._fields_ = [("table", ctypes.POINTER(IStringTable))]


class Text:
    """A host string: an IString whose Get and Set work on a Python-owned buffer."""

    def __init__(self, value=b""):
        self._buffer = ctypes.create_string_buffer(value)
        self._table = IStringTable(GET(self._get), SET(self._set))
        self.object = IString(ctypes.pointer(self._table))

    def _get(self, _self):
        return ctypes.addressof(self._buffer)

    def _set(self, _self, value):
        try:  # nothing may be thrown back into the library
            self._buffer = ctypes.create_string_buffer(value or b"")
        except MemoryError:
            pass

    @property
    def value(self):
        return self._buffer.value

    def ref(self):
        return ctypes.byref(self.object)


def load(path):
    library = ctypes.CDLL(path)
    istring_p = ctypes.POINTER(IString)
    library.HttpRequest.argtypes = [istring_p] * 4 + [ctypes.c_int] + [istring_p] * 2
    library.HttpRequest.restype = ctypes.c_int
    library.HttpLastError.argtypes = [istring_p]
    library.HttpLastError.restype = ctypes.c_int
    return library


def request(library, method, url, headers, data=b""):
    """One call: the status code (0: no answer in time, -1: failed), the header text, the body,
    and for 0 or -1 HttpLastError's code and message (None otherwise)."""
    # Every object stays referenced here until the call returns: the library calls their Get.
    texts = [Text(method.encode()), Text(url.encode()), Text("\n".join(headers).encode()),
             Text(data)]
    header_text, body = Text(), Text()
    status = library.HttpRequest(*[text.ref() for text in texts], 10000, header_text.ref(),
                                 body.ref())
    reason = None
    if status in (0, -1):
        # The reason of this thread's last call: asked before any other call of the library.
        why = Text()
        reason = library.HttpLastError(why.ref()), why.value.decode("latin-1")
    return status, header_text.value, body.value, reason


def show(method, path, status, body, reason):
    print(f"{method} {path}: {status}" + (f" {body.decode()}" if body else ""))
    if reason:
        print(f"HttpLastError {reason[0]}: {reason[1]}")


def main(argv):
    if len(argv) != 3:
        print(f"usage: {argv[0]} BASE_URL TOKEN", file=sys.stderr)
        return 2
    base, token = argv[1], argv[2]
    library = load(os.environ.get("QUORVEL_LIBRARY", "libquorvel.so.1"))
    headers = [f"Authorization: Bearer {token}", "Content-Type: application/json",
               "Accept: application/json"]
    ok = True

    note = json.dumps({"text": "hello from Python"}, separators=(",", ":")).encode()
    status, fields, body, reason = request(library, "POST", base + "/api/notes", headers, note)
    show("POST", "/api/notes", status, body, reason)
    ok = ok and status == 201
    # The header text holds the status line and every field as received, one per line.
    location = [line[len("Location:"):].strip() for line in fields.decode().split("\n")
                if line.lower().startswith("location:")]
    if not location:
        print("no Location in the answer to POST")
        return 1
    path = location[0]

    for method, expected in (("GET", 200), ("DELETE", 204), ("GET", 404)):
        status, _, body, reason = request(library, method, base + path, headers)
        show(method, path, status, body, reason)
        ok = ok and status == expected

    status, _, body, reason = request(library, "GET", base + path, ["Accept: application/json"])
    show("GET", path, status, body, reason)
    ok = ok and status == 401
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
