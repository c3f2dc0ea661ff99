"""quorvel.request and quorvel.md5 against the local JSON API, a scripted peer that shows the
bytes on the wire, and the TLS test peer's listeners."""

import re
import subprocess
import sys
import threading
from pathlib import Path
from typing import List

import pytest
import quorvel

from conftest import closed_port, tls_port

TOKEN_HEADERS = {"Authorization": "Bearer quorvel-example"}
AGENT = f"User-Agent: Quorvel/{quorvel.__version__}\r\n"


def test_json_api_round_trip(json_api: str) -> None:
    created = quorvel.request("POST", json_api + "/api/notes", headers=TOKEN_HEADERS,
                              json={"text": "hi"}, timeout=5)
    assert created.status == 201
    note = created.json()
    assert note["text"] == "hi"
    location = created.headers["location"]
    assert location == created.headers["LOCATION"] == f"/api/notes/{note['id']}"
    assert created.headers["Content-Type"] == "application/json"

    read = quorvel.request("GET", json_api + location, headers=TOKEN_HEADERS)
    assert (read.status, read.json()) == (200, note)
    deleted = quorvel.request("DELETE", json_api + location, headers=TOKEN_HEADERS)
    assert (deleted.status, deleted.content, deleted.text) == (204, b"", "")
    # Statuses of 400 and more are answers, not exceptions.
    gone = quorvel.request("GET", json_api + location, headers=TOKEN_HEADERS)
    assert (gone.status, gone.json()) == (404, {"error": "not found"})
    unauthorised = quorvel.request("GET", json_api + location)
    assert unauthorised.status == 401
    assert unauthorised.headers["www-authenticate"] == "Bearer"


OK_ANSWER = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"

WIRE_CASES = [
    pytest.param(
        dict(method="POST", path="/notes", headers={"Authorization": "Bearer T"},
             json={"text": "hi", "n": [1, 2]}),
        b"POST /notes HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + AGENT.encode() +
        b"Authorization: Bearer T\r\nContent-Type: application/json\r\nContent-Length: 23\r\n"
        b"Connection: close\r\n\r\n{\"text\":\"hi\",\"n\":[1,2]}",
        id="json adds its content type after the caller's fields, compact"),
    pytest.param(
        dict(method="PATCH", path="/n/1", headers=[("content-type", "application/merge-patch+json")],
             json={"text": None}),
        b"PATCH /n/1 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + AGENT.encode() +
        b"content-type: application/merge-patch+json\r\nContent-Length: 13\r\n"
        b"Connection: close\r\n\r\n{\"text\":null}",
        id="a content type of the caller's, in any case, is kept"),
    pytest.param(
        dict(method="PUT", path="/t?q=1", headers=[("Accept", "a"), ("Accept", "b"),
                                                     ("User-Agent", "tests/1")],
             data="caf\u00e9"),
        b"PUT /t?q=1 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept: a\r\nAccept: b\r\n"
        b"User-Agent: tests/1\r\nContent-Length: 5\r\nConnection: close\r\n\r\ncaf\xc3\xa9",
        id="pairs keep repeated names in order; str data is UTF-8; a User-Agent replaces ours"),
    pytest.param(
        dict(method="GET", path="/", data=b"\x01\xff"),
        b"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + AGENT.encode() +
        b"Content-Length: 2\r\nConnection: close\r\n\r\n\x01\xff",
        id="bytes go byte for byte"),
]


def without_connection(request: bytes) -> bytes:
    """The request without its Connection field: the library's own, whatever it says about
    reusing the connection; the peer closes after one answer either way."""
    return re.sub(rb"\r\nConnection: [^\r]*", b"", request, count=1, flags=re.IGNORECASE)


@pytest.mark.parametrize("call, wire", WIRE_CASES)
def test_what_goes_on_the_wire(scripted_peer, call: dict, wire: bytes) -> None:
    peer = scripted_peer(OK_ANSWER)
    path = call.pop("path")
    response = quorvel.request(url=peer.url(path), timeout=5, **call)
    assert (response.status, response.text) == (200, "ok")
    assert [without_connection(r) for r in peer.requests] == [
        without_connection(wire.replace(b"{port}", str(peer.port).encode()))]


