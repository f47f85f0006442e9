"""Sheetwright: a small cursor-driven workbook writer on top of xlsxwriter.

A ``Sheetwright`` object owns one xlsxwriter workbook.  Every sheet keeps a
write cursor (row, column), counted from 0; each block written at the cursor
(a merged text row, a data frame, an image) moves it below the block, leaving
``gap_number`` blank rows, unless ``skipby`` says otherwise:

* ``"row"``  (default): below the block, in the block's first column;
* ``"col"``: right of the block, on the block's first row;
* ``None``: the cursor stays where it was.

Cell ranges are ``[first_row, first_col, last_row, last_col]`` with both ends
included.  For an image the last row and column are those of the cell holding
the image's bottom-right corner (the way Excel anchors pictures), so an image
sized to exactly R rows by C columns and placed at (r, c) reports
``[r, c, r + R, c + C]``.

Cell values and formats are kept until ``close_workbook``; ``set_cell_format``
therefore combines a new format with what a cell already carries (the new
properties win).  Text is always written as text: it never becomes a formula,
a number or a link.  Text longer than Excel's 32,767-character cell limit
keeps its first 32,767 characters, with a warning on the module's logger
naming the cell.  Image files are read when they are inserted, so a file
may be removed or overwritten as soon as ``insert_image`` returns.
"""

from __future__ import annotations

import io
import logging
import math
import numbers
import os
import re
import tempfile
import unicodedata
from datetime import date, datetime, time, timedelta
from decimal import Decimal

import numpy as np
import pandas as pd
import xlsxwriter
from xlsxwriter.format import Format
from xlsxwriter.image import Image as _XlImage
from xlsxwriter.utility import xl_cell_to_rowcol, xl_range, xl_rowcol_to_cell

__all__ = ["Sheetwright", "NAMED_STYLES"]

MAX_ROWS = 1_048_576
MAX_COLS = 16_384
# Excel keeps at most this many characters in one cell.
MAX_CELL_CHARS = 32_767

logger = logging.getLogger(__name__)

# One cell reference of a range text ("B3", "$B$3" once the "$" are gone).
_CELL_REF = re.compile(r"[A-Z]{1,3}[0-9]+")

# Pixel size of one unit of ``cell_scale``: (1, 2) is Excel's default cell,
# 20 pixels high and 64 pixels wide.
_ROW_UNIT_PX = 20
_COL_UNIT_PX = 32
_DEFAULT_ROW_PX = 20
_DEFAULT_COL_PX = 64
_MAX_AUTOFIT_PX = 420

_BASE = {"font_name": "Calibri", "valign": "vcenter"}

NAMED_STYLES = {
    "BLUE_H1": {**_BASE, "bold": True, "font_size": 16, "font_color": "#1F4E79"},
    "BLUE_H2": {**_BASE, "bold": True, "font_size": 14, "font_color": "#1F4E79"},
    "BLUE_H3": {**_BASE, "bold": True, "font_size": 12, "font_color": "#2F5597"},
    "BLUE_H4": {**_BASE, "bold": True, "font_size": 11, "font_color": "#2F5597"},
    "TEXT": {**_BASE, "font_size": 10},
    "TEXT_BOLD": {**_BASE, "font_size": 10, "bold": True},
    "TEXT_ITALIC": {**_BASE, "font_size": 10, "italic": True, "font_color": "#595959"},
    "TEXT_NO_FORMAT": {},
    "TEXT_WRAP": {**_BASE, "font_size": 10, "text_wrap": True, "valign": "top"},
    "HEADER": {**_BASE, "font_size": 10, "bold": True, "border": 1, "align": "center",
               "bg_color": "#DDEBF7"},
    "INDEX": {**_BASE, "font_size": 10, "bold": True, "border": 1, "bg_color": "#F2F2F2"},
    "CELL": {**_BASE, "font_size": 10, "border": 1},
    "NUM": {"num_format": "0"},
    "NUM.2": {"num_format": "0.00"},
    "NUM.4": {"num_format": "0.0000"},
    "NUM,": {"num_format": "#,##0"},
    "NUM%": {"num_format": "0%"},
    "NUM%.1": {"num_format": "0.0%"},
    "NUM%.2": {"num_format": "0.00%"},
}

_SKIPS = ("row", "col", None)
_RET_RANGES = (None, "value", "excel")


