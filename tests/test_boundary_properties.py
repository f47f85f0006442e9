"""Property tests over the native entry points: small hostile frames (NaN, ±inf, huge and tiny values, duplicated
column names, odd dtypes and indexes, odd counts).  Every call returns or raises an ordinary Python exception, and
a call that fails leaves its input frame as it was."""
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

import Velmora.Eval.Perf_Ledger as pl  # noqa: E402
import Velmora.Eval.score_lens as sl  # noqa: E402
from Velmora.Core import Cut_Engine as ce  # noqa: E402
from Velmora.Core.Cipher_Veil import TextEncryptor  # noqa: E402
from Velmora.Core.Trend_Probe import calculate_slope_numpy  # noqa: E402
from Velmora.Core.utils import calc_woe  # noqa: E402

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
