"""quorvel.download against scripted peers and the local JSON API: the body's bytes in the file,
the file left as it was after a failure, and the errors of `request`."""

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