def test_answer_fields_are_a_case_insensitive_multi_map(scripted_peer) -> None:
    peer = scripted_peer(b"HTTP/1.1 200 Fine\r\nSet-Cookie: a=1\r\nX-Long: first\r\n  second\r\n"
                         b"set-cookie: b=2\r\nContent-Length: 0\r\n\r\n")
    response = quorvel.request("GET", peer.url())
    headers = response.headers
    assert response.status_line == "HTTP/1.1 200 Fine"
    assert headers.get_all("SET-COOKIE") == ["a=1", "b=2"]
    assert headers["set-cookie"] == "a=1, b=2"
    assert headers["x-long"] == "first second"
    assert list(headers) == ["Set-Cookie", "X-Long", "Content-Length"]
    assert len(headers) == 3 and "content-length" in headers and "Via" not in headers
    assert headers.get_all("Via") == [] and headers.get("via") is None
    with pytest.raises(KeyError):
        headers["via"]


BODY_CASES = [
    pytest.param(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                 b"Content-Length: 1\r\n\r\n\xe9", "GET", 200, b"\xe9", "\u00e9", False,
                 id="latin-1 decoded as named"),
    pytest.param(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n\xff!", "GET", 200, b"\xff!",
                 "\ufffd!", False, id="UTF-8 by default, what does not decode replaced"),
    pytest.param(b"HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
                 b"2\r\nde\r\n0\r\n\r\n", "GET", 500, b"abcde", "abcde", False,
                 id="chunks decoded; a 500 is an answer"),
    pytest.param(b"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", "HEAD", 200, b"", "", False,
                 id="HEAD has no body"),
    pytest.param(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\0b", "GET", 200, b"a", "a", True,
                 id="a zero byte ends the text handed over, and says so"),
]


@pytest.mark.parametrize("answer, method, status, content, text, truncated", BODY_CASES)
def test_answer_bodies(scripted_peer, answer: bytes, method: str, status: int, content: bytes,
                       text: str, truncated: bool) -> None:
    peer = scripted_peer(answer)
    response = quorvel.request(method, peer.url(), timeout=5)
    assert (response.status, response.content, response.text) == (status, content, text)
    assert response.truncated is truncated


