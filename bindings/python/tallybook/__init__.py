"""Tallybook from Python: records product-usage hits through libtallybook (tallybook(3)).

    import tallybook
    with tallybook.open() as tb:              # the settings a tallybook run reads
        tb.record("-start|17|C01|3f2a9c|7.2.0|demo|user_id")

A hit is the text the tallybook program takes as its argument, str (sent as UTF-8) or bytes.
Every failure raises a TallybookError subclass carrying the library's code (`.code`) and its
tallybook_strerror text. Time-outs are in seconds; None (or infinity) asks for the longest wait the library
can express (LONGEST_WAIT, about 49.7 days). Any number of threads may use one handle; close
waits for the calls already running on it, and any later call raises InvalidError.
"""
import ctypes
import math
import os
import threading
import weakref

from . import _native
from .errors import (CollectionOffError, FlushTimeoutError, InvalidError, LostError,
                     QueueFullError, RefusedError, ResourcesError, TallybookError, error_for)

__all__ = ["open", "Tallybook", "LONGEST_WAIT", "TallybookError", "InvalidError", "RefusedError",
           "QueueFullError", "CollectionOffError", "FlushTimeoutError", "LostError",
           "ResourcesError"]

# The longest time-out the library takes, in seconds.
LONGEST_WAIT = _native.LONGEST_WAIT_MS / 1000
# What a handle that is closed by the context manager or the garbage collector waits, in seconds.
DEFAULT_CLOSE_TIMEOUT = 5.0


def _milliseconds(timeout):
    """A time-out in seconds (None: the longest) as the library's unsigned milliseconds, rounded
    up so that a short positive wait never becomes none."""
    if timeout is None or timeout == math.inf:
        return _native.LONGEST_WAIT_MS
    milliseconds = math.ceil(timeout * 1000)
    if not 0 <= milliseconds <= _native.LONGEST_WAIT_MS:
        raise ValueError("time-out %r s: from 0 to %r s, or None" % (timeout, LONGEST_WAIT))
    return milliseconds


def _text(value, what):
    """`value` (str or bytes) as the NUL-terminated bytes the library reads."""
    if isinstance(value, str):
        value = value.encode("utf-8")
    elif not isinstance(value, (bytes, bytearray)):
        raise TypeError("%s: str or bytes, not %s" % (what, type(value).__name__))
    if b"\0" in value:
        # The library would read the text only up to it: another text than the one given.
        raise ValueError("%s: embedded NUL character" % what)
    return bytes(value)


class _Owner:
    """Owns the library's handle: counts the calls running on it so that close frees it only
    after they end, and refuses calls once close has begun."""

    def __init__(self, lib, pointer):
        self.lib = lib
        self.pointer = pointer
        self._changed = threading.Condition()
        self._running = 0
        self.closing = False

    def enter(self, operation):
        with self._changed:
            if self.closing:
                raise InvalidError(_native.E_INVALID, "%s: the handle is closed" % operation)
            self._running += 1
        return self.pointer

    def leave(self):
        with self._changed:
            self._running -= 1
            self._changed.notify_all()

    def close(self, timeout_ms):
        """tallybook_close's code, or None when the handle was already closed."""
        with self._changed:
            if self.closing:
                return None
            self.closing = True
            self._changed.wait_for(lambda: self._running == 0)
        return self.lib.tallybook_close(self.pointer, timeout_ms)


class Tallybook:
    """One handle of the library (see open)."""

    def __init__(self, settings_path=None, close_timeout=DEFAULT_CLOSE_TIMEOUT):
        self._close_timeout_ms = _milliseconds(close_timeout)
        # The file system's bytes (UTF-8 on Windows), as the library takes a path.
        path = None if settings_path is None else _text(os.fsencode(settings_path), "settings path")
        lib = _native.library()
        pointer = _native.HANDLE()
        code = lib.tallybook_open(path, ctypes.byref(pointer))
        if code != _native.OK:
            raise error_for(code, "open")
        self._owner = _Owner(lib, pointer)
        # A handle nobody closed is closed when it is collected, or at the latest at exit.
        self._finalizer = weakref.finalize(self, self._owner.close, self._close_timeout_ms)

    def _call(self, operation, function, *arguments):
        pointer = self._owner.enter(operation)
        try:
            return function(pointer, *arguments)
        finally:
            self._owner.leave()

    def record(self, hit):
        """Queues one hit; never waits for the disk, a lock or the network."""
        data = _text(hit, "hit")
        code = self._call("record", self._owner.lib.tallybook_record, data)
        if code != _native.OK:
            raise error_for(code, "record")

    def flush(self, timeout=None):
        """Waits at most `timeout` seconds until every hit recorded before the call is committed;
        FlushTimeoutError when the time-out comes first."""
        milliseconds = _milliseconds(timeout)
        code = self._call("flush", self._owner.lib.tallybook_flush, milliseconds)
        if code != _native.OK:
            raise error_for(code, "flush")

    def close(self, timeout=None):
        """Flushes, tries a last upload and frees the handle within `timeout` seconds (default:
        the one given to open). LostError when hits were not committed by then; the handle is
        closed all the same. Closing a closed handle does nothing."""
        milliseconds = self._close_timeout_ms if timeout is None else _milliseconds(timeout)
        self._finalizer.detach()
        code = self._owner.close(milliseconds)
        if code is not None and code != _native.OK:
            raise error_for(code, "close")

    @property
    def closed(self):
        return self._owner.closing

    @property
    def dropped(self):
        """How many hits the full queue refused since the handle was opened."""
        return self._call("dropped", self._owner.lib.tallybook_dropped)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        try:
            self.close()
        except LostError:
            # Raised only when nothing else is: the exception that left the block matters more.
            if kind is None:
                raise
        return False


def open(settings_path=None, close_timeout=DEFAULT_CLOSE_TIMEOUT):
    """Opens a handle with the settings file `settings_path` (str, bytes or a path object), or
    with None the file a tallybook run reads. A settings file that cannot be read does not fail
    the open: nothing can then be stored, as for a run. `close_timeout` is what the context
    manager's close, close() without a time-out and the garbage collector wait."""
    return Tallybook(settings_path, close_timeout)

