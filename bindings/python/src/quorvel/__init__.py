"""HTTP/1.x requests from Python through the Quorvel library (libquorvel.so, quorvel.dll).

    import quorvel
    r = quorvel.request("POST", "http://127.0.0.1:8080/api/notes",
                        headers={"Authorization": "Bearer T"}, json={"text": "hi"}, timeout=5)
    r.status, r.headers["content-type"], r.text, r.json()
    quorvel.md5("abc")

Every call runs one request on the calling thread through the export HttpRequest (download:
HttpRequestFile) and returns when the answer is complete; the library keeps connections for the
next call to the same server. A status of 400 or more is an answer like any other; a request that
gets no answer raises `quorvel.Error` (or a subclass) with the code and message of HttpLastError.
The library is found as `quorvel.native` describes: QUORVEL_LIBRARY, the package's own folder,
then the system's search. HTTPS is always verified against the system's trust: on Linux
OpenSSL's default paths, or SSL_CERT_FILE and SSL_CERT_DIR, read at the first HTTPS call of the
process; on Windows the certificate store.
"""

import json as _json
import math
import os
import re
from typing import (Any, Dict, Iterable, Iterator, List, Mapping, Optional, Tuple, Type,
                    Union)

from . import native

__version__ = "1.2.0"

__all__ = ["request", "download", "md5", "Response", "Headers", "Error", "ConnectionError", "TLSError",
           "CertificateError", "Timeout", "InvalidRequest", "LibraryNotFound"]

LibraryNotFound = native.LibraryNotFound

HeadersArgument = Union[Mapping[str, str], Iterable[Tuple[str, str]], None]

# HttpLastError's reason codes (include/quorvel/quorvel.h) that the exception classes below
# stand for.
_CODE_URL = 3
_CODE_RESOLVE = 6
_CODE_CONNECT = 7
_CODE_TIMED_OUT = 28
_CODE_TLS_HANDSHAKE = 35
_CODE_EMPTY_REPLY = 52
_CODE_SEND = 55
_CODE_RECEIVE = 56
_CODE_NOT_VERIFIED = 60
_CODE_ARGUMENT = 1001
_CODE_TEXT_CUT_AT_ZERO = 1003

# A header field name: an HTTP token.
_TOKEN = re.compile(r"^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$")


class Error(Exception):
    """A request or digest that failed: `code` and `message` are HttpLastError's reason code
    (libcurl's CURLcode number below 1000, the library's own from 1001) and its one line."""

    def __init__(self, code: int, message: str) -> None:
        super().__init__(code, message)
        self.code = code
        self.message = message

    def __str__(self) -> str:
        return f"{self.message} (reason {self.code})"


class ConnectionError(Error):  # noqa: A001 - the name requests users know
    """No connection, a name that did not resolve, or a connection that failed mid-exchange."""


class TLSError(ConnectionError):
    """The TLS handshake failed: a server that does not speak TLS 1.2 or newer."""


class CertificateError(TLSError):
    """The server's certificate was refused: untrusted, expired, or not naming the host."""


class Timeout(Error):
    """The time limit ran out: the request's `timeout`, or the library's own for a step."""


class InvalidRequest(Error, ValueError):
    """The library refused an argument (URL, method, a header line) and sent nothing."""


_ERROR_CLASSES: Dict[int, Type[Error]] = {
    _CODE_URL: InvalidRequest,
    _CODE_ARGUMENT: InvalidRequest,
    _CODE_RESOLVE: ConnectionError,
    _CODE_CONNECT: ConnectionError,
    _CODE_EMPTY_REPLY: ConnectionError,
    _CODE_SEND: ConnectionError,
    _CODE_RECEIVE: ConnectionError,
    _CODE_TLS_HANDSHAKE: TLSError,
    _CODE_NOT_VERIFIED: CertificateError,
    _CODE_TIMED_OUT: Timeout,
}


def _last_error(library: Any) -> Tuple[int, str]:
    message = native.Text()
    code = library.HttpLastError(message.ref())
    return code, message.value.decode("utf-8", "replace")


def _raise_last_error(library: Any) -> None:
    code, message = _last_error(library)
    raise _ERROR_CLASSES.get(code, Error)(code, message)


class Headers(Mapping[str, str]):
    """An answer's header fields: a read-only, case-insensitive multi-map.

    `headers["content-type"]` is the field's value; a field that came more than once gives its
    values joined by ", " (as HTTP combines them), and `get_all(name)` gives them one by one.
    Iterating yields each name once, as first received; `fields` holds every (name, value)
    pair in the order received."""

    def __init__(self, fields: Iterable[Tuple[str, str]] = ()) -> None:
        self.fields: List[Tuple[str, str]] = list(fields)  # every field in order, as received

    def get_all(self, name: str) -> List[str]:
        """Every value of the field `name` (any letter case), in order; [] when there is none."""
        wanted = name.lower()
        return [value for field, value in self.fields if field.lower() == wanted]

    def __getitem__(self, name: str) -> str:
        values = self.get_all(name)
        if not values:
            raise KeyError(name)
        return ", ".join(values)

    def __contains__(self, name: object) -> bool:
        return isinstance(name, str) and bool(self.get_all(name))

    def __iter__(self) -> Iterator[str]:
        seen = set()
        for name, _ in self.fields:
            if name.lower() not in seen:
                seen.add(name.lower())
                yield name

    def __len__(self) -> int:
        return len({name.lower() for name, _ in self.fields})

    def __repr__(self) -> str:
        return f"Headers({self.fields!r})"


