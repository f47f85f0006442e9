"""The score tables' figures against a plain numpy reference.

The reference below counts the tables from their documented rules alone:
the rows with a finite score are held (a missing target counts in its bin's
rows, not in `n`), equal-width bins start at a power of ten at or below the
lowest score, equal-frequency bins cut the rows in score order (a run of tied
scores a boundary cuts shared pro rata, in exact fractions here), fixed bins
are right-closed; `lift` divides by the mean of the labelled targets and
`gain` by their sum; a lift cut-off is the deepest one whose cumulative lift
reaches the target, decided in exact rationals with the target as the decimal
it is written as.  Generated scores (a fixed seed, a small budget) hold ties,
zeros of both signs, subnormals, the neighbours of +-10**k and of the largest
double, huge ranges, one row, non-finite scores and missing labels; each call
is compared with the reference on pandas and on dask."""
import math
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

from Velmora.Eval import score_lens as sl

BIG = np.finfo(float).max
TINY = 5e-324


# ---------------------------------------------------------------- reference


def _held(y, s):
    y = np.asarray(y, dtype=float)
    s = np.asarray(s, dtype=float)
    keep = np.isfinite(s)
    return y[keep], s[keep]


def _pow10_at_least(x):
    """10 ** k for k = ceil(log10(x)), or k + 1 where log10 rounded x down to k."""
    k = np.ceil(np.log10(x))
    with np.errstate(over="ignore"):
        p = 10 ** k
        return p if p >= x else 10 ** (k + 1)


def dist_reference(y, s, bins):
    """(labels, per-bin figures) of the equal-width table, or None for a
    range the rule refuses."""
    y, s = _held(y, s)
    lo, hi = s.min(), s.max()
    first = -_pow10_at_least(-lo) if lo < 0 else 0.0
    last = _pow10_at_least(hi) if hi > 0 else 0.0
    if first == last:
        last = 1.0
    if not (np.isfinite(first) and np.isfinite(last)):
        return None
    with np.errstate(over="ignore"):
        wide = not np.isfinite(last - first)
    a, b = (first / 2, last / 2) if wide else (first, last)
    step = (b - a) / bins
    if step == 0:
        return None
    edges = np.arange(a, b, step) * (2.0 if wide else 1.0)
    edges = np.concatenate([edges[:1], edges[1:][edges[1:] < last]])
    if np.any(np.diff(edges) <= 0):
        return None
    labels = list(edges[1:]) + [last]
    at = np.searchsorted(edges, s, side="right") - 1
    assert (at >= 0).all()
    return labels, _figures(y, s, [np.flatnonzero(at == b) for b in range(len(edges))], len(s), lift_gain=False)


def _figures(y, s, members, size, lift_gain=True, exact=None):
    """The table's figures of bins given by their rows (`members`), or by
    exact cumulative (labelled, bads) pairs at their ends (`exact`)."""
    lab = ~np.isnan(y)
    L, B = int(lab.sum()), int(np.nansum(y))
    rows = []
    run_n = run_t = Fraction(0)
    for k, m in enumerate(members):
        if exact is None:
            n, t = Fraction(int(lab[m].sum())), Fraction(int(np.nansum(y[m])))
            run_n, run_t = run_n + n, run_t + t
        else:
            (n0, t0), (n1, t1) = exact[k]
            n, t, run_n, run_t = n1 - n0, t1 - t0, n1, t1
        r = {"n": n, "sum_true": t, "cumsum_n": run_n, "cumsum_true": run_t,
             "proportion": n / size, "cumsum_proportion": run_n / size,
             "avg_true": t / n if n else math.nan, "cumavg_true": run_t / run_n if run_n else math.nan,
             "min_score": s[m].min() if len(m) else math.nan, "max_score": s[m].max() if len(m) else math.nan}
        if lift_gain:
            r["lift"] = (r["cumavg_true"] / Fraction(B, L)) if run_n and B else math.nan
            r["gain"] = run_t / B if B else math.nan
        rows.append(r)
    return rows


