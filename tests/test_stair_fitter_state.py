"""MonotoneWOEBinner state: a target without bad rows fits in a fresh
process, a call that stops part-way leaves the binner as it was, pools start
no more workers than tasks, a target other than 0/1 is refused by name, a
category target counts as its values, and a target of one class warns once
per call."""
import ast
import concurrent.futures
import copy
import logging
import math
import os
import pathlib
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Stair_Fitter as sf
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner as B

LOGGER = "Velmora.WOE.Stair_Fitter"
# Where the tested package is imported from (the source tree, or an installed or sanitized build).
ROOT = pathlib.Path(sf.__file__).resolve().parents[2]


def frame(n=1500, seed=0, k=6):
    rng = np.random.default_rng(seed)
    z = rng.normal(size=n)
    df = pd.DataFrame({f"x{j}": z * (j + 1) / k + rng.normal(size=n) for j in range(k)})
    df["c0"] = np.where(z > 0.5, "hi", np.where(z < -0.5, "lo", rng.choice(["m1", "m2"], n)))
    df["c1"] = rng.choice(list("ABCD"), n)
    df.loc[::40, "x1"] = -1
    df["y"] = (rng.random(n) < 1 / (1 + np.exp(-(z - 1)))).astype(int)
    return df


NUM = [f"x{j}" for j in range(6)]


def binner():
    return B(list(NUM), "y", special_values=[-1], cate_feats=["c0", "c1"])


def assert_same(a, b, path="binner"):
    assert type(a) is type(b), path
    if isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b, obj=path)
    elif isinstance(a, dict):
        assert list(a) == list(b), path
        for k in a:
            assert_same(a[k], b[k], f"{path}[{k!r}]")
    elif isinstance(a, (list, tuple)):
        assert len(a) == len(b), path
        for i, (x, y) in enumerate(zip(a, b)):
            assert_same(x, y, f"{path}[{i}]")
    elif isinstance(a, float) and math.isnan(a):
        assert math.isnan(b), path
    else:
        assert a == b, path


# ---- a target without bad rows, as the first fit of a process --------------------------

FIRST_FIT = """
import sys
import numpy as np, pandas as pd
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner
rng = np.random.default_rng(0)
df = pd.DataFrame({"x": rng.normal(size=400), "y": 0.0})
if sys.argv[1] == "missing":
    df.loc[::3, "y"] = np.nan
def edges():
    b = MonotoneWOEBinner(["x"], "y").fit(df)
    return b._results["x"]["edges"] if "x" in b._results else None
first = edges()
MonotoneWOEBinner(["x"], "y").fit(df.assign(y=rng.integers(0, 2, len(df))))
print(repr((first, edges())))
"""


@pytest.mark.parametrize("target", ["zeros", "missing"])
def test_target_without_bad_rows_fits_as_the_first_fit_of_a_process(target):
    # The bad rows' sorted copy was an array over a thread buffer that had never
    # held a value: "PyCapsule_New called with null pointer" on a fresh process only.
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(ROOT), os.environ.get("PYTHONPATH", "")])}
    out = subprocess.run([sys.executable, "-c", FIRST_FIT, target], env=env, capture_output=True, text=True,
                         cwd=ROOT, timeout=300)
    assert out.returncode == 0, out.stderr
    first, later = ast.literal_eval(out.stdout.strip().splitlines()[-1])
    assert first is not None and len(first) > 0 and first == later
    assert "拟合失败" not in out.stdout + out.stderr
    # Importing the module silences warnings process-wide; its own warning still shows, at every
    # call: both one-class fits come from the same line of edges().
    assert out.stderr.count("UserWarning: MonotoneWOEBinner.fit: target column 'y' holds only 0 (no bad row)") == 2


# ---- a call that stops part-way changes nothing ----------------------------------------

