"""The library's C interface as ctypes sees it: finding and loading the library, the seven exports'
prototypes, and `Text`, the host string object (IString) that every text crosses in.

`quorvel.request` and `quorvel.md5` are built on this module; a program that wants the four
original exports (HttpGetRequest, HttpPostRequest, HttpLastPostGet, StrToMD5) calls them here.

The string object, as include/quorvel/quorvel.h lays it out: a struct whose first pointer-sized
word points to a table of two functions, [Get, Set], and nothing else. C++ builds that table for
a class with two virtual functions; ctypes builds it by hand. Each function takes the object as
its first argument, in the platform's C convention:
  Linux, and 64-bit Windows (the Microsoft x64 convention, the only one there): CFUNCTYPE.
  32-bit Windows: thiscall (the object in ECX), which ctypes can neither call nor provide; the
  package refuses to load there, and a 32-bit host needs C or C++.
The exports themselves are plain C functions (__cdecl on Windows): CDLL, not WinDLL.
"""

import ctypes
import ctypes.util
import os
import struct
import sys
from typing import List, Optional

#: The library file of this platform, as the loader names it.
LIBRARY_FILE = "quorvel.dll" if sys.platform == "win32" else "libquorvel.so.1"

#: Names a library file to load instead of searching for one.
LIBRARY_VARIABLE = "QUORVEL_LIBRARY"


class LibraryNotFound(OSError):
    """The library could not be loaded; the message says where it looked and what to set."""


class IString(ctypes.Structure):
    """The string object's layout: a pointer to its table of [Get, Set]."""


# Get returns a plain address (c_void_p), not c_char_p: ctypes would hand the library a pointer
# into a temporary bytes object. Set takes one too, so the text is copied once, by string_at.
GET = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.POINTER(IString))
SET = ctypes.CFUNCTYPE(None, ctypes.POINTER(IString), ctypes.c_void_p)


class IStringTable(ctypes.Structure):
    _fields_ = [("Get", GET), ("Set", SET)]


IString._fields_ = [("table", ctypes.POINTER(IStringTable))]

IStringPointer = ctypes.POINTER(IString)


class Text:
    """A host string object: an IString whose Get and Set work on bytes this object owns.

    Pass `text.ref()` where the library takes an IString*. The object and its callbacks must
    outlive the call; keep a reference to it until the call returns."""

    def __init__(self, value: bytes = b"") -> None:
        self._value = bytes(value)
        self._buffer: Optional[ctypes.Array] = None  # what Get hands out, made when asked for
        self.failed: Optional[BaseException] = None  # an exception Set could not throw
        # The callbacks and the table live as long as this object.
        self._table = IStringTable(GET(self._get), SET(self._set))
        self._object = IString(ctypes.pointer(self._table))

    def _get(self, _self: object) -> int:
        if self._buffer is None:
            self._buffer = ctypes.create_string_buffer(self._value)
        return ctypes.addressof(self._buffer)

    def _set(self, _self: object, address: Optional[int]) -> None:
        # Nothing may be thrown back into the library: the failure waits here for the caller.
        try:
            self._value = ctypes.string_at(address) if address else b""
            self._buffer = None
        except MemoryError as error:
            self.failed = error

    @property
    def value(self) -> bytes:
        """The text: bytes, up to the first zero byte, as the library handed them over."""
        return self._value

    def ref(self) -> "ctypes._CArgObject":
        """The object's address, to pass for an IString* parameter."""
        return ctypes.byref(self._object)


def read_library_object(pointer: "ctypes._Pointer") -> bytes:
    """The text of the library's own IString (HttpLastPostGet's), read through its table.

    The object belongs to the library: read it, never free it."""
    address = pointer.contents.table.contents.Get(pointer)
    return ctypes.string_at(address) if address else b""


def _declare(library: ctypes.CDLL) -> ctypes.CDLL:
    prototypes = {
        "HttpGetRequest": (ctypes.c_int, [IStringPointer, ctypes.c_int] + [IStringPointer] * 3),
        "HttpPostRequest": (ctypes.c_int, [IStringPointer, ctypes.c_int] + [IStringPointer] * 4),
        "HttpLastPostGet": (IStringPointer, []),
        "StrToMD5": (None, [IStringPointer] * 2),
        "HttpRequest": (ctypes.c_int, [IStringPointer] * 4 + [ctypes.c_int] +
                        [IStringPointer] * 2),
        "HttpRequestFile": (ctypes.c_int, [IStringPointer] * 4 + [ctypes.c_int] +
                            [IStringPointer] * 2),
        "HttpLastError": (ctypes.c_int, [IStringPointer]),
    }
    for name, (result, arguments) in prototypes.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library


def candidates() -> List[str]:
    """Where the library is looked for, in order: the file QUORVEL_LIBRARY names (alone, when
    it is set), the package's own folder (when the file is there), then the system's search
    (the loader's paths and cache on Linux; on Windows the folders of PATH)."""
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        return [named]
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_FILE)
    found = [beside] if os.path.exists(beside) else []
    if sys.platform == "win32":
        # Since Python 3.8 a bare name is not looked up along PATH; find_library does that.
        found.append(ctypes.util.find_library("quorvel") or LIBRARY_FILE)
    else:
        found.append(LIBRARY_FILE)
    return found


_library: Optional[ctypes.CDLL] = None
_library_path: Optional[str] = None


def library() -> ctypes.CDLL:
    """The loaded library with every export declared; loaded at the first call.

    Raises LibraryNotFound, saying where it looked and how to name the file."""
    global _library, _library_path
    if _library is not None:
        return _library
    if sys.platform == "win32" and struct.calcsize("P") == 4:
        raise LibraryNotFound(
            "32-bit Windows: the string object's Get and Set are thiscall, which ctypes cannot "
            "provide; use a 64-bit Python with the win64 quorvel.dll")
    tried = []
    for path in candidates():
        try:
            loaded = ctypes.CDLL(path)
        except OSError as error:
            tried.append(f"  {path}: {error}")
            continue
        _library, _library_path = _declare(loaded), path
        return _library
    where = "\n".join(tried) or f"  {LIBRARY_FILE}: not found"
    raise LibraryNotFound(
        f"cannot load the Quorvel library:\n{where}\n"
        f"Set {LIBRARY_VARIABLE} to the library file, e.g.\n"
        f"  {LIBRARY_VARIABLE}=build/libquorvel.so.1 (a build tree), or\n"
        f"  {LIBRARY_VARIABLE}=$HOME/opt/quorvel/lib/libquorvel.so.1 (cmake --install), or\n"
        "install it into a system prefix and run ldconfig (quorvel.dll: beside the package, "
        "or on PATH).")


def library_path() -> Optional[str]:
    """The file the library was loaded from, as it was named; None before the first call."""
    return _library_path
