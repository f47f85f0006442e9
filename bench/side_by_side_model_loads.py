"""load_model of two builds side by side: this tree and another (the previous
release, say), each in a worker process of its own, the three files of
bench_model_files.py loaded by one worker then the other, in turns
(alternating which goes first), garbage collection off during a load.
Prints each build's median time and the median of the rounds' ratios.

Run it pinned to the cores to compare on; the workers inherit the pinning:

    git worktree add --detach ../old 4fec56d && (cd ../old && make dev TARGET=utils)
    taskset -c 0,1 .venv/bin/python bench/side_by_side_model_loads.py ../old

The other tree is imported as it stands (its in-place build), with this
tree's interpreter and packages.  ROUNDS (env, default 41) sets the rounds.
Not run by bench/run.py (its name does not start with bench_).
"""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import warnings

HERE = pathlib.Path(__file__).resolve().parent
ROUNDS = int(os.environ.get("ROUNDS", "41"))

WORKER = r"""
import gc, sys, time, warnings
warnings.filterwarnings("ignore")
from Velmora.Core import utils
for line in sys.stdin:
    gc.collect()
    gc.disable()
    t0 = time.perf_counter()
    model = utils.load_model(line.rstrip("\n"))
    elapsed = time.perf_counter() - t0
    gc.enable()
    del model
    print(elapsed, flush=True)
"""


def sources(root):
    """The folder a checkout's package imports from: python/ in this layout,
    the root itself in a checkout of a release before it."""
    return root / "python" if (root / "python" / "Velmora").is_dir() else root


def main(other):
    sys.path.insert(0, str(HERE))
    warnings.filterwarnings("ignore")
    import bench_model_files

    from Velmora.Core import utils

    roots = {"other": pathlib.Path(other).resolve(), "this": HERE.parent}
    env = dict(os.environ, OMP_NUM_THREADS="1")
    workers = {name: subprocess.Popen([sys.executable, "-c", WORKER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      text=True, cwd=root, env=dict(env, PYTHONPATH=str(sources(root))))
               for name, root in roots.items()}

    def load(name, path):
        w = workers[name]
        w.stdin.write(f"{path}\n")
        w.stdin.flush()
        return float(w.stdout.readline())

    print(f"{ROUNDS} rounds, one load per build each, alternating; this tree against {roots['other']}")
    with tempfile.TemporaryDirectory(prefix="velmora-side-by-side-") as folder:
        for k, (name, model) in enumerate(bench_model_files.models().items()):
            path = pathlib.Path(folder) / f"m{k}.skops"
            utils.save_model(model, path)
            for w in workers:
                load(w, path)                     # warm-up
            times = {w: [] for w in workers}
            for r in range(ROUNDS):
                for w in (("other", "this") if r % 2 == 0 else ("this", "other")):
                    times[w].append(load(w, path))
            ratio = statistics.median(a / b for a, b in zip(times["this"], times["other"]))
            print(f"{name}: other {statistics.median(times['other']) * 1000:.1f} ms, "
                  f"this {statistics.median(times['this']) * 1000:.1f} ms, median ratio this/other {ratio:.3f}",
                  flush=True)
    for w in workers.values():
        w.stdin.close()
        w.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
