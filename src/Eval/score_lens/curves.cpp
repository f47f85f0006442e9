// ROC, KS and precision-recall: statistics, axes and chart drivers.
#include "Eval/score_lens/score_lens.hpp"
#include "common/boundary.hpp"
#include "common/parallel.hpp"
#include "common/roc_curve_kernels.hpp"
#include "common/roc_kernels.hpp"
#include "common/dask_dispatch.hpp"
#include "common/dask_parts.hpp"

#include <cmath>

namespace score_lens {

using namespace pybind11::literals;

namespace {

py::list str_list(std::initializer_list<const char*> names) {
    py::list out;
    for (const char* n : names) out.append(py::str(n));
    return out;
}

// Table whose columns are the given arrays (shorter ones padded with NaN at
// the end), named in order, every column float64.
py::object columns_frame(py::list arrays, std::initializer_list<const char*> names) {
    py::object np = vm::np();
    size_t longest = 0;
    std::vector<py::object> cols;
    for (py::handle arr : arrays) {
        cols.push_back(np.attr("asarray")(arr, "dtype"_a = "float64"));
        longest = std::max(longest, static_cast<size_t>(py::len(cols.back())));
    }
    std::vector<std::pair<py::object, py::object>> data;
    size_t i = 0;
    for (const char* name : names) {
        py::object col = cols[i++];
        const size_t len = static_cast<size_t>(py::len(col));
        if (len < longest) {
            py::object pad = np.attr("full")(longest - len, np.attr("nan"));
            col = np.attr("concatenate")(py::make_tuple(col, pad));
        }
        data.emplace_back(py::str(name), col);
    }
    // The curve's arrays are this call's own: the table takes them as they are.
    return vm::frame_of(data, vm::pd().attr("RangeIndex")(longest));
}

// ---------------------------------------------------------------- statistics

py::object dask_calc_pr(const py::object& y_true, const py::object& y_score);

py::object calc_pr(vm::Args& a) {
    if (vm::is_dask(a[0]) || vm::is_dask(a[1])) return dask_calc_pr(a[0], a[1]);
    const py::object& y_true = a[0];
    const py::object& y_score = a[1];
    py::array scores = vm::as_1d(y_score, "y_score", "calc_pr");
    const py::ssize_t n = scores.shape(0);
    // The target through the one 0/1 check (a 1/2 or text target is refused
    // by name, not left to scikit-learn's own text; scikit-learn takes no
    // missing label, so a missing one is refused the same way), and the
    // checked numbers handed on: an object column of 0 and 1 is its ints.
    py::array labels = vm::binary_target_array(vm::as_1d(y_true, "y_true", "calc_pr", n), "y_true", "calc_pr",
                                               /*missing_ok=*/false);
    // Rows without a finite score (NaN, NA, +-inf) are left out, as calc_roc
    // leaves them out, with their labels; the thresholds' shares are over
    // the rows kept.  Positional selection: a pandas index plays no part.
    py::object curve_scores = y_score;
    if (scores.dtype().kind() == 'f') {
        py::object keep = vm::np().attr("isfinite")(scores);
        if (!vm::truth(keep.attr("all")())) {
            labels = py::array(py::object(labels[keep]));
            curve_scores = scores[keep];
            if (n > 0 && py::len(curve_scores) == 0)
                throw py::value_error("calc_pr: y_score holds no finite score, so there is no curve");
        }
    }
    py::tuple res = self_attr("precision_recall_curve")(labels, curve_scores);
    py::list arrays;
    arrays.append(res[0]);
    arrays.append(res[1]);
    arrays.append(res[2]);
    py::object df = columns_frame(arrays, {"precision", "recall", "thresholds"});
    // The share of scores at or below each threshold is taken on the scores
    // as read (a list or tuple is its numpy column).
    vm::set_values(df, py::str("thresholds_percentile"),
                   vm::percentile_at_or_below(vm::np().attr("asarray")(curve_scores),
                                              df[py::str("thresholds")].attr("to_numpy")()));
    return df;
}

py::object plain_number(const py::object& v);

py::object summarize_pr(vm::Args& a) {
    const py::object& pr_df = a[0];
    py::object gap = (pr_df[py::str("precision")] - pr_df[py::str("recall")]).attr("abs")();
    py::dict out;
    if (!vm::truth(gap.attr("notna")().attr("any")()))
        throw py::value_error("summarize_pr: no row of the table holds both a precision and a recall, "
                              "so there is no break-even point");
    // The break-even row by position, read by position: the table's index
    // (reversed, offset, repeated) plays no part.  Plain Python numbers, as
    // summarize_roc gives them.
    py::object k = plain_number(gap.attr("argmin")());
    out["bep_index"] = k;
    out["bep_threshold"] = plain_number(pr_df[py::str("thresholds")].attr("iloc")[k]);
    out["bep_precision"] = plain_number(pr_df[py::str("precision")].attr("iloc")[k]);
    out["bep_recall"] = plain_number(pr_df[py::str("recall")].attr("iloc")[k]);
    return std::move(out);
}

// The ROC table natively when the inputs are plain numbers: 0/1 labels (any
// numeric dtype) and float or exactly convertible integer scores, both
// classes present, no -0.0 among the scores (scikit-learn's sort order
// decides which zero it reports).  A null object otherwise: the caller takes
// the general path through roc_curve.

py::object fast_roc_table(const py::array& scores, const py::array& labels) {
    const char sk = scores.dtype().kind(), lk = labels.dtype().kind();
    if (!((sk == 'f' && scores.itemsize() <= 8) || sk == 'i' || sk == 'u')) return py::object();
    if (!(lk == 'b' || lk == 'i' || lk == 'u' || (lk == 'f' && labels.itemsize() <= 8))) return py::object();
    const py::ssize_t n = scores.shape(0);
    if (n == 0) return py::object();
    py::object np = vm::np();
    if (sk != 'f') {
        const double limit = 9007199254740992.0;  // 2**53
        if (!(np.attr("min")(scores).cast<double>() > -limit && np.attr("max")(scores).cast<double>() < limit))
            return py::object();
    }
    auto s = vm::c_view_of<double>(scores, "y_score", "calc_roc", n);
    auto l = vm::c_view_of<double>(labels, "y_true", "calc_roc", n);
    std::vector<double> pos, neg;
    vm::ScoreCounts c;
    bool plain = true;
    vm::prepare_sort();  // numpy's sort, for the sort of the scores without the GIL
    {
        py::gil_scoped_release nogil;
        const double* ps = s.data();
        const double* pl = l.data();
        pos.reserve(static_cast<size_t>(n) / 2);
        neg.reserve(static_cast<size_t>(n) / 2);
        for (py::ssize_t i = 0; i < n && plain; ++i) {
            const double v = ps[i], y = pl[i];
            if (!std::isfinite(v) || !std::isfinite(y)) continue;
            if (v == 0.0 && std::signbit(v)) plain = false;
            else if (y == 1.0) pos.push_back(v);
            else if (y == 0.0) neg.push_back(v);
            else plain = false;
        }
        plain = plain && !pos.empty() && !neg.empty();
        if (plain) {
            c = vm::score_counts_of(pos, neg);
        }
        std::vector<double>().swap(pos);
        std::vector<double>().swap(neg);
    }
    if (!plain) return py::object();
    return roc_table_of_counts(c);
}

// ---------------------------------------------------------------- ROC on dask
//
// On dask input every partition counts its positive and negative rows per
// distinct score (the rows whose label and score are both finite), the
// counts are merged by addition in a tree, and the driver turns the one
// merged table into the curve with the same finalize step as the in-memory
// path.  Only the distinct scores and their counts reach the driver.

}  // namespace

py::object known_pair_categories(const py::object& frame) {
    py::list cols;
    for (const char* c : {"y_true", "y_score", "y_group"}) cols.append(py::str(c));
    return vm::dask_known_categories(frame, cols);
}

namespace {

py::object dask_calc_roc(const py::object& y_true, const py::object& y_score) {
    py::object bridge = vm::import("Velmora.Core.Dask_Bridge");
    for (const auto& [obj, name] : {std::pair{&y_true, "y_true"}, std::pair{&y_score, "y_score"}})
        if (!vm::truth(bridge.attr("is_dask")(*obj)))
            throw py::type_error(std::string("calc_roc: ") + name +
                                 " must be a dask Series too when the other one is");
    // One frame of the two columns, aligned by dask on the index.
    py::object frame = known_pair_categories(vm::dask_parts::dask_pair_frame(y_true, y_score, "calc_roc"));
    vm::dask_parts::check_dask_score(frame);
    vm::dask_parts::check_dask_labels(frame, "calc_roc", /*need_missing=*/false);
    vm::ScoreCounts c = vm::dask_parts::counted_in_label_order(frame, "calc_roc", [&] {
        return vm::dask_parts::gather_score_counts(frame, "calc_roc", "ROC counts").second;
    });
    if (c.values.empty())
        return vm::pd().attr("DataFrame")("columns"_a = str_list({"fpr", "tpr", "thresholds", "thresholds_percentile"}));
    int64_t np_ = 0, nn = 0;
    for (size_t k = 0; k < c.values.size(); ++k) np_ += c.pos[k], nn += c.neg[k];
    if (np_ == 0 || nn == 0) {
        // scikit-learn warns of the undefined rate the same way.
        py::object warn = py::module_::import("warnings").attr("warn");
        py::object cls = py::module_::import("sklearn.exceptions").attr("UndefinedMetricWarning");
        warn(np_ == 0 ? "No positive samples in y_true, true positive value should be meaningless"
                      : "No negative samples in y_true, false positive value should be meaningless",
             cls);
    }
    return roc_table_of_counts(c);
}

// ---------------------------------------------------------------- P-R on dask
//
// The P-R table of the ROC counts: the distinct scores descending are the
// thresholds scikit-learn's curve steps through, with the positives and the
// rows at or above each of them as running sums of the counts; the table is
// its arrays reversed (thresholds rising), as precision_recall_curve gives
// them.  Integer counts below 2**53 make every division the one scikit-learn
// makes, so the table is the in-memory table.

py::object dask_calc_pr(const py::object& y_true, const py::object& y_score) {
    // The in-memory path hands the target to scikit-learn, which takes no
    // missing label: refused the same way.
    vm::ScoreCounts c = dask_label_score_counts(y_true, y_score, "calc_pr", /*refuse_missing=*/true);
    const size_t m = c.values.size();
    if (m == 0) {
        // No finite score: scikit-learn's own refusal of an empty curve.
        py::object empty = vm::np().attr("zeros")(0);
        self_attr("precision_recall_curve")(empty, empty);
    }
    int64_t total_pos = 0, total = 0;
    for (size_t k = 0; k < m; ++k) total_pos += c.pos[k], total += c.pos[k] + c.neg[k];
    if (total_pos == 0)
        py::module_::import("warnings").attr("warn")(
            "No positive class found in y_true, recall is set to one for all thresholds.");
    py::array_t<double> block({static_cast<py::ssize_t>(4), static_cast<py::ssize_t>(m + 1)});
    double* prec = block.mutable_data();
    double* rec = prec + (m + 1);
    double* thr = rec + (m + 1);
    double* pct = thr + (m + 1);
    {
        py::gil_scoped_release nogil;
        int64_t tps = 0, ps = 0;
        const double dn = static_cast<double>(total);
        // Rows at or below the threshold of row i (scores ascending) are the
        // rows not above it: all rows less the rows above.
        for (size_t k = 0; k < m; ++k) {
            tps += c.pos[k];
            ps += c.pos[k] + c.neg[k];
            const size_t i = m - 1 - k;  // rising thresholds
            prec[i] = static_cast<double>(tps) / static_cast<double>(ps);
            rec[i] = total_pos == 0 ? 1.0 : static_cast<double>(tps) / static_cast<double>(total_pos);
            thr[i] = c.values[k];
            const int64_t above = ps - (c.pos[k] + c.neg[k]);
            pct[i] = 100.0 * (static_cast<double>(total - above) / dn);
        }
        prec[m] = 1.0;
        rec[m] = 0.0;
        thr[m] = std::numeric_limits<double>::quiet_NaN();
        pct[m] = 0.0;
    }
    return vm::pd().attr("DataFrame")(block.attr("T"), "columns"_a = str_list({"precision", "recall", "thresholds",
                                                                              "thresholds_percentile"}),
                                      "copy"_a = false);
}

py::object calc_roc(vm::Args& a) {
    {
        py::object is_dask = vm::import("Velmora.Core.Dask_Bridge").attr("is_dask");
        if (vm::truth(is_dask(a[0])) || vm::truth(is_dask(a[1]))) return dask_calc_roc(a[0], a[1]);
    }
    py::object np = vm::np();
    // Positional selection throughout: a pandas index plays no part.
    py::array scores = vm::as_1d(np.attr("array")(vm::score_values(a[1], "y_score")), "y_score", "calc_roc");
    py::array labels = vm::binary_target_array(vm::as_1d(np.attr("array")(a[0]), "y_true", "calc_roc", scores.shape(0)),
                                               "y_true", "calc_roc");
    // scikit-learn's own roc_curve is looked up at call time: a caller that
    // rebinds it gets the general path.
    if (self_attr("roc_curve").is(py::module_::import("sklearn.metrics").attr("roc_curve"))) {
        if (py::object table = fast_roc_table(scores, labels)) return table;
    }
    py::object mask = np.attr("isfinite")(scores).attr("__and__")(np.attr("isfinite")(labels));
    py::object y_true = labels[mask];
    py::object y_score = scores[mask];
    if (py::len(y_true) == 0)
        return vm::pd().attr("DataFrame")("columns"_a = str_list({"fpr", "tpr", "thresholds", "thresholds_percentile"}));
    py::tuple res = self_attr("roc_curve")(y_true, y_score);
    py::list arrays;
    arrays.append(res[0]);
    arrays.append(res[1]);
    arrays.append(res[2]);
    py::object df = columns_frame(arrays, {"fpr", "tpr", "thresholds"});
    vm::set_values(df, py::str("thresholds_percentile"), vm::percentile_at_or_below(y_score, res[2]));
    return df;
}

// A summary value as the plain Python number a user prints: numpy scalars
// (np.int64 / np.float64) become int / float; NaN stays a float NaN.
py::object plain_number(const py::object& v) {
    if (py::isinstance(v, vm::np().attr("generic"))) return v.attr("item")();
    return v;
}

py::object summarize_roc(vm::Args& a) {
    const py::object& roc_df = a[0];
    py::object np = vm::np();
    py::dict out;
    if (vm::truth(roc_df.attr("empty"))) {
        py::object nan = np.attr("nan");
        out["auc"] = nan;
        out["ks_index"] = nan;
        out["ks_threshold"] = nan;
        out["ks"] = nan;
        return std::move(out);
    }
    py::object d = roc_df[py::str("tpr")] - roc_df[py::str("fpr")];
    // One point has no area under it: NaN, as for no point.
    out["auc"] = py::len(roc_df) < 2 ? py::object(np.attr("nan"))
                                     : plain_number(self_attr("auc")(roc_df[py::str("fpr")], roc_df[py::str("tpr")]));
    // A single-class target leaves one of the rates undefined on every row:
    // there is no KS point to locate then.
    if (!vm::truth(d.attr("notna")().attr("any")())) {
        out["ks_index"] = np.attr("nan");
        out["ks_threshold"] = np.attr("nan");
    } else {
        // The KS row by position: the table's index (reversed, offset,
        // repeated) plays no part.
        py::object k = plain_number(np.attr("argmax")(d));
        out["ks_index"] = k;
        out["ks_threshold"] = plain_number(roc_df[py::str("thresholds")].attr("iloc")[k]);
    }
    out["ks"] = plain_number(vm::builtin("max")(d.attr("abs")().attr("values")));
    return std::move(out);
}

// ---------------------------------------------------------------- PR axes

py::list nested(py::object v) {
    py::list inner;
    inner.append(v);
    py::list outer;
    outer.append(inner);
    return outer;
}

void pr_frame(py::object ax) {
    ax.attr("set_xlim")(pair(py::int_(0), py::int_(1)));
    ax.attr("set_ylim")(pair(py::int_(0), py::int_(1)));
    ax.attr("set_xlabel")("Recall", "fontsize"_a = 14);
    ax.attr("set_ylabel")("Precision", "fontsize"_a = 14);
    ax.attr("plot")(pair(py::int_(0), py::int_(1)), pair(py::int_(0), py::int_(1)),
                    "color"_a = colour("ClassicBlueRedGrey", 0), "linestyle"_a = "--", "linewidth"_a = 1);
}

py::object plot_single_pr_axes(vm::Args& a) {
    const py::object& pr_df = a[0];
    py::object ax = a[1];
    pr_frame(ax);
    ax.attr("plot")(pr_df[py::str("recall")], pr_df[py::str("precision")],
                    "color"_a = colour("ClassicBlueRedGrey", 0), "label"_a = "P-R", "linewidth"_a = 2);
    py::object info = self_attr("summarize_pr")(pr_df);
    py::object rB = info[py::str("bep_recall")];
    py::object pB = info[py::str("bep_precision")];
    py::object red = colour("ClassicBlueRedGrey", 1);
    ax.attr("plot")(nested(rB), nested(pB), "marker"_a = ".", "markersize"_a = 20, "color"_a = red,
                    "label"_a = "BEP");
    ax.attr("plot")(pair(pB, rB), pair(py::int_(0), pB), "linestyle"_a = "--", "color"_a = red);
    ax.attr("plot")(pair(py::int_(0), pB), pair(pB, pB), "linestyle"_a = "--", "color"_a = red);
    ax.attr("set_title")(fmt("BEP: Threshold={0:.3f}  Precison={1:.2%}", info[py::str("bep_threshold")], pB),
                         "fontsize"_a = 15);
    ax.attr("legend")("loc"_a = 1, "fontsize"_a = 12);
    return py::none();
}

py::object plot_multi_pr_axes(vm::Args& a) {
    const py::object& pr_dfs = a[0];
    py::object ax = a[1];
    pr_frame(ax);
    py::list models = keys_of(pr_dfs);
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(models)); ++i) {
        py::object md = models[i];
        py::object pr_df = pr_dfs[md];
        py::object info = self_attr("summarize_pr")(pr_df);
        py::object rB = info[py::str("bep_recall")];
        py::object pB = info[py::str("bep_precision")];
        py::object c = colour("MorandiDark", i);
        py::str label = fmt("{0} (BEP P={1:.2%})", md, pB);
        ax.attr("plot")(pr_df[py::str("recall")], pr_df[py::str("precision")], "color"_a = c, "linewidth"_a = 2);
        ax.attr("plot")(nested(rB), nested(pB), "marker"_a = ".", "markersize"_a = 15, "color"_a = c,
                        "label"_a = label);
        ax.attr("plot")(pair(pB, rB), pair(py::int_(0), pB), "linestyle"_a = "--", "color"_a = c);
        ax.attr("plot")(pair(py::int_(0), pB), pair(pB, pB), "linestyle"_a = "--", "color"_a = c);
    }
    ax.attr("legend")("loc"_a = 1, "fontsize"_a = 12);
    return py::none();
}

