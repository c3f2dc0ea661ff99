#!/usr/bin/env python3
"""A minimal Quorvel host in Python that calls the four original exports one by one: fetches a
page (HttpGetRequest), posts a form (HttpPostRequest), reads the last POST body back
(HttpLastPostGet) and digests a text (StrToMD5); a request that fails is followed by its reason
from HttpLastError. It uses quorvel.native, the package's ctypes layer: the exports declared and
Text, the host string object. (quorvel.request is the short way to any request.)

    python3 quorvel_example.py HOST PORT [PAGE_PATH [FORM_PATH]]    (paths default to / and /form)

The library is the file QUORVEL_LIBRARY names, one beside the package, or libquorvel.so.1 from
the loader's search path. Linux and 64-bit Windows only: on 32-bit Windows the string object's
operations are thiscall, which ctypes cannot call or provide.
Exit status: 0 when every call got an answer, 1 otherwise (or when the library cannot be loaded:
the message says what to set), 2 on a usage error.
"""
import sys

try:
    from quorvel import native
except ImportError:
    raise SystemExit("the quorvel package is not installed: python3 -m venv venv && "
                     "venv/bin/pip install ./bindings/python (see bindings/python/README.md)")
from quorvel.native import Text


def load():
    try:
        return native.library()
    except native.LibraryNotFound as error:
        raise SystemExit(str(error))


def print_reason(library, status):
    """After a result of 0 or -1: why the call failed, as a code and one line. HttpLastError
    answers for the calling thread's last call, so ask before the next one."""
    if status in (0, -1):
        why = Text()
        code = library.HttpLastError(why.ref())
        print(f"HttpLastError {code}: {why.value.decode('latin-1')}")


def one_line(text):
    return text.decode("latin-1").rstrip("\n")


def main(argv):
    if not 3 <= len(argv) <= 5:
        print(f"usage: {argv[0]} HOST PORT [PAGE_PATH [FORM_PATH]]", file=sys.stderr)
        return 2
    host, port = argv[1].encode(), int(argv[2])
    page_path = argv[3] if len(argv) > 3 else "/"
    form_path = argv[4] if len(argv) > 4 else "/form"
    library = load()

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
    print(f"last POST body: {one_line(native.read_library_object(library.HttpLastPostGet()))}")

    text, digest = Text(b"Quorvel"), Text()
    library.StrToMD5(text.ref(), digest.ref())
    print(f'MD5 of "{text.value.decode()}": {digest.value.decode()}')
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
