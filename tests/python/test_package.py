"""The package as a user installs it: where it finds the library, and the wheel its own build
backend makes."""

import base64
import hashlib
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest
import quorvel
from quorvel import native

from conftest import ROOT

PACKAGE_SOURCE = ROOT / "bindings/python/src/quorvel"
# What a child process prints: the file it loaded, or the start of the error it met.
PROBE = ("import quorvel, quorvel.native as n\n"
         "try:\n    quorvel.md5('x'); print('loaded', n.library_path())\n"
         "except quorvel.LibraryNotFound as e: print('not found', e)\n")


def library_file() -> str:
    path = os.environ.get(native.LIBRARY_VARIABLE)
    if not path:
        pytest.fail(f"{native.LIBRARY_VARIABLE} names no library: run scripts/test/python.sh")
    return path


def probe(tmp_path: Path, environment: dict, beside: bool) -> str:
    """Runs PROBE against a copy of the package (the library copied beside it or not), with
    only `environment` deciding where else it may look."""
    copy = tmp_path / "site" / "quorvel"
    shutil.copytree(PACKAGE_SOURCE, copy, ignore=shutil.ignore_patterns("__pycache__"))
    if beside:
        shutil.copy(library_file(), copy / native.LIBRARY_FILE)
    env = {k: v for k, v in os.environ.items()
           if k not in (native.LIBRARY_VARIABLE, "LD_LIBRARY_PATH", "PYTHONPATH")}
    env.update(environment, PYTHONPATH=str(copy.parent), PYTHONDONTWRITEBYTECODE="1")
    run = subprocess.run([sys.executable, "-c", PROBE], env=env, capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    return run.stdout.replace(str(copy), "PACKAGE")


def test_library_lookup_order(tmp_path: Path) -> None:
    library = library_file()
    folder = os.path.dirname(os.path.abspath(library))
    cases = [
        # QUORVEL_LIBRARY wins over a library beside the package.
        ({native.LIBRARY_VARIABLE: library}, True, f"loaded {library}\n"),
        ({}, True, f"loaded PACKAGE/{native.LIBRARY_FILE}\n"),
        ({"LD_LIBRARY_PATH": folder}, False, f"loaded {native.LIBRARY_FILE}\n"),
    ]
    for index, (environment, beside, expected) in enumerate(cases):
        assert probe(tmp_path / str(index), environment, beside) == expected, environment


@pytest.mark.parametrize("environment, names", [
    ({}, ["libquorvel.so.1", "QUORVEL_LIBRARY=", "lib/libquorvel.so.1"]),
    ({native.LIBRARY_VARIABLE: "/no/such/libquorvel.so.1"}, ["/no/such/libquorvel.so.1"]),
])
def test_a_missing_library_says_what_to_set(tmp_path: Path, environment: dict, names) -> None:
    output = probe(tmp_path, environment, beside=False)
    assert output.startswith("not found cannot load the Quorvel library"), output
    for name in names:
        assert name in output


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"^project\(Quorvel VERSION ([0-9.]+)", text, re.M).group(1)


def test_versions_agree() -> None:
    pyproject = (ROOT / "bindings/python/pyproject.toml").read_text()
    assert f'\nversion = "{project_version()}"\n' in pyproject
    assert quorvel.__version__ == project_version()


def test_wheel_holds_the_package_with_a_true_record(tmp_path: Path) -> None:
    location = importlib.util.spec_from_file_location(
        "quorvel_build", ROOT / "bindings/python/build_backend/quorvel_build.py")
    backend = importlib.util.module_from_spec(location)
    location.loader.exec_module(backend)
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    first = backend.build_wheel(str(tmp_path / "a"))
    second = backend.build_wheel(str(tmp_path / "b"))
    assert first == f"quorvel-{project_version()}-py3-none-any.whl"
    wheel_bytes = (tmp_path / "a" / first).read_bytes()
    assert wheel_bytes == (tmp_path / "b" / second).read_bytes(), "two builds differ"

    with zipfile.ZipFile(tmp_path / "a" / first) as wheel:
        dist_info = f"quorvel-{project_version()}.dist-info"
        record = wheel.read(f"{dist_info}/RECORD").decode().splitlines()
        listed = {}
        for line in record:
            name, digest, size = line.rsplit(",", 2)
            listed[name] = (digest, size)
        assert sorted(listed) == sorted(wheel.namelist())
        for name in wheel.namelist():
            if name.endswith("/RECORD"):
                continue
            data = wheel.read(name)
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
            assert listed[name] == (f"sha256={expected.decode()}", str(len(data))), name
        sources = sorted(p.name for p in PACKAGE_SOURCE.iterdir() if p.name != "__pycache__")
        packaged = sorted(n.split("/", 1)[1] for n in wheel.namelist()
                          if n.startswith("quorvel/"))
        assert packaged == sources
        metadata = wheel.read(f"{dist_info}/METADATA").decode()
        assert f"\nVersion: {project_version()}\n" in metadata