py::object plot_ks_axes(vm::Args& a) {
    const py::object& roc_df = a[0];
    py::object ax = a[1];
    ax.attr("set_xlim")(pair(py::int_(0), py::int_(100)));
    ax.attr("set_ylim")(pair(py::int_(0), py::int_(1)));
    ax.attr("set_xlabel")("Percentile %", "fontsize"_a = 14);
    ax.attr("set_ylabel")("Rate", "fontsize"_a = 14);
    py::object pct = roc_df[py::str("thresholds_percentile")];
    ax.attr("plot")(pct, roc_df[py::str("fpr")], "color"_a = colour("ClassicBlueRedGrey", 0),
                    "label"_a = "False Positive Rate", "linewidth"_a = 2);
    ax.attr("plot")(pct, roc_df[py::str("tpr")], "color"_a = colour("ClassicBlueRedGrey", 1),
                    "label"_a = "True Positive Rate", "linewidth"_a = 2);
    py::object info = self_attr("summarize_roc")(roc_df);
    py::object k = info[py::str("ks_index")];
    // No row with both rates (no rows, or every rate missing) has no KS point to mark.
    if (vm::truth(roc_df.attr("empty")) || (PyFloat_Check(k.ptr()) && std::isnan(k.cast<double>())))
        throw py::value_error("roc_df: the ROC table has no row with both a true and a false positive rate; the KS "
                              "chart needs one");
    py::object P = pct[k];
    py::object F = roc_df[py::str("fpr")][k];
    py::object T = roc_df[py::str("tpr")][k];
    ax.attr("plot")(pair(P, P), pair(F, T), "linewidth"_a = 4, "color"_a = colour("ClassicBlueRedGrey", 2),
                    "label"_a = "KS");
    ax.attr("set_title")(fmt("Threshold={0:.3f}  KS={1:.3f}", info[py::str("ks_threshold")], info[py::str("ks")]),
                         "fontsize"_a = 15);
    ax.attr("legend")("loc"_a = 1, "fontsize"_a = 12);
    return py::none();
}

