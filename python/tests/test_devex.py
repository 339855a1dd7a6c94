# SPDX-License-Identifier: MIT
"""The Python package against the fixtures and archives made by mkvex."""
import datetime
import io
import os
import pathlib
import subprocess
import sys
import threading
import zlib

import pytest

import devex
from conftest import FIXTURES, expected_files, fixture_cases, mkvex, pattern


def read_all(archive):
    return {e.name: e.read() for e in archive if not e.is_dir}


@pytest.mark.parametrize("case", fixture_cases(), ids=lambda p: p.name)
@pytest.mark.parametrize("kind", ["path", "pathlike", "bytes", "file", "descriptor"])
def test_fixtures_from_every_kind_of_source(case, kind):
    first = case / "arc.vex"
    if kind == "path":
        source, volumes = str(first), None
    elif kind == "pathlike":
        source, volumes = first, None
    elif kind == "bytes":
        source = first.read_bytes()
        volumes = lambda name: (case / ("arc" + os.path.splitext(name)[1])).read_bytes() \
            if (case / ("arc" + os.path.splitext(name)[1])).exists() else None
    elif kind == "file":
        source = io.BytesIO(first.read_bytes())
        volumes = lambda name: open(case / ("arc" + os.path.splitext(name)[1]), "rb") \
            if (case / ("arc" + os.path.splitext(name)[1])).exists() else None
    else:
        fd = os.open(first, os.O_RDONLY)
        source = fd
        volumes = lambda name: case / ("arc" + os.path.splitext(name)[1]) \
            if (case / ("arc" + os.path.splitext(name)[1])).exists() else None
    try:
        with devex.open(source, volumes=volumes) as archive:
            assert read_all(archive) == expected_files(case)
            result = archive.test()
            assert result.ok and result.files == len(expected_files(case))
    finally:
        if kind == "descriptor":
            os.close(fd)


def test_every_entry_field(make_tree, tmp_path):
    tree = make_tree({"DOCS/READ.ME": b"read me " * 100, "DOCS/empty.txt": b"", "raw.bin": bytes(range(256)) * 4,
                      "sub": None})
    stamp = datetime.datetime(2021, 6, 7, 8, 9, 10).timestamp()
    os.utime(tree / "raw.bin", (stamp, stamp))
    archive_path = mkvex(tmp_path / "a.vex", tree, "-d", paths=["DOCS", "sub", "-m0", "raw.bin"])
    with devex.open(archive_path) as archive:
        assert not archive.solid and not archive.multivolume
        entries = {e.name: e for e in archive}
    assert set(entries) == {"docs", "docs/read.me", "docs/empty.txt", "sub", "raw.bin"}
    readme = entries["docs/read.me"]
    assert readme.stored_name == b"DOCS\\READ.ME"
    assert (readme.size, readme.method, readme.host, readme.version) == (800, 5, 0, 15)
    assert readme.crc32 == zlib.crc32(b"read me " * 100)
    assert readme.packed_size < readme.size and readme.header_intact
    assert not readme.is_dir and not readme.is_encrypted and not readme.continues_in_next
    raw = entries["raw.bin"]
    assert (raw.method, raw.packed_size, raw.size) == (0, 1024, 1024)
    assert raw.modified == datetime.datetime(2021, 6, 7, 8, 9, 10)
    assert raw.dos_date_time == ((2021 - 1980) << 25 | 6 << 21 | 7 << 16 | 8 << 11 | 9 << 5 | 5)
    assert raw.attributes & 0x10 == 0
    assert entries["sub"].is_dir and entries["sub"].attributes & 0x10
    assert entries["docs/empty.txt"].size == 0


def test_split_entries_and_missing_volume(make_tree, tmp_path):
    data = pattern(300000, 3)
    tree = make_tree({"big.txt": data, "after.txt": b"after"})
    first = mkvex(tmp_path / "set.vex", tree, "-v", "10000", paths=["big.txt", "after.txt"])
    volumes = sorted(tmp_path.glob("set.*"))
    assert len(volumes) > 2
    with devex.open(first) as archive:
        assert archive.multivolume
        entries = archive.entries()
        assert entries[0].continues_in_next and not entries[0].continued_from_previous
        assert entries[0].read() == data
        assert [e.name for e in entries] == ["big.txt", "after.txt"]
    # Volumes handed over as bytes; one of them missing.
    by_name = {p.suffix: p.read_bytes() for p in volumes}
    missing = volumes[2].suffix
    with devex.open(by_name[".vex"], volumes=lambda name: by_name.get(os.path.splitext(name)[1])
                    if os.path.splitext(name)[1] != missing else None) as archive:
        entry = next(iter(archive))
        with pytest.raises(devex.MissingVolumeError) as raised:
            entry.read()
        assert raised.value.code == devex.ErrorCode.MISSING_VOLUME
        with pytest.raises(devex.MissingVolumeError):
            archive.test()