def _runs_cum(values, y):
    """Exact cumulative (labelled, bads) at position p of rows in score order,
    a run of ties that p cuts shared pro rata."""
    lab = ~np.isnan(y)
    cl = np.concatenate([[0], np.cumsum(lab)])
    cb = np.concatenate([[0], np.cumsum(np.where(lab, y, 0.0))]).astype(np.int64)
    n = len(values)

    def at(p):
        if p in (0, n) or values[p - 1] != values[p]:
            return Fraction(int(cl[p])), Fraction(int(cb[p]))
        v = values[p]
        rs = p - 1
        while rs > 0 and values[rs - 1] == v:
            rs -= 1
        re = p + 1
        while re < n and values[re] == v:
            re += 1
        share = Fraction(p - rs, re - rs)
        return (cl[rs] + share * int(cl[re] - cl[rs]), cb[rs] + share * int(cb[re] - cb[rs]))

    return at


def pct_reference(y, s, bins, ascending=True):
    """(labels, per-bin figures) of the equal-frequency table."""
    y, s = _held(y, s)
    order = np.argsort(s, kind="stable")
    if not ascending:
        order = order[::-1]
    v, t = s[order], y[order]
    size = len(v)
    binsize = size // bins
    at = _runs_cum(v, t)
    bounds = [(bins - 1, 0, size)] if binsize == 0 else [
        (b, b * binsize, size if b == bins - 1 else (b + 1) * binsize) for b in range(bins)]
    labels, members, exact = [], [], []
    for b, lo, hi in bounds:
        if hi > lo:
            labels.append(100.0 * (b + 1) / bins)
            members.append(np.arange(lo, hi))
            exact.append((at(lo), at(hi)))
    return labels, _figures(t, v, members, size, exact=exact)


def fixed_reference(y, s, edges):
    y, s = _held(y, s)
    e = np.sort(np.asarray(edges, dtype=float))
    at = np.searchsorted(e, s, side="left") - 1
    nb = len(e) - 1
    return [100.0 * (i + 1) / nb for i in range(nb)], _figures(y, s, [np.flatnonzero(at == i) for i in range(nb)], len(s))


def _decimal(x):
    return Fraction(repr(float(x)))


def lift_bins(size, init):
    """The bins the lift table cuts `size` rows into, asked for `init` (at
    least 200, one per target lift of the caller's range): one per row with
    fewer rows, and no last bin holding two bins' worth of rows."""
    if size < init:
        return max(size, 1)
    per = size // init
    return size // per if size - init * per >= per else init


def lift_reference(y, s, start, stop, step, score_ascending=True):
    """[(target, cumsum_n, cumsum_true)] of the lift cut-off table."""
    _, held = _held(y, s)
    rising = start < 1
    lo, hi = (_decimal(start), Fraction(1)) if rising else (Fraction(1), _decimal(stop))
    d = _decimal(step)
    targets = [lo + j * d for j in range(int((hi - lo) / d) + 1)]
    ascending = score_ascending == rising
    bins = lift_bins(len(held), max(200, int((stop - start + step) / step)))
    _, rows = pct_reference(y, s, bins, ascending)
    yy = np.asarray(y, dtype=float)[np.isfinite(np.asarray(s, dtype=float))]
    L, B = int((~np.isnan(yy)).sum()), int(np.nansum(yy))
    out = []
    for t in targets:
        chosen = None
        for r in rows:
            if not r["cumsum_n"] or not B:
                continue
            lift = r["cumsum_true"] * L / (r["cumsum_n"] * B)
            if (lift <= t) if rising else (lift >= t):
                chosen = r
        if chosen is not None:
            out.append((float(t), chosen["cumsum_n"], chosen["cumsum_true"]))
    return out[::-1] if not rising else out


# ---------------------------------------------------------------- comparisons

COLS = ["n", "sum_true", "cumsum_n", "cumsum_true", "proportion", "cumsum_proportion", "avg_true",
        "cumavg_true", "min_score", "max_score"]


