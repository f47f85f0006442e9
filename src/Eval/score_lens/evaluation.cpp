// Evaluation drivers (performance, distribution, model comparison), the
// gains-table restructuring they share and the lift cut-off table.
#include "Eval/score_lens/score_lens.hpp"
#include "common/atomic_file.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/bin_stats.hpp"
#include "common/chart_fonts.hpp"
#include "common/dask_dispatch.hpp"
#include "common/dask_parts.hpp"
#include "common/equal_width.hpp"
#include "common/kernels.hpp"
#include "common/parallel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <optional>

namespace score_lens {

using namespace pybind11::literals;

namespace {

py::object nan() { return vm::np().attr("nan"); }

// Number of panel rows and columns of a driver figure and its size in inches.
struct Grid {
    py::ssize_t nrow;
    py::ssize_t ncol;
    py::object width;
    py::object height;
    py::object top;  // one inch of the figure height above the panels
};

// The top margin is computed before the figure exists: a zero height fails
// here without leaving a figure behind.
Grid make_grid(py::ssize_t nrow, py::ssize_t ncol, const py::object& square_figsize) {
    Grid g{nrow, ncol, py::none(), py::none(), py::none()};
    py::object cell = square_figsize + py::int_(1);
    g.width = mul(py::int_(ncol), cell);
    g.height = mul(py::int_(nrow), cell);
    g.top = py::int_(1) - div(py::int_(1), g.height);
    return g;
}

// Opens the driver figure, runs `body`, gives the figure's texts the CJK
// fallback font, runs `finish` (layout, save, show) and closes every figure
// on success.  When anything fails the figure made here is closed before the
// error travels on, so a failed call leaves nothing open.
void with_driver_figure(const Grid& g, const py::object& title, const py::object& fontdicts,
                        const std::function<void()>& body, const std::function<void()>& finish) {
    py::object plt = self_attr("plt");
    py::object fig = plt.attr("figure")("figsize"_a = py::make_tuple(g.width, g.height));
    try {
        plt.attr("subplots_adjust")("top"_a = g.top, "wspace"_a = 0.2, "hspace"_a = 0.2);
        py::object sup = fd(fontdicts, "suptitle");
        plt.attr("suptitle")(title, "fontsize"_a = sup[S("size")], "fontweight"_a = sup[S("weight")]);
        body();
        vm::chart_fonts::apply_fonts(fig);
        finish();
    } catch (...) {
        close_after_error(plt, fig);
        throw;
    }
    plt.attr("close")("all");
}

// Save (tight bounding box unless told otherwise), then show.  The figure
// saves itself: pyplot's savefig renders it once more afterwards.
void save_and_show(const py::object& save_path, const py::object& to_show, bool tight_bbox) {
    py::object plt = self_attr("plt");
    if (vm::truth(save_path)) {
        py::object fig = plt.attr("gcf")();
        vm::write_atomically(save_path, [&](const py::object& tmp) {
            if (tight_bbox) fig.attr("savefig")(tmp, "bbox_inches"_a = "tight");
            else fig.attr("savefig")(tmp);
        }, "save_path");
    }
    if (vm::truth(to_show)) plt.attr("show")();
}

// A panel that gave the target rate a y-axis of its own (a score that is
// not a probability) labels it on its right: room for it between the panels.
void room_for_rate_axes() {
    py::object plt = self_attr("plt");
    py::list axes = plt.attr("gcf")().attr("axes");
    py::set cells;
    for (py::handle ax : axes) cells.add(ax.attr("get_subplotspec")().attr("num1"));
    if (py::len(axes) > py::len(cells)) plt.attr("subplots_adjust")("wspace"_a = 0.35);
}

py::object subplot(py::ssize_t nrow, py::ssize_t ncol, py::ssize_t cell) {
    return self_attr("plt").attr("subplot")(nrow, ncol, cell);
}

py::str joined(const char* sep, const py::object& names) { return py::str(sep).attr("join")(names); }

py::str btm_key(const py::object& interval) { return fmt("Btm{0:.0f}%_TargetRate", interval); }
py::str top_key(const py::object& interval) { return fmt("Top{0:.0f}%_TargetRate", interval); }

// ---------------------------------------------------------------- gains

py::object resturct_gains(vm::Args& a) {
    const py::object& gains = a[0];
    static const char* const kMap[][2] = {
        {"_bin_num", "thresholds"}, {"MIN", "min_score"},     {"MAX", "max_score"},
        {"N", "n"},                 {"PROP", "proportion"},   {"N_BAD", "sum_true"},
        {"AVG_BAD", "avg_true"},    {"AVG_SCORE", "avg_score"}, {"BAD_PCT_IN_EACH_BIN", "capture_rate"},
        {"N_CUM_BAD", "cumsum_true"}, {"LIFT", "lift"},       {"CUM_BAD_PCT", "gain"}};
    py::dict rename;
    py::list keep;
    for (auto& p : kMap) {
        rename[S(p[0])] = S(p[1]);
        keep.append(S(p[1]));
    }
    py::object df = gains.attr("reset_index")().attr("rename")("columns"_a = rename)[keep];
    vm::set_item(df, S("cumavg_true"), div(df[S("cumsum_true")], df[S("n")].attr("cumsum")()));
    return df;
}

// ---------------------------------------------------------------- performance

py::dict nan_record(const py::object& interval) {
    py::dict rec;
    for (const char* k : {"N", "avgTrue", "avgScore", "KS", "AUC"}) rec[S(k)] = nan();
    rec[btm_key(interval)] = nan();
    rec[top_key(interval)] = nan();
    return rec;
}

// ---------------------------------------------------------------- counts
//
// Every figure and metric of a data set is finalized from one summary of its
// rows: the class counts per distinct finite score (the ROC counts), whether
// the rows are an in-memory sequence or a dask Series.  On dask the summary
// is one pass of partition counts merged on the workers; the rows never
// reach the driver.  The gains table (when asked for) is get_gains_table on
// the same rows, which runs on either.

struct EvalCounts {
    int64_t rows = 0;       // before the finite filter (the driver's size check)
    vm::ScoreCounts c;      // finite pairs: scores descending, positives, negatives
    int64_t n = 0, npos = 0;
    int64_t unlabelled = 0;  // rows with a finite score and no label (the score tables')
    double mean_true = std::numeric_limits<double>::quiet_NaN();
    double mean_score = std::numeric_limits<double>::quiet_NaN();
    bool score_f32 = false;  // a float32 score: avgScore keeps its dtype
    bool table_f32 = false;  // a float32 score's score table: its bins' means rounded to float32
    // The column types of the score tables, as the in-memory tables give
    // them, written straight into the columns: whole row counts, and whole
    // target counts of an integer or bool target where no run of ties was
    // shared.  (evaluate_performance's panels keep float counts.)
    bool whole_counts = false, int_target = false;
    // Entries of the counts that join several distinct scores of one bin
    // (a dask table's counts gathered by its bins); none: one score each.
    const vm::dask_parts::ScoreBlocks* blocks = nullptr;
    bool block_at(size_t k) const { return blocks && !blocks->lo.empty() && blocks->lo[k] != c.values[k]; }
    py::object dask_frame = py::none();   // (y_true, y_score) of a dask data set, aligned on the index
    py::object finite_true, finite_score;  // the finite pairs of an in-memory data set
};

// The mean score is the exact mean (the exact sum over the distinct scores
// of score x count, divided by the rows) rounded once, to float32 for a
// float32 score.
void finish_counts(EvalCounts& e) {
    vm::ExactSum sum;
    for (size_t k = 0; k < e.c.values.size(); ++k) {
        const int64_t cnt = e.c.pos[k] + e.c.neg[k];
        e.n += cnt;
        e.npos += e.c.pos[k];
        sum.add_times(e.c.values[k], static_cast<uint64_t>(cnt));
        e.unlabelled += e.c.none_at(k);
    }
    // A missing label makes the target's mean missing, as numpy's mean of
    // the target column gives it.
    if (e.n > 0 && e.unlabelled == 0) e.mean_true = static_cast<double>(e.npos) / static_cast<double>(e.n);
    if (e.n > 0) {
        e.mean_score = sum.quotient(static_cast<uint64_t>(e.n), e.score_f32);
    }
}

EvalCounts memory_counts(const py::object& y_true_in, const py::object& y_score_in) {
    py::object np = vm::np();
    py::object pd = vm::pd();
    EvalCounts e;
    auto [y_true, y_score] = vm::dask_parts::evaluation_pair(y_true_in, y_score_in);
    e.rows = static_cast<int64_t>(py::len(y_true));
    e.score_f32 = vm::is_float32_column(y_score);
    py::object finite = vm::dask_parts::finite_pairs(y_true, y_score);
    y_true = np.attr("asarray")(y_true[finite]);
    y_score = np.attr("asarray")(y_score[finite]);
    e.c = vm::dask_parts::count_label_scores(y_true, y_score, "evaluate_performance");
    finish_counts(e);
    e.finite_true = y_true;
    e.finite_score = y_score;
    return e;
}

bool numpy_numbers(const py::object& dtype) {
    if (!py::isinstance<py::dtype>(dtype)) return false;
    const char kind = py::reinterpret_borrow<py::dtype>(dtype).kind();
    return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f';
}

// The frame get_gains_table reads: the finite pairs, both columns in their
// common type (for a dask data set, the type the whole columns read as in
// memory: one small pass asks it, and each partition is read as in memory,
// unless both are numpy numbers, which read as they are), a lazy frame for a
// dask data set.  Built only when a gains table is asked for.
py::object gains_frame_of(const EvalCounts& e) {
    py::object np = vm::np();
    if (!e.dask_frame.is_none()) {
        const py::object& frame = e.dask_frame;
        py::object t = frame[S("y_true")].attr("dtype"), s = frame[S("y_score")].attr("dtype");
        if (numpy_numbers(t) && numpy_numbers(s)) {
            // numpy numbers read as they are: dask's own cast and filter
            py::object typed = frame.attr("astype")(np.attr("result_type")(t, s));
            return typed[vm::dask_parts::finite_pairs(typed[S("y_true")], typed[S("y_score")])];
        }
        py::object common;
        {
            py::object bridge = vm::import("Velmora.Core.Dask_Bridge");
            py::object seen = bridge.attr("map_reduce")(frame, bridge.attr("_pair_dtypes_part"), py::tuple(),
                                                        bridge.attr("_object_kinds_merge"), S("evaluation dtypes"));
            py::list dtypes;
            if (!seen.is_none())
                for (const char* k : {"y_true", "y_score"})
                    for (py::handle d : vm::builtin("sorted")(seen[S(k)])) dtypes.append(d);
            common = dtypes.empty() ? np.attr("dtype")("float64") : np.attr("result_type")(*dtypes);
        }
        py::dict cols;
        cols["y_true"] = vm::pd().attr("Series")(py::list(), "dtype"_a = common);
        cols["y_score"] = vm::pd().attr("Series")(py::list(), "dtype"_a = common);
        py::object meta = vm::pd().attr("DataFrame")(cols, "index"_a = vm::dask_meta(frame).attr("index"));
        return frame.attr("map_partitions")(vm::import("Velmora.Core.Dask_Bridge").attr("_finite_pairs_part"), common,
                                            "meta"_a = meta);
    }
    py::object common = np.attr("result_type")(e.finite_true, e.finite_score);
    py::dict cols;
    cols["y_true"] = e.finite_true.attr("astype")(common, "copy"_a = false);
    cols["y_score"] = e.finite_score.attr("astype")(common, "copy"_a = false);
    return vm::pd().attr("DataFrame")(cols);
}

EvalCounts dask_counts(const py::object& y_true, const py::object& y_score) {
    py::object np = vm::np();
    py::object bridge = vm::import("Velmora.Core.Dask_Bridge");
    for (const auto& [obj, name] : {std::pair{&y_true, "y_true"}, std::pair{&y_score, "y_score"}})
        if (!vm::truth(bridge.attr("is_dask")(*obj)))
            throw py::type_error(std::string("evaluate_performance: ") + name +
                                 " must be a dask Series too when the other one is");
    // One frame of the two columns, aligned by dask on the index.
    py::object frame = vm::dask_parts::dask_pair_frame(y_true, y_score, "evaluate_performance");
    // A score of no numbers is refused from the schema in the in-memory words.
    vm::dask_parts::check_dask_score(frame);
    py::list both;
    both.append(S("y_true"));
    both.append(S("y_score"));
    py::dict target;
    target["y_true"] = S("y_true");
    bridge.attr("check_columns")(frame, both, "numeric"_a = both, "who"_a = "evaluate_performance",
                                 "targets"_a = target);
    EvalCounts e;
    e.score_f32 = vm::is_float32_column(y_score);
    std::tie(e.rows, e.c) = vm::dask_parts::gather_score_counts(frame, "evaluate_performance", "evaluation counts");
    finish_counts(e);
    e.dask_frame = frame;
    return e;
}

EvalCounts counts_of(const py::object& y_true, const py::object& y_score) {
    if (vm::is_dask(y_true) || vm::is_dask(y_score)) return dask_counts(y_true, y_score);
    return memory_counts(y_true, y_score);
}

// ---------------------------------------------------------------- percentile tables of counts
//
// The percentile score tables (the columns of calc_equid_pct / calc_fixed_pct)
// of the counts.  Equal-frequency bins cut the rows in score order; a run of
// tied scores that a bin boundary cuts is split pro rata, as calc_equid_pct
// splits it: each bin takes its share of the run's rows, and of its
// positives in the run's proportion (so a bin's positives may be
// fractional).

struct BinAcc : BinRows {
    // BinRows::rows: every row with a score; lab, pos: the whole runs'
    // labelled rows and positives.
    double lab_share = 0.0, pos_share = 0.0;  // the cut runs' shares of them
    // The labelled rows and positives the cumulative columns count up to
    // this bin's end: the whole runs' and the cut runs' that end in it, all
    // of each run (an integer), and the share of the run its end cuts (one
    // rounding), so the cumulative counts are exact wherever no run is cut.
    int64_t lab_done = 0, pos_done = 0;
    double open_lab = 0.0, open_pos = 0.0;
    void add(double v, int64_t k, int64_t k_lab, int64_t k_pos) {
        add_share(v, k, k_lab, k_pos, 0.0, 0.0);
        lab_done += k_lab;
        pos_done += k_pos;
    }
    void add_share(double v, int64_t k, int64_t k_lab, int64_t k_pos, double lab_part, double pos_part) {
        if (k <= 0) return;
        if (rows == 0) lo = hi = v;
        else lo = std::min(lo, v), hi = std::max(hi, v);
        rows += k;
        lab += k_lab;
        pos += k_pos;
        lab_share += lab_part;
        pos_share += pos_part;
        sum.add_times(v, static_cast<uint64_t>(k));
    }
    void add_block(double lo_v, double hi_v, const vm::ExactSum& s, int64_t k, int64_t k_lab, int64_t k_pos) {
        if (k <= 0) return;
        BinRows::add_block(lo_v, hi_v, s, k, k_lab, k_pos);
        lab_done += k_lab;
        pos_done += k_pos;
    }
    double labelled() const { return static_cast<double>(lab) + lab_share; }
    double positives() const { return static_cast<double>(pos) + pos_share; }
};

// A bin as the table takes it: BinAcc's figures without its exact sum's
// accumulator (over half a kilobyte), so a table of as many bins as
// distinct scores holds a few numbers per bin.
struct BinOut {
    int64_t rows, lab_done, pos_done;
    double labelled, positives, lo, hi, sum, mean, open_lab, open_pos;
};

BinOut close_bin(const BinAcc& b, bool f32) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {b.rows, b.lab_done, b.pos_done, b.labelled(), b.positives(), b.lo, b.hi,
            b.rows > 0 ? b.sum.value() : 0.0,
            // The exact mean rounded once, as the in-memory tables take it.
            b.rows > 0 ? b.sum.quotient(static_cast<uint64_t>(b.rows), f32) : nan, b.open_lab, b.open_pos};
}

// The bins of distinct scores taken in ascending order, whose bin numbers
// never fall (pandas.cut's codes of sorted scores): one accumulator is open
// at a time and each bin is closed when the next one starts, so a table of
// as many bins as scores holds a few numbers per bin, not an exact sum's
// accumulator each.
class AscendingBins {
public:
    AscendingBins(size_t nb, bool f32) : out_(nb, close_bin(BinAcc(), f32)), f32_(f32) {}
    BinAcc& at(size_t b) {
        if (open_ != b) {
            if (open_ != kNone && b < open_) throw std::logic_error("score tables: bins out of score order");
            close();
            open_ = b;
        }
        return acc_;
    }
    std::vector<BinOut> finish() {
        close();
        return std::move(out_);
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    void close() {
        if (open_ == kNone) return;
        out_[open_] = close_bin(acc_, f32_);
        acc_ = BinAcc();
        open_ = kNone;
    }
    std::vector<BinOut> out_;
    BinAcc acc_;
    size_t open_ = kNone;
    bool f32_;
};

// A distinct score's rows: all of them, the labelled ones, the positives.
struct RowsAt {
    int64_t rows, labelled, pos;
};
RowsAt rows_at(const vm::ScoreCounts& c, size_t k) {
    const int64_t lab = c.pos[k] + c.neg[k];
    return {lab + c.none_at(k), lab, c.pos[k]};
}

// `float_n`: a cut run held rows without a label, so the labelled counts
// are shares (a float column, as the in-memory table makes it).  The
// proportions are over all rows; the capture rate is missing when a label
// is (the targets' plain sum is), the lift and gain are over the labelled
// rows.
py::object pct_frame(const EvalCounts& e, const std::vector<double>& labels, const std::vector<BinOut>& acc,
                     bool keep_empty, bool float_n = false, bool lift_gain = true, bool split = false) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The table's rows, then its columns written straight into the arrays
    // the frame keeps: nothing of the table's size is held twice.
    py::ssize_t R = 0;
    for (const BinOut& b : acc) R += b.rows != 0 || keep_empty;
    enum { TH, MN, MX, NF, PROP, ST, SS, AT, AS, CAP, CN, CP, CT, CS, CAT, CAS, LIFT, GAIN, COLS };
    std::vector<py::array> arrays;
    std::vector<double*> c(COLS, nullptr);
    std::vector<int64_t*> whole(COLS, nullptr);
    const bool int_n = e.whole_counts && !float_n, int_t = e.int_target && !split;
    for (int i = 0; i < COLS; ++i) {
        if ((i == NF && !float_n) || ((i == LIFT || i == GAIN) && !lift_gain)) {
            arrays.emplace_back(py::array_t<double>());
            continue;
        }
        if ((i == CN && int_n) || ((i == ST || i == CT) && int_t)) {
            py::array_t<int64_t> a(R);
            whole[i] = a.mutable_data();
            arrays.emplace_back(std::move(a));
            continue;
        }
        py::array_t<double> a(R);
        c[i] = a.mutable_data();
        arrays.emplace_back(std::move(a));
    }
    // A count column in its own type (whole counts are exact in a double).
    auto put = [&](int i, py::ssize_t r, double v) {
        if (whole[i]) whole[i][r] = static_cast<int64_t>(v);
        else c[i][r] = v;
    };
    py::array_t<int64_t> n_int(float_n ? 0 : R);
    int64_t* n = n_int.mutable_data();
    const double all = static_cast<double>(e.n + e.unlabelled);
    const bool shares = e.npos > 0 && e.unlabelled == 0;
    // The lift divides by the mean target of the labelled rows, the gain by
    // their targets: a missing label is held but counts in neither.
    const double lift_base = e.n > 0 ? static_cast<double>(e.npos) / static_cast<double>(e.n) : nan;
    double run_n = 0, run_p = 0, run_t = 0, run_s = 0, run_g = 0;
    int64_t done = 0, lab_done = 0;
    py::ssize_t r = 0;
    for (size_t k = 0; k < acc.size(); ++k) {
        const BinOut& b = acc[k];
        done += b.pos_done;
        lab_done += b.lab_done;
        if (b.rows == 0 && !keep_empty) continue;
        const double bn = b.labelled, bt = b.positives;
        const double bs = b.sum;
        c[TH][r] = labels[k];
        c[MN][r] = b.lo;
        c[MX][r] = b.hi;
        if (float_n) c[NF][r] = bn;
        else n[r] = static_cast<int64_t>(bn);  // whole unless `float_n`
        c[PROP][r] = all > 0 ? bn / all : nan;
        put(ST, r, bt);
        c[SS][r] = bs;
        c[AT][r] = bn > 0 ? bt / bn : nan;
        c[AS][r] = b.mean;
        c[CAP][r] = shares ? bt / static_cast<double>(e.npos) : nan;
        run_n = static_cast<double>(lab_done) + b.open_lab;
        // The cumulative shares from the cumulative counts, divided once, so
        // the last row's are exactly 1.
        run_p = all > 0 ? run_n / all : nan;
        run_t = static_cast<double>(done) + b.open_pos;
        run_s += bs;
        run_g = e.npos > 0 ? run_t / static_cast<double>(e.npos) : nan;
        put(CN, r, run_n);
        c[CP][r] = run_p;
        put(CT, r, run_t);
        c[CS][r] = run_s;
        c[CAT][r] = run_n > 0 ? run_t / run_n : nan;
        c[CAS][r] = run_n > 0 ? run_s / run_n : nan;
        if (lift_gain) {
            c[LIFT][r] = c[CAT][r] / lift_base;
            c[GAIN][r] = run_g;
        }
        ++r;
    }
    py::dict d;
    d["thresholds"] = arrays[TH];
    put_score_columns(d, {arrays[MN], arrays[MX], float_n ? py::object(arrays[NF]) : py::object(n_int),
                          arrays[PROP], arrays[ST], arrays[SS], arrays[AT], arrays[AS], arrays[CAP], arrays[CN],
                          arrays[CP], arrays[CT], arrays[CS], arrays[CAT], arrays[CAS]});
    if (lift_gain) {
        d["lift"] = arrays[LIFT];
        d["gain"] = arrays[GAIN];
    }
    arrays.clear();
    return vm::pd().attr("DataFrame")(d, "copy"_a = false);
}

py::object equal_freq_pct(const EvalCounts& e, const py::object& bins_arg, bool ascending) {
    py::object bins_obj = vm::arg_int(bins_arg, "bins");
    int overflow = 0;
    long long bins = PyLong_AsLongLongAndOverflow(bins_obj.ptr(), &overflow);
    if (bins == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow > 0) bins = std::numeric_limits<long long>::max();
    if (bins <= 0) throw py::value_error("bins must be a positive integer, got " + vm::py_repr(bins_arg));
    const long long size = e.n + e.unlabelled;
    const long long binsize = size / bins;
    bool n_moves = false;  // a cut run holds rows without a label
    bool any_split = false;  // a run of ties is shared by two bins
    // Only bins that take rows become rows of the table: at most size + 1 of them.
    // Bins fill one after the other in score order: each is closed when the
    // next one starts, so one accumulator is open at a time.
    std::vector<double> labels;
    std::vector<BinOut> acc;
    acc.reserve(static_cast<size_t>(std::min<long long>(bins, static_cast<long long>(e.c.values.size()) + 1)));
    BinAcc open;
    long long open_bin = -1;
    auto bin_of = [&](long long r) { return binsize == 0 ? bins - 1 : std::min(r / binsize, bins - 1); };
    auto slot = [&](long long b) -> BinAcc& {
        if (open_bin != b) {
            if (open_bin >= 0) acc.push_back(close_bin(open, e.table_f32));
            open = BinAcc();
            open_bin = b;
            labels.push_back(100.0 * static_cast<double>(b + 1) / static_cast<double>(bins));
        }
        return open;
    };
    long long r = 0;
    // A run of k rows, k_lab of them labelled with k_pos positives: whole
    // when one bin holds it, else split pro rata.
    auto take = [&](double v, int64_t k, int64_t k_lab, int64_t k_pos) {
        const long long b0 = bin_of(r);
        const long long end0 = (b0 == bins - 1) ? size : (b0 + 1) * binsize;
        if (k <= end0 - r) {
            slot(b0).add(v, k, k_lab, k_pos);
            r += k;
            return;
        }
        const double R = static_cast<double>(k), L = static_cast<double>(k_lab), P = static_cast<double>(k_pos);
        any_split = true;
        if (k_lab != k) n_moves = true;
        int64_t placed = 0;
        while (placed < k) {
            const long long b = bin_of(r);
            const long long end = (b == bins - 1) ? size : (b + 1) * binsize;
            const int64_t t = static_cast<int64_t>(std::min<long long>(k - placed, end - r));
            BinAcc& into = slot(b);
            into.add_share(v, t, 0, 0, static_cast<double>(t) * L / R, static_cast<double>(t) * P / R);
            placed += t;
            r += t;
            if (placed == k) {
                into.lab_done += k_lab;
                into.pos_done += k_pos;
            } else {
                into.open_lab = static_cast<double>(placed) * L / R;
                into.open_pos = static_cast<double>(placed) * P / R;
            }
        }
    };
    const size_t m = e.c.values.size();
    vm::InterruptCheck interrupt;
    for (size_t j = 0; j < m; ++j) {
        interrupt.tick();
        const size_t k = ascending ? m - 1 - j : j;
        const RowsAt at = rows_at(e.c, k);
        if (e.block_at(k)) {
            // Joined on the workers only where one bin holds them whole.
            const long long b0 = bin_of(r);
            if (at.rows > ((b0 == bins - 1) ? size : (b0 + 1) * binsize) - r)
                throw std::logic_error("score counts: a joined entry crosses a bin boundary");
            slot(b0).add_block(e.blocks->lo[k], e.c.values[k], e.blocks->sum[k], at.rows, at.labelled, at.pos);
            r += at.rows;
            continue;
        }
        take(e.c.values[k], at.rows, at.labelled, at.pos);
    }
    if (open_bin >= 0) acc.push_back(close_bin(open, e.table_f32));
    // Rows in label order (ascending bin number) whatever the score order.
    return pct_frame(e, labels, acc, false, n_moves, true, any_split);
}

py::object fixed_pct(const EvalCounts& e, const py::object& bin_edges, bool ascending,
                     const char* who = "evaluate_performance") {
    py::object np = vm::np();
    py::list edges = fixed_edges(bin_edges);
    const py::ssize_t nb = static_cast<py::ssize_t>(py::len(edges)) - 1;
    std::vector<double> labels;
    for (py::ssize_t i = 0; i < nb; ++i) labels.push_back(100.0 * static_cast<double>(i + 1) / static_cast<double>(nb));
    if (!ascending) std::reverse(labels.begin(), labels.end());
    const size_t m = e.c.values.size();
    // A read-only view of the distinct scores (the counts outlive the call), not a copy.
    py::array_t<double> vals(static_cast<py::ssize_t>(m), e.c.values.data(), py::none());
    vals.attr("setflags")("write"_a = false);
    // pandas.cut decides each distinct score's bin, as it does each row's.
    py::object codes_obj = vm::pd().attr("cut")("x"_a = vals, "bins"_a = edges, "right"_a = true,
                                                "include_lowest"_a = false, "labels"_a = false);
    auto codes = vm::c_view_of<double>(np.attr("asarray")(codes_obj, "dtype"_a = "float64"), "bin codes",
                                       "evaluate_performance", static_cast<py::ssize_t>(m));
    AscendingBins acc(static_cast<size_t>(std::max<py::ssize_t>(nb, 0)), e.table_f32);
    size_t outside = 0;
    for (size_t k = m; k-- > 0;) {  // ascending scores
        const double code = codes.data()[k];
        const RowsAt at = rows_at(e.c, k);
        if (std::isnan(code)) {
            outside += static_cast<size_t>(at.rows);
            continue;
        }
        BinAcc& into = acc.at(static_cast<size_t>(code));
        if (e.block_at(k)) into.add_block(e.blocks->lo[k], e.c.values[k], e.blocks->sum[k], at.rows, at.labelled, at.pos);
        else into.add(e.c.values[k], at.rows, at.labelled, at.pos);
    }
    // As calc_fixed_pct: edges that leave a scored row out are refused.
    vm::refuse_rows_outside_edges(outside, who, S("y_score"));
    return pct_frame(e, labels, acc.finish(), true);
}

py::object pct_of_counts(const EvalCounts& e, const py::object& pct_bins, const py::object& pct_bin_edges,
                         bool ascending) {
    if (!pct_bin_edges.is_none()) return fixed_pct(e, pct_bin_edges, ascending);
    return equal_freq_pct(e, pct_bins, ascending);
}

}  // namespace