# A lone surrogate: what os.fsdecode (or pandas reading a CSV with
# surrogateescape) makes of a byte that is not valid UTF-8.  A workbook's XML
# cannot hold one.
_LONE_SURROGATE = re.compile("[\ud800-\udfff]")


def _surrogate_text(m):
    c = ord(m.group())
    return f"\\x{c - 0xDC00:02x}" if 0xDC80 <= c <= 0xDCFF else f"\\u{c:04x}"


def _valid_text(text):
    """Text as a workbook (or a strict UTF-8 stream) can hold it: a lone
    surrogate is written as the byte it stands for, \\xNN (U+DC80..U+DCFF),
    or as \\uNNNN, the way Velmora's messages show such names."""
    return _LONE_SURROGATE.sub(_surrogate_text, text)


def _check_int(name, value):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (numbers.Integral,)):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    return int(value)


class _Workbook(xlsxwriter.Workbook):
    """xlsxwriter workbook whose formats remember the properties they were made from."""

    def add_format(self, properties=None):
        if properties is not None and not isinstance(properties, dict):
            raise TypeError(
                f"format properties must be a dict, got {type(properties).__name__}")
        fmt = super().add_format(properties)
        fmt._sheetwright_props = dict(properties or {})
        return fmt


class _Sheet:
    __slots__ = ("ws", "cursor", "cells", "merges", "merge_rows", "row_px", "col_px", "fit_px")

    def __init__(self, ws, row_px, col_px):
        self.ws = ws
        self.cursor = (0, 0)
        self.cells = {}     # (row, col) -> [kind, value, props]
        self.merges = []    # [r0, c0, r1, c1, kind, value, props]
        self.merge_rows = {}  # row -> merges crossing that row
        self.row_px = row_px
        self.col_px = col_px
        self.fit_px = {}    # col -> pixels the content asks for

    def size_col(self, col):
        return max(self.col_px, self.fit_px.get(col, 0))

    def size_row(self, row):
        return self.row_px


def _text_px(text, font_size=11):
    units = 0
    for ch in text:
        units += 2 if unicodedata.east_asian_width(ch) in ("W", "F") else 1
    return int(units * 7 * font_size / 11 + 12)


