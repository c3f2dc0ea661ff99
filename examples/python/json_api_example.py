#!/usr/bin/env python3
"""A Quorvel host in Python that talks to a JSON API with the quorvel package: it creates a note
with a bearer token and a JSON body, reads it back, deletes it, and shows what happens without
the token.

    python3 json_api_example.py BASE_URL TOKEN     e.g. http://127.0.0.1:8080 quorvel-example

Install the package first (python3 -m venv venv && venv/bin/pip install ./bindings/python). The
library is the file QUORVEL_LIBRARY names, one beside the package, or libquorvel.so.1 from the
loader's search path. Linux and 64-bit Windows.
Exit status: 0 when every call got the answer it expects, 1 otherwise, 2 on a usage error.
"""
import sys

try:
    import quorvel
except ImportError:
    raise SystemExit("the quorvel package is not installed: python3 -m venv venv && "
                     "venv/bin/pip install ./bindings/python (see bindings/python/README.md)")

# Seconds for each whole request.
TIMEOUT = 10


def show(method, path, response):
    print(f"{method} {path}: {response.status}" + (f" {response.text}" if response.text else ""))


def main(argv):
    if len(argv) != 3:
        print(f"usage: {argv[0]} BASE_URL TOKEN", file=sys.stderr)
        return 2
    base, token = argv[1], argv[2]
    headers = {"Authorization": f"Bearer {token}", "Accept": "application/json"}
    ok = True
    path = "/api/notes"
    method = "POST"
    try:
        created = quorvel.request(method, base + path, headers=headers,
                                  json={"text": "hello from Python"}, timeout=TIMEOUT)
        show(method, path, created)
        ok = created.status == 201
        path = created.headers["Location"]

        for method, expected in (("GET", 200), ("DELETE", 204), ("GET", 404)):
            response = quorvel.request(method, base + path, headers=headers, timeout=TIMEOUT)
            show(method, path, response)
            ok = ok and response.status == expected

        method = "GET"
        response = quorvel.request(method, base + path, headers={"Accept": "application/json"},
                                   timeout=TIMEOUT)
        show(method, path, response)
        ok = ok and response.status == 401
    except quorvel.LibraryNotFound as error:
        raise SystemExit(str(error))
    except quorvel.Error as error:
        # No answer: the exception carries HttpLastError's code and message.
        print(f"{method} {path}: {type(error).__name__}")
        print(f"HttpLastError {error.code}: {error.message}")
        return 1
    except KeyError:
        print("no Location in the answer to POST")
        return 1
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