// ---------------------------------------------------------------- ROC axes

py::object plot_roc_axes_base(vm::Args& a) {
    py::object ax = a[0];
    const py::object& fontdicts = a[1];
    ax.attr("plot")(pair(py::int_(0), py::int_(1)), pair(py::int_(0), py::int_(1)), "color"_a = "k",
                    "linestyle"_a = "--", "linewidth"_a = 1);
    ax.attr("set_xlim")(pair(py::int_(0), py::int_(1)));
    ax.attr("set_ylim")(pair(py::int_(0), py::int_(1)));
    ax.attr("set_xlabel")("False Positive Rate", "fontdict"_a = fd(fontdicts, "axislabel"));
    ax.attr("set_ylabel")("True Positive Rate", "fontdict"_a = fd(fontdicts, "axislabel"));
    return py::none();
}

py::object plot_single_roc_axes(vm::Args& a) {
    const py::object& roc_df = a[0];
    py::object ax = a[1];
    const py::object& fontdicts = a[2];
    self_attr("__plot_roc_axes_base")(ax, fontdicts);
    if (vm::truth(roc_df.attr("empty"))) {
        ax.attr("set_title")("KS=NaN  AUC=NaN", "fontdict"_a = fd(fontdicts, "subtitle"));
        return py::none();
    }
    py::object fpr = roc_df[py::str("fpr")];
    py::object tpr = roc_df[py::str("tpr")];
    ax.attr("plot")(fpr, tpr, "color"_a = colour("ClassicBlueRedGrey", 0), "linewidth"_a = 2, "label"_a = "ROC");
    py::object info = self_attr("summarize_roc")(roc_df);
    py::object k = info[py::str("ks_index")];
    py::object x = fpr[k];
    py::object y = tpr[k];
    ax.attr("plot")(pair(x, x), pair(x, y), "linewidth"_a = 4, "color"_a = "r", "label"_a = "KS");
    ax.attr("set_title")(fmt("KS={0:.3f}  AUC={1:.3f}", info[py::str("ks")], info[py::str("auc")]),
                         "fontdict"_a = fd(fontdicts, "subtitle"));
    return py::none();
}

