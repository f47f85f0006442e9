// WOE chart files: the overall chart per feature, the pooled and clustered
// group charts, and the small multiples (one panel per group value).
#include "common/arg_kinds.hpp"
#include "common/atomic_file.hpp"
#include "WOE/Stair_Fitter/stair_fitter.hpp"
#include "WOE/Stair_Fitter/chart_parts.hpp"
#include "common/boundary.hpp"
#include "common/chart_fonts.hpp"

namespace stair {

namespace {

using namespace chart;

// Marks slots without a value. matplotlib leaves a gap at NaN, and the axis limits and note boxes
// skip such slots.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// GOOD and BAD fill the bars of normal bins, SVG and SVB those of special values. SVW colours the
// text and the WOE line of the special part, and WOE_OVERALL the normal WOE line of the overall
// chart.
const char *GOOD = "#5BBCD6", *BAD = "#F4856A", *WOE_OVERALL = "#2E75B6", *SVG = "#A8D8A8", *SVB = "#F7B7A3",
           *SVW = "#8E44AD";

// Copies the values into a new numpy array, so the chart does not depend on the lifetime of the
// C++ vector. An empty vector gives an array of length 0.
py::object arr(const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    if (!v.empty()) std::copy(v.begin(), v.end(), a.mutable_data());
    return std::move(a);
}

// Draws one note box with a line to its data point. The line's end is given in y_transform, which
// may belong to the WOE axis, while the box itself is placed in data coordinates of ax_b.
// spread_notes relies on the latter, since it converts its moves with the transform of that axis.
py::object note(const py::object& ax_b, const py::object& y_transform, double x, double y_end, const std::string& text,
                double bar_top, double fontsize, const char* pad, const char* fc, const char* ec, double box_lw,
                double line_lw) {
    // The box starts 0.04 above the bar while that leaves room. A bar of 0.50 gives 0.54 with the
    // text growing upwards; one of 0.97 would reach 1.03, so the box hangs from 0.95 inside the
    // bar.
    auto [ty, va] = note_y(bar_top);
    return ax_b.attr("annotate")(
        text, **kw({{"xy", py::make_tuple(x, y_end)},
                    {"xycoords", py::make_tuple("data", y_transform)},
                    {"xytext", py::make_tuple(x, ty)},
                    {"textcoords", S("data")},
                    {"fontsize", F(fontsize)},
                    {"ha", S("center")},
                    {"va", S(va)},
                    {"zorder", I(10)},
                    {"bbox", kw({{"boxstyle", S(pad)}, {"fc", S(fc)}, {"ec", S(ec)}, {"lw", F(box_lw)}, {"zorder", I(10)}})},
                    {"arrowprops", kw({{"arrowstyle", S("-")}, {"color", S(ec)}, {"lw", F(line_lw)}})}}));
}

py::list wrapped_labels(const py::object& normal_df, const py::object& sv_df, size_t n_sv, int width) {
    py::object fill = self_attr("textwrap").attr("fill");
    py::list labels;
    for (py::handle l : py::list(normal_df["bin_label"].attr("tolist")())) labels.append(fill(py::str(l), width));
    if (n_sv > 0)
        for (py::handle l : py::list(sv_df["bin_label"].attr("tolist")())) labels.append(fill(py::str(l), width));
    return labels;
}

// WOE axis limits from data values: at least (-0.5, 0.5), padded.
std::pair<double, double> woe_limits(const std::vector<double>& vals) {
    // No drawable value, for instance when all lines are gaps, gives a fixed range. For values
    // from -0.2 to 1.0 the span is 1.2 and the pad 0.18, so the limits become -0.5 (the minimum
    // range wins over -0.38) and 1.18.
    if (vals.empty()) return {-1.0, 1.0};
    const double lo = *std::min_element(vals.begin(), vals.end());
    const double hi = *std::max_element(vals.begin(), vals.end());
    const double span = std::max(hi - lo, 0.2);
    const double pad = std::max(span * 0.15, 0.1);
    return {std::min(lo - pad, -0.5), std::max(hi + pad, 0.5)};
}

// "min-max" of the positive IVs of the groups ("0.000-0.000" when none is).
std::string iv_range(const std::vector<double>& ivs) {
    // Zero stands for a group too small to judge, so it must not become the lower end of the
    // range. IVs of 0, 0.1234 and 0.3 give "0.123-0.300".
    std::vector<double> pos;
    for (double v : ivs)
        if (v > 0) pos.push_back(v);
    if (pos.empty()) return "0.000-0.000";
    return vm::py_format(F(*std::min_element(pos.begin(), pos.end())), ".3f") + "-" +
           vm::py_format(F(*std::max_element(pos.begin(), pos.end())), ".3f");
}

// Chart file path: "<feature>_by_<group>.png" (or "<feature>.png"), with path
// separators in both names replaced, kept inside the chart directory.  A
// group chart drops the suffix for an empty group name; small multiples keep
// it ("<feature>_by_.png"), so they never overwrite the overall chart.
py::object chart_file(const py::object& graph_path, const py::object& feat, const py::object& group_name,
                      bool always_suffix = false) {
    py::str stem(feat);
    if (!group_name.is_none() && (always_suffix || py::len(group_name) > 0))
        stem = vm::concat({stem, "_by_", group_name});
    return vm::file_in_dir(graph_path, stem, ".png");
}

// Rows of a frame placed in the fitted bins: bin number and target per row.
struct Binned {
    // bin and t run in parallel: entry i of both belongs to the same row. Rows without a bin are
    // left out, but t can still be NaN where the target is missing. sv_groups maps a special value
    // to its rows.
    std::vector<double> bin, t;
    py::dict sv_groups;
};

// Splits off the special values first, then places the remaining rows in the fitted bins. The same
// edges are used for the whole frame and for a single group, so their slots can be compared
// directly.
Binned bin_rows(const py::object& self, const py::object& frame, const py::object& feat, const py::dict& vr,
                const py::list& fitted_edges) {
    py::object target = self.attr("target_col");
    auto parts = vm::unpack2(self.attr("_split_special_for_plot")(frame, feat, vr));
    py::list cols;
    cols.append(feat);
    cols.append(target);
    py::list subset;
    subset.append(feat);
    // Only rows without a feature value are dropped here. Rows with a missing target stay, because
    // they still count towards a bin's row number in slot_counts.
    py::object sub = parts.first[cols].attr("dropna")(**kw({{"subset", subset}})).attr("copy")();
    Binned b;
    b.sv_groups = parts.second;
    // sv_groups is set before this return, so a frame that holds nothing but special values still
    // reports them.
    if (py::len(sub) == 0) return b;
    py::object bins = self.attr("_assign_normal_bins")(sub, feat, vr, fitted_edges);
    std::vector<double> bv = float_values(vm::pd().attr("Series")(bins));
    std::vector<double> tv = float_values(sub[target]);
    for (size_t i = 0; i < bv.size(); ++i)
        if (!std::isnan(bv[i])) {
            b.bin.push_back(bv[i]);
            b.t.push_back(tv[i]);
        }
    return b;
}

// bad (target sum) and good (zero targets) per normal slot.
void slot_counts(const Binned& b, const std::vector<double>& slot_bins, std::vector<double>& bad,
                 std::vector<double>& good, std::vector<double>& n) {
    // Rows are matched to slots by bin number, and a row whose bin is not among the slots is
    // counted nowhere. Targets 1, 0 and NaN in one slot give n = 3, bad = 1 and good = 1, so n may
    // exceed bad + good.
    const size_t k = slot_bins.size();
    bad.assign(k, 0.0);
    good.assign(k, 0.0);
    n.assign(k, 0.0);
    for (size_t i = 0; i < b.bin.size(); ++i)
        for (size_t s = 0; s < k; ++s)
            if (b.bin[i] == slot_bins[s]) {
                n[s] += 1;
                if (!std::isnan(b.t[i])) {
                    bad[s] += b.t[i];
                    good[s] += (b.t[i] == 0.0);
                }
                break;
            }
}

// The matched special subset of each special row of the table (None when none).
std::vector<py::object> match_special(const py::dict& groups, const py::object& sv_df, size_t n_sv) {
    // The result has one entry per row of sv_df, in table order, so it can be indexed by special
    // slot. Groups and rows are matched by label text, since the table holds labels and not the
    // values themselves.
    std::vector<py::object> out;
    if (n_sv == 0) return out;
    py::object label = self_attr("_sv_label");
    for (py::handle l : py::list(sv_df["bin_label"].attr("tolist")())) {
        py::object found = py::none();
        for (auto it : groups)
            if (vm::truth(label(it.first).attr("__eq__")(l))) {
                found = py::reinterpret_borrow<py::object>(it.second);
                break;
            }
        out.push_back(found);
    }
    return out;
}

// Target counts of one special subset. n includes rows with a missing target, which add to neither
// bad nor good.
struct Counts3 {
    double bad = 0, good = 0, n = 0;
};

// A special value that does not occur in the group arrives as None and gives zero counts, which
// callers test through n.
Counts3 subset_counts(const py::object& sub, const py::object& target) {
    Counts3 c;
    if (sub.is_none() || py::len(sub) == 0) return c;
    std::vector<double> t = float_values(sub[target]);
    c.n = static_cast<double>(t.size());
    for (double v : t)
        if (!std::isnan(v)) {
            c.bad += v;
            c.good += (v == 0.0);
        }
    return c;
}

// A group with fewer than five rows, or whose known targets are all alike, has no meaningful WOE
// line. Callers then show an IV of 0 and draw a gap instead of the line.
bool small_group(const py::object& grp_df, const py::object& target) {
    if (py::len(grp_df) < 5) return true;
    return py::len(grp_df[target].attr("dropna")().attr("unique")()) < 2;
}

// Bad rate of a group's rows, missing targets left out; a category target
// is read by its values, as the fit reads it.
double target_mean(const py::object& grp_df, const py::object& target) {
    // An empty group gives 0.0, while a group with rows but no known target gives NaN at the end,
    // which keeps the two cases apart.
    if (py::len(grp_df) == 0) return 0.0;
    double sum = 0, n = 0;
    for (double v : float_values(grp_df[target]))
        if (!std::isnan(v)) sum += v, n += 1;
    return n > 0 ? sum / n : std::numeric_limits<double>::quiet_NaN();
}

// The guards of a group chart: without a frame, or when the frame lacks the
// grouping column or the feature, the feature is skipped with a warning (false).
bool group_frame_usable(const py::object& df, const py::object& group_name, const py::object& feat) {
    if (df.is_none()) {
        log("  [WARN] group_name='" + vm::py_str(group_name) + "' 需要传入 _df_for_group，跳过 " + vm::py_str(feat));
        return false;
    }
    py::object columns = df.attr("columns");
    if (!columns.contains(group_name) || !columns.contains(feat)) {
        log("  [WARN] group '" + vm::py_str(group_name) + "' 或 feature '" + vm::py_str(feat) + "' 不在 DataFrame 中");
        return false;
    }
    return true;
}

// Rows with a missing group value form no group of their own, yet they remain in the frame-wide
// totals the callers compute. The order is Python's, so values that cannot be compared with each
// other raise.
py::list sorted_groups(const py::object& df, const py::object& group_name) {
    return vm::builtin("sorted")(py::list(df[group_name].attr("dropna")().attr("unique")()));
}

// ---- group layer (pooled / clustered) ---------------------------------------------------

// Draws the group bars, lines and legend; false when the feature is skipped.
bool group_layer(const py::object& self, const py::object& feat, const py::dict& vr, const py::object& normal_df,
                 const py::object& sv_df, size_t n_normal, size_t n_sv, const py::object& ax_bar,
                 const py::object& ax_woe, const py::object& group_name, const py::object& df,
                 const std::string& bar_mode, std::string& title) {
    // Returning false leaves title untouched and tells the caller to close the figure without
    // saving it.
    if (!group_frame_usable(df, group_name, feat)) return false;
    py::object target = self.attr("target_col");
    py::list fitted_edges = vm::builtin("list")(vr["edges"]);
    const double eps = py::float_(self.attr("eps")).cast<double>();
    py::list groups = sorted_groups(df, group_name);
    const size_t n_groups = py::len(groups);
    // The colour map holds ten colours, so at most ten are picked: with ten groups the positions
    // are 0, 0.1 up to 0.9. An eleventh group starts again at the first colour through gi % k. The
    // lower bound of 1 keeps the modulus from being zero.
    const size_t k = std::min<size_t>(std::max<size_t>(n_groups, 1), 10);
    py::object cmap = self_attr("plt").attr("get_cmap")("tab10");
    py::list colors;
    py::object pos = np_().attr("linspace")(0, 0.9, k);
    for (py::handle p : pos) colors.append(cmap(p));
    std::vector<double> slot_bins = fvec(normal_df, "bin_no", n_normal);
    // The table numbers its bins from 1, while the assigned bins are compared from 0 in
    // slot_counts.
    for (double& v : slot_bins) v -= 1;
    py::object x_normal = np_().attr("arange")(0, n_normal);
    py::object x_sv = np_().attr("arange")(n_normal, n_normal + n_sv);

    Binned all = bin_rows(self, df, feat, vr, fitted_edges);
    // Totals of bad and good over the normal bins of the whole frame. They are the denominators of
    // every group's WOE below, so all lines are measured against the same reference.
    double B = 0, G = 0;
    for (double t : all.t)
        if (!std::isnan(t)) {
            B += t;
            G += (t == 0.0);
        }
    double cluster_w = 0.8, bar_w = 0.8;
    // Pooled mode draws one set of bars for the whole frame, behind the lines of all groups. The
    // bars of clustered mode are drawn inside the group loop instead.
    if (bar_mode == "pooled") {
        std::vector<double> bad, good, n;
        slot_counts(all, slot_bins, bad, good, n);
        const double n_full = static_cast<double>(all.bin.size());
        std::vector<double> hg(n_normal), hb(n_normal);
        for (size_t s = 0; s < n_normal; ++s) {
            hg[s] = n_full > 0 ? good[s] / (n_full + eps) : 0.0;
            hb[s] = n_full > 0 ? bad[s] / (n_full + eps) : 0.0;
        }
        if (n_normal > 0) {
            ax_bar.attr("bar")(x_normal, arr(hg), **kw({{"width", F(0.6)}, {"color", S(GOOD)}, {"alpha", F(0.45)},
                                                        {"zorder", I(2)}}));
            // The bad share is stacked on the good share, so the top of the bar is their sum.
            ax_bar.attr("bar")(x_normal, arr(hb), **kw({{"width", F(0.6)}, {"bottom", arr(hg)}, {"color", S(BAD)},
                                                        {"alpha", F(0.45)}, {"zorder", I(2)}}));
        }
        if (n_sv > 0) {
            const double all_sv_n = static_cast<double>(py::len(df));
            std::vector<py::object> subs = match_special(all.sv_groups, sv_df, n_sv);
            std::vector<double> sg(n_sv), sb(n_sv);
            for (size_t si = 0; si < n_sv; ++si) {
                Counts3 c = subset_counts(subs[si], target);
                sg[si] = c.n > 0 ? c.good / (all_sv_n + eps) : 0.0;
                sb[si] = c.n > 0 ? c.bad / (all_sv_n + eps) : 0.0;
            }
            ax_bar.attr("bar")(x_sv, arr(sg), **kw({{"width", F(0.6)}, {"color", S(SVG)}, {"alpha", F(0.35)},
                                                    {"zorder", I(2)}, {"edgecolor", S("#888")}, {"linewidth", F(1.0)},
                                                    {"linestyle", S("--")}}));
            ax_bar.attr("bar")(x_sv, arr(sb), **kw({{"width", F(0.6)}, {"bottom", arr(sg)}, {"color", S(SVB)},
                                                    {"alpha", F(0.35)}, {"zorder", I(2)}, {"edgecolor", S("#888")},
                                                    {"linewidth", F(1.0)}, {"linestyle", S("--")}}));
        }
    } else {
        // The groups share a slot width of 0.8, so four groups get bars 0.2 wide. With no groups
        // the divisor is 1 to avoid dividing by zero.
        bar_w = cluster_w / static_cast<double>(n_groups ? n_groups : 1);
    }
    if (n_sv > 0) {
        // Slots are centred on whole numbers, so half a unit before the first special slot is the
        // border between the two parts: with 4 normal bins the line stands at 3.5.
        ax_bar.attr("axvline")(static_cast<double>(n_normal) - 0.5,
                               **kw({{"color", S("#888")}, {"linewidth", F(1.0)}, {"linestyle", S(":")}, {"zorder", I(3)}}));
        ax_bar.attr("text")(static_cast<double>(n_normal) + 0.05, 0.93, "Special",
                            **kw({{"fontsize", I(8)}, {"color", S(SVW)}, {"va", S("top")}, {"ha", S("left")}}));
    }
    std::vector<double> group_ivs;
    for (size_t gi = 0; gi < n_groups; ++gi) {
        py::object g = groups[gi];
        py::object grp_df = df[df[group_name].attr("__eq__")(g)];
        const double n_grp = static_cast<double>(py::len(grp_df));
        const double tr = target_mean(grp_df, target);
        py::object clr = colors[gi % k];
        Binned gb = bin_rows(self, grp_df, feat, vr, fitted_edges);
        std::vector<double> bad, good, n;
        slot_counts(gb, slot_bins, bad, good, n);
        // A bin in which the group has no rows keeps NaN and so shows as a break in the line, and
        // it adds nothing to the IV.
        std::vector<double> woe(n_normal, kNaN);
        double iv = 0;
        for (size_t s = 0; s < n_normal; ++s) {
            if (n[s] == 0) continue;
            // Compares the bin's shares of all bad and all good rows. With B = 100, G = 900, 20
            // bad and 80 good, pb is 0.2 and pg about 0.089; the WOE is ln(2.25), about 0.811, and
            // the bin adds about 0.09 to the IV. The added eps keeps the logarithm finite when one
            // of the counts is zero.
            const double pb = bad[s] / (B + eps), pg = good[s] / (G + eps);
            woe[s] = std::log((pb + eps) / (pg + eps));
            iv += (pb - pg) * woe[s];
        }
        if (bar_mode == "clustered") {
            // Centres the cluster on the slot. With four groups bar_w is 0.2 and the offsets are
            // -0.3, -0.1, 0.1 and 0.3.
            const double x_off = -cluster_w / 2 + bar_w * (static_cast<double>(gi) + 0.5);
            if (n_normal > 0) {
                std::vector<double> hg(n_normal), hb(n_normal);
                for (size_t s = 0; s < n_normal; ++s) {
                    // In-group heights are divided by the group's full row count, special and
                    // missing rows included, so small and large groups are drawn on the same
                    // scale.
                    hg[s] = good[s] / (n_grp + eps);
                    hb[s] = bad[s] / (n_grp + eps);
                }
                py::object xs = x_normal.attr("__add__")(x_off);
                ax_bar.attr("bar")(xs, arr(hg), **kw({{"width", F(bar_w)}, {"color", S(GOOD)}, {"alpha", F(0.55)},
                                                      {"zorder", I(2)}, {"edgecolor", clr}, {"linewidth", F(0.8)}}));
                ax_bar.attr("bar")(xs, arr(hb), **kw({{"width", F(bar_w)}, {"bottom", arr(hg)}, {"color", S(BAD)},
                                                      {"alpha", F(0.55)}, {"zorder", I(2)}, {"edgecolor", clr},
                                                      {"linewidth", F(0.8)}}));
            }
            if (n_sv > 0) {
                // The group's own special subsets are matched, and a special value the group lacks
                // gives a bar of height zero.
                std::vector<py::object> subs = match_special(gb.sv_groups, sv_df, n_sv);
                std::vector<double> sg(n_sv), sb(n_sv);
                for (size_t si = 0; si < n_sv; ++si) {
                    Counts3 c = subset_counts(subs[si], target);
                    sg[si] = c.n > 0 ? c.good / (n_grp + eps) : 0.0;
                    sb[si] = c.n > 0 ? c.bad / (n_grp + eps) : 0.0;
                }
                py::object xs = x_sv.attr("__add__")(x_off);
                ax_bar.attr("bar")(xs, arr(sg), **kw({{"width", F(bar_w)}, {"color", S(SVG)}, {"alpha", F(0.5)},
                                                      {"zorder", I(2)}, {"edgecolor", clr}, {"linewidth", F(0.8)},
                                                      {"linestyle", S("--")}}));
                ax_bar.attr("bar")(xs, arr(sb), **kw({{"width", F(bar_w)}, {"bottom", arr(sg)}, {"color", S(SVB)},
                                                      {"alpha", F(0.5)}, {"zorder", I(2)}, {"edgecolor", clr},
                                                      {"linewidth", F(0.8)}, {"linestyle", S("--")}}));
            }
        }
        std::string lbl = vm::py_str(g) + "  N=" + vm::py_format(I(static_cast<long long>(n_grp)), ",") +
                          "  TR=" + vm::py_format(F(tr), ".1%");
        std::vector<double> line = woe;
        // A small group still gets a line, made of gaps only, so that its name, N and TR appear in
        // the legend. The computed WOE and IV are dropped, and the 0.0 recorded here is left out
        // of the title's range.
        if (small_group(grp_df, target)) {
            group_ivs.push_back(0.0);
            lbl += "  IV=0.000";
            line.assign(n_normal, kNaN);
        } else {
            // The title's range works with IVs rounded to four places, so one of 0.00004 becomes 0
            // and does not count as positive there.
            group_ivs.push_back(vm::py_round(F(iv), I(4)).cast<double>());
            lbl += "  IV=" + vm::py_format(F(iv), ".3f");
        }
        ax_woe.attr("plot")(x_normal, arr(line), **kw({{"color", clr}, {"linewidth", F(1.5)}, {"marker", S("o")},
                                                       {"markersize", I(4)}, {"zorder", I(5)}, {"label", py::str(lbl)}}));
    }
    // Plain rectangles stand in for the bars in the legend: the bars are drawn without labels and,
    // in clustered mode, once per group.
    py::object Rect = py::module_::import("matplotlib.patches").attr("Rectangle");
    py::list handles, labels;
    handles.append(Rect(py::make_tuple(0, 0), 1, 1, **kw({{"color", S(GOOD)}, {"alpha", F(0.6)}})));
    labels.append("0 (Good)");
    handles.append(Rect(py::make_tuple(0, 0), 1, 1, **kw({{"color", S(BAD)}, {"alpha", F(0.6)}})));
    labels.append("1 (Bad)");
    for (py::handle l : ax_woe.attr("get_lines")()) {
        const std::string lab = vm::py_str(l.attr("get_label")());
        // matplotlib gives lines without a label a name that begins with an underscore; these do
        // not belong in the legend.
        if (!lab.empty() && lab[0] == '_') continue;
        handles.append(l);
        labels.append(lab);
    }
    const char* desc = bar_mode == "pooled" ? "pooled %" : "in-group %";
    // The legend sits to the right of the plot, beyond the WOE axis. The caller's tight_layout
    // keeps the right part of the figure free for it.
    ax_bar.attr("legend")(handles, labels,
                          **kw({{"loc", S("center left")}, {"bbox_to_anchor", py::make_tuple(1.18, 0.5)},
                                {"fontsize", F(7.5)}, {"framealpha", F(0.92)}, {"ncol", I(1)}, {"borderpad", F(0.5)},
                                {"handlelength", F(1.5)}, {"title", py::str(std::string("Group WOE (bar=") + desc + ")")},
                                {"title_fontsize", F(8.0)}}));
    const std::string range = iv_range(group_ivs);
    title = vm::py_str(feat) + ":  IV_range=" + range;
    ax_woe.attr("set_ylabel")("WOE", **kw({{"fontsize", I(9)}, {"color", S("#333")}}));
    return true;
}

// ---- small multiples --------------------------------------------------------------------------

py::object small_multiples(vm::Args& a) {
    // The arguments come by position in the order in which register_report_charts lists the
    // parameters, so a change to one list has to be made in the other and in the call in
    // draw_woe_graphs.
    py::object self = a[0], feat = a[1], normal_df = a[2], sv_df = a[3];
    const size_t n_normal = a[4].cast<size_t>(), n_sv = a[5].cast<size_t>(), n_total = a[6].cast<size_t>();
    py::object x_normal = a[7], x_sv = a[8], x_all = a[9], group_name = a[10], df = a[11], graph_path = a[12];
    py::object dpi = a[13], figsize = a[14];
    py::object good_c = a[15], bad_c = a[16], svg_c = a[17], svb_c = a[18], svw_c = a[19];
    // Checked before the figure is created, so a skipped feature leaves nothing to close.
    if (!group_frame_usable(df, group_name, feat)) return py::none();
    py::dict vr = py::dict(self.attr("_results"))[feat];
    py::list fitted_edges = vm::builtin("list")(vr["edges"]);
    const double eps = py::float_(self.attr("eps")).cast<double>();
    py::object target = self.attr("target_col");
    py::list labels = wrapped_labels(normal_df, sv_df, n_sv, 12);
    Binned all = bin_rows(self, df, feat, vr, fitted_edges);
    // The bad and good totals of the whole frame, not of one panel, so the WOE values of all
    // panels share a reference and can be read against the common axis limits.
    double B = 0, G = 0;
    for (double t : all.t)
        if (!std::isnan(t)) {
            B += t;
            G += (t == 0.0);
        }
    py::list groups = sorted_groups(df, group_name);
    const size_t ng = py::len(groups);
    // Without groups ncols would be 0 and the row calculation below would divide by zero.
    if (ng == 0) {
        log("  [WARN] group '" + vm::py_str(group_name) + "' 无有效取值，跳过 " + vm::py_str(feat));
        return py::none();
    }
    // At most three panels per row, with the row count rounded up: seven groups give 3 columns and
    // (7 + 2) / 3 = 3 rows.
    const size_t ncols = std::min<size_t>(ng, 3), nrows = (ng + ncols - 1) / ncols;
    const double fw = py::float_(figsize[py::int_(0)]).cast<double>(), fh = py::float_(figsize[py::int_(1)]).cast<double>();
    py::object P = plt();
    // Each panel takes 0.62 of the requested size in both directions, so a figsize of (9, 6) gives
    // 5.58 by 3.72 inches per panel. squeeze=False keeps the axes array two-dimensional even for
    // one row, which the (row, column) indexing below needs.
    auto fa = vm::unpack2(P.attr("subplots")(
        nrows, ncols, **kw({{"figsize", py::make_tuple(fw * 0.62 * ncols, fh * 0.62 * nrows)}, {"squeeze", py::bool_(false)}})));
    py::object fig = fa.first, axes = fa.second;
    // pyplot keeps a figure alive until it is closed, so any failure from here on has to pass
    // through the catch block that closes it.
    try {
        std::vector<double> slot_bins = fvec(normal_df, "bin_no", n_normal);
        for (double& v : slot_bins) v -= 1;
        std::vector<py::object> woe_axes;
        // pool gathers the drawn WOE values of all panels for the shared axis limits; listed
        // gathers one IV per panel for the range in the main title.
        std::vector<double> pool, listed;
        std::vector<std::pair<py::object, std::vector<py::object>>> panel_notes;  // each panel's note boxes
        for (size_t gi = 0; gi < ng; ++gi) {
            py::object g = groups[gi];
            py::object ax = axes[py::make_tuple(gi / ncols, gi % ncols)];
            py::object ax_w = ax.attr("twinx")();
            woe_axes.push_back(ax_w);
            panel_notes.emplace_back(ax, std::vector<py::object>{});
            py::object grp_df = df[df[group_name].attr("__eq__")(g)];
            const double n_grp = static_cast<double>(py::len(grp_df));
            const double tr = target_mean(grp_df, target);
            Binned gb = bin_rows(self, grp_df, feat, vr, fitted_edges);
            std::vector<double> bad, good, n;
            slot_counts(gb, slot_bins, bad, good, n);
            std::vector<double> hg(n_normal), hb(n_normal), br(n_normal, kNaN), woe(n_normal, kNaN);
            double iv = 0;
            // Heights stay 0 and rate and WOE stay NaN for a bin without rows, so the bar vanishes
            // and neither a line point nor a note is drawn.
            for (size_t s = 0; s < n_normal; ++s) {
                hg[s] = n[s] > 0 ? good[s] / (n_grp + eps) : 0.0;
                hb[s] = n[s] > 0 ? bad[s] / (n_grp + eps) : 0.0;
                if (n[s] == 0) continue;
                br[s] = bad[s] / (good[s] + bad[s] + eps);
                const double pb = bad[s] / (B + eps), pg = good[s] / (G + eps);
                woe[s] = std::log((pb + eps) / (pg + eps));
                iv += (pb - pg) * woe[s];
            }
            std::vector<py::object> subs = match_special(gb.sv_groups, sv_df, n_sv);
            std::vector<double> sg(n_sv, 0.0), sb(n_sv, 0.0), sbr(n_sv, kNaN), swoe(n_sv, kNaN);
            for (size_t si = 0; si < n_sv; ++si) {
                Counts3 c = subset_counts(subs[si], target);
                // A special value absent from this group keeps height 0 and a NaN WOE, and the
                // note loop below passes it over.
                if (c.n == 0) continue;
                sg[si] = c.good / (n_grp + eps);
                sb[si] = c.bad / (n_grp + eps);
                sbr[si] = c.bad / (c.good + c.bad + eps);
                swoe[si] = std::log((c.bad / (B + eps) + eps) / (c.good / (G + eps) + eps));
            }
            if (n_normal > 0) {
                ax.attr("bar")(x_normal, arr(hg), **kw({{"width", F(0.6)}, {"color", good_c}, {"alpha", F(0.85)}, {"zorder", I(2)}}));
                ax.attr("bar")(x_normal, arr(hb), **kw({{"width", F(0.6)}, {"bottom", arr(hg)}, {"color", bad_c},
                                                        {"alpha", F(0.85)}, {"zorder", I(2)}}));
            }
            if (n_sv > 0) {
                ax.attr("bar")(x_sv, arr(sg), **kw({{"width", F(0.6)}, {"color", svg_c}, {"alpha", F(0.85)}, {"zorder", I(2)},
                                                    {"edgecolor", S("#888")}, {"linewidth", F(1.0)}, {"linestyle", S("--")}}));
                ax.attr("bar")(x_sv, arr(sb), **kw({{"width", F(0.6)}, {"bottom", arr(sg)}, {"color", svb_c},
                                                    {"alpha", F(0.85)}, {"zorder", I(2)}, {"edgecolor", S("#888")},
                                                    {"linewidth", F(1.0)}, {"linestyle", S("--")}}));
                ax.attr("axvline")(static_cast<double>(n_normal) - 0.5,
                                   **kw({{"color", S("#888")}, {"linewidth", F(1.0)}, {"linestyle", S(":")}, {"zorder", I(3)}}));
                ax.attr("text")(static_cast<double>(n_normal) + 0.05, 0.93, "Special",
                                **kw({{"fontsize", I(7)}, {"color", svw_c}, {"va", S("top")}}));
            }
            const bool small = small_group(grp_df, target);
            double shown_iv = 0.0;
            // Last line of a note: the bin's bad rate relative to the group's, then its share of
            // the group's rows. A rate of 0.20 in a group at 0.10 with a share of 0.25 reads
            // "Lift: 2.00x | 25.0%". When the group's rate is zero or NaN, no ratio can be formed
            // and the share stands alone.
            auto third = [&](double b, double share) {
                return tr > 0 ? "Lift: " + vm::py_format(F(b / (tr + eps)), ".2f") + "x | " + vm::py_format(F(share), ".1%")
                              : vm::py_format(F(share), ".1%");
            };
            // A small group shows its bars, but no WOE line, no notes and an IV of 0.000. It adds
            // nothing to pool, so its unstable values cannot stretch the limits of the other
            // panels.
            if (small) {
                listed.push_back(0.0);
                ax_w.attr("plot")(x_normal, arr(std::vector<double>(n_normal, kNaN)));
            } else {
                listed.push_back(vm::py_round(F(iv), I(4)).cast<double>());
                shown_iv = iv;
                ax_w.attr("plot")(x_normal, arr(woe), **kw({{"color", S("#2E75B6")}, {"linewidth", F(1.8)}, {"marker", S("o")},
                                                            {"markersize", I(5)}, {"zorder", I(5)}}));
                for (double w : woe)
                    if (!std::isnan(w)) pool.push_back(w);
                for (size_t s = 0; s < n_normal; ++s) {
                    if (std::isnan(woe[s])) continue;
                    const double share = hg[s] + hb[s];
                    std::string text = "WOE: " + vm::py_format(F(woe[s]), ".3f") + "\nBR: " + vm::py_format(F(br[s]), ".2%") +
                                       "\n" + third(br[s], share);
                    // The note's line ends at the WOE point, which lies on the twin axis, while
                    // the box is placed by the bar's height.
                    panel_notes.back().second.push_back(note(ax, ax_w.attr("transData"), static_cast<double>(s), woe[s],
                                                             text, share, 5.5, "round,pad=0.2", "white", "#888", 0.6, 0.6));
                }
                for (size_t si = 0; si < n_sv; ++si) {
                    if (std::isnan(swoe[si])) continue;
                    const double share = sg[si] + sb[si];
                    std::string text = "WOE: " + vm::py_format(F(swoe[si]), ".3f") + "\nBR: " +
                                       vm::py_format(F(sbr[si]), ".2%") + "\n" + third(sbr[si], share);
                    // No WOE line is drawn for special values in the panels, so the note's line
                    // ends at the top of the bar, in the bar axis's own coordinates.
                    panel_notes.back().second.push_back(note(ax, ax.attr("transData"), static_cast<double>(n_normal + si),
                                                             share, text, share, 5.5, "round,pad=0.2", "#F5EEF8",
                                                             vm::py_str(svw_c).c_str(), 0.7, 0.6));
                }
            }
            ax.attr("set_title")(vm::py_str(g) + "   N=" + vm::py_format(I(static_cast<long long>(n_grp)), ",") +
                                     "  TR=" + vm::py_format(F(tr), ".1%") + "  IV=" + vm::py_format(F(shown_iv), ".3f"),
                                 **kw({{"fontsize", I(9)}, {"fontweight", S("bold")}}));
            ax.attr("set_xlim")(-0.5, static_cast<double>(n_total) - 0.5);
            ax.attr("set_ylim")(0, 1.0);
            ax.attr("set_xticks")(x_all);
            ax.attr("set_xticklabels")(labels, **kw({{"fontsize", F(6.5)}, {"rotation", I(30)}, {"ha", S("right")}}));
            ax.attr("set_ylabel")("Proportion", **kw({{"fontsize", I(8)}}));
            // Bar heights are fractions, so xmax=1 makes 0.25 read as 25%.
            ax.attr("yaxis").attr("set_major_formatter")(
                self_attr("mticker").attr("PercentFormatter")(**kw({{"xmax", I(1)}, {"decimals", I(0)}})));
            ax.attr("tick_params")(**kw({{"axis", S("y")}, {"labelsize", I(7)}}));
            ax_w.attr("tick_params")(**kw({{"axis", S("y")}, {"labelsize", I(7)}}));
            ax_w.attr("set_ylabel")("WOE", **kw({{"fontsize", I(8)}, {"color", S("#333")}}));
            ax.attr("grid")(**kw({{"axis", S("y")}, {"alpha", F(0.3)}, {"zorder", I(0)}}));
            ax.attr("set_axisbelow")(true);
        }
        // The limits can be set only after all panels are drawn, because they cover the values of
        // all of them; one common scale lets the lines be compared between panels.
        auto lim = woe_limits(pool);
        for (auto& w : woe_axes) {
            w.attr("set_ylim")(lim.first, lim.second);
            w.attr("axhline")(0, **kw({{"color", S("gray")}, {"linewidth", F(0.6)}, {"linestyle", S("--")}, {"zorder", I(1)}}));
        }
        // Hides the grid cells left over after the last group: seven groups in a 3 by 3 grid leave
        // cells 7 and 8.
        for (size_t c = ng; c < nrows * ncols; ++c) axes[py::make_tuple(c / ncols, c % ncols)].attr("set_visible")(false);
        const std::string range = iv_range(listed);
        fig.attr("suptitle")(vm::py_str(feat) + ":  IV_range=" + range + "  (bar=in-group %)",
                             **kw({{"fontsize", I(12)}, {"fontweight", S("bold")}}));
        // The fonts come first because they change text sizes. tight_layout then fixes the panel
        // positions, leaving the top 3% for the main title, and only after that can the notes be
        // measured and moved.
        vm::chart_fonts::apply_fonts(fig);
        fig.attr("tight_layout")(**kw({{"rect", py::make_tuple(0, 0, 1, 0.97)}}));
        for (const auto& [ax, notes] : panel_notes) spread_notes(fig, ax, notes);
        py::object out = chart_file(graph_path, feat, group_name, true);
        vm::write_atomically(out, [&](const py::object& tmp) {
            fig.attr("savefig")(tmp, **kw({{"dpi", dpi}, {"bbox_inches", S("tight")}}));
        }, "plot_woe_graph");
        P.attr("close")(fig);
        log("  [plot_woe_graph] " + vm::path_text(out));
    } catch (...) {
        // Closes the figure and passes the error on, so a failed chart does not leave a figure
        // behind in pyplot.
        P.attr("close")(fig);
        throw;
    }
    return py::none();
}

// ---- chart files ----------------------------------------------------------------------------

// Every chart of `bins` drawn and written into graph_path (which exists).
void draw_woe_graphs(const py::object& self, const py::dict& bins, const py::object& graph_path,
                     const py::object& group_name, const py::object& df, const std::string& bar_mode,
                     const py::object& dpi, const py::object& figsize);

// Checks everything that can be checked before touching the disk: argument types, the fitted
// state, the mode, ambiguous columns and the file names. Only then are the folders made and the
// charts drawn.
py::object plot_woe_graph(vm::Args& a) {
    py::object self = a[0];
    py::object graph_path = vm::arg_str(a[1], "graph_path");
    py::object group_name = vm::arg_str(a[2], "group_name", true);
    py::object df = a[3];
    py::object dpi = int_arg(a[4], "dpi");
    py::tuple figsize = vm::arg_tuple(a[5], "figsize");
    py::object bar_mode_o = vm::arg_str(a[6], "bar_mode");
    check_fitted(self);
    const std::string bar_mode = vm::py_str(bar_mode_o);
    // The mode is checked even when group_name is None, although the overall chart does not use
    // it.
    if (bar_mode != "pooled" && bar_mode != "clustered" && bar_mode != "small_multiples") {
        py::set modes;
        for (const char* m : {"pooled", "clustered", "small_multiples"}) modes.add(m);
        throw py::value_error("bar_mode 必须是 " + vm::py_str(modes) + " 之一，收到: " + vm::py_repr(bar_mode_o));
    }
    if (!group_name.is_none() && !df.is_none()) {
        // A grouping or target name that selects several columns is refused
        // before anything is written.  A missing grouping column is left to
        // the per-feature guard (a warning, the feature skipped), a missing
        // target to the frame's KeyError where the rows are read.
        py::object columns = df.attr("columns");
        py::object target = self.attr("target_col");
        if (columns.contains(group_name)) vm::one_column(df, group_name, "plot_woe_graph");
        if (columns.contains(target)) vm::one_column(df, target, "plot_woe_graph");
    }
    py::dict bins = self.attr("get_final_bins")();
    // Every chart's file name fits the file system before the folder is made
    // and the first chart drawn.
    {
        // For a group chart both the plain and the grouped name of a feature are tested, with the
        // ending added by the check.
        py::list stems;
        for (auto it : bins) {
            stems.append(py::str(it.first));
            if (!group_name.is_none()) stems.append(vm::concat({py::str(it.first), "_by_", group_name}));
        }
        vm::check_file_names(graph_path, stems, ".png", "plot_woe_graph");
    }
    // The folders this call makes, deepest first: a call that fails (a full
    // disk at the first chart) removes those it left empty.
    py::object osp = py::module_::import("os.path");
    py::list made;
    // Walks up from the target folder to the first one that exists. If only /a exists and the
    // target is /a/b/c, made holds /a/b/c and then /a/b. This has to run before makedirs, after
    // which nothing would be missing.
    for (py::object d = osp.attr("abspath")(graph_path); !vm::truth(osp.attr("exists")(d));) {
        made.append(d);
        py::object up = osp.attr("dirname")(d);
        // The parent of a root folder is the root itself, so without this test the walk could go
        // on forever when the root does not exist.
        if (up.equal(d)) break;
        d = up;
    }
    self_attr("os").attr("makedirs")(graph_path, **kw({{"exist_ok", py::bool_(true)}}));
    try {
        draw_woe_graphs(self, bins, graph_path, group_name, df, bar_mode, dpi, figsize);
    } catch (...) {
        // Sets a pending Python error aside while the rmdir calls run, and restores it when the
        // scope ends.
        py::error_scope keep;
        // rmdir removes empty folders only, so charts already written are kept. Once one folder
        // cannot be removed its parents are not empty either, and the loop stops there.
        for (py::handle d : made) {
            try {
                self_attr("os").attr("rmdir")(d);
            } catch (py::error_already_set&) {
                break;   // not empty (a chart was written), or not ours to remove
            }
        }
        throw;
    }
    log("[plot_woe_graph] 全部图表已保存至: " + vm::path_text(graph_path));
    return py::none();
}

void draw_woe_graphs(const py::object& self, const py::dict& bins, const py::object& graph_path,
                     const py::object& group_name, const py::object& df, const std::string& bar_mode,
                     const py::object& dpi, const py::object& figsize) {
    py::dict results = self.attr("_results");
    py::object P = plt();
    for (auto it : bins) {
        py::object feat = py::reinterpret_borrow<py::object>(it.first);
        py::object wt = py::reinterpret_borrow<py::object>(it.second);
        py::dict vr = results[feat];
        py::object normal_df, sv_df;
        // A table without the is_special column has normal bins only. The flag is cast to bool so
        // that the inversion is a logical one; on integers it would flip bits.
        if (wt.attr("columns").contains("is_special")) {
            py::object flag = wt["is_special"].attr("astype")("bool");
            normal_df = wt[flag.attr("__invert__")()].attr("copy")();
            sv_df = wt[flag].attr("copy")();
        } else {
            normal_df = wt.attr("copy")();
            sv_df = empty_frame();
        }
        const size_t n_normal = py::len(normal_df), n_sv = py::len(sv_df), n_total = n_normal + n_sv;
        py::object iv_overall = vr[py::str("iv")];
        // Normal bins take positions 0 to n_normal - 1 and special values follow: with 4 bins and
        // 2 special values x_normal is 0 to 3 and x_sv is 4 and 5.
        py::object x_normal = np_().attr("arange")(0, n_normal), x_sv = np_().attr("arange")(n_normal, n_total),
                   x_all = np_().attr("arange")(0, n_total);
        // This mode makes its own figure and file, so it branches off before the shared figure is
        // created. Without a group name the overall chart is drawn whatever the mode.
        if (!group_name.is_none() && bar_mode == "small_multiples") {
            // Called as a method of the binner and not as the C++ function, so a subclass that
            // replaces the method is respected.
            self.attr("_plot_feat_small_multiples")(feat, normal_df, sv_df, n_normal, n_sv, n_total, x_normal, x_sv,
                                                    x_all, group_name, df, graph_path, dpi, figsize, GOOD, BAD, SVG, SVB,
                                                    SVW);
            continue;
        }
        auto fa = vm::unpack2(P.attr("subplots")(**kw({{"figsize", figsize}})));
        py::object fig = fa.first, ax_bar = fa.second;
        try {
            // A second y axis over the same x positions: bars are drawn on the left axis as
            // shares, WOE lines on the right one.
            py::object ax_woe = ax_bar.attr("twinx")();
            std::string title;
            // Filled by the overall chart only. Group charts have no note boxes, so spread_notes
            // returns at once for them.
            std::vector<py::object> notes;
            if (group_name.is_none()) {
                // fvec returns an empty vector for zero rows without reading the frame, so the
                // special columns are not looked up in the empty frame.
                std::vector<double> pg_n = fvec(normal_df, "pct_good", n_normal), pb_n = fvec(normal_df, "pct_bad", n_normal);
                std::vector<double> pg_s = fvec(sv_df, "pct_good", n_sv), pb_s = fvec(sv_df, "pct_bad", n_sv);
                if (n_normal > 0) {
                    ax_bar.attr("bar")(x_normal, arr(pg_n), **kw({{"color", S(GOOD)}, {"alpha", F(0.85)}, {"width", F(0.6)},
                                                                  {"label", S("0")}, {"zorder", I(2)}}));
                    ax_bar.attr("bar")(x_normal, arr(pb_n), **kw({{"bottom", arr(pg_n)}, {"color", S(BAD)}, {"alpha", F(0.85)},
                                                                  {"width", F(0.6)}, {"label", S("1")}, {"zorder", I(2)}}));
                }
                if (n_sv > 0) {
                    ax_bar.attr("bar")(x_sv, arr(pg_s), **kw({{"color", S(SVG)}, {"alpha", F(0.85)}, {"width", F(0.6)},
                                                              {"zorder", I(2)}, {"edgecolor", S("#888")}, {"linewidth", F(1.2)},
                                                              {"linestyle", S("--")}}));
                    ax_bar.attr("bar")(x_sv, arr(pb_s), **kw({{"bottom", arr(pg_s)}, {"color", S(SVB)}, {"alpha", F(0.85)},
                                                              {"width", F(0.6)}, {"zorder", I(2)}, {"edgecolor", S("#888")},
                                                              {"linewidth", F(1.2)}, {"linestyle", S("--")}}));
                    ax_bar.attr("axvline")(static_cast<double>(n_normal) - 0.5,
                                           **kw({{"color", S("#888")}, {"linewidth", F(1.2)}, {"linestyle", S(":")}, {"zorder", I(3)}}));
                    ax_bar.attr("text")(static_cast<double>(n_normal) - 0.35, 0.93, "Special",
                                        **kw({{"fontsize", I(8)}, {"color", S(SVW)}, {"va", S("top")}, {"ha", S("left")}}));
                }
                std::vector<double> w_n = fvec(normal_df, "woe", n_normal), br_n = fvec(normal_df, "bad_rate", n_normal);
                std::vector<double> w_s = fvec(sv_df, "woe", n_sv), br_s = fvec(sv_df, "bad_rate", n_sv);
                if (n_normal > 0)
                    ax_woe.attr("plot")(x_normal, arr(w_n), **kw({{"color", S(WOE_OVERALL)}, {"marker", S("o")},
                                                                  {"linewidth", F(2)}, {"markersize", I(6)}, {"zorder", I(5)}}));
                if (n_sv > 0)
                    ax_woe.attr("plot")(x_sv, arr(w_s), **kw({{"color", S(SVW)}, {"marker", S("D")}, {"linewidth", F(1.5)},
                                                              {"markersize", I(6)}, {"linestyle", S("--")}, {"zorder", I(5)}}));
                // These columns may be absent from the table; the lists then hold None and
                // note_text leaves out the matching text.
                py::list lift_n = opt_values(normal_df, "lift", n_normal), pn_n = opt_values(normal_df, "pct_n", n_normal);
                py::list lift_s = opt_values(sv_df, "lift", n_sv), pn_s = opt_values(sv_df, "pct_n", n_sv);
                // Lets the line of a note end at its WOE point on the right axis, while the box
                // follows the bar on the left one.
                py::object tr_w = ax_woe.attr("transData");
                for (size_t i = 0; i < n_normal; ++i)
                    notes.push_back(note(ax_bar, tr_w, static_cast<double>(i), w_n[i], note_text(w_n[i], br_n[i], lift_n[i], pn_n[i]),
                         pg_n[i] + pb_n[i], 7.0, "round,pad=0.3", "white", "black", 0.8, 0.8));
                for (size_t j = 0; j < n_sv; ++j)
                    notes.push_back(note(ax_bar, tr_w, static_cast<double>(n_normal + j), w_s[j],
                         note_text(w_s[j], br_s[j], lift_s[j], pn_s[j]), pg_s[j] + pb_s[j], 7.0, "round,pad=0.3",
                         "#F5EEF8", SVW, 0.9, 0.8));
                auto hl = vm::unpack2(ax_bar.attr("get_legend_handles_labels")());
                py::list handles = py::list(hl.first), lbls = py::list(hl.second);
                if (n_sv > 0) {
                    for (py::handle line : ax_woe.attr("get_lines")()) {
                        const std::string lab = vm::py_str(line.attr("get_label")());
                        if (!lab.empty() && lab[0] == '_') continue;
                        handles.append(line);
                        lbls.append(lab);
                    }
                    // With special values the legend's corner is anchored in data coordinates at
                    // the centre of the last slot, at full height. For six slots that is x = 5,
                    // half a unit inside the right edge at 5.5.
                    ax_bar.attr("legend")(handles, lbls,
                                          **kw({{"loc", S("upper right")},
                                                {"bbox_to_anchor", py::make_tuple(static_cast<double>(n_total) - 1.0, 1.0)},
                                                {"bbox_transform", ax_bar.attr("transData")},
                                                {"fontsize", F(8.0)}, {"framealpha", F(0.88)}, {"ncol", I(2)},
                                                {"borderpad", F(0.35)}, {"handlelength", F(1.2)}}));
                } else {
                    ax_bar.attr("legend")(handles, lbls,
                                          **kw({{"loc", S("upper right")}, {"fontsize", F(8.0)}, {"framealpha", F(0.88)},
                                                {"title", S("Target")}, {"title_fontsize", F(8.0)}, {"ncol", I(2)},
                                                {"borderpad", F(0.35)}}));
                }
                ax_woe.attr("set_ylabel")("WOE (TargetRate)", **kw({{"fontsize", I(9)}, {"color", S("#333")}}));
                title = vm::py_str(feat) + ":  IV=" + vm::py_format(iv_overall, ".3f");
            } else if (!group_layer(self, feat, vr, normal_df, sv_df, n_normal, n_sv, ax_bar, ax_woe, group_name, df,
                                    bar_mode, title)) {
                // The feature was skipped with a warning, so the empty figure is closed and no
                // file is written.
                P.attr("close")(fig);
                continue;
            }
            // Finishing steps shared by the overall and the group charts.
            py::list labels = wrapped_labels(normal_df, sv_df, n_sv, 14);
            ax_bar.attr("set_xlim")(-0.5, static_cast<double>(n_total) - 0.5);
            ax_bar.attr("set_ylim")(0, 1.0);
            // Collects the points of the lines drawn so far to set the WOE limits. It runs before
            // the zero line is added, which is itself a line and would otherwise be read as data.
            // Gaps are dropped, and a chart of gaps alone falls back to the default range of
            // woe_limits.
            std::vector<double> vals;
            for (py::handle line : ax_woe.attr("get_lines")())
                for (py::handle v : np_().attr("asarray")(line.attr("get_ydata")(), **kw({{"dtype", S("float64")}}))) {
                    double d = v.cast<double>();
                    if (!std::isnan(d)) vals.push_back(d);
                }
            auto lim = woe_limits(vals);
            ax_woe.attr("set_ylim")(lim.first, lim.second);
            ax_woe.attr("axhline")(0, **kw({{"color", S("gray")}, {"linewidth", F(0.6)}, {"linestyle", S("--")}, {"zorder", I(1)}}));
            ax_bar.attr("set_xticks")(x_all);
            ax_bar.attr("set_xticklabels")(labels, **kw({{"fontsize", I(8)}, {"rotation", I(30)}, {"ha", S("right")}}));
            ax_bar.attr("set_ylabel")("Proportion", **kw({{"fontsize", I(9)}}));
            ax_bar.attr("yaxis").attr("set_major_formatter")(
                self_attr("mticker").attr("PercentFormatter")(**kw({{"xmax", I(1)}, {"decimals", I(0)}})));
            ax_bar.attr("tick_params")(**kw({{"axis", S("y")}, {"labelsize", I(8)}}));
            ax_woe.attr("tick_params")(**kw({{"axis", S("y")}, {"labelsize", I(8)}}));
            ax_bar.attr("grid")(**kw({{"axis", S("y")}, {"alpha", F(0.3)}, {"zorder", I(0)}}));
            ax_bar.attr("set_axisbelow")(true);
            P.attr("title")(title, **kw({{"fontsize", I(11)}, {"fontweight", S("bold")}, {"pad", I(10)}}));
            // Fonts are applied before tight_layout because the layout depends on text sizes.
            vm::chart_fonts::apply_fonts(fig);
            // A group chart keeps the right 22% of the figure free for the legend that group_layer
            // places outside the plot.
            if (group_name.is_none()) P.attr("tight_layout")();
            else P.attr("tight_layout")(**kw({{"rect", py::make_tuple(0, 0, 0.78, 1)}}));
            spread_notes(fig, ax_bar, notes);
            py::object out = chart_file(graph_path, feat, group_name);
            // The figure is saved under the temporary path handed to the callback, not directly
            // under the final name.
            vm::write_atomically(out, [&](const py::object& tmp) {
                fig.attr("savefig")(tmp, **kw({{"dpi", dpi}, {"bbox_inches", S("tight")}}));
            }, "plot_woe_graph");
            P.attr("close")(fig);
            log("  [plot_woe_graph] " + vm::path_text(out));
        } catch (...) {
            // The rethrown error ends the whole run; plot_woe_graph then removes the folders it
            // made if they are still empty.
            P.attr("close")(fig);
            throw;
        }
    }
}

}  // namespace

// Note boxes of neighbouring bins at about the same height overlap (a box is
// wider than a bin's slot), and a box above a tall bar reaches past the top of
// the plot into the title.  Each box, left to right: one reaching past the
// plot's left or right edge is moved inside, one reaching above its top is
// lowered below it, and one that meets a box already placed is lifted just
// above that box, or, where that would leave the plot, lowered just below it.
// Runs on the final layout (after tight_layout), in display coordinates of the
// figure's renderer.
void chart::spread_notes(const py::object& fig, const py::object& ax_b, const std::vector<py::object>& notes) {
    if (notes.empty()) return;
    py::object renderer = fig.attr("canvas").attr("get_renderer")();
    // The method of the base class Text is called on purpose: an annotation's own version also
    // includes its connecting line, which would make the box look far larger than it is.
    py::object text_extent = py::module_::import("matplotlib.text").attr("Text").attr("get_window_extent");
    // The inverse transform is taken once, so the axis limits and the layout must not change while
    // the notes are moved.
    py::object to_data = ax_b.attr("transData").attr("inverted")();
    py::object area = ax_b.attr("get_window_extent")(renderer);
    const double left = area.attr("x0").cast<double>(), right = area.attr("x1").cast<double>();
    const double top = area.attr("y1").cast<double>();
    // A rectangle in display units, with y growing upwards, so y1 is the top.
    struct Box { double x0, y0, x1, y1; };
    std::vector<Box> placed;
    // The text's extent without the box's pad; the pad (0.3 of the font size,
    // in points) and a gap of 2 points are added around it.
    auto extent = [&](const py::object& n) {
        py::object bb = text_extent(n, renderer);
        // Points become display units through dpi / 72. A 7 point font at 100 dpi gives (2.1 + 2)
        // * 100 / 72, about 5.7 units on each side.
        const double m = (0.3 * n.attr("get_fontsize")().cast<double>() + 2.0) * fig.attr("dpi").cast<double>() / 72.0;
        return Box{bb.attr("x0").cast<double>() - m, bb.attr("y0").cast<double>() - m,
                   bb.attr("x1").cast<double>() + m, bb.attr("y1").cast<double>() + m};
    };
    auto data_point = [&](double xd, double yd) {
        py::object p = to_data.attr("transform")(py::make_tuple(xd, yd));
        return std::pair<double, double>{p[py::int_(0)].cast<double>(), p[py::int_(1)].cast<double>()};
    };
    for (const py::object& n : notes) {
        Box b = extent(n);
        // xyann is the position of the text, in the bar axis's data coordinates as note() set
        // them; the end of the connecting line stays where it is.
        py::tuple at = n.attr("xyann");
        double x = at[0].cast<double>(), y = at[1].cast<double>();
        // Moves the note by (dx, dy) display units.
        auto move = [&](double dx, double dy) {
            // The shift is converted as the difference of two transformed points, which suits the
            // linear axes used here. The box is measured again afterwards, so b matches what will
            // be drawn.
            auto p0 = data_point(b.x0, b.y0), p1 = data_point(b.x0 + dx, b.y0 + dy);
            x += p1.first - p0.first;
            y += p1.second - p0.second;
            n.attr("xyann") = py::make_tuple(x, y);
            b = extent(n);
        };
        // The right edge is tested only if the left one fits, so a box wider than the plot is
        // aligned on the left instead of being pushed back and forth.
        if (b.x0 < left) move(left - b.x0, 0.0);
        else if (b.x1 > right) move(right - b.x1, 0.0);
        if (b.y1 > top) move(0.0, top - b.y1);
        // Once a box has had to go down it keeps going down. Otherwise it could be lifted and
        // lowered between the same two boxes until the loop ran out.
        bool lowering = false;
        // Limits the moves to one more than the number of placed boxes, so the loop ends even when
        // no free place is found.
        for (size_t guard = 0; guard <= placed.size(); ++guard) {
            // Of all boxes overlapped, the one with the highest top is taken, or the one with the
            // lowest bottom when lowering, so a single move clears all current overlaps. Edges
            // that merely touch do not count, which lets a box rest exactly on another.
            const Box* hit = nullptr;
            for (const Box& o : placed)
                if (b.x0 < o.x1 && o.x0 < b.x1 && b.y0 < o.y1 && o.y0 < b.y1 &&
                    (!hit || (lowering ? o.y0 < hit->y0 : o.y1 > hit->y1)))
                    hit = &o;
            if (!hit) break;
            // Rest the box (pad and gap included) on the other's top, or
            // hang it under the other's bottom.
            if (!lowering && hit->y1 + (b.y1 - b.y0) <= top) {
                move(0.0, hit->y1 - b.y0);
            } else {
                lowering = true;
                move(0.0, hit->y0 - b.y1);
            }
        }
        // Stored in its final place. Later notes give way to it and it is not moved again, so the
        // order of notes decides which box keeps its position.
        placed.push_back(b);
    }
}

void register_report_charts(py::module_& m, py::dict& ns) {
    using vm::opt;
    using vm::req;
    auto ann = [](vm::Param p, py::object a) {
        p.annotation = std::move(a);
        return p;
    };
    // plot_woe_graph reads its arguments by index, so the order of this list is the order of a[0]
    // to a[6] there.
    ns["plot_woe_graph"] = meth(m, "plot_woe_graph",
                                {req("self"), ann(req("graph_path"), vm::builtin("str")),
                                 ann(opt("group_name", py::none()),
                                     py::module_::import("typing").attr("Optional")[vm::builtin("str")]),
                                 opt("_df_for_group", py::none()), ann(opt("dpi", py::int_(150)), vm::builtin("int")),
                                 ann(opt("figsize", py::make_tuple(9, 6)), vm::builtin("tuple")),
                                 ann(opt("bar_mode", py::str("clustered")), vm::builtin("str"))},
                                plot_woe_graph, R"(为每个特征绘制 WOE 分箱图并保存为 PNG。

Parameters
----------
graph_path : str
    输出目录（不存在时创建）
group_name : str or None
    分组列名（如月份）；None 时绘制整体图
_df_for_group : pd.DataFrame or None
    含特征列、目标列与分组列的原始数据
dpi : int, default 150
figsize : tuple, default (9, 6)
bar_mode : str, default "clustered"
    "pooled"、"clustered" 或 "small_multiples"
)");
    // All parameters are required; their order must match the indices read in small_multiples,
    // from self at 0 to SV_WOE at 19.
    std::vector<vm::Param> params = {req("self")};
    for (const char* p : {"feat", "normal_df", "sv_df", "n_normal", "n_sv", "n_total", "x_normal", "x_sv", "x_all",
                          "group_name", "_df_for_group", "graph_path", "dpi", "figsize", "GOOD_COLOR", "BAD_COLOR",
                          "SV_GOOD", "SV_BAD", "SV_WOE"})
        params.push_back(req(p));
    ns["_plot_feat_small_multiples"] = meth(m, "_plot_feat_small_multiples", params, small_multiples,
                                            "按分组值逐格绘制一个特征的 WOE 小图（共享 WOE 刻度），保存为一个 PNG。");
}

}  // namespace stair