def _close(got, want, what):
    got = np.asarray(got, dtype=float)
    want = np.asarray([float(w) for w in want], dtype=float)
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=0, equal_nan=True, err_msg=what)


def _check_rows(t, rows, cols, what):
    assert len(t) == len(rows), what
    for c in cols:
        _close(t[c], [r[c] for r in rows], f"{what}: {c}")


# Each checker calls with the columns as handed over (a, b) and counts the
# reference from the plain arrays (y, s).


def check_dist(call, a, b, bins, kind, y, s):
    ref = dist_reference(y, s, bins)
    if ref is None:
        with pytest.raises(ValueError, match="y_score"):
            call(a, b, bins=bins)
        return
    labels, rows = ref
    t = call(a, b, bins=bins)
    assert list(t["thresholds"].cat.categories) == labels, kind
    _check_rows(t, rows, COLS, f"{kind}: calc_equid_dist bins={bins}")


def check_pct(call, a, b, bins, ascending, kind, y, s):
    labels, rows = pct_reference(y, s, bins, ascending)
    t = call(a, b, bins=bins, ascending=ascending)
    assert list(t["thresholds"]) == labels, kind
    _check_rows(t, rows, COLS + ["lift", "gain"], f"{kind}: calc_equid_pct bins={bins} ascending={ascending}")


def check_fixed(call, a, b, edges, kind, y, s):
    labels, rows = fixed_reference(y, s, [float(e) for e in edges])
    t = call(a, b, bin_edges=edges)
    assert list(t["thresholds"]) == labels, kind
    _check_rows(t, rows, COLS + ["lift", "gain"], f"{kind}: calc_fixed_pct")


def check_lift(call, a, b, start, stop, step, score_ascending, kind, y, s):
    want = lift_reference(y, s, start, stop, step, score_ascending)
    t = call(a, b, start, stop, step, score_ascending=score_ascending)
    what = f"{kind}: calc_lift_apt({start}, {stop}, {step}, {score_ascending})"
    assert len(t) == len(want), what
    assert list(t["lift"]) == [w[0] for w in want], what
    _close(t["cumsum_n"], [w[1] for w in want], what)
    _close(t["cumsum_true"], [w[2] for w in want], what)


# ---------------------------------------------------------------- generated cases


def _scores(rng, kind, n):
    if kind == "ties":
        return rng.integers(0, 4, n).astype(float)
    if kind == "zeros":
        return rng.choice([0.0, -0.0, 0.0, 1.0], n)
    if kind == "constant zero":
        return rng.choice([0.0, -0.0], n)
    if kind == "subnormal":
        return rng.integers(0, 6, n) * TINY
    if kind == "pow10":
        k = int(rng.integers(-20, 300))
        p = 10.0 ** k
        return rng.choice([np.nextafter(-p, -np.inf), -p, np.nextafter(p, np.inf), p, np.nextafter(p, 0), p / 3], n)
    if kind == "largest":
        return rng.choice([BIG, np.nextafter(BIG, 0), -BIG, 1.0, 0.0], n)
    if kind == "huge":
        return rng.uniform(-1, 1, n) * 10.0 ** float(rng.integers(200, 306))
    return np.round(rng.normal(size=n), 2)


KINDS = ["ties", "zeros", "constant zero", "subnormal", "pow10", "largest", "huge", "normal"]


def _case(seed):
    rng = np.random.default_rng(seed)
    kind = KINDS[seed % len(KINDS)]
    n = 1 if seed % 11 == 3 else int(rng.integers(2, 60))
    s = _scores(rng, kind, n)
    y = (rng.random(n) < 0.3).astype(float)
    if seed % 3 == 0 and n > 1:
        s[rng.random(n) < 0.1] = rng.choice([np.nan, np.inf, -np.inf])
    if seed % 2 == 0:
        y[rng.random(n) < 0.15] = np.nan
    if not np.isfinite(s).any():
        s[0] = 0.5
    return kind, y, s


