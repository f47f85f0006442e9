"""Column kinds that reached a library's words in the calls beside the kinds table's, and the texts of refusals.

Each kind is compared with the plain column of the same values (int64, float64 or object): the call's result
must be that column's, or the refusal must be ours, naming the call the user made and the argument.
"""
import decimal
import sys
import warnings

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from Velmora.Core import Cut_Engine as CE
from Velmora.Eval import Perf_Ledger as PL
from Velmora.Eval import score_lens as SL
from Velmora.Feature import Drift_Gauge as DG
from Velmora.Feature import Spread_View as SV
from Velmora.Feature import Trait_Scout as TS
from Velmora.Sample import Cohort_Divider as CD
from Velmora.WOE import Grade_Conductor as GC
from Velmora.WOE import Grade_Mapper as GM

PANDAS3 = pd.__version__ >= "3"
N = 240


def _frame():
    rng = np.random.default_rng(7)
    y = np.r_[np.ones(20, dtype="int64"), np.zeros(N - 20, dtype="int64")]
    rng.shuffle(y)
    return pd.DataFrame({
        "y": y,
        "s": rng.integers(300, 340, N),
        "g": np.where(np.arange(N) % 3 == 0, "a", "b"),
        "f": pd.Series([True, False, None, False] * (N // 4), dtype=object),
    })


FRAME = _frame()


def _with(col, values):
    d = FRAME.copy()
    d[col] = values
    return d


def _decimal(v):
    return pd.Series([decimal.Decimal(int(x)) for x in v]).astype(pd.ArrowDtype(pa.decimal128(12, 2)))


def _dictionary(v):
    return pd.Series(v, dtype=object).astype(pd.ArrowDtype(pa.dictionary(pa.int32(), pa.string())))


def _view(v):
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.array(list(v), type=pa.string_view())))


def _with_missing(v):
    s = pd.Series(v, dtype=object)
    s.iloc[::7] = None
    return s


def _fitted_conductor(d):
    g = GC.Grade_Conductor(d, ["s", "f"], "y")
    g.fit(nbins=4)
    return g.get_mapping_table()


def _means(d):
    return SV.proc_means(d, ["s"], ["g"]).group_means()


def _calls():
    """(call, column, make the kind from the plain values, make the plain column, run(frame))."""
    gains = lambda d: PL.get_gains_table(d, "y", score="s", nbins=5)  # noqa: E731
    return [
        ("get_gains_table", "s", lambda v: v.astype("category"), lambda v: v, gains),
        ("get_gains_table", "s", _decimal, lambda v: v.astype("float64"), gains),
        ("get_gains_table withSummary", "s", lambda v: v.astype("category"), lambda v: v,
         lambda d: PL.get_gains_table(d, "y", score="s", nbins=5, withSummary=True)),
        ("calculate_psi", "s", _decimal, lambda v: v.astype("float64"),
         lambda d: DG.calculate_psi(d.iloc[:120], d.iloc[120:], "s", buckets=4, return_details=True)),
        ("get_woe_table", "s", lambda v: v.astype("category"), lambda v: v,
         lambda d: GM.get_woe_table(d, "s", "y", nbins=4)),
        ("cre_pvt", "g", lambda v: _dictionary(_with_missing(v)), _with_missing, lambda d: CE.cre_pvt(d, "g", "y")),
        ("cre_pvt", "g", _view, lambda v: v, lambda d: CE.cre_pvt(d, "g", "y")),
        # An object column of bools and missing values is the float 0/1 column with NaN.
        ("woe_transform", "f", lambda v: v, lambda v: v.astype("float64"),
         lambda d: GM.woe_transform(d, "f", "y", 3, include_missing=True)),
        ("run_binning", "f", lambda v: v, lambda v: v.astype("float64"), lambda d: CE.run_binning(d, "f", nbins=3)),
        ("Binning.run", "f", lambda v: v, lambda v: v.astype("float64"),
         lambda d: CE.Binning(d, "f", "y", nbins=3).run().get_result()),
        ("Grade_Conductor.fit", "f", lambda v: v, lambda v: v.astype("float64"), _fitted_conductor),
        ("get_gains_table_by_cust_metrics", "s", lambda v: v.astype("category"), lambda v: v,
         lambda d: PL.get_gains_table_by_cust_metrics(d, "y", score="s", nbins=5, eval_metrics=["y"],
                                                      withSummary=True)),
        ("calc_equid_pct", "s", lambda v: v.astype("category"), lambda v: v,
         lambda d: SL.calc_equid_pct(d["y"], d["s"], bins=4)),
        # A narrow float target is counted in float64.
        ("Grade_Conductor.fit", "y", lambda v: v.astype("float32"), lambda v: v.astype("float64"), _fitted_conductor),
        ("Grade_Conductor.fit", "y", lambda v: v.astype("Float32"), lambda v: v.astype("Float64"), _fitted_conductor),
        ("get_overall_woe_table", "y", lambda v: v.astype("float32"), lambda v: v.astype("float64"),
         lambda d: GC.get_overall_woe_table(_CONDUCTOR, d)),
        ("get_gains_table withSummary", "y", lambda v: v.astype("float32"), lambda v: v.astype("float64"),
         lambda d: PL.get_gains_table(d, "y", score="s", nbins=5, withSummary=True)),
    ]


