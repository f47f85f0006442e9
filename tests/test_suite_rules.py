"""Rules the suite and the repository hold to, read from their files.

- No test bounds a call by the clock: on a shared machine a call takes as long as
  the load makes it, so a clock reading or an interval timer inside a test makes
  it fail (or check less) by the load.  How fast a call is belongs to the bench
  (bench/run.py's goal lines); the suite's one time bound is its per-test timeout
  (pytest-timeout, SUITE_TIMEOUT in run_suite.sh), set in conftest.py.
- No built binary is tracked: wheels, objects, libraries and archives are
  built or downloaded, never committed (.gitignore), and a large file is one of
  the kinds the package or the tests read (a font, an image, test data).
"""
import io
import os
import pathlib
import subprocess
import tokenize

import pytest

TESTS = pathlib.Path(__file__).resolve().parent
ROOT = TESTS.parent

# ---- no clock inside a test ----------------------------------------------------------------------------------------

# Names whose use reads the clock or arms a timer: signal.alarm / setitimer, time.time, perf_counter, monotonic
# and their _ns forms, process_time and thread_time.
CLOCKS = {"alarm", "setitimer", "ITIMER_REAL", "ITIMER_VIRTUAL", "ITIMER_PROF", "perf_counter", "perf_counter_ns",
          "monotonic", "monotonic_ns", "process_time", "process_time_ns", "thread_time", "thread_time_ns",
          "time_ns"}
# The suite's own per-test timeout; a child process that never answers (the model-file workers: a hostile
# file that hangs its loader is one outcome among hundreds, reported by file, and the worker replaced).
OWN_BOUND = {"conftest.py", "test_model_file_library_edits.py"}


def clock_uses(source):
    """(line, name) of each clock read or timer armed in Python source: the code's names only (the text of a
    string or a comment is left alone), `time.time` by its module."""
    found = []
    tokens = [t for t in tokenize.generate_tokens(io.StringIO(source).readline)
              if t.type in (tokenize.NAME, tokenize.OP)]
    for i, tok in enumerate(tokens):
        if tok.type != tokenize.NAME:
            continue
        if tok.string in CLOCKS:
            found.append((tok.start[0], tok.string))
        elif (tok.string == "time" and i >= 2 and tokens[i - 1].string == "." and tokens[i - 2].string == "time"):
            found.append((tok.start[0], "time.time"))
        elif tok.string == "time" and i >= 1 and tokens[i - 1].string == "import" and i >= 3 and \
                tokens[i - 3].string == "from" and tokens[i - 2].string == "time":
            found.append((tok.start[0], "from time import time"))
    return found


@pytest.mark.parametrize("source, want", [
    ("import signal\nsignal.alarm(20)\n", [(2, "alarm")]),
    ("signal.setitimer(signal.ITIMER_REAL, 2.5)\n", [(1, "setitimer"), (1, "ITIMER_REAL")]),
    ("t0 = time.perf_counter()\nassert time.perf_counter() - t0 < 5\n", [(1, "perf_counter"), (2, "perf_counter")]),
    ("deadline = time.monotonic() + 60\n", [(1, "monotonic")]),
    ("import time\nstart = time.time()\n", [(2, "time.time")]),
    ("from time import perf_counter as clock\n", [(1, "perf_counter")]),
    ("spent = time.process_time()\n", [(1, "process_time")]),
    # not a clock: sleeping, a date, the text of a string or a comment, a column named like one
    ("time.sleep(0)\nts = pd.Timestamp('2020')\nx = 'signal.alarm(5)'  # time.monotonic()\n", []),
    ("df['time'] = 1\nperiod = df.time\n", []),
])
def test_the_clock_scan_finds_each_way_of_reading_the_clock(source, want):
    assert clock_uses(source) == want