def _parse_header_text(text: str) -> Tuple[str, Headers]:
    """The status line and the fields of HttpRequest's header text (each line ended by LF)."""
    lines = text.split("\n")
    status_line = lines[0]
    fields: List[Tuple[str, str]] = []
    for line in lines[1:]:
        if not line:
            continue
        if line[0] in " \t" and fields:
            # An obsolete folded line continues the field before it.
            name, value = fields[-1]
            fields[-1] = (name, f"{value} {line.strip()}".strip())
            continue
        name, colon, value = line.partition(":")
        if colon:
            fields.append((name.strip(), value.strip(" \t\r")))
    return status_line, Headers(fields)


class Response:
    """One answer: `status` (the code as the server sent it), `headers`, `content` (bytes),
    `text` (decoded) and `json()`. `truncated` is true when a text the library handed over ended
    at a zero byte that the answer holds (the string interface carries no more)."""

    def __init__(self, status: int, header_text: bytes, content: bytes,
                 truncated: bool = False) -> None:
        self.status = status
        self.status_line, self.headers = _parse_header_text(header_text.decode("latin-1"))
        self.content = content
        self.truncated = truncated

    @property
    def encoding(self) -> str:
        """The charset that Content-Type names, UTF-8 when it names none."""
        content_type = self.headers.get("content-type", "")
        match = re.search(r";\s*charset=\"?([^\";\s]+)", content_type, re.IGNORECASE)
        return match.group(1) if match else "utf-8"

    @property
    def text(self) -> str:
        """The body decoded with `encoding`; bytes it cannot decode become U+FFFD."""
        try:
            return self.content.decode(self.encoding, "replace")
        except LookupError:  # a charset Python does not know
            return self.content.decode("utf-8", "replace")

    def json(self) -> Any:
        """The body read as JSON; raises ValueError (json.JSONDecodeError) when it is not."""
        return _json.loads(self.content)

    def __repr__(self) -> str:
        return f"<quorvel.Response [{self.status}]>"


def _header_lines(headers: HeadersArgument) -> List[Tuple[str, str]]:
    pairs = list(headers.items() if isinstance(headers, Mapping) else headers or ())
    for name, value in pairs:
        if not _TOKEN.fullmatch(name):
            raise ValueError(f"header name {name!r} is not a token")
        if any(c in value for c in "\r\n\0"):
            raise ValueError(f"header {name}: the value holds CR, LF or NUL")
    return pairs


def _has_field(pairs: List[Tuple[str, str]], name: str) -> bool:
    return any(field.lower() == name.lower() for field, _ in pairs)


def _body(data: Union[bytes, str, None], json: Any,
          pairs: List[Tuple[str, str]]) -> bytes:
    if data is not None and json is not None:
        raise ValueError("give data or json, not both")
    if json is not None:
        if not _has_field(pairs, "Content-Type"):
            pairs.append(("Content-Type", "application/json"))
        # NaN and the infinities are no JSON (RFC 8259): refused, never sent as bare words.
        body = _json.dumps(json, separators=(",", ":"), allow_nan=False).encode()
    elif isinstance(data, str):
        body = data.encode("utf-8")
    else:
        body = bytes(data or b"")
    if b"\0" in body:
        raise ValueError("the data holds a zero byte: texts cross into the library "
                         "zero-terminated, so it would be cut there")
    return body


def _no_zero_byte(text: bytes, what: str) -> bytes:
    """`text`, refused when it holds a zero byte: the library reads a text up to its first one,
    so the rest would be dropped without a word (http.client and open() refuse one too)."""
    if b"\0" in text:
        raise ValueError(f"the {what} holds a zero byte ({text!r})")
    return text


def _ascii(text: str, what: str) -> bytes:
    try:
        encoded = text.encode("ascii")
    except UnicodeEncodeError:
        raise ValueError(f"the {what} holds a character outside ASCII: percent-encode it "
                         f"({text!r})") from None
    return _no_zero_byte(encoded, what)