class StopAt(logging.Handler):
    """Raises from the module logger at the nth line that starts with `prefix`."""

    def __init__(self, prefix, nth, exc):
        super().__init__(logging.INFO)
        self.prefix, self.left, self.exc = prefix, nth, exc

    def emit(self, record):
        if record.getMessage().startswith(self.prefix):
            self.left -= 1
            if self.left == 0:
                raise self.exc("stopped part-way")


@pytest.fixture
def stop_at():
    logger = logging.getLogger(LOGGER)
    level, handlers = logger.level, []

    def attach(prefix, nth, exc):
        h = StopAt(prefix, nth, exc)
        logger.addHandler(h)
        handlers.append(h)
        return h

    logger.setLevel(logging.INFO)
    yield attach
    for h in handlers:
        logger.removeHandler(h)
    logger.setLevel(level)


@pytest.fixture(scope="module")
def frames():
    return frame(seed=1), frame(seed=2)


@pytest.fixture(scope="module")
def fitted(frames):
    return binner().fit(frames[0])


@pytest.mark.forks
@pytest.mark.parametrize("exc", [RuntimeError, KeyboardInterrupt])
@pytest.mark.parametrize("n_jobs", [1, 2])
@pytest.mark.parametrize("prefix, nth", [("  ✓ ", 4), ("[MonotoneWOEBinner] 拟合完成", 1)])
def test_fit_that_stops_part_way_leaves_the_binner_as_it_was(frames, fitted, stop_at, exc, n_jobs, prefix, nth):
    # It used to keep A's tables beside B's entries of the features done so
    # far, with B's _train_n and _bad_rate.
    b = copy.deepcopy(fitted)
    before = copy.deepcopy(vars(b))
    h = stop_at(prefix, nth, exc)
    with pytest.raises(exc, match="stopped part-way"):
        b.fit(frames[1], n_jobs=n_jobs, chi2_binning=True, chi2_p=0.9)
    assert h.left == 0
    assert_same(vars(b), before)


def test_fit_stopped_on_a_fresh_binner_leaves_it_unfitted(frames, stop_at):
    b = binner()
    before = copy.deepcopy(vars(b))
    stop_at("  ✓ ", 2, RuntimeError)
    with pytest.raises(RuntimeError):
        b.fit(frames[0])
    assert_same(vars(b), before)
    assert not hasattr(b, "_bad_rate") and not b._is_fitted


CALLS = {
    "refine_chi2": (lambda b, df, n: b.refine_chi2(df, chi2_p=0.8, n_jobs=n), "[refine_chi2] 完成"),
    "refine_dtree": (lambda b, df, n: b.refine_dtree(df, max_bins=4, n_jobs=n), "[refine_dtree] 完成"),
    "refine_cate": (lambda b, df, n: b.refine_cate(max_bins=2), "[refine_cate] 完成"),
}


@pytest.mark.forks
@pytest.mark.parametrize("name, n_jobs", [("refine_chi2", 1), ("refine_chi2", 2), ("refine_dtree", 1),
                                          ("refine_dtree", 2), ("refine_cate", 1)])
@pytest.mark.parametrize("where", ["second feature", "closing line"])
@pytest.mark.parametrize("exc", [RuntimeError, KeyboardInterrupt])
def test_refinement_that_stops_part_way_leaves_the_binner_as_it_was(frames, fitted, stop_at, name, n_jobs, where,
                                                                   exc):
    call, closing = CALLS[name]
    b = copy.deepcopy(fitted)
    before = copy.deepcopy(vars(b))
    held = b._results["x2" if name != "refine_cate" else "c0"]
    h = stop_at("  ✓ ", 2, exc) if where == "second feature" else stop_at(closing, 1, exc)
    with pytest.raises(exc, match="stopped part-way"):
        call(b, frames[1], n_jobs)
    assert h.left == 0
    assert_same(vars(b), before)
    # Completed, the same call updates the entries in place.
    logging.getLogger(LOGGER).removeHandler(h)
    call(b, frames[1], n_jobs)
    assert b._results["x2" if name != "refine_cate" else "c0"] is held
    assert not _equal(vars(b), before)