namespace {

// The bins of given edges as the ordered categories pandas.cut makes of
// them (the count columns are written in their types by pct_frame).
void table_types(py::object& t, bool categorical) {
    if (categorical) {
        py::object labels = t[S("thresholds")].attr("to_numpy")();
        vm::set_item(t, S("thresholds"),
                     vm::pd().attr("Categorical")(labels, "categories"_a = labels, "ordered"_a = true));
    }
}

}  // namespace

py::object pct_table_of_counts(const vm::ScoreCounts& c, const py::object& bins, const py::object& bin_edges,
                               bool ascending, bool int_target, const char* who, bool score_f32,
                               const vm::dask_parts::ScoreBlocks* blocks) {
    EvalCounts e;
    e.c = c;
    e.table_f32 = score_f32;
    e.blocks = blocks;
    e.whole_counts = true;
    e.int_target = int_target;
    finish_counts(e);
    py::object t = bin_edges.is_none() ? equal_freq_pct(e, bins, ascending)
                                       : fixed_pct(e, bin_edges, ascending, who);
    table_types(t, !bin_edges.is_none());
    return t;
}

py::object dist_table_of_counts(const vm::ScoreCounts& c, const py::object& bins, bool int_target, bool score_f32,
                                const vm::dask_parts::ScoreBlocks* blocks) {
    py::object np = vm::np(), pd = vm::pd();
    EvalCounts e;
    e.c = c;
    e.table_f32 = score_f32;
    e.blocks = blocks;
    e.whole_counts = true;
    e.int_target = int_target;
    finish_counts(e);
    const size_t m = c.values.size();
    // A read-only view of the distinct scores (the counts outlive the call), not a copy.
    py::array_t<double> vals(static_cast<py::ssize_t>(m), c.values.data(), py::none());
    vals.attr("setflags")("write"_a = false);
    // pandas.cut decides each distinct score's bin, as it does each row's.
    py::object cut = equal_width_cut(vals, bins);
    py::object labels = cut.attr("categories");
    auto codes = vm::c_view_of<int64_t>(np.attr("asarray")(cut.attr("codes"), "dtype"_a = "int64"), "bin codes",
                                        "calc_equid_dist", static_cast<py::ssize_t>(m));
    const py::ssize_t nb = static_cast<py::ssize_t>(py::len(labels));
    AscendingBins acc(static_cast<size_t>(nb), e.table_f32);
    for (size_t k = m; k-- > 0;) {  // ascending scores
        const int64_t code = codes.data()[k];
        if (code < 0) continue;
        const RowsAt at = rows_at(c, k);
        BinAcc& into = acc.at(static_cast<size_t>(code));
        if (e.block_at(k)) into.add_block(e.blocks->lo[k], c.values[k], e.blocks->sum[k], at.rows, at.labelled, at.pos);
        else into.add(c.values[k], at.rows, at.labelled, at.pos);
    }
    std::vector<double> no_labels(static_cast<size_t>(nb), 0.0);
    py::object t = pct_frame(e, no_labels, acc.finish(), true, false, false);
    // Every bin a row, labelled by its category, as pandas' groupby of the
    // categorical labels gives them.
    vm::set_item(t, S("thresholds"),
                 pd.attr("Categorical").attr("from_codes")(np.attr("arange")(nb), "dtype"_a = cut.attr("dtype")));
    return t;
}

