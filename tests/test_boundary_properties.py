"""Property tests over the native entry points: small hostile frames (NaN, ±inf, huge and tiny values, duplicated
column names, odd dtypes and indexes, odd counts).  Every call returns or raises an ordinary Python exception, and
a call that fails leaves its input frame as it was.  Memory layout is one more drawn dimension: a frame that is a
view (reversed, every other row, one 2-d block in C or Fortran order, strided object columns) gives exactly what
its `.copy()` gives."""
import shutil
import tempfile
import warnings

from hypothesis.configuration import set_hypothesis_home_dir

# Hypothesis keeps caches on disk (constants of the test sources, Unicode tables) from the moment the tests are
# defined: they go to a temporary directory removed after the module, not into the tree.
_HYPOTHESIS_HOME = tempfile.mkdtemp(prefix="velmora-hypothesis-")
set_hypothesis_home_dir(_HYPOTHESIS_HOME)

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import functools  # noqa: E402
import math  # noqa: E402

import Velmora.Eval.Perf_Ledger as pl  # noqa: E402
import Velmora.Eval.score_lens as sl  # noqa: E402
import Velmora.Feature.Drift_Gauge as dg  # noqa: E402
import Velmora.Feature.Spread_View as sv  # noqa: E402
import Velmora.Feature.Trait_Scout as ts  # noqa: E402
import Velmora.Model.Boost_Desk as bd  # noqa: E402
import Velmora.Model.Logit_Desk as ld  # noqa: E402
import Velmora.Model.Prune_Walk as pw  # noqa: E402
import Velmora.Sample.Cohort_Divider as cd  # noqa: E402
import Velmora.Sample.Decline_Guess as dcl  # noqa: E402
import Velmora.WOE.Bar_Painter as bp  # noqa: E402
import Velmora.WOE.Grade_Conductor as gc  # noqa: E402
import Velmora.WOE.Grade_Mapper as gm  # noqa: E402
from Velmora.Core import Cut_Engine as ce  # noqa: E402
from Velmora.Core.Cipher_Veil import TextEncryptor  # noqa: E402
from Velmora.Core.Tabulon import Tabulon  # noqa: E402
from Velmora.Core.Trend_Probe import calculate_slope_numpy  # noqa: E402
from Velmora.Core.utils import calc_woe  # noqa: E402
from Velmora.Eval.Verdict_Desk import Model_Verdict_Desk  # noqa: E402
from Velmora.Sample.Shift_Tuner import ShiftTuner  # noqa: E402
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner  # noqa: E402

# Deterministic and bounded, and no example database written into the tree.
PROPERTY = settings(max_examples=30, deadline=None, derandomize=True, database=None,
                    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])



@pytest.fixture(autouse=True, scope="module")
def _remove_hypothesis_home():
    yield
    shutil.rmtree(_HYPOTHESIS_HOME, ignore_errors=True)


ODD_FLOATS = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.sampled_from([0.0, -0.0, 1e308, -1e308, 5e-324, -5e-324, np.nan, np.inf, -np.inf, 0.5, 1.0, 42.0]),
)


@st.composite
def score_column(draw, n):
    kind = draw(st.sampled_from(["float", "int", "bool", "text", "category", "float32", "nullable"]))
    if kind == "float":
        return pd.Series(draw(st.lists(ODD_FLOATS, min_size=n, max_size=n)), dtype="float64")
    if kind == "float32":
        return pd.Series(draw(st.lists(st.one_of(st.floats(-1e6, 1e6), st.just(np.nan)), min_size=n, max_size=n)),
                         dtype="float32")
    if kind == "int":
        return pd.Series(draw(st.lists(st.integers(-2**62, 2**62), min_size=n, max_size=n)), dtype="int64")
    if kind == "nullable":
        return pd.Series(draw(st.lists(st.one_of(st.none(), st.integers(-5, 5)), min_size=n, max_size=n)),
                         dtype="Int64")
    if kind == "bool":
        return pd.Series(draw(st.lists(st.booleans(), min_size=n, max_size=n)), dtype=bool)
    if kind == "text":
        return pd.Series(draw(st.lists(st.sampled_from(["a", "b", "中", ""]), min_size=n, max_size=n)), dtype=object)
    return pd.Series(draw(st.lists(st.sampled_from([1.0, 2.0, 3.0]), min_size=n, max_size=n))).astype("category")


