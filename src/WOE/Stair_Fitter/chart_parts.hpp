// Pieces the chart code of the binner shares (chart files and the report's
// feature chart): keyword dicts, columns of a bin table, the note boxes.
#pragma once
#include "WOE/Stair_Fitter/stair_fitter.hpp"

#include <algorithm>

namespace stair::chart {

using KW = std::initializer_list<std::pair<const char*, py::object>>;

inline py::dict kw(KW items) {
    py::dict d;
    for (const auto& [k, v] : items) d[k] = v;
    return d;
}
inline py::object S(const char* s) { return py::str(s); }
inline py::object F(double v) { return py::float_(v); }
inline py::object I(long long v) { return py::int_(v); }

inline py::object plt() { return self_attr("plt"); }
inline py::object np_() { return vm::np(); }

// A column of a bin table as floats (empty for a table without rows).
inline std::vector<double> fvec(const py::object& df, const char* col, size_t n) {
    std::vector<double> out;
    if (n == 0) return out;
    for (py::handle v : py::list(df[col].attr("tolist")())) out.push_back(vm::builtin("float")(v).cast<double>());
    return out;
}

// The lift or share values of a group of rows, or None per row.
inline py::list opt_values(const py::object& df, const char* col, size_t n) {
    py::list out;
    if (n > 0 && df.attr("columns").contains(col)) return py::list(df[col].attr("tolist")());
    for (size_t i = 0; i < n; ++i) out.append(py::none());
    return out;
}

// Text of a bar's note box: WOE, bad rate and, when known, lift and share.
inline std::string note_text(double wv, double br, py::handle lift, py::handle share) {
    std::string t = "WOE: " + vm::py_format(py::float_(wv), ".3f") + "\nBR: " + vm::py_format(py::float_(br), ".2%");
    if (!lift.is_none()) {
        t += "\nLift: " + vm::py_format(lift, ".2f") + "x";
        if (!share.is_none()) t += "  |  " + vm::py_format(share, ".1%");
    }
    return t;
}

// Note box y position and alignment above (or inside the top of) a bar.
inline std::pair<double, const char*> note_y(double bar_top) {
    const double cand = bar_top + 0.04;
    if (cand + 0.02 <= 1.0) return {cand, "bottom"};
    return {std::min(bar_top, 0.98) - 0.02, "top"};
}

// Moves the note boxes of the bar axis `ax_b` (annotations in its data
// coordinates, left to right) so that none overlaps another, leaves the plot
// at the left or right, or reaches above the plot into the title.  Call it on
// the final layout.
void spread_notes(const py::object& fig, const py::object& ax_b, const std::vector<py::object>& notes);

}  // namespace stair::chart
