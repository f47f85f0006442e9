"""Workbook writer: cursor moves, block ranges, formats, colour scales and images,
checked by reading the written workbook back with openpyxl."""

import datetime as dt
import os

import matplotlib.pyplot as plt
import numpy as np
import openpyxl
import pandas as pd
import pytest
from PIL import Image

from Sheetwright.Sheetwright import NAMED_STYLES, Sheetwright


def _png(path, size=(300, 150), dpi=None):
    img = Image.new("RGB", size, (200, 30, 30))
    if dpi:
        img.save(path, dpi=(dpi, dpi))
    else:
        img.save(path)
    return str(path)


def _cf_rules(ws):
    """{range text: [colour list]} of the sheet's colour scales."""
    out = {}
    for cf in ws.conditional_formatting:
        for rule in cf.rules:
            out[str(cf.sqref)] = [c.rgb[-6:] for c in rule.colorScale.color]
    return out


def test_report_flow_ranges_formats_scales_and_images(tmp_path):
    path = tmp_path / "sub" / "rep.xlsx"
    os.makedirs(path.parent)
    em = Sheetwright(str(path), verbose=False, gap_number=1)
    wb = em.workbook
    fmt_pct = wb.add_format({"border": 1, "align": "center", "num_format": "0.00%"})
    fmt_sv = wb.add_format({"bg_color": "#E8D5F5", "font_color": "#5B2C6F", "bold": True})

    ws = em.add_worksheet("WOE分箱明细")
    assert em.get_curr_loc() == (0, 0)
    em.merge_col(ws, ncols=13, text="各特征 WOE 分箱明细", cformat="BLUE_H1")
    assert em.get_curr_loc() == (2, 0)          # one row + gap 1

    summary = pd.DataFrame([{"序号": 1, "特征名": "x/1", "总IV值": 0.1234}])
    assert em.write_dataframe(ws, summary, title="▌ 汇总", index=False, header=True) is None
    assert em.get_curr_loc() == (6, 0)          # title, header, 1 row, gap

    table = pd.DataFrame({"分箱编号": [0, 1, 2], "箱内坏样本率": [0.1, 0.2, 0.3],
                          "WOE值": [-0.5, 0.1, 0.9]})
    r0, c0, r1, c1 = em.write_dataframe(ws, table, title="  [01] x", index=False, header=True,
                                        titleformat="BLUE_H4", retCellRange="value")
    assert (r0, c0, r1, c1) == (6, 0, 10, 2)
    em.set_cell_format(ws, [r0 + 2, 1, r1, 1], fmt_pct)
    em.set_color_scale(ws, [r0 + 2, 2, r0 + 3, 2], colors=("#F4B183", "#FFFFFF", "#A9D08E"))
    em.set_cell_format(ws, [r1, c0, r1, c1], fmt_sv)            # last row: special value
    em.merge_col(ws, ncols=13, text="  ★ note", cformat="TEXT_ITALIC")

    ws2 = em.add_worksheet("WOE分箱图")
    em.merge_col(ws2, ncols=11, text="charts", cformat="BLUE_H1")
    fig, ax = plt.subplots(figsize=(9, 4.5))
    ax.plot([0, 1], [1, 0])
    img = tmp_path / "0.png"
    fig.savefig(img, dpi=120)
    em.insert_image(ws2, figPath=str(img), figScale=(0.62, 0.62), skipby="row")
    os.remove(img)                               # bytes were read at insertion
    assert em.get_curr_loc()[0] > 2 + 13         # moved past a ~13-row picture
    em.close_workbook()

    book = openpyxl.load_workbook(path)
    assert book.sheetnames == ["WOE分箱明细", "WOE分箱图"]
    s = book["WOE分箱明细"]
    merged = {str(m) for m in s.merged_cells.ranges}
    assert {"A1:M1", "A13:M13"} <= merged
    assert s["A1"].value == "各特征 WOE 分箱明细" and s["A1"].font.b
    assert [c.value for c in s[4]][:3] == ["序号", "特征名", "总IV值"]
    assert s["B5"].value == "x/1"
    assert s["A7"].value == "  [01] x"
    assert [c.value for c in s[8]][:3] == ["分箱编号", "箱内坏样本率", "WOE值"]
    assert s["B9"].number_format == "0.00%" and s["B9"].border.left.style == "thin"
    # the special-value format is laid over the percentage format, not instead of it
    assert s["B11"].number_format == "0.00%" and s["B11"].fill.fgColor.rgb.endswith("E8D5F5")
    assert s["B11"].font.b and s["A11"].fill.fgColor.rgb.endswith("E8D5F5")
    assert s["B10"].fill.fgColor.rgb in (None, "00000000")
    assert s["A13"].value == "  ★ note" and s["A13"].font.i
    assert _cf_rules(s) == {"C9:C10": ["F4B183", "FFFFFF", "A9D08E"]}
    s2 = book["WOE分箱图"]
    assert len(s2._images) == 1
    anchor = s2._images[0].anchor._from
    assert (anchor.row, anchor.col) == (2, 0)


