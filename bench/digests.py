"""The digests of kelvo's outputs recorded in bench/digests.txt: one line a
case, "case SHA-256 revision", # for comments."""
import os

from shell import BENCH_DIR, log

DIGESTS = os.path.join(BENCH_DIR, "digests.txt")
RECORD_REV = "5a3f986"  # digests.txt holds this revision's outputs


def load_digests():
    """case -> recorded digest, in the file's order."""
    digests = {}
    if os.path.exists(DIGESTS):
        with open(DIGESTS) as lines:
            for line in lines:
                parts = line.split()
                if parts and not parts[0].startswith("#"):
                    digests[parts[0]] = parts[1]
    return digests


def record_digest(name, digest, rev):
    """Appends case name's digest made by revision rev."""
    if not os.path.exists(DIGESTS):
        with open(DIGESTS, "w") as out:
            out.write("# case, SHA-256 of kelvo's six outputs (bench/kelvo_case.m), "
                      "revision that made them\n")
    with open(DIGESTS, "a") as out:
        out.write(f"{name} {digest} {rev}\n")
    log(f"recorded the digest of {name} from {rev} in {DIGESTS}")


def digest_status(current, before, recorded):
    """The digest column: current against the recorded digest and the before
    build's (None where there is none)."""
    if current is None:
        return "-"
    against = [d for d in (recorded, before) if d is not None]
    if not against:
        return "no record"
    changed = [what for what, d in (("record", recorded), ("before", before))
               if d is not None and d != current]
    return "digest ok" if not changed else "DIGEST CHANGED vs " + "+".join(changed)
