"""The C library libtallybook as ctypes sees it: where it is found, and each function's types.

The library is, in this order: the file named by the environment variable TALLYBOOK_LIBRARY
(a build tree's libtallybook.so.1, for tests), the name of the interface's major version
(libtallybook.so.1; tallybook.dll on Windows), or whatever ctypes.util.find_library finds for
"tallybook". Loading fails with OSError naming every place tried.
"""
import ctypes
import ctypes.util
import os
import sys
import threading

# The return codes of include/tallybook.h.
OK = 0
E_INVALID = -1
E_REFUSED = -2
E_QUEUE_FULL = -3
E_COLLECTION_OFF = -4
E_TIMEOUT = -5
E_LOST = -6
E_RESOURCES = -7

# Time-outs are C `unsigned` milliseconds: 32 bits wherever the library is built (LP64 and LLP64
# alike). The interface has no value meaning "for ever"; its largest, about 49.7 days, is the
# longest wait it can be asked for.
LONGEST_WAIT_MS = 2**32 - 1

_SONAME = "tallybook.dll" if sys.platform == "win32" else "libtallybook.so.1"


class _Handle(ctypes.Structure):
    """The opaque struct tallybook; only pointers to it are ever used."""


HANDLE = ctypes.POINTER(_Handle)

_lock = threading.Lock()
_library = None


def _candidates():
    named = os.environ.get("TALLYBOOK_LIBRARY", "")
    if named:
        # Only the named file: a test against a build tree must not fall back to an installed one.
        return [named]
    found = ctypes.util.find_library("tallybook")
    return [_SONAME] + ([found] if found and found != _SONAME else [])


def _declare(lib):
    lib.tallybook_open.argtypes = [ctypes.c_char_p, ctypes.POINTER(HANDLE)]
    lib.tallybook_open.restype = ctypes.c_int
    lib.tallybook_record.argtypes = [HANDLE, ctypes.c_char_p]
    lib.tallybook_record.restype = ctypes.c_int
    lib.tallybook_flush.argtypes = [HANDLE, ctypes.c_uint]
    lib.tallybook_flush.restype = ctypes.c_int
    lib.tallybook_close.argtypes = [HANDLE, ctypes.c_uint]
    lib.tallybook_close.restype = ctypes.c_int
    lib.tallybook_dropped.argtypes = [HANDLE]
    lib.tallybook_dropped.restype = ctypes.c_ulonglong
    lib.tallybook_strerror.argtypes = [ctypes.c_int]
    lib.tallybook_strerror.restype = ctypes.c_char_p
    return lib


def library():
    """The loaded library with every function's argument and result types declared.

    Raises OSError when no candidate loads."""
    global _library
    with _lock:
        if _library is None:
            failures = []
            for name in _candidates():
                try:
                    _library = _declare(ctypes.CDLL(name))
                    break
                except (OSError, AttributeError) as error:
                    failures.append("%s: %s" % (name, error))
            else:
                raise OSError("libtallybook cannot be loaded (set TALLYBOOK_LIBRARY to its path): "
                              + "; ".join(failures))
        return _library


def strerror(code):
    """The library's one English line for `code`."""
    return library().tallybook_strerror(code).decode("utf-8", "replace")
