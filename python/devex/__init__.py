# SPDX-License-Identifier: MIT
"""Read VEX 1.5 archives: list, test and extract their entries.

The package is a binding of the DEVEX library (the same header reader,
volume chain and decoder as the ``devex`` command)::

    import devex

    with devex.open("backup.vex") as archive:
        for entry in archive:
            print(entry.name, entry.size, entry.modified)
            if not entry.is_dir:
                data = entry.read()
        archive.extract("out", overwrite=False)

An archive reads its entries in order; an entry's data can be read while it
is the current one, and earlier ones are reached by reading the archive again
(in a solid archive every compressed entry before it is then decoded). The
GIL is released while data is read and decoded, so threads reading separate
archives run in parallel. One Archive belongs to one thread at a time.
"""

from __future__ import annotations

import datetime as _datetime
import enum as _enum
import io as _io
import os as _os
from dataclasses import dataclass as _dataclass
from typing import Callable, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

from . import _devex

__all__ = [
    "open", "Archive", "Entry", "EntryFile", "TestResult", "ExtractedEntry", "Outcome", "Conflict", "ConflictChoice",
    "ErrorCode",
    "Error", "OpenError", "NotAnArchiveError", "ReadError", "BrokenArchiveError", "MissingVolumeError",
    "EntryStateError", "EncryptedError", "UnsupportedMethodError", "ChecksumError", "NoMemoryError",
    "CancelledError", "ExtractError", "__version__",
]

__version__ = "%d.%d.%d" % _devex.version


class ErrorCode(_enum.IntEnum):
    """The library's error codes (devex::ErrorCode)."""

    NONE = 0
    OPEN_FAILED = 1
    NOT_AN_ARCHIVE = 2
    READ_FAILED = 3
    BROKEN_ARCHIVE = 4
    MISSING_VOLUME = 5
    NO_ENTRY = 6
    NOT_A_FILE = 7
    ENCRYPTED = 8
    UNKNOWN_METHOD = 9
    SOLID_ORDER = 10
    CHECKSUM_FAILED = 11
    SINK_FAILED = 12
    NO_MEMORY = 13
    CANCELLED = 14
    BUSY = 15
    EXTRACT_FAILED = 16


class Error(Exception):
    """Every error of the package: ``code`` is the ErrorCode, ``message`` the text."""

    def __init__(self, message: str, code: int = ErrorCode.NONE) -> None:
        super().__init__(message)
        self.message = message
        self.code = ErrorCode(code)


class OpenError(Error):
    """The first volume does not open."""


class NotAnArchiveError(Error):
    """No VEX marker and main header at the start."""


class ReadError(Error):
    """Reading a volume failed."""


class BrokenArchiveError(Error):
    """A header that cannot be right: the archive ends there."""


class MissingVolumeError(Error):
    """A file continues in a volume that was not supplied."""


class EntryStateError(Error):
    """The call does not fit the entry: no current entry, a directory, data read already, a reader open."""


class EncryptedError(Error):
    """Encrypted entries cannot be processed."""


class UnsupportedMethodError(Error):
    """The entry needs a method version other than 1.5."""


class ChecksumError(Error):
    """The data came out, but its CRC-32 or its size differs from the header's."""


class NoMemoryError(Error):
    """Not enough memory."""


class CancelledError(Error):
    """The work was cancelled."""


class ExtractError(Error):
    """Some entries were not extracted whole; ``entries`` tells each one's outcome."""

    def __init__(self, message: str, code: int = ErrorCode.EXTRACT_FAILED, entries: Sequence["ExtractedEntry"] = ()) -> None:
        super().__init__(message, code)
        self.entries = list(entries)