def test_no_test_reads_the_clock_or_arms_a_timer():
    found = []
    for path in sorted(TESTS.rglob("*.py")):
        if path.name in OWN_BOUND or path == pathlib.Path(__file__).resolve():
            continue
        for line, name in clock_uses(path.read_text(encoding="utf-8")):
            found.append(f"{path.relative_to(ROOT)}:{line}: {name}")
    assert not found, "a test bounded by the clock fails by the load of the machine it runs on:\n" + "\n".join(found)


# ---- no built binary tracked ---------------------------------------------------------------------------------------

BUILT = (".whl", ".egg", ".so", ".o", ".obj", ".a", ".lib", ".dll", ".dylib", ".pyd", ".exe", ".pyc",
         ".tar", ".tar.gz", ".tgz", ".tar.bz2", ".tar.xz", ".zip", ".7z", ".rar", ".jar")
# Machine code, whatever the file's name: ELF, Mach-O (both byte orders, fat).
MAGIC = (b"\x7fELF", b"\xfe\xed\xfa\xce", b"\xfe\xed\xfa\xcf", b"\xce\xfa\xed\xfe", b"\xcf\xfa\xed\xfe",
         b"\xca\xfe\xba\xbe")
# Files the tests read as they were written by a library (model files of a release, its archives).
TEST_DATA = ("tests/data/", "examples/data/")
# Larger than this, a file is one of the kinds the package or the tests read.
MAX_BYTES = 1 << 20
LARGE_KINDS = (".ttf", ".otf", ".png", ".jpg", ".jpeg", ".svg")


def built_binaries(files):
    """The (path, reason) of each built binary among (path, size, first bytes)."""
    out = []
    for path, size, head in files:
        name = path.lower()
        data = path.startswith(TEST_DATA)
        if name.endswith(BUILT) and not (data and name.endswith(".zip")) or ".so." in name.rsplit("/", 1)[-1]:
            out.append((path, "a built or downloaded file"))
        elif head.startswith(MAGIC):
            out.append((path, "machine code"))
        elif size > MAX_BYTES and not (data or name.endswith(LARGE_KINDS)):
            out.append((path, f"{size} bytes"))
    return out


@pytest.mark.parametrize("path, size, head, why", [
    ("py_spy-0.4.4-py2.py3-none-manylinux1_x86_64.whl", 2985738, b"PK\x03\x04", "a built or downloaded file"),
    ("python/Velmora/_vmcheck.cpython-312-x86_64-linux-gnu.so", 900_000, b"\x7fELF", "a built or downloaded file"),
    ("build/unity/logit_kernels.cpp.o", 10_000, b"\x7fELF", "a built or downloaded file"),
    ("libvelmora_common.a", 10_000, b"!<arch>\n", "a built or downloaded file"),
    ("dist/velmora-0.2.2.tar.gz", 50_000, b"\x1f\x8b", "a built or downloaded file"),
    ("tools/helper", 40_000, b"\x7fELF\x02\x01", "machine code"),
    ("notes/profile.json", 5_000_000, b"{", "5000000 bytes"),
    ("python/Velmora/ref_font/KaiTi.ttf", 15_679_832, b"\x00\x01\x00\x00", None),
    ("tests/data/releases/1.10.0/calibrations.zip", 400_728, b"PK\x03\x04", None),
    ("tests/data/previous_release/boosting.skops", 300_000, b"PK\x03\x04", None),
    ("src/common/vm.hpp", 40_000, b"#pragma once", None),
])
def test_a_built_binary_is_told_from_a_source_or_data_file(path, size, head, why):
    assert built_binaries([(path, size, head)]) == ([(path, why)] if why else [])


def tracked_files():
    try:
        listed = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        pytest.skip("not a git checkout")
    for path in filter(None, listed.stdout.decode("utf-8", "surrogateescape").split("\0")):
        full = ROOT / path
        if full.is_file() and not full.is_symlink():
            with open(full, "rb") as f:
                yield path, os.path.getsize(full), f.read(8)


def test_no_built_binary_is_tracked():
    found = built_binaries(tracked_files())
    assert not found, "built binaries are kept out of the repository (.gitignore): " + \
        ", ".join(f"{p} ({why})" for p, why in found)