py::object plot_multi_roc_axes(vm::Args& a) {
    const py::object& roc_dfs = a[0];
    py::object ax = a[1];
    const py::object& fontdicts = a[2];
    self_attr("__plot_roc_axes_base")(ax, fontdicts);
    py::list models = keys_of(roc_dfs);
    for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(py::len(models)); ++i) {
        py::object md = models[i];
        py::object roc_df = roc_dfs[md];
        py::object info = self_attr("summarize_roc")(roc_df);
        py::str label = fmt("{0} (KS={1:.3f}  AUC={2:.3f})", md, info[py::str("ks")], info[py::str("auc")]);
        py::object c = colour("MorandiDark", i);
        ax.attr("plot")(roc_df[py::str("fpr")], roc_df[py::str("tpr")], "linewidth"_a = 2, "color"_a = c,
                        "label"_a = label);
    }
    ax.attr("legend")("loc"_a = 4, "fontsize"_a = fd_size(fontdicts, "legend"));
    return py::none();
}

// ---------------------------------------------------------------- drivers

py::object plot_pr_curve(vm::Args& a) {
    py::object pr_dfs = a[0];
    run_driver("P-R Curve", py::int_(20), py::str("bold"), a[1], a[2], a[3], [&](py::object ax) {
        py::object v;
        if (single_entry(pr_dfs, &v)) self_attr("__plot_single_pr_axes")(v, ax);
        else self_attr("__plot_multi_pr_axes")(pr_dfs, ax);
    });
    return py::none();
}

