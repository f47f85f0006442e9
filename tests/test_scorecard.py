"""Scorecard: points from the three kinds of bins against the scaling formula,
rounding, the plain-file round trip, the Excel sheet and the named errors."""
import copy
import json
import logging
import math
import pathlib

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from Velmora.Model.Logit_Desk import LRMaster
from Velmora.Model.Scorecard import Scorecard
from Velmora.WOE.Grade_Conductor import Grade_Conductor
from Velmora.WOE.Grade_Mapper import woe_transform_trelvo
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

CREDIT = pathlib.Path(__file__).resolve().parent.parent / "examples" / "data" / "credit_data.csv"
NUMERIC = ["Seniority", "Income", "Age", "Amount"]
CATEGORICAL = ["Home", "Job"]


@pytest.fixture(scope="module")
def credit():
    df = pd.read_csv(CREDIT)
    df["target"] = (df.pop("Status") == "bad").astype(int)
    return df


def lr_on(woe, feats, y):
    return LogisticRegression(max_iter=1000).fit(woe[feats], y)


@pytest.fixture(scope="module")
def stair(credit):
    logging.getLogger("Velmora.WOE.Stair_Fitter").setLevel(logging.WARNING)
    binner = MonotoneWOEBinner(NUMERIC + CATEGORICAL, "target", special_values=[float("nan")],
                               cate_feats=CATEGORICAL)
    binner.fit(credit)
    woe = binner.apply_woe(credit)
    feats = [v + "_woe" for v in NUMERIC + CATEGORICAL]
    return binner, lr_on(woe, feats, credit["target"]), woe[feats]


@pytest.fixture(scope="module")
def conductor(credit):
    gc = Grade_Conductor(credit, NUMERIC, dep="target")
    gc.fit(nbins=5, include_missing=True)
    woe = gc.transform(credit)
    feats = [v + "_woe" for v in NUMERIC]
    return gc, lr_on(woe, feats, credit["target"]), woe[feats]


def lower_table():
    rows = []
    for var, edges, woes in (("Income", [-np.inf, 80, 120, 200, np.inf], [0.6, 0.2, -0.3, -0.7]),
                             ("Age", [-np.inf, 25, 40, np.inf], [0.4, 0.0, -0.3])):
        for k in range(len(edges) - 1):
            lo = "-inf" if edges[k] == -np.inf else str(edges[k])
            hi = "inf" if edges[k + 1] == np.inf else str(edges[k + 1])
            rows.append({"var_name": var + "_woe", "bin_no": k, "bin_value": f"[{lo},{hi})", "woe": woes[k], "n": 10})
    return pd.DataFrame(rows)


@pytest.fixture(scope="module")
def lower(credit):
    table = lower_table()
    woe = woe_transform_trelvo(credit, ["Income", "Age"], table, suffix="_woe")
    feats = ["Income_woe", "Age_woe"]
    ok = woe[feats].notna().all(axis=1)
    return table, lr_on(woe[ok], feats, credit["target"][ok]), woe[feats]


def formula(sc, model, woe):
    """offset - factor * (intercept + sum(coefficient * WOE)), straight from the model."""
    logit = model.intercept_[0] + woe.to_numpy() @ model.coef_[0]
    return sc.offset - sc.factor * logit