_CONDUCTOR = GC.Grade_Conductor(FRAME, ["s"], "y")
_CONDUCTOR.fit(nbins=4)


def _same(a, b, col):
    """Equal results; a frame the call returns with the caller's column keeps that column as given."""
    if isinstance(a, tuple):
        assert isinstance(b, tuple) and len(a) == len(b)
        for x, z in zip(a, b):
            _same(x, z, col)
    elif isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a.drop(columns=[col], errors="ignore"), b.drop(columns=[col], errors="ignore"))
    elif isinstance(a, pd.Series):
        pd.testing.assert_series_equal(a, b)
    elif isinstance(a, dict):
        assert a.keys() == b.keys()
        for k in a:
            _same(a[k], b[k], col)
    else:
        np.testing.assert_equal(a, b)


@pytest.mark.parametrize("case", _calls(), ids=lambda c: f"{c[0]}-{c[1]}")
def test_kind_gives_the_plain_columns_result(case):
    _, col, kind, plain, run = case
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        got = run(_with(col, kind(FRAME[col])))
        want = run(_with(col, plain(FRAME[col])))
    _same(got, want, col)


def test_grouped_woe_table_of_an_all_missing_group():
    d = _with("g", pd.Series([None] * N, dtype=object))
    with pytest.raises(ValueError, match=r"^get_woe_table: grp_name .g. holds no group value"):
        GM.get_woe_table(d, "s", "y", grp_name="g")


@pytest.mark.skipif(not PANDAS3, reason="pandas 2.3 groups such text since 0.2.3")
def test_proc_means_keeps_groups_of_text_that_is_not_valid_utf8():
    d = _with("g", pd.Series(np.where(np.arange(N) % 3 == 0, "a\udc80", "a\udc81"), dtype=object))
    got = _means(d)
    assert [k[0] for k in got.index] == ["a\udc80", "a\udc81"]
    plain = _means(_with("g", np.where(np.arange(N) % 3 == 0, "a0", "a1")))
    np.testing.assert_array_equal(got.to_numpy(), plain.to_numpy())


SCORE_CALLS = {
    "calc_roc": lambda y, s: SL.calc_roc(y, s),
    "calc_pr": lambda y, s: SL.calc_pr(y, s),
    "calc_equid_pct": lambda y, s: SL.calc_equid_pct(y, s),
    "calc_fixed_pct": lambda y, s: SL.calc_fixed_pct(y, s),
    "calc_equid_dist": lambda y, s: SL.calc_equid_dist(y, s),
    "calc_lift_apt": lambda y, s: SL.calc_lift_apt(y, s, 1.0, 2.0, 0.5),
}


@pytest.mark.parametrize("call", sorted(SCORE_CALLS))
@pytest.mark.parametrize("score", ["category of text", "Decimal sNaN"])
def test_score_kinds_refused_by_name(call, score):
    s = FRAME["g"].astype("category") if score == "category of text" else \
        pd.Series([decimal.Decimal("sNaN")] + [decimal.Decimal(int(v)) for v in FRAME["s"][1:]], dtype=object)
    want = (TypeError, r"y_score must be numeric, got dtype category") if score == "category of text" else \
        (ValueError, r"y_score holds Decimal\('sNaN'\), a signalling NaN")
    # The score rule's refusals name the argument, as every other score refusal of these calls does.
    with pytest.raises(want[0], match=f"^{want[1]}"):
        SCORE_CALLS[call](FRAME["y"], s)