def _equal(a, b):
    try:
        assert_same(a, b)
    except AssertionError:
        return False
    return True


def test_refine_chi2_of_a_name_listed_twice_starts_again_from_its_first_result(frames, fitted):
    once = copy.deepcopy(fitted).refine_chi2(frames[1], features=["x3"], chi2_p=0.6)
    once.refine_chi2(frames[1], features=["x3"], chi2_p=0.6)
    twice = copy.deepcopy(fitted).refine_chi2(frames[1], features=["x3", "x3"], chi2_p=0.6)
    assert_same(twice._results, once._results)


@pytest.mark.parametrize("exc", [RuntimeError, KeyboardInterrupt])
def test_load_that_stops_part_way_leaves_the_binner_as_it_was(fitted, stop_at, exc):
    b = copy.deepcopy(fitted)
    b.feature_cols = ["x0"]
    before = copy.deepcopy(vars(b))
    bins = fitted.get_final_bins()
    stop_at("[load_woe_bins] 加载完成", 1, exc)
    with pytest.raises(exc, match="stopped part-way"):
        b.load_woe_bins(bins)
    assert_same(vars(b), before)


# ---- no more pool workers than tasks ---------------------------------------------------

class CountingPool(concurrent.futures.ProcessPoolExecutor):
    """Records the worker count asked for and the processes the pool started."""
    asked, started = [], []

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        CountingPool.asked.append(self._max_workers)

    def shutdown(self, *args, **kwargs):
        CountingPool.started.append(len(self._processes or {}))
        super().shutdown(*args, **kwargs)


def entries_equal(a, b):
    assert list(a) == list(b)
    for f in a:
        assert a[f]["edges"] == b[f]["edges"] and a[f]["iv"] == b[f]["iv"]
        pd.testing.assert_frame_equal(a[f]["woe_table"], b[f]["woe_table"])


def run_op(op, df, n_jobs):
    b = B(["x0", "x2", "x4"], "y", special_values=[-1])
    b.fit(df, n_jobs=n_jobs if op == "fit" else 1)
    if op == "refine_chi2":
        b.refine_chi2(df, chi2_p=0.8, n_jobs=n_jobs)
    elif op == "refine_dtree":
        b.refine_dtree(df, max_bins=4, n_jobs=n_jobs)
    return b


@pytest.mark.forks
@pytest.mark.parametrize("op, n_jobs", [("fit", 8), ("fit", -1), ("refine_chi2", 8), ("refine_dtree", 8)])
def test_pool_starts_no_more_workers_than_tasks(frames, op, n_jobs, monkeypatch):
    # fit(df, n_jobs=64) used to fork 64 processes for 3 features.
    serial = run_op(op, frames[0], 1)
    CountingPool.asked, CountingPool.started = [], []
    monkeypatch.setattr(sf, "ProcessPoolExecutor", CountingPool)
    parallel = run_op(op, frames[0], n_jobs)
    assert CountingPool.asked and all(k <= 3 for k in CountingPool.asked)
    assert all(0 < k <= 3 for k in CountingPool.started)
    entries_equal(serial._results, parallel._results)


def test_pool_with_no_task_starts_no_worker(fitted, frames, monkeypatch):
    CountingPool.asked = []
    monkeypatch.setattr(sf, "ProcessPoolExecutor", CountingPool)
    b = copy.deepcopy(fitted)
    b.refine_chi2(frames[0], features=[], chi2_p=0.7, n_jobs=4)
    B([], "y").fit(frames[0], n_jobs=4)
    assert CountingPool.asked == [] and b._chi2_p == 0.7


# ---- a target other than 0/1 ---------------------------------------------------------------