_ERRORS = {
    ErrorCode.OPEN_FAILED: OpenError,
    ErrorCode.NOT_AN_ARCHIVE: NotAnArchiveError,
    ErrorCode.READ_FAILED: ReadError,
    ErrorCode.BROKEN_ARCHIVE: BrokenArchiveError,
    ErrorCode.MISSING_VOLUME: MissingVolumeError,
    ErrorCode.NO_ENTRY: EntryStateError,
    ErrorCode.NOT_A_FILE: EntryStateError,
    ErrorCode.ENCRYPTED: EncryptedError,
    ErrorCode.UNKNOWN_METHOD: UnsupportedMethodError,
    ErrorCode.SOLID_ORDER: EntryStateError,
    ErrorCode.CHECKSUM_FAILED: ChecksumError,
    ErrorCode.SINK_FAILED: Error,
    ErrorCode.NO_MEMORY: NoMemoryError,
    ErrorCode.CANCELLED: CancelledError,
    ErrorCode.BUSY: EntryStateError,
    ErrorCode.EXTRACT_FAILED: ExtractError,
}
_devex._error_classes.update({int(code): cls for code, cls in _ERRORS.items()})


def _error(code: int, message: str) -> Error:
    return _ERRORS.get(ErrorCode(code), Error)(message, code)


class Outcome(_enum.IntEnum):
    """What extraction did with an entry."""

    EXTRACTED = 0  #: written whole (a directory: made or there already)
    SKIPPED = 1  #: not selected, or an existing file kept
    REFUSED = 2  #: its target cannot be made: a name leading outside, a link in the way, a system error
    UNSUPPORTED = 3  #: encrypted, or a method version other than 1.5
    DAMAGED = 4  #: written, but its CRC-32 or size does not match


class Conflict(_enum.IntEnum):
    """What extraction does with a file that exists already."""

    ASK = 0  #: ask the ``conflict`` callback
    OVERWRITE = 1
    SKIP = 2
    UPDATE = 3  #: replace it only when it is older than the entry


class ConflictChoice(_enum.IntEnum):
    """An answer of the ``conflict`` callback."""

    OVERWRITE = 0
    SKIP = 1
    UPDATE = 2
    CANCEL = 3


Source = Union[str, bytes, "_os.PathLike[str]", "_os.PathLike[bytes]", int, bytearray, memoryview, _io.IOBase]


class Entry:
    """One entry of an archive, as its header gives it."""

    __slots__ = ("_archive", "_index", "name", "stored_name", "size", "packed_size", "modified", "dos_date_time",
                 "attributes", "host", "method", "version", "flags", "crc32", "header_intact", "is_dir", "skipped")

    def __init__(self, archive: "Archive", index: int, fields: dict) -> None:
        self._archive = archive
        self._index = index
        #: The name as the console shows it: '/' separators, MS-DOS names lower-cased.
        self.name: str = fields["name"]
        #: The name's bytes exactly as the header holds them.
        self.stored_name: bytes = fields["stored_name"]
        self.size: int = fields["size"]
        self.packed_size: int = fields["packed_size"]
        self.dos_date_time: int = fields["dos_date_time"]
        year, month, day, hour, minute, second = fields["modified"]
        try:
            modified: Optional[_datetime.datetime] = _datetime.datetime(year, month, day, hour, minute, second)
        except ValueError:
            modified = None  # a stamp no calendar has
        #: The stored date and time (local time, no zone), None when it is no valid date.
        self.modified = modified
        self.attributes: int = fields["attributes"]
        #: Host system: 0 MS-DOS.
        self.host: int = fields["host"]
        #: 0 stored, 1 to 5 compressed.
        self.method: int = fields["method"]
        self.version: int = fields["version"]
        self.flags: int = fields["flags"]
        self.crc32: int = fields["crc32"]
        self.header_intact: bool = fields["header_intact"]
        self.is_dir: bool = fields["is_dir"]
        #: Opened with ``recover=True``: what was passed over as damaged before
        #: this entry (a message), or None.
        self.skipped: Optional[str] = fields["skipped"]

    @property
    def is_encrypted(self) -> bool:
        return bool(self.flags & 0x0004)

    @property
    def continued_from_previous(self) -> bool:
        """The entry began in an earlier volume."""
        return bool(self.flags & 0x0001)

    @property
    def continues_in_next(self) -> bool:
        """The entry's data goes on in the next volume."""
        return bool(self.flags & 0x0002)

    def open(self) -> "EntryFile":
        """A binary file object that streams the entry's data (``readinto``); the CRC-32 is checked at its end."""
        return self._archive._open_entry(self)

    def read(self) -> bytes:
        """The entry's whole data, checked."""
        return self._archive._read_entry(self)

    def __repr__(self) -> str:
        return "<devex.Entry %r size=%d>" % (self.name, self.size)


