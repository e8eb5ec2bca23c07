"""The extension kelvo._core: the project's core sources (every .cpp of the
folders below the gateways) and the Python host's entry (python/src/),
compiled with the project's flags: no contraction into fused multiply-adds,
no value-changing optimisation. On x86-64 Linux the hot loops carry an AVX2
copy that the loader picks at run time, as in the Octave module."""
import glob
import os

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
# The folders the extension links, in the order of the house's floors;
# gateway/ is the MEX host's and datafile/ serves only kelvo_read/kelvo_write.
CORE_FOLDERS = ["call", "grid", "solver", "problem", "parallel", "machine",
                "console"]


def sources():
    found = []
    for folder in CORE_FOLDERS + ["python/src"]:
        found += sorted(glob.glob(os.path.join(folder, "*.cpp"), root_dir=HERE))
    return found


def headers():
    found = []
    for folder in CORE_FOLDERS + ["python/src"]:
        found += sorted(glob.glob(os.path.join(folder, "*.h"), root_dir=HERE))
    return found


# KELVO_BUILD_JOBS compilers at once (default 6).
ParallelCompile("KELVO_BUILD_JOBS", default=6).install()

# KELVO_SANITIZE=1: AddressSanitizer and UBSan in the extension (for the
# conversion driver's long runs; load libasan first with LD_PRELOAD).
SANITIZE = ["-fsanitize=address,undefined", "-fno-omit-frame-pointer",
            "-fno-sanitize-recover=undefined"] \
    if os.environ.get("KELVO_SANITIZE") == "1" else []

# KELVO_WERROR=1: fail the build on any compiler warning.
WERROR = ["-Werror"] if os.environ.get("KELVO_WERROR") == "1" else []

extension = Pybind11Extension(
    "kelvo._core",
    sources(),
    depends=headers(),
    include_dirs=[HERE],
    cxx_std=17,
    extra_compile_args=["-O3", "-ffp-contract=off", "-fno-fast-math",
                        "-Wall", "-Wextra"] + WERROR + SANITIZE,
    extra_link_args=SANITIZE,
)

setup(ext_modules=[extension])