@pytest.mark.parametrize("call, values, shown", [
    ("fit", [0, 1, 2], "2"),
    ("fit", [-1, 0, 1], "-1"),
    ("fit", [0.0, 0.5, 1.0], "0.5"),
    ("fit", ["0", "1"], "'0', '1'"),
    ("refine_chi2", [0, 1, 2], "2"),
    ("refine_dtree", [-1, 0, 1], "-1"),
])
def test_target_other_than_0_and_1_is_refused_by_name(fitted, frames, call, values, shown):
    # Each feature used to fail with "math domain error" (or fit on counts
    # that did not add up).
    df = frames[1].copy()
    df["y"] = np.resize(np.array(values), len(df))
    b = copy.deepcopy(fitted)
    before = copy.deepcopy(vars(b))
    msg = "MonotoneWOEBinner: target column 'y' must hold 1 (bad) and 0 (good), got " + shown
    with pytest.raises(ValueError) as info:
        getattr(b, call)(df)
    assert str(info.value) == msg
    assert_same(vars(b), before)


def test_woe_transformer_refuses_such_a_target_in_the_same_words(frames):
    from Velmora.WOE import Grade_Mapper as gm
    df = frames[0].assign(y=np.resize([0, 1, 2], len(frames[0])))
    with pytest.raises(ValueError) as info:
        gm.woe_transform(df, "x0", "y", 4)
    assert str(info.value) == "WOETransformer: target column 'y' must hold 1 (bad) and 0 (good), got 2"


def test_missing_targets_still_fit(frames):
    df = frames[0].copy()
    df["y"] = df["y"].astype(float)
    df.loc[::7, "y"] = np.nan
    b = binner().fit(df)
    assert list(b._results) == NUM + ["c0", "c1"] and b._bad_rate == pytest.approx(df["y"].mean())


# ---- a category target -----------------------------------------------------------------

STEPS = {
    "fit": lambda b, df, n: b.fit(df, n_jobs=n),
    "refine_chi2": lambda b, df, n: b.refine_chi2(df, chi2_p=0.8, n_jobs=n),
    "refine_dtree": lambda b, df, n: b.refine_dtree(df, max_bins=4, n_jobs=n),
    "refine_cate": lambda b, df, n: b.refine_cate(max_bins=2),
}


@pytest.mark.parametrize("with_missing", [False, True])
def test_category_target_is_taken_by_its_values(frames, with_missing):
    # fit failed with pandas' "'Categorical' with dtype category does not support reduction 'mean'".
    df = frames[0].copy()
    if with_missing:
        df["y"] = df["y"].astype(float)
        df.loc[::9, "y"] = np.nan

    def steps(d):
        b = binner()
        for name, step in STEPS.items():
            step(b, d, 1)
        return b

    plain, cat = steps(df), steps(df.assign(y=df["y"].astype("category")))
    assert_same(vars(cat), vars(plain))


def test_group_charts_take_a_category_target_by_its_values(frames, tmp_path, monkeypatch):
    # The group bad rates failed with pandas' "does not support reduction 'mean'".
    import matplotlib.figure
    import matplotlib.text
    drawn = []
    monkeypatch.setattr(matplotlib.figure.Figure, "savefig",
                        lambda fig, *a, **k: drawn.append(sorted(t.get_text() for t in fig.findobj(matplotlib.text.Text))))
    df = frames[0].assign(g=np.resize(["a", "b"], len(frames[0])))
    texts = []
    for d in (df, df.assign(y=df["y"].astype("category"))):
        drawn.clear()
        b = B(["x0", "c1"], "y", cate_feats=["c1"]).fit(d)
        for mode in ("pooled", "clustered", "small_multiples"):
            b.plot_woe_graph(str(tmp_path), group_name="g", _df_for_group=d, bar_mode=mode)
        texts.append(list(drawn))
    assert len(texts[0]) == 6 and texts[1] == texts[0]