py::object plot_ks_curve(vm::Args& a) {
    py::object roc_df = a[0];
    run_driver("KS Curve", py::int_(20), py::str("bold"), a[1], a[2], a[3],
               [&](py::object ax) { self_attr("__plot_ks_axes")(roc_df, ax); });
    return py::none();
}

py::object plot_roc_curve(vm::Args& a) {
    py::object roc_dfs = a[0];
    py::object fontdicts = a[2];
    run_driver("ROC Curve", fontdicts, a[1], a[3], a[4], [&](py::object ax) {
        py::object v;
        if (single_entry(roc_dfs, &v)) self_attr("__plot_single_roc_axes")(v, ax, fontdicts);
        else self_attr("__plot_multi_roc_axes")(roc_dfs, ax, fontdicts);
    });
    return py::none();
}

const char* kCalcPrDoc = R"(计算 P-R 曲线表。

参数:
    y_true: 0/1 标签（1 为坏）
    y_score: 分数（numpy 数组或 Series）

返回:
    DataFrame，列 precision、recall、thresholds、thresholds_percentile
)";
const char* kSummarizePrDoc = R"(P-R 表的平衡点（precision 与 recall 最接近的行，按位置取，与表的索引无关）。

返回:
    dict: bep_index（行位置）、bep_threshold、bep_precision、bep_recall，均为 Python 数值
)";
const char* kCalcRocDoc = R"(计算 ROC 曲线表（只保留标签与分数均为有限值的行）。

