import hashlib
import logging

import numpy as np
import openpyxl
import pandas as pd
import pytest
from PIL import Image

from Sheetwright.Sheetwright import Sheetwright
from Velmora.WOE import Grade_Dossier as GD


def png(path, size=(120, 60)):
    Image.new("RGB", size, (200, 30, 30)).save(path)


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


@pytest.fixture
def charts(tmp_path):
    d = tmp_path / "charts"
    d.mkdir()
    for name in ("age", "age_month", "inc", "inc_month", "dti", "a_b", "a_b_month"):
        png(d / f"{name}.png")
    return d


@pytest.fixture
def data():
    rng = np.random.default_rng(0)
    n = 60
    df = pd.DataFrame({"age": rng.integers(20, 60, n), "inc": rng.normal(5, 1, n), "dti": rng.random(n),
                       "a/b": rng.random(n), "month": ["m1", "m2", "m3"] * 20})
    for v in ("age", "inc", "dti", "a/b"):
        df[f"{v}_woe"] = rng.normal(size=n)
    df.loc[:4, "inc"] = 0.95
    return df


def build(tmp_path, data, charts, **kw):
    em = Sheetwright(str(tmp_path / "report.xlsx"), verbose=False)
    dossier = GD.GradeDossier(em, data, ["age", "inc", "dti", "a/b"], **kw)
    dossier.add_group("month", str(charts))
    dossier.close()
    return openpyxl.load_workbook(tmp_path / "report.xlsx")


def test_report_layout(tmp_path, data, charts, caplog):
    caplog.set_level(logging.INFO)
    before = {p.name: digest(p) for p in charts.iterdir()}
    wb = build(tmp_path, data, charts, default_var_dict={"age": "=HYPERLINK(\"http://x\")"})
    assert wb.sheetnames == ["Bivar_month"]
    ws = wb["Bivar_month"]
    assert ws["A1"].value == "Bivar Table"
    # dti has no chart by group: no block, no name rows.  "a/b" is found by
    # the same file-name helper the chart step writes with.
    assert "Valid Number of Vars: 3" in caplog.messages
    assert "Added WOE report sheet: Bivar_month" in caplog.messages
    names = [ws.cell(r, 1).value for r in range(3, 3 + 3 * 44)]
    assert names == ["age"] * 44 + ["inc"] * 44 + ["a/b"] * 44
    assert ws.cell(3 + 3 * 44, 1).value is None
    # Explanations are text, never formulas.
    assert ws.cell(3, 2).value == "=HYPERLINK(\"http://x\")" and ws.cell(3, 2).data_type == "s"
    assert "B3:J3" in {str(r) for r in ws.merged_cells.ranges}
    anchors = sorted((im.anchor._from.row, im.anchor._from.col) for im in ws._images)
    assert anchors == [(3, 1), (3, 11), (47, 1), (47, 11), (91, 1), (91, 11)]
    # Statistics right of the charts: title, group row, ..., MISSING_RATE.
    assert ws.cell(4, 22).value == "Means for age"
    labels = [ws.cell(r, 22).value for r in range(5, 5 + 15)]
    assert labels[0] == "month" and labels[-1] == "MISSING_RATE"
    assert [ws.cell(5, c).value for c in (23, 24, 25)] == ["m1", "m2", "m3"]
    assert ws.cell(5 + 14, 23).number_format == "0.00%"
    assert len(ws.conditional_formatting) == 3
    # The chart files are left as they were.
    assert {p.name: digest(p) for p in charts.iterdir()} == before


