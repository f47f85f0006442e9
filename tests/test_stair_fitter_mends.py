"""MonotoneWOEBinner mends: group charts over frames that lack a column, text
that reads as numbers, the process pools' frame hand-over, and the smaller
points (subclass note, return annotations, _bad_rate, small-multiple names)."""
import concurrent.futures
import inspect
import io
import logging
import pickle
import sys
import typing

import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Stair_Fitter as sf
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner as B

LOGGER = "Velmora.WOE.Stair_Fitter"


def lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER]


@pytest.fixture
def caplog_info(caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    return caplog


def credit(n=600, seed=5):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    df = pd.DataFrame({"score": x, "income": rng.exponential(size=n), "grade": rng.choice(list("ABC"), n),
                       "month": rng.choice(["m1", "m2"], n)})
    df["y"] = (rng.random(n) < 1 / (1 + np.exp(-(x - 1)))).astype(int)
    df.loc[::30, "score"] = -1
    return df


@pytest.fixture(scope="module")
def data():
    return credit()


@pytest.fixture(scope="module")
def binner(data):
    return B(["score", "income"], "y", special_values=[-1], cate_feats=["grade"]).fit(data)


def entries_equal(a, b):
    assert list(a) == list(b)
    for f in a:
        ea, eb = a[f], b[f]
        assert ea.keys() == eb.keys() and ea["edges"] == eb["edges"] and ea["iv"] == eb["iv"]
        pd.testing.assert_frame_equal(ea["woe_table"], eb["woe_table"])


# ---- group charts over a frame that lacks the grouping column or a feature --------------

@pytest.mark.parametrize("mode", ["pooled", "clustered", "small_multiples"])
@pytest.mark.parametrize("drop, skipped", [
    (["month"], ["score", "income", "grade"]),
    (["month", "y"], ["score", "income", "grade"]),
    (["income"], ["income"]),
])
def test_group_charts_skip_features_the_frame_lacks(binner, data, tmp_path, caplog_info, mode, drop, skipped):
    # A missing grouping column (with or without the target) raised KeyError before any chart.
    out = tmp_path / "g"
    binner.plot_woe_graph(str(out), group_name="month", _df_for_group=data.drop(columns=drop),
                          bar_mode=mode, dpi=30)
    log = lines(caplog_info)
    assert [m for m in log if m.startswith("  [WARN]")] == [
        f"  [WARN] group 'month' 或 feature '{f}' 不在 DataFrame 中" for f in skipped]
    assert log[-1] == f"[plot_woe_graph] 全部图表已保存至: {out}"
    drawn = [f for f in ["score", "income", "grade"] if f not in skipped]
    assert sorted(p.name for p in out.iterdir()) == sorted(f"{f}_by_month.png" for f in drawn)


def test_group_chart_still_refuses_a_duplicated_target_before_writing(binner, data, tmp_path):
    df = pd.concat([data.drop(columns=["month"]), data[["y"]]], axis=1)
    with pytest.raises(ValueError, match="plot_woe_graph: column 'y' selects 2 columns"):
        binner.plot_woe_graph(str(tmp_path / "g"), group_name="month", _df_for_group=df)
    assert not (tmp_path / "g").exists()


def test_group_chart_without_the_target_raises_the_frame_key_error(binner, data, tmp_path):
    with pytest.raises(KeyError):
        binner.plot_woe_graph(str(tmp_path / "g"), group_name="month", _df_for_group=data.drop(columns=["y"]))


def test_small_multiples_with_an_empty_group_name_keep_the_overall_chart(binner, data, tmp_path):
    # They were written as "<feature>.png", over the overall chart.
    out = tmp_path / "c"
    binner.plot_woe_graph(str(out), dpi=30)
    overall = {p.name: p.read_bytes() for p in out.iterdir()}
    binner.plot_woe_graph(str(out), group_name="", _df_for_group=data.rename(columns={"month": ""}),
                          bar_mode="small_multiples", dpi=30)
    assert sorted(p.name for p in out.iterdir()) == sorted(
        list(overall) + ["score_by_.png", "income_by_.png", "grade_by_.png"])
    assert {name: (out / name).read_bytes() for name in overall} == overall


# ---- text that reads as numbers -------------------------------------------------------------

def text_frame(dtype, n=340):
    rng = np.random.default_rng(2)
    x = rng.integers(0, 17, n)
    y = (rng.random(n) < 0.1 + x / 40).astype(int)
    return pd.DataFrame({"x": pd.Series(x.astype(str), dtype=dtype), "z": rng.normal(size=n), "t": y})


@pytest.mark.forks
@pytest.mark.parametrize("dtype", ["object", "string"])
@pytest.mark.parametrize("n_jobs", [1, 2])
def test_text_that_reads_as_numbers_fails_its_fit(dtype, n_jobs, caplog_info, capsys):
    # It was fitted on the numbers it reads as; apply_woe of the same frame then
    # raised "'<' not supported between instances of 'float' and 'str'".
    df = text_frame(dtype)
    b = B(["x", "z"], "t").fit(df, n_jobs=n_jobs)
    assert list(b._results) == ["z"]
    fail = [m for m in lines(caplog_info) if m.startswith("  ✗")]
    assert fail == ["  ✗ x: 拟合失败 — numeric feature 'x' holds text values: cut points are numbers and text "
                    "cannot be binned by them (convert the column to numbers, or list it in cate_feats)"]
    assert "TypeError" in capsys.readouterr().out
    out = b.apply_woe(df)
    assert "x_woe" not in out and out["z_woe"].notna().all()
    # The numbers themselves fit and apply.
    num = df.assign(x=df["x"].astype(int))
    assert "x_woe" in B(["x"], "t").fit(num).apply_woe(num)


@pytest.mark.parametrize("refine, words", [("refine_chi2", ": chi2 合并失败 — "),
                                           ("refine_dtree", ": dtree 重分箱失败 — ")])
def test_refinements_on_text_keep_the_entry(refine, words, caplog_info):
    df = text_frame("object").assign(x=lambda d: d["x"].astype(int))
    b = B(["x"], "t").fit(df)
    before = b._results["x"]["edges"]
    assert before
    getattr(b, refine)(df.assign(x=df["x"].astype(str)))
    assert any(m.startswith("  ✗ x" + words + "numeric feature 'x' holds text") for m in lines(caplog_info))
    assert b._results["x"]["edges"] == before


# ---- process pools: the frame is inherited, not pickled per task ----------------------------

class RecordingPool(concurrent.futures.ProcessPoolExecutor):
    tasks = []

    def submit(self, fn, task):
        RecordingPool.tasks.append(task)
        return super().submit(fn, task)


def wide_frame(n=20000, seed=4):
    rng = np.random.default_rng(seed)
    z = rng.normal(size=n)
    df = pd.DataFrame({f"f{j}": z * (j + 1) / 4 + rng.normal(size=n) for j in range(4)})
    df["spare"] = rng.normal(size=n)
    df["y"] = (rng.random(n) < 1 / (1 + np.exp(-(z - 1)))).astype(int)
    df.loc[::50, "f1"] = np.nan
    return df


def run_op(op, df, n_jobs):
    b = B(["f0", "f1", "f2", "f3"], "y", special_values=[np.nan])
    b.fit(df, n_jobs=n_jobs if op == "fit" else 1)
    if op == "refine_chi2":
        b.refine_chi2(df, chi2_p=0.9, n_jobs=n_jobs)
    elif op == "refine_dtree":
        b.refine_dtree(df, max_bins=4, n_jobs=n_jobs)
    return b


@pytest.mark.forks
@pytest.mark.parametrize("op", ["fit", "refine_chi2", "refine_dtree"])
@pytest.mark.parametrize("platform", ["linux", "darwin"])
def test_pool_tasks_carry_no_frame_where_workers_fork(op, platform, monkeypatch, caplog_info):
    df = wide_frame()
    serial = run_op(op, df, 1)
    serial_lines = lines(caplog_info)
    caplog_info.clear()
    RecordingPool.tasks = []
    monkeypatch.setattr(sf, "ProcessPoolExecutor", RecordingPool)
    monkeypatch.setattr(sys, "platform", platform)
    parallel = run_op(op, df, 2)
    monkeypatch.undo()
    entries_equal(serial._results, parallel._results)
    # Same lines apart from the n_jobs shown in the refinements' start line.
    assert [m.replace("n_jobs=2", "n_jobs=1") for m in lines(caplog_info)] == serial_lines
    frames = [t[1] for t in RecordingPool.tasks]
    assert frames
    if platform == "linux":
        # A token in place of the frame (each task pickled a copy of its columns).
        assert all(not isinstance(f, pd.DataFrame) and len(pickle.dumps(f)) < 200 for f in frames)
    else:
        assert all(isinstance(f, pd.DataFrame) and "spare" not in f for f in frames)


# ---- smaller points ---------------------------------------------------------------------------

class SubList(list):
    pass


class SubStr(str):
    pass


@pytest.mark.parametrize("call", [
    lambda: B(SubList(["x"]), "y"),
    lambda: B(["x"], SubStr("y")),
    lambda: B(["x"], "y", special_values=SubList([-1])),
    lambda: B._bin_label(SubList([1.0]), 0, 2),
    lambda: B._looks_like_interval(SubStr("(1, 2]")),
])
def test_subclass_refusals_carry_a_note(call):
    with pytest.raises(TypeError, match="has incorrect type") as e:
        call()
    assert any("Subclasses of built-in types are refused" in n for n in getattr(e.value, "__notes__", []))


def test_wrong_type_refusal_has_no_note():
    with pytest.raises(TypeError, match=r"expected list, got tuple") as e:
        B(("x",), "y")
    assert not getattr(e.value, "__notes__", [])


@pytest.mark.parametrize("fn, expected", [
    (B.fit, "MonotoneWOEBinner"),
    (B.refine_cate, "MonotoneWOEBinner"),
    (B.get_final_bins, typing.Dict[str, pd.DataFrame]),
    (B.get_bin_edges, typing.Dict[str, typing.List[float]]),
    (B._cluster_cate_one, typing.Optional[typing.Dict[str, typing.Any]]),
    (sf._sv_label, str),
    (B.export_woe_report, None),
    (B._render_woe_chart, io.BytesIO),
])
def test_return_annotations(fn, expected):
    assert inspect.signature(fn).return_annotation == expected
    assert fn.__annotations__["return"] == expected
    assert list(fn.__annotations__)[-1] == "return"


def test_bad_rate_is_a_python_float(binner):
    assert type(binner._bad_rate) is float and binner._bad_rate == pytest.approx(credit()["y"].mean())
