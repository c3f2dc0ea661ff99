"""quorvel.download against scripted peers and the local JSON API: the body's bytes in the file,
the file left as it was after a failure, and the errors of `request`."""

import os
from pathlib import Path

import pytest
import quorvel

from conftest import closed_port

BINARY = b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\0end"


@pytest.mark.parametrize("answer, status, written", [
    pytest.param(b"HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: %d\r\n\r\n" % len(BINARY) + BINARY,
                 200, BINARY, id="every byte of a framed body"),
    pytest.param(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: 1\r\n\r\n"
                 b"3\r\n\0\r\n\r\n2\r\nxy\r\n0\r\n\r\n", 200, b"\0\r\nxy", id="chunked, decoded"),
    pytest.param(b"HTTP/1.1 404 Not Found\r\nX-A: 1\r\nContent-Length: 4\r\n\r\nnope", 404,
                 b"nope", id="a 404 is an answer"),
])
def test_download_writes_the_body(scripted_peer, tmp_path: Path, answer: bytes, status: int,
                                  written: bytes) -> None:
    peer = scripted_peer(answer)
    target = tmp_path / "d\u00e9j\u00e0 vu.bin"
    target.write_bytes(b"old")
    response = quorvel.download(peer.url("/f?x=1"), target, headers={"X-Q": "1"}, timeout=5)
    assert (response.status, response.headers["x-a"], response.content) == (status, "1", b"")
    assert target.read_bytes() == written
    assert sorted(p.name for p in tmp_path.iterdir()) == [target.name]
    assert peer.requests[0].startswith(b"GET /f?x=1 HTTP/1.1\r\n")
    assert b"\r\nX-Q: 1\r\n" in peer.requests[0]


@pytest.mark.parametrize("answer, error", [
    pytest.param(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", quorvel.Error,
                 id="a body cut short"),
    pytest.param(b"", quorvel.ConnectionError, id="no answer at all"),
])
def test_failure_leaves_the_file_as_it_was(scripted_peer, tmp_path: Path, answer: bytes,
                                           error) -> None:
    peer = scripted_peer(answer)
    target = tmp_path / "kept.bin"
    target.write_bytes(b"old\0bytes")
    with pytest.raises(error):
        quorvel.download(peer.url(), str(target), timeout=5)
    assert target.read_bytes() == b"old\0bytes"
    assert [p.name for p in tmp_path.iterdir()] == ["kept.bin"]


def test_refusals_raise_as_request_does(tmp_path: Path) -> None:
    with pytest.raises(quorvel.ConnectionError):
        quorvel.download(f"http://127.0.0.1:{closed_port()}/", tmp_path / "x")
    with pytest.raises(quorvel.Error):
        quorvel.download("http://127.0.0.1:1/", tmp_path / "no" / "folder" / "x")
    with pytest.raises(quorvel.InvalidRequest):
        quorvel.download("ftp://127.0.0.1/", tmp_path / "x")
    with pytest.raises(ValueError):
        quorvel.download("http://127.0.0.1:1/", tmp_path / "x", timeout=0)
    assert list(tmp_path.iterdir()) == []


# As open() refuses a zero byte in a name, and http.client one in a URL or header: the library
# would read each text only up to it.
@pytest.mark.parametrize("arguments", [
    pytest.param(dict(name="a\0b"), id="a zero byte in the file name"),
    pytest.param(dict(name=b"a\0b"), id="a zero byte in a file name of bytes"),
    pytest.param(dict(url_suffix="a\0b"), id="a zero byte in the URL"),
    pytest.param(dict(method="GET\0X"), id="a zero byte in the method"),
    pytest.param(dict(headers={"X-A": "1\0"}), id="a zero byte in a header"),
    pytest.param(dict(timeout=float("nan")), id="a timeout that is NaN"),
])
def test_arguments_refused_before_anything_is_sent(scripted_peer, tmp_path: Path,
                                                   arguments: dict) -> None:
    peer = scripted_peer(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    name = arguments.pop("name", "x.bin")
    path = os.fsencode(tmp_path) + b"/" + name if isinstance(name, bytes) else tmp_path / name
    with pytest.raises(ValueError) as refused:
        quorvel.download(peer.url("/" + arguments.pop("url_suffix", "")), path, **arguments)
    assert not isinstance(refused.value, quorvel.Error)
    peer.stop()
    assert peer.requests == []
    assert list(tmp_path.iterdir()) == []


# A name that is not UTF-8 is a name all the same on Linux: os.fsencode gives back its bytes.
@pytest.mark.parametrize("name", [
    pytest.param(b"\xff-latin1-\xe9.bin", id="bytes"),
    pytest.param(os.fsdecode(b"\xff-latin1-\xe9.bin"), id="str with surrogate escapes"),
])
def test_file_names_pass_as_the_system_spells_them(scripted_peer, tmp_path: Path, name) -> None:
    peer = scripted_peer(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n\0\xffz")
    base = os.fsencode(tmp_path) if isinstance(name, bytes) else str(tmp_path)
    quorvel.download(peer.url(), os.path.join(base, name), timeout=5)
    assert os.listdir(os.fsencode(tmp_path)) == [b"\xff-latin1-\xe9.bin"]
    assert (tmp_path / os.fsdecode(b"\xff-latin1-\xe9.bin")).read_bytes() == b"\0\xffz"


def test_download_from_the_json_api(json_api: str, tmp_path: Path) -> None:
    token = {"Authorization": "Bearer quorvel-example"}
    created = quorvel.request("POST", json_api + "/api/notes", headers=token,
                              json={"text": "saved"}, timeout=5)
    target = tmp_path / "note.json"
    url = json_api + created.headers["location"]
    response = quorvel.download(url, target, headers=token, timeout=5)
    assert response.status == 200
    assert response.headers["content-type"] == "application/json"
    assert target.read_bytes() == created.content
    quorvel.request("DELETE", url, headers=token, timeout=5)