def test_errors_form_a_hierarchy(make_tree, tmp_path):
    with pytest.raises(devex.OpenError) as raised:
        devex.open(tmp_path / "missing.vex")
    assert isinstance(raised.value, devex.Error) and raised.value.code == devex.ErrorCode.OPEN_FAILED
    with pytest.raises(devex.NotAnArchiveError):
        devex.open(b"this is no archive at all, not even close")
    with pytest.raises(TypeError):
        devex.open(3.5)

    data = pattern(50000, 4)
    tree = make_tree({"a.txt": data, "b.txt": b"bee"})
    good = mkvex(tmp_path / "d.vex", tree).read_bytes()
    damaged = bytearray(good)
    damaged[len(good) // 2] ^= 0xFF  # inside a.txt's packed data
    with devex.open(bytes(damaged)) as archive:
        entries = archive.entries()
        with pytest.raises((devex.ChecksumError, devex.BrokenArchiveError)):
            entries[0].read()
        assert entries[1].read() == b"bee"
        result = archive.test()
        assert not result.ok and result.files == 2
        assert [name for name, _ in result.damaged] == ["a.txt"]
        assert all(isinstance(error, devex.Error) for _, error in result.damaged)
        # Streaming gives the bytes, then the verdict.
        with entries[0].open() as stream:
            with pytest.raises((devex.ChecksumError, devex.BrokenArchiveError)):
                while stream.read(7000):
                    pass
    for cls in (devex.OpenError, devex.ChecksumError, devex.MissingVolumeError, devex.ExtractError,
                devex.EntryStateError, devex.CancelledError, devex.EncryptedError):
        assert issubclass(cls, devex.Error)


def test_entry_files_stream_and_the_order_of_calls(make_tree, tmp_path):
    data = pattern(3 << 20, 5)
    tree = make_tree({"a.txt": data, "b.txt": pattern(1000, 6)})
    for options in ([], ["-s"]):
        path = mkvex(tmp_path / ("s.vex" if options else "p.vex"), tree, *options)
        with devex.open(path) as archive:
            a, b = archive.entries()
            # Out of order, the second one first: the archive is read again as needed.
            assert b.read() == pattern(1000, 6)
            with a.open() as stream:
                assert stream.readable() and not stream.writable()
                buffer = bytearray(100000)
                got = bytearray()
                while (n := stream.readinto(buffer)):
                    got += buffer[:n]
                assert got == data
                with pytest.raises(devex.EntryStateError):
                    b.read()  # a file of the archive is open
            assert io.BufferedReader(b.open()).read() == pattern(1000, 6)
            with a.open() as whole:
                assert whole.read() == data and whole.read() == b""
            with pytest.raises(ValueError):
                stream.readinto(buffer)  # closed


def test_streaming_a_large_entry_keeps_memory_flat(make_tree, tmp_path):
    size = 96 << 20
    tree = make_tree({"big.bin": pattern(size, 7)})
    path = mkvex(tmp_path / "big.vex", tree)
    (tree / "big.bin").unlink()
    script = f"""
import resource, devex, zlib
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
crc, total = 0, 0
buffer = bytearray(1 << 20)
with devex.open({str(path)!r}) as archive:
    entry = next(iter(archive))
    with entry.open() as stream:
        while (n := stream.readinto(buffer)):
            crc = zlib.crc32(memoryview(buffer)[:n], crc)
            total += n
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(total, crc == entry.crc32, after - before)
"""
    out = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True, text=True).stdout.split()
    total, crc_ok, grown_kib = int(out[0]), out[1] == "True", int(out[2])
    assert total == size and crc_ok
    assert grown_kib < 16 << 10, f"memory grew by {grown_kib} KiB while streaming {size >> 20} MiB"


def test_extract_is_the_safe_extraction(make_tree, tmp_path):
    tree = make_tree({"top.txt": b"top\n", "sub/f.txt": b"f\n", "last.txt": b"last\n"})
    path = mkvex(tmp_path / "t.vex", tree, paths=["top.txt", "sub", "last.txt"])
    outside = tmp_path / "outside"
    outside.mkdir()
    dest = tmp_path / "out"
    dest.mkdir()
    (dest / "sub").symlink_to(outside)
    with devex.open(path) as archive:
        with pytest.raises(devex.ExtractError) as raised:
            archive.extract(dest)
    outcomes = {e.name: e.outcome for e in raised.value.entries}
    assert outcomes == {"top.txt": devex.Outcome.EXTRACTED, "sub/f.txt": devex.Outcome.REFUSED,
                        "last.txt": devex.Outcome.EXTRACTED}
    assert list(outside.iterdir()) == []
    assert (dest / "top.txt").read_bytes() == b"top\n"

    # Conflicts, members and times.
    (dest / "sub").unlink()
    (dest / "top.txt").write_bytes(b"mine\n")
    with devex.open(path) as archive:
        got = archive.extract(dest, overwrite=False)
        assert (dest / "top.txt").read_bytes() == b"mine\n"
        assert {e.name: e.outcome for e in got}["top.txt"] == devex.Outcome.SKIPPED
        asked = []
        archive.extract(dest, ["top.txt"], conflict=lambda p: asked.append(p) or devex.ConflictChoice.OVERWRITE)
        assert (dest / "top.txt").read_bytes() == b"top\n" and asked == [str(dest / "top.txt")]
        with pytest.raises(devex.CancelledError):
            archive.extract(dest, conflict=lambda p: devex.ConflictChoice.CANCEL)
        fresh = tmp_path / "fresh"
        got = archive.extract(fresh, [e for e in archive if e.name.startswith("sub/")], times=True, threads=2)
        assert [(e.name, e.outcome) for e in got if e.outcome == devex.Outcome.EXTRACTED] == [("sub/f.txt", devex.Outcome.EXTRACTED)]
        assert sorted(p.relative_to(fresh).as_posix() for p in fresh.rglob("*")) == ["sub", "sub/f.txt"]
        assert abs((fresh / "sub/f.txt").stat().st_mtime - (tree / "sub/f.txt").stat().st_mtime) <= 2