def test_bivariate_flow_cell_scale_resize_and_name_column(tmp_path):
    em = Sheetwright(filepath=str(tmp_path / "b.xlsx"), verbose=False)
    ws = em.add_worksheet(name="Bivar_grp", cell_scale=(1, 2))
    em.merge_col(ws, ncols=5, text="Bivar Table")
    em.reset_curr_loc(loc=(2, 1))
    R, C = em.get_curr_loc()
    em.merge_col(ws, loc=(R, C), ncols=9, text="", cformat="TEXT_NO_FORMAT", skipby=None)
    assert em.get_curr_loc() == (2, 1)           # skipby None keeps the cursor
    em.reset_curr_loc(loc=(R + 1, C))
    ref, grp = _png(tmp_path / "v.png", dpi=150), _png(tmp_path / "v_g.png", (50, 500))
    for p in (ref, grp):
        assert em._resize_image(imgPath=p, resize=(40, 9), outPath=p) == p
        with Image.open(p) as im:
            assert im.size == (9 * 64, 40 * 20)
    A = em.insert_image(ws, figPath=ref, retCellRange="value")
    assert A == [3, 1, 43, 10]                   # the corner cell: 40 rows, 9 columns on
    em.reset_curr_loc(loc=(A[0], A[3] + 1))
    B = em.insert_image(ws, figPath=grp, retCellRange="value")
    assert B == [3, 11, 43, 20]
    em.reset_curr_loc(loc=(B[0], B[3] + 1))
    stats = pd.DataFrame({"g": ["a", "b"], "MEAN": [1.234, 5.678],
                          "MISSING_RATE": [0.1, 0.3]}).T
    M = em.write_dataframe(ws, df=stats, title="Means for v", index=True, header=False,
                           retCellRange="value")
    assert M == [3, 21, 6, 23]
    em.set_color_scale(ws, cell_range=[M[2], M[1] + 1, M[2], M[3]], colors=("#FFFFFF", "#F8696B"))
    em.set_cell_format(ws, cell_range=[M[2], M[1] + 1, M[2], M[3]], cformat="NUM%.2")
    em.reset_curr_loc(loc=(2, 0))
    for name in ("v", "w"):
        em.gap_number = 0
        em.write_dataframe(ws, df=pd.DataFrame([name] * 44), title=None, index=False,
                           header=False, retCellRange="value")
    assert em.get_curr_loc() == (90, 0)
    em.close_workbook()

    s = openpyxl.load_workbook(tmp_path / "b.xlsx")["Bivar_grp"]
    assert s["A1"].value == "Bivar Table" and "A1:E1" in {str(m) for m in s.merged_cells.ranges}
    assert "B3:J3" in {str(m) for m in s.merged_cells.ranges}
    assert [(i.anchor._from.row, i.anchor._from.col) for i in s._images] == [(3, 1), (3, 11)]
    assert [s.cell(r, 22).value for r in range(4, 8)] == ["Means for v", "g", "MEAN", "MISSING_RATE"]
    assert s.cell(7, 23).value == 0.1 and s.cell(7, 23).number_format == "0.00%"
    assert _cf_rules(s) == {"W7:X7": ["FFFFFF", "F8696B"]}
    assert s["A3"].value == "v" and s["A46"].value == "v" and s["A47"].value == "w"
    assert s["A90"].value == "w" and s["A91"].value is None


@pytest.mark.parametrize("value, expected, dtype", [
    ("=SUM(A1:A2)", "=SUM(A1:A2)", "s"),
    ("https://example.com/a", "https://example.com/a", "s"),
    ("0123", "0123", "s"),
    (np.nan, None, "n"),
    (np.inf, "inf", "s"),
    (12345678901234567, "12345678901234567", "s"),
    (np.int64(7), 7, "n"),
    (np.True_, True, "b"),
    (pd.Interval(0, 1), "(0, 1]", "s"),
])
def test_cell_values_are_written_as_data_never_as_formulas_or_links(tmp_path, value, expected, dtype):
    em = Sheetwright(str(tmp_path / "v.xlsx"), verbose=False)
    ws = em.add_worksheet("s")
    em.write_dataframe(ws, pd.DataFrame({"c": pd.Series([value], dtype=object)}), header=False)
    em.close_workbook()
    s = openpyxl.load_workbook(tmp_path / "v.xlsx")["s"]
    assert s["A1"].value == expected and s["A1"].data_type == dtype
    assert s["A1"].hyperlink is None


