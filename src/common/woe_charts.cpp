/*
 * Draws weight-of-evidence charts with matplotlib: proportion bars and WOE lines on the left, a
 * table of the figures on the right. Both draw functions first read and check their columns and
 * build the texts, then hand a drawing callback to with_figure, which creates the figure, applies
 * fonts, saves or shows it, and closes it. Fonts, palette and pyplot are looked up on the calling
 * Python module, so register_font_and_palette has to run on that module before anything is drawn.
 * The callbacks lean on pyplot's current axes, which makes the order of their calls matter.
 */
#include "common/woe_charts.hpp"
#include "common/atomic_file.hpp"
#include "common/boundary.hpp"
#include "common/chart_fonts.hpp"

#include "common/frame_ops.hpp"

#include <mutex>
#include <set>

namespace vm::woe_charts {

void require_rows(py::handle table, const char* what) {
    if (py::len(table) == 0) throw py::value_error(std::string(what) + ": the WOE table has no rows");
}

// An empty table fails here too, since any() over no rows is false.
void require_values(py::handle table, py::handle column, const char* what, const char* label) {
    py::object col = one_column(table, column, what);  // a duplicated name refused by name
    if (!truth(col.attr("notna")().attr("any")()))
        throw py::value_error(std::string(what) + ": the WOE table has no row with a " + label + " (column " +
                              py_repr(column) + ")");
}

// The module must already have __file__ and FontProperties. This sets the zhfont and palette
// attributes that chart_font and palette_colour read back at drawing time.
void register_font_and_palette(py::module_& m) {
    using namespace pybind11::literals;
    py::object os = py::module_::import("os");
    py::object here = os.attr("path").attr("dirname")(m.attr("__file__"));
    // The path is built from the module's own folder, not the working directory. Whether the file
    // exists is tested later, in chart_font.
    m.attr("zhfont") = m.attr("FontProperties")(
        "fname"_a = os.attr("path").attr("join")(here, "../ref_font/KaiTi.ttf"));
    auto colours = [](std::initializer_list<const char*> items) {
        py::list out;
        for (const char* c : items) out.append(py::str(c));
        return out;
    };
    // The drawing code picks colours by position: entries 0 and 1 of single_01 and entry 2 of
    // red_list, so those lists must not get shorter. grey is a single string and is used without
    // an index.
    py::dict palette;
    palette["single_01"] = colours({"#0099CC", "#FF6666"});
    palette["grey"] = "#000000";
    palette["blue"] = "#336699";
    palette["red_list"] = colours({"#CC0033", "#CC3333", "#FF6666"});
    m.attr("palette") = palette;
}

using namespace pybind11::literals;

namespace {

py::object font_manager() { return py::module_::import("matplotlib.font_manager"); }

// Guards the set of font paths already warned about.
std::mutex warned_mutex;
std::set<std::string>& warned_paths() {
    static auto* paths = new std::set<std::string>();  // lives for the process
    return *paths;
}

py::list str_list(std::initializer_list<const char*> items) {
    py::list out;
    for (const char* s : items) out.append(py::str(s));
    return out;
}

py::list repeat(const char* s, py::ssize_t k) {
    py::list out;
    for (py::ssize_t i = 0; i < k; ++i) out.append(py::str(s));
    return out;
}

// Drops the pandas index, so that later arithmetic and plotting go by position and not by row
// label.
py::object as_array(const py::object& values) { return vm::np().attr("asarray")(values); }

py::object plus(const py::object& values, double d) { return as_array(values) + py::float_(d); }

// Read from the module on each call, so a palette changed from Python takes effect on the next
// chart.
py::object palette_colour(const char* module, const char* key, py::ssize_t i) {
    return vm::modattr(module, "palette")[py::str(key)][py::int_(i)];
}

// 12 by 5 inches at 200 dots per inch, which is 2400 by 1000 pixels before the tight crop on
// saving.
py::object new_figure(const py::object& plt) {
    return plt.attr("figure")("figsize"_a = py::make_tuple(12, 5), "dpi"_a = 200);
}

// The value boxes are centred on their WOE: where the axis limits leave less
// than half a box above the highest WOE (or below the lowest), a box reaches
// past the plot, into the title (or the bin labels).  The limits are widened
// just enough to hold every box, so the ordinary chart keeps its limits.
void fit_value_boxes(const py::object& ax, const std::vector<py::object>& boxes, double lo, double hi) {
    // The boxes must already be placed on ax, and lo and hi must be its present limits.
    if (boxes.empty()) return;
    const double dpi = ax.attr("figure").attr("dpi").cast<double>();
    // bottom starts at plus infinity and top at minus infinity, so the first box replaces both.
    double half = 0.0, top = -std::numeric_limits<double>::infinity(), bottom = -top;
    for (const py::object& b : boxes) {
        py::object bb = b.attr("get_window_extent")();
        // The text, its pad (0.3 of the font size) and a gap of 2 points.
        const double pad = (0.3 * b.attr("get_fontsize")().cast<double>() + 2.0) * dpi / 72.0;
        // Everything here is in pixels, and the tallest box counts for all. At font size 7 and 200
        // dpi the pad is (0.3 * 7 + 2) * 200 / 72, about 11.4.
        half = std::max(half, bb.attr("height").cast<double>() / 2.0 + pad);
        // xy is the annotated point in data units; its second item is the WOE value.
        const double v = py::cast<double>(py::tuple(b.attr("xy"))[1]);
        top = std::max(top, v);
        bottom = std::min(bottom, v);
    }
    // Half a box as a fraction of the axes height, which turns the pixel size into a share of hi -
    // lo.
    const double f = half / ax.attr("get_window_extent")().attr("height").cast<double>();
    // Written as a negated comparison so that NaN also returns. The bound keeps 1 - f well above
    // zero and makes the rounds below converge.
    if (!(f < 0.45)) return;  // a plot too small for any box: nothing to gain
    // Each box needs (limit - value) >= f * (hi - lo) on either side; widening
    // one limit asks more of the other, so the two are solved together.
    double new_lo = lo, new_hi = hi;
    // From h - top >= f * (h - l) follows h >= (top - f * l) / (1 - f), and likewise for the low
    // side. With limits -1 and 1, f = 0.1, top = 0.95 and bottom = 0, h becomes 1.05 / 0.9, about
    // 1.167, and l stays -1; the second round changes nothing and the loop ends. The limits never
    // move inwards.
    for (int round = 0; round < 50; ++round) {
        const double h = std::max(hi, (top - f * new_lo) / (1.0 - f));
        const double l = std::min(lo, (bottom - f * h) / (1.0 - f));
        // Compared before the new values are stored, otherwise it would be true in the first
        // round.
        const bool settled = h == new_hi && l == new_lo;
        new_hi = h;
        new_lo = l;
        if (settled) break;
    }
    if (new_lo != lo || new_hi != hi) ax.attr("set_ylim")(new_lo, new_hi);
}

// One row of twelve narrow columns. The charts use 0 to 4 and the table 7 to 11, which leaves room
// between them for the right-hand axis labels.
py::object grid(const py::object& plt) { return plt.attr("GridSpec")(1, 12, "wspace"_a = 0.5, "hspace"_a = 0.5); }

// last is exclusive, as in a Python slice: 0, 5 covers columns 0 to 4. The new panel also becomes
// pyplot's current axes.
py::object grid_panel(const py::object& plt, const py::object& gs, int first, int last) {
    py::object all = vm::builtin("slice")(py::none());
    py::object cols = vm::builtin("slice")(first, last);
    return plt.attr("subplot")(gs[py::make_tuple(all, cols)]);
}

// A failure of close itself is dropped, so that the caller sees the error that stopped the
// drawing.
void close_after_error(const py::object& plt, const py::object& fig) {
    py::error_scope keep;  // close without losing the pending error
    try {
        plt.attr("close")(fig);
    } catch (py::error_already_set&) {
    }
}

// Draw, give the texts the CJK fallback font, then save / show, and close the
// figure in every case.  The figure saves itself: pyplot's savefig renders it
// once more afterwards.
void with_figure(const py::object& plt, const py::object& save_path, const py::object& to_show,
                 const std::function<void(const py::object& gs)>& draw) {
    // The new figure becomes pyplot's current one, which is what the plt calls inside draw act on.
    py::object fig = new_figure(plt);
    try {
        // Drawing comes before the font step because that step works on the figure as drawn.
        draw(grid(plt));
        chart_fonts::apply_fonts(fig);
        // savefig is given the path that write_atomically passes in, not save_path itself.
        if (!save_path.is_none())
            write_atomically(save_path, [&](const py::object& tmp) { fig.attr("savefig")(tmp, "bbox_inches"_a = "tight"); },
                             "save_dir");
        // Shown after saving, since show may block until the window is closed.
        if (vm::truth(to_show)) plt.attr("show")();
    } catch (...) {
        // pyplot keeps a reference to each open figure, so leaving without closing would hold its
        // memory for the life of the process. C++ exceptions take this path as well as Python
        // ones.
        close_after_error(plt, fig);
        throw;
    }
    plt.attr("close")(fig);
}

// Header row and row labels oblique, every cell in the chart font at size 7.
void style_table(const py::object& table, const py::object& font) {
    py::dict cells = table.attr("get_celld")();
    for (auto item : cells) {
        py::tuple key = py::reinterpret_borrow<py::tuple>(item.first);
        // matplotlib keys table cells by (row, column): row 0 is the header when column labels are
        // given, and column -1 holds the row labels.
        long row = py::cast<long>(key[0]);
        long col = py::cast<long>(key[1]);
        if (row == 0 || col == -1)
            item.second.attr("set_text_props")("font"_a = font, "fontsize"_a = 7, "fontstyle"_a = "oblique");
        else
            item.second.attr("set_text_props")("font"_a = font, "fontsize"_a = 7);
    }
}

// cell_text needs one row per row label and one entry per column label; matplotlib refuses a table
// whose sizes disagree.
py::object draw_table(const py::object& ax, py::object cell_text, const py::list& col_labels,
                      const py::list& row_labels, py::list col_widths) {
    py::ssize_t k = py::len(col_labels);
    py::object table = ax.attr("table")(
        "cellText"_a = std::move(cell_text), "colLabels"_a = col_labels, "rowLabels"_a = row_labels,
        "colWidths"_a = std::move(col_widths), "loc"_a = "center", "cellLoc"_a = "right", "rowLoc"_a = "right",
        "colLoc"_a = "center", "colColours"_a = repeat("#CCCCCC", k),
        "rowColours"_a = repeat("#CCCCCC", py::len(row_labels)));
    // Keeps the widths and makes each row half as high again.
    table.attr("scale")(1, 1.5);
    return table;
}

py::list labels_of(const py::object& values) {
    py::list out;
    for (py::handle v : values) out.append(bin_label(v));
    return out;
}

py::list formatted(const py::object& values, const char* fmt) {
    py::list out;
    for (py::handle v : values) out.append(py::str(vm::py_format(v, fmt)));
    return out;
}

// Goes through Python's float(), so numpy scalars are accepted as well.
double as_double(const py::object& v) { return py::cast<double>(py::float_(v)); }

}  // namespace

// Picks the title and table font in steps: the module's zhfont if its file exists, else an
// installed CJK font, else DejaVu Sans with a warning.
py::object chart_font(const char* module) {
    py::object zh = vm::modattr(module, "zhfont");
    py::object fm = font_manager();
    // A zhfont set to something else, such as a family name, is the caller's choice and is passed
    // on unchecked.
    if (!py::isinstance(zh, fm.attr("FontProperties"))) return zh;
    py::object file = zh.attr("get_file")();
    // No file means the font is chosen by family, so there is no path to test.
    if (file.is_none()) return zh;
    py::object isfile = py::module_::import("os.path").attr("isfile");
    if (vm::truth(isfile(file))) return zh;

    py::object found = chart_fonts::fallback_font();
    if (!found.is_none()) return fm.attr("FontProperties")("fname"_a = found.attr("fname"));
    bool first;
    {
        // The key is made before the lock is taken and the warning is logged after it is released,
        // so no Python code runs while the mutex is held. insert reports true only the first time
        // a path is seen, which limits the warning to once per path.
        const std::string key = vm::fs_bytes(file);
        std::lock_guard<std::mutex> lock(warned_mutex);
        first = warned_paths().insert(key).second;
    }
    if (first) {
        py::module_::import("logging").attr("getLogger")(module).attr("warning")(
            py::str("chart font file " + vm::path_text(file) +
                    " not found and no CJK font installed: Chinese chart text is drawn in DejaVu Sans"));
    }
    // DejaVu Sans ships with matplotlib, so this family can be found on any system.
    return fm.attr("FontProperties")("family"_a = "DejaVu Sans");
}

// Counts characters, not bytes: a label of 20 stays whole, while one of 21 becomes its first 20
// plus three dots.
py::str bin_label(py::handle value) {
    py::str text = py::str(value);
    if (py::len(text) > 20) return py::str(text[vm::builtin("slice")(20)]) + py::str("...");
    return text;
}

// matplotlib rejects an alpha above 1, and the stepwise sums in draw_group can pass 1 by a
// rounding error at the last group.
double opacity(double a) { return a > 1.0 ? 1.0 : a; }

// Axis limits with a tenth of headroom, never narrower than -1 to 1. Values from -0.4 to 2.0 give
// -1 and 2.2.
std::pair<double, double> woe_limits(py::handle values) {
    auto arr = vm::c_view_of<double>(values, "WOE values", "WOE chart");
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    const double* p = arr.data();
    for (py::ssize_t i = 0; i < arr.size(); ++i) {
        // An infinite or missing WOE would make the limits unusable, so it has no say in them.
        if (!std::isfinite(p[i])) continue;
        lo = std::min(lo, p[i]);
        hi = std::max(hi, p[i]);
    }
    // lo is still above hi only when no finite value was found, which includes an empty input.
    if (lo > hi) return {-1.0, 1.0};
    return {std::min(-1.0, lo * 1.1), std::max(1.0, hi * 1.1)};
}

// Adds strictly from left to right, so the last digits can differ from numpy's pairwise sum. A NaN
// makes the whole sum NaN, and no values give 0.
double plain_sum(py::handle values) {
    auto arr = vm::c_view_of<double>(values, "values", "WOE chart");
    double s = 0.0;
    const double* p = arr.data();
    for (py::ssize_t i = 0; i < arr.size(); ++i) s += p[i];
    return s;
}

// Charts one variable; work holds one row per bin, in the order in which the bins are drawn.
void draw_single(const char* module, const py::object& work, const py::object& name, const SingleColumns& c,
                 const SingleStyle& style, const py::object& save_path, const py::object& to_show) {
    py::object plt = vm::modattr(module, "plt");
    py::object font = chart_font(module);
    // Every column is read before the figure exists, each name checked to
    // select exactly one column.
    auto col = [&](const char* name) { return vm::one_column(work, py::str(name), "plot_woe"); };
    py::object x = as_array(col(c.bin_num));
    py::list labels = labels_of(col(c.bin_range));
    py::object p = col(c.p);
    py::object rate = col(c.rate);
    py::object woe = col(c.woe);
    py::object lift = col(c.lift);
    py::object n = col(c.n);
    py::object n_bad = col(c.n_bad);
    // The title's IV is the sum over the bins, rounded to 5 digits here and shown with 3.
    py::object iv = vm::py_round(py::float_(plain_sum(col(c.iv))), py::int_(5));
    py::object blue = palette_colour(module, "single_01", 0);
    py::object red = palette_colour(module, "single_01", 1);

    // The statistics table: the five columns as text, and the total row.
    py::object f64 = py::str("float64");
    double n_total = as_double(n.attr("sum")());
    double p_total = as_double(p.attr("sum")());
    // The overall rate is weighted by rows, not averaged over bins: 10 bad of 100 and 90 bad of
    // 300 give 100 / 400 = 25%, where the mean of 10% and 30% would be 20%.
    double rate_total = as_double(n_bad.attr("sum")()) / n_total;
    py::list n_cells = formatted(n.attr("tolist")(), ",.0f");
    n_cells.append(py::str(vm::py_format(n.attr("sum")(), ",.0f")));
    py::list p_cells = formatted(p.attr("astype")(f64).attr("tolist")(), ".2%");
    p_cells.append(py::str(vm::py_format(py::float_(p_total), ".2%")));
    py::list rate_cells = formatted(rate.attr("astype")(f64).attr("tolist")(), ".2%");
    rate_cells.append(py::str(vm::py_format(py::float_(rate_total), ".2%")));
    py::list lift_cells = formatted(lift.attr("astype")(f64).attr("tolist")(), ".2");
    // The total row compares the whole with itself, so its lift is 1 by definition. The format .2
    // means two significant digits: 1.234 shows as 1.2.
    lift_cells.append(py::str(vm::py_format(py::float_(1.0), ".2")));
    py::list woe_values = woe.attr("astype")(f64).attr("tolist")();
    py::list woe_cells = formatted(woe_values, ".3f");
    // For the same reason the total WOE is the logarithm of 1, which is 0.
    woe_cells.append(py::str(vm::py_format(py::float_(0.0), ".3f")));
    py::list rate_values = rate.attr("astype")(f64).attr("tolist")();
    py::list cell_text;
    // Turns the five columns into table rows. Each column has one entry per bin plus the total, so
    // all have the length of n_cells.
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(n_cells)); ++i) {
        py::list row;
        for (const py::list* col : {&n_cells, &p_cells, &rate_cells, &lift_cells, &woe_cells}) row.append((*col)[i]);
        cell_text.append(row);
    }
    // A separate list, because labels itself also serves as the tick labels; a total added there
    // would give one label more than there are ticks.
    py::list row_labels;  // the tick labels and "total"
    for (py::handle l : labels) row_labels.append(l);
    row_labels.append(py::str("total"));
    std::string title = vm::py_str(name) + ": IV=" + vm::py_format(iv, ".3f");

    // The callback captures locals by reference, which is sound because with_figure runs it before
    // returning.
    with_figure(plt, save_path, to_show, [&](const py::object& gs) {
        py::object ax = grid_panel(plt, gs, 0, 5);
        // Bars start at x and are almost 1 wide, which leaves a thin gap and puts their middle
        // near x + 0.5, where the ticks, line and boxes go.
        ax.attr("bar")(x, p, "color"_a = blue, "align"_a = "edge", "width"_a = 0.985, "alpha"_a = 0.8, "label"_a = "0");
        // Drawn over the first bar, not stacked on it: with a share of 0.2 and a rate of 0.25 the
        // red part covers the lowest 0.05 of the bar.
        ax.attr("bar")(x, p * rate, "color"_a = red, "align"_a = "edge", "width"_a = 0.985, "label"_a = "1");
        if (style.rotate_ticks)
            plt.attr("xticks")(plus(x, 0.5), labels, "fontsize"_a = 6, "rotation"_a = 45);
        else
            plt.attr("xticks")(plus(x, 0.5), labels, "fontsize"_a = 6);
        plt.attr("yticks")("fontsize"_a = 6);
        plt.attr("axis")("ymin"_a = 0, "ymax"_a = 1);
        plt.attr("ylabel")("Proportion", "fontsize"_a = 6);
        plt.attr("legend")("loc"_a = 2, "fontsize"_a = 6);

        // twinx makes the new right-hand axes current. From here the plt calls set the WOE axis,
        // so all settings of the proportion axis have to come before this line.
        py::object ax2 = plt.attr("twinx")();
        auto lim = woe_limits(woe);
        plt.attr("axis")("ymin"_a = lim.first, "ymax"_a = lim.second);
        ax2.attr("plot")(plus(x, 0.5), woe, "color"_a = "black", "linewidth"_a = 1.5);
        py::list xs = plus(x, 0.5).attr("tolist")();
        py::dict box("boxstyle"_a = "round", "fc"_a = "w");
        std::vector<py::object> boxes;
        for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(woe_values)); ++i) {
            double w = py::cast<double>(woe_values[i]);
            if (!std::isfinite(w)) continue;  // no place on the axis; the table shows the value
            // For example 0.123 (4.50%), the WOE followed by the bin's rate.
            std::string text = vm::py_format(woe_values[i], ".3f") + " (" + vm::py_format(rate_values[i], ".2%") + ")";
            boxes.push_back(ax2.attr("annotate")(text, py::make_tuple(xs[i], woe_values[i]), "va"_a = "center",
                                                 "ha"_a = "center", "bbox"_a = box, "fontsize"_a = 7));
        }
        plt.attr("yticks")("fontsize"_a = 6);
        plt.attr("ylabel")(style.woe_label, "fontsize"_a = 6);
        plt.attr("title")(title, "fontproperties"_a = font, "fontsize"_a = 12);
        // Comes after the limits and boxes are set, because it measures the boxes as they stand
        // and widens from those limits.
        fit_value_boxes(ax2, boxes, lim.first, lim.second);

        py::object ax3 = grid_panel(plt, gs, 7, 12);
        ax3.attr("set_axis_off")();
        py::list widths;
        // Five equal columns that together fill the panel's width.
        for (int i = 0; i < 5; ++i) widths.append(py::float_(0.2));
        py::object table = draw_table(ax3, cell_text, str_list({"N", "Prop", style.rate_label, "Lift", "WOE"}),
                                      row_labels, widths);
        style_table(table, font);
    });
}

