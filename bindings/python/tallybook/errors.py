"""The exceptions a Tallybook handle raises: one class carrying the library's code and text, and
a subclass for each code the library documents, so that a caller can catch the one it handles.

A code this module does not know (from a newer library) raises TallybookError itself.
"""
from . import _native


class TallybookError(Exception):
    """A call answered a code other than OK: `.code` is that code, the message the library's
    tallybook_strerror line (after what the binding adds, when it adds something)."""

    def __init__(self, code, context=""):
        self.code = code
        self.strerror = _native.strerror(code)
        super().__init__("%s: %s" % (context, self.strerror) if context else self.strerror)


class InvalidError(TallybookError, ValueError):
    """A null handle, hit or pointer; also any use of a closed handle."""


class RefusedError(TallybookError, ValueError):
    """The hit text is not one the tallybook program accepts; nothing was queued."""


class QueueFullError(TallybookError):
    """The handle's queue was full: the hit was dropped and counted (see Tallybook.dropped)."""


class CollectionOffError(TallybookError):
    """Collection is off: nothing is stored or sent."""


class FlushTimeoutError(TallybookError):
    """flush: the time-out came before every hit recorded before the call was committed."""


class LostError(TallybookError):
    """close: hits were still uncommitted at the time-out and are lost (the handle is closed)."""


class ResourcesError(TallybookError, MemoryError):
    """Out of memory, or a thread could not be started; nothing was queued."""


_BY_CODE = {
    _native.E_INVALID: InvalidError,
    _native.E_REFUSED: RefusedError,
    _native.E_QUEUE_FULL: QueueFullError,
    _native.E_COLLECTION_OFF: CollectionOffError,
    _native.E_TIMEOUT: FlushTimeoutError,
    _native.E_LOST: LostError,
    _native.E_RESOURCES: ResourcesError,
}


def error_for(code, context=""):
    """The exception to raise for the code `code` (not OK)."""
    return _BY_CODE.get(code, TallybookError)(code, context)