class EntryFile(_io.RawIOBase):
    """An entry's data as a read-only binary stream; decoded ahead on a thread of its own."""

    def __init__(self, archive: "Archive", reader, size: int) -> None:
        super().__init__()
        self._archive = archive
        self._reader = reader
        self._size = size

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        """Fill ``buffer`` from the data; the count, 0 at the end. Raises ChecksumError after the last bytes of a damaged entry."""
        if self._reader is None:
            raise ValueError("I/O operation on closed file")
        return self._reader.readinto(buffer)

    def readall(self) -> bytes:
        """The rest of the data in one piece (read in large pieces, not io's small ones)."""
        out = bytearray(self._size)
        filled = 0
        with memoryview(out) as view:
            while filled < len(out):
                n = self.readinto(view[filled:])
                if not n:
                    break
                filled += n
        del out[filled:]
        piece = bytearray(1 << 16)
        while (n := self.readinto(piece)):  # more than the header said: the verdict follows
            out += piece[:n]
        return bytes(out)

    def close(self) -> None:
        if self._reader is not None:
            self._reader.close()
            self._reader = None
            self._archive._reader_closed(self)
        super().close()


@_dataclass
class TestResult:
    """What ``Archive.test`` found: the files tested and the damaged ones with their errors."""

    files: int
    damaged: List[Tuple[str, Error]]

    @property
    def ok(self) -> bool:
        return not self.damaged

    __test__ = False  # not a test case for pytest


@_dataclass
class ExtractedEntry:
    """One entry's outcome in ``Archive.extract``."""

    name: str
    stored_name: bytes
    outcome: Outcome