CASES = [_case(seed) for seed in range(48)]


@pytest.fixture(params=["pandas", "dask"])
def road(request):
    """How the generated columns are handed over, and how many cases are run."""
    if request.param == "pandas":
        return (lambda y, s: (pd.Series(y), pd.Series(s))), len(CASES)
    dask = pytest.importorskip("dask")
    dd = pytest.importorskip("dask.dataframe")
    cfg = dask.config.set(scheduler="synchronous")
    request.addfinalizer(lambda: cfg.__exit__(None, None, None))
    return (lambda y, s: (dd.from_pandas(pd.Series(y), npartitions=3),
                          dd.from_pandas(pd.Series(s), npartitions=3))), len(CASES) // 4


def test_tables_match_the_reference(road):
    """Every table's figures on the generated scores (dask: every 4th case)."""
    wrap, budget = road
    for i, (kind, y, s) in enumerate(CASES[:: len(CASES) // budget]):
        a, b = wrap(y, s)
        bins = (1, 3, 10, 29, 200)[i % 5]
        check_dist(sl.calc_equid_dist, a, b, bins, kind, y, s)
        for asc in (True, False):
            check_pct(sl.calc_equid_pct, a, b, bins, asc, kind, y, s)
        held = np.unique(s[np.isfinite(s)])
        inner = [held[len(held) // 3], held[2 * len(held) // 3]] if len(held) > 2 else []
        check_fixed(sl.calc_fixed_pct, a, b, ["-inf", *inner, "inf"], kind, y, s)
        for args in ((1, 3, 0.1, True), (0.5, 0.9, 0.05, True), (1, 2.5, 0.25, False)):
            check_lift(sl.calc_lift_apt, a, b, *args, kind, y, s)


# ---------------------------------------------------------------- the rows a float comparison decided


def _ranked(n, bads):
    """n rows scored n .. 1 (a risk score, highest first) with bads at the given places."""
    y = np.zeros(n)
    y[list(bads)] = 1
    return y, np.arange(n, 0, -1, dtype=float)


@pytest.mark.parametrize("rows, args, target, cumsum_n", [
    # The top 40 of 400 rows hold a lift of exactly 2.5 (1 + 15 steps of 0.1).
    (_ranked(400, [0, 1, *range(32, 40), *range(45, 400, 12)]), (1, 3, 0.1), 2.5, 40),
    # 3 bads in the top 5 of 30 rows with 6: a lift of 0.6 / 0.2, exactly 3.
    (_ranked(30, [0, 1, 2, 10, 20, 29]), (1, 4, 0.5), 3.0, 5),
], ids=["lift 2.5 by steps of 0.1", "lift 3 from 0.6 / 0.2"])
def test_lift_cutoff_reaches_a_target_met_exactly(rows, args, target, cumsum_n):
    y, s = rows
    t = sl.calc_lift_apt(y, s, *args)
    assert t.loc[t["lift"] == target, "cumsum_n"].tolist() == [cumsum_n]
    check_lift(sl.calc_lift_apt, y, s, *args, True, "ranked", y, s)


@pytest.mark.parametrize("n", [399, 599, 20_099])
def test_lift_cutoffs_of_every_size_are_the_deepest_reaching(n):
    """No last bin of the rest: on 399 rows the lifts 1.1, 1.2 and 1.3 each
    get their own cut-off (all three were row 199 of a 200-bin table)."""
    rng = np.random.default_rng(n)
    y = (rng.random(n) < np.linspace(0.6, 0.05, n)).astype(float)
    s = np.arange(n, 0, -1, dtype=float)
    t = sl.calc_lift_apt(y, s, 1, 1.3, 0.1)
    assert t["cumsum_n"].nunique() == len(t) == 4
    check_lift(sl.calc_lift_apt, y, s, 1, 1.3, 0.1, True, "graded", y, s)


@pytest.mark.parametrize("road", ["pandas", "dask"])
def test_missing_labels_lift_over_the_labelled_rows(road):
    rng = np.random.default_rng(11)
    n = 300
    s = np.round(rng.normal(size=n), 1)
    y = (rng.random(n) < 1 / (1 + np.exp(-2 * s))).astype(float)
    y[::7] = np.nan
    a, b = (pd.Series(y), pd.Series(s))
    if road == "dask":
        dask = pytest.importorskip("dask")
        dd = pytest.importorskip("dask.dataframe")
        cfg = dask.config.set(scheduler="synchronous")
        cfg.__enter__()
        a, b = dd.from_pandas(a, npartitions=3), dd.from_pandas(b, npartitions=3)
    try:
        pct = sl.calc_equid_pct(a, b, bins=10)
        assert pct["gain"].iloc[-1] == 1.0
        np.testing.assert_allclose(pct["lift"], pct["cumavg_true"] / np.nanmean(y), rtol=1e-15)
        # Fixed edges bin the labelled rows as they bin them alone.
        edges = ["-inf", -0.5, 0, 0.5, "inf"]
        got = sl.calc_fixed_pct(a, b, bin_edges=edges)
        want = sl.calc_fixed_pct(y[~np.isnan(y)], s[~np.isnan(y)], bin_edges=edges)
        for c in ["n", "sum_true", "cumsum_true", "cumavg_true", "lift", "gain"]:
            np.testing.assert_array_equal(got[c].to_numpy(float), want[c].to_numpy(float), err_msg=c)
        lifts = sl.calc_lift_apt(a, b, 1, 2, 0.1)
        assert len(lifts) > 1
        check_lift(sl.calc_lift_apt, a, b, 1, 2, 0.1, True, "missing labels", y, s)
    finally:
        if road == "dask":
            cfg.__exit__(None, None, None)


_P = np.nextafter
DIST_EDGES = {
    "just below -10": [_P(-10.0, -np.inf), -5, 0, 1, 2, 3, 4, 5],
    "just below -1e300": [_P(-1e300, -np.inf), -1, 0, 1, 2, 3, 4, 5],
    "just above 10": [_P(10.0, np.inf), 0, 1, 2, 3, 4, 5, 6],
    "just above 1e300": [_P(1e300, np.inf), -1, 0, 1, 2, 3, 4, 5],
    "constant zero": [0.0] * 8,
    "constant -0.0": [-0.0] * 8,
    "int zeros": np.zeros(8, dtype=int),
    "all False": np.zeros(8, dtype=bool),
    "29 bins on 21 scores": np.linspace(11, 100, 21),
}


@pytest.mark.parametrize("road", ["pandas", "dask"])
@pytest.mark.parametrize("case", DIST_EDGES, ids=DIST_EDGES.keys())
def test_equal_width_bins_hold_every_finite_score(case, road):
    s = np.asarray(DIST_EDGES[case])
    y = np.arange(len(s)) % 2
    bins = 29 if case.startswith("29") else 10
    a, b = pd.Series(y), pd.Series(s)
    if road == "dask":
        dd = pytest.importorskip("dask.dataframe")
        a, b = dd.from_pandas(a, npartitions=2), dd.from_pandas(b, npartitions=2)
    t = sl.calc_equid_dist(a, b, bins=bins)
    assert t["n"].sum() == len(s)
    labels, rows = dist_reference(y, s.astype(float), bins)
    assert list(t["thresholds"].cat.categories) == labels
    assert t["n"].tolist() == [r["n"] for r in rows]


def test_scores_too_close_for_their_bins_are_refused_by_name():
    with pytest.raises(ValueError, match="calc_equid_dist: y_score spans 5e-324 to 5e-324, too narrow"):
        sl.calc_equid_dist([0, 1, 0], [TINY] * 3)
    scores = [k * TINY for k in range(1, 7)]
    with pytest.raises(ValueError, match="evaluate_performance: y_score of data set 'a' spans 5e-324 to 3e-323"):
        sl.evaluate_performance({"a": {"y_true": [0, 1] * 3, "y_score": scores}}, to_show=False)
