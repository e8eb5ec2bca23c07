"""The build of an earlier revision, which runs the same cases in the same run."""
import os
import shutil
import subprocess
from typing import NamedTuple

from shell import ROOT, WORK, log


class Before(NamedTuple):
    """The earlier build that a run compares with."""
    rev: str  # its revision, abbreviated to 7 hex digits
    module: str  # the folder holding its modules and its kelvo_cv.m


def build_before(rev):
    """Builds revision rev in build/bench/before-REV, once; returns it."""
    short = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short=7", rev + "^{commit}"],
                           check=True, capture_output=True, text=True).stdout.strip()
    home = os.path.join(WORK, f"before-{short}")
    source = os.path.join(home, "src")
    module = os.path.join(home, "module")
    if os.path.exists(os.path.join(module, "kelvo.mex")):
        if not os.path.exists(os.path.join(module, "kelvo_cv.m")):
            copy_before_scripts(source, module)
        return Before(short, module)
    log(f"building revision {short} in {home}")
    export_revision(short, source)
    build = os.path.join(home, "build")
    with open(os.path.join(home, "build.log"), "w") as build_log:
        for command in (["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                         "-DKELVO_SANITIZE=OFF", "-DKELVO_OCTAVE=ON", "-DKELVO_TESTS=OFF"],
                        ["cmake", "--build", build, "-j4"]):
            subprocess.run(command, stdout=build_log, stderr=subprocess.STDOUT, check=True)
    # A folder with the modules and kelvo_cv.m alone: no kelvo.m beside
    # them to shadow kelvo.mex.
    os.makedirs(module, exist_ok=True)
    for name in os.listdir(build):
        if name.endswith(".mex"):
            os.replace(os.path.join(build, name), os.path.join(module, name))
    copy_before_scripts(source, module)
    return Before(short, module)


def export_revision(rev, source):
    """The files of revision rev, unpacked into the folder source."""
    os.makedirs(source, exist_ok=True)
    archive = subprocess.Popen(["git", "-C", ROOT, "archive", rev], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", source], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        raise SystemExit(f"git archive {rev} failed")


def copy_before_scripts(source, module):
    """kelvo_cv.m of the before revision (and the private/ folder it may
    need) beside its modules, for the grid rows."""
    for name in ("kelvo_cv.m", "kelvo_classes.m", "kelvo_cv_merge.m"):
        if os.path.exists(os.path.join(source, name)):
            shutil.copy(os.path.join(source, name), module)
    if os.path.isdir(os.path.join(source, "private")):
        shutil.copytree(os.path.join(source, "private"), os.path.join(module, "private"),
                        dirs_exist_ok=True)