@pytest.mark.parametrize("kind", ["stair", "conductor", "lower"])
def test_exact_totals_follow_the_formula(kind, request, credit):
    bins, model, woe = request.getfixturevalue(kind)
    before = credit.copy()
    sc = Scorecard(bins, model, pdo=40, odds=19, base_points=500)
    assert sc.factor == 40 / math.log(2) and sc.offset == 500 - sc.factor * math.log(19)
    total = sc.score(credit)
    assert total.name == "score" and total.index.equals(credit.index)
    np.testing.assert_allclose(total.to_numpy(), formula(sc, model, woe), rtol=0, atol=1e-9)
    pd.testing.assert_frame_equal(credit, before)   # the caller's frame is not changed
    # The detail adds up to the total; the probability inverts the scaling.
    detail = sc.score(credit, detail=True)
    assert list(detail.columns) == sc.variables + ["score"]
    np.testing.assert_allclose(detail[sc.variables].sum(axis=1, skipna=False) + sc.base_score, detail["score"], atol=1e-9)
    ok = woe.notna().all(axis=1).to_numpy()
    np.testing.assert_allclose(sc.probability(total[ok]), model.predict_proba(woe[ok])[:, 1], rtol=1e-9)
    assert sc.min_score - 1e-9 <= total.min() and total.max() <= sc.max_score + 1e-9
    # The table: variables in model order, bins in the binners' order, the base row last.
    t = sc.table
    assert list(t.columns[:5]) == ["variable", "bin_label", "woe", "coefficient", "points"]
    assert list(dict.fromkeys(t["variable"])) == sc.variables + ["(base)"]
    assert t["points"].iloc[-1] == pytest.approx(sc.offset - sc.factor * model.intercept_[0])
    body = t[t["variable"] != "(base)"]
    coef = dict(zip(sc.variables, model.coef_[0]))
    np.testing.assert_allclose(body["points"], -sc.factor * body["variable"].map(coef) * body["woe"], atol=1e-12)


def test_table_follows_the_binner(stair):
    binner, model, _ = stair
    sc = Scorecard(binner, model)
    final = binner.get_final_bins()
    for var in NUMERIC + CATEGORICAL:
        rows = sc.table[sc.table["variable"] == var]
        assert list(rows["bin_label"]) == [str(x) for x in final[var]["bin_label"]] + ["[Unseen]"]
        np.testing.assert_allclose(rows["n"].iloc[:-1], final[var]["n"])
        assert {"n", "bad_rate"} <= set(sc.table.columns)


def test_unseen_values_take_the_binners_rule(stair, credit):
    binner, model, _ = stair
    sc = Scorecard(binner, model)
    new = credit.head(3).copy()
    new["Home"] = ["never-seen", None, new["Home"].iloc[2]]
    new["Seniority"] = [np.nan, 1e9, -1e9]
    got = sc.score(new, detail=True)
    want = binner.apply_woe(new)
    for var in ("Home", "Seniority"):
        beta = dict(zip(sc.variables, model.coef_[0]))[var]
        np.testing.assert_allclose(got[var], -sc.factor * beta * want[var + "_woe"], atol=1e-12)
    unseen = sc.table[(sc.table["variable"] == "Home") & (sc.table["bin_label"] == "[Unseen]")]["points"].iloc[0]
    assert got["Home"].iloc[0] == unseen


def test_lr_master_and_spread_base(conductor, credit):
    gc, _, woe = conductor
    data = woe.assign(target=credit["target"])
    feats = list(woe.columns)
    lr = LRMaster(params={"max_iter": 1000}, standardize=True).fit(data, feats, "target")
    sc = Scorecard(gc, lr, base_points_per_variable=True)
    p = lr.predict_proba(data)[:, 1]
    np.testing.assert_allclose(sc.score(credit), sc.offset - sc.factor * np.log(p / (1 - p)), atol=1e-7)
    assert "(base)" not in set(sc.table["variable"]) and sc.base_score == 0.0


@pytest.mark.parametrize("mode", ["nearest", "rank"])
def test_rounding(mode, stair, credit):
    binner, model, woe = stair
    exact = Scorecard(binner, model)
    sc = Scorecard(binner, model, rounding=mode)
    pts = sc.table["points"]
    assert (pts == np.round(pts)).all()
    diff = (sc.score(credit) - exact.score(credit)).abs().max()
    assert diff <= sc.rounding_error + 1e-9 and sc.rounding_error > 0
    for var in sc.variables:
        e = exact.table.loc[exact.table["variable"] == var, "points"].to_numpy()
        r = pts[sc.table["variable"] == var].to_numpy()
        order = np.argsort(e, kind="stable")
        assert (np.diff(r[order]) >= 0).all()            # never swapped
        if mode == "rank":
            assert ((np.diff(e[order]) > 0) == (np.diff(r[order]) > 0)).all()   # never merged
    # The points a scorecard gives are the table's: rounding changes nothing else.
    np.testing.assert_allclose(sc.score(credit, detail=True)[sc.variables].sum(axis=1) + sc.base_score,
                               sc.score(credit))


