# SPDX-License-Identifier: MIT
"""Builds devex._devex with CMake (the metadata is in pyproject.toml).

DEVEX_CMAKE_BUILD_DIR names the CMake build directory to use (kept between
builds); otherwise one below setuptools' temporary directory.
"""
import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(os.environ.get("DEVEX_CMAKE_BUILD_DIR") or Path(self.build_temp).resolve() / "cmake")
        build.mkdir(parents=True, exist_ok=True)
        jobs = os.environ.get("DEVEX_BUILD_JOBS", "8")
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DDEVEX_TESTS=OFF", "-DDEVEX_WIN=OFF", "-DDEVEX_BENCH=OFF", "-DDEVEX_PYTHON=ON",
                        "-DPython_EXECUTABLE=" + sys.executable], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(build), "--target", "devex_python", "-j", jobs], check=True)
        built = next((build / "python" / "devex").glob("_devex*.so"))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built), str(target))


setup(ext_modules=[CMakeExtension("devex._devex")], cmdclass={"build_ext": CMakeBuild})