@st.composite
def target_column(draw, n):
    kind = draw(st.sampled_from(["binary", "binary", "with_nan", "text", "other"]))
    if kind == "binary":
        return pd.Series(draw(st.lists(st.sampled_from([0, 1]), min_size=n, max_size=n)), dtype="int64")
    if kind == "with_nan":
        return pd.Series(draw(st.lists(st.sampled_from([0.0, 1.0, np.nan]), min_size=n, max_size=n)))
    if kind == "text":
        return pd.Series(draw(st.lists(st.sampled_from(["good", "bad"]), min_size=n, max_size=n)), dtype=object)
    return pd.Series(draw(st.lists(st.sampled_from([0, 1, 2, -1]), min_size=n, max_size=n)))


@st.composite
def frames(draw):
    n = draw(st.integers(0, 12))
    df = pd.DataFrame({"x": draw(score_column(n)).to_numpy(), "y": draw(target_column(n)).to_numpy(),
                       "z": np.arange(n, dtype="float64")})
    index = draw(st.sampled_from(["range", "shuffled", "text", "duplicated", "negative"]))
    if index == "shuffled":
        df.index = np.random.default_rng(n).permutation(n)
    elif index == "text":
        df.index = [f"r{i}" for i in range(n)]
    elif index == "duplicated":
        df.index = [0] * n
    elif index == "negative":
        df.index = -np.arange(n) - 5
    dup = draw(st.sampled_from([None, None, "x", "y"]))
    if dup is not None:
        df.insert(len(df.columns), "__dup", df[dup])
        df = df.rename(columns={"__dup": dup})
    return df


COUNTS = st.one_of(st.integers(-3, 12), st.sampled_from([0, 1, 2, 10**6, 2**63, -2**70]))


def _column(df, i):
    return df.iloc[:, i]