def test_two_threads_read_two_archives():
    cases = fixture_cases()
    alone = {case: read_all(devex.open(case / "arc.vex")) for case in cases}
    results = {}

    def work(case):
        for _ in range(3):
            with devex.open(case / "arc.vex") as archive:
                results.setdefault(case, []).append(read_all(archive))

    threads = [threading.Thread(target=work, args=(case,)) for case in cases[:2]]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for case in cases[:2]:
        assert results[case] == [alone[case]] * 3


def test_the_metadata_says_mit():
    from importlib import metadata
    info = metadata.metadata("devex")
    assert info["License"] == "MIT"
    assert "License :: OSI Approved :: MIT License" in info.get_all("Classifier")
    assert info["Version"] == devex.__version__


def test_docstrings_and_stubs_are_there():
    assert devex.__doc__ and devex.open.__doc__ and devex.Archive.extract.__doc__
    stub = pathlib.Path(devex.__file__).with_suffix(".pyi")
    assert stub.exists() and "def extract(" in stub.read_text()
    assert (pathlib.Path(devex.__file__).parent / "py.typed").exists()
    assert devex.__version__.count(".") == 2


def test_an_abandoned_stream_over_a_file_object_is_let_go(make_tree, tmp_path):
    import gc
    tree = make_tree({"big.txt": pattern(8 << 20, 9)})
    path = mkvex(tmp_path / "g.vex", tree)
    for _ in range(3):
        archive = devex.open(open(path, "rb"))  # read through Python callbacks on the decoder's thread
        stream = next(iter(archive)).open()
        assert len(stream.read(1000)) == 1000
        del stream, archive  # the decoder may be waiting for the GIL right now
        gc.collect()
    with devex.open(open(path, "rb")) as archive:
        assert archive.test().ok


def test_ctrl_c_ends_a_long_test(make_tree, tmp_path):
    import signal
    tree = make_tree({"big.txt": pattern(24 << 20, 11), "after.txt": b"after"})
    data = mkvex(tmp_path / "c.vex", tree).read_bytes()

    class Interrupting(io.BytesIO):
        """A source that sends the process SIGINT once the data is being read."""
        sent = False

        def readinto(self, buffer):
            if self.tell() > 100000 and not self.sent:
                self.sent = True
                os.kill(os.getpid(), signal.SIGINT)
            return super().readinto(buffer)

    # An extraction first: the interpreter's handlers are its own again afterwards.
    with devex.open(data) as archive:
        archive.extract(tmp_path / "out")
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    for call in ("test", "read"):
        with devex.open(Interrupting(data)) as archive:
            with pytest.raises(KeyboardInterrupt):
                if call == "test":
                    archive.test()
                else:
                    next(e for e in archive if e.name == "big.txt").read()
            # The archive goes on afterwards.
            assert archive.test().ok


def test_recover_reads_on_past_damage(make_tree, tmp_path):
    files = {f"f{i}.txt": (b"line %d of a text\n" % i) * (200 + 40 * i) for i in range(5)}
    archive_path = mkvex(tmp_path / "a.vex", make_tree(files))
    data = bytearray(archive_path.read_bytes())
    # Garbage over the third file's header: found by its name.
    at = data.index(b"f2.txt") - 32
    data[at + 3:at + 20] = bytes(17)
    with pytest.raises(devex.Error):
        with devex.open(bytes(data)) as archive:
            for entry in archive:
                entry.read()
    with devex.open(bytes(data), recover=True) as archive:
        got = {}
        skipped = {}
        for entry in archive:
            got[entry.name] = entry.read()
            skipped[entry.name] = entry.skipped
    assert got == {name: body for name, body in files.items() if name != "f2.txt"}
    assert skipped["f3.txt"] is not None and "damaged bytes" in skipped["f3.txt"]
    assert skipped["f0.txt"] is None and skipped["f4.txt"] is None
