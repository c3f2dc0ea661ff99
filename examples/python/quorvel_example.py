#!/usr/bin/env python3
"""A minimal Quorvel host in Python (ctypes): fetches a page, posts a form, reads the last POST
body back and digests a text; a request that fails is followed by its reason from HttpLastError.

    python3 quorvel_example.py HOST PORT [PAGE_PATH [FORM_PATH]]    (paths default to / and /form)

The library is libquorvel.so.1 from the loader's search path, or the file that QUORVEL_LIBRARY
names. Linux and 64-bit Windows only: on 32-bit Windows the string object's operations are
thiscall, which ctypes cannot call or provide.
Exit status: 0 when every call got an answer, 1 otherwise (or when the library cannot be loaded:
the message says what to set), 2 on a usage error.
"""
import ctypes
import os
import sys

# ---- The host's string object ----------------------------------------------------------------
# The library sees a struct whose first member points to a table of two functions, [Get, Set],
# each taking the object as its first argument.


class IString(ctypes.Structure):
    pass


# Get returns a plain address (c_void_p), not c_char_p: ctypes would hand the library a pointer
# into a temporary bytes object that may be gone before the library copies it.
GET = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.POINTER(IString))
SET = ctypes.CFUNCTYPE(None, ctypes.POINTER(IString), ctypes.c_char_p)


class IStringTable(ctypes.Structure):
    _fields_ = [("Get", GET), ("Set", SET)]


IString._fields_ = [("table", ctypes.POINTER(IStringTable))]


class Text:
    """A host string: an IString whose Get and Set work on a Python-owned buffer."""

    def __init__(self, value=b""):
        self._buffer = ctypes.create_string_buffer(value)  # what Get hands out; kept alive here
        # The callbacks and the table must outlive every call that may use them.
        self._table = IStringTable(GET(self._get), SET(self._set))
        self.object = IString(ctypes.pointer(self._table))

    def _get(self, _self):
        return ctypes.addressof(self._buffer)

    def _set(self, _self, value):
        # An exception must never travel back into the library: keep the old text instead.
        try:
            self._buffer = ctypes.create_string_buffer(value or b"")
        except MemoryError:
            pass

    @property
    def value(self):
        return self._buffer.value

    def ref(self):
        return ctypes.byref(self.object)


def load(path):
    try:
        library = ctypes.CDLL(path)
    except OSError as error:
        # The usual cause: the library is installed under a prefix the loader does not search.
        raise SystemExit(
            f"cannot load {path}: {error}\n"
            "Set QUORVEL_LIBRARY to the library file, e.g.\n"
            "  QUORVEL_LIBRARY=PREFIX/lib/x86_64-linux-gnu/libquorvel.so.1 (installed) or\n"
            "  QUORVEL_LIBRARY=build/libquorvel.so.1 (a build tree),\n"
            "or add its folder to LD_LIBRARY_PATH (PATH on Windows).")
    istring_p = ctypes.POINTER(IString)
    library.HttpGetRequest.argtypes = [istring_p, ctypes.c_int, istring_p, istring_p, istring_p]
    library.HttpGetRequest.restype = ctypes.c_int
    library.HttpPostRequest.argtypes = [istring_p, ctypes.c_int] + [istring_p] * 4
    library.HttpPostRequest.restype = ctypes.c_int
    library.HttpLastPostGet.argtypes = []
    library.HttpLastPostGet.restype = istring_p
    library.StrToMD5.argtypes = [istring_p, istring_p]
    library.StrToMD5.restype = None
    library.HttpLastError.argtypes = [istring_p]
    library.HttpLastError.restype = ctypes.c_int
    return library


def print_reason(library, status):
    """After a result of 0 or -1: why the call failed, as a code and one line. HttpLastError
    answers for the calling thread's last call, so ask before the next one."""
    if status in (0, -1):
        why = Text()
        code = library.HttpLastError(why.ref())
        print(f"HttpLastError {code}: {why.value.decode('latin-1')}")


def read_library_object(pointer):
    """Reads the library's own IString through its table; the text belongs to the library."""
    address = pointer.contents.table.contents.Get(pointer)
    return ctypes.string_at(address) if address else b""


def one_line(text):
    return text.decode("latin-1").rstrip("\n")


def main(argv):
    if not 3 <= len(argv) <= 5:
        print(f"usage: {argv[0]} HOST PORT [PAGE_PATH [FORM_PATH]]", file=sys.stderr)
        return 2
    host, port = argv[1].encode(), int(argv[2])
    page_path = argv[3] if len(argv) > 3 else "/"
    form_path = argv[4] if len(argv) > 4 else "/form"
    library = load(os.environ.get("QUORVEL_LIBRARY", "libquorvel.so.1"))

    host_text, headers, body = Text(host), Text(), Text()
    ok = True

    # GET: the status code (0: no answer within 20 s, -1: failed), the header lines, the body.
    page = Text(page_path.encode())
    status = library.HttpGetRequest(host_text.ref(), port, page.ref(), headers.ref(), body.ref())
    print(f"GET {page_path}: status {status}, {len(body.value)} body bytes")
    print_reason(library, status)
    ok = ok and status > 0

    # POST: the data goes out as it stands, so it must already be form-encoded.
    form, data = Text(form_path.encode()), Text(b"name=Quorvel&lang=python")
    status = library.HttpPostRequest(host_text.ref(), port, form.ref(), data.ref(),
                                     headers.ref(), body.ref())
    print(f"POST {form_path}: status {status}")
    print_reason(library, status)
    print(f"POST body: {one_line(body.value)}")
    ok = ok and status > 0

    # The library's own object: the same one at every call, never to be freed by the host.
    print(f"last POST body: {one_line(read_library_object(library.HttpLastPostGet()))}")

    text, digest = Text(b"Quorvel"), Text()
    library.StrToMD5(text.ref(), digest.ref())
    print(f'MD5 of "{text.value.decode()}": {digest.value.decode()}')
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
