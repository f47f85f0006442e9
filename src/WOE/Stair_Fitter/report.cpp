// Reports and charts of the binner: the two-sheet Excel WOE report, the
// feature chart image, chart files (overall, grouped, small multiples), the
// IV summary and the text form.
#include "WOE/Stair_Fitter/stair_fitter.hpp"
#include "common/atomic_file.hpp"
#include "WOE/Stair_Fitter/chart_parts.hpp"
#include "common/boundary.hpp"
#include "common/chart_fonts.hpp"
#include "common/frame_ops.hpp"

namespace stair {

namespace {

using namespace chart;

py::object B(bool v) { return py::bool_(v); }

// A column of a frame as a float array (an empty array for a frame without rows).
py::object farr(const py::object& df, const char* col, size_t n) {
    // An empty frame is never indexed, so it need not have the column at all. This matters for the
    // special frame, which split_table takes from empty_frame() when a table has no is_special
    // column.
    if (n == 0) return np_().attr("array")(py::list(), py::arg("dtype") = "float64");
    return np_().attr("asarray")(df[col], py::arg("dtype") = "float64");
}

// The range is half-open, as in numpy: arange(5, 7) gives 5 and 6.
py::object arange(long long a, long long b) { return np_().attr("arange")(a, b); }

// One note box: text on the bar axis, its line ending at the WOE on the WOE axis.
struct NoteStyle {
    // Looks of a note's box and of the line that joins it to its WOE point; both charts' loops
    // below use the defaults.
    double fontsize = 6.5, box_lw = 0.7, line_lw = 0.7;
    const char* pad = "round,pad=0.3";
    bool clamp = true;
    // When set, annotate lifts both the box and the whole annotation to zorder 10, above the bars
    // (2) and WOE lines (5).
    bool zorder10 = false;
};

// Draws one note across two axes that share x. The text sits at (xi, ty) in the bar axis's data
// units, while the line's end is (xi, y_end) with y read in the WOE axis's units, hence the mixed
// xycoords pair. The caller must pass y_end already limited to the visible WOE range. The
// annotation is returned so that spread_notes can still move it once the layout is settled.
py::object annotate(const py::object& ax_b, const py::object& ax_w, double xi, double wv, const std::string& text,
              double bar_top, const char* fc, const char* ec, const NoteStyle& st, double y_end) {
    auto [ty, va] = note_y(bar_top);
    py::dict bbox = kw({{"boxstyle", S(st.pad)}, {"fc", S(fc)}, {"ec", S(ec)}, {"lw", F(st.box_lw)}});
    if (st.zorder10) bbox["zorder"] = I(10);
    py::dict args = kw({{"xy", py::make_tuple(xi, y_end)},
                        {"xycoords", py::make_tuple("data", ax_w.attr("transData"))},
                        {"xytext", py::make_tuple(xi, ty)},
                        {"textcoords", S("data")},
                        {"fontsize", F(st.fontsize)},
                        {"ha", S("center")},
                        {"va", S(va)},
                        {"bbox", bbox},
                        {"arrowprops", kw({{"arrowstyle", S("-")}, {"color", S(ec)}, {"lw", F(st.line_lw)}})}});
    if (st.zorder10) args["zorder"] = I(10);
    return ax_b.attr("annotate")(text, **args);
}

// Limits a WOE value to the fixed -1 to 1 range of the WOE axis, so a note's line ends inside the
// plot: 2.3 becomes 1.0 and -1.7 becomes -1.0. NaN is replaced by 1.0 before the limits apply, so
// its line points to the top edge.
double clamp1(double v) {
    double a = std::isnan(v) ? 1.0 : std::min(1.0, v);
    return std::max(-1.0, a);
}

// Saving leaves the buffer's position at its end, so callers rewind it before handing it out. The
// figure stays open here, and closing it is also the caller's job.
py::object to_bytesio_png(const py::object& fig, const py::object& dpi) {
    py::object buf = py::module_::import("io").attr("BytesIO")();
    fig.attr("savefig")(buf, **kw({{"format", S("png")}, {"dpi", dpi}, {"bbox_inches", S("tight")}}));
    return buf;
}

// Split a final table into its normal and special rows.
std::pair<py::object, py::object> split_table(const py::object& wt) {
    // The flag is cast to bool first so that inverting it is a logical not; on integer flags the
    // same operator would flip bits (~1 is -2) and the result could not serve as a row mask.
    // Without the column, each row counts as normal. Copies keep later changes to the parts away
    // from the binner's own table.
    if (wt.attr("columns").contains("is_special")) {
        py::object flag = wt["is_special"].attr("astype")("bool");
        return {wt[flag.attr("__invert__")()].attr("copy")(), wt[flag].attr("copy")()};
    }
    return {wt.attr("copy")(), empty_frame()};
}

// ---- feature chart image ----------------------------------------------------------------

py::object render_woe_chart(vm::Args& a) {
    // Draws stacked good/bad bars on the left axis and WOE lines on a twin right axis, normal bins
    // first and special bins after them, then returns the PNG as a rewound BytesIO. vr only
    // supplies the IV for the title; all bin values come from the two frames.
    py::object feat = vm::arg_str(a[1], "feat");
    py::object normal_df = a[2], sv_df = a[3];
    py::dict vr = vm::arg_dict(a[4], "vr");
    py::object dpi = int_arg(a[5], "dpi");
    py::tuple figsize = vm::arg_tuple(a[6], "figsize");
    const size_t n_normal = py::len(normal_df), n_sv = py::len(sv_df), n_total = n_normal + n_sv;
    py::object P = plt();
    // With no bins in either frame the result is still a valid picture, so callers that insert the
    // image need no special case.
    if (n_total == 0) {
        auto fa = vm::unpack2(P.attr("subplots")(**kw({{"figsize", figsize}})));
        try {
            fa.second.attr("text")(0.5, 0.5, "No data", **kw({{"ha", S("center")}, {"va", S("center")}}));
            py::object buf = to_bytesio_png(fa.first, dpi);
            P.attr("close")(fa.first);
            buf.attr("seek")(0);
            return buf;
        } catch (...) {
            // pyplot keeps a reference to each figure until it is closed, so the failure path must
            // close it too or figures would pile up in memory.
            P.attr("close")(fa.first);
            throw;
        }
    }
    const char *GOOD = "#5BBCD6", *BAD = "#F4856A", *WOE = "#2E75B6", *SVG = "#A8D8A8", *SVB = "#F7B7A3",
               *SVW = "#8E44AD";
    auto fa = vm::unpack2(P.attr("subplots")(**kw({{"figsize", figsize}})));
    py::object fig = fa.first, ax_b = fa.second;
    try {
        // The twin shares the x positions but has its own y scale, so proportions (0 to 1) and WOE
        // (-1 to 1) can be drawn over the same bins.
        py::object ax_w = ax_b.attr("twinx")();
        // Special bins continue the numbering of the normal ones: with 5 normal and 2 special
        // bins, x_normal is 0 to 4, x_sv is 5 and 6, and x_all is 0 to 6. Bars, lines, notes and
        // tick labels all depend on this numbering.
        py::object x_normal = arange(0, n_normal), x_sv = arange(n_normal, n_total), x_all = arange(0, n_total);
        py::object pb_n = farr(normal_df, "pct_bad", n_normal), pg_n = farr(normal_df, "pct_good", n_normal);
        py::object pb_s = farr(sv_df, "pct_bad", n_sv), pg_s = farr(sv_df, "pct_good", n_sv);
        if (n_normal > 0) {
            ax_b.attr("bar")(x_normal, pg_n, **kw({{"width", F(0.6)}, {"color", S(GOOD)}, {"alpha", F(0.85)},
                                                   {"label", S("0 (Good)")}, {"zorder", I(2)}}));
            // The bad share starts where the good share ends, so a bar's full height is pct_good +
            // pct_bad. The notes further down use that same sum as their bar top.
            ax_b.attr("bar")(x_normal, pb_n, **kw({{"width", F(0.6)}, {"bottom", pg_n}, {"color", S(BAD)},
                                                   {"alpha", F(0.85)}, {"label", S("1 (Bad)")}, {"zorder", I(2)}}));
        }
        if (n_sv > 0) {
            ax_b.attr("bar")(x_sv, pg_s, **kw({{"width", F(0.6)}, {"color", S(SVG)}, {"alpha", F(0.85)},
                                               {"label", S("0 (sv)")}, {"zorder", I(2)}, {"edgecolor", S("#888")},
                                               {"linewidth", F(1.2)}, {"linestyle", S("--")}}));
            ax_b.attr("bar")(x_sv, pb_s, **kw({{"width", F(0.6)}, {"bottom", pg_s}, {"color", S(SVB)},
                                               {"alpha", F(0.85)}, {"label", S("1 (sv)")}, {"zorder", I(2)},
                                               {"edgecolor", S("#888")}, {"linewidth", F(1.2)},
                                               {"linestyle", S("--")}}));
            // The divider falls midway between the last normal and the first special bar. With 5
            // normal bins it is at 4.5, while the bars of width 0.6 end at 4.3 and start again at
            // 4.7. The leading underscore in its label keeps it out of the legend.
            ax_b.attr("axvline")(static_cast<double>(n_normal) - 0.5,
                                 **kw({{"color", S("#888")}, {"linewidth", F(1.2)}, {"linestyle", S(":")},
                                       {"zorder", I(3)}, {"label", S("_nolegend_")}}));
            ax_b.attr("text")(static_cast<double>(n_normal) - 0.35, 0.93, "Special",
                              **kw({{"fontsize", F(7.5)}, {"color", S(SVW)}, {"va", S("top")}, {"ha", S("left")}}));
        }
        // These vectors feed the note loops; the line plots take the raw column instead, so a WOE
        // beyond the axis limits is cut off at the edge rather than drawn at a false height.
        std::vector<double> w_n = fvec(normal_df, "woe", n_normal), br_n = fvec(normal_df, "bad_rate", n_normal);
        std::vector<double> w_s = fvec(sv_df, "woe", n_sv), br_s = fvec(sv_df, "bad_rate", n_sv);
        if (n_normal > 0)
            ax_w.attr("plot")(x_normal, farr(normal_df, "woe", n_normal),
                              **kw({{"color", S(WOE)}, {"marker", S("o")}, {"linewidth", F(2)}, {"markersize", F(6)},
                                    {"zorder", I(5)}, {"label", S("WOE (normal)")}}));
        if (n_sv > 0)
            ax_w.attr("plot")(x_sv, farr(sv_df, "woe", n_sv),
                              **kw({{"color", S(SVW)}, {"marker", S("D")}, {"linewidth", F(1.5)},
                                    {"markersize", F(6)}, {"linestyle", S("--")}, {"zorder", I(5)},
                                    {"label", S("WOE (special)")}}));
        py::list lift_n = opt_values(normal_df, "lift", n_normal), pn_n = opt_values(normal_df, "pct_n", n_normal);
        py::list lift_s = opt_values(sv_df, "lift", n_sv), pn_s = opt_values(sv_df, "pct_n", n_sv);
        std::vector<double> pgn = fvec(normal_df, "pct_good", n_normal), pbn = fvec(normal_df, "pct_bad", n_normal);
        std::vector<double> pgs = fvec(sv_df, "pct_good", n_sv), pbs = fvec(sv_df, "pct_bad", n_sv);
        NoteStyle st;
        std::vector<py::object> notes;
        // The note text receives the raw WOE and only the line's end is clamped: for a WOE of 1.8
        // the text is built from 1.8 while the line stops at 1.0.
        for (size_t i = 0; i < n_normal; ++i)
            notes.push_back(annotate(ax_b, ax_w, static_cast<double>(i), w_n[i], note_text(w_n[i], br_n[i], lift_n[i], pn_n[i]),
                     pgn[i] + pbn[i], "white", "black", st, clamp1(w_n[i])));
        // The x position is offset by n_normal to land on the matching special bar.
        for (size_t j = 0; j < n_sv; ++j)
            notes.push_back(annotate(ax_b, ax_w, static_cast<double>(n_normal + j), w_s[j],
                                     note_text(w_s[j], br_s[j], lift_s[j], pn_s[j]), pgs[j] + pbs[j], "#F5EEF8", SVW,
                                     st, clamp1(w_s[j])));
        // Gives each bin a slot of width one centred on its integer position, so 7 bins span -0.5
        // to 6.5.
        ax_b.attr("set_xlim")(-0.5, static_cast<double>(n_total) - 0.5);
        ax_b.attr("set_ylim")(0, 1.0);
        // The symmetric range puts WOE 0 at half height, level with 0.5 on the bar axis. It is the
        // same range that clamp1 limits to, so the two must be changed together.
        ax_w.attr("set_ylim")(-1.0, 1.0);
        ax_w.attr("axhline")(0, **kw({{"color", S("gray")}, {"linewidth", F(0.6)}, {"linestyle", S("--")},
                                      {"zorder", I(1)}}));
        py::list labels;
        py::object fill = self_attr("textwrap").attr("fill");
        // Labels are collected in the order of x_all, normal then special, and wrapped at 13
        // characters. The normal frame's bin_label is read even when it has no rows, so that
        // column must exist; the special frame is touched only when it has rows.
        for (py::handle l : py::list(normal_df["bin_label"].attr("tolist")())) labels.append(fill(py::str(l), 13));
        if (n_sv > 0)
            for (py::handle l : py::list(sv_df["bin_label"].attr("tolist")())) labels.append(fill(py::str(l), 13));
        // Tick positions are fixed before the labels are set, and the two lists must be equally
        // long, or matplotlib rejects the labels.
        ax_b.attr("set_xticks")(x_all);
        ax_b.attr("set_xticklabels")(labels, **kw({{"fontsize", F(7.5)}, {"rotation", I(30)}, {"ha", S("right")}}));
        ax_b.attr("set_ylabel")("Proportion", **kw({{"fontsize", I(9)}}));
        // With xmax 1 the formatter treats 1.0 as the whole, so 0.25 is shown as 25%.
        ax_b.attr("yaxis").attr("set_major_formatter")(
            self_attr("mticker").attr("PercentFormatter")(**kw({{"xmax", I(1)}, {"decimals", I(0)}})));
        ax_b.attr("tick_params")(**kw({{"axis", S("y")}, {"labelsize", I(8)}}));
        ax_w.attr("set_ylabel")("WOE", **kw({{"fontsize", I(9)}, {"color", S("#333")}}));
        ax_w.attr("tick_params")(**kw({{"axis", S("y")}, {"labelsize", I(8)}}));
        ax_b.attr("grid")(**kw({{"axis", S("y")}, {"alpha", F(0.3)}, {"zorder", I(0)}}));
        ax_b.attr("set_axisbelow")(true);
        // Only the bars come from this call, as the WOE lines belong to the other axis and have to
        // be added by hand.
        auto hl = vm::unpack2(ax_b.attr("get_legend_handles_labels")());
        py::list handles = py::list(hl.first), lbls = py::list(hl.second);
        if (n_sv > 0) {
            for (py::handle line : ax_w.attr("get_lines")()) {
                const std::string lab = vm::py_str(line.attr("get_label")());
                // Skips artists without a real label, here the zero line, which matplotlib names
                // with a leading underscore by itself.
                if (!lab.empty() && lab[0] == '_') continue;
                handles.append(line);
                lbls.append(lab);
            }
            // The anchor is in data units, so the legend's upper right corner sits at the centre
            // of the last bar: x = 6 for 7 bins, at the top of the bar axis.
            ax_b.attr("legend")(handles, lbls,
                                **kw({{"loc", S("upper right")},
                                      {"bbox_to_anchor", py::make_tuple(static_cast<double>(n_total) - 1.0, 1.0)},
                                      {"bbox_transform", ax_b.attr("transData")},
                                      {"fontsize", F(7.0)},
                                      {"framealpha", F(0.88)},
                                      {"ncol", I(2)},
                                      {"borderpad", F(0.35)},
                                      {"handlelength", F(1.2)}}));
        } else {
            // Without special bins the legend lists the good and bad bars only and stays in the
            // corner of the axes.
            ax_b.attr("legend")(handles, lbls,
                                **kw({{"loc", S("upper right")}, {"fontsize", F(7.0)}, {"framealpha", F(0.85)},
                                      {"title", S("Target")}, {"title_fontsize", F(7.0)}, {"ncol", I(2)},
                                      {"borderpad", F(0.35)}, {"handlelength", F(1.2)}}));
        }
        py::object iv_total = vr[py::str("iv")];
        // Title and tight_layout act on pyplot's current figure rather than on fig itself, so no
        // other figure may be opened between subplots and these calls.
        P.attr("title")(vm::py_str(feat) + ":  IV=" + vm::py_format(iv_total, ".3f"),
                        **kw({{"fontsize", I(11)}, {"fontweight", S("bold")}, {"pad", I(8)}}));
        vm::chart_fonts::apply_fonts(fig);
        P.attr("tight_layout")();
        // Comes after fonts and layout because both can change the size of the text and of the
        // axes, and so which notes overlap. It must also precede the save, or the moved notes
        // would not be in the picture.
        spread_notes(fig, ax_b, notes);
        py::object buf = to_bytesio_png(fig, dpi);
        P.attr("close")(fig);
        buf.attr("seek")(0);
        return buf;
    } catch (...) {
        P.attr("close")(fig);
        throw;
    }
}

// ---- Excel report ---------------------------------------------------------------------------

const std::pair<const char*, const char*> kColRename[] = {
    {"bin_no", "分箱编号"},      {"bin_label", "分箱区间"}, {"n", "样本量"},
    {"bad", "坏样本数"},         {"good", "好样本数"},      {"bad_rate", "箱内坏样本率"},
    {"pct_n", "样本占比"},       {"lift", "Lift"},          {"pct_bad", "坏件分布占比"},
    {"pct_good", "好件分布占比"}, {"woe", "WOE值"},          {"iv", "IV贡献"},
    {"cumiv", "累计IV"}};

// Returns a new dict on each call, so a num_format added for one format does not leak into the
// next.
py::dict base_fmt() {
    return kw({{"border", I(1)}, {"align", S("center")}, {"valign", S("vcenter")}, {"font_name", S("Calibri")},
               {"font_size", I(9)}});
}

std::string mark(py::handle v) { return vm::truth(v) ? "✓" : "✗"; }

// Writes everything to a temporary path and commits it at the very end. The first sheet holds the
// IV summary followed by one table per feature, the second one chart per feature. The bins drive
// both per-feature loops, and each feature found there must also be a key of _results, which
// supplies IV, bin count and the monotonic flag.
py::object export_woe_report(vm::Args& a) {
    py::object self = a[0];
    py::str report_path = vm::arg_str(a[1], "report_path");
    check_fitted(self);
    py::object Sheetwright = py::module_::import("Sheetwright.Sheetwright").attr("Sheetwright");
    py::dict bins = self.attr("get_final_bins")();
    py::dict results = self.attr("_results");
    py::object os = self_attr("os");
    // The path is made absolute first because dirname of a bare name such as "woe_report.xlsx" is
    // an empty string, which makedirs refuses. An existing folder is accepted.
    os.attr("makedirs")(os.attr("path").attr("dirname")(os.attr("path").attr("abspath")(report_path)),
                        **kw({{"exist_ok", B(true)}}));
    vm::AtomicFile file(report_path, "export_woe_report");
    py::object em = Sheetwright(file.tmp(), **kw({{"verbose", B(false)}, {"gap_number", I(1)}}));
    py::object wb = em.attr("workbook");
    py::dict p = base_fmt();
    p["num_format"] = "0.00%";
    py::object fmt_pct = wb.attr("add_format")(p);
    p = base_fmt();
    p["num_format"] = "0.0000";
    py::object fmt_num4 = wb.attr("add_format")(p);
    p = base_fmt();
    p["num_format"] = "0.00";
    py::object fmt_num2 = wb.attr("add_format")(p);
    py::object fmt_sv =
        wb.attr("add_format")(kw({{"bg_color", S("#E8D5F5")}, {"font_color", S("#5B2C6F")}, {"bold", B(true)}}));

    py::object ws = em.attr("add_worksheet")("WOE分箱明细");
    // The banner spans 13 columns, the number of entries in kColRename and thus the widest table a
    // feature can have.
    em.attr("merge_col")(ws, **kw({{"ncols", I(13)}, {"text", S("各特征 WOE 分箱明细")}, {"cformat", S("BLUE_H1")}}));
    py::list summary_rows;
    long long seq = 0;
    for (auto it : results) {
        ++seq;
        py::dict vr = py::reinterpret_borrow<py::dict>(it.second);
        py::object wt = vr["woe_table"];
        std::vector<double> woes;
        // Sorting by bin makes the first and last values those of the lowest and highest bin. The
        // direction compares just these two ends, so -0.4, 0.3, 0.1 reads as rising although the
        // last step falls.
        if (py::len(wt) > 0) woes = fvec(wt.attr("sort_values")("bin"), "woe", py::len(wt));
        std::string dir;
        // Tested first, so a categorical feature is never given a direction. The key may be
        // absent, which counts as not categorical.
        if (vr.contains("is_categorical") && vm::truth(vr["is_categorical"])) dir = "类别";
        else if (woes.size() >= 2 && woes.back() > woes.front()) dir = "↑ 递增";
        else dir = "↓ 递减";
        // A missing sv_table and one stored as None both give None here and are counted as zero
        // special bins.
        py::object svt = vr.attr("get")("sv_table");
        py::dict row;
        row["序号"] = I(seq);
        row["特征名"] = it.first;
        row["普通箱数"] = vr["n_bins"];
        row["特殊值箱数"] = I(svt.is_none() ? 0 : static_cast<long long>(py::len(svt)));
        // Converted to a plain Python float before rounding, so that Python's own round applies
        // whatever number type the result holds: 0.12346 becomes 0.1235.
        row["总IV值"] = vm::py_round(vm::builtin("float")(vr["iv"]), I(4));
        row["WOE方向"] = py::str(dir);
        row["是否单调"] = py::str(mark(vr["is_monotonic"]));
        summary_rows.append(row);
    }
    em.attr("write_dataframe")(ws, vm::pd().attr("DataFrame")(summary_rows),
                               **kw({{"title", S("▌ 汇总：各特征 IV 一览")}, {"index", B(false)}, {"header", B(true)}}));

    // Numbering restarts and now follows the order of the bins, while the summary followed
    // _results. A feature carries the same number in both places as long as the two dicts share
    // one order.
    seq = 0;
    for (auto it : bins) {
        ++seq;
        py::object feat = py::reinterpret_borrow<py::object>(it.first);
        py::object wt = py::reinterpret_borrow<py::object>(it.second);
        py::dict vr = results[feat];
        py::list cols, headers;
        py::dict ren;
        // Column order follows kColRename, not the frame, and columns the table lacks are left
        // out. A table with only bin_label and woe is written as 分箱区间 and WOE值. is_special is not
        // in the list, so it is not written, but it still drives the row mask below. headers grows
        // in step with cols, which lets colpos turn a heading into a sheet column.
        for (const auto& [c, h] : kColRename)
            if (wt.attr("columns").contains(c)) {
                cols.append(c);
                headers.append(h);
                ren[c] = h;
            }
        py::object ddf = wt[cols].attr("rename")(**kw({{"columns", ren}}));
        std::vector<bool> sv_mask;
        // One flag per table row, in table order. Without the column no row is special, so the
        // marking and the footnote below are skipped.
        if (wt.attr("columns").contains("is_special"))
            for (py::handle v : py::list(wt["is_special"].attr("astype")("bool").attr("tolist")()))
                sv_mask.push_back(vm::truth(v));
        else
            sv_mask.assign(py::len(wt), false);
        long long n_sv = 0;
        for (bool b : sv_mask) n_sv += b;
        // The colour scales cover the normal rows of the table only.
        const long long n_normal = static_cast<long long>(sv_mask.size()) - n_sv;
        std::string sv_hint = n_sv ? "   |   特殊值箱=" + std::to_string(n_sv) : "";
        std::string heading = "  [" + vm::py_format(I(seq), "02d") + "] " + vm::py_str(feat) + "   |   IV=" +
                              vm::py_format(vr["iv"], ".4f") + "   |   普通箱=" + vm::py_str(vr["n_bins"]) + sv_hint +
                              "   |   单调=" + mark(vr["is_monotonic"]);
        // The returned range is the only link between the frame and its place on the sheet; all
        // the formatting below is computed from it.
        py::object loc = em.attr("write_dataframe")(
            ws, ddf,
            **kw({{"title", py::str(heading)}, {"index", B(false)}, {"header", B(true)}, {"titleformat", S("BLUE_H4")},
                  {"retCellRange", S("value")}}));
        std::vector<long long> r;
        for (py::handle v : loc) r.push_back(py::int_(py::reinterpret_borrow<py::object>(v)).cast<long long>());
        // Exactly four numbers are needed: first row, first column, last row, last column. Any
        // other count raises a ValueError worded like Python's own unpacking error, for example
        // "not enough values to unpack (expected 4, got 3)".
        if (r.size() != 4) {
            PyErr_Format(PyExc_ValueError, "%s values to unpack (expected 4%s)",
                         r.size() > 4 ? "too many" : "not enough",
                         r.size() > 4 ? "" : (", got " + std::to_string(r.size())).c_str());
            throw py::error_already_set();
        }
        const long long r0 = r[0], c0 = r[1], r1 = r[2], c1 = r[3];
        // Title and header take the first two rows of the block. With r0 = 10 the data starts in
        // row 12, and a table of 7 bins ends in row 18. Turning off the title or header above
        // would require changing this offset.
        const long long data_r0 = r0 + 2, data_r1 = r1;
        // Looks a heading up among those actually written and shifts it by the table's first
        // column. With c0 = 0 and all 13 columns present, WOE值 is column 10. It returns -1 for a
        // column this table lacks, and callers must test for that.
        auto colpos = [&](const char* h) -> long long {
            for (size_t i = 0; i < py::len(headers); ++i)
                if (vm::py_str(headers[i]) == h) return c0 + static_cast<long long>(i);
            return -1;
        };
        auto range = [](long long a0, long long b0, long long a1, long long b1) {
            py::list l;
            for (long long v : {a0, b0, a1, b1}) l.append(v);
            return l;
        };
        // The headings must be spelled exactly as in kColRename; one that does not match gives -1
        // and its column is left without a number format, with no error.
        const std::pair<const char*, py::object*> fmts[] = {
            {"箱内坏样本率", &fmt_pct}, {"样本占比", &fmt_pct}, {"坏件分布占比", &fmt_pct}, {"好件分布占比", &fmt_pct},
            {"WOE值", &fmt_num4},       {"IV贡献", &fmt_num4},  {"累计IV", &fmt_num4},      {"Lift", &fmt_num2}};
        for (const auto& [h, f] : fmts) {
            long long c = colpos(h);
            if (c >= 0) em.attr("set_cell_format")(ws, range(data_r0, c, data_r1, c), *f);
        }
        // With no normal rows the end row would fall before the start row, so the scales are
        // skipped.
        if (n_normal > 0) {
            // The scales cover one unbroken block, which relies on normal rows coming before
            // special ones in the table. With data from row 12 and 5 normal bins, it ends at row
            // 16.
            const long long nb_r1 = data_r0 + n_normal - 1;
            long long c = colpos("WOE值");
            if (c >= 0)
                em.attr("set_color_scale")(ws, range(data_r0, c, nb_r1, c),
                                           **kw({{"colors", py::make_tuple("#F4B183", "#FFFFFF", "#A9D08E")}}));
            c = colpos("Lift");
            if (c >= 0)
                em.attr("set_color_scale")(ws, range(data_r0, c, nb_r1, c),
                                           **kw({{"colors", py::make_tuple("#9DC3E6", "#FFFFFF", "#F4B183")}}));
        }
        // Marks special rows one at a time from the mask, across the table's full width, so unlike
        // the colour scales this does not depend on where they stand. Mask index 5 with data from
        // row 12 is row 17.
        for (size_t ri = 0; ri < sv_mask.size(); ++ri)
            if (sv_mask[ri])
                em.attr("set_cell_format")(ws, range(data_r0 + ri, c0, data_r0 + ri, c1), fmt_sv);
        if (n_sv > 0)
            em.attr("merge_col")(ws, **kw({{"ncols", I(13)},
                                           {"text", S("  ★ 紫色行为特殊值独立分箱，WOE 独立计算，不参与单调约束")},
                                           {"cformat", S("TEXT_ITALIC")}}));
    }

    py::object ws2 = em.attr("add_worksheet")("WOE分箱图");
    em.attr("merge_col")(ws2, **kw({{"ncols", I(11)}, {"text", S("各特征 WOE 分箱图（整体）")}, {"cformat", S("BLUE_H1")}}));
    // The directory is entered and left by hand, as a Python with statement would do. It has to
    // outlive close_workbook, so that the picture files still exist whenever the workbook reads
    // them.
    py::object tmp = self_attr("tempfile").attr("TemporaryDirectory")();
    py::object tmpdir = tmp.attr("__enter__")();
    try {
        long long idx = 0;
        for (auto it : bins) {
            py::object feat = py::reinterpret_borrow<py::object>(it.first);
            py::dict vr = results[feat];
            auto parts = split_table(py::reinterpret_borrow<py::object>(it.second));
            // Called through the Python attribute rather than directly, so a subclass that
            // replaces the method is respected. 9 by 4.5 inches at 120 dpi is 1080 by 540 pixels
            // before the tight crop changes the size.
            py::object img = self.attr("_render_woe_chart")(feat, parts.first, parts.second, vr,
                                                             **kw({{"dpi", I(120)}, {"figsize", py::make_tuple(9, 4.5)}}));
            // Image files are named by position: two features whose names differ
            // only in separators can never share (or overwrite) one file.
            py::object img_path = os.attr("path").attr("join")(tmpdir, "chart_" + std::to_string(idx) + ".png");
            // The file is closed on both paths, and before insert_image gets its path, so the
            // picture is completely on disk by then.
            py::object fh = vm::builtin("open")(img_path, "wb");
            try {
                fh.attr("write")(img.attr("getbuffer")());
            } catch (...) {
                fh.attr("close")();
                throw;
            }
            fh.attr("close")();
            const size_t n_sv = py::len(parts.second);
            // idx counts from 0 for file names and is raised by one for headings, so the chart
            // headed [01] is stored as chart_0.png.
            std::string heading = "  [" + vm::py_format(I(idx + 1), "02d") + "] " + vm::py_str(feat) + "   |   IV=" +
                                  vm::py_format(vr["iv"], ".4f") + "   |   普通箱=" + vm::py_str(vr["n_bins"]) +
                                  "   |   单调=" + mark(vr["is_monotonic"]) +
                                  (n_sv ? "   |   特殊值箱=" + std::to_string(n_sv) : "");
            em.attr("merge_col")(ws2, **kw({{"ncols", I(11)}, {"text", py::str(heading)}, {"cformat", S("BLUE_H4")}}));
            em.attr("insert_image")(ws2, **kw({{"figPath", img_path}, {"figScale", py::make_tuple(0.62, 0.62)},
                                               {"skipby", S("row")}}));
            ++idx;
        }
        // Closing is part of the guarded block: an error here also removes the picture directory
        // and, being rethrown, keeps the commit below from running.
        em.attr("close_workbook")();
    } catch (py::error_already_set& e) {
        // Passes the error to the directory's exit as a with statement would, but ignores the
        // answer and rethrows, so the caller always sees the failure.
        tmp.attr("__exit__")(e.type(), e.value(), e.trace());
        throw;
    }
    tmp.attr("__exit__")(py::none(), py::none(), py::none());
    // Reached only when both sheets are written and the workbook is closed, since any earlier
    // error leaves the function first.
    file.commit();
    log("[export_woe_report] 报告已保存至: " + vm::path_text(report_path) + "  (Sheetwright, 含图片Sheet)");
    return py::none();
}

// ---- IV summary and text form -------------------------------------------------------------------

py::object iv_summary(vm::Args& a) {
    // Builds one record per entry of _results, independent of the final bins. Features without an
    // sv_table report 0 special bins, and those without is_categorical report false.
    py::object self = a[0];
    check_fitted(self);
    py::list records;
    for (auto it : py::dict(self.attr("_results"))) {
        py::dict vr = py::reinterpret_borrow<py::dict>(it.second);
        py::dict r;
        r["feature"] = it.first;
        r["iv"] = vr["iv"];
        r["n_bins"] = vr["n_bins"];
        py::object svt = vr.attr("get")("sv_table");
        r["n_sv_bins"] = I(svt.is_none() ? 0 : static_cast<long long>(py::len(svt)));
        r["is_monotonic"] = vr["is_monotonic"];
        r["is_categorical"] = vr.attr("get")("is_categorical", false);
        records.append(r);
    }
    py::list cols;
    for (const char* c : {"feature", "iv", "n_bins", "n_sv_bins", "is_monotonic", "is_categorical"}) cols.append(c);
    // Naming the columns fixes their order and, when there are no records, still yields a frame
    // that has them, which the astype and the sort below need.
    py::object df = vm::pd().attr("DataFrame")(records, **kw({{"columns", cols}}));
    if (py::len(records) == 0) {
        // No entries: an empty frame with the six columns in the types a
        // filled summary has (feature names as pandas holds text).
        py::dict types;
        types["feature"] = vm::text_dtype();
        types["iv"] = "float64";
        types["n_bins"] = "int64";
        types["n_sv_bins"] = "int64";
        types["is_monotonic"] = "bool";
        types["is_categorical"] = "bool";
        df = df.attr("astype")(types);
    }
    // Highest IV first, with a fresh index: IVs of 0.12, 0.45 and 0.30 come out as 0.45, 0.30,
    // 0.12 at positions 0, 1, 2. Pandas places missing IVs last.
    return df.attr("sort_values")("iv", **kw({{"ascending", B(false)}})).attr("reset_index")(**kw({{"drop", B(true)}}));
}

// Works on an unfitted binner too, as it does not call check_fitted. Optional settings appear only
// when present, as in "MonotoneWOEBinner(fitted, features=3, n_init_bins=20, cate_feats=1)".
py::object repr(vm::Args& a) {
    py::object self = a[0];
    std::string s = "MonotoneWOEBinner(";
    s += vm::truth(self.attr("_is_fitted")) ? "fitted" : "not fitted";
    s += ", features=" + std::to_string(py::len(self.attr("feature_cols")));
    s += ", n_init_bins=" + vm::py_str(self.attr("n_init_bins"));
    py::object sv = self.attr("special_values");
    if (vm::truth(sv)) s += ", special_values=" + vm::py_str(sv);
    py::object cf = self.attr("cate_feats");
    if (vm::truth(cf)) s += ", cate_feats=" + std::to_string(py::len(cf));
    py::object d = self.attr("bin_label_decimals");
    // Tested against None rather than for truth, so a setting of 0 decimals is still shown,
    // whereas empty special_values or cate_feats are left out.
    if (!d.is_none()) s += ", bin_label_decimals=" + vm::py_str(d);
    return py::str(s + ")");
}

}  // namespace

// Adds its own entries to the same ns, which is why it takes the same two arguments as
// register_report.
void register_report_charts(py::module_& m, py::dict& ns);

// Puts the methods into ns under their Python names. The order of each parameter list is the order
// in which the implementation reads its arguments: dpi stands sixth for _render_woe_chart and is
// read as a[5]. Moving a parameter means changing the indices too.
void register_report(py::module_& m, py::dict& ns) {
    using vm::opt;
    using vm::req;
    // Takes the parameter by value and returns the changed copy, so it can wrap req(...) inside
    // the list.
    auto ann_str = [](vm::Param p) {
        p.annotation = vm::builtin("str");
        return p;
    };
    ns["export_woe_report"] = meth(m, "export_woe_report", {req("self"), ann_str(req("report_path"))}, export_woe_report,
                                   R"(导出两页 Excel WOE 报告。

- "WOE分箱明细"：各特征 IV 汇总，以及每个特征的分箱明细（特殊值箱紫色标记）
- "WOE分箱图"：每个特征一张整体 WOE 分箱图

Parameters
----------
report_path : str
    输出路径，例如 "woe_report.xlsx"
)");
    vm::with_return_annotation(ns["export_woe_report"], py::none());
    ns["_render_woe_chart"] =
        meth(m, "_render_woe_chart",
             {req("self"), req("feat"), req("normal_df"), req("sv_df"), req("vr"), opt("dpi", py::int_(120)),
              opt("figsize", py::make_tuple(9, 4.5))},
             render_woe_chart, "绘制单个特征的 WOE 分箱图，返回 PNG 图片的内存缓冲区（io.BytesIO）。");
    vm::with_return_annotation(ns["_render_woe_chart"], py::module_::import("io").attr("BytesIO"));
    register_report_charts(m, ns);
    ns["iv_summary"] = meth(m, "iv_summary", {req("self")}, iv_summary, "返回所有特征的 IV 汇总 DataFrame，按 IV 降序排列。");
    ns["__repr__"] = meth(m, "__repr__", {req("self")}, repr, "");
}

}  // namespace stair