def _file_name(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> bytes:
    """A file name as the library takes it: the bytes the system spells it with (os.fsencode:
    on Linux a name that is not UTF-8 keeps its bytes; on Windows it is UTF-8, which the library
    turns into the wide-character name)."""
    return _no_zero_byte(os.fsencode(path), "file name")


# The largest timeoutMs an int of the C interface holds (about 24.8 days).
_LONGEST_LIMIT_MS = 2**31 - 1


def _timeout_ms(timeout: Optional[float]) -> int:
    """timeoutMs of the exports: 0 (the library's own limits only) for None and infinity, else
    the milliseconds rounded up, at most the largest int."""
    if timeout is None or timeout == math.inf:
        return 0
    if not timeout > 0:  # also NaN
        raise ValueError(f"timeout must be a number of seconds above 0, None or infinity, not "
                         f"{timeout!r}")
    milliseconds = timeout * 1000
    if milliseconds >= _LONGEST_LIMIT_MS:
        return _LONGEST_LIMIT_MS
    return math.ceil(milliseconds)


def request(method: str, url: str, *, headers: HeadersArgument = None,
            data: Union[bytes, str, None] = None, json: Any = None,
            timeout: Optional[float] = None) -> Response:
    """Sends one request and returns its answer.

    method:  any token, sent as written ("GET", "POST", "PATCH", ...).
    url:     http:// or https://, a host name, a dotted IPv4 address or an IPv6 address in
             brackets, an optional port; spaces and bytes above 0x7E percent-encoded.
    headers: a mapping or (name, value) pairs, each sent as written, in order. Host,
             Content-Length, Transfer-Encoding and Connection are the library's own; a
             User-Agent replaces the default "Quorvel/<version>".
    data:    the body, bytes or str (sent as UTF-8).
    json:    a value sent as compact JSON with "Content-Type: application/json" unless headers
             name a Content-Type; not together with data.
    timeout: seconds for the whole request (name lookup, connect, TLS, send, answer), above
             0; None or math.inf leave the library's own limits (20 s without progress per
             step).

    Returns a Response, whatever its status. Raises ValueError for arguments refused before
    anything is sent (a zero byte in the method, URL, a header or data; a timeout that is 0,
    negative or NaN; json holding NaN or an infinity), quorvel.Error (Timeout,
    CertificateError, TLSError, ConnectionError,
    InvalidRequest) with HttpLastError's code and message when no answer came, MemoryError when
    the answer did not fit, and LibraryNotFound when the library cannot be loaded.
    """
    pairs = _header_lines(headers)
    body = _body(data, json, pairs)
    limit = _timeout_ms(timeout)
    library = native.library()
    texts = [native.Text(_ascii(method, "method")), native.Text(_ascii(url, "URL")),
             native.Text("\n".join(f"{n}: {v}" for n, v in pairs).encode("latin-1")),
             native.Text(body)]
    header_text, content = native.Text(), native.Text()
    status = library.HttpRequest(*[text.ref() for text in texts], limit, header_text.ref(),
                                 content.ref())
    code, message = _last_error(library)
    for text in (header_text, content):
        if text.failed is not None:
            raise text.failed
    if code not in (0, _CODE_TEXT_CUT_AT_ZERO):
        raise _ERROR_CLASSES.get(code, Error)(code, message)
    return Response(status, header_text.value, content.value, code == _CODE_TEXT_CUT_AT_ZERO)


def download(url: str, path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"], *,
             method: str = "GET", headers: HeadersArgument = None,
             timeout: Optional[float] = None) -> Response:
    """Sends one request without a body and writes the answer's body to the file `path`.

    The body goes through the export HttpRequestFile: streamed into a new file beside `path`,
    any bytes, which takes `path`'s place only once the whole answer came; after a failure
    `path` is as it was. method, url, headers and timeout are as for `request`; `path` is a
    str, bytes or path object, passed as os.fsencode spells it (a zero byte in it raises
    ValueError).

    Returns a Response with status and headers (its content empty: the body is in the file),
    whatever its status. Raises as `request` does; a file that cannot be made or written
    raises quorvel.Error with the library's code and message.
    """
    pairs = _header_lines(headers)
    limit = _timeout_ms(timeout)
    name = _file_name(path)
    library = native.library()
    texts = [native.Text(_ascii(method, "method")), native.Text(_ascii(url, "URL")),
             native.Text("\n".join(f"{n}: {v}" for n, v in pairs).encode("latin-1")),
             native.Text(b"")]
    header_text, body_file = native.Text(), native.Text(name)
    status = library.HttpRequestFile(*[text.ref() for text in texts], limit, header_text.ref(),
                                     body_file.ref())
    code, message = _last_error(library)
    if header_text.failed is not None:
        raise header_text.failed
    if code != 0:
        raise _ERROR_CLASSES.get(code, Error)(code, message)
    return Response(status, header_text.value, b"")


def md5(text: Union[str, bytes]) -> str:
    """The MD5 digest of `text` (str as UTF-8) through StrToMD5: 32 lowercase hex digits.

    Raises ValueError for a text holding a zero byte (it would be cut there) and quorvel.Error
    when the library cannot finish."""
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    if b"\0" in data:
        raise ValueError("the text holds a zero byte: it would be cut there")
    library = native.library()
    source, digest = native.Text(data), native.Text()
    library.StrToMD5(source.ref(), digest.ref())
    if not digest.value:
        _raise_last_error(library)
    return digest.value.decode("ascii")