def test_rank_keeps_close_bins_apart():
    # Bins 0.2 points apart merge under "nearest" and stay in order under "rank".
    table = pd.DataFrame({"var_name": ["x_woe"] * 3, "bin_no": [0, 1, 2],
                          "bin_value": ["[-inf,1)", "[1,2)", "[2,inf)"], "woe": [0.0, 0.01, 0.02], "n": 1})
    x = pd.DataFrame({"x_woe": [0.0, 0.01, 0.02, 0.0]})
    model = LogisticRegression().fit(x, [0, 1, 1, 0])
    model.coef_[:] = -0.3
    data = pd.DataFrame({"x": [0.5, 1.5, 2.5]})
    nearest = Scorecard(table, model, rounding="nearest").score(data)
    rank = Scorecard(table, model, rounding="rank").score(data)
    assert nearest.nunique() == 1
    assert rank.is_monotonic_increasing and rank.nunique() == 3


@pytest.mark.parametrize("rounding", [None, "rank"])
def test_save_load_round_trip(rounding, stair, conductor, lower, credit, tmp_path):
    for i, (bins, model, _) in enumerate((stair, conductor, lower)):
        sc = Scorecard(bins, model, rounding=rounding, pdo=50, odds=1 / 19)
        for path in (tmp_path / f"sc{i}.json", str(tmp_path / f"s{i}.json"), bytes(tmp_path / f"b{i}.json")):
            sc.save(path)
            back = Scorecard.load(path)
            pd.testing.assert_series_equal(back.score(credit), sc.score(credit))
            pd.testing.assert_frame_equal(back.table, sc.table)
            assert (back.pdo, back.odds, back.rounding, back.rounding_error) == (50.0, 1 / 19, rounding,
                                                                                 sc.rounding_error)
        text = (tmp_path / f"sc{i}.json").read_text()
        assert json.loads(text)["scaling"]["pdo"] == 50.0   # plain JSON
    (tmp_path / "other.json").write_text('{"a": 1}')
    with pytest.raises(ValueError, match="not a saved scorecard"):
        Scorecard.load(tmp_path / "other.json")
    (tmp_path / "bad.json").write_text("not json")
    with pytest.raises(ValueError, match="not a saved scorecard"):
        Scorecard.load(tmp_path / "bad.json")
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".scorecard-")] == []


@pytest.mark.parametrize("rounding", ["nearest", None])
def test_to_excel(conductor, tmp_path, rounding):
    openpyxl = pytest.importorskip("openpyxl")
    gc, model, _ = conductor
    sc = Scorecard(gc, model, rounding=rounding)
    path = tmp_path / "scorecard.xlsx"
    sc.to_excel(path)
    wb = openpyxl.load_workbook(path)
    assert wb.sheetnames == ["Scorecard"]
    ws = wb["Scorecard"]
    cells = {(c.row, c.column): c for row in ws.iter_rows() for c in row if c.value is not None}
    at = {c.value: k for k, c in cells.items() if isinstance(c.value, str)}
    # The points table first, its title and header rows frozen.
    assert ws["A1"].value == "Points" and ws["A2"].value == "variable"
    assert ws.freeze_panes == "A3"
    header = [ws.cell(2, j).value for j in range(1, len(sc.table.columns) + 1)]
    assert header == list(sc.table.columns)
    col = {name: j + 1 for j, name in enumerate(header)}
    body = range(3, 3 + len(sc.table))
    # The workbook keeps 16 significant digits of a number.
    assert [ws.cell(r, col["points"]).value for r in body] == pytest.approx(sc.table["points"].tolist(), rel=1e-15)
    want = {"woe": "0.0000", "coefficient": "0.0000", "points": "0" if rounding else "0.00",
            "n": "#,##0", "bad_rate": "0.00%"}
    for name, fmt in want.items():
        if name in col:
            got = {ws.cell(r, col[name]).number_format for r in body
                   if isinstance(ws.cell(r, col[name]).value, (int, float))}
            assert got == {fmt}, name
    assert "bad_rate" in col and "n" in col
    # The scaling beside it: numbers as numbers, the flag a boolean, no long
    # floats in the General format.
    r0, c0 = at["Scaling"]
    params = {ws.cell(r, c0).value: ws.cell(r, c0 + 1) for r in range(r0 + 2, r0 + 12)}
    assert {k: params[k].value for k in ("pdo", "odds", "base_points", "rounding")} == {
        "pdo": 20.0, "odds": 50.0, "base_points": 600.0, "rounding": rounding or "None"}
    assert params["base_points_per_variable"].value is False
    assert params["factor"].number_format == params["offset"].number_format == "0.0000"
    assert params["min_score"].number_format == params["max_score"].number_format == want["points"]
    # The rounding error is a fraction of a point: 4.34 must not read "4".
    assert params["rounding_error"].number_format == "0.00"
    assert params["rounding_error"].value == pytest.approx(sc.rounding_error, rel=1e-15)
    assert c0 > len(header)