namespace {

// ---------------------------------------------------------------- density panel of counts
//
// The score-distribution panel drawn from the counts: the histogram of all
// scores is the histogram of the distinct scores weighted by their counts
// (the same bars), and each class's density curve is the Gaussian kernel
// density of the distinct scores weighted by their counts, with the kernel
// width 1 / (2 * bins) of the panel's span as for the raw scores.  Both are
// summed here from the counts, in the arithmetic of numpy's histogram and of
// seaborn's kdeplot (scipy's gaussian_kde on its 200-point grid), so the
// figure holds 20 bars and 200 points per curve whatever the number of
// distinct scores, and nothing of the counts' size is copied: seaborn's own
// kdeplot keeps several copies of its data in frames (about 300 bytes per
// distinct score).

// seaborn's kdeplot of the values weighted by their counts, for the tables
// the native curve leaves to it (fewer than two scores, no finite spread):
// these draw nothing but seaborn's notice, exactly as seaborn does.
void seaborn_kde_curve(const py::object& values, const py::object& weights, double width, py::object ax,
                       const py::object& color, const char* label) {
    py::dict kw("x"_a = values, "weights"_a = weights, "ax"_a = ax, "color"_a = color, "label"_a = label);
    kw["bw_method"] = py::float_(width);
    self_attr("sns").attr("kdeplot")(**kw);
}

// The curve of one class: the scores with a count of that class, in the
// counts' order.  The kernel's variance is scipy's weighted covariance of
// the scores (normalised weights, bias=False) times the factor that makes
// its deviation the kernel width; the grid runs 3 kernel widths beyond the
// extreme scores, as the raw scores' grid does.
void kde_curve(const std::vector<double>& all_values, const std::vector<int64_t>& counts, double width,
               py::object ax, const py::object& color, const char* label) {
    std::vector<size_t> at;  // the rows of the class, in order
    long double wsum = 0.0L;
    for (size_t k = 0; k < counts.size(); ++k)
        if (counts[k] > 0) {
            at.push_back(k);
            wsum += static_cast<long double>(counts[k]);
        }
    const size_t m = at.size();
    if (m == 0) return;
    auto subset = [&] {
        py::array_t<double> v(static_cast<py::ssize_t>(m));
        py::array_t<int64_t> w(static_cast<py::ssize_t>(m));
        for (size_t q = 0; q < m; ++q) v.mutable_data()[q] = all_values[at[q]], w.mutable_data()[q] = counts[at[q]];
        return std::pair<py::object, py::object>(v, w);
    };
    if (m < 2) {
        auto [v, w] = subset();
        return seaborn_kde_curve(v, w, width, ax, color, label);
    }
    const double total = static_cast<double>(wsum);
    // Normalised weights, their sum, the weighted mean and the correction
    // w_sum - sum(w * w) / w_sum of numpy's cov.
    long double sw = 0.0L, swx = 0.0L, sww = 0.0L;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (size_t q = 0; q < m; ++q) {
        const double x = all_values[at[q]];
        const double w = static_cast<double>(counts[at[q]]) / total;
        sw += w;
        swx += static_cast<long double>(w) * x;
        sww += static_cast<long double>(w) * w;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    const double avg = static_cast<double>(swx / sw);
    long double ss = 0.0L;
    for (size_t q = 0; q < m; ++q) {
        const double d = all_values[at[q]] - avg;
        ss += static_cast<long double>(static_cast<double>(counts[at[q]]) / total) * d * d;
    }
    const long double var_wide = ss / (sw - sww / sw);
    const double var = static_cast<double>(var_wide);
    // Scores near the largest doubles (1e300) have a variance past the
    // doubles' range but a deviation within it.
    const double sd = std::isfinite(var) ? std::sqrt(var) : static_cast<double>(std::sqrt(var_wide));
    if (!(sd > 0.0 && std::isfinite(sd) && hi > lo)) {
        auto [v, w] = subset();
        return seaborn_kde_curve(v, w, width, ax, color, label);
    }
    const double factor = width / sd;
    // scipy's Cholesky factor of the kernel's 1 x 1 covariance.
    const double sigma = sd * factor;
    py::object np = vm::np();
    py::array_t<double> grid = np.attr("linspace")(lo - sigma * 3.0, hi + sigma * 3.0, 200);
    const size_t G = static_cast<size_t>(grid.shape(0));
    py::array_t<double> density(static_cast<py::ssize_t>(G));
    {
        const double* g = grid.data();
        double* out = density.mutable_data();
        py::gil_scoped_release nogil;
        // scipy's gaussian_kernel_estimate: scores and grid scaled by the
        // factor, each grid point's sum in the scores' order.
        const double norm = std::pow(2.0 * M_PI, -0.5) / sigma;
        std::vector<double> xs(m), ws(m);
        for (size_t q = 0; q < m; ++q) {
            xs[q] = all_values[at[q]] / sigma;
            ws[q] = static_cast<double>(counts[at[q]]) / total;
        }
        std::vector<size_t>().swap(at);
        vm::parallel_for(G, vm::threads_for(m * G / 64), [&](size_t j) {
            const double xj = g[j] / sigma;
            double est = 0.0;
            for (size_t q = 0; q < m; ++q) {
                const double r = xs[q] - xj;
                est += ws[q] * (std::exp(-(r * r) / 2.0) * norm);
            }
            out[j] = est;
        });
    }
    // As kdeplot draws a curve: a line of the grid and the densities whose
    // lower edge sticks to zero.
    py::object line = ax.attr("plot")(grid, density, "color"_a = color, "label"_a = label)[py::int_(0)];
    py::object sticky = line.attr("sticky_edges");
    sticky.attr("x").attr("clear")();
    py::object y = sticky.attr("y");
    y.attr("clear")();
    y.attr("append")(0);
    y.attr("append")(np.attr("inf"));
}

// The density panel's histogram edges: numpy's equal-width points over the
// scores' range (one score: the unit around it).
py::array_t<double> histogram_edges(double lo, double hi, const py::object& bins) {
    const bool one = lo == hi;
    return vm::equal_width_points(py::float_(one ? lo - 0.5 : lo), py::float_(one ? hi + 0.5 : hi), bins);
}

bool rising(const py::array_t<double>& edges) {
    const double* ed = edges.data();
    for (py::ssize_t k = 1; k < edges.shape(0); ++k)
        if (!(ed[k - 1] < ed[k])) return false;
    return true;
}

void kde_axes_of_counts(const EvalCounts& e, const py::object& bins, py::object ax, const py::object& fontdicts) {
    py::object np = vm::np();
    self_attr("__plot_kde_axes_base")(ax, fontdicts);
    const size_t m = e.c.values.size();
    const ScoreSpan span = score_span(e.c.values.data(), m);
    set_score_xlim(ax, span);
    const double width = kernel_width(span, bins);
    // numpy's histogram of the scores: bins of equal width over [min, max]
    // (min and max one score: the unit around it), a score in the bin whose
    // left edge it reaches, the last bin closed.  The bars are drawn as the
    // histogram of the left edges weighted by the bins' counts.  The edges
    // are numpy's (its linspace of the range), also over a range wider than
    // the largest double, where numpy's own width overflows.
    // Edges that rise: a range too narrow for them is refused before the panels.
    py::array_t<double> edges = histogram_edges(e.c.values[m - 1], e.c.values[0], bins);
    const size_t nb = static_cast<size_t>(edges.shape(0)) - 1;
    py::array_t<int64_t> totals(static_cast<py::ssize_t>(nb));
    {
        const double* ed = edges.data();
        int64_t* t = totals.mutable_data();
        std::fill(t, t + nb, 0);
        for (size_t k = 0; k < m; ++k) {
            const double v = e.c.values[k];
            size_t b = static_cast<size_t>(std::upper_bound(ed, ed + nb + 1, v) - ed);
            b = b == 0 ? 0 : std::min(b - 1, nb - 1);
            t[b] += e.c.pos[k] + e.c.neg[k];
        }
    }
    py::object left = edges[py::slice(0, static_cast<py::ssize_t>(nb), 1)];
    ax.attr("hist")(left, edges, "weights"_a = totals, "orientation"_a = "vertical",
                    "color"_a = colour("ClassicBlueRedGrey", 2), "density"_a = true, "rwidth"_a = 0.95, "alpha"_a = 1,
                    "label"_a = "Total");
    kde_curve(e.c.values, e.c.neg, width, ax, colour("ClassicBlueRedGrey", 0), "Neg KDE");
    kde_curve(e.c.values, e.c.pos, width, ax, colour("ClassicBlueRedGrey", 1), "Pos KDE");
    density_means(ax, fontdicts, py::int_(e.n), py::float_(e.mean_true), py::float_(e.mean_score), span.probability);
}

// ---------------------------------------------------------------- one data set

// The largest score magnitude the panels draw: an axis over scores near the
// largest double has a span or tick steps beyond it (matplotlib's locators
// overflow from about 1e308 on).
constexpr double kDrawableScore = 1e307;

// ValueError naming y_score (and the data set, when named) for finite
// scores beyond kDrawableScore, or a range too narrow for the density
// panel's bins (scores a few subnormals apart), before the data set's panels
// are drawn.
void refuse_undrawable_scores(const EvalCounts& e, const py::object& name, const py::object& dist_bins) {
    if (e.c.values.empty()) return;
    const std::string who =
        "evaluate_performance: y_score" + (name.is_none() ? std::string() : " of data set " + vm::py_repr(name));
    const double lo = e.c.values.back(), hi = e.c.values.front();
    const double top = std::max(std::abs(hi), std::abs(lo));
    if (top > kDrawableScore) {
        const double shown = std::abs(hi) >= std::abs(lo) ? hi : lo;
        throw py::value_error(who + " holds " + vm::py_repr(py::float_(shown)) +
                              ", beyond the scores the charts draw (at most " +
                              vm::py_repr(py::float_(kDrawableScore)) + " in magnitude): rescale the score");
    }
    if (!rising(histogram_edges(lo, hi, dist_bins)))
        throw py::value_error(who + " spans " + vm::py_repr(py::float_(lo)) + " to " + vm::py_repr(py::float_(hi)) +
                              ", too narrow a range for " + vm::py_repr(dist_bins) +
                              " density bins of equal width: rescale the score");
}

py::object evaluate_counts(EvalCounts& e, py::ssize_t nrow, py::ssize_t ncol, py::ssize_t i,
                           const py::object& dist_bins, const py::object& pct_bins, const py::object& fontdicts,
                           bool use_gains, const py::object& equal_freq, const py::object& pct_bin_edges) {
    // Imported at call time: Perf_Ledger imports this module at its own top level.
    py::object get_gains_table = vm::import("Velmora.Eval.Perf_Ledger").attr("get_gains_table");

    // The bottom and top target rates are those of the percentile table
    // (calc_equid_pct / calc_fixed_pct of the same rows), as comparison_performance
    // reports them: the gains table only draws the percentile panel, its bins
    // (cut at rounded scores) need not hold the same rows.  Made first, so
    // given edges that leave scored rows out are refused in this call's name.
    py::object pct_table = pct_of_counts(e, pct_bins, pct_bin_edges, true);

    // A data set with no finite (target, score) pair has nothing to bin; the
    // gains table is skipped and the record below comes out all NaN.
    py::object gains = py::none();
    if (use_gains && e.n > 0) {
        py::object nbins = pct_bin_edges.is_none() ? pct_bins : pct_bin_edges;
        gains = get_gains_table("data"_a = gains_frame_of(e), "dep"_a = "y_true", "nbins"_a = nbins, "precision"_a = 5,
                                "min_bin_prop"_a = 0.05, "include_missing"_a = false, "score"_a = "y_score",
                                "equal_freq"_a = equal_freq, "ascending"_a = true, "withSummary"_a = false);
    }

    py::object pct_df = pct_table;
    if (!gains.is_none()) {
        pct_df = self_attr("resturct_gains")(gains);
        // Each gains row sits at the cumulative share of the population it
        // closes, whatever the number of gains bins.
        vm::set_item(pct_df, S("thresholds"), mul(pct_df[S("proportion")].attr("cumsum")(), py::int_(100)));
    }
    py::object pct_info = self_attr("summarize_pct")(pct_table, "ascending"_a = true);
    py::object interval = pct_info[S("pct_interval")];

    const bool one_class = e.n >= 2 && (e.npos == 0 || e.npos == e.n);
    if (e.n < 2 || one_class) return nan_record(interval);

    py::object roc_df = roc_table_of_counts(e.c);
    py::object roc_info = self_attr("summarize_roc")(roc_df);
    py::object pct_desc_df = pct_of_counts(e, pct_bins, pct_bin_edges, false);

    // The four panels are made in their order; the ROC curve, a line through
    // every corner of the table, is drawn last, once the counts (as large
    // again as the table) are no longer needed and have been let go.
    const py::ssize_t base = i * ncol;
    py::object roc_ax = subplot(nrow, ncol, base + 1);
    kde_axes_of_counts(e, dist_bins, subplot(nrow, ncol, base + 2), fontdicts);
    self_attr("__plot_single_pct_axes")(pct_df, subplot(nrow, ncol, base + 3), fontdicts);
    self_attr("__plot_single_gain_axes")(pct_desc_df, subplot(nrow, ncol, base + 4), fontdicts);
    e.c = vm::ScoreCounts{};
    self_attr("__plot_single_roc_axes")(roc_df, roc_ax, fontdicts);

    py::dict rec;
    rec["N"] = py::int_(e.n);
    rec["avgTrue"] = py::float_(e.mean_true);
    rec["avgScore"] = e.score_f32 ? vm::np().attr("float32")(e.mean_score) : py::object(py::float_(e.mean_score));
    rec["KS"] = roc_info[S("ks")];
    rec["AUC"] = roc_info[S("auc")];
    rec[btm_key(interval)] = pct_info[S("pct_btm_avgTrue")];
    rec[top_key(interval)] = pct_info[S("pct_top_avgTrue")];
    return std::move(rec);
}

py::object evaluate_one(vm::Args& a) {
    vm::check_counts(a, {{"dist_bins", vm::kCountOnly}, {"pct_bins", vm::kCountOnly}});
    EvalCounts e = counts_of(a[0], a[1]);
    refuse_undrawable_scores(e, py::none(), a[5]);
    return evaluate_counts(e, vm::arg_int_value(a[2], "nrow"), vm::arg_int_value(a[3], "ncol"),
                           vm::arg_int_value(a[4], "i"), a[5], a[6], a[7], vm::truth(a[8]), a[9], a[10]);
}

py::object evaluate_performance(vm::Args& a) {
    vm::check_counts(a, {{"dist_bins", vm::kCountOnly}, {"pct_bins", vm::kCountOnly}});
    const py::object& datasets = a[0];
    const py::object& dist_bins = a[1];
    const py::object& pct_bins = a[2];
    const py::object& square_figsize = a[3];
    const py::object& fontdicts = a[4];
    const py::object& to_show = a[5];
    const py::object& save_path = a[6];
    const bool gains_table = vm::truth(a[7]);
    const py::object& equal_freq = a[8];
    py::object pct_bin_edges = a[9];
    py::object pd = vm::pd();

    if (!pct_bin_edges.is_none()) pct_bin_edges = vm::builtin("list")(pct_bin_edges);
    py::list datas = keys_of(datasets);
    // Nothing to evaluate: an empty summary, and no figure.
    if (py::len(datas) == 0) return pd.attr("DataFrame")();
    // The size check comes before any figure.  A dask data set is counted
    // here in its one pass; an in-memory one by its length.
    const py::ssize_t nrow = static_cast<py::ssize_t>(py::len(datas));
    std::vector<std::optional<EvalCounts>> counted(static_cast<size_t>(nrow));
    for (py::ssize_t i = 0; i < nrow; ++i) {
        py::object ds = datasets[datas[i]];
        py::object y_true = ds[S("y_true")];
        py::object y_score = ds[S("y_score")];
        int64_t rows;
        if (vm::is_dask(y_true) || vm::is_dask(y_score)) {
            counted[static_cast<size_t>(i)] = dask_counts(y_true, y_score);
            rows = counted[static_cast<size_t>(i)]->rows;
        } else {
            // Values of one column each: a 2-d array or a MultiIndex is
            // refused by name, not read as rows.
            vm::column_values(y_score, "y_score", "evaluate_performance");
            rows = static_cast<int64_t>(py::len(vm::column_values(y_true, "y_true", "evaluate_performance")));
        }
        if (rows < 2) return pd.attr("DataFrame")();
    }

    Grid g = make_grid(nrow, 4, square_figsize);
    py::object title = nrow >= 2 ? py::object(fmt("Model Evaluation (Row Dataset: {0})", joined(", ", datas)))
                                 : py::object(S("Model Evaluation"));
    py::dict results;
    py::object summary;
    with_driver_figure(
        g, title, fontdicts,
        [&] {
            for (py::ssize_t i = 0; i < nrow; ++i) {
                py::object name = datas[i];
                auto& slot = counted[static_cast<size_t>(i)];
                if (!slot) {
                    py::object ds = datasets[name];
                    slot = memory_counts(ds[S("y_true")], ds[S("y_score")]);
                }
                refuse_undrawable_scores(*slot, name, dist_bins);
                results[name] = evaluate_counts(*slot, nrow, 4, i, dist_bins, pct_bins, fontdicts, gains_table,
                                                equal_freq, pct_bin_edges);
            }
            // The data-set names become the first column, `dataset`, as in
            // comparison_performance's summary.
            summary = pd.attr("DataFrame").attr("from_dict")(results, "orient"_a = "index")
                          .attr("rename_axis")(S("dataset")).attr("reset_index")();
        },
        [&] {
            room_for_rate_axes();
            save_and_show(save_path, to_show, true);
        });
    return summary;
}

// ---------------------------------------------------------------- distribution

py::object evaluate_distribution_one(vm::Args& a) {
    vm::check_counts(a, {{"dist_bins", vm::kCountOnly}});
    const py::object& y_true = a[0];
    const py::object& y_score = a[1];
    const py::object& y_group = a[2];
    const py::ssize_t nrow = vm::arg_int_value(a[3], "nrow");
    const py::ssize_t ncol = vm::arg_int_value(a[4], "ncol");
    const py::ssize_t i = vm::arg_int_value(a[5], "i");
    const py::object& dist_bins = a[6];
    const py::object& fontdicts = a[7];
    py::object dist_df = self_attr("calc_equid_dist")(y_true, y_score, y_group, "bins"_a = dist_bins);
    const bool stacked = !y_group.is_none();
    const py::ssize_t base = i * ncol;
    self_attr(stacked ? "__plot_single_stack_dist_axes" : "__plot_single_dist_axes")(
        dist_df, subplot(nrow, ncol, base + 1), fontdicts);
    self_attr(stacked ? "__plot_single_stack_cumdist_axes" : "__plot_single_cumdist_axes")(
        dist_df, subplot(nrow, ncol, base + 2), fontdicts);
    return py::none();
}

py::object evaluate_distribution(vm::Args& a) {
    vm::check_counts(a, {{"dist_bins", vm::kCountOnly}});
    const py::object& datasets = a[0];
    const py::object& dist_bins = a[1];
    const py::object& square_figsize = a[2];
    const py::object& fontdicts = a[3];
    const py::object& toplot = a[4];
    const py::object& save_path = a[5];

    py::list datas = keys_of(datasets);
    const py::ssize_t nrow = static_cast<py::ssize_t>(py::len(datas));
    // The equal-width bins span a data set's finite scores: numbers none of
    // which is finite are refused by name before the figure is made (scores
    // that are no numbers meet the score table's own refusal).
    for (py::handle name : datas) {
        bool finite = true;
        try {
            py::object scores = datasets[name][S("y_score")];
            // (on dask one pass of counts: the scores stay on the workers)
            finite = vm::is_dask(scores) ? vm::dask_parts::dask_finite_scores(scores) > 0 : score_span(scores).finite;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
        }
        if (!finite)
            throw py::value_error("evaluate_distribution: the scores of data set " + vm::py_str(py::repr(name)) +
                                  " hold no finite value to draw");
    }
    Grid g = make_grid(nrow, 2, square_figsize);
    py::object title = nrow > 1 ? py::object(fmt("Distribution (Row Dataset: {0})", joined(", ", datas)))
                                : py::object(S("Distribution"));
    with_driver_figure(
        g, title, fontdicts,
        [&] {
            for (py::ssize_t i = 0; i < nrow; ++i) {
                py::object ds = datasets[datas[i]];
                self_attr("__evaluate_distribution")(ds[S("y_true")], ds[S("y_score")], ds[S("y_group")], nrow, 2, i,
                                                     dist_bins, fontdicts);
            }
        },
        [&] {
            self_attr("plt").attr("tight_layout")();
            save_and_show(save_path, toplot, false);
        });
    return py::none();
}

// ---------------------------------------------------------------- comparison

// The table another call of this module builds for `who` (defined below).
template <class F>
py::object named_as(const char* who, const char* inner, F&& build);

py::object comparison_one(vm::Args& a) {
    vm::check_counts(a, {{"pct_bins", vm::kCountOnly}});
    py::object np = vm::np();
    const py::object& y_score_dict = a[1];
    const py::ssize_t nrow = vm::arg_int_value(a[2], "nrow");
    const py::ssize_t ncol = vm::arg_int_value(a[3], "ncol");
    const py::ssize_t i = vm::arg_int_value(a[4], "i");
    const py::object& pct_bins = a[5];
    const py::object& fontdicts = a[6];

    py::list models = keys_of(y_score_dict);
    // A data set on dask stays there: its tables are calc_roc's and
    // calc_equid_pct's dask tables, its N and avgTrue one pass of the
    // target's counts; no row reaches the driver.
    bool lazy = vm::is_dask(a[0]);
    for (py::handle md : models) lazy = lazy || vm::is_dask(y_score_dict[md]);
    const vm::dask_parts::TargetRows target = vm::dask_parts::target_rows(a[0], "comparison_performance");
    const py::object& y_true = target.values;
    py::dict roc_dfs, pct_dfs;
    py::list result;
    for (py::handle md : models) {
        py::object y_score = y_score_dict[md];
        // Each model's scores are checked as the user gave them, by name.
        const std::string subject = "y_score_dict[" + vm::py_repr(md) + "]";
        if (!lazy) {
            // (a Series keeps its dtype: a score of no numbers is refused as calc_roc refuses it)
            y_score = vm::column_values(y_score, subject, "comparison_performance");
            vm::as_1d(y_score, subject.c_str(), "comparison_performance", py::len(y_true));
        }
        py::object roc_df = named_as("comparison_performance", "calc_roc",
                                     [&] { return self_attr("calc_roc")(y_true, y_score); });
        py::object roc_info = self_attr("summarize_roc")(roc_df);
        py::object pct_df = named_as("comparison_performance", "calc_equid_pct", [&] {
            return self_attr("calc_equid_pct")(y_true, y_score, "bins"_a = pct_bins);
        });
        py::object pct_info = self_attr("summarize_pct")(pct_df, "ascending"_a = true);
        py::dict rec;
        rec["model"] = md;
        rec["KS"] = roc_info[S("ks")];
        rec["AUC"] = roc_info[S("auc")];
        rec[btm_key(pct_info[S("pct_interval")])] = pct_info[S("pct_btm_avgTrue")];
        rec[top_key(pct_info[S("pct_interval")])] = pct_info[S("pct_top_avgTrue")];
        result.append(rec);
        roc_dfs[md] = roc_df;
        pct_dfs[md] = pct_df;
    }
    const py::ssize_t base = i * ncol;
    self_attr("__plot_multi_roc_axes")(roc_dfs, subplot(nrow, ncol, base + 1), fontdicts);
    self_attr("__plot_multi_pct_axes")(pct_dfs, subplot(nrow, ncol, base + 2), fontdicts);
    self_attr("__plot_multi_cumpct_axes")(pct_dfs, subplot(nrow, ncol, base + 3), fontdicts);

    // One row per model; N and avgTrue repeat the data set's figures as
    // numbers (an int64 count, a float64 rate), not as object columns.
    py::object block = vm::pd().attr("DataFrame")(result);
    vm::set_item(block, S("N"), np.attr("int64")(target.rows));
    vm::set_item(block, S("avgTrue"), np.attr("float64")(target.mean));
    return block;
}

py::object comparison_performance(vm::Args& a) {
    vm::check_counts(a, {{"pct_bins", vm::kCountOnly}});
    const py::object& datasets = a[0];
    const py::object& pct_bins = a[1];
    const py::object& square_figsize = a[2];
    const py::object& fontdicts = a[3];
    const py::object& to_show = a[4];
    const py::object& save_path = a[5];

    py::list datas = keys_of(datasets);
    py::object first = datas.attr("__getitem__")(0);  // IndexError for an empty dict
    py::list models = keys_of(datasets[first][S("y_score_dict")]);
    const py::ssize_t nrow = static_cast<py::ssize_t>(py::len(datas));
    Grid g = make_grid(nrow, 3, square_figsize);
    py::object title = nrow > 1 ? py::object(fmt("{0} Comparison (Row Dataset: {1})", joined(" vs ", models),
                                                 joined(", ", datas)))
                                : py::object(fmt("{0} Comparison", joined(" vs ", models)));
    py::object result_df;
    with_driver_figure(
        g, title, fontdicts,
        [&] {
            py::list blocks;
            for (py::ssize_t i = 0; i < nrow; ++i) {
                py::object name = datas[i];
                py::object ds = datasets[name];
                py::object block = self_attr("__comparison_performance")(ds[S("y_true")], ds[S("y_score_dict")],
                                                                         nrow, 3, i, pct_bins, fontdicts);
                block.attr("insert")(0, S("dataset"), name);
                blocks.append(block);
            }
            result_df = vm::pd().attr("concat")(blocks);
        },
        [&] { save_and_show(save_path, to_show, true); });
    return result_df;
}

// ---------------------------------------------------------------- lift cut-off

// The most target lifts, and score bins, a lift table takes: the score table
// holds a bin per step (its frame about 150 bytes a bin), and each target
// lift is one search over the table's rows, so the bound is the table's
// memory, not a join of the two.
constexpr long long kLiftSteps = 1000000;

// A target lift as the decimal it is written as (the shortest repr of its
// double): digits x 10**exp.
struct Decimal {
    long long digits;
    int exp;
};

Decimal shortest_decimal(double x) {
    const std::string text = vm::py_repr(py::float_(x));
    const size_t at_e = text.find_first_of("eE");
    const std::string mant = text.substr(0, at_e);
    int exp = at_e == std::string::npos ? 0 : std::stoi(text.substr(at_e + 1));
    std::string digits;
    const size_t dot = mant.find('.');
    for (char c : mant)
        if (c >= '0' && c <= '9') digits += c;
    if (dot != std::string::npos) exp -= static_cast<int>(mant.size() - dot - 1);
    const long long m = std::stoll(digits);
    return {mant[0] == '-' ? -m : m, exp};
}

std::string int128_text(__int128 v) {
    if (v == 0) return "0";
    const bool negative = v < 0;
    std::string s;
    for (; v != 0; v /= 10) s += static_cast<char>('0' + static_cast<int>(negative ? -(v % 10) : v % 10));
    if (negative) s += '-';
    return std::string(s.rbegin(), s.rend());
}

// The target lifts from `lo` to `hi` by `step`, each start + j x step taken
// as the decimal it is written as (1 + 15 x 0.1 is 2.5, not the
// 2.5000000000000013 of the doubles' arithmetic): the doubles the table shows
// and, for the comparisons that need them, the exact values.  The last
// target, where it stands for `hi` within rounding (0.9999999999999999 by
// steps of 1/3), is `hi` itself.  Ends whose decimals are too far apart in
// scale for 128-bit integers take numpy's arange of the doubles, each the
// exact value of its double.
class TargetLifts {
public:
    TargetLifts(double lo, double hi, double step) {
        const Decimal a = shortest_decimal(lo), b = shortest_decimal(hi), d = shortest_decimal(step);
        const int e = std::min({a.exp, b.exp, d.exp});
        const int widest = std::max({a.exp, b.exp, d.exp}) - e;
        if (widest <= 19) {
            auto scaled = [&](const Decimal& x) {
                __int128 v = x.digits;
                for (int i = e; i < x.exp; ++i) v *= 10;
                return v;
            };
            const __int128 A = scaled(a), B = scaled(b), D = scaled(d);
            exp_ = e;
            if (B >= A) {
                const __int128 count = (B - A) / D + 1;
                const long long n = static_cast<long long>(std::min<__int128>(count, kLiftSteps + 1));
                nums_.reserve(static_cast<size_t>(n));
                for (long long j = 0; j < n; ++j) nums_.push_back(A + static_cast<__int128>(j) * D);
                // As the doubles' slack of one millionth of a step.
                if (n > 0 && B - nums_.back() <= D / 1000000) nums_.back() = B;
            }
            values_.reserve(nums_.size());
            for (const __int128 v : nums_) {
                const std::string text = int128_text(v) + "e" + std::to_string(exp_);
                values_.push_back(std::strtod(text.c_str(), nullptr));
            }
            decimal_ = true;
            return;
        }
        py::array_t<double> grid = vm::np().attr("asarray")(
            vm::np().attr("arange")(py::float_(lo), py::float_(hi + step), py::float_(step)), "dtype"_a = "float64");
        const double slack = 1e-6 * step;
        values_.assign(grid.data(), grid.data() + grid.shape(0));
        while (!values_.empty() && values_.back() > hi + slack) values_.pop_back();
        if (!values_.empty() && std::abs(values_.back() - hi) <= slack) values_.back() = hi;
    }
    py::ssize_t size() const { return static_cast<py::ssize_t>(values_.size()); }
    const double* values() const { return values_.data(); }
    // The exact target: a fractions.Fraction.
    py::object exact(py::ssize_t j) const {
        py::object fraction = vm::import("fractions").attr("Fraction");
        if (!decimal_) return fraction(py::float_(values_[static_cast<size_t>(j)]));
        py::object num = py::reinterpret_steal<py::object>(
            PyLong_FromString(int128_text(nums_[static_cast<size_t>(j)]).c_str(), nullptr, 10));
        if (!num) throw py::error_already_set();
        py::object ten = py::int_(10);
        return exp_ >= 0 ? fraction(num * power(ten, py::int_(exp_)))
                         : fraction(num, power(ten, py::int_(-exp_)));
    }

private:
    bool decimal_ = false;
    int exp_ = 0;
    std::vector<__int128> nums_;
    std::vector<double> values_;
};

// The cumulative lift of each row of a percentile table, decided exactly:
// the row's lift is cumsum_true x L / (cumsum_n x B), L and B the labelled
// rows and their targets (the last row's cumulative counts).  The table's
// lift (the same quotient in doubles) decides every comparison it leaves no
// doubt about; a near tie is decided in exact rationals of the counts.  A
// bin boundary that cuts a run of tied scores shares the run's counts pro
// rata, fractions whose denominator (the run's rows) is at most the rows
// held: the table's rounded share is read back as that fraction, the only
// one that near it for up to 100,000 rows.
class RowLifts {
public:
    RowLifts(const py::object& pct, long long size) : size_(size) {
        // The columns' C-contiguous views (a table may hand over strided ones).
        auto col = [&](const char* c) {
            return vm::c_view_of<double>(pct[S(c)].attr("to_numpy")("dtype"_a = "float64"), c, "calc_lift_apt");
        };
        lift_ = col("lift");
        ct_ = col("cumsum_true");
        cn_ = col("cumsum_n");
        k_ = lift_.shape(0);
        if (k_ > 0) labelled_ = cn_.data()[k_ - 1], bads_ = ct_.data()[k_ - 1];
    }
    py::ssize_t size() const { return k_; }
    // A row with a cumulative lift (rows, labelled rows and targets).
    bool has(py::ssize_t r) const { return !std::isnan(lift_.data()[r]) && cn_.data()[r] > 0 && bads_ > 0; }
    double approx(py::ssize_t r) const { return lift_.data()[r]; }
    py::object exact(py::ssize_t r) const {
        py::object fraction = vm::import("fractions").attr("Fraction");
        auto f = [&](double v) {
            py::object x = fraction(py::float_(v));
            return v == std::floor(v) || size_ > kExactShareRows ? x : x.attr("limit_denominator")(size_);
        };
        return div(f(ct_.data()[r]) * f(labelled_), f(cn_.data()[r]) * f(bads_));
    }
    // The sign of x - y for two lifts given as (approximation, exact value).
    template <class X, class Y>
    static int compare(double x, double y, X&& exact_x, Y&& exact_y) {
        if (std::abs(x - y) > 1e-9 * std::max(std::abs(x), std::abs(y))) return x < y ? -1 : 1;
        py::object ex = exact_x(), ey = exact_y();
        return ex < ey ? -1 : (ey < ex ? 1 : 0);
    }

private:
    static constexpr long long kExactShareRows = 100000;
    py::array_t<double, py::array::c_style | py::array::forcecast> lift_, ct_, cn_;
    long long size_;
    py::ssize_t k_ = 0;
    double labelled_ = 0, bads_ = 0;
};

// The row each target lift chooses: the last row of the percentile table
// (the deepest cut-off, the largest label) whose cumulative lift the target
// reaches: lift >= lift_actual for a rising range, lift <= lift_actual for a
// falling one.  A row without a cumulative lift is never chosen.  The
// running extreme of the cumulative lifts from each row to the end is
// monotone, so the last such row is found by a binary search on it: -1 for a
// target no row reaches.
std::vector<py::ssize_t> lift_cutoff_rows(const RowLifts& rows, const TargetLifts& targets, bool lift_ascending) {
    const py::ssize_t k = rows.size(), n = targets.size();
    auto cmp_rows = [&](py::ssize_t p, py::ssize_t q) {
        return RowLifts::compare(rows.approx(p), rows.approx(q), [&] { return rows.exact(p); },
                                 [&] { return rows.exact(q); });
    };
    // tail[r]: the row of the least (rising range) or greatest (falling
    // range) cumulative lift among the rows r..k-1; -1 for none.
    std::vector<py::ssize_t> tail(static_cast<size_t>(k));
    py::ssize_t run = -1;
    for (py::ssize_t r = k; r-- > 0;) {
        if (rows.has(r)) {
            const int c = run < 0 ? 0 : cmp_rows(r, run);
            if (run < 0 || (lift_ascending ? c < 0 : c > 0)) run = r;
        }
        tail[static_cast<size_t>(r)] = run;
    }
    std::vector<py::ssize_t> found(static_cast<size_t>(n), -1);
    vm::InterruptCheck interrupt;
    for (py::ssize_t j = 0; j < n; ++j) {
        interrupt.tick();
        const double target = targets.values()[j];
        // The rows r whose tail the target reaches form a prefix.
        auto reached = [&](py::ssize_t t) {
            if (t < 0) return false;
            const int c = RowLifts::compare(rows.approx(t), target, [&] { return rows.exact(t); },
                                            [&] { return targets.exact(j); });
            return lift_ascending ? c <= 0 : c >= 0;
        };
        py::ssize_t lo = 0, hi = k;  // first row not reached lies in [lo, hi]
        while (lo < hi) {
            const py::ssize_t mid = lo + (hi - lo) / 2;
            if (reached(tail[static_cast<size_t>(mid)])) lo = mid + 1;
            else hi = mid;
        }
        found[static_cast<size_t>(j)] = lo - 1;
    }
    return found;
}

// The score bins of the lift table: at least `init_bins`, and cut so that no
// bin holds two bins' worth of rows.  Equal-frequency bins hold size / bins
// rows each and the last one the rest as well; with fewer than two bins'
// worth of rows left over (always from 200 x 200 rows on at 200 bins) the
// bins are as asked, else as many as hold that many rows each (the rest under
// one bin), and with fewer rows than bins one bin per row.
long long lift_bins(long long size, long long init_bins) {
    if (size < init_bins) return std::max(size, 1LL);
    const long long per = size / init_bins;
    return size - init_bins * per >= per ? size / per : init_bins;
}

// The table another call of this module builds for `who`: a refusal that
// names that call (its checks of the targets and scores it was handed) names
// `who`, the call the user made, with the same type and words.
template <class F>
py::object named_as(const char* who, const char* inner, F&& build) {
    try {
        return build();
    } catch (py::error_already_set& e) {
        const std::string prefix = std::string(inner) + ": ";
        if (!(e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError))) throw;
        const std::string text = vm::py_str(e.value());
        if (text.compare(0, prefix.size(), prefix) != 0) throw;
        py::object type = py::reinterpret_borrow<py::object>(e.type());
        py::object renamed = type(std::string(who) + ": " + text.substr(prefix.size()));
        renamed.attr("__cause__") = py::none();
        PyErr_SetObject(type.ptr(), renamed.ptr());
        throw py::error_already_set();
    }
}

py::object calc_lift_apt(vm::Args& a) {
    py::object np = vm::np();
    py::object pd = vm::pd();
    const py::object& y_true = a[0];
    const py::object& y_score = a[1];
    py::object start = a[2];
    py::object stop = a[3];
    const py::object& step = a[4];
    const py::object& score_ascending = a[5];

    // start, stop and step come as finite floats (step above 0).  The lift
    // table holds a score bin per step of the caller's range (at least 200)
    // and a target lift per step of the range anchored at 1: both counts are
    // bounded before anything is made.
    {
        const double a0 = start.cast<double>(), b0 = stop.cast<double>(), d = step.cast<double>();
        const double bins_wanted = (b0 - a0 + d) / d;
        const double lo = a0 < 1 ? a0 : 1.0, hi = a0 < 1 ? 1.0 : b0;
        const double lifts_wanted = std::ceil((hi + d - lo) / d);
        auto refuse = [&](double n, const std::string& what) {
            throw py::value_error("calc_lift_apt: step " + vm::py_repr(step) + " makes " +
                                  vm::py_str(py::float_(n).attr("__format__")(n < 1e15 ? ",.0f" : ".3g")) + " " + what +
                                  ", more than the " + vm::py_str(py::int_(kLiftSteps).attr("__format__")(",")) +
                                  " a lift table takes: take a larger step");
        };
        if (!(lifts_wanted <= static_cast<double>(kLiftSteps)))
            refuse(lifts_wanted, "target lifts from " + vm::py_repr(py::float_(lo)) + " to " + vm::py_repr(py::float_(hi)));
        if (!(std::floor(bins_wanted) <= static_cast<double>(kLiftSteps)))
            refuse(std::floor(bins_wanted), "score bins from start " + vm::py_repr(start) + " to stop " + vm::py_repr(stop));
    }
    py::object quotient = div(stop - start + step, step);
    py::object count = vm::builtin("int")(quotient);
    py::object init_bins = vm::builtin("max")(py::int_(200), count);

    if (start < py::int_(1)) stop = py::int_(1);
    else start = py::int_(1);
    const bool lift_ascending = start < py::int_(1);
    const TargetLifts lifts(start.cast<double>(), stop.cast<double>(), step.cast<double>());
    PyObject* eq = PyObject_RichCompare(score_ascending.ptr(), lift_ascending ? Py_True : Py_False, Py_EQ);
    const bool ascending = vm::truth(binop(eq));

    auto pct_table = [&](const py::object& bins) {
        return named_as("calc_lift_apt", "calc_equid_pct", [&] {
            return self_attr("calc_equid_pct")("y_true"_a = y_true, "y_score"_a = y_score, "y_group"_a = py::none(),
                                               "bins"_a = bins, "ascending"_a = ascending);
        });
    };
    py::object pct = pct_table(init_bins);
    // The rows held (the last row's labelled rows over their share of all
    // rows): where the table's last bin holds two bins' worth of rows or
    // more (fewer than init_bins squared rows), the table is cut again, as
    // lift_bins says (one bin per row with fewer rows than bins).
    long long size = 0;
    if (py::len(pct) > 0) {
        py::object last = pct.attr("iloc")[py::int_(-1)];
        const double n = last[S("cumsum_n")].cast<double>(), share = last[S("cumsum_proportion")].cast<double>();
        size = share > 0 ? std::llround(n / share) : 0;
        const long long asked = init_bins.cast<long long>();
        const long long bins = size > 0 ? lift_bins(size, asked) : asked;
        if (bins != asked && size > 1) pct = pct_table(py::int_(bins));
    }

    // Score limits: each row covers [lower_limit, upper_limit) in the order
    // the table was accumulated.
    auto ms = vm::c_view_of<double>(pct[S("min_score")].attr("to_numpy")("dtype"_a = "float64"), "min_score",
                                    "calc_lift_apt");
    const py::ssize_t k = ms.shape(0);
    std::vector<double> lower(static_cast<size_t>(k)), upper(static_cast<size_t>(k));
    {
        const double* m = ms.data();
        const double inf = std::numeric_limits<double>::infinity();
        for (py::ssize_t r = 0; r < k; ++r) {
            if (ascending) {
                lower[r] = r == 0 ? -inf : m[r];
                upper[r] = r == k - 1 ? inf : m[r + 1];
            } else {
                lower[r] = r == k - 1 ? -inf : m[r];
                upper[r] = r == 0 ? inf : m[r - 1];
            }
        }
    }

    // The deepest qualifying cut-off of each target lift, taken as a whole
    // row so the counts and the limit all belong to that one cut-off; the
    // target lifts no row reaches are left out.  Rows in rising lift order,
    // labelled 0, 1, ...; a falling range lists them from the highest lift
    // down, keeping their labels.
    const RowLifts row_lifts(pct, size);
    const py::ssize_t nl = lifts.size();
    const std::vector<py::ssize_t> found = lift_cutoff_rows(row_lifts, lifts, lift_ascending);
    std::vector<py::ssize_t> lift_at;  // the target lifts met, in rising order
    for (py::ssize_t j = 0; j < nl; ++j)
        if (found[static_cast<size_t>(j)] >= 0) lift_at.push_back(j);
    if (!lift_ascending) std::reverse(lift_at.begin(), lift_at.end());
    const py::ssize_t out_n = static_cast<py::ssize_t>(lift_at.size());
    py::array_t<int64_t> rows(out_n), labels(out_n);
    py::array_t<double> lift_col(out_n), limit_col(out_n);
    for (py::ssize_t i = 0; i < out_n; ++i) {
        const py::ssize_t j = lift_at[static_cast<size_t>(i)];
        const py::ssize_t r = found[static_cast<size_t>(j)];
        rows.mutable_data()[i] = r;
        labels.mutable_data()[i] = lift_ascending ? i : out_n - 1 - i;
        lift_col.mutable_data()[i] = lifts.values()[j];
        limit_col.mutable_data()[i] = ascending ? upper[static_cast<size_t>(r)] : lower[static_cast<size_t>(r)];
    }
    py::object chosen = pct.attr("iloc")[rows];
    py::dict cols;
    cols["lift"] = lift_col;
    cols["lift_actual"] = chosen[S("lift")].attr("to_numpy")();
    cols[S(ascending ? "upper_limit" : "lower_limit")] = limit_col;
    for (const char* c : {"cumsum_n", "cumsum_proportion", "cumsum_true", "cumavg_true"})
        cols[S(c)] = chosen[S(c)].attr("to_numpy")();
    // A reordered table keeps its row labels in a plain Index on both pandas
    // lines (pandas 3 would turn a reversed run into a stepped RangeIndex).
    py::object index = lift_ascending || out_n <= 1 ? pd.attr("RangeIndex")(out_n) : pd.attr("Index")(labels);
    return pd.attr("DataFrame")(cols, "index"_a = index);
}

const char* kEvaluatePerformanceDoc = R"(多数据集模型评估：每个数据集一行四图（ROC、分数密度、百分位、增益），并返回评估汇总。

参数:
    datasets: {名称: {'y_true': 0/1 目标, 'y_score': 分数}}，顺序即图中行序与汇总行序
    dist_bins: 分数密度图直方图箱数
    pct_bins: 等频百分位箱数（gains_table 为 True 时亦为增益表箱数）
    square_figsize: 每个子图边长为 square_figsize + 1 英寸
    fontdicts: 字体设置
    to_show: 是否显示图
    save_path: 图片保存路径，空值不保存
    gains_table: 是否用增益表作百分位图（首末箱目标率总取百分位表 calc_equid_pct / calc_fixed_pct）
    equal_freq: 增益表是否等频分箱
    pct_bin_edges: 指定分数边界，替代 pct_bins

返回:
    每个数据集一行的 DataFrame：dataset（数据集名）、N、avgTrue、avgScore、KS、AUC 及首末箱目标率列；
    datasets 为空或某数据集不足两行时返回空 DataFrame
)";

