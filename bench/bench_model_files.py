"""Model file loading: load_model against skops.io.loads of the same bytes.

Three genuine files of seeded synthetic data whose load was measured before
the checks of the libraries' own data: a GradientBoostingClassifier of 300
trees, a LightGBM model of 400 trees and an XGBoost model of 500 trees.
Each is loaded with load_model (the file read, every check, then the model
built by load_model itself, boosters included, never by skops's loader) and
with skops.io.loads of the file's bytes given the same trusted
types (the file read and skops's load, no check of ours), in rounds of one
load each (alternating which goes first, garbage collection off during a
load); the ratio is the median of the rounds' ratios.  The goal: the checks of the libraries' own data
(tree arrays, model text, booster bytes, random states) add at most 10% to
load_model, i.e. each load_model / skops.io.loads ratio stays within 1.10
times the ratio measured before those checks (RATIO_BEFORE); and every kind
loads within GOAL_SKOPS (1.5) times skops.io.loads itself.

Then every listed class at two sizes, so that a load growing faster than the
model shows (load_model once parsed a value every tree shares at each of its
places): a random forest, a gradient boosting model, a LightGBM and an
XGBoost model of 200 and of 1,600 trees of depth 3, a logistic regression and
a decision tree, and a CalibratedClassifierCV (2 folds) around each; each
within GOAL_SKOPS of skops.io.loads as well (the logistic regression and the
200-tree forest are measured here only, so each goal stands once).  Not run by the
tests:

    PYTHONPATH=python .venv/bin/python bench/bench_model_files.py

and on two cores, where the checks' threads cannot run beside skops:

    PYTHONPATH=python taskset -c 0,1 .venv/bin/python bench/bench_model_files.py

(bench/side_by_side_model_loads.py compares load_model with another build's,
the previous release's say, interleaved.)

BENCH_ROUNDS (env, default 7) sets the fewest timed loads per tool and file
(small files get more, up to 51).  BENCH_MODEL_SCALE (env, default 1) scales
the trees and rows of every model (0.25: a quick run at a quarter of the
size; the goal lines then say the scale).  BENCH_MODEL_SET=sizes (env) runs
the classes at two sizes alone.
"""
import gc
import itertools
import os
import pathlib
import statistics
import sys
import tempfile
import time
import warnings

import numpy as np

warnings.filterwarnings("ignore")

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "7"))
SCALE = float(os.environ.get("BENCH_MODEL_SCALE", "1"))

# load_model / skops.io.loads before the checks of the libraries' trusted
# data: measured 2026-12-13 with this script on main at 999fc43 (the release's
# checks: names, node kinds, bounds, arrays), built apart, in 3 runs
# alternating with runs of the current tree, on this 8-core machine shared
# with other builds; the median run (GBC 2.52-2.66, LightGBM 1.69-1.72,
# XGBoost 1.12-1.16; absolute: GBC 480-720 ms against 190-285 ms, LightGBM
# 19-26 ms against 11-14 ms, XGBoost 14-22 ms against 12-20 ms).  On a quiet
# machine, measure again.
RATIO_BEFORE = {"GradientBoostingClassifier, 300 trees": 2.57,
                "LightGBM, 400 trees": 1.69,
                "XGBoost, 500 trees": 1.14}
GOAL = 1.10
# load_model against skops.io.loads itself, for every kind of model.
GOAL_SKOPS = 1.5


def models():
    import lightgbm as lgb
    import xgboost as xgb
    from sklearn.ensemble import GradientBoostingClassifier

    def n(k):
        return max(1, int(k * SCALE))

    rng = np.random.default_rng(20240611)
    x = rng.normal(size=(n(5000), 10))
    y = (x[:, 0] + 0.5 * x[:, 1] * x[:, 2] + rng.normal(scale=0.8, size=len(x)) > 0.3).astype(int)
    gbc = GradientBoostingClassifier(n_estimators=n(300), max_depth=3, random_state=0).fit(x, y)
    lgbm = lgb.LGBMClassifier(n_estimators=n(400), num_leaves=31, min_child_samples=5, verbose=-1,
                              n_jobs=1, random_state=0).fit(x, y)
    xgbm = xgb.XGBClassifier(n_estimators=n(500), max_depth=6, n_jobs=1, random_state=0).fit(x, y)
    return {"GradientBoostingClassifier, 300 trees": gbc, "LightGBM, 400 trees": lgbm,
            "XGBoost, 500 trees": xgbm}