ENTRIES = {
    "quick_binning": lambda d, k: ce.quick_binning(d, "x", nbins=k),
    "quick_binning equal width": lambda d, k: ce.quick_binning(d, "x", nbins=k, equal_freq=False,
                                                               include_missing=True),
    "run_binning": lambda d, k: ce.run_binning(d, "x", nbins=k),
    "run_binning edges": lambda d, k: ce.run_binning(d, "x", nbins=[-1.0, 0.0, float(k)]),
    "super_binning": lambda d, k: ce.super_binning(d, "x", "y", nbins=k),
    "super_binning chi2": lambda d, k: ce.super_binning(d, "x", "y", nbins=k, chi2_method=True, init_equi_bins=20),
    "chi2_binning": lambda d, k: ce.chi2_binning(d, "x", tgt_name="y", nbins=k, init_equi_bins=20),
    "Binning": lambda d, k: ce.Binning(d, "x", tgt_name="y", nbins=k, chi2_method=True, init_equi_bins=20).run(),
    "equi_binning": lambda d, k: ce.NumVarBinning("x").equi_binning(d, bins=k),
    "cre_pvt": lambda d, k: ce.cre_pvt(d, "x", "y"),
    "gains table": lambda d, k: pl.get_gains_table(d, "y", score="x", nbins=k),
    "gains summary": lambda d, k: pl.get_gains_table(d, "y", score="x", nbins=k, retSummary=True),
    "custom metrics": lambda d, k: pl.get_gains_table_by_cust_metrics(d, "y", score="x", nbins=k, eval_metrics=["z"]),
    "tie_score_rate": lambda d, k: pl.tie_score_rate(d, "x"),
    "calc_roc": lambda d, k: sl.calc_roc(_column(d, 1), _column(d, 0)),
    "calc_pr": lambda d, k: sl.calc_pr(_column(d, 1), _column(d, 0)),
    "calc_equid_pct": lambda d, k: sl.calc_equid_pct(_column(d, 1), _column(d, 0), bins=k),
    "calc_equid_dist": lambda d, k: sl.calc_equid_dist(_column(d, 1), _column(d, 0), bins=k),
    "calc_fixed_pct": lambda d, k: sl.calc_fixed_pct(_column(d, 1), _column(d, 0), bin_edges=[-np.inf, 0.5, "inf"]),
    "calc_woe": lambda d, k: calc_woe(d, "x", "y"),
    "slope": lambda d, k: calculate_slope_numpy(d, "x"),
}


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("entry", ENTRIES.values(), ids=ENTRIES.keys())
@PROPERTY
@given(df=frames(), k=COUNTS)
def test_entry_returns_or_raises_and_a_failure_changes_nothing(entry, df, k):
    before = df.copy(deep=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            entry(df, k)
        except Exception:  # noqa: BLE001 - any ordinary error is an answer; a crash or hang is not
            pd.testing.assert_frame_equal(df, before)


# ---- memory layout -------------------------------------------------------------------------------------------

LAYOUTS = ["reversed", "every other row", "C block", "F block", "object view"]


@st.composite
def plain_frames(draw):
    """Frames most calls accept (a numeric or text score, a 0/1 target, a few missing values), so the layouts
    reach the native loops and not only the argument checks."""
    n = draw(st.integers(4, 30))
    rng = np.random.default_rng(draw(st.integers(0, 2**16)))
    kind = draw(st.sampled_from(["float", "int", "float32", "text"]))
    x = {"float": rng.normal(size=n), "int": rng.integers(-3, 4, n), "float32": rng.normal(size=n).astype("float32"),
         "text": rng.choice(["a", "b", "c"], n).astype(object)}[kind]
    if kind in ("float", "float32") and draw(st.booleans()):
        x[rng.random(n) < 0.1] = np.nan
    df = pd.DataFrame({"x": x, "y": rng.integers(0, 2, n), "z": rng.normal(size=n)})
    if draw(st.booleans()):
        df.index = rng.permutation(n)
    return df


def relayout(df, how):
    """The rows of `df` (reversed for the reversed layouts) in a frame that is a view of another memory layout."""
    if how == "reversed":
        return df.iloc[::-1]
    if how == "every other row":
        return df.iloc[np.repeat(np.arange(len(df)), 2)].iloc[::2]
    if how == "object view":
        return df.astype(object).iloc[::-1]
    # One 2-d array behind every column: in C order each column is strided, in Fortran order the rows are.
    block = df.to_numpy()
    block = np.ascontiguousarray(block) if how == "C block" else np.asfortranarray(block)
    return pd.DataFrame(block, index=df.index, columns=df.columns, copy=False)


def _halves(d):
    cut = (len(d) + 1) // 2
    return d.iloc[:cut], d.iloc[cut:]


def _features(d):
    return d.iloc[:, ::2]  # x and z, still a view


LGB = {"n_estimators": 5, "max_depth": 2, "early_stopping_rounds": 2, "num_threads": 1, "deterministic": True,
       "seed": 7, "verbose": -1, "min_child_samples": 1}


@functools.cache
def _mapping_table():
    rng = np.random.default_rng(3)
    ref = pd.DataFrame({"x": rng.normal(size=200), "z": rng.normal(size=200), "y": rng.integers(0, 2, 200)})
    conductor = gc.Grade_Conductor(ref, ["x", "z"], dep="y")
    conductor.fit(nbins=3)
    return conductor.get_mapping_table()


def _lr_summary(d):
    x, y = _features(d), _column(d, 1)
    return ld.get_lr_statsmodel_summary(ld.lr_model(x, y, None, None, None), x, y)


def _lgbm_scores(d):
    model = bd.lgbm_quick_train(d, d, ["x", "z"], "y", dict(LGB))
    return model.predict_proba(d[["x", "z"]])


def _stair_fit(d):
    binner = MonotoneWOEBinner(["x", "z"], "y", n_init_bins=4)
    binner.fit(d)
    return binner.iv_summary(), binner.apply_woe(d)


def _conductor(d, k):
    conductor = gc.Grade_Conductor(d, ["x", "z"], dep="y")
    conductor.fit(nbins=min(max(k, 2), 5))
    return conductor.get_mapping_table()


# Entry points of every module beyond ENTRIES (charts and report writers excepted: they draw what these read).
MORE_ENTRIES = {
    "calc_lift_apt": lambda d, k: sl.calc_lift_apt(_column(d, 1), _column(d, 0), 0.5, 2.0, 0.5),
    "score_unique_rate": lambda d, k: pl.score_unique_rate(d, _column(d, 0)),
    "cross_risk": lambda d, k: pl.cross_risk(d, ["x", "z"], "y", 3),
    "score correlation": lambda d, k: Model_Verdict_Desk(d, "y", ["x"], base_score="z").get_score_correlation(),
    "calculate_psi": lambda d, k: dg.calculate_psi(*_halves(d), "x", buckets=k, return_details=True),
    "calculate_psi by group": lambda d, k: dg.calculate_psi(*_halves(d), "x", group_by="y"),
    "within psi": lambda d, k: dg.calculate_within_psi(d, "y", "x", return_details=True),
    "multigroup psi": lambda d, k: dg.calculate_multigroup_psi_two_sets(*_halves(d), ["x", "z"], group_name="y",
                                                                          return_details=True),
    "proc_means": lambda d, k: sv.proc_means_by_grp(d, ["x", "z"], ["y"]),
    "distribution shift": lambda d, k: sv.get_distribution_shift(d, ["x", "z"], "y", 0),
    "var_corr_filter": lambda d, k: ts.var_corr_filter(d, ["x", "z", "y"], corr_cutpoint=0.1),
    "vif": lambda d, k: ts.CorrelationFilter(d, "y").calculate_vif(_features(d)),
    "lr statistics": lambda d, k: _lr_summary(d),
    "lgbm": lambda d, k: _lgbm_scores(d),
    "backward_lgbm": lambda d, k: pw.backward_lgbm(d, ["x", "z"], "y", dict(LGB), num_boost_round=5, min_vars=1,
                                                   ret_perf=False)[0],
    "split_df": lambda d, k: cd.CohortDivider(random_state=3).split_df(d, "y"),
    "undersample": lambda d, k: cd.StratifiedSampler(target_rate=0.5, random_state=1).balance(d, "y"),
    "SampleBalancer": lambda d, k: cd.SampleBalancer("random", random_state=0).fit_resample(_features(d),
                                                                                              _column(d, 1)),
    "hard cutoff": lambda d, k: dcl.HardCutoffInferrer("y", "x").infer(*_halves(d)),
    "parceling": lambda d, k: dcl.ParcelingInferrer("y", "x", n_parcels=3).infer(*_halves(d)),
    "density ratio": lambda d, k: ShiftTuner().estimate_density_ratio(*map(_features, _halves(d))),
    "get_woe_table": lambda d, k: gm.get_woe_table(d, "x", "y", nbins=3),
    "woe_transform": lambda d, k: gm.woe_transform(d, "x", "y", 3, oot_df=d),
    "MonotoneWOEBinner": lambda d, k: _stair_fit(d),
    "Grade_Conductor": _conductor,
    "mapped woe summary": lambda d, k: bp.get_mapped_woe_summary(d, _mapping_table(), "y"),
    "Tabulon proc_freq": lambda d, k: Tabulon(d).proc_freq("x"),
    "encrypt_dataframe": lambda d, k: TextEncryptor("k").encrypt_dataframe(d),
}

LAYOUT_ENTRIES = {**ENTRIES, **MORE_ENTRIES}

# Two calls per example, and some entries train models: fewer examples than above.
LAYOUT_PROPERTY = settings(PROPERTY, max_examples=12)


def _outcome(entry, df, k):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return True, entry(df, k)
        except Exception as e:  # noqa: BLE001 - the same error on both layouts is the same answer
            return False, type(e)


def assert_same(got, want, depth=0):
    """Equal results: frames, series and arrays value for value (NaN equal to NaN), containers item by item,
    other objects (a binning object, a model) attribute by attribute."""
    assert type(got) is type(want) and depth < 4
    if isinstance(got, pd.DataFrame):
        pd.testing.assert_frame_equal(got, want)
    elif isinstance(got, pd.Series):
        pd.testing.assert_series_equal(got, want)
    elif isinstance(got, pd.Index):
        pd.testing.assert_index_equal(got, want)
    elif isinstance(got, np.ndarray):
        np.testing.assert_array_equal(got, want)
    elif isinstance(got, dict):
        assert list(got) == list(want)
        for key in got:
            assert_same(got[key], want[key], depth + 1)
    elif isinstance(got, (list, tuple)):
        assert len(got) == len(want)
        for a, b in zip(got, want):
            assert_same(a, b, depth + 1)
    elif isinstance(got, (float, np.floating)):
        assert (math.isnan(got) and math.isnan(want)) or got == want
    elif hasattr(got, "__dict__") and not callable(got):
        assert_same(vars(got), vars(want), depth + 1)
    else:
        assert got == want


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("entry", LAYOUT_ENTRIES.values(), ids=LAYOUT_ENTRIES.keys())
@LAYOUT_PROPERTY
@given(df=st.one_of(frames(), plain_frames()), k=COUNTS, layout=st.sampled_from(LAYOUTS))
def test_a_view_gives_what_its_copy_gives(entry, df, k, layout):
    view = relayout(df, layout)
    copy = view.copy()
    got, want = _outcome(entry, view, k), _outcome(entry, copy, k)
    assert got[0] == want[0], (got, want)
    assert_same(got[1], want[1])
    pd.testing.assert_frame_equal(view, copy)  # whatever a call wrote, it wrote the same into both


# ASCII, Base64 signs, Latin-1, CJK, emoji and control characters.
TEXT = st.text(alphabet="abcXYZ0189+/-_= \n\x00\u00e9\u00ff\u4e2d\U0001f600", max_size=40)


@PROPERTY
@given(text=TEXT, token=TEXT)
def test_encryptor_round_trips_and_refuses_cleanly(text, token):
    enc = TextEncryptor("k\u00e9y")
    assert enc.decrypt(enc.encrypt(text)) == text
    try:
        out = enc.decrypt(token)
    except ValueError:
        return
    assert isinstance(out, str) and token.isascii()
