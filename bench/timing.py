"""Timing helper shared by the single-purpose benchmark scripts."""
import time


def best_of(fn, repeat=5):
    """Best wall time of `repeat` calls of fn, in seconds."""
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)