def sizes():
    """Every listed class, those of trees at 200 and 1,600 trees of depth 3,
    bare and in a CalibratedClassifierCV of 2 folds: (name, model), built one
    at a time."""
    import lightgbm as lgb
    import xgboost as xgb
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import GradientBoostingClassifier, RandomForestClassifier
    from sklearn.linear_model import LogisticRegression
    from sklearn.tree import DecisionTreeClassifier

    def n(k):
        return max(1, int(k * SCALE))

    rng = np.random.default_rng(20240612)
    x = rng.normal(size=(n(2000), 10))
    y = (x[:, 0] + 0.5 * x[:, 1] * x[:, 2] + rng.normal(scale=0.8, size=len(x)) > 0.3).astype(int)
    kinds = [("LogisticRegression", lambda t: LogisticRegression(max_iter=500), None),
             ("DecisionTreeClassifier", lambda t: DecisionTreeClassifier(max_depth=8, random_state=0), None)]
    kinds += [(f"{name}, {trees:,} trees", make, trees) for trees in (200, 1600) for name, make in (
        ("RandomForestClassifier", lambda t: RandomForestClassifier(n_estimators=n(t), max_depth=3, random_state=0,
                                                                    n_jobs=1)),
        ("GradientBoostingClassifier", lambda t: GradientBoostingClassifier(n_estimators=n(t), max_depth=3,
                                                                            random_state=0)),
        ("LGBMClassifier", lambda t: lgb.LGBMClassifier(n_estimators=n(t), max_depth=3, num_leaves=8, verbose=-1,
                                                        n_jobs=1, random_state=0)),
        ("XGBClassifier", lambda t: xgb.XGBClassifier(n_estimators=n(t), max_depth=3, n_jobs=1, random_state=0)))]
    for name, make, trees in kinds:
        yield name, make(trees).fit(x, y)
        yield f"CalibratedClassifierCV (2 folds) around {name}", CalibratedClassifierCV(make(trees), cv=2).fit(x, y)


def main():
    import skops.io as sio

    from Velmora.Core import utils

    folder = pathlib.Path(tempfile.mkdtemp(prefix="velmora-bench-models-"))
    print(f"at least {ROUNDS} rounds of one load per tool, alternating, after one warm-up load each; "
          f"median times, and the median of the rounds' ratios")
    lines = []
    only = os.environ.get("BENCH_MODEL_SET", "")          # "sizes": the classes at two sizes alone
    chosen = [] if only == "sizes" else list(models().items())
    for k, (name, model) in enumerate(itertools.chain(chosen, sizes())):
        path = folder / f"m{k}.skops"
        utils.save_model(model, path)
        trusted = sio.get_untrusted_types(data=path.read_bytes())

        def ours():
            return utils.load_model(path)

        def theirs():
            return sio.loads(path.read_bytes(), trusted=trusted)

        times = {ours: [], theirs: []}
        t0 = time.perf_counter()
        for fn in (ours, theirs):
            fn()
        # Some 10 s of loads per tool: more rounds for the files that load in milliseconds.
        rounds = max(ROUNDS, min(51, int(20 / (time.perf_counter() - t0))))
        for r in range(rounds):
            for fn in ((ours, theirs) if r % 2 == 0 else (theirs, ours)):
                gc.collect()
                gc.disable()                      # as timeit does: no collection pauses in the timed call
                t0 = time.perf_counter()
                loaded = fn()
                times[fn].append(time.perf_counter() - t0)
                gc.enable()
                del loaded                        # freed outside the timed call
        t_ours, t_theirs = statistics.median(times[ours]), statistics.median(times[theirs])
        # The ratio of each round's two loads, side by side in time, then their median: a
        # busy machine slows both loads of a round alike.
        ratio = statistics.median(a / b for a, b in zip(times[ours], times[theirs]))
        size = path.stat().st_size
        print(f"{name} ({size / 2 ** 20:.1f} MiB file, {rounds} rounds): load_model {t_ours * 1000:.0f} ms, "
              f"skops.io.loads {t_theirs * 1000:.0f} ms, ratio {ratio:.3f}")
        scale = "" if SCALE == 1 else f" (at {SCALE:g} of the size)"
        lines.append(f"- {name}{scale}: load_model within {GOAL_SKOPS:.2f}x of skops.io.loads: "
                     f"{'goal met' if ratio <= GOAL_SKOPS else 'goal missed'} (measured ratio {ratio:.3f})")
        before = RATIO_BEFORE.get(name)
        if before is not None:
            limit = before * GOAL
            lines.append(f"- {name}: load_model / skops.io.loads within {GOAL:.2f}x of the ratio before the "
                         f"checks ({before:.3f}): {'goal met' if ratio <= limit else 'goal missed'} "
                         f"(measured ratio {ratio:.3f}, limit {limit:.3f})")
        path.unlink()
        del model
    folder.rmdir()
    print("\n".join(lines))


if __name__ == "__main__":
    sys.exit(main())