def _master():
    d = FRAME.copy()
    d["split"] = [1] * 200 + [2] * 40
    d["y"] = d["y"].astype("float64")
    d.loc[5, "y"] = np.nan
    return d


REFUSALS = [
    ("get_woe_table chi2_config", lambda: GM.get_woe_table(FRAME, "s", "y", chi2_config={"bins": 10}),
     TypeError, r"^get_woe_table: chi2_config must be a pair \(initial equal-frequency bins, p-value\)"),
    ("woe_transform chi2_config", lambda: GM.woe_transform(FRAME, "s", "y", 3, chi2_config=(10, 0.9, 1)),
     TypeError, r"^woe_transform: chi2_config must be a pair"),
    ("Grade_Conductor.fit chi2_config", lambda: GC.Grade_Conductor(FRAME, ["s"], "y").fit(chi2_config=0.95),
     TypeError, r"^Grade_Conductor\.fit: chi2_config must be a pair"),
    ("select_sample_seed missing label", lambda: CD.select_sample_seed(_master(), "split", "s", "y", seed_range=(1, 2)),
     ValueError, r"^select_sample_seed: target column 'y' must hold 1 \(bad\) and 0 \(good\), got nan"),
    ("comparison_performance 2-D score",
     lambda: SL.comparison_performance({"d": {"y_true": FRAME["y"], "y_score_dict": {
         "m": np.c_[FRAME["s"], FRAME["s"]]}}}, to_show=False),
     ValueError, r"^comparison_performance: y_score_dict\['m'\] must be one-dimensional"),
]
# A missing bool is a missing number, whichever bool dtype holds it.
for _dt in ("bool[pyarrow]", "boolean"):
    REFUSALS.append((f"calculate_vif {_dt} with a missing value",
                     (lambda dt: lambda: TS.CorrelationFilter.calculate_vif(pd.DataFrame({
                         "a": pd.Series([True, False, None, True, False, True], dtype=dt),
                         "b": [1.0, 2.0, 3.0, 5.0, 4.0, 7.0]})))(_dt),
                     ValueError, r"^calculate_vif: column 'a' holds NaN in 1 row\(s\)"))


@pytest.mark.parametrize("case", REFUSALS, ids=lambda c: c[0])
def test_refusal_names_the_call_and_argument(case):
    _, call, error, text = case
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(error, match=text):
            call()


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-q"]))


@pytest.mark.skipif(not hasattr(pa, "string_view"), reason="pyarrow without string_view")
def test_a_frame_holding_string_view_text_is_read_as_its_text_and_gets_what_the_call_writes():
    # pandas 3 neither sorts, takes nor filters such a column: every call reads the frame with it as text, and
    # what the call writes into the frame it was given reaches the caller's frame, which keeps its own column.
    rng = np.random.default_rng(3)
    plain = pd.DataFrame({"s": rng.normal(600, 50, 200).round(1), "y": rng.integers(0, 2, 200),
                          "g": rng.choice(["A", "B"], 200)})
    held = plain.assign(g=_view(plain["g"]))
    want, got = (PL.get_gains_table(f, "y", 5, score="s", grp_name="g") for f in (plain.copy(), held))
    pd.testing.assert_frame_equal(got, want)
    want, got = (PL.get_gains_table(f, "y", 5, score="s") for f in (plain, held))
    pd.testing.assert_frame_equal(got, want)
    assert list(held.columns) == ["s", "y", "g", "_bin_num", "_bin_range"]
    pd.testing.assert_frame_equal(held[["_bin_num", "_bin_range"]], plain[["_bin_num", "_bin_range"]])
    assert str(held["g"].dtype) == "string_view[pyarrow]" and held["g"].tolist() == plain["g"].tolist()
    # a failing call leaves it as it was
    before = held.drop(columns="g")
    with pytest.raises(ValueError):
        PL.get_gains_table(held, "y", [700, 600], score="s")
    pd.testing.assert_frame_equal(held.drop(columns="g"), before)
    # a second call rewrites the bin columns the first wrote
    PL.get_gains_table(held, "y", [0, 600, 1000], score="s")
    assert held["_bin_num"].nunique() == 2