@pytest.mark.parametrize("call", ["fit", "refine_chi2", "refine_dtree"])
def test_category_target_other_than_0_and_1_is_refused_by_name(fitted, frames, call):
    df = frames[1].assign(y=pd.Categorical(np.resize([0, 1, 2], len(frames[1]))))
    b = copy.deepcopy(fitted)
    before = copy.deepcopy(vars(b))
    with pytest.raises(ValueError) as info:
        getattr(b, call)(df)
    assert str(info.value) == "MonotoneWOEBinner: target column 'y' must hold 1 (bad) and 0 (good), got 2"
    assert_same(vars(b), before)


def test_woe_transformer_takes_a_category_target_by_its_values(frames):
    # It failed with pandas' "category type does not support sum operations".
    from Velmora.WOE import Grade_Mapper as gm
    df = frames[0][["x0", "y"]]
    plain_df, plain_table = gm.woe_transform(df, "x0", "y", 4)
    cat_df, cat_table = gm.woe_transform(df.assign(y=df["y"].astype("category")), "x0", "y", 4)
    pd.testing.assert_frame_equal(cat_table, plain_table)
    pd.testing.assert_frame_equal(cat_df.astype({"y": int}), plain_df)
    assert isinstance(cat_df["y"].dtype, pd.CategoricalDtype)   # the caller's column as it was
    with pytest.raises(ValueError) as info:
        gm.woe_transform(df.assign(y=pd.Categorical(np.resize([0, 1, 2], len(df)))), "x0", "y", 4)
    assert str(info.value) == "WOETransformer: target column 'y' must hold 1 (bad) and 0 (good), got 2"


# ---- a target of one class -------------------------------------------------------------

ONE_CLASS = {
    "zeros": (0.0, "holds only 0 (no bad row): every WOE and IV is made from eps alone and ranks nothing"),
    "ones": (1.0, "holds only 1 (no good row): every WOE and IV is made from eps alone and ranks nothing"),
    "missing": (np.nan, "holds no 0/1 value (every target is missing): the WOE tables count no bad and no good row"),
    "both": (None, None),
}


def own_warnings(record):
    return [w for w in record if str(w.message).startswith("MonotoneWOEBinner.")]


@pytest.mark.forks
@pytest.mark.parametrize("kind, n_jobs", [("zeros", 1), ("zeros", 2), ("ones", 1), ("missing", 1), ("missing", 2),
                                          ("both", 1)])
def test_target_of_one_class_warns_once_per_call(frames, kind, n_jobs):
    # Every feature fitted with IV 10.8 to 13.8 ("monotonic") from eps alone,
    # or IV 0.0 for an all-missing target, without a word.
    value, text = ONE_CLASS[kind]
    df = frames[0] if value is None else frames[0].assign(y=value)
    b = binner()
    for name, step in STEPS.items():
        with warnings.catch_warnings(record=True) as record:
            warnings.simplefilter("always")
            step(b, df, n_jobs)
        got = own_warnings(record)
        assert [str(w.message) for w in got] == ([] if text is None else
                                                 [f"MonotoneWOEBinner.{name}: target column 'y' {text}"])
        assert all(w.category is UserWarning and w.filename == __file__ for w in got)
    # The arithmetic stands: every feature keeps its entry.
    assert list(b._results) == NUM + ["c0", "c1"]
    if kind == "zeros":
        assert b._bad_rate == 0.0 and min(b.iv_summary()["iv"]) > 10


@pytest.mark.parametrize("name", list(STEPS))
def test_one_class_warning_turned_into_an_error_leaves_the_binner_as_it_was(frames, name):
    df = frames[1].assign(y=0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        # refine_cate reads the counts of the fit; the others read the frame they are given.
        b = binner().fit(df if name == "refine_cate" else frames[0])
    before = copy.deepcopy(vars(b))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match=rf"^MonotoneWOEBinner\.{name}: target column 'y' holds only 0"):
            STEPS[name](b, df, 1)
    assert_same(vars(b), before)
