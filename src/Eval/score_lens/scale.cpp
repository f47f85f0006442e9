// The score's own scale: which scores the charts treat as a probability,
// how they print a mean score and where a density panel's x-axis runs.
#include "Eval/score_lens/score_lens.hpp"
#include "common/boundary.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace score_lens {

using namespace pybind11::literals;

namespace {

// The smallest and largest finite score, in one pass (lo > hi: none).
std::pair<double, double> finite_range(const double* v, size_t n) {
    // Starting from opposite infinities lets the first finite value replace both ends, and leaves
    // lo above hi when there is none.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    vm::InterruptCheck interrupt;
    for (size_t k = 0; k < n; ++k) {
        interrupt.tick();
        // NaN and both infinities are skipped: 0.2, NaN, inf, 0.9 give the range 0.2 to 0.9.
        if (std::isfinite(v[k])) lo = std::min(lo, v[k]), hi = std::max(hi, v[k]);
    }
    return {lo, hi};
}

}  // namespace

// Both ends are inclusive, and input without a finite value counts as a probability. Scores from 0
// to 35 do not.
bool is_probability(const double* v, size_t n) {
    const auto [lo, hi] = finite_range(v, n);
    return lo > hi || (lo >= 0.0 && hi <= 1.0);
}

namespace {

// The scores as one float64 array (missing values as NaN).
py::array_t<double> score_values(const py::handle& values) {
    // Flattening first makes the length of the only dimension the total count, so a column of
    // shape (n, 1) works like a plain one.
    py::object flat = vm::np().attr("ravel")(vm::np().attr("asarray")(values, "dtype"_a = "float64"));
    return vm::c_view_of<double>(flat, "y_score", "the score charts");
}

}  // namespace

bool is_probability(const py::handle& values) {
    // The local array must outlive the call below, which reads through its raw pointer.
    py::array_t<double> v = score_values(values);
    return is_probability(v.data(), static_cast<size_t>(v.shape(0)));
}

bool table_is_probability(const py::object& table) {
    py::object cols = table.attr("columns");
    // One column outside the range decides for the whole table, while absent columns are skipped.
    // A table with none of the three is treated as a probability.
    for (const char* name : {"min_score", "max_score", "avg_score"})
        if (vm::truth(cols.attr("__contains__")(S(name))) && !is_probability(table[S(name)])) return false;
    return true;
}

py::str score_text(const py::object& mean, bool probability) {
    return fmt(probability ? "{0:.2%}" : "{0:,.2f}", mean);
}

ScoreSpan score_span(const double* v, size_t n) {
    ScoreSpan s;
    const auto [lo, hi] = finite_range(v, n);
    s.finite = lo <= hi;
    // Same rule as is_probability, applied to the range already found so that the scores are
    // scanned once.
    s.probability = !s.finite || (lo >= 0.0 && hi <= 1.0);
    // Uses the whole unit interval, not the data's range: scores from 0.2 to 0.4 still give 0 to
    // 1.
    if (s.probability) {
        s.lo = 0.0;
        s.hi = 1.0;
    } else if (lo == hi) {
        // One value: the unit around it, the range numpy's histogram gives it.
        s.lo = lo - 0.5;
        s.hi = hi + 0.5;
    } else {
        s.lo = lo;
        s.hi = hi;
    }
    return s;
}

ScoreSpan score_span(const py::handle& values) {
    py::array_t<double> v = score_values(values);
    return score_span(v.data(), static_cast<size_t>(v.shape(0)));
}

double kernel_width(const ScoreSpan& span, const py::object& bins) {
    // Half of one bin's width: a span of 300 to 800 with 50 bins gives 10 / 2 = 5. The cast to
    // double keeps the fraction.
    return (span.width() / vm::arg_int(bins, "bins").cast<double>()) / 2.0;
}

void set_score_xlim(py::object ax, const ScoreSpan& span) {
    if (!span.probability) ax.attr("set_xlim")(pair(py::float_(span.lo), py::float_(span.hi)));
}

py::object rate_axes(py::object ax, const py::object& fontdicts, bool probability, const char* rate_label) {
    // Returning the same object is the signal score_rate_legend tests for when it decides whether
    // to merge two legends.
    if (probability) return ax;
    ax.attr("set_ylabel")("Score", "fontdict"_a = fd(fontdicts, "axislabel"));
    py::object twin = ax.attr("twinx")();
    twin.attr("set_ylabel")(rate_label, "fontdict"_a = fd(fontdicts, "axislabel"));
    return twin;
}

void score_rate_legend(py::object score_ax, py::object rate_ax, py::object on, const py::dict& kw) {
    if (score_ax.is(rate_ax)) {
        on.attr("legend")(**kw);
        return;
    }
    // A legend call on one axes lists only that axes' artists, so the entries of both are gathered
    // here, score first.
    py::list handles, labels;
    for (const py::object& a : {score_ax, rate_ax}) {
        py::tuple hl = a.attr("get_legend_handles_labels")();
        for (py::handle h : hl[0]) handles.append(h);
        for (py::handle l : hl[1]) labels.append(l);
    }
    on.attr("legend")(handles, labels, **kw);
}

}  // namespace score_lens