class Sheetwright:
    """Cursor-driven workbook writer.

    Parameters
    ----------
    filepath : str or path-like
        Where ``close_workbook`` writes the ``.xlsx`` file.
    verbose : bool
        Print a line for each sheet added and when the workbook is saved.
    gap_number : int
        Blank rows (or columns) left after each block placed at the cursor.
    autofit : bool
        Widen columns so header and data cells fit (never narrows a column).
    """

    def __init__(self, filepath, verbose=True, gap_number=1, autofit=True):
        if not isinstance(filepath, (str, os.PathLike)):
            raise TypeError(
                f"filepath must be a str or path-like object, got {type(filepath).__name__}")
        self.filepath = os.fspath(filepath)
        if not self.filepath:
            raise ValueError("filepath must not be empty")
        self.verbose = bool(verbose)
        self.gap_number = gap_number
        self.autofit = bool(autofit)
        self.workbook = _Workbook(
            self.filepath,
            {
                "strings_to_formulas": False,
                "strings_to_urls": False,
                "strings_to_numbers": False,
                "nan_inf_to_errors": True,
            },
        )
        self._sheets = {}
        self._active = None
        self._formats = {}
        self._closed = False
        self._emitted = False

    # ------------------------------------------------------------------ state
    @property
    def gap_number(self):
        return self._gap_number

    @gap_number.setter
    def gap_number(self, value):
        value = _check_int("gap_number", value)
        if value < 0:
            raise ValueError(f"gap_number must be >= 0, got {value}")
        self._gap_number = value

    def _log(self, msg):
        if self.verbose:
            print(f"[Sheetwright] {msg}")

    def _check_open(self):
        if self._closed or self._emitted:
            raise RuntimeError("the workbook is already closed")

    def _sheet(self, ws):
        self._check_open()
        if ws is None:
            if self._active is None:
                raise RuntimeError("no worksheet yet: call add_worksheet first")
            return self._active
        if isinstance(ws, str):
            st = self._sheets.get(ws)
        else:
            st = self._sheets.get(getattr(ws, "name", None))
            if st is not None and st.ws is not ws:
                st = None
        if st is None:
            raise ValueError(f"{ws!r} is not a worksheet of this workbook")
        self._active = st
        return st

    def add_worksheet(self, name=None, cell_scale=None):
        """Add a sheet and return its handle; its cursor starts at (0, 0).

        ``cell_scale`` (rows, columns) sizes the sheet's cells: one row is
        ``20 * rows`` pixels high and one column ``32 * columns`` pixels wide,
        so (1, 2) is Excel's default cell.  None keeps the default.
        """
        self._check_open()
        if name is not None and not isinstance(name, str):
            raise TypeError(f"sheet name must be a str, got {type(name).__name__}")
        if name is not None and _LONE_SURROGATE.search(name):
            raise ValueError(f"sheet name {_valid_text(name)!r} holds text that is not valid "
                             "UTF-8 (a lone surrogate), which a workbook cannot store")
        row_px, col_px = _DEFAULT_ROW_PX, _DEFAULT_COL_PX
        if cell_scale is not None:
            try:
                sr, sc = cell_scale
                sr, sc = float(sr), float(sc)
            except (TypeError, ValueError):
                raise TypeError(
                    f"cell_scale must be a pair of numbers, got {cell_scale!r}") from None
            if not (0 < sr <= 20 and 0 < sc <= 20):
                raise ValueError(f"cell_scale values must lie in (0, 20], got {cell_scale!r}")
            row_px = max(1, int(round(sr * _ROW_UNIT_PX)))
            col_px = max(1, int(round(sc * _COL_UNIT_PX)))
        ws = self.workbook.add_worksheet(name)
        if row_px != _DEFAULT_ROW_PX:
            ws.set_default_row(row_px * 0.75)
        st = _Sheet(ws, row_px, col_px)
        self._sheets[ws.name] = st
        self._active = st
        self._log(f"sheet added: {ws.name}")
        return ws

    def get_curr_loc(self, ws=None):
        """The write cursor (row, col) of ``ws`` (default: the sheet last used)."""
        return tuple(self._sheet(ws).cursor)

    def reset_curr_loc(self, loc, ws=None):
        """Move the write cursor of ``ws`` (default: the sheet last used) to ``loc``."""
        st = self._sheet(ws)
        st.cursor = self._loc(loc)

    # ---------------------------------------------------------------- helpers
    @staticmethod
    def _loc(loc):
        try:
            r, c = loc
        except (TypeError, ValueError):
            raise TypeError(f"a location must be a (row, col) pair, got {loc!r}") from None
        r, c = _check_int("row", r), _check_int("col", c)
        if not (0 <= r < MAX_ROWS and 0 <= c < MAX_COLS):
            raise ValueError(f"location {(r, c)} is outside the sheet")
        return (r, c)

    @staticmethod
    def _range(cell_range):
        if isinstance(cell_range, str):
            parts = cell_range.replace("$", "").upper().split(":")
            if len(parts) == 1:
                parts = parts * 2
            # xlsxwriter reads an empty or malformed reference as A1.
            if len(parts) != 2 or not all(_CELL_REF.fullmatch(p) for p in parts):
                raise ValueError(f"invalid cell range {cell_range!r}")
            (r0, c0), (r1, c1) = (xl_cell_to_rowcol(p) for p in parts)
        else:
            try:
                r0, c0, r1, c1 = cell_range
            except (TypeError, ValueError):
                raise TypeError(
                    "a cell range must be [first_row, first_col, last_row, last_col], "
                    f"got {cell_range!r}") from None
            r0, c0, r1, c1 = (_check_int("cell range", v) for v in (r0, c0, r1, c1))
        if not (0 <= r0 <= r1 < MAX_ROWS and 0 <= c0 <= c1 < MAX_COLS):
            # The range as the caller wrote it: "A0:B2" reads as row -1 here.
            raise ValueError(f"invalid cell range {cell_range!r}")
        return r0, c0, r1, c1

    def _props(self, cformat):
        """Property dict of a named style, a format handle or a property dict."""
        if cformat is None:
            return {}
        if isinstance(cformat, str):
            try:
                return dict(NAMED_STYLES[cformat])
            except KeyError:
                raise ValueError(
                    f"unknown style {cformat!r}; known styles: {', '.join(NAMED_STYLES)}"
                ) from None
        if isinstance(cformat, Format):
            props = getattr(cformat, "_sheetwright_props", None)
            if props is None:
                raise ValueError("the format handle was not made by this writer's workbook")
            return dict(props)
        if isinstance(cformat, dict):
            return dict(cformat)
        raise TypeError(
            f"a format must be a style name, a format handle or a dict, got {type(cformat).__name__}")

    def _format(self, props):
        if not props:
            return None
        try:
            key = frozenset(props.items())
        except TypeError:
            key = repr(sorted(props.items(), key=lambda kv: kv[0]))
        fmt = self._formats.get(key)
        if fmt is None:
            fmt = self.workbook.add_format(props)
            self._formats[key] = fmt
        return fmt

    @staticmethod
    def _value(v):
        """(kind, value) of one cell value; kinds: blank, bool, number, datetime, string."""
        if v is None or v is pd.NaT or v is pd.NA:
            return "blank", None
        if isinstance(v, (bool, np.bool_)):
            return "bool", bool(v)
        if isinstance(v, (numbers.Integral,)):
            v = int(v)
            # Excel keeps 15 significant digits: long identifiers stay text.
            return ("number", v) if abs(v) < 10**15 else ("string", str(v))
        if isinstance(v, (numbers.Real, Decimal)):
            f = float(v)
            if math.isnan(f):
                return "blank", None
            if math.isinf(f):
                return "string", "inf" if f > 0 else "-inf"
            return "number", f
        if isinstance(v, (pd.Timestamp, datetime)):
            if pd.isna(v):
                return "blank", None
            ts = pd.Timestamp(v)
            if ts.tzinfo is not None:
                ts = ts.tz_localize(None)
            return "datetime", ts.to_pydatetime()
        if isinstance(v, np.datetime64):
            if np.isnat(v):
                return "blank", None
            return "datetime", pd.Timestamp(v).to_pydatetime()
        if isinstance(v, date):
            return "datetime", datetime.combine(v, time())
        if isinstance(v, (timedelta, np.timedelta64)):
            return "string", str(pd.Timedelta(v))
        if isinstance(v, str):
            return "string", _valid_text(v)
        if isinstance(v, float) and math.isnan(v):
            return "blank", None
        return "string", _valid_text(str(v))

    def _fit(self, st, col, kind, value):
        if not self.autofit or kind == "blank":
            return
        if kind == "number":
            text = format(value, ".6g") if isinstance(value, float) else str(value)
        elif kind == "datetime":
            text = "yyyy-mm-dd hh:mm:ss" if value.time() != time() else "yyyy-mm-dd"
        elif kind == "bool":
            text = "FALSE"
        else:
            text = max(str(value).split("\n"), key=len) if value else ""
        px = min(_text_px(text), _MAX_AUTOFIT_PX)
        if px > st.size_col(col):
            st.fit_px[col] = px

    def _merge_at(self, st, r, c):
        for m in st.merge_rows.get(r, ()):
            if m[1] <= c <= m[3]:
                return m
        return None

    @staticmethod
    def _check_length(st, r, c, kind, value):
        if kind == "string" and len(value) > MAX_CELL_CHARS:
            logger.warning(
                "cell %s of sheet %r holds %d characters; Excel keeps only the first %d",
                xl_rowcol_to_cell(r, c), st.ws.name, len(value), MAX_CELL_CHARS)

    def _put(self, st, r, c, v, props=None, fit=True):
        kind, value = self._value(v)
        self._check_length(st, r, c, kind, value)
        m = self._merge_at(st, r, c)
        if m is not None:
            if (r, c) == (m[0], m[1]):
                m[4], m[5] = kind, value
                if props is not None:
                    m[6] = props
                return
            raise ValueError(f"cell {(r, c)} lies inside a merged range {m[:4]}")
        st.cells[(r, c)] = [kind, value, dict(props) if props else {}]
        if fit:
            self._fit(st, c, kind, value)

    def _move(self, st, r0, c0, r1, c1, skipby):
        if skipby == "row":
            st.cursor = (min(r1 + 1 + self.gap_number, MAX_ROWS - 1), c0)
        elif skipby == "col":
            st.cursor = (r0, min(c1 + 1 + self.gap_number, MAX_COLS - 1))

    @staticmethod
    def _check_skip(skipby):
        if skipby not in _SKIPS:
            raise ValueError(f"skipby must be 'row', 'col' or None, got {skipby!r}")

    @staticmethod
    def _ret(cell_range, how):
        if how is None:
            return None
        if how == "value":
            return list(cell_range)
        return xl_range(*cell_range)

    @staticmethod
    def _check_ret(how):
        if how not in _RET_RANGES:
            raise ValueError(f"retCellRange must be None, 'value' or 'excel', got {how!r}")

    # ----------------------------------------------------------------- blocks
    def merge_col(self, ws, ncols=1, text="", cformat=None, loc=None, skipby="row", nrows=1):
        """Write ``text`` into one cell merged over ``nrows`` x ``ncols`` cells.

        The block starts at ``loc`` or, without it, at the cursor; the style
        defaults to "BLUE_H3".  Returns the merged range as a list.
        """
        st = self._sheet(ws)
        self._check_skip(skipby)
        ncols, nrows = _check_int("ncols", ncols), _check_int("nrows", nrows)
        if ncols < 1 or nrows < 1:
            raise ValueError("ncols and nrows must be at least 1")
        r0, c0 = st.cursor if loc is None else self._loc(loc)
        r1, c1 = r0 + nrows - 1, c0 + ncols - 1
        if r1 >= MAX_ROWS or c1 >= MAX_COLS:
            raise ValueError(f"merged range {[r0, c0, r1, c1]} is outside the sheet")
        props = self._props("BLUE_H3" if cformat is None else cformat)
        if nrows == 1 and ncols == 1:
            self._put(st, r0, c0, text, props, fit=False)
        else:
            for r in range(r0, r1 + 1):
                for m in st.merge_rows.get(r, ()):
                    if not (c1 < m[1] or c0 > m[3]):
                        raise ValueError(
                            f"merged range {[r0, c0, r1, c1]} overlaps merged range {m[:4]}")
            for r in range(r0, r1 + 1):
                for c in range(c0, c1 + 1):
                    st.cells.pop((r, c), None)
            kind, value = self._value(text)
            self._check_length(st, r0, c0, kind, value)
            merge = [r0, c0, r1, c1, kind, value, props]
            st.merges.append(merge)
            for r in range(r0, r1 + 1):
                st.merge_rows.setdefault(r, []).append(merge)
        self._move(st, r0, c0, r1, c1, skipby)
        return [r0, c0, r1, c1]

    def write_dataframe(self, ws, df, title=None, index=False, header=True,
                        titleformat=None, retCellRange=None, loc=None, skipby="row",
                        headerformat="HEADER", cellformat="CELL"):
        """Write a title row, header row(s) and the frame's rows as one block.

        The block starts at ``loc`` or the cursor.  With ``index`` the row
        labels fill the first column(s); with ``header`` the column labels fill
        one row per column level.  ``retCellRange`` "value" returns
        ``[first_row, first_col, last_row, last_col]`` (first row: the title row
        when there is a title; last row: the frame's last row), "excel" the same
        range in A1 form, None nothing.
        """
        st = self._sheet(ws)
        self._check_skip(skipby)
        self._check_ret(retCellRange)
        if isinstance(df, pd.Series):
            df = df.to_frame()
        if not isinstance(df, pd.DataFrame):
            raise TypeError(f"df must be a pandas DataFrame, got {type(df).__name__}")
        r0, c0 = st.cursor if loc is None else self._loc(loc)
        n_idx = df.index.nlevels if index else 0
        n_hdr = df.columns.nlevels if header else 0
        has_title = title is not None
        nrows = int(has_title) + n_hdr + len(df)
        ncols = n_idx + df.shape[1]
        r1 = r0 + max(nrows, 1) - 1
        c1 = c0 + max(ncols, 1) - 1
        if r1 >= MAX_ROWS or c1 >= MAX_COLS:
            raise ValueError(
                f"a block of {nrows} rows and {ncols} columns at {(r0, c0)} does not fit the sheet")
        t_props = self._props("TEXT_BOLD" if titleformat is None else titleformat)
        h_props = self._props(headerformat)
        i_props = self._props("INDEX") if headerformat == "HEADER" else h_props
        d_props = self._props(cellformat)

        r = r0
        if has_title:
            self._put(st, r, c0, title, t_props, fit=False)
            r += 1
        if header:
            cols = df.columns
            for lev in range(n_hdr):
                labels = cols.get_level_values(lev) if n_hdr > 1 else cols
                for j, lab in enumerate(labels):
                    self._put(st, r, c0 + n_idx + j, lab, h_props)
                if lev == n_hdr - 1:
                    for k, nm in enumerate(df.index.names[:n_idx]):
                        self._put(st, r, c0 + k, "" if nm is None else nm, h_props)
                else:
                    for k in range(n_idx):
                        self._put(st, r, c0 + k, None, h_props)
                r += 1
        values = df.to_numpy(dtype=object) if df.shape[1] else np.empty((len(df), 0), object)
        if n_idx:
            idx_vals = [df.index.get_level_values(k) for k in range(n_idx)]
        for i in range(len(df)):
            for k in range(n_idx):
                self._put(st, r, c0 + k, idx_vals[k][i], i_props)
            row = values[i]
            for j in range(values.shape[1]):
                self._put(st, r, c0 + n_idx + j, row[j], d_props)
            r += 1
        rng = [r0, c0, r1, c1]
        self._move(st, *rng, skipby)
        return self._ret(rng, retCellRange)

    def set_cell_format(self, ws, cell_range, cformat):
        """Give every cell of ``cell_range`` the format ``cformat``.

        ``cformat`` is a handle from ``workbook.add_format``, a named style or a
        property dict; its properties are laid over those the cell already has.
        """
        st = self._sheet(ws)
        r0, c0, r1, c1 = self._range(cell_range)
        props = self._props(cformat)
        touched = set()
        for r in range(r0, r1 + 1):
            for c in range(c0, c1 + 1):
                m = self._merge_at(st, r, c)
                if m is not None:
                    if id(m) not in touched:
                        m[6] = {**m[6], **props}
                        touched.add(id(m))
                    continue
                cell = st.cells.get((r, c))
                if cell is None:
                    st.cells[(r, c)] = ["blank", None, dict(props)]
                else:
                    cell[2] = {**cell[2], **props}

    def set_color_scale(self, ws, cell_range, colors=("#F8696B", "#FFEB84", "#63BE7B")):
        """Conditional colour scale over ``cell_range``: two or three colours, lowest first."""
        st = self._sheet(ws)
        r0, c0, r1, c1 = self._range(cell_range)
        if isinstance(colors, str):
            raise TypeError("colors must be a sequence of two or three colours")
        colors = list(colors)
        if len(colors) == 2:
            opts = {"type": "2_color_scale", "min_color": colors[0], "max_color": colors[1]}
        elif len(colors) == 3:
            opts = {"type": "3_color_scale", "min_color": colors[0],
                    "mid_color": colors[1], "max_color": colors[2]}
        else:
            raise ValueError(f"colors must hold two or three colours, got {len(colors)}")
        if st.ws.conditional_format(r0, c0, r1, c1, opts) != 0:
            raise ValueError(f"cannot set a colour scale on {cell_range!r}")

    # ----------------------------------------------------------------- images
    def _resize_image(self, imgPath, resize, outPath=None, ws=None):
        """Scale the picture at ``imgPath`` to cover ``resize`` = (rows, cols) cells.

        The cell size is that of ``ws`` (default: the sheet last used, or
        Excel's default cell without a sheet).  The result is written to
        ``outPath`` (default: ``imgPath``) through a temporary file, so the
        original stays whole if anything fails.  Returns the output path.
        """
        from PIL import Image as PILImage

        self._check_open()
        try:
            rows, cols = resize
        except (TypeError, ValueError):
            raise TypeError(f"resize must be a (rows, cols) pair, got {resize!r}") from None
        rows, cols = _check_int("rows", rows), _check_int("cols", cols)
        if rows < 1 or cols < 1:
            raise ValueError(f"resize must be positive, got {resize!r}")
        if ws is not None or self._active is not None:
            st = self._sheet(ws)
            row_px, col_px = st.row_px, st.col_px
        else:
            row_px, col_px = _DEFAULT_ROW_PX, _DEFAULT_COL_PX
        out = os.fspath(imgPath if outPath is None else outPath)
        with PILImage.open(imgPath) as im:
            im.load()
            fmt = im.format
            resized = im.resize((cols * col_px, rows * row_px), PILImage.LANCZOS)
        out_dir = os.path.dirname(os.path.abspath(out))
        ext = os.path.splitext(out)[1] or ".png"
        fd, tmp = tempfile.mkstemp(suffix=ext, dir=out_dir)
        try:
            with os.fdopen(fd, "wb") as fh:
                # No resolution tag: the picture shows at its pixel size.
                resized.save(fh, format=PILImage.registered_extensions().get(ext.lower(), fmt))
            os.replace(tmp, out)
        except BaseException:
            try:
                os.unlink(tmp)
            except OSError:
                pass
            raise
        return out

    def insert_image(self, ws, figPath, figScale=(1, 1), skipby="row", retCellRange=None,
                     loc=None):
        """Place the picture ``figPath`` with its top-left corner at ``loc`` or the cursor.

        ``figScale`` is one factor or an (x, y) pair.  The file is read here;
        the workbook keeps its bytes.  Returns the covered range as
        ``retCellRange`` asks (see ``write_dataframe``).
        """
        st = self._sheet(ws)
        self._check_skip(skipby)
        self._check_ret(retCellRange)
        if isinstance(figScale, numbers.Real):
            sx = sy = float(figScale)
        else:
            try:
                sx, sy = (float(v) for v in figScale)
            except (TypeError, ValueError):
                raise TypeError(f"figScale must be a number or an (x, y) pair, got {figScale!r}") from None
        if not (sx > 0 and sy > 0 and math.isfinite(sx) and math.isfinite(sy)):
            raise ValueError(f"figScale must be positive, got {figScale!r}")
        r0, c0 = st.cursor if loc is None else self._loc(loc)
        with open(figPath, "rb") as fh:
            data = fh.read()
        try:
            info = _XlImage(io.BytesIO(data))
        except Exception as exc:
            raise ValueError(f"{os.fspath(figPath)!r} is not a supported image: {exc}") from exc
        width = info.width * sx * 96.0 / info.x_dpi
        height = info.height * sy * 96.0 / info.y_dpi
        # Cell holding the bottom-right corner, as Excel anchors the picture.
        r1, c1 = r0, c0
        while width >= st.size_col(c1):
            width -= st.size_col(c1)
            c1 += 1
        while height >= st.size_row(r1):
            height -= st.size_row(r1)
            r1 += 1
        if r1 >= MAX_ROWS or c1 >= MAX_COLS:
            raise ValueError(f"the image at {(r0, c0)} does not fit the sheet")
        name = _valid_text(os.path.basename(os.fspath(figPath)))
        st.ws.insert_image(r0, c0, name, {"image_data": io.BytesIO(data),
                                          "x_scale": sx, "y_scale": sy})
        rng = [r0, c0, r1, c1]
        self._move(st, *rng, skipby)
        return self._ret(rng, retCellRange)

    # ------------------------------------------------------------------ close
    def _emit(self, st):
        ws = st.ws
        if st.col_px != _DEFAULT_COL_PX:
            ws.set_column_pixels(0, MAX_COLS - 1, st.col_px)
        for col, px in sorted(st.fit_px.items()):
            ws.set_column_pixels(col, col, px)
        for (r, c), (kind, value, props) in st.cells.items():
            self._emit_cell(ws, r, c, kind, value, props)
        for r0, c0, r1, c1, kind, value, props in st.merges:
            props = self._date_props(kind, value, props)
            fmt = self._format(props)
            ws.merge_range(r0, c0, r1, c1, "", fmt)
            self._emit_cell(ws, r0, c0, kind, value, props)

    @staticmethod
    def _date_props(kind, value, props):
        if kind == "datetime" and "num_format" not in props:
            nf = "yyyy-mm-dd" if value.time() == time() else "yyyy-mm-dd hh:mm:ss"
            return {**props, "num_format": nf}
        return props

    def _emit_cell(self, ws, r, c, kind, value, props):
        fmt = self._format(self._date_props(kind, value, props))
        if kind == "blank":
            ws.write_blank(r, c, None, fmt)
        elif kind == "bool":
            ws.write_boolean(r, c, value, fmt)
        elif kind == "number":
            ws.write_number(r, c, value, fmt)
        elif kind == "datetime":
            ws.write_datetime(r, c, value, fmt)
        else:
            ws.write_string(r, c, value, fmt)

    def close_workbook(self):
        """Write every sheet and save the workbook to ``filepath``.

        A second call does nothing; any other call after this one raises.
        """
        if self._closed:
            return
        if not self._emitted:
            self._emitted = True
            for st in self._sheets.values():
                self._emit(st)
        self.workbook.close()
        self._closed = True
        self._log(f"workbook saved: {_valid_text(self.filepath)}")

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is None:
            self.close_workbook()
        return False

    def __repr__(self):
        state = "closed" if self._closed else "open"
        return f"Sheetwright({self.filepath!r}, sheets={list(self._sheets)}, {state})"
