"""Fixtures of the Python package's tests: the local JSON API, the TLS test peer's listeners (the
stage starts the peer around pytest with scripts/tls/with-peer.sh), and a scripted peer that
answers one connection with fixed bytes and keeps the request it got.

Every server listens on 127.0.0.1, every wait is bounded, and every fixture stops what it
started."""

import os
import select
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Iterator, List, Optional

import pytest

ROOT = Path(__file__).resolve().parents[2]
# Seconds: the longest a server may take to come up, and any socket wait of the scripted peer.
START_LIMIT = 10.0
PEER_IO_LIMIT = 10.0
POLL_INTERVAL = 0.05


@pytest.fixture(scope="module")
def json_api(tmp_path_factory: pytest.TempPathFactory) -> Iterator[str]:
    """The base URL of scripts/servers/json_api.py (token "quorvel-example")."""
    port_file = tmp_path_factory.mktemp("json_api") / "port"
    server = subprocess.Popen([sys.executable, str(ROOT / "scripts/servers/json_api.py"),
                               str(port_file)])
    try:
        deadline = time.monotonic() + START_LIMIT
        while not port_file.exists():
            if server.poll() is not None or time.monotonic() > deadline:
                pytest.fail("the JSON API did not start")
            time.sleep(0.05)
        yield f"http://127.0.0.1:{port_file.read_text()}"
    finally:
        server.terminate()
        server.wait(timeout=START_LIMIT)


def tls_port(listener: str) -> int:
    """The port of one listener of the TLS test peer (good, untrusted, expired, mute, ...)."""
    value = os.environ.get(f"QUORVEL_TLS_PORT_{listener.upper()}")
    if value is None:
        pytest.fail("no TLS test peer: run the tests through scripts/test/python.sh, which "
                    "starts one with scripts/tls/with-peer.sh")
    return int(value)


def closed_port() -> int:
    """A port of 127.0.0.1 where nothing listens: one the system just handed out and took back."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class ScriptedPeer:
    """Takes one connection, reads the request (its head and a Content-Length body), sends
    `answer` and closes. `requests` holds what arrived."""

    def __init__(self, answer: bytes) -> None:
        self.answer = answer
        self.requests: List[bytes] = []
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(1)
        self._stopping = threading.Event()
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def url(self, path: str = "/") -> str:
        return f"http://127.0.0.1:{self.port}{path}"

    def _serve(self) -> None:
        # Polled, so that stop() ends the wait of a peer that no client came to.
        deadline = time.monotonic() + PEER_IO_LIMIT
        while not select.select([self._listener], [], [], POLL_INTERVAL)[0]:
            if self._stopping.is_set() or time.monotonic() > deadline:
                return
        connection, _ = self._listener.accept()
        with connection:
            connection.settimeout(PEER_IO_LIMIT)
            received = self._read_request(connection)
            if received is None:
                return
            self.requests.append(received)
            connection.sendall(self.answer)

    @staticmethod
    def _read_request(connection: socket.socket) -> Optional[bytes]:
        received = b""
        while b"\r\n\r\n" not in received:
            piece = connection.recv(65536)
            if not piece:
                return None
            received += piece
        head = received.split(b"\r\n\r\n", 1)[0]
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(received) - len(head) - 4 < length:
            piece = connection.recv(65536)
            if not piece:
                break
            received += piece
        return received

    def stop(self) -> None:
        self._stopping.set()
        self._thread.join(PEER_IO_LIMIT)
        self._listener.close()


@pytest.fixture
def scripted_peer() -> Iterator:
    """scripted_peer(answer) starts a ScriptedPeer; each is stopped after the test."""
    started: List[ScriptedPeer] = []

    def start(answer: bytes) -> ScriptedPeer:
        peer = ScriptedPeer(answer)
        started.append(peer)
        return peer

    yield start
    for peer in started:
        peer.stop()
