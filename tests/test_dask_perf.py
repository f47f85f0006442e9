"""evaluate_performance, get_perf_summary and PerformanceEvaluator on dask
collections: the same summaries as on pandas, bit for bit, and the same
charts (both paths draw from the same counts per distinct score), whatever
the partitioning and the scheduler, with only merged counts brought to the
driver."""
import os
import warnings

import matplotlib.pyplot as plt
from matplotlib.colors import to_rgba
import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")

from Velmora.Core import Dask_Bridge  # noqa: E402
from Velmora.Eval import Perf_Ledger as pl  # noqa: E402
from Velmora.Eval import score_lens as sl  # noqa: E402
from dask_cases import CUTS, _split, graded_frame, scheduler, local_cluster  # noqa: E402,F401

pytestmark = [pytest.mark.filterwarnings("ignore:(?s).*distplot:UserWarning"),
              pytest.mark.filterwarnings("ignore:(?s).*FigureCanvasAgg is non-interactive:UserWarning")]

N = 2000


def _frame(seed=7):
    return graded_frame(N, seed)


@pytest.fixture
def shown(monkeypatch):
    """Figures as they stand when a driver shows them."""
    figs = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: figs.append(plt.gcf()))
    return figs


def _artists(fig):
    """Everything a panel draws, as plain data: lines, bars, titles."""
    out = []
    for ax in fig.axes:
        out.append(("title", ax.get_title()))
        for line in ax.get_lines():
            out.append((line.get_label(), np.asarray(line.get_xdata(), float).tolist(),
                        np.asarray(line.get_ydata(), float).tolist()))
        out.append(("bars", [(p.get_x(), p.get_height()) for p in ax.patches]))
    return out


def _gathered_small(df):
    """Every pass since reset_gathered brought counts, not rows: each pass's
    result is well below one column of the rows."""
    tasks, last, passes, most = Dask_Bridge.last_gathered()
    assert passes > 0
    assert most < 8 * len(df) / 3, f"a pass brought {most} bytes to the driver"


def _sets(df, ddf, both=False):
    mem = {"ins": {"y_true": df.y, "y_score": df.s}}
    lazy = {"ins": {"y_true": ddf.y, "y_score": ddf.s}}
    if both:
        half = N // 2
        late = ddf.map_partitions(lambda p: p[p.index >= half]) if ddf is not df else df
        mem["oot"] = {"y_true": df.y.iloc[half:], "y_score": df.s.iloc[half:]}
        lazy["oot"] = {"y_true": late.y, "y_score": late.s}
    return mem, lazy


_REFS = {}


def _reference(seed, both, **kw):
    """The pandas summary and figure of one case, computed once per process."""
    key = (seed, both, repr(sorted(kw.items())))
    if key not in _REFS:
        df = _frame(seed)
        figs = []
        real = plt.show
        plt.show = lambda *a, **k: figs.append(_artists(plt.gcf()))
        try:
            ref = sl.evaluate_performance(_sets(df, df, both)[0], **kw)
        finally:
            plt.show = real
        _REFS[key] = (ref, figs[0])
    return _REFS[key]


# ---------------------------------------------------------------- evaluate_performance

@pytest.mark.parametrize("cuts", CUTS.values(), ids=CUTS.keys())
def test_evaluate_performance_equals_pandas(cuts, scheduler, shown):
    df = _frame()
    ref, ref_fig = _reference(7, False)
    Dask_Bridge.reset_gathered()
    got = sl.evaluate_performance(_sets(df, _split(df, cuts))[1])
    pd.testing.assert_frame_equal(got, ref, check_exact=True)
    _gathered_small(df)
    assert _artists(shown[0]) == ref_fig
    assert plt.get_fignums() == []


