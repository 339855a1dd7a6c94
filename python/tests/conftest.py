# SPDX-License-Identifier: MIT
"""Shared helpers: the fixtures directory and archives made by the project's mkvex."""
import os
import pathlib
import subprocess

import pytest

FIXTURES = pathlib.Path(os.environ["DEVEX_FIXTURES"])
MKVEX = os.environ["DEVEX_MKVEX"]


def pattern(size: int, seed: int = 1) -> bytes:
    """Text-like bytes that compress but do not repeat trivially."""
    words = [b"alpha ", b"beta ", b"gamma\n", b"delta ", b"epsilon ", b"zeta\n", b"eta ", b"theta "]
    out = bytearray()
    state = seed
    while len(out) < size:
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out += words[(state >> 16) % len(words)]
    return bytes(out[:size])


def mkvex(archive: pathlib.Path, tree: pathlib.Path, *options: str, paths=None) -> pathlib.Path:
    """Makes `archive` from the entries of `tree` (names relative to it)."""
    names = paths if paths is not None else sorted(p.name for p in tree.iterdir())
    subprocess.run([MKVEX, *options, str(archive), *names], cwd=tree, check=True, stdout=subprocess.DEVNULL)
    return archive


@pytest.fixture
def make_tree(tmp_path):
    def make(files: dict, name: str = "src") -> pathlib.Path:
        root = tmp_path / name
        for rel, data in files.items():
            path = root / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            if data is None:
                path.mkdir(exist_ok=True)
            else:
                path.write_bytes(data)
        return root
    return make


def fixture_cases():
    return sorted(p for p in FIXTURES.iterdir() if (p / "arc.vex").exists())


def expected_files(case: pathlib.Path) -> dict:
    root = case / "expected"
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in root.rglob("*") if p.is_file()}