def test_dates_multiindex_and_excel_range(tmp_path):
    df = pd.DataFrame([[1, 2], [3, 4]],
                      index=pd.MultiIndex.from_tuples([(0, "[0,1)"), (1, "[1,2)")],
                                                      names=["_bin_num", "_bin_range"]),
                      columns=pd.MultiIndex.from_tuples([("N", "a"), ("N", "b")]))
    em = Sheetwright(str(tmp_path / "m.xlsx"), verbose=False, gap_number=0)
    ws = em.add_worksheet("m")
    assert em.write_dataframe(ws, df, index=True, retCellRange="excel") == "A1:D4"
    when = pd.DataFrame({"d": [pd.Timestamp("2024-03-01"), pd.NaT]})
    em.write_dataframe(ws, when, header=False, loc=(10, 0))
    em.close_workbook()
    s = openpyxl.load_workbook(tmp_path / "m.xlsx")["m"]
    assert [c.value for c in s[1]] == [None, None, "N", "N"]
    assert [c.value for c in s[2]] == ["_bin_num", "_bin_range", "a", "b"]
    assert [c.value for c in s[4]] == [1, "[1,2)", 3, 4]
    assert s["A11"].value == dt.datetime(2024, 3, 1) and s["A11"].number_format == "yyyy-mm-dd"
    assert s["A12"].value is None


def test_refusals(tmp_path):
    with pytest.raises(TypeError, match="filepath"):
        Sheetwright(None, verbose=False)
    em = Sheetwright(str(tmp_path / "e.xlsx"), verbose=False)
    with pytest.raises(RuntimeError, match="add_worksheet"):
        em.get_curr_loc()
    ws = em.add_worksheet("e")
    other = Sheetwright(str(tmp_path / "o.xlsx"), verbose=False).add_worksheet("e")
    cases = [
        (ValueError, "unknown style", lambda: em.merge_col(ws, ncols=2, cformat="NOPE")),
        (ValueError, "invalid cell range", lambda: em.set_cell_format(ws, [3, 0, 2, 0], "NUM")),
        (TypeError, "cell range", lambda: em.set_color_scale(ws, [0, 0], colors=("#FFFFFF", "#000000"))),
        (ValueError, "two or three", lambda: em.set_color_scale(ws, [0, 0, 1, 0], colors=("#FFFFFF",))),
        (ValueError, "skipby", lambda: em.merge_col(ws, ncols=2, skipby="diag")),
        (ValueError, "not a worksheet", lambda: em.merge_col(other, ncols=2)),
        (TypeError, "DataFrame", lambda: em.write_dataframe(ws, [[1]])),
        (ValueError, "does not fit", lambda: em.write_dataframe(ws, pd.DataFrame([[1]]), loc=(1_048_575, 0))),
        (ValueError, "not a supported image", lambda: em.insert_image(ws, figPath=__file__)),
        (ValueError, "gap_number", lambda: setattr(em, "gap_number", -1)),
    ]
    for exc, msg, call in cases:
        with pytest.raises(exc, match=msg):
            call()
    em.merge_col(ws, ncols=3, text="a", loc=(5, 0))
    with pytest.raises(ValueError, match="overlaps"):
        em.merge_col(ws, ncols=3, text="b", loc=(5, 2))
    em.close_workbook()
    em.close_workbook()                          # a second close does nothing
    with pytest.raises(RuntimeError, match="closed"):
        em.add_worksheet("late")


@pytest.mark.parametrize("cell_range, shown", [
    ("A0:B2", "'A0:B2'"),                  # row 0 does not exist: the caller's text, not [-1, 0, 1, 1]
    ("b3:a1", "'b3:a1'"),                  # reversed corners keep the caller's spelling
    ("$A$1:XFE1", r"'\$A\$1:XFE1'"),       # beyond the last column
    ([3, 0, 2, 0], r"\[3, 0, 2, 0\]"),
    ((0, 0, 1_048_576, 0), r"\(0, 0, 1048576, 0\)"),
])
@pytest.mark.parametrize("method", ["set_cell_format", "set_color_scale"])
def test_out_of_sheet_range_is_quoted_as_given(tmp_path, method, cell_range, shown):
    em = Sheetwright(str(tmp_path / "q.xlsx"), verbose=False)
    ws = em.add_worksheet("q")
    args = ("NUM",) if method == "set_cell_format" else ()
    with pytest.raises(ValueError, match=f"^invalid cell range {shown}$"):
        getattr(em, method)(ws, cell_range, *args)
    em.close_workbook()


def test_verbose_messages_and_named_styles(tmp_path, capsys):
    em = Sheetwright(str(tmp_path / "q.xlsx"), verbose=False)
    ws = em.add_worksheet("q")
    for i, name in enumerate(NAMED_STYLES):
        em.merge_col(ws, ncols=2, text=name, cformat=name)
    em.close_workbook()
    assert capsys.readouterr().out == ""
    with Sheetwright(str(tmp_path / "v.xlsx")) as loud:
        loud.add_worksheet("v")
    out = capsys.readouterr().out
    assert "v.xlsx" in out and os.path.exists(tmp_path / "v.xlsx")
    for name in ("BLUE_H1", "BLUE_H4", "TEXT_ITALIC", "TEXT_NO_FORMAT", "NUM%.2"):
        assert name in NAMED_STYLES