def test_evaluate_performance_of_points_equals_pandas(shown):
    """A points score (negated, rising with risk): the dask figure is the
    pandas one, on the points' own scale."""
    df = _frame().assign(s=lambda d: -(450 + 300 * d.s))
    sl.evaluate_performance(_sets(df, df)[0])
    got = sl.evaluate_performance(_sets(df, _split(df, CUTS["degenerate"]))[1])
    assert _artists(shown[1]) == _artists(shown[0])
    density = next(ax for ax in shown[1].axes if ax.get_ylabel() == "Density")
    finite = df.s[np.isfinite(df.s) & np.isfinite(df.y)]
    assert density.get_xlim() == (finite.min(), finite.max())
    assert got["avgScore"].iloc[0] < -450


@pytest.mark.parametrize("kw", [
    {"gains_table": False},
    {"gains_table": False, "pct_bins": 7, "dist_bins": 13},
    {"pct_bin_edges": [-np.inf, 0.3, 0.45, 0.6, np.inf]},
    {"gains_table": False, "pct_bin_edges": ["-inf", 0.3, 0.45, 0.6, "inf"]},
    {"equal_freq": False, "pct_bins": 5},
], ids=["equid", "odd-bins", "edges-gains", "edges-pct", "equal-width"])
def test_evaluate_performance_options_equal_pandas(kw, shown, monkeypatch):
    """Two data sets (two figure rows), the degenerate partitioning, threads."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame(3)
    ref, ref_fig = _reference(3, True, **kw)
    with dask.config.set(scheduler="threads"):
        got = sl.evaluate_performance(_sets(df, _split(df, CUTS["degenerate"]), True)[1], **kw)
    pd.testing.assert_frame_equal(got, ref, check_exact=True)
    assert _artists(shown[0]) == ref_fig


def test_given_edges_that_leave_scored_rows_out_are_refused_on_dask(monkeypatch):
    """The dask road takes calc_fixed_pct's rule: its missing and infinite
    scores left out, its other scores all in a bin, else the same refusal
    before any figure."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame(3).dropna(subset=["y"])
    ddf = _split(df, CUTS["degenerate"])
    edges = [0.3, 0.45, 0.6]
    outside = int(((df.s <= 0.3) | (df.s > 0.6)).sum() - np.isinf(df.s).sum())
    with dask.config.set(scheduler="sync"):
        for gains_table in (True, False):
            with pytest.raises(ValueError, match=rf"^evaluate_performance: {outside} row\(s\) of column 'y_score' "
                                                 rf"fall outside the bin edges$"):
                sl.evaluate_performance({"d": {"y_true": ddf.y, "y_score": ddf.s}}, to_show=False,
                                        gains_table=gains_table, pct_bin_edges=edges)
        wide = [-np.inf, 0.3, 0.45, 0.6, np.inf]
        got = sl.evaluate_performance({"d": {"y_true": ddf.y, "y_score": ddf.s}}, to_show=False, pct_bin_edges=wide)
    info = sl.summarize_pct(sl.calc_fixed_pct(df.y, df.s, bin_edges=[-np.inf, 0.3, 0.45, 0.6, np.inf]))
    assert (got.loc[0, "Btm25%_TargetRate"], got.loc[0, "Top25%_TargetRate"]) == (info["pct_btm_avgTrue"],
                                                                                  info["pct_top_avgTrue"])
    assert plt.get_fignums() == []