def test_json_of_a_body_that_is_not_json_raises_value_error(scripted_peer) -> None:
    peer = scripted_peer(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnope")
    with pytest.raises(ValueError):
        quorvel.request("GET", peer.url()).json()


# A zero byte would end the text the library reads (texts cross zero-terminated), so it is
# refused as http.client refuses one in a URL or header and open() one in a file name.
REFUSED_HERE = [
    pytest.param(dict(headers={"X-A": "1\r\nX-Injected: 2"}), id="a value holding CR LF"),
    pytest.param(dict(headers={"X A": "1"}), id="a name that is not a token"),
    pytest.param(dict(data=b"a", json={}), id="data and json"),
    pytest.param(dict(data=b"a\0b"), id="data holding a zero byte"),
    pytest.param(dict(timeout=0), id="a timeout of 0"),
    pytest.param(dict(timeout=-1.5), id="a negative timeout"),
    pytest.param(dict(timeout=float("-inf")), id="a timeout of minus infinity"),
    pytest.param(dict(timeout=float("nan")), id="a timeout that is NaN"),
    pytest.param(dict(url_suffix="caf\u00e9"), id="a URL outside ASCII"),
    pytest.param(dict(url_suffix="a\0b"), id="a zero byte in the URL's path"),
    pytest.param(dict(url_suffix="?q=\0"), id="a zero byte in the URL's query"),
    pytest.param(dict(method="GET\0X"), id="a zero byte in the method"),
    pytest.param(dict(headers={"X-A\0B": "1"}), id="a zero byte in a header name"),
    pytest.param(dict(headers={"X-A\n": "1"}), id="a header name ending in LF"),
    pytest.param(dict(headers=[("X-A", "1\0X-B: 2")]), id="a zero byte in a header value"),
    pytest.param(dict(json={"x": float("nan")}), id="json NaN (RFC 8259 has none)"),
    pytest.param(dict(json=[float("inf")]), id="json Infinity"),
    pytest.param(dict(json={"x": [float("-inf")]}), id="json -Infinity"),
]


@pytest.mark.parametrize("arguments", REFUSED_HERE)
def test_arguments_refused_before_anything_is_sent(scripted_peer, arguments: dict) -> None:
    peer = scripted_peer(OK_ANSWER)
    url = peer.url("/" + arguments.pop("url_suffix", ""))
    method = arguments.pop("method", "POST")
    with pytest.raises(ValueError) as refused:
        quorvel.request(method, url, **arguments)
    assert not isinstance(refused.value, quorvel.Error)
    peer.stop()
    assert peer.requests == []


class RecordingLibrary:
    """The loaded library, with the time limit of each HttpRequest and HttpRequestFile noted."""

    def __init__(self, library) -> None:
        self.library = library
        self.limits: List[int] = []

    def _noting(self, name: str):
        def call(*arguments):
            self.limits.append(arguments[4])
            return getattr(self.library, name)(*arguments)
        return call

    def __getattr__(self, name: str):
        if name in ("HttpRequest", "HttpRequestFile"):
            return self._noting(name)
        return getattr(self.library, name)


# include/quorvel/quorvel.h: timeoutMs above 0 bounds the whole call, 0 leaves the library's own
# limits; milliseconds are rounded up, and a limit past the int's range is the largest int.
TIMEOUT_CASES = [
    pytest.param(None, 0, id="None: no limit of the caller's"),
    pytest.param(float("inf"), 0, id="infinity: no limit of the caller's"),
    pytest.param(5, 5000, id="whole seconds"),
    pytest.param(4.0000001, 4001, id="a part of a millisecond rounds up"),
    pytest.param(7.5005, 7501, id="half a millisecond rounds up"),
    pytest.param(3e6, 2**31 - 1, id="past the int's range"),
    pytest.param(1e308, 2**31 - 1, id="a float whose milliseconds overflow"),
]


@pytest.mark.parametrize("timeout, limit", TIMEOUT_CASES)
def test_timeout_reaches_the_export_as_milliseconds(monkeypatch, scripted_peer, tmp_path: Path,
                                                    timeout, limit: int) -> None:
    recording = RecordingLibrary(quorvel.native.library())
    monkeypatch.setattr(quorvel.native, "library", lambda: recording)
    first, second = scripted_peer(OK_ANSWER), scripted_peer(OK_ANSWER)
    assert quorvel.request("GET", first.url(), timeout=timeout).text == "ok"
    quorvel.download(second.url(), tmp_path / "ok.txt", timeout=timeout)
    assert (tmp_path / "ok.txt").read_bytes() == b"ok"
    assert recording.limits == [limit, limit]


REFUSED_BY_THE_LIBRARY = [
    pytest.param("GE T", "http://127.0.0.1:{port}/", {}, 1001, id="a method that is no token"),
    pytest.param("GET", "http://127.0.0.1:{port}/", {"Host": "x"}, 1001, id="a Host field"),
    pytest.param("GET", "http://user@127.0.0.1:{port}/", {}, 3, id="user information"),
    pytest.param("GET", "ftp://127.0.0.1:{port}/", {}, 3, id="another scheme"),
]


@pytest.mark.parametrize("method, url, headers, code", REFUSED_BY_THE_LIBRARY)
def test_library_refusals_are_invalid_request(scripted_peer, method: str, url: str,
                                              headers: dict, code: int) -> None:
    peer = scripted_peer(OK_ANSWER)
    with pytest.raises(quorvel.InvalidRequest) as refused:
        quorvel.request(method, url.format(port=peer.port), headers=headers)
    assert refused.value.code == code and refused.value.message
    assert isinstance(refused.value, ValueError)
    peer.stop()
    assert peer.requests == []


def test_https_get_and_post() -> None:
    base = f"https://127.0.0.1:{tls_port('good')}"
    hello = quorvel.request("GET", base + "/hello", timeout=10)
    assert (hello.status, hello.text) == (200, "hello over tls\n")
    echo = quorvel.request("POST", base + "/echo", data="caf\u00e9", timeout=10)
    assert (echo.status, echo.content) == (200, b"got: caf\xc3\xa9")


# (listener or None for a closed port, scheme, timeout, class, code, start of the message)
FAILURES = [
    pytest.param(None, "http", None, quorvel.ConnectionError, 7, "Failed to connect to 127.0.0.1",
                 id="refused"),
    pytest.param("untrusted", "https", None, quorvel.CertificateError, 60,
                 "SSL certificate problem", id="untrusted CA"),
    pytest.param("expired", "https", None, quorvel.CertificateError, 60,
                 "SSL certificate problem", id="expired"),
    pytest.param("wrong_name", "https", None, quorvel.CertificateError, 60, "SSL",
                 id="wrong name"),
    pytest.param("tls11", "https", None, quorvel.TLSError, 35, "SSL connect error",
                 id="TLS 1.1 only"),
    pytest.param("mute", "http", 0.3, quorvel.Timeout, 28, "Operation timed out",
                 id="no answer within the timeout"),
]


@pytest.mark.parametrize("listener, scheme, timeout, kind, code, message", FAILURES)
def test_failures_raise_with_last_error(listener, scheme, timeout, kind, code, message) -> None:
    port = closed_port() if listener is None else tls_port(listener)
    with pytest.raises(kind) as failed:
        quorvel.request("GET", f"{scheme}://127.0.0.1:{port}/hello", timeout=timeout)
    error = failed.value
    assert type(error) is kind and isinstance(error, quorvel.Error)
    assert error.code == code
    assert error.message.startswith(message), error.message
    assert str(error) == f"{error.message} (reason {code})"
    if kind is quorvel.CertificateError:
        assert isinstance(error, quorvel.TLSError) and isinstance(error, quorvel.ConnectionError)


def test_each_thread_gets_its_own_outcome(json_api: str) -> None:
    refused_url = f"http://127.0.0.1:{closed_port()}/"
    outcomes: List[object] = [None] * 8

    def run(index: int) -> None:
        try:
            if index % 2:
                outcomes[index] = quorvel.request("GET", refused_url).status
            else:
                outcomes[index] = quorvel.request("GET", json_api + "/api/notes/999999",
                                                  headers=TOKEN_HEADERS).status
        except quorvel.Error as error:
            outcomes[index] = error.code

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(outcomes))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(30)
    assert outcomes == [404, 7] * 4