class Archive:
    """An open archive; ``devex.open`` makes one. Iterating gives its entries in order."""

    def __init__(self, source: Source, volumes: Optional[Callable[[str], Optional[Source]]] = None,
                 recover: bool = False) -> None:
        self._source = source
        self._volumes = volumes
        self._native = _devex.Archive(source, volumes, recover)
        self._index = -1  # the entry the native archive stands on
        self._fresh = False  # its data is still unread
        self._reader: Optional[EntryFile] = None

    # -- context manager
    def __enter__(self) -> "Archive":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        """Close the archive (and any entry file still open)."""
        if self._reader is not None:
            self._reader.close()
        if self._native is not None:
            self._native.close()
            self._native = None

    @property
    def solid(self) -> bool:
        return self._live().solid

    @property
    def multivolume(self) -> bool:
        return self._live().multivolume

    def _live(self):
        if self._native is None:
            raise ValueError("the archive is closed")
        return self._native

    def _restart(self) -> None:
        self._live().close()
        self._native = _devex.Archive(self._source, self._volumes)
        self._index = -1
        self._fresh = False

    def _advance(self) -> Optional[Entry]:
        fields = self._live().next()
        if fields is None:
            self._fresh = False
            return None
        self._index += 1
        self._fresh = True
        return Entry(self, self._index, fields)

    def __iter__(self) -> Iterator[Entry]:
        """The entries from the first, reading the archive again if it was read before."""
        if self._index >= 0:
            self._restart()
        while True:
            if self._reader is not None:
                self._reader.close()
            entry = self._advance()
            if entry is None:
                return
            yield entry

    def entries(self) -> List[Entry]:
        """Every entry, as a list."""
        return list(self)

    def _seek(self, entry: Entry) -> None:
        if entry._archive is not self:
            raise ValueError("the entry belongs to another archive")
        if self._reader is not None:
            raise EntryStateError("an entry file of this archive is open", ErrorCode.BUSY)
        if entry._index == self._index and self._fresh:
            return
        if entry._index <= self._index:
            self._restart()
        while self._index < entry._index:
            if self._advance() is None:
                raise EntryStateError("the entry is no longer there", ErrorCode.NO_ENTRY)

    def _open_entry(self, entry: Entry) -> EntryFile:
        self._seek(entry)
        reader = self._live().open()
        self._fresh = False
        self._reader = EntryFile(self, reader, entry.size)
        return self._reader

    def _reader_closed(self, file: EntryFile) -> None:
        if self._reader is file:
            self._reader = None

    def _read_entry(self, entry: Entry) -> bytes:
        self._seek(entry)
        self._fresh = False
        return self._live().read()

    def test(self) -> TestResult:
        """Test every file entry (decode and check its CRC-32, keeping nothing).

        Damaged entries are listed in the result; an error of the archive
        itself (broken, a missing volume, a read error) is raised, with the
        TestResult of the entries before it as its ``result``.
        """
        self._restart()
        files, damaged, error = self._live().test_all()
        self._fresh = False
        self._index = 1 << 62
        result = TestResult(files, [(name, _error(code, message)) for name, code, message in damaged])
        if error is not None:
            raised = _error(*error)
            raised.result = result  # what was tested before the archive ended
            raise raised
        return result

    def extract(self, dest: Union[str, "_os.PathLike[str]"], members: Optional[Iterable[Union[str, Entry]]] = None, *,
                overwrite: Union[bool, Conflict] = Conflict.SKIP, times: bool = False, threads: int = 1,
                conflict: Optional[Callable[[str], ConflictChoice]] = None) -> List[ExtractedEntry]:
        """Extract into the directory ``dest`` as ``devex x`` does, safely.

        The directory is made when missing and held for the whole run; every
        file is made below it without following any link, written to an
        unnamed file that takes its name only once complete; names that lead
        outside are refused. ``members``: entries or masks as the command
        line takes them (``*.txt``, ``docs/*``); all entries when None.
        ``overwrite``: True replaces existing files, False keeps them, or a
        Conflict (ASK calls ``conflict(path)`` for each existing file).
        ``times``: the stored dates and times on the files. ``threads``:
        decoding workers (0: one per core).

        Returns each entry's outcome; raises ExtractError (with ``entries``)
        when some were not extracted whole.
        """
        if isinstance(overwrite, bool):
            mode = Conflict.OVERWRITE if overwrite else Conflict.SKIP
        else:
            mode = Conflict(overwrite)
        if conflict is not None and mode != Conflict.ASK:
            mode = Conflict.ASK
        masks: List[str] = []
        for member in members or ():
            name = member.name if isinstance(member, Entry) else str(member)
            masks.append(name.replace("/", "\\"))
        if members is not None and not masks:
            return []
        ask = None if conflict is None else (lambda path: int(conflict(path)))
        code, message, outcomes = self._live().extract_to(_os.fspath(dest), masks, int(mode), bool(times),
                                                          int(threads), ask)
        entries = [ExtractedEntry(name, stored, Outcome(outcome)) for name, stored, outcome in outcomes]
        if code == ErrorCode.EXTRACT_FAILED:
            raise ExtractError(message, code, entries)
        if code != ErrorCode.NONE:
            raise _error(code, message)
        return entries


def open(source: Source, *, volumes: Optional[Callable[[str], Optional[Source]]] = None,
         recover: bool = False) -> Archive:
    """Open an archive for reading.

    ``source``: a path (str, bytes, os.PathLike), an open descriptor (int), a
    bytes-like object, or a binary file object with ``readinto`` (or
    ``read``) and ``seek``. Further volumes come from ``volumes(name)``,
    called with each volume's name (.v00, .v01, ...) and returning a source
    or None; without it, from the files beside a path (none for other
    sources). With ``recover``, damage does not end the archive: iteration
    goes on from the next sound file header, and the entry after damage says
    what was passed over (``entry.skipped``). Use it as a context manager.
    """
    return Archive(source, volumes, recover)