def test_no_missing_marker_by_default(tmp_path, data, charts):
    seen = []

    def means(df, varlist, by, spec_missing_value):
        seen.append((varlist, by, spec_missing_value))
        from Velmora.Feature.Spread_View import proc_means_by_grp
        return proc_means_by_grp(df, varlist, by, spec_missing_value=spec_missing_value)

    wb = build(tmp_path, data, charts, proc_means_func=means)
    assert seen == [(["age", "inc", "dti", "a/b", "age_woe", "inc_woe", "dti_woe", "a/b_woe"], ["month"], None)]
    ws = wb["Bivar_month"]
    row = {ws.cell(r, 22).value: r for r in range(49, 49 + 15)}
    # 0.95 is an ordinary value: nothing is missing in inc.
    assert [ws.cell(row["N"], c).value for c in (23, 24, 25)] == [20, 20, 20]
    marked = build(tmp_path, data, charts, missing_rate_ref=0.95)["Bivar_month"]
    assert sum(marked.cell(row["N"], c).value for c in (23, 24, 25)) == 55


def test_empty_report(tmp_path, caplog):
    caplog.set_level(logging.INFO)
    em = Sheetwright(str(tmp_path / "r.xlsx"), verbose=False)
    ws = em.add_worksheet(name="s")
    assert GD.get_woe_plot_report_new(em, ws, str(tmp_path), "g", ["x"]) == 0
    assert "Valid Number of Vars: 0" in caplog.messages
    em.close_workbook()
    sheet = openpyxl.load_workbook(tmp_path / "r.xlsx")["s"]
    assert sheet["A1"].value == "Bivar Table" and sheet.max_row == 1


def test_constructor(data, caplog):
    frame = data.copy()
    dossier = GD.GradeDossier(object(), frame, ["age"], proc_means_func=lambda *a, **k: None)
    # The dossier reads the variables as float from its own copy; the caller's frame is left as it is.
    assert dossier.data["age"].dtype == float and frame["age"].dtype == data["age"].dtype
    GD.GradeDossier(object(), frame, ["age", "nope"], proc_means_func=lambda *a, **k: None)
    assert any(m.startswith("Some valid variables not found in data: ") for m in caplog.messages)
    d = GD.GradeDossier(object(), frame, ["age"], default_var_dict={}, proc_means_func=len)
    assert d.default_var_dict == {} and d.proc_means_func is len and d.missing_rate_ref is None
    assert d.full_var_list == ["age", "age_woe"]


@pytest.mark.parametrize("call, message", [
    (lambda: GD.GradeDossier(None, None, ("a",)),
     "Argument 'valid_varlist' has incorrect type (expected list, got tuple)"),
    (lambda: GD.GradeDossier(None, None, ["a"], woe_suffix=None),
     "Argument 'woe_suffix' has incorrect type (expected str, got NoneType)"),
    (lambda: GD.GradeDossier(None, None, ["a"], default_var_dict=[]),
     "Argument 'default_var_dict' has incorrect type (expected dict, got list)"),
])
def test_constructor_types(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


@pytest.mark.parametrize("kw, message", [
    (dict(group_name=None, woe_plot_dir="d"), "Argument 'group_name' has incorrect type (expected str, got NoneType)"),
    (dict(group_name="g", woe_plot_dir=1), "woe_plot_dir must be a str, bytes or an os.PathLike object, got int"),
    (dict(group_name="g", woe_plot_dir="d", sheet_name=3),
     "Argument 'sheet_name' has incorrect type (expected str, got int)"),
    (dict(group_name="g", woe_plot_dir="d", cell_scale=[1, 2]),
     "Argument 'cell_scale' has incorrect type (expected tuple, got list)"),
    (dict(group_name="g", woe_plot_dir="d", var_dict=[]), "Argument 'var_dict' has incorrect type (expected dict, got list)"),
])
def test_add_group_types(data, kw, message, tmp_path):
    if kw["woe_plot_dir"] == "d":
        kw = {**kw, "woe_plot_dir": tmp_path}   # an existing chart folder: the other arguments are refused
    calls = []
    d = GD.GradeDossier(object(), data, ["age"], proc_means_func=lambda *a, **k: calls.append(a))
    with pytest.raises(TypeError) as e:
        d.add_group(**kw)
    assert str(e.value) == message and calls == []