def test_named_errors(stair, credit, tmp_path):
    binner, model, woe = stair
    from sklearn.ensemble import RandomForestClassifier
    feats = list(woe.columns)
    y = credit["target"]
    cases = [
        (dict(model=RandomForestClassifier(n_estimators=2).fit(woe, y)), TypeError, "logistic regression"),
        (dict(model=LogisticRegression(max_iter=200).fit(credit[NUMERIC].fillna(0), y)), ValueError,
         "without the suffix"),
        (dict(model=LogisticRegression(max_iter=200).fit(woe[feats[:2]].assign(Other_woe=0.0), y)), ValueError,
         "without bins: \\['Other'\\]"),
        (dict(model=LogisticRegression(max_iter=200).fit(woe[feats[:2]], y)), ValueError,
         "bins without a coefficient"),
        (dict(model=LogisticRegression()), ValueError, "not fitted"),
        (dict(pdo=0), ValueError, "pdo must be a positive number"),
        (dict(pdo=-20), ValueError, "pdo must be a positive number"),
        (dict(pdo=float("nan")), ValueError, "pdo must be a positive number"),
        (dict(pdo="20"), TypeError, "pdo"),
        (dict(odds=0.0), ValueError, "odds must be a positive number"),
        (dict(odds=True), ValueError, "odds must be a positive number"),
        (dict(base_points=float("inf")), ValueError, "base_points must be a finite number"),
        (dict(rounding="floor"), ValueError, "rounding must be None, 'nearest' or 'rank'"),
        (dict(rounding=1), ValueError, "rounding must be"),
        (dict(suffix=1), TypeError, "suffix"),
        (dict(bins=[1, 2]), TypeError, "bins must be"),
        (dict(bins=pd.DataFrame({"a": [1]})), ValueError, "not a WOE mapping table"),
    ]
    for kw, exc, msg in cases:
        args = dict(bins=binner, model=model)
        args.update(kw)
        with pytest.raises(exc, match=msg):
            Scorecard(**args)
    # A subset of the binned variables is chosen by name.
    part = LogisticRegression(max_iter=200).fit(woe[feats[:2]], y)
    assert Scorecard(binner, part, variables=[f[:-4] for f in feats[:2]]).variables == [f[:-4] for f in feats[:2]]
    sc = Scorecard(binner, model)
    for call in (sc.save, sc.to_excel, Scorecard.load):
        with pytest.raises(TypeError, match="path must be a str, bytes or an os.PathLike"):
            call(3)
    with pytest.raises(KeyError):
        sc.score(credit.drop(columns=["Income"]))
    with pytest.raises(TypeError, match="must be numeric"):
        sc.score(credit.assign(Income=credit["Income"].astype(str)))
    with pytest.raises(TypeError, match="DataFrame"):
        sc.score(credit["Income"])