// Charts one variable split by a group column; work holds one row per group and bin. Bars, lines
// and ticks are matched by position, so each group needs the same bins in the same order.
void draw_group(const char* module, const py::object& work, const py::object& name, const GroupColumns& c,
                const GroupStyle& style, const py::object& save_path, const py::object& to_show) {
    py::object plt = vm::modattr(module, "plt");
    py::object pd = vm::pd();
    py::object font = chart_font(module);
    py::object grp = c.group;
    py::str n_col(c.n), nbad_col(c.n_bad), woe_col(c.woe), iv_col(c.iv), rate_col(c.rate);
    // Each column read names exactly one column of the frame.
    for (const char* n : {c.bin_num, c.bin_range, c.n, c.n_bad, c.rate, c.p, c.woe, c.iv})
        if (n) vm::one_column(work, py::str(n), "plot_woe_group");
    vm::one_column(work, grp, "plot_woe_group");

    // Group summary: IV, rows and bad rows per group; rows without a group
    // value belong to none, and so does an unused category (its IV of 0 would
    // enter the title's IV range).
    py::list key;
    key.append(grp);
    py::list sum_cols;
    sum_cols.append(iv_col);
    sum_cols.append(n_col);
    sum_cols.append(nbad_col);
    // observed = true leaves out categories that have no rows.
    py::object summary = work.attr("groupby")(key, py::arg("observed") = true)[sum_cols].attr("sum")();
    py::object summary_rate = summary[nbad_col] / summary[n_col];
    py::dict iv_of, tr_of, n_of;
    {
        py::list keys = summary.attr("index").attr("tolist")();
        py::list ivs = summary[iv_col].attr("tolist")();
        py::list ns = summary[n_col].attr("tolist")();
        py::list trs = summary_rate.attr("tolist")();
        // The results are stored under the group value itself, so the drawing loops can look them
        // up by g whatever order the groups are in.
        for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(keys)); ++i) {
            iv_of[keys[i]] = vm::py_round(ivs[i], py::int_(5));
            tr_of[keys[i]] = vm::py_round(trs[i], py::int_(5));
            n_of[keys[i]] = ns[i];
        }
    }
    // The distinct bin numbers in order of first appearance. They have to appear in ascending
    // order, because the tick labels below come from a groupby that sorts them.
    py::object x = as_array(work[py::str(c.bin_num)].attr("drop_duplicates")());
    py::list bin_key;
    bin_key.append(py::str(c.bin_num));
    // A bin has one row per group; max() takes a single label from those.
    py::list ticks = labels_of(work.attr("groupby")(bin_key)[py::str(c.bin_range)].attr("max")());
    py::object group_col = work[grp];
    // Missing group values are dropped before sorting, since they have no usable order. The sorted
    // order fixes bar position, opacity, legend and table columns alike.
    py::list groups = vm::builtin("sorted")(group_col.attr("dropna")().attr("unique")());
    const py::ssize_t G = py::len(groups);
    py::object woe_all = work[woe_col];
    // The range runs over the groups' IV sums, from smallest to largest, not over single bins.
    std::string title = vm::py_str(name) + ": IV_range=" + vm::py_format(summary[iv_col].attr("min")(), ".2f") + "-" +
                        vm::py_format(summary[iv_col].attr("max")(), ".2f");
    py::object blue = palette_colour(module, "single_01", 0);
    py::object red = palette_colour(module, "red_list", 2);
    py::object line_colour = vm::modattr(module, "palette")[py::str("grey")];

    // One group's rows, in input order, renumbered 0, 1, 2 ...
    auto rows_of = [&](py::handle g) {
        // A missing group value equals nothing, so those rows belong to no group here either.
        py::object mask = group_col.attr("__eq__")(g);
        return work.attr("loc")[mask].attr("reset_index")("drop"_a = true);
    };

    with_figure(plt, save_path, to_show, [&](const py::object& gs) {
        py::object ax = grid_panel(plt, gs, 0, 5);
        // Bars of one bin stand side by side within its unit of width. With three groups each is
        // 0.3 wide and starts at 0, 0.31 and 0.62, so the last ends at 0.92.
        const double width = 0.9 / static_cast<double>(G);
        // Later groups are drawn stronger: two groups get opacities 0.75 and 1.
        const double bar_step = 0.5 / static_cast<double>(G);
        for (py::ssize_t i = 0; i < G; ++i) {
            py::object g = groups[i];
            py::object rows = rows_of(g);
            py::object n_rows = rows[n_col];
            // Without a share column, the share is the bin's rows divided by the group's own rows,
            // so each group's bars add up to 1.
            py::object share = c.p ? py::object(rows[py::str(c.p)]) : n_rows / n_rows.attr("sum")();
            py::object pos = plus(x, static_cast<double>(i) * (width + 0.01));
            std::string label = vm::py_str(g) + " N=" + vm::py_format(n_of[g], ",.0f") +
                                " TR=" + vm::py_format(tr_of[g], ".2%");
            ax.attr("bar")(pos, as_array(share), "align"_a = "edge", "width"_a = width, "color"_a = blue,
                           "alpha"_a = opacity(0.5 + bar_step * static_cast<double>(i + 1)), "label"_a = label);
            // The bad part of the bar, at the same position and over the blue one. It has no
            // label, so the legend lists each group once.
            ax.attr("bar")(pos, as_array(share * rows[rate_col]), "align"_a = "edge", "width"_a = width,
                           "color"_a = red, "alpha"_a = 1);
        }
        if (style.rotate_ticks)
            plt.attr("xticks")(plus(x, 0.5), ticks, "fontsize"_a = 6, "rotation"_a = 45);
        else
            plt.attr("xticks")(plus(x, 0.5), ticks, "fontsize"_a = 6);
        plt.attr("axis")("ymin"_a = 0.0, "ymax"_a = 1);
        plt.attr("yticks")("fontsize"_a = 6);
        plt.attr("ylabel")("Proportion", "fontsize"_a = 6);
        plt.attr("legend")("loc"_a = 2, "fontsize"_a = 6);

        // All lines have the same colour and differ by opacity only: with two groups 0.6 and 1.
        const double line_step = 0.8 / static_cast<double>(G);
        // As in draw_single, the calls after this act on the right-hand axes.
        plt.attr("twinx")();
        for (py::ssize_t i = 0; i < G; ++i) {
            py::object g = groups[i];
            py::object rows = rows_of(g);
            std::string label = vm::py_str(g) + " IV=" + vm::py_format(iv_of[g], ".2f");
            // matplotlib needs as many WOE values as x positions, so a group that lacks a bin
            // fails here.
            plt.attr("plot")(plus(x, 0.5), as_array(rows[woe_col]), "color"_a = line_colour, "linewidth"_a = 1,
                             "alpha"_a = opacity(0.2 + line_step * static_cast<double>(i + 1)), "label"_a = label);
        }
        // Taken over all groups, so that every line fits on the one shared axis.
        auto lim = woe_limits(woe_all);
        plt.attr("axis")("ymin"_a = lim.first, "ymax"_a = lim.second);
        plt.attr("yticks")("fontsize"_a = 6);
        plt.attr("ylabel")(style.woe_label, "fontsize"_a = 6);
        // Upper right, while the bars' legend is upper left, so the two do not cover each other.
        plt.attr("legend")("loc"_a = 1, "fontsize"_a = 6);
        plt.attr("title")(title, "fontproperties"_a = font, "fontsize"_a = 12);

        py::object ax3 = grid_panel(plt, gs, 7, 12);
        ax3.attr("set_axis_off")();
        // Per-bin WOE by group, matched on the row labels of the first group.
        py::object tbl = pd.attr("DataFrame")();
        py::list col_labels, widths;
        py::object all_rows = vm::builtin("slice")(py::none());
        for (py::ssize_t i = 0; i < G; ++i) {
            py::object g = groups[i];
            py::object mask = group_col.attr("__eq__")(g);
            // These values keep the row labels of work, unlike rows_of, which renumbers. A bin
            // therefore needs the same row label in each group for its values to share a table
            // row.
            py::object values = work.attr("loc")[py::make_tuple(mask, woe_col)];
            py::object loc = tbl.attr("loc");
            // The first group's assignment gives the empty frame its rows. Later groups are
            // aligned to those labels, and a label they lack is left as NaN.
            if (PyObject_SetItem(loc.ptr(), py::make_tuple(all_rows, g).ptr(), values.ptr()) < 0)
                throw py::error_already_set();
            // Turned into text only after the alignment; a gap then shows as nan.
            vm::set_item(tbl, g, formatted(tbl[g].attr("tolist")(), ".3f"));
            col_labels.append(py::str(vm::py_str(g) + "_woe"));
            widths.append(py::float_(1.0 / static_cast<double>(G)));
        }
        // The tick labels double as row labels, so the table must have exactly one row per bin.
        py::object table = draw_table(ax3, tbl.attr("values"), col_labels, ticks, widths);
        style_table(table, font);
    });
}

}  // namespace vm::woe_charts
