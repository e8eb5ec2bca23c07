"""The extension kelvo._core: every .cpp of the folders that compile.txt's
"python" setting names (the core below the gateways and the Python host's
entry, python/src/), compiled with the flags that compile.txt gives every
build: no contraction into fused multiply-adds, no value-changing
optimisation. On x86-64 Linux the hot loops carry an AVX2 copy that the
loader picks at run time, as in the Octave module."""
import glob
import os

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
COMPILE_LIST = os.path.join(HERE, "compile.txt")


def compile_settings():
    """compile.txt as {setting: its words}: one setting a line, its name
    and then its words; # starts a comment line."""
    settings = {}
    with open(COMPILE_LIST) as lines:
        for line in lines:
            words = line.split()
            if words and not words[0].startswith("#"):
                settings[words[0]] = words[1:]
    return settings


def setting(settings, name):
    """The words of setting name, which compile.txt must give."""
    if not settings.get(name):
        raise SystemExit(f"setup.py: {COMPILE_LIST} has no setting \"{name}\"")
    return settings[name]


def files_of(folders, pattern):
    """The files of each folder (relative to HERE) that match pattern, in
    order, each folder's sorted by name."""
    found = []
    for folder in folders:
        if not os.path.isdir(os.path.join(HERE, folder)):
            raise SystemExit(f"setup.py: {COMPILE_LIST}: the folder {folder} "
                             "does not exist")
        found += sorted(glob.glob(os.path.join(folder, pattern), root_dir=HERE))
    return found


SETTINGS = compile_settings()
FOLDERS = setting(SETTINGS, "python")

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
    files_of(FOLDERS, "*.cpp"),
    depends=files_of(FOLDERS, "*.h"),
    include_dirs=[HERE],
    cxx_std=int(setting(SETTINGS, "standard")[0]),
    extra_compile_args=setting(SETTINGS, "optimise") + setting(SETTINGS, "bits") +
    setting(SETTINGS, "warnings") + WERROR + SANITIZE,
    extra_link_args=SANITIZE,
)

setup(ext_modules=[extension])