const char* kLiftAptDoc = R"(按目标提升度计算分数切点表。

参数:
    y_true: 0/1 目标
    y_score: 分数
    start, stop, step: 目标提升度范围（低于 1 时从低风险端累计，否则从高风险端累计）
    score_ascending: 分数越高风险越高时为 True

返回:
    每个可达目标提升度一行：lift、lift_actual、upper_limit 或 lower_limit、
    cumsum_n、cumsum_proportion、cumsum_true、cumavg_true
)";

}  // namespace

void register_evaluation(py::module_& m) {
    py::object sub = m.attr("fontdicts")[py::str("sub")];
    using vm::opt;
    using vm::req;
    def_timed(m, "evaluate_performance",
              {req("datasets"), opt("dist_bins", py::int_(20)), opt("pct_bins", py::int_(10)),
               opt("square_figsize", py::int_(5)), opt("fontdicts", sub), opt("to_show", py::bool_(true)),
               opt("save_path", py::none()), opt("gains_table", py::bool_(true)), opt("equal_freq", py::bool_(true)),
               opt("pct_bin_edges", py::none())},
              evaluate_performance, kEvaluatePerformanceDoc);
    def_plain(m, "resturct_gains", {req("gains_table")}, resturct_gains, "把增益表改写为分数表的列名。");
    def_plain(m, "__evaluate_performance",
              {req("y_true"), req("y_score"), req("nrow"), req("ncol"), req("i"), req("dist_bins"), req("pct_bins"),
               req("fontdicts"), opt("gains_table", py::bool_(true)), opt("equal_freq", py::bool_(true)),
               opt("pct_bin_edges", py::none())},
              evaluate_one, "绘制一个数据集的评估行并返回其指标。");
    def_timed(m, "evaluate_distribution",
              {req("datasets"), opt("dist_bins", py::int_(10)), opt("square_figsize", py::int_(5)),
               opt("fontdicts", sub), opt("toplot", py::bool_(true)), opt("save_path", py::none())},
              evaluate_distribution, "多数据集分数分布评估图。");
    def_plain(m, "__evaluate_distribution",
              {req("y_true"), req("y_score"), req("y_group"), req("nrow"), req("ncol"), req("i"), req("dist_bins"),
               req("fontdicts")},
              evaluate_distribution_one, "绘制一个数据集的分布评估行。");
    def_timed(m, "comparison_performance",
              {req("datasets"), opt("pct_bins", py::int_(10)), opt("square_figsize", py::int_(5)),
               opt("fontdicts", sub), opt("to_show", py::bool_(true)), opt("save_path", py::none())},
              comparison_performance, "多模型对比评估：ROC 与百分位图，并返回对比汇总。");
    def_plain(m, "__comparison_performance",
              {req("y_true"), req("y_score_dict"), req("nrow"), req("ncol"), req("i"), req("pct_bins"),
               req("fontdicts")},
              comparison_one, "绘制一个数据集的模型对比行并返回其指标。");
    def_timed(m, "calc_lift_apt",
              {req("y_true"), req("y_score"), req("start"), req("stop"), req("step"),
               opt("score_ascending", py::bool_(true))},
              calc_lift_apt, kLiftAptDoc);
}

}  // namespace score_lens
