# SPDX-License-Identifier: MIT
import datetime
import enum
import io
import os
from typing import Callable, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

__version__: str

Source = Union[str, bytes, os.PathLike[str], os.PathLike[bytes], int, bytearray, memoryview, io.IOBase]
VolumeOpener = Callable[[str], Optional[Source]]

class ErrorCode(enum.IntEnum):
    NONE: int
    OPEN_FAILED: int
    NOT_AN_ARCHIVE: int
    READ_FAILED: int
    BROKEN_ARCHIVE: int
    MISSING_VOLUME: int
    NO_ENTRY: int
    NOT_A_FILE: int
    ENCRYPTED: int
    UNKNOWN_METHOD: int
    SOLID_ORDER: int
    CHECKSUM_FAILED: int
    SINK_FAILED: int
    NO_MEMORY: int
    CANCELLED: int
    BUSY: int
    EXTRACT_FAILED: int

class Error(Exception):
    message: str
    code: ErrorCode
    def __init__(self, message: str, code: int = ...) -> None: ...

class OpenError(Error): ...
class NotAnArchiveError(Error): ...
class ReadError(Error): ...
class BrokenArchiveError(Error): ...
class MissingVolumeError(Error): ...
class EntryStateError(Error): ...
class EncryptedError(Error): ...
class UnsupportedMethodError(Error): ...
class ChecksumError(Error): ...
class NoMemoryError(Error): ...
class CancelledError(Error): ...

class ExtractError(Error):
    entries: List[ExtractedEntry]
    def __init__(self, message: str, code: int = ..., entries: Sequence[ExtractedEntry] = ...) -> None: ...

class Outcome(enum.IntEnum):
    EXTRACTED: int
    SKIPPED: int
    REFUSED: int
    UNSUPPORTED: int
    DAMAGED: int

class Conflict(enum.IntEnum):
    ASK: int
    OVERWRITE: int
    SKIP: int
    UPDATE: int

class ConflictChoice(enum.IntEnum):
    OVERWRITE: int
    SKIP: int
    UPDATE: int
    CANCEL: int

class Entry:
    name: str
    stored_name: bytes
    size: int
    packed_size: int
    modified: Optional[datetime.datetime]
    dos_date_time: int
    attributes: int
    host: int
    method: int
    version: int
    flags: int
    crc32: int
    header_intact: bool
    skipped: Optional[str]
    is_dir: bool
    @property
    def is_encrypted(self) -> bool: ...
    @property
    def continued_from_previous(self) -> bool: ...
    @property
    def continues_in_next(self) -> bool: ...
    def open(self) -> EntryFile: ...
    def read(self) -> bytes: ...

class EntryFile(io.RawIOBase):
    def readinto(self, buffer: Union[bytearray, memoryview]) -> int: ...  # type: ignore[override]

class TestResult:
    files: int
    damaged: List[Tuple[str, Error]]
    @property
    def ok(self) -> bool: ...

class ExtractedEntry:
    name: str
    stored_name: bytes
    outcome: Outcome

class Archive:
    def __init__(self, source: Source, volumes: Optional[VolumeOpener] = ..., recover: bool = ...) -> None: ...
    def __enter__(self) -> Archive: ...
    def __exit__(self, *exc: object) -> None: ...
    def __iter__(self) -> Iterator[Entry]: ...
    def close(self) -> None: ...
    @property
    def solid(self) -> bool: ...
    @property
    def multivolume(self) -> bool: ...
    def entries(self) -> List[Entry]: ...
    def test(self) -> TestResult: ...
    def extract(self, dest: Union[str, os.PathLike[str]], members: Optional[Iterable[Union[str, Entry]]] = ..., *,
                overwrite: Union[bool, Conflict] = ..., times: bool = ..., threads: int = ...,
                conflict: Optional[Callable[[str], ConflictChoice]] = ...) -> List[ExtractedEntry]: ...

def open(source: Source, *, volumes: Optional[VolumeOpener] = ..., recover: bool = ...) -> Archive: ...
