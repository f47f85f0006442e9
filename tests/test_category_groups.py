"""A grouping column of category dtype gives the tables and charts its text
column gives: groups are the values that have rows, never an unused category
(nor, with several keys, the product of every category with every other key).
The group column keeps its dtype where it is returned; rows and charts are
compared with the category dtype turned into plain values."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

import Velmora.Eval.score_lens as sl
import Velmora.Feature.Drift_Gauge as dg
import Velmora.Feature.Spread_View as sv
import Velmora.WOE.Bar_Painter as bp
import Velmora.WOE.chart_sketch as cs
import Velmora.WOE.Grade_Conductor as gc
import Velmora.WOE.Grade_Mapper as gm

pytestmark = [
    pytest.mark.filterwarnings("ignore::UserWarning", "ignore::DeprecationWarning"),
    # pandas announces the change of its observed=False default on a category key.
    pytest.mark.filterwarnings("error:The default (value )?of observed=False:FutureWarning"),
]

CATEGORIES = ["a", "b", "c", "unused"]  # lexical order: category and text groups sort alike


def as_text(values):
    return np.asarray(values, dtype=object)


def as_category(values, categories=CATEGORIES):
    return pd.Categorical(values, categories=categories)


def plain(obj):
    """`obj` with every category dtype (columns, index levels) turned into
    plain values, of the dtype of the categories (text: what pandas gives text,
    object on pandas 2, str on pandas 3)."""
    if isinstance(obj, dict):
        return {k: plain(v) for k, v in obj.items()}
    if isinstance(obj, list):
        return [plain(v) for v in obj]
    if isinstance(obj, pd.MultiIndex):
        return obj.set_levels([lv.astype(lv.categories.dtype) if isinstance(lv, pd.CategoricalIndex) else lv
                               for lv in obj.levels])
    if isinstance(obj, pd.CategoricalIndex):
        return obj.astype(obj.categories.dtype)
    if isinstance(obj, pd.DataFrame):
        obj = obj.copy()
        for c in obj.columns[[isinstance(t, pd.CategoricalDtype) for t in obj.dtypes]]:
            obj[c] = obj[c].astype(obj[c].cat.categories.dtype)
        obj.index, obj.columns = plain(obj.index), plain(obj.columns)
    return obj


def assert_same(got, expected):
    if isinstance(expected, dict):
        assert list(got) == list(expected)
        for k in expected:
            assert_same(got[k], expected[k])
    elif isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(got, expected)
    else:
        assert got == expected


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(11)
    n = 600
    x = rng.uniform(0, 30, n).round(1)
    y = (rng.uniform(size=n) < 1 / (1 + np.exp(-(x - 15) / 6))).astype(int)
    return pd.DataFrame({"x": x, "x2": rng.normal(50, 10, n).round(2), "y": y, "score": rng.uniform(0, 1, n).round(4),
                         "grp": as_text(np.array(["a", "b", "c"])[np.arange(n) % 3])})


@pytest.fixture(scope="module")
def conductor(data):
    c = gc.Grade_Conductor(data, ["x", "x2"], dep="y")
    c.fit(nbins=4)
    return c


@pytest.fixture(scope="module")
def ref(data):
    t = gm.woe_transform(data, "x", "y", 3)[-1]
    return t.rename(columns={"_bin_num_x": "BIN_NUM", "_bin_range_x": "BIN_RANGE"}).assign(VAR="x")


@pytest.fixture
def charts(monkeypatch):
    """Each shown figure as (axis title, legend texts) per axis."""
    seen = []

    def record(*a, **k):
        seen.append([(ax.get_title(), [t.get_text() for t in ax.get_legend().get_texts()] if ax.get_legend() else None)
                     for ax in plt.gcf().axes])
    monkeypatch.setattr(plt, "show", record)
    return seen


def woe_chart_rows(group, name, lower=False):
    """Three bins of groups a, b, c (bin IVs 0.05, 0.02, 0.02) for the group charts."""
    rows = pd.DataFrame({"BIN_NUM": np.tile([1, 2, 3], 3), "BIN_RANGE": ["[0, 1)", "[1, 2)", "[2, 3)"] * 3,
                         "N": 100.0, "N_BAD": 5.0, "AVG_BAD": 0.05, "LIFT": 1.0, "WOE": np.tile([-0.2, 0.0, 0.2], 3),
                         "IV": np.repeat([0.05, 0.02, 0.02], 3), "VAR": "age"})
    rows[name] = group(np.repeat(["a", "b", "c"], 3))
    if lower:  # chart_sketch's own layout
        rows = rows.rename(columns={"BIN_NUM": "Bin_No", "BIN_RANGE": "Bin_Value", "N": "n", "N_BAD": "n1",
                                    "AVG_BAD": "tr", "LIFT": "lift", "WOE": "woe", "IV": "iv", "VAR": "Var_Name"})
        rows["p"] = 1 / 3
    return rows


def halves(d):
    return d.iloc[: len(d) // 2], d.iloc[len(d) // 2:]


# Each case gets the frame (its "grp" column text or category), the matching
# converter for the group columns of tables it builds itself, and the fixtures.
def group_woe_table(d, g, fx):
    # Every group x bin x label combination, SLOPE NaN and a summary row for the unused category.
    return gc.get_group_woe_table(fx["conductor"], d, "grp")


def group_sum(d, g, fx):
    # A row count of 0 for the unused category.
    return sv.proc_means(d, ["x", "x2"], ["grp"]).group_sum()


def distribution_shift(d, g, fx):
    # A share (0 / 0) for the unused category.
    return sv.get_distribution_shift(d, ["x", "x2"], "grp", "a")


def psi_by_group(d, g, fx):
    # The unused category reported as a one-sided group (999999).
    return dg.calculate_psi(*halves(d), "x", group_by="grp")


def multivar_psi_by_group(d, g, fx):
    return dg.calculate_multivar_psi_two_sets(*halves(d), ["x", "x2"], group_by="grp")


# Empty rows for every bin of the unused category.
def equid_dist(d, g, fx):
    return sl.calc_equid_dist(d["y"], d["score"], d["grp"], bins=4)


def equid_pct(d, g, fx):
    return sl.calc_equid_pct(d["y"], d["score"], d["grp"], bins=4)


def fixed_pct(d, g, fx):
    return sl.calc_fixed_pct(d["y"], d["score"], d["grp"], bin_edges=[0, 0.3, 0.7, 1])


def distribution_chart(d, g, fx):
    # Two groups and two unused categories: a third group to draw, IndexError.
    two = d[d["grp"] != "c"]
    sl.evaluate_distribution({"set": {"y_true": two["y"], "y_score": two["score"], "y_group": two["grp"]}},
                             dist_bins=5)
    return fx["charts"]


def aligned_bins(d, g, fx):
    # A block of empty bins for the unused category.
    summary = bp.get_mapped_woe_summary(d, fx["ref"], "y", grp_name=["grp"])
    return bp.align_bin_num(fx["ref"], summary.assign(grp=g(summary["grp"])), ["grp"])


# The unused category's IV of 0 in the title's IV range.
def woe_group_chart(d, g, fx):
    bp.plot_woe_group(woe_chart_rows(g, "month"), grp_name="month")
    return fx["charts"]


def sketch_group_chart(d, g, fx):
    cs.plot_woe_group(woe_chart_rows(g, "Group_Name", lower=True))
    return fx["charts"]


CASES = {
    "Grade_Conductor.get_group_woe_table": group_woe_table,
    "Spread_View.proc_means.group_sum": group_sum,
    "Spread_View.get_distribution_shift": distribution_shift,
    "Drift_Gauge.calculate_psi": psi_by_group,
    "Drift_Gauge.calculate_multivar_psi_two_sets": multivar_psi_by_group,
    "score_lens.calc_equid_dist": equid_dist,
    "score_lens.calc_equid_pct": equid_pct,
    "score_lens.calc_fixed_pct": fixed_pct,
    "score_lens.evaluate_distribution": distribution_chart,
    "Bar_Painter.align_bin_num": aligned_bins,
    "Bar_Painter.plot_woe_group": woe_group_chart,
    "chart_sketch.plot_woe_group": sketch_group_chart,
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_category_group_column_gives_the_text_tables(data, conductor, ref, charts, case):
    fx = {"conductor": conductor, "ref": ref, "charts": charts}
    text = plain(case(data, as_text, fx))
    charts.clear()
    cat = plain(case(data.assign(grp=as_category(data["grp"])), as_category, fx))
    assert_same(cat, text)


# Tables that return the group column.  The groups appear in the data as
# c, a, b and the categories keep that order, which is not the lexical one:
# a column rebuilt from the group values shows in its dtype, and one sorted as
# text in its order.  "side" is a text group column next to the category one.
ORDER = ["c", "a", "b", "unused"]


@pytest.fixture(scope="module")
def unsorted_groups(data):
    return data.assign(grp=data["grp"].map({"a": "c", "b": "a", "c": "b"}),
                       side=as_text(np.where(np.arange(len(data)) % 2, "L", "R")))


def mapped_summary_grp(d, ref):
    return bp.get_mapped_woe_summary_grp(d, "x", ref, "y", grp_name="grp")


def mapped_summary(d, ref):
    return bp.get_mapped_woe_summary(d, ref, "y", grp_name=["grp", "side"])


def aligned(d, ref):
    # The summary's group column in the caller's dtype, whatever the summary gave.
    summary = bp.get_mapped_woe_summary(d, ref, "y", grp_name=["grp"])
    return bp.align_bin_num(ref, summary.assign(grp=summary["grp"].astype(d["grp"].dtype)), ["grp"])


def within_psi(d, ref):
    return dg.calculate_within_psi(d, "grp", "x", benchmark="a")


def within_psi_display_name(d, ref):
    # The benchmark row's label is no category: it is added after them.
    return dg.calculate_within_psi(d, "grp", "x", benchmark="a", benchmark_display_name="base")


def psi_within_dataset(d, ref):
    return dg.calculate_psi_within_dataset(d, "grp", ["x", "x2"], benchmark="a")


def multigroup_psi(d, ref):
    return dg.calculate_multigroup_psi_two_sets(*halves(d), ["x", "x2"], group_name="grp")


def multigroup_psi_details(d, ref):
    return dg.calculate_multigroup_psi_two_sets(*halves(d), ["x"], group_name="grp", return_details=True)["details"]


# case: (table, groups in order, categories added after the caller's)
RETURNED = {
    "Bar_Painter.get_mapped_woe_summary_grp": (mapped_summary_grp, ["c", "a", "b"], []),
    "Bar_Painter.get_mapped_woe_summary": (mapped_summary, ["c", "a", "b"], []),
    "Bar_Painter.align_bin_num": (aligned, ["c", "a", "b"], []),
    "Drift_Gauge.calculate_within_psi": (within_psi, ["c", "b"], []),
    "Drift_Gauge.calculate_within_psi(display name)": (within_psi_display_name, ["base", "c", "b"], ["base"]),
    "Drift_Gauge.calculate_psi_within_dataset": (psi_within_dataset, ["c", "b"], []),
    "Drift_Gauge.calculate_multigroup_psi_two_sets": (multigroup_psi, ["c", "a", "b"], []),
    "Drift_Gauge.calculate_multigroup_psi_two_sets(details)": (multigroup_psi_details, ["c", "a", "b"], []),
}


@pytest.mark.parametrize("ordered", [False, True], ids=["unordered", "ordered"])
@pytest.mark.parametrize("case, groups, added", RETURNED.values(), ids=RETURNED.keys())
def test_returned_group_column_keeps_the_category_dtype(unsorted_groups, ref, case, groups, added, ordered):
    d = unsorted_groups.assign(grp=pd.Categorical(unsorted_groups["grp"], categories=ORDER, ordered=ordered))
    before = d.copy()
    got = case(d, ref)
    pd.testing.assert_frame_equal(d, before)
    dtype = got["grp"].dtype
    assert isinstance(dtype, pd.CategoricalDtype)
    assert (list(dtype.categories), dtype.ordered) == (ORDER + added, ordered)
    assert list(pd.unique(got["grp"].astype(object))) == groups
    if "side" in got:
        assert got["side"].dtype == d["side"].dtype


def test_multigroup_psi_missing_segment_of_a_category_column(data):
    # fillna("__NULL__") refused the value that is no category; the missing
    # segment now comes last, after the category order of the column.
    expected, actual = halves(data)
    actual = actual.copy()
    actual.loc[actual.index[::5], "grp"] = None
    cat = actual.assign(grp=as_category(actual["grp"], ["c", "a", "b", "unused"]))
    before = cat.copy()
    got = dg.calculate_multigroup_psi_two_sets(expected, cat, ["x"], group_name="grp")
    pd.testing.assert_frame_equal(cat, before)
    assert list(got["grp"]) == ["c", "a", "b", "__NULL__"]
    assert list(got["grp"].cat.categories) == ["c", "a", "b", "unused", "__NULL__"]
    text = dg.calculate_multigroup_psi_two_sets(expected, actual, ["x"], group_name="grp").set_index("grp")
    assert got.set_index("grp")["psi"].to_dict() == text["psi"].to_dict()