def test_degenerate_sets_and_size_check(shown, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame()
    one = df.assign(y=0.0)
    nan = df.assign(s=np.nan)
    mem = {"a": {"y_true": df.y, "y_score": df.s}, "one": {"y_true": one.y, "y_score": one.s},
           "nan": {"y_true": nan.y, "y_score": nan.s}}
    lazy = {k: {c: dd.from_pandas(v[c], npartitions=3) for c in v} for k, v in mem.items()}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ref = sl.evaluate_performance(mem, gains_table=False)
        with dask.config.set(scheduler="sync"):
            got = sl.evaluate_performance(lazy, gains_table=False)
    pd.testing.assert_frame_equal(got, ref, check_exact=True)
    assert ref.iloc[1:, 1:].isna().all().all()
    # a data set of fewer than two rows: the empty summary, no figure
    tiny = dict(lazy, t={"y_true": dd.from_pandas(df.y.iloc[:1], npartitions=1),
                         "y_score": dd.from_pandas(df.s.iloc[:1], npartitions=1)})
    with dask.config.set(scheduler="sync"):
        assert sl.evaluate_performance(tiny).empty
    assert len(shown) == 2


def test_errors_come_before_any_figure_or_file(tmp_path, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame()
    out = tmp_path / "perf.png"
    bad = dd.from_pandas(df.assign(y=df.y.fillna(2.0)), npartitions=3)
    text = dd.from_pandas(df.assign(s=df.s.astype(str)), npartitions=3)
    cases = [
        ({"y_true": bad.y, "y_score": bad.s}, ValueError,
         r"^evaluate_performance: y_true must hold 1 \(bad\) and 0 \(good\), got 2.0$"),
        ({"y_true": df.y, "y_score": bad.s}, TypeError, "y_true must be a dask Series too"),
        ({"y_true": df.y.fillna(-1.0), "y_score": df.s}, ValueError,
         r"^evaluate_performance: y_true must hold 1 \(bad\) and 0 \(good\), got -1.0$"),
        ({"y_true": text.y, "y_score": text.s}, TypeError, "y_score"),
    ]
    keep = plt.figure()
    with dask.config.set(scheduler="sync"):
        for ds, err, msg in cases:
            with pytest.raises(err, match=msg):
                sl.evaluate_performance({"a": ds}, to_show=False, save_path=str(out))
    assert not out.exists()
    assert plt.get_fignums() == [keep.number]
    plt.close(keep)


@pytest.mark.parametrize("scale", ["probability", "points"])
def test_density_panel_from_counts_is_the_raw_score_picture(scale):
    """The density panel of the counts draws the bars of the raw scores'
    histogram exactly and their kernel density curves up to rounding, on the
    score's own scale."""
    df = _frame()
    ok = np.isfinite(df.y) & np.isfinite(df.s)
    y, s = df.y[ok].to_numpy(), df.s[ok].to_numpy()
    if scale == "points":
        s = -(450 + 300 * s)
    figs = []
    for draw in ("raw", "counts"):
        fig = plt.figure()
        if draw == "raw":
            sl.__dict__["__plot_single_kde_axes"](y, s, 20, fig.add_subplot(1, 4, 2), sl.fontdicts["sub"])
        else:
            plt.subplot(1, 4, 1)
            sl.__dict__["__evaluate_performance"](y, s, 1, 4, 0, 20, 10, sl.fontdicts["sub"])
        figs.append(fig)
    raw_ax = figs[0].axes[0]
    cnt_ax = next(ax for ax in figs[1].axes if ax.get_xlabel() == "Score")
    assert [(p.get_x(), p.get_width(), p.get_height()) for p in raw_ax.patches] == \
           [(p.get_x(), p.get_width(), p.get_height()) for p in cnt_ax.patches]
    raw_lines = {ln.get_label(): ln for ln in raw_ax.get_lines()}
    cnt_lines = {ln.get_label(): ln for ln in cnt_ax.get_lines()}
    assert list(raw_lines) == list(cnt_lines) == (["Neg KDE", "Pos KDE", "True", "Score"] if scale == "probability"
                                                  else ["Neg KDE", "Pos KDE", "Score"])
    assert cnt_ax.get_xlim() == raw_ax.get_xlim() == ((0, 1) if scale == "probability" else (s.min(), s.max()))
    for k in ("Neg KDE", "Pos KDE"):
        np.testing.assert_allclose(cnt_lines[k].get_xdata(), raw_lines[k].get_xdata(), rtol=1e-12)
        np.testing.assert_allclose(cnt_lines[k].get_ydata(), raw_lines[k].get_ydata(), rtol=1e-9, atol=1e-12)
        # drawn as seaborn draws a density curve
        c, r = cnt_lines[k], raw_lines[k]
        assert (to_rgba(c.get_color()), c.get_linewidth(), c.get_alpha(), c.get_zorder()) == \
               (to_rgba(r.get_color()), r.get_linewidth(), r.get_alpha(), r.get_zorder())
        assert c.sticky_edges.y == r.sticky_edges.y == [0, np.inf] and c.sticky_edges.x == r.sticky_edges.x == []
    assert cnt_ax.get_title() == raw_ax.get_title()
    plt.close("all")


def test_equal_frequency_table_ignores_row_order_of_ties():
    df = _frame().dropna()
    df = df[np.isfinite(df.s)]
    shuffled = df.sample(frac=1.0, random_state=1)
    for asc in (True, False):
        a = sl.calc_equid_pct(df.y, df.s, bins=10, ascending=asc)
        b = sl.calc_equid_pct(shuffled.y, shuffled.s, bins=10, ascending=asc)
        pd.testing.assert_frame_equal(a.drop(columns=["avg_score", "sum_score", "cumsum_score", "cumavg_score"]),
                                      b.drop(columns=["avg_score", "sum_score", "cumsum_score", "cumavg_score"]),
                                      check_exact=True)
    res = sl.evaluate_performance({"a": {"y_true": shuffled.y, "y_score": shuffled.s}}, gains_table=False,
                                  to_show=False)
    t = sl.calc_equid_pct(df.y, df.s, bins=10)
    assert res.loc[0, "Btm10%_TargetRate"] == t["avg_true"].iloc[0]
    assert res.loc[0, "Top10%_TargetRate"] == t["avg_true"].iloc[-1]


# ---------------------------------------------------------------- get_perf_summary, PerformanceEvaluator

@pytest.fixture(scope="module")
def build():
    """Three sets of one build (infinite scores made missing: the gains
    summary bins the score), a month column and a fitted LR on `x`."""
    from Velmora.Model import Logit_Desk
    df = _frame().replace([np.inf, -np.inf], np.nan)
    df["x"] = df.s.fillna(0.3) * 2 + np.random.default_rng(1).normal(size=N)
    df["m"] = np.where(np.arange(N) % 100 == 0, "2024-02", "2024-01")   # the small group is left out
    lr = Logit_Desk.LRMaster().fit(df.dropna(subset=["y"]), ["x"], "y")
    sets = [df.iloc[a:b].reset_index(drop=True) for a, b in ((0, 800), (800, 1200), (1200, N))]
    return sets, lr


def _lazy(sets):
    return [_split(f, [0, 1, 100, 100, 250]) for f in sets]


SUMMARY_CASES = {
    "score": {"scr_name": "s"},
    "model": {"model": "lr", "feature_cols": ["x"]},
    "model-groups": {"model": "lr", "feature_cols": ["x"], "oot_grp_name": "m", "min_data_size": 10},
}


@pytest.mark.parametrize("kw", SUMMARY_CASES.values(), ids=SUMMARY_CASES.keys())
def test_get_perf_summary_equals_pandas(kw, build, tmp_path, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    sets, lr = build
    kw = {k: (lr if v == "lr" else v) for k, v in kw.items()}
    ref = pl.get_perf_summary(*[f.copy() for f in sets], "y", display=False, **kw)
    lazy = _lazy(sets)
    Dask_Bridge.reset_gathered()
    fig, rpt = tmp_path / "perf.png", tmp_path / "perf.csv"
    with dask.config.set(scheduler="threads"):
        got = pl.get_perf_summary(*lazy, "y", display=False, fig_save_path=str(fig), rpt_save_path=str(rpt), **kw)
    pd.testing.assert_frame_equal(got, ref, check_exact=True)
    if "scr_name" in kw:        # scores on a grid: what comes back is far below the rows
        _gathered_small(pd.concat(sets))
    # the caller's dask frames are left as they were
    assert all("_mdl_scr" not in f.columns for f in lazy)
    assert os.listdir(tmp_path)


EVALUATOR_CASES = {
    "score-groups": ({"scr_name": "s"}, {"oot_grp_name": "m", "min_data_size": 10}),
    "model-benchmark": ({"model": "lr", "feature_cols": ["x"]}, {"benchmark_dataset": "ins"}),
    "two-targets": ({"scr_name": "s", "tgt_name": ["y", "y2"]}, {"gains_table": True}),
}


@pytest.mark.parametrize("init, kw", EVALUATOR_CASES.values(), ids=EVALUATOR_CASES.keys())
def test_performance_evaluator_equals_pandas(init, kw, build, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    sets, lr = build
    sets = [f.assign(y2=(f.x > 0.8).astype(float)) for f in sets]
    init = {k: (lr if v == "lr" else v) for k, v in init.items()}
    init.setdefault("tgt_name", "y")
    res = []
    with dask.config.set(scheduler="threads"):
        for frames in ([f.copy() for f in sets], _lazy(sets)):
            ev = pl.PerformanceEvaluator(**init)
            for name, f in zip(["ins", "oos", "oot"], frames):
                ev.add_dataset(name, f)
            res.append(ev.evaluate(display=False, **kw))
    pd.testing.assert_frame_equal(res[1], res[0], check_exact=True)


def test_on_a_local_cluster_of_two_processes(build, monkeypatch, local_cluster):
    """The evaluation pass's kernels travel to worker processes by pickle."""
    distributed = pytest.importorskip("distributed")
    monkeypatch.setenv("TQDM_DISABLE", "1")
    sets, lr = build
    df = _frame()
    with distributed.Client(local_cluster):
        got = sl.evaluate_performance(_sets(df, _split(df, CUTS["degenerate"]))[1], to_show=False)
        summary = pl.get_perf_summary(*_lazy(sets), "y", model=lr, feature_cols=["x"], display=False)
    pd.testing.assert_frame_equal(got, _reference(7, False)[0], check_exact=True)
    ref = pl.get_perf_summary(*[f.copy() for f in sets], "y", model=lr, feature_cols=["x"], display=False)
    pd.testing.assert_frame_equal(summary, ref, check_exact=True)


CLUSTER_EVALUATOR_CASES = {
    # every group and target in one batch, the model's scores held per group
    "model-two-targets-groups": ({"model": "lr", "feature_cols": ["x"], "tgt_name": ["y", "y2"]},
                                 {"oot_grp_name": "m", "min_data_size": 10}, "all"),
    # the gains table inside the figure: the groups one after another
    "score-groups-gains": ({"scr_name": "s"}, {"oot_grp_name": "m", "min_data_size": 10, "gains_table": True}, "all"),
    # a pandas data set among the dask ones: each target in its own batch
    "mixed-two-targets": ({"scr_name": "s", "tgt_name": ["y", "y2"]},
                          {"oot_grp_name": "m", "min_data_size": 10}, "oot"),
}


@pytest.mark.parametrize("init, kw, lazy", CLUSTER_EVALUATOR_CASES.values(), ids=CLUSTER_EVALUATOR_CASES.keys())
def test_performance_evaluator_by_group_on_a_local_cluster(init, kw, lazy, build, monkeypatch, local_cluster):
    distributed = pytest.importorskip("distributed")
    monkeypatch.setenv("TQDM_DISABLE", "1")
    sets, lr = build
    sets = [f.assign(y2=(f.x > 0.8).astype(float)) for f in sets]
    init = {k: (lr if v == "lr" else v) for k, v in init.items()}
    init.setdefault("tgt_name", "y")
    names = ["ins", "oos", "oot"]
    lazy_sets = [d if lazy in ("all", n) else f.copy() for n, f, d in zip(names, sets, _lazy(sets))]

    def run(frames):
        ev = pl.PerformanceEvaluator(**init)
        for name, f in zip(names, frames):
            ev.add_dataset(name, f)
        return ev.evaluate(display=False, **kw)

    want = run([f.copy() for f in sets])
    with distributed.Client(local_cluster):
        got = run(lazy_sets)
    assert len(want) >= 3
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    assert all("_mdl_scr" not in f.columns for f in lazy_sets)