参数:
    y_true: 0/1 标签（1 为坏）
    y_score: 分数

返回:
    DataFrame，列 fpr、tpr、thresholds、thresholds_percentile
)";
const char* kSummarizeRocDoc = R"(ROC 表的 AUC 与 KS。

返回:
    dict: auc、ks_index、ks_threshold、ks（空表时均为 NaN）
)";

}  // namespace

py::object dask_label_score_frame(const py::object& y_true, const py::object& y_score, const char* who,
                                  bool refuse_missing, bool* missing_out, py::object* target) {
    // The two columns as one frame (values held in memory beside a dask
    // Series paired by position, as on pandas), a category's categories
    // known (read from Parquet, only the partitions know them).
    py::object frame = known_pair_categories(vm::dask_parts::dask_pair_frame(y_true, y_score, who));
    if (target) *target = frame[py::str("y_true")];
    vm::dask_parts::check_dask_score(frame);
    // One pass of a few values: the labels through the one 0/1 check, and
    // whether one is missing (then the rows without a label are counted per
    // score too).
    const bool missing = vm::dask_parts::check_dask_labels(frame, who, /*need_missing=*/true);
    if (missing && refuse_missing)
        vm::refuse_target(vm::pd().attr("Series")(py::make_tuple(vm::np().attr("nan"))), "y_true", who);
    *missing_out = missing;
    return frame;
}

