"""Paths as analysts pass them: str, bytes or any os.PathLike wherever a file is read or written, and
every output path a call writes checked (kind, folder, not a folder, name length) before the first file."""
import os
import pathlib

import numpy as np
import pandas as pd
import pytest

from Sheetwright.Sheetwright import Sheetwright
import Velmora.Eval.Perf_Ledger as PL
import Velmora.WOE.Bar_Painter as BP
import Velmora.WOE.chart_sketch as CS
import Velmora.WOE.Grade_Conductor as GC
import Velmora.WOE.Grade_Dossier as GD
import Velmora.WOE.Stair_Fitter as SF

rng = np.random.default_rng(11)
N = 400
X = rng.normal(size=N)
DF = pd.DataFrame({"x": X, "x2": rng.normal(size=N) + 0.3 * X, "g": np.where(np.arange(N) % 2, "a", "b"),
                   "y": (rng.random(N) < 1 / (1 + np.exp(-1.5 * X))).astype(int), "s": X + rng.normal(size=N)})
LONG = "v" * 5000


def listing(root):
    return sorted(str(p.relative_to(root)) for p in pathlib.Path(root).rglob("*"))


def binner(frame=DF, feats=("x", "x2")):
    return SF.MonotoneWOEBinner(list(feats), "y").fit(frame)


def conductor(frame=DF, feats=("x", "x2")):
    gc = GC.Grade_Conductor(frame, list(feats), "y")
    gc.fit(nbins=4)
    return gc


def test_report_charts_and_dossier_take_a_path_object(tmp_path):
    b = binner()
    b.export_woe_report(tmp_path / "report.xlsx")
    b.plot_woe_graph(tmp_path / "charts")
    assert (tmp_path / "report.xlsx").stat().st_size > 0
    assert sorted(os.listdir(tmp_path / "charts")) == ["x.png", "x2.png"]
    # a second report to the same path (and into a folder still to be made) replaces the first
    for path in (tmp_path / "report.xlsx", tmp_path / "new" / "deeper" / "report.xlsx"):
        b.export_woe_report(str(path))
        b.export_woe_report(str(path))
        assert path.stat().st_size > 0
    charts = tmp_path / "bivar"
    charts.mkdir()
    gc = conductor()
    BP.get_bivar_graph(DF, ["x"], "y", gc.get_mapping_table(), charts, group="g")
    em = Sheetwright(os.fspath(tmp_path / "d.xlsx"), verbose=False)
    d = GD.GradeDossier(em, GC.transform(DF, ["x"], gc.get_mapping_table()), ["x"])
    d.add_group("g", charts, sheet_name="s")
    d.close()
    assert (tmp_path / "d.xlsx").stat().st_size > 0


def test_a_mapping_table_saves_and_loads_by_bytes_path(tmp_path):
    gc = conductor()
    path = os.fsencode(tmp_path / "map.csv")
    gc.save_mapping_table(path)
    want = GC.transform(DF, ["x", "x2"], gc.get_mapping_table())
    varlist, woe_dict = GC.load_mapping_table(path)
    pd.testing.assert_frame_equal(GC.transform(DF, varlist, GC.get_mapping_table(woe_dict)), want)
    # the table itself still loads as it did
    assert GC.load_mapping_table(gc.get_mapping_table())[0] == varlist
    twin = GC.Grade_Conductor(DF, ["x", "x2"], "y")
    twin.load_mapping_table(path)
    pd.testing.assert_frame_equal(twin.transform(DF), gc.transform(DF))


@pytest.mark.parametrize("bad, message", [
    ("folder", r"rpt_save_path: '.*' is a folder, not a file"),
    ("missing", r"rpt_save_path: folder '.*no_such' does not exist"),
    ("long", r"rpt_save_path: the file name 'vvvv.*' is 5004 bytes long, over the file system's limit of \d+"),
])
def test_every_output_path_is_checked_before_the_figure_is_written(tmp_path, bad, message):
    rpt = {"folder": tmp_path, "missing": tmp_path / "no_such" / "r.csv", "long": tmp_path / (LONG + ".csv")}[bad]
    before = DF.copy()
    with pytest.raises(ValueError, match=message):
        PL.get_perf_summary(DF, DF, DF, "y", "s", fig_save_path=tmp_path / "f.png", rpt_save_path=rpt,
                            pct_bins=5, dist_bins=5)
    ev = PL.PerformanceEvaluator("y", "s", pct_bins=5, dist_bins=5)
    ev.add_dataset("ins", DF)
    with pytest.raises(ValueError, match=message):
        ev.evaluate(fig_save_path=tmp_path / "f.png", rpt_save_path=rpt)
    assert listing(tmp_path) == []
    pd.testing.assert_frame_equal(DF, before)


def test_a_path_of_the_wrong_kind_is_a_type_error_naming_it(tmp_path):
    with pytest.raises(TypeError, match=r"^report_path must be a str, bytes or an os\.PathLike object, got int$"):
        binner().export_woe_report(3)
    with pytest.raises(TypeError, match=r"^fig_save_path must be a str, bytes or an os\.PathLike object, got list$"):
        PL.get_perf_summary(DF, DF, DF, "y", "s", fig_save_path=["f.png"])
    assert listing(tmp_path) == []


def sketch_table(var):
    n, n1 = np.array([100.0, 120.0, 140.0]), np.array([5.0, 8.0, 20.0])
    return pd.DataFrame({"Var_Name": var, "Bin_No": range(3), "Bin_Value": ["[0, 1)", "[1, 2)", "[2, 3)"], "n": n,
                         "n1": n1, "p": n / n.sum(), "tr": n1 / n, "lift": 1.0, "woe": [-0.2, 0.0, 0.2], "iv": 0.01})


@pytest.mark.parametrize("writer", ["plot_woe_graph", "plot_woe_graph by group", "get_bivar_graph",
                                    "get_bivar_graph by group", "Grade_Conductor.plot_bivar_graph",
                                    "chart_sketch.plot_woe", "Bar_Painter.plot_woe"])
def test_a_variable_name_too_long_for_a_file_name_is_refused_before_any_chart(tmp_path, writer):
    frame = DF.rename(columns={"x2": LONG})
    out = tmp_path / "charts"
    out.mkdir()
    if writer == "chart_sketch.plot_woe":
        call = lambda: CS.plot_woe(sketch_table(LONG), to_show=False, save_dir=out)
    elif writer == "Bar_Painter.plot_woe":
        table = conductor().get_mapping_table()
        call = lambda: BP.plot_woe(table[table["VAR"] == "x"], to_show=False, save_dir=out, fig_name=LONG + ".png")
    elif writer.startswith("plot_woe_graph"):
        b = binner(frame, ("x", LONG))
        call = (lambda: b.plot_woe_graph(out, group_name="g", _df_for_group=frame)) if "group" in writer \
            else (lambda: b.plot_woe_graph(out))
    else:
        gc = conductor(frame, ("x", LONG))
        if writer.startswith("Grade_Conductor"):
            gc.graph_save_dir = os.fspath(tmp_path)
            call = lambda: gc.plot_bivar_graph(frame, "g", "charts")
        else:
            group = "g" if "group" in writer else None
            call = lambda: BP.get_bivar_graph(frame, ["x", LONG], "y", gc.get_mapping_table(), out, group=group)
    with pytest.raises(ValueError, match=r"the chart file name for 'vvvv.*' is \d+ bytes long, over the file "
                                         r"system's limit of \d+; give the variable a shorter name"):
        call()
    assert os.listdir(out) == []
