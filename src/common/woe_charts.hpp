// The WOE chart frame shared by Velmora.WOE.Bar_Painter and
// Velmora.WOE.chart_sketch: a 12 x 5 inch, 200 dpi figure with the chart on
// the left five of twelve grid columns and a table on the right five.
//
// Both modules keep their own `zhfont` and `palette` attributes; the drawers
// look them up in the calling module at every call, so a caller who rebinds
// either changes every later chart.  Every figure is closed before the call
// returns, also when drawing fails.
#pragma once
#include <utility>

#include "common/vm.hpp"

namespace vm::woe_charts {

// The `zhfont` and `palette` attributes both chart modules set at import (after
// their `FontProperties`): the font file at the package's top level, named from
// the module's own directory and read only when a chart lays out text in it.
void register_font_and_palette(py::module_& m);

// ValueError "<what>: the WOE table has no rows" for an empty table (a chart
// of one reads the variable name from its first row).
void require_rows(py::handle table, const char* what);

// ValueError "<what>: the WOE table has no row with a <label> (column
// 'var')" when every value of that column is missing: no variable or group
// to draw.
void require_values(py::handle table, py::handle column, const char* what, const char* label);

// The font for the charts' Chinese text: the module's `zhfont`.  When it names
// a font file that is missing, the fallback font of common/chart_fonts (the
// package's CJK font, else an installed one) stands in, else DejaVu Sans (with
// one logged warning per missing file), so a chart never fails at its first
// text layout for want of the font file.
py::object chart_font(const char* module);

// A bin label as drawn: the text of the value, cut to its first 20
// characters followed by "..." when it is longer.
py::str bin_label(py::handle value);

// An opacity for matplotlib: 0.2 + 0.8 / n * (i + 1) and the like can come out
// a hair above 1, which matplotlib refuses.
double opacity(double a);

// Limits of a WOE axis: min(-1, 1.1 * smallest) and max(1, 1.1 * largest)
// over the finite values only (-1 and 1 when there are none).
std::pair<double, double> woe_limits(py::handle values);

// Left-to-right sum of the values as doubles, missing and infinite values
// carried into the total.
double plain_sum(py::handle values);

// Column names of the frame a single-variable chart reads.
struct SingleColumns {
    const char* bin_num;
    const char* bin_range;
    const char* n;
    const char* p;       // the bin's share of rows
    const char* rate;    // the bin's bad (target) rate
    const char* n_bad;   // bad (target-1) rows, for the total row's rate
    const char* lift;
    const char* woe;
    const char* iv;
};

struct SingleStyle {
    const char* rate_label;  // table header of the rate column
    const char* woe_label;   // label of the WOE axis
    bool rotate_ticks;       // bin labels at 45 degrees
};

// One variable's chart from `work` (rows in drawing order): share bars with
// the bad share over them, the WOE line with a value box per bin, the title
// "<name>: IV=<iv>", the statistics table with its total row.  Saves to
// `save_path` when it is not None, shows when `to_show` is truthy, closes.
void draw_single(const char* module, const py::object& work, const py::object& name, const SingleColumns& cols,
                 const SingleStyle& style, const py::object& save_path, const py::object& to_show);

// Column names of the frame a per-group chart reads.
struct GroupColumns {
    py::object group;  // the grouping column's label
    const char* bin_num;
    const char* bin_range;
    const char* n;
    const char* n_bad;
    const char* rate;
    const char* p;  // nullptr: the share is computed within each group from `n`
    const char* woe;
    const char* iv;
};

struct GroupStyle {
    const char* woe_label;
    bool rotate_ticks;
};

// One variable's chart for every group of `work`: side-by-side share bars per
// group, one WOE line per group, the title "<name>: IV_range=<lo>-<hi>" and
// the table of per-bin WOE by group.  Saves, shows and closes as draw_single.
void draw_group(const char* module, const py::object& work, const py::object& name, const GroupColumns& cols,
                const GroupStyle& style, const py::object& save_path, const py::object& to_show);

}  // namespace vm::woe_charts