MD5_CASES = [
    ("abc", "900150983cd24fb0d6963f7d28e17f72"),
    ("", "d41d8cd98f00b204e9800998ecf8427e"),
    ("\u00e4", "8419b71c87a225a2c70b50486fbee545"),  # UTF-8: c3 a4
    (b"\xe4", "c15bcc5577f9fade4b4a3256190a59b0"),
]


@pytest.mark.parametrize("text, digest", MD5_CASES)
def test_md5(text, digest: str) -> None:
    assert quorvel.md5(text) == digest


def test_md5_refuses_a_zero_byte() -> None:
    with pytest.raises(ValueError):
        quorvel.md5("a\0b")


EXAMPLE = Path(__file__).resolve().parents[2] / "examples/python/windows_example.py"


@pytest.mark.parametrize("listener, code, out, err", [
    ("good", 0, "status: 200\nContent-Type: text/plain\nhello over tls\n", ""),
    ("untrusted", 1, "", "certificate refused (60): SSL certificate problem"),
])
def test_windows_example_over_https(listener: str, code: int, out: str, err: str) -> None:
    run = subprocess.run([sys.executable, str(EXAMPLE),
                          f"https://127.0.0.1:{tls_port(listener)}/hello"],
                         capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout) == (code, out)
    assert run.stderr.startswith(err), run.stderr