vm::ScoreCounts dask_label_score_counts(const py::object& y_true, const py::object& y_score,
                                        const char* who, bool refuse_missing) {
    bool missing = false;
    py::object frame = dask_label_score_frame(y_true, y_score, who, refuse_missing, &missing);
    return vm::dask_parts::gather_score_counts(frame, who, "score counts", missing).second;
}

void register_pr(py::module_& m) {
    def_timed(m, "calc_pr", {vm::req("y_true"), vm::req("y_score")}, calc_pr, kCalcPrDoc);
    def_timed(m, "summarize_pr", {vm::req("pr_df")}, summarize_pr, kSummarizePrDoc);
    def_timed(m, "plot_pr_curve",
              {vm::req("pr_dfs"), vm::opt("square_figsize", py::int_(8)), vm::opt("to_show", py::bool_(true)),
               vm::opt("save_path", py::none())},
              plot_pr_curve, "绘制 P-R 曲线（一个或多个模型）。");
    def_plain(m, "__plot_single_pr_axes", {vm::req("pr_df"), vm::req("ax")}, plot_single_pr_axes,
              "在 ax 上绘制单条 P-R 曲线及平衡点。");
    def_plain(m, "__plot_multi_pr_axes", {vm::req("pr_dfs"), vm::req("ax")}, plot_multi_pr_axes,
              "在 ax 上绘制多条 P-R 曲线及各自平衡点。");
}