def test_one_million_rows_exact(lower):
    table, model, _ = lower
    rng = np.random.default_rng(3)
    n = 1_000_000
    data = pd.DataFrame({"Income": rng.uniform(0, 300, n), "Age": rng.integers(18, 80, n)})
    data.loc[::97, "Income"] = np.nan
    sc = Scorecard(table, model)
    got = sc.score(data).to_numpy()
    woe = np.zeros((n, 2))
    for j, (var, edges) in enumerate((("Income", [80, 120, 200]), ("Age", [25, 40]))):
        w = table.loc[table["var_name"] == var + "_woe", "woe"].to_numpy()
        x = data[var].to_numpy(dtype=float)
        woe[:, j] = np.where(np.isnan(x), np.nan, w[np.searchsorted(edges, x, side="right")])
    want = sc.offset - sc.factor * (model.intercept_[0] + woe @ model.coef_[0])
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-9)
    assert np.isnan(got[::97]).all()   # no bin in a lower-case table for a missing value


@pytest.mark.parametrize("kind", ["stair", "conductor", "lower"])
def test_dask_scores_are_the_pandas_scores(kind, request, credit):
    """A dask frame is scored lazily, partition by partition, to the pandas path's numbers;
    the card pickles, so the partitions can be scored on workers."""
    import pickle

    import dask
    import dask.dataframe as dd

    bins, model, _ = request.getfixturevalue(kind)
    sc = Scorecard(bins, model, rounding="nearest")
    ddf = dd.from_pandas(credit, npartitions=5)
    back = pickle.loads(pickle.dumps(sc))
    for detail in (False, True):
        want = sc.score(credit, detail=detail)
        lazy = sc.score(ddf, detail=detail)
        assert isinstance(lazy, (dd.DataFrame, dd.Series))
        for scheduler in ("sync", "threads"):
            with dask.config.set(scheduler=scheduler):
                got = lazy.compute()
            (pd.testing.assert_frame_equal if detail else pd.testing.assert_series_equal)(got, want)
        (pd.testing.assert_frame_equal if detail else pd.testing.assert_series_equal)(
            back.score(credit, detail=detail), want)


def test_upper_case_cards_refuse_what_the_mapping_refuses(conductor, credit):
    """Values below -1.8e303 overflow no rounding and take the lowest bin; -inf, outside
    the open lowest bin, is refused as Grade_Conductor.transform refuses it."""
    gc, model, _ = conductor
    sc = Scorecard(gc, model)
    row = credit.head(3).copy()
    row["Income"] = [-1e300, -1.8e303, -np.finfo(float).max]
    got = sc.score(row, detail=True)["Income"]
    assert not got.isna().any() and got.nunique() == 1
    big = row.assign(Income=[1e300, 1.8e303, np.finfo(float).max])
    assert sc.score(big, detail=True)["Income"].nunique() == 1
    for data in (row.assign(Income=[-np.inf, 1.0, 2.0]), ):
        with pytest.raises(ValueError, match="1 row\\(s\\) of column 'Income' fall outside the bin edges"):
            gc.transform(data)
        with pytest.raises(ValueError, match="Scorecard.score: 1 row\\(s\\) of column 'Income' fall outside"):
            sc.score(data)


FITTED = {}


def card_from_points(points, base, rounding="rank", spread=False):
    """A card whose variables x0, x1, ... have exactly `points` per bin and base `base`."""
    rows = []
    for j, pts in enumerate(points):
        for k, p in enumerate(pts):
            lo = "-inf" if k == 0 else str(k)
            hi = "inf" if k == len(pts) - 1 else str(k + 1)
            rows.append({"var_name": f"x{j}_woe", "bin_no": k, "bin_value": f"[{lo},{hi})", "woe": p, "n": 1})
    if len(points) not in FITTED:
        x = pd.DataFrame({f"x{j}_woe": [0.0, 1.0] for j in range(len(points))})
        FITTED[len(points)] = LogisticRegression().fit(x, [0, 1])
    model = copy.deepcopy(FITTED[len(points)])
    factor = 20 / math.log(2)
    model.coef_[:] = -1 / factor             # points = WOE
    offset = 600 - factor * math.log(50)
    model.intercept_[:] = (offset - base) / factor
    return Scorecard(pd.DataFrame(rows), model, rounding=rounding, base_points_per_variable=spread)


