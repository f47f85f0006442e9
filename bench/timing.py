"""Timing helper shared by the single-purpose benchmark scripts."""
import time


def best_of(fn, repeat=5):
    """Best wall time of `repeat` calls of fn, in seconds."""
    return best_of_split(fn, repeat)[0]


def best_of_split(fn, repeat=5):
    """(wall, CPU, kernel) seconds of the fastest of `repeat` calls of fn; the
    kernel's part of the CPU time is mostly faulting in fresh memory."""
    import resource

    best = None
    for _ in range(repeat):
        s0 = resource.getrusage(resource.RUSAGE_SELF).ru_stime
        c0 = time.process_time()
        t0 = time.perf_counter()
        fn()
        run = (time.perf_counter() - t0, time.process_time() - c0,
               resource.getrusage(resource.RUSAGE_SELF).ru_stime - s0)
        best = run if best is None or run[0] < best[0] else best
    return best


def velmora_child_env():
    """Environment and working directory for a child process that must import
    the same Velmora as this one (the source tree in a development build, the
    installed package otherwise): the repository root as the working
    directory would put the uncompiled source tree first."""
    import os
    import pathlib

    import Velmora
    pkg_parent = pathlib.Path(Velmora.__file__).resolve().parents[1]
    return dict(os.environ, PYTHONPATH=str(pkg_parent)), str(pathlib.Path(__file__).resolve().parent)
