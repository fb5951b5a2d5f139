"""pip install . : kelm_module and kelm_tools for the interpreter that runs
this, built by the project's own CMake build.

The build step configures a CMake tree for that interpreter alone
(KELM_PYTHON_PACKAGE, cmake/KelmPythonPackage.cmake) in setuptools' build
folder, builds libVarnCpp and the two extensions there, and puts the
extensions into the package's site folder with the library beside them in
kelm_module.libs/, where both find it through their $ORIGIN run path: one
copy, which the two share as they pass nodes to each other.  Nothing else
is installed.  What the build needs is what `make example` installs (cmake,
g++, libclhep-dev, py3c-dev, the interpreter's headers); nothing is
fetched.  README.md gives the commands for Python 3 and Python 2.7.

CMAKE_BUILD_PARALLEL_LEVEL sets the number of build jobs (by default the
cores, up to 8)."""
from __future__ import print_function

import multiprocessing
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
# The library's folder beside the extensions, named for the package as
# wheels name the folders of the libraries they carry.
LIBRARY_FOLDER = "kelm_module.libs"


def project_version():
    """The project's version, from CMakeLists.txt."""
    with open(os.path.join(HERE, "CMakeLists.txt")) as f:
        return re.search(r"project\(kelm_module VERSION ([0-9.]+)", f.read()).group(1)


def find_program(name):
    if sys.version_info[0] == 2:
        from distutils.spawn import find_executable
        return find_executable(name)
    return shutil.which(name)


VERSION = project_version()
# libVarnCpp's SONAME, the name the extensions load it by.
SONAME = "libVarnCpp.so." + ".".join(VERSION.split(".")[:2])


def stale_tree(tree):
    """Removes a CMake tree made for other sources or in another place, as
    Python 2.7's pip copies the sources with the build folder in them
    before it builds, and CMake refuses such a tree."""
    cache = os.path.join(tree, "CMakeCache.txt")
    if not os.path.exists(cache):
        return
    with open(cache) as f:
        entries = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line and not line.startswith("#"))
    same = os.path.realpath
    if (same(entries.get("CMAKE_CACHEFILE_DIR:INTERNAL", "")) != same(tree) or
            same(entries.get("CMAKE_HOME_DIRECTORY:INTERNAL", "")) != same(HERE)):
        shutil.rmtree(tree)


class CMakeBuild(build_ext):
    """Builds the extensions with CMake rather than with the compiler
    setuptools would call."""

    def tree(self):
        return os.path.join(os.path.abspath(self.build_temp), "cmake")

    def library_path(self):
        """Where the library goes: beside the extensions, wherever they go
        (the build folder, or the sources with --inplace)."""
        return os.path.join(os.path.dirname(self.get_ext_fullpath("kelm_module")), LIBRARY_FOLDER, SONAME)

    def build_extensions(self):
        cmake = find_program("cmake")
        if cmake is None:
            sys.exit("cmake not found: run `make example` in this folder (it installs what the build needs), "
                     "or apt-get install cmake g++ libclhep-dev py3c-dev python3-dev")
        major = sys.version_info[0]
        tree = self.tree()
        stale_tree(tree)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(multiprocessing.cpu_count(), 8))
        # -O2, as the tests' build is optimised, without its debug symbols.
        subprocess.check_call([cmake, "-S", HERE, "-B", tree, "-DKELM_PYTHON_PACKAGE=%d" % major,
                               "-DPYTHON%d=%s" % (major, sys.executable), "-DCMAKE_BUILD_TYPE=Release",
                               "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"])
        subprocess.check_call([cmake, "--build", tree, "-j", jobs])
        built = tree if major == 2 else os.path.join(tree, "python%d" % major)
        for extension in self.extensions:
            target = self.get_ext_fullpath(extension.name)
            self.mkpath(os.path.dirname(target))
            self.copy_file(os.path.join(built, self.get_ext_filename(extension.name)), target)
        library = self.library_path()
        self.mkpath(os.path.dirname(library))
        # The file itself, under the name it is loaded by.
        self.copy_file(os.path.realpath(os.path.join(tree, "module_tree", SONAME)), library)

    def get_outputs(self):
        # The library is installed, recorded and uninstalled with them.
        return build_ext.get_outputs(self) + [self.library_path()]


setup(
    name="kelm_module",
    version=VERSION,
    description="Geometry and field descriptions as trees of KelmModule nodes, read from module files",
    ext_modules=[Extension("kelm_module", sources=[]), Extension("kelm_tools", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