def combos_error(sc, exact_points, base_exact):
    """The largest |rounded - exact| total over every combination of bins."""
    t = sc.table
    worst = 0.0
    per = [t.loc[t["variable"] == f"x{j}", "points"].to_numpy() - np.asarray(e) for j, e in enumerate(exact_points)]
    import itertools
    for combo in itertools.product(*per):
        worst = max(worst, abs(sum(combo) + sc.base_score - base_exact))
    return worst


def test_rank_rounding_moves_the_base_to_the_smallest_error():
    sc = card_from_points([[0, 0.4], [0, 0.4]], 100.6)
    assert sc.base_score == 100.0 and sc.rounding_error == pytest.approx(0.6, abs=1e-9)
    rng = np.random.default_rng(6)
    for _ in range(60):
        nv = int(rng.integers(1, 4))
        pts = [np.sort(rng.uniform(-3, 3, int(rng.integers(2, 4)))).round(2).tolist() for _ in range(nv)]
        base = round(float(rng.uniform(50, 150)), 2)
        for spread in (False, True):
            sc = card_from_points(pts, base, spread=spread)
            shares = [base / nv if spread else 0.0] * nv
            exact = [[p + s for p in v] for v, s in zip(pts, shares)]
            true = combos_error(sc, exact, 0.0 if spread else base)
            assert sc.rounding_error == pytest.approx(true, abs=1e-9)       # truthful
            assert (sc.table["points"] == sc.table["points"].round()).all()
            # No other integer base (or whole-variable shift) does better.
            per = [sc.table.loc[sc.table["variable"] == f"x{j}", "points"].to_numpy() - np.asarray(e)
                   for j, e in enumerate(exact)]
            hi, lo = sum(p.max() for p in per), sum(p.min() for p in per)
            for k in range(-3, 4):
                assert true <= max(abs(hi + k + sc.base_score - (0 if spread else base)),
                                   abs(lo + k + sc.base_score - (0 if spread else base))) + 1e-9


def test_min_and_max_score_skip_rows_no_value_reaches(credit):
    binner = MonotoneWOEBinner(NUMERIC, "target", special_values=[float("nan")], missing_woe=3)
    logging.getLogger("Velmora.WOE.Stair_Fitter").setLevel(logging.WARNING)
    data = credit.copy()
    for v in NUMERIC:
        data.loc[data.index[:: 50 + NUMERIC.index(v)], v] = np.nan   # every variable has a "[Missing]" bin
    binner.fit(data)
    woe = binner.apply_woe(data)
    sc = Scorecard(binner, lr_on(woe, [v + "_woe" for v in NUMERIC], data["target"]))
    t = sc.table[sc.table["variable"] != "(base)"]
    # The unseen row is reached by a value in an interval without a bin (Amount has one).
    holes = {v for v, lk in zip(sc.variables, sc._lookups) if None in lk["bin_rows"]}
    assert len(holes) < len(NUMERIC)
    seen = t[(t["bin_label"] != "[Unseen]") | t["variable"].isin(holes)].groupby("variable")["points"]
    assert sc.min_score == pytest.approx(sc.base_score + seen.min().sum(), abs=1e-9)
    assert sc.max_score == pytest.approx(sc.base_score + seen.max().sum(), abs=1e-9)
    everything = t.groupby("variable")["points"]
    assert sc.base_score + everything.min().sum() < sc.min_score - 1   # the unseen rows would mislead
    scores = sc.score(data)
    assert sc.min_score - 1e-9 <= scores.min() and scores.max() <= sc.max_score + 1e-9