py::object roc_table_of_counts(const vm::ScoreCounts& c) {
    if (c.values.empty())
        return vm::pd().attr("DataFrame")("columns"_a = str_list({"fpr", "tpr", "thresholds", "thresholds_percentile"}));
    // The four columns are written straight into the one float64 block the
    // table keeps (column-major, as pandas holds a block), in two walks of
    // the counts: the number of points, then the points.  No column is held
    // twice and nothing else of the table's size is made.
    size_t k;
    {
        py::gil_scoped_release nogil;
        k = vm::roc_point_count(c);
    }
    py::array_t<double> block({static_cast<py::ssize_t>(4), static_cast<py::ssize_t>(k)});
    double* b = block.mutable_data();
    {
        py::gil_scoped_release nogil;
        vm::roc_points_into(c, b, b + k, b + 2 * k, b + 3 * k);
    }
    return vm::pd().attr("DataFrame")(block.attr("T"), "columns"_a = str_list({"fpr", "tpr", "thresholds",
                                                                              "thresholds_percentile"}),
                                      "copy"_a = false);
}

void register_roc(py::module_& m) {
    py::object main = m.attr("fontdicts")[py::str("main")];
    def_timed(m, "calc_roc", {vm::req("y_true"), vm::req("y_score")}, calc_roc, kCalcRocDoc);
    def_timed(m, "summarize_roc", {vm::req("roc_df")}, summarize_roc, kSummarizeRocDoc);
    def_timed(m, "plot_ks_curve",
              {vm::req("roc_df"), vm::opt("square_figsize", py::int_(8)), vm::opt("to_show", py::bool_(true)),
               vm::opt("save_path", py::none())},
              plot_ks_curve, "绘制 KS 曲线。");
    def_plain(m, "__plot_ks_axes", {vm::req("roc_df"), vm::req("ax")}, plot_ks_axes, "在 ax 上绘制 KS 曲线。");
    def_timed(m, "plot_roc_curve",
              {vm::req("roc_dfs"), vm::opt("square_figsize", py::int_(8)), vm::opt("fontdicts", main),
               vm::opt("to_show", py::bool_(true)), vm::opt("save_path", py::none())},
              plot_roc_curve, "绘制 ROC 曲线（一个或多个模型）。");
    def_plain(m, "__plot_roc_axes_base", {vm::req("ax"), vm::req("fontdicts")}, plot_roc_axes_base,
              "ROC 图框：对角线、坐标范围与轴标签。");
    def_plain(m, "__plot_single_roc_axes", {vm::req("roc_df"), vm::req("ax"), vm::req("fontdicts")},
              plot_single_roc_axes, "在 ax 上绘制单条 ROC 曲线与 KS 线段。");
    def_plain(m, "__plot_multi_roc_axes", {vm::req("roc_dfs"), vm::req("ax"), vm::req("fontdicts")},
              plot_multi_roc_axes, "在 ax 上绘制多条 ROC 曲线。");
}

}  // namespace score_lens
