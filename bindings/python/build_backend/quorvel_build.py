"""The build backend of the quorvel package (PEP 517, with PEP 660 for editable installs).

The package is pure Python, so a wheel is a zip of src/quorvel and a dist-info folder. Writing it
takes only the standard library, which is why pyproject.toml asks a front end (pip) to install
nothing before building: `pip install ./bindings/python` needs no package index, no network.

Whatever lies in src/quorvel goes into the wheel, a library placed there too (the Windows
archive puts quorvel.dll beside the package, where the package looks first after
QUORVEL_LIBRARY). Entries are sorted and dated 1980-01-01, so one tree gives the same bytes.
"""

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "quorvel"
SOURCE = os.path.join(ROOT, "src", PACKAGE)
# The earliest time a zip entry can carry.
ZIP_EPOCH = (1980, 1, 1, 0, 0, 0)
WHEEL_TAG = "py3-none-any"


def _project():
    """The [project] table's plain string values, read from pyproject.toml.

    Only `key = "value"` lines count: that is all this package's table holds, and reading it here
    keeps the backend free of tomllib, which Pythons before 3.11 lack."""
    values = {}
    section = None
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as toml:
        for line in toml:
            line = line.strip()
            if line.startswith("["):
                section = line
                continue
            match = re.match(r'^([A-Za-z-]+)\s*=\s*"([^"]*)"', line)
            if section == "[project]" and match:
                values[match.group(1)] = match.group(2)
    for key in ("name", "version", "description", "requires-python"):
        if key not in values:
            raise RuntimeError(f"pyproject.toml: [project] has no {key}")
    return values


def _dist_info_name(project):
    return f"{project['name']}-{project['version']}.dist-info"


def _metadata(project):
    return (f"Metadata-Version: 2.1\nName: {project['name']}\nVersion: {project['version']}\n"
            f"Summary: {project['description']}\n"
            f"Requires-Python: {project['requires-python']}\nLicense: MIT\n").encode()


def _wheel_file():
    return (f"Wheel-Version: 1.0\nGenerator: quorvel_build\nRoot-Is-Purelib: true\n"
            f"Tag: {WHEEL_TAG}\n").encode()


def _package_files():
    """(name in the wheel, path) of every file of the package, in a fixed order."""
    found = []
    for folder, subfolders, files in os.walk(SOURCE):
        subfolders[:] = sorted(d for d in subfolders if d != "__pycache__")
        for name in files:
            if name.endswith((".pyc", ".pyo")):
                continue
            path = os.path.join(folder, name)
            found.append((os.path.relpath(path, os.path.dirname(SOURCE)).replace(os.sep, "/"),
                          path))
    return sorted(found)


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def _write_wheel(wheel_directory, entries):
    """Writes a wheel of `entries` ((name, bytes) pairs) and its dist-info; returns its name."""
    project = _project()
    dist_info = _dist_info_name(project)
    entries = list(entries) + [(f"{dist_info}/METADATA", _metadata(project)),
                               (f"{dist_info}/WHEEL", _wheel_file())]
    record = "".join(_record_line(name, data) for name, data in entries)
    record += f"{dist_info}/RECORD,,\n"
    entries.append((f"{dist_info}/RECORD", record.encode()))
    filename = f"{project['name']}-{project['version']}-{WHEEL_TAG}.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, filename), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        for name, data in entries:
            info = zipfile.ZipInfo(name, ZIP_EPOCH)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return filename


def _read(path):
    with open(path, "rb") as file:
        return file.read()


def get_requires_for_build_wheel(config_settings=None):
    """Nothing: the standard library builds the wheel."""
    return []


get_requires_for_build_editable = get_requires_for_build_wheel
get_requires_for_build_sdist = get_requires_for_build_wheel


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    """Writes the dist-info folder alone, so a front end learns the metadata without a wheel."""
    project = _project()
    dist_info = os.path.join(metadata_directory, _dist_info_name(project))
    os.makedirs(dist_info, exist_ok=True)
    for name, data in (("METADATA", _metadata(project)), ("WHEEL", _wheel_file())):
        with open(os.path.join(dist_info, name), "wb") as file:
            file.write(data)
    return _dist_info_name(project)


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    """A wheel holding the package's files as they are."""
    return _write_wheel(wheel_directory,
                        [(name, _read(path)) for name, path in _package_files()])


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """A wheel holding one .pth file that puts src/ on the path: edits take effect at once."""
    return _write_wheel(wheel_directory,
                        [(f"_{PACKAGE}_editable.pth", (os.path.join(ROOT, "src") + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    """The source tree: pyproject.toml, the backend, README.md and src/quorvel."""
    project = _project()
    base = f"{project['name']}-{project['version']}"
    filename = base + ".tar.gz"
    names = ["pyproject.toml", "README.md", "build_backend/quorvel_build.py"]
    names += ["src/" + name for name, _ in _package_files()]
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz",
                      format=tarfile.PAX_FORMAT) as sdist:
        for name in names:
            data = _read(os.path.join(ROOT, name))
            info = tarfile.TarInfo(f"{base}/{name}")
            info.size = len(data)
            info.mode = 0o644
            info.mtime = 0
            sdist.addfile(info, io.BytesIO(data))
        pkg_info = _metadata(project)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        info.size = len(pkg_info)
        info.mode = 0o644
        sdist.addfile(info, io.BytesIO(pkg_info))
    return filename
