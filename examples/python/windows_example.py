#!/usr/bin/env python3
"""A first HTTPS call from Python on 64-bit Windows, with quorvel.dll of the win64 archive (it
runs as it stands on Linux too, with libquorvel.so.1).

    py -m pip install .\\python                 (once: the package, quorvel.dll inside it)
    py examples\\python\\windows_example.py https://HOST[:PORT]/PATH

It prints the status, the Content-Type and the body. The server's certificate is always
verified against the Windows certificate store (Linux: OpenSSL's trust, or SSL_CERT_FILE); a
refused one is named, with how to trust a private CA.

Why 64-bit only: the string object's Get and Set are thiscall on 32-bit Windows, which ctypes
can neither call nor provide. On 64-bit Windows there is one calling convention, the one ctypes'
CFUNCTYPE uses, and the exports are plain C functions (ctypes.CDLL, not WinDLL).
Exit status: 0 for an answer (any status), 1 when none came, 2 on a usage error.
"""
import sys

try:
    import quorvel
except ImportError:
    raise SystemExit("the quorvel package is not installed: py -m pip install .\\python "
                     "(Linux: venv/bin/pip install ./bindings/python)")

# Seconds for the whole request.
TIMEOUT = 15


def main(argv):
    if len(argv) != 2:
        print(f"usage: {argv[0]} https://HOST[:PORT]/PATH", file=sys.stderr)
        return 2
    try:
        response = quorvel.request("GET", argv[1], timeout=TIMEOUT)
    except quorvel.LibraryNotFound as error:
        print(error, file=sys.stderr)
        return 1
    except quorvel.CertificateError as error:
        print(f"certificate refused ({error.code}): {error.message}", file=sys.stderr)
        if sys.platform == "win32":
            print("to trust a private CA: certutil -user -addstore Root my-ca.cer",
                  file=sys.stderr)
        else:
            print("to trust a private CA: SSL_CERT_FILE=my-ca.pem, or add it to the system "
                  "store", file=sys.stderr)
        return 1
    except quorvel.Error as error:
        print(f"no answer ({error.code}): {error.message}", file=sys.stderr)
        return 1
    print(f"status: {response.status}")
    print(f"Content-Type: {response.headers.get('Content-Type', '(none)')}")
    print(response.text, end="" if response.text.endswith("\n") else "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
