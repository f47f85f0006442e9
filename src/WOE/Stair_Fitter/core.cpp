// Shared helpers of the binner and its native statistics: per-bin counts in
// one pass over a feature, merged count vectors for every later cut list,
// the WOE/IV record, and the special-value split on arrays.
#include <map>
#include <numeric>

#include "WOE/Stair_Fitter/stair_fitter.hpp"
#include "common/arg_checks.hpp"
#include "common/boundary.hpp"
#include "common/parallel.hpp"

namespace stair {

void log(const std::string& msg) { vm::log_info(self_attr("logger"), msg); }

// A traceback may hold the caller's names: printed as vm::py_str shows them,
// so a name that is not valid UTF-8 cannot fail the stream.
void print(py::handle text) { vm::builtin("print")(py::str(vm::py_str(text))); }

py::object int_arg(py::handle v, const char* name, bool allow_none) { return vm::arg_exact_int(v, name, allow_none); }

void check_feature_names(py::handle names, const char* what) {
    for (py::handle f : names)
        if (!PyUnicode_Check(f.ptr()))
            throw py::type_error(std::string(kClass) + " takes str column names; " + what + " holds " + vm::py_repr(f) +
                                 " (" + Py_TYPE(f.ptr())->tp_name + "): rename the column to a str");
}

py::object count_arg(py::handle v, const char* name) {
    // What is no number at all keeps its TypeError of the wrong type.
    if (!PyNumber_Check(v.ptr())) return int_arg(v, name);
    vm::check_count(v, name);
    // PyNumber_Index returns a new reference, which is why it is stolen below and not borrowed. A
    // number that passes the check but has no __index__ leaves its Python error set, and that
    // error is passed on.
    PyObject* n = PyNumber_Index(v.ptr());
    if (!n) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(n);   // an exact int
}

py::object empty_frame() { return vm::pd().attr("DataFrame")(); }

py::object nan_obj() { return py::float_(std::numeric_limits<double>::quiet_NaN()); }

// Only Python floats and their subclasses, numpy's float64 among them, are tested for NaN. Any
// other object that means missing, such as pandas' NaT, gives false.
bool is_none_or_nan(py::handle v) {
    if (v.is_none()) return true;
    if (PyFloat_Check(v.ptr())) return std::isnan(PyFloat_AsDouble(v.ptr()));
    return false;
}

py::object meth(const py::module_& m, const char* name, std::vector<vm::Param> params, vm::Impl impl,
                const char* doc) {
    return vm::method(m, kClass, name, std::move(params), std::move(impl), doc);
}

void check_fitted(py::handle self) { self.attr("_check_fitted")(); }

// KeyboardInterrupt and SystemExit derive from BaseException and not from Exception, so they
// answer false and a caller can let them pass through.
bool is_ordinary(py::error_already_set& e) { return e.matches(PyExc_Exception); }

// Raises a new error with the caught one as its __context__, as a raise inside a Python except
// block would do. The old exception is taken first, since the interpreter's error state is used to
// build the new one.
void raise_while_handling(py::error_already_set& e, PyObject* type, const std::string& msg) {
    py::object ctx = e.value();
    PyErr_SetString(type, msg.c_str());
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    // Until it is normalized the fetched value may be a plain string; PyException_SetContext needs
    // a real exception instance.
    PyErr_NormalizeException(&t, &v, &tb);
    // PyException_SetContext steals its second argument, hence release(). PyErr_Restore then takes
    // over t, v and tb, so nothing here is decref'd by hand.
    PyException_SetContext(v, ctx.release().ptr());
    PyErr_Restore(t, v, tb);
    throw py::error_already_set();
}

// Returns the exception with its traceback as one string. Passing format_exception the exception
// alone relies on Python 3.10 or later.
py::tuple caught_error(py::error_already_set& e) {
    py::object exc = e.value();
    py::object tb = py::module_::import("traceback");
    py::object lines = tb.attr("format_exception")(exc);
    py::str text = py::str("").attr("join")(lines);
    return py::make_tuple(exc, text);
}

// Tests the full round trip, because an exception whose constructor takes unusual arguments can be
// dumped and still fail to load in the receiving process. One that fails is replaced by a
// RuntimeError with the same text; an interrupt during the test is rethrown.
py::object picklable_exception(py::handle exc) {
    py::object pickle = py::module_::import("pickle");
    try {
        pickle.attr("loads")(pickle.attr("dumps")(exc));
        return py::reinterpret_borrow<py::object>(exc);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
    }
    return py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(py::str(exc));
}

namespace {
// First item of the pair that task_arg sends in place of a frame; task_df recognises the pair by
// this exact text.
constexpr const char* kInherited = "<frame inherited by the forked workers>";
// Frames of the parallel calls under way, by token.  Read by forked workers
// (their copy of the parent's memory); written only under the GIL.  Never
// freed: worker processes end without running static destructors.
std::map<uint64_t, py::object>& pool_frames() {
    static auto* frames = new std::map<uint64_t, py::object>();
    return *frames;
}
// Incremented before use, so the first token is 1 and zero is left to mean that no frame is
// registered.
uint64_t g_next_token = 0;

// The fork start method on Linux; None where workers are not forked from
// this process (another platform, or no fork there).
py::object fork_context() {
    py::object sys = py::module_::import("sys");
    if (vm::py_str(sys.attr("platform")).rfind("linux", 0) != 0) return py::none();
    py::object mp = py::module_::import("multiprocessing");
    // The list is asked first because get_context raises for a start method the platform does not
    // have.
    if (!py::list(mp.attr("get_all_start_methods")()).contains("fork")) return py::none();
    return mp.attr("get_context")("fork");
}
}  // namespace

PoolFrame::PoolFrame(const py::object& df, const py::object& target) : df_(df), target_(target) {
    context_ = fork_context();
    if (context_.is_none()) return;
    // The entry has to be in the map before run starts a worker: a forked child sees the parent's
    // memory as it was at the fork and no later addition.
    token_ = ++g_next_token;
    pool_frames()[token_] = df_;
}

PoolFrame::~PoolFrame() {
    // Erasing drops the map's reference to the frame, so the GIL must be held here. The object has
    // to outlive the run that uses its token, or workers forked later would not find the frame.
    if (token_) pool_frames().erase(token_);
}

// With a token the task carries just the marker and the number, so no frame is pickled per task
// and feats plays no part. Otherwise the frame is cut down to the target and these features before
// it is sent. task_df accepts both forms in the worker.
py::object PoolFrame::task_arg(const py::list& feats) const {
    if (token_) return py::make_tuple(kInherited, py::int_(token_));
    return task_frame(df_, target_, feats);
}

// Runs one call of worker per task and returns the results in the order the tasks finish, not in
// the order of tasks. A caller that needs to match them must find the feature in the result
// itself.
std::vector<py::object> PoolFrame::run(const py::object& max_workers, const py::object& worker,
                                       const std::vector<py::object>& tasks) const {
    std::vector<py::object> out;
    // No more workers than tasks: a worker without a task would only be
    // started (forked with the whole parent) to wait for the shutdown.
    if (tasks.empty()) return out;
    py::object workers = max_workers;
    const long long n_tasks = static_cast<long long>(tasks.size());
    long long n_workers = 1;
    if (workers.is_none()) {
        // The pool's own default, kept when there are enough tasks for it.
        py::object os = py::module_::import("os");
        // process_cpu_count, where Python has it, respects limits set on this process; cpu_count
        // is the fallback. Either may return None, which counts as one worker below.
        py::object count = py::getattr(os, "process_cpu_count", os.attr("cpu_count"))();
        n_workers = std::max(1LL, count.is_none() ? 1 : count.cast<long long>());
        if (n_tasks < n_workers) {
            workers = py::int_(n_tasks);
            n_workers = n_tasks;
        }
    } else {
        // Clamped at both ends: 8 workers asked for 3 tasks gives 3, and a request of 0 gives 1,
        // which also keeps the division for the thread share away from zero.
        n_workers = std::max(1LL, std::min(n_tasks, workers.cast<long long>()));
        workers = py::int_(n_workers);
    }
    py::dict kw;
    kw["max_workers"] = workers;
    // The processes share the threads asked for (VELMORA_NUM_THREADS): each
    // worker's native loops get its share, at least one, never the whole
    // count again in every process.
    const size_t share = std::max<size_t>(1, vm::thread_count() / static_cast<size_t>(n_workers));
    // The share is a floor division: 16 threads over 5 workers gives 3 to each, and 4 threads over
    // 8 workers is raised from 0 to 1.
    kw["initializer"] = self_attr("_pool_worker_threads");
    kw["initargs"] = py::make_tuple(py::int_(share));
    // The fork context is named explicitly, since Python's default start method can be another
    // one, and a token means something only in a child forked from this process.
    if (token_) kw["mp_context"] = context_;
    // The workers fork at the first submit, with the frame registered.
    py::object pool = self_attr("ProcessPoolExecutor")(**kw);
    pool.attr("__enter__")();
    try {
        py::list futures;
        for (const auto& t : tasks) futures.append(pool.attr("submit")(worker, t));
        // result() rethrows a worker's exception here, so the first failed task to finish ends the
        // loop and the results gathered so far are dropped.
        for (py::handle fut : self_attr("as_completed")(futures)) out.push_back(fut.attr("result")());
    } catch (py::error_already_set& e) {
        // The executor was entered by hand, so both ways out must call __exit__. It waits for the
        // submitted tasks, so the error reaches the caller only after they are done.
        pool.attr("__exit__")(e.type(), e.value(), e.trace());
        throw;
    }
    pool.attr("__exit__")(py::none(), py::none(), py::none());
    return out;
}

// The worker's side of task_arg. Anything but an exact two-item tuple starting with the marker is
// taken to be the frame itself and returned unchanged.
py::object task_df(const py::object& arg) {
    if (!PyTuple_CheckExact(arg.ptr()) || py::len(arg) != 2) return arg;
    py::tuple t = py::reinterpret_borrow<py::tuple>(arg);
    if (!PyUnicode_Check(t[0].ptr()) || vm::py_str(t[0]) != kInherited) return arg;
    auto& frames = pool_frames();
    auto it = frames.find(t[1].cast<uint64_t>());
    if (it == frames.end())
        throw std::runtime_error("a pool task names a frame this process does not hold (the worker was not forked "
                                 "from the process that started the pool)");
    return it->second;
}

// Splits in order, with a shorter last chunk: 5 items by 2 give 2, 2 and 1. The size must be at
// least 1, because a step of 0 would never end the loop; pool_plan guarantees that for its own
// chunk_size.
std::vector<py::list> chunks_of(const py::list& items, size_t size) {
    std::vector<py::list> out;
    const size_t n = py::len(items);
    for (size_t s = 0; s < n; s += size) {
        py::list chunk;
        for (size_t i = s; i < std::min(n, s + size); ++i) chunk.append(items[i]);
        out.push_back(std::move(chunk));
    }
    return out;
}

// Picks a chunk size that aims at four tasks per worker. With n_jobs 4 and 100 items the aim is 16
// tasks, the rounded-up size is (100 + 15) / 16 = 7, and chunks_of then makes 15 chunks.
PoolPlan pool_plan(long long n_jobs, size_t n_items) {
    PoolPlan p;
    long long n_workers = 1;
    if (n_jobs > 0) {
        p.max_workers = py::int_(n_jobs);
        n_workers = n_jobs;
    } else {
        // Zero or a negative n_jobs leaves the worker count to PoolFrame::run, which resolves None
        // itself; the CPU count read here serves only the chunk size.
        p.max_workers = py::none();
        py::object c = py::module_::import("os").attr("cpu_count")();
        n_workers = c.is_none() ? 1 : c.cast<long long>();
        if (n_workers < 1) n_workers = 1;
    }
    // A few tasks per worker, not one: a worker the system holds back, or a
    // chunk of costly features (many distinct values, many bins), then
    // delays only its own small share while the others take the rest.
    const long long n_tasks = 4 * n_workers;
    size_t cs = static_cast<size_t>((static_cast<long long>(n_items) + n_tasks - 1) / n_tasks);
    // With no items the division gives 0, which chunks_of could not step by.
    p.chunk_size = std::max<size_t>(1, cs);
    return p;
}

// ---- records ------------------------------------------------------------------

namespace {
[[noreturn]] void raise_zero_division() {
    PyErr_SetString(PyExc_ZeroDivisionError, "float division by zero");
    throw py::error_already_set();
}
// In C++ a double divided by zero quietly gives infinity or NaN. This raises Python's
// ZeroDivisionError instead, so such a value never enters a table.
double checked_div(double a, double b) {
    if (b == 0.0) raise_zero_division();
    return a / b;
}
// Follows Python's math.log: NaN passes through, while zero and negative numbers raise a
// ValueError instead of returning minus infinity or NaN.
double checked_log(double x) {
    if (!(x > 0.0)) {
        if (std::isnan(x)) return x;
        throw py::value_error("math domain error");
    }
    return std::log(x);
}
}  // namespace

// WOE is the log of the bin's share of all bad over its share of all good. With bad 4 of 20, good
// 6 of 80 and a negligible eps the shares are 0.2 and 0.075, WOE is ln(2.667) = 0.981 and IV is
// 0.125 * 0.981 = 0.123. A positive WOE thus marks more than a proportional share of bad. With eps
// 0, a bin without good raises a division error and one without bad a domain error.
Record make_record(int64_t n, double bad, int64_t good, double total_bad, double total_good, double eps) {
    Record r;
    r.n = n;
    // Only the stored count is cut to a whole number; the rate and shares below use the unrounded
    // sum, so a bad of 2.7 is shown as 2 but weighs 2.7.
    r.bad = static_cast<int64_t>(std::trunc(bad));
    r.good = good;
    const double g = static_cast<double>(good);
    // The denominator is bad plus good and not n, because n also counts rows whose target is
    // missing. A bin with only such rows gets 0.
    r.bad_rate = (bad + g > 0) ? bad / (bad + g) : 0.0;
    r.pct_bad = checked_div(bad, total_bad + eps);
    r.pct_good = checked_div(g, total_good + eps);
    r.woe = checked_log(checked_div(r.pct_bad + eps, r.pct_good + eps));
    r.iv = (r.pct_bad - r.pct_good) * r.woe;
    return r;
}

py::dict record_dict(const Record& r) {
    py::dict d;
    d["n"] = py::int_(r.n);
    d["bad"] = py::int_(r.bad);
    d["good"] = py::int_(r.good);
    d["bad_rate"] = py::float_(r.bad_rate);
    d["pct_bad"] = py::float_(r.pct_bad);
    d["pct_good"] = py::float_(r.pct_good);
    d["woe"] = py::float_(r.woe);
    d["iv"] = py::float_(r.iv);
    return d;
}

namespace {
// Sums in the same grouping as numpy's pairwise summation. Floating-point addition depends on
// order, so changing the block sizes or the bracketing can change the last digits of a total IV.
double pairwise(const double* a, size_t n) {
    if (n < 8) {
        // Minus zero is the true neutral element of addition: starting from +0.0 would turn a sum
        // of negative zeros into +0.0.
        double res = -0.0;
        for (size_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = a[j];
        size_t i = 8;
        // Eight running sums take the full groups of eight and the rest is added singly: for n =
        // 20 this loop covers 8 to 15 and the last one 16 to 19.
        for (; i < n - (n % 8); i += 8)
            for (int j = 0; j < 8; ++j) r[j] += a[i + j];
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    size_t n2 = n / 2;
    // The left part is kept a multiple of 8, so that only the last block has a remainder: 300
    // values split into 144 and 156.
    n2 -= n2 % 8;
    return pairwise(a, n2) + pairwise(a + n2, n - n2);
}
}  // namespace

double np_sum(const std::vector<double>& v) {
    if (v.empty()) return 0.0;
    return pairwise(v.data(), v.size());
}

// ---- counting -------------------------------------------------------------------

std::pair<double, double> target_totals(const std::vector<double>& t) {
    // bad is the sum of the target values while good is a count of exact zeros, so a target of 2
    // adds 2 to bad. Missing targets add to neither.
    double bad = 0.0, good = 0.0;
    for (double v : t) {
        if (std::isnan(v)) continue;
        bad += v;
        if (v == 0.0) good += 1.0;
    }
    return {bad, good};
}

// Gives one code per row, worked out in blocks of at most kBlock so that the int32 buffer can stay
// on the stack. With no cuts every row gets code 0, a missing value included.
std::vector<int64_t> bin_codes(const std::vector<double>& x, const std::vector<double>& cuts) {
    std::vector<int64_t> codes(x.size(), 0);
    if (cuts.empty()) return codes;
    int32_t buf[kBlock];
    vm::InterruptCheck ic(1u << 6);
    for (size_t s = 0; s < x.size(); s += kBlock) {
        ic.tick();
        const size_t m = std::min(kBlock, x.size() - s);
        block_codes(x.data() + s, m, cuts.data(), cuts.size(), buf);
        for (size_t i = 0; i < m; ++i) codes[s + i] = buf[i];
    }
    return codes;
}

// Gives what bin_codes followed by count_bins would give, but without storing a code for each row.
// The result has one bin more than there are cuts.
Counts count_cuts(const std::vector<double>& x, const std::vector<double>& t, const std::vector<double>& cuts) {
    Counts c;
    c.resize(cuts.size() + 1);
    if (cuts.empty()) return count_bins(std::vector<int64_t>(x.size(), 0), t, 1);
    int32_t buf[kBlock];
    vm::InterruptCheck ic(1u << 6);
    for (size_t s = 0; s < x.size(); s += kBlock) {
        ic.tick();
        const size_t m = std::min(kBlock, x.size() - s);
        block_codes(x.data() + s, m, cuts.data(), cuts.size(), buf);
        for (size_t i = 0; i < m; ++i) {
            const int32_t b = buf[i];
            // A negative code means that the row belongs to no bin; it must be skipped before b is
            // used as an index.
            if (b < 0) continue;
            c.n[b] += 1;
            const double v = t[s + i];
            // Tested after n is raised: a row with a missing target still counts as a row of its
            // bin, but as neither bad nor good.
            if (std::isnan(v)) continue;
            c.bad[b] += v;
            c.zero[b] += (v == 0.0);
            c.one[b] += (v == 1.0);
        }
    }
    return c;
}

// With no rows the result has a single bin, however many cuts were passed. Code that pairs these
// counts with the cuts has to compare the sizes first, as join_inner_empty does.
Counts counts_over(const Rows& r, const std::vector<double>& cuts) {
    if (r.x.empty() || cuts.empty()) return count_bins(std::vector<int64_t>(r.x.size(), 0), r.t, 1);
    check_increasing(cuts);
    return count_cuts(r.x, r.t, cuts);
}

// Returns null when both classes are present, which warn_one_class takes as nothing to report.
const char* one_class_kind(double n_zero, double n_one) {
    if (n_zero > 0 && n_one > 0) return nullptr;
    if (n_zero > 0) return "only 0";
    if (n_one > 0) return "only 1";
    return "no 0/1 value";
}

static void user_warning(const std::string& msg) {
    // stacklevel 1 names the caller's line: a native method has no frame of its own.
    py::module_::import("warnings").attr("warn")(py::str(msg), py::reinterpret_borrow<py::object>(PyExc_UserWarning),
                                                 py::arg("stacklevel") = 1);
}

void warn_one_class(py::handle target_name, const char* kind, const char* what, long long rows) {
    if (!kind) return;
    const std::string k = kind;
    // Tested before the kinds, because an empty frame also has no 0 and no 1 and would otherwise
    // be reported as a target without values.
    if (rows == 0) {
        user_warning(std::string(kClass) + "." + what + ": the data frame has no rows: every feature gets one empty bin and "
             "the WOE tables count no row");
        return;
    }
    std::string why;
    if (k == "only 0") why = " (no bad row): every WOE and IV is made from eps alone and ranks nothing";
    else if (k == "only 1") why = " (no good row): every WOE and IV is made from eps alone and ranks nothing";
    else why = " (every target is missing): the WOE tables count no bad and no good row";
    const std::string msg = std::string(kClass) + "." + what + ": target column " + vm::py_repr(target_name) +
                            " holds " + k + why;
    user_warning(msg);
}

void warn_all_missing(py::handle df, py::handle features, const char* what) {
    if (py::len(df) == 0) return;   // the frame's own warning says it
    for (py::handle f : features) {
        if (vm::truth(vm::one_column(df, f, what).attr("notna")().attr("any")())) continue;
        user_warning(std::string(kClass) + "." + what + ": feature " + vm::py_repr(f) +
             " is missing in every row: it gets one bin, the missing values', and ranks nothing");
    }
}

void warn_one_class_target(py::handle target_values, py::handle target_name, const char* what) {
    double n_zero = 0, n_one = 0;
    for (double v : float_values(target_values)) {
        n_zero += (v == 0.0);
        n_one += (v == 1.0);
    }
    warn_one_class(target_name, one_class_kind(n_zero, n_one), what, static_cast<long long>(py::len(target_values)));
}

void check_columns(py::handle df, py::handle target, const py::list& feats, const char* what) {
    vm::one_column(df, target, what);
    py::object columns = py::reinterpret_borrow<py::object>(df).attr("columns");
    for (py::handle f : feats) {
        vm::distinct_columns(f, target, what, "feature", "target_col");
        // A feature missing from the frame fails in its own task, as before.
        if (columns.contains(f)) vm::one_column(df, f, what);
    }
}

// Builds the smallest frame a task needs, target first. A column named twice is taken once, since
// selecting it twice would make df[name] return a frame and not a series. Names the frame lacks
// are left out here.
py::object task_frame(const py::object& df, const py::object& target, const py::list& feats) {
    py::object columns = df.attr("columns");
    py::list cols;
    py::dict seen;
    auto add = [&](py::handle c) {
        if (columns.contains(c) && !seen.contains(c)) {
            seen[c] = py::none();
            cols.append(c);
        }
    };
    add(target);
    for (py::handle f : feats) add(f);
    return df[cols];
}

// Codes outside 0 to k - 1 are dropped at both ends, so a caller may mark rows to ignore with any
// such number.
Counts count_bins(const std::vector<int64_t>& codes, const std::vector<double>& t, size_t k) {
    Counts c;
    c.resize(k);
    for (size_t i = 0; i < codes.size(); ++i) {
        const int64_t b = codes[i];
        if (b < 0 || static_cast<size_t>(b) >= k) continue;
        c.n[b] += 1;
        const double v = t[i];
        if (std::isnan(v)) continue;
        c.bad[b] += v;
        if (v == 0.0) c.zero[b] += 1;
        if (v == 1.0) c.one[b] += 1;
    }
    return c;
}

// Checks the cuts as edges between minus and plus infinity, so an infinite cut is refused as a
// duplicate: {1, inf} becomes -inf, 1, inf, inf. The order of all edges is checked before any
// duplicate is reported. NaN needs its own test, because each comparison with it is false.
void check_increasing(const std::vector<double>& cuts) {
    std::vector<double> all;
    all.push_back(-std::numeric_limits<double>::infinity());
    all.insert(all.end(), cuts.begin(), cuts.end());
    all.push_back(std::numeric_limits<double>::infinity());
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i] < all[i - 1] || std::isnan(all[i])) throw py::value_error("bins must increase monotonically.");
    for (size_t i = 1; i < all.size(); ++i)
        if (all[i] == all[i - 1]) {
            py::list l;
            for (double v : all) l.append(v);
            throw py::value_error("Bin edges must be unique: " + vm::py_repr(l) +
                                  ".\nYou can drop duplicate edges by setting the 'duplicates' kwarg");
        }
}

// Fine bin b ends at cut b, so it goes to the first kept cut at or above b, and to the last bin if
// there is none. With 5 bins and kept {1, 3}, bins 0 and 1 become 0, 2 and 3 become 1, and 4
// becomes 2. kept must be ascending, as j only moves forward. No row is read again.
Counts merge_counts(const Counts& full, const std::vector<size_t>& kept) {
    Counts c;
    c.resize(kept.size() + 1);
    size_t j = 0;
    for (size_t b = 0; b < full.size(); ++b) {
        while (j < kept.size() && b > kept[j]) ++j;
        c.n[j] += full.n[b];
        c.zero[j] += full.zero[b];
        c.one[j] += full.one[b];
        c.bad[j] += full.bad[b];
    }
    return c;
}

// Shrinks the counts and the cuts together, so that there is still one bin more than cuts
// afterwards. It does nothing when the two did not match to begin with.
void join_inner_empty(Counts& c, std::vector<double>& cuts) {
    if (cuts.empty() || c.size() != cuts.size() + 1) return;
    std::vector<size_t> kept = vm::cuts_closing_rows(c.n.data(), cuts.size());
    if (kept.size() == cuts.size()) return;
    std::vector<double> w;
    w.reserve(kept.size());
    for (size_t k : kept) w.push_back(cuts[k]);
    c = merge_counts(c, kept);
    cuts = std::move(w);
}

// Bins without rows get no record, so positions in woe and recs can differ from bin numbers; bins
// keeps the number. If bin 1 of three is empty, bins holds 0 and 2, and their WOE values become
// neighbours for is_monotone.
WoeSeq woe_seq(const Counts& c, double total_bad, double total_good, double eps) {
    WoeSeq s;
    for (size_t b = 0; b < c.size(); ++b) {
        if (c.n[b] == 0) continue;
        Record r = make_record(c.n[b], c.bad[b], c.zero[b], total_bad, total_good, eps);
        s.woe.push_back(r.woe);
        s.bins.push_back(b);
        s.recs.push_back(r);
    }
    return s;
}

namespace {
// These names must stay in step with the keys and their order in woe_table_frame, so that an empty
// table has the same columns as a filled one.
const char* const kTableCols[] = {"bin", "n", "bad", "good", "bad_rate", "pct_bad", "pct_good", "woe", "iv"};

template <class T>
py::array_t<T> to_array(const std::vector<T>& v) {
    py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
    if (!v.empty()) std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}
}  // namespace

// Returns the table and its total IV. The bin column holds the positions in c, so gaps remain
// where a bin had no rows.
std::pair<py::object, double> woe_table_frame(const Counts& c, double total_bad, double total_good, double eps) {
    WoeSeq s = woe_seq(c, total_bad, total_good, eps);
    if (s.recs.empty()) {
        py::list cols;
        for (const char* k : kTableCols) cols.append(k);
        return {vm::pd().attr("DataFrame")(py::arg("columns") = cols), 0.0};
    }
    std::vector<int64_t> bin, n, bad, good;
    std::vector<double> br, pb, pg, woe, iv;
    for (size_t i = 0; i < s.recs.size(); ++i) {
        const Record& r = s.recs[i];
        bin.push_back(static_cast<int64_t>(s.bins[i]));
        n.push_back(r.n);
        bad.push_back(r.bad);
        good.push_back(r.good);
        br.push_back(r.bad_rate);
        pb.push_back(r.pct_bad);
        pg.push_back(r.pct_good);
        woe.push_back(r.woe);
        iv.push_back(r.iv);
    }
    py::dict d;
    d["bin"] = to_array(bin);
    d["n"] = to_array(n);
    d["bad"] = to_array(bad);
    d["good"] = to_array(good);
    d["bad_rate"] = to_array(br);
    d["pct_bad"] = to_array(pb);
    d["pct_good"] = to_array(pg);
    d["woe"] = to_array(woe);
    d["iv"] = to_array(iv);
    return {vm::pd().attr("DataFrame")(d), np_sum(iv)};
}

// Equal neighbours fit both directions, and fewer than two values always pass. The tests are
// negated so that a NaN fails both directions: a sequence of two or more values with a NaN in it
// is not monotone.
bool is_monotone(const std::vector<double>& w) {
    if (w.size() < 2) return true;
    bool up = true, down = true;
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        if (!(w[i] <= w[i + 1])) up = false;
        if (!(w[i] >= w[i + 1])) down = false;
    }
    return up || down;
}

// Reads the Python attributes once, so the native loops need no attribute lookups. Numbers are
// converted here, and a bad value raises before any counting starts.
Opts Opts::of(py::handle self) {
    Opts o;
    o.self = py::reinterpret_borrow<py::object>(self);
    o.target_col = self.attr("target_col");
    o.eps = py::float_(self.attr("eps")).cast<double>();
    o.min_bin_size = py::float_(self.attr("min_bin_size")).cast<double>();
    o.n_init_bins = vm::arg_int_value(self.attr("n_init_bins"), "n_init_bins");
    o.min_n_bins = vm::arg_int_value(self.attr("min_n_bins"), "min_n_bins");
    o.sv_has_nan = vm::truth(self.attr("_sv_has_nan"));
    o.sv_numeric = py::list(self.attr("_sv_numeric"));
    return o;
}

// Views the column as float64, without asking for a copy when it already has that type; other
// types are converted, with missing values as NaN. p points into the memory of arr, so it is valid
// only as long as arr is kept alongside it.
FloatView float_view(py::handle series) {
    FloatView v;
    py::object arr;
    if (vm::py_str(series.attr("dtype")) == "float64")
        arr = series.attr("to_numpy")(py::arg("copy") = false);
    else
        arr = series.attr("to_numpy")(py::arg("dtype") = "float64",
                                      py::arg("na_value") = std::numeric_limits<double>::quiet_NaN());
    v.arr = vm::c_view_of<double>(arr, "column", "WOE binning");
    v.p = v.arr.data();
    v.n = static_cast<size_t>(v.arr.shape(0));
    return v;
}

// Unlike float_view this copies the values out, so the result does not depend on the life of any
// Python object.
std::vector<double> float_values(py::handle series) {
    py::object arr = series.attr("to_numpy")(py::arg("dtype") = "float64",
                                             py::arg("na_value") = std::numeric_limits<double>::quiet_NaN());
    auto a = vm::c_view_of<double>(arr, "column", "WOE binning");
    return std::vector<double>(a.data(), a.data() + a.shape(0));
}

// Drops rows whose feature is missing, but keeps rows whose target is missing, as NaN in t; the
// counting functions deal with those. x and t stay aligned row by row.
Rows rows_of(py::handle df, py::handle feat, py::handle target, const char* what) {
    FloatView xv = float_view(vm::one_column(df, feat, what));
    FloatView tv = float_view(vm::one_column(df, target, what));
    Rows r;
    r.x.reserve(xv.n);
    r.t.reserve(xv.n);
    for (size_t i = 0; i < xv.n; ++i)
        if (!std::isnan(xv.p[i])) {
            r.x.push_back(xv.p[i]);
            r.t.push_back(tv.p[i]);
        }
    return r;
}

namespace {
// Goes by the dtype's kind letter: bool, signed, unsigned and float. Object columns answer false
// even if all their values are numbers, and take the slower path in split_numeric.
bool numeric_kind(py::handle series) {
    const std::string kind = vm::py_str(series.attr("dtype").attr("kind"));
    return kind == "b" || kind == "i" || kind == "u" || kind == "f";
}

py::array bool_array(const std::vector<uint8_t>& m) {
    py::array_t<bool> a(static_cast<py::ssize_t>(m.size()));
    bool* p = a.mutable_data();
    for (size_t i = 0; i < m.size(); ++i) p[i] = m[i] != 0;
    return std::move(a);
}

std::vector<uint8_t> mask_of(py::object pd_mask) {
    auto a = vm::c_view_of<bool>(pd_mask.attr("to_numpy")(py::arg("dtype") = "bool"), "mask", "WOE binning");
    std::vector<uint8_t> m(a.shape(0));
    for (py::ssize_t i = 0; i < a.shape(0); ++i) m[i] = a.data()[i] ? 1 : 0;
    return m;
}
}  // namespace

namespace {
// Remembers one target column and its totals, so that splitting many features of one frame reads
// the target once. Holding df keeps the frame alive, so the identity test in target_view cannot
// match a new object at a reused address. The target's values must not change while a scope is
// open, because the cached totals are not recomputed.
struct TargetCache {
    py::object df, target;
    FloatView view;
    double bad = 0, good = 0;
    bool valid = false;
};
// Null while no TargetScope is open on this thread, in which case target_view works the target out
// at each call.
thread_local TargetCache* g_target_cache = nullptr;

// The target as float64 with its totals (target sum, count of zeros).
FloatView target_view(py::handle df, const py::object& target, double* bad, double* good) {
    TargetCache* c = g_target_cache;
    if (c && c->valid && c->df.is(df)) {
        int eq = PyObject_RichCompareBool(c->target.ptr(), target.ptr(), Py_EQ);
        // Comparing names runs Python code that may raise; a negative result means an error is set
        // and must be passed on.
        if (eq < 0) throw py::error_already_set();
        if (eq) {
            *bad = c->bad;
            *good = c->good;
            return c->view;
        }
    }
    FloatView v = float_view(df[target]);
    double b = 0.0, g = 0.0;
    for (size_t i = 0; i < v.n; ++i) {
        const double t = v.p[i];
        if (std::isnan(t)) continue;
        b += t;
        g += (t == 0.0);
    }
    *bad = b;
    *good = g;
    // Overwrites any earlier entry: the cache holds a single frame and target, so alternating
    // between two frames gains nothing.
    if (c) {
        c->df = py::reinterpret_borrow<py::object>(df);
        c->target = target;
        c->view = v;
        c->bad = b;
        c->good = g;
        c->valid = true;
    }
    return v;
}
}  // namespace

// Scopes may be nested: only the outermost one creates the cache and frees it. The destructor
// releases Python references, so it must run on the same thread with the GIL held.
TargetScope::TargetScope() {
    if (!g_target_cache) {
        g_target_cache = new TargetCache();
        owner_ = true;
    }
}

TargetScope::~TargetScope() {
    if (owner_) {
        delete g_target_cache;
        g_target_cache = nullptr;
    }
}

// Sends each row to the normal rows, to the group of a special value, or nowhere. total_bad and
// total_good cover the whole frame, whereas normal_bad and normal_good cover just the normal rows.
// keys and group_t run in parallel.
NumSplit split_numeric(const Opts& o, py::handle df, py::handle feat) {
    py::object col = df[feat];
    NumSplit s;
    FloatView tv = target_view(df, o.target_col, &s.total_bad, &s.total_good);
    const double* t = tv.p;
    const size_t n = tv.n;
    const bool numeric = numeric_kind(col);
    FloatView xv;
    if (numeric) xv = float_view(col);
    const double* x = numeric ? xv.p : nullptr;

    s.normal.x.reserve(n);
    s.normal.t.reserve(n);
    // The key for missing values has to come first: the code below uses group 0 for it and starts
    // its search for equal special values at 1.
    if (o.sv_has_nan) s.keys.push_back(nan_obj());
    if (numeric && py::len(o.sv_numeric) == 0) {
        // Only missing values are split off: one pass.
        std::vector<double> miss_t;
        // The vectors are opened to full length, filled through pointers and cut back to the k
        // rows kept, which avoids a size check per row.
        s.normal.x.resize(n);
        s.normal.t.resize(n);
        double* nx = s.normal.x.data();
        double* nt = s.normal.t.data();
        size_t k = 0;
        for (size_t i = 0; i < n; ++i) {
            const double xi = x[i];
            if (std::isnan(xi)) {
                // Without a group for missing values these rows are left out of the split,
                // although their targets remain in the frame's totals.
                if (o.sv_has_nan) miss_t.push_back(t[i]);
                continue;
            }
            nx[k] = xi;
            nt[k] = t[i];
            ++k;
        }
        s.normal.x.resize(k);
        s.normal.t.resize(k);
        if (o.sv_has_nan) s.group_t.push_back(std::move(miss_t));
    } else {
        // group index per row: -1 normal, -2 left out (missing without a group), k group
        std::vector<int32_t> grp(n, -1);
        const int32_t miss = o.sv_has_nan ? 0 : -2;
        if (numeric) {
            for (size_t i = 0; i < n; ++i)
                if (std::isnan(x[i])) grp[i] = miss;
        } else {
            std::vector<uint8_t> m = mask_of(col.attr("isna")());
            for (size_t i = 0; i < n; ++i)
                if (m[i]) grp[i] = miss;
        }
        for (py::handle sv : o.sv_numeric) {
            // Equal special values share the first one's group.
            int32_t k = -1;
            for (size_t j = o.sv_has_nan ? 1 : 0; j < s.keys.size(); ++j) {
                int eq = PyObject_RichCompareBool(s.keys[j].ptr(), sv.ptr(), Py_EQ);
                if (eq < 0) throw py::error_already_set();
                if (eq) {
                    k = static_cast<int32_t>(j);
                    break;
                }
            }
            if (k < 0) {
                k = static_cast<int32_t>(s.keys.size());
                s.keys.push_back(py::reinterpret_borrow<py::object>(sv));
            }
            if (numeric) {
                bool is_num = PyLong_Check(sv.ptr()) || PyFloat_Check(sv.ptr()) ||
                              (PyNumber_Check(sv.ptr()) && !PyUnicode_Check(sv.ptr()) && !PyBytes_Check(sv.ptr()) &&
                               !PyComplex_Check(sv.ptr()));
                // A numeric column cannot equal a text value. The key stays in the list with an
                // empty group, which sv_table_counts then skips.
                if (!is_num) continue;
                double v = PyFloat_AsDouble(sv.ptr());
                // PyFloat_AsDouble returns -1.0 both for a real -1 and for a failure, so only the
                // error state tells them apart. A number too large for a double is thus treated as
                // matching no row, and its error must be cleared before more Python calls.
                if (v == -1.0 && PyErr_Occurred()) {
                    PyErr_Clear();
                    continue;
                }
                for (size_t i = 0; i < n; ++i)
                    if (x[i] == v) grp[i] = k;
            } else {
                std::vector<uint8_t> m = mask_of(col.attr("__eq__")(sv));
                // A row already in the group of missing values stays there, even if the comparison
                // reports a match.
                for (size_t i = 0; i < n; ++i)
                    if (m[i] && !(o.sv_has_nan && grp[i] == 0)) grp[i] = k;
            }
        }
        s.group_t.resize(s.keys.size());
        // Only a column that is not numeric needs this mask: its values are still Python objects
        // and are picked out in one step after the loop.
        std::vector<uint8_t> normal(numeric ? 0 : n, 0);
        for (size_t i = 0; i < n; ++i) {
            const int32_t g = grp[i];
            if (g >= 0) {
                s.group_t[g].push_back(t[i]);
            } else if (g == -1) {
                if (numeric) s.normal.x.push_back(x[i]);
                else normal[i] = 1;
                s.normal.t.push_back(t[i]);
            }
        }
        // The mask keeps row order, so the values converted here line up with the targets pushed
        // in the loop above.
        if (!numeric) {
            // Values of the normal rows as numbers (a text among them fails here).
            py::object vals = col.attr("to_numpy")()[bool_array(normal)];
            for (py::handle v : vals)
                if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())) {
                    // Text that reads as a number, such as '5', may convert below without an
                    // error, so refuse_text needs this flag to turn the column down.
                    s.text = true;
                    break;
                }
            s.normal.x = float_values(vm::pd().attr("Series")(vals, py::arg("dtype") = "object"));
        }
    }
    s.group_t.resize(s.keys.size());
    auto nt = target_totals(s.normal.t);
    s.normal_bad = nt.first;
    s.normal_good = nt.second;
    return s;
}



void refuse_text(const NumSplit& s, py::handle feat) {
    if (!s.text) return;
    // Raised as a Python error, so that the per-feature handlers catch it.
    const std::string msg = "numeric feature '" + vm::py_str(feat) +
                            "' holds text values: cut points are numbers and text cannot be binned by them "
                            "(convert the column to numbers, or list it in cate_feats)";
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    throw py::error_already_set();
}

// Reduces each group to its counts and leaves the rest to sv_table_counts. n is the full group
// size, so rows with a missing target are in it.
py::object sv_table_frame(const std::vector<py::object>& keys, const std::vector<std::vector<double>>& group_t,
                          double total_bad, double total_good, double eps) {
    std::vector<GroupCount> counts;
    for (const auto& t : group_t) {
        auto tot = target_totals(t);
        counts.push_back({static_cast<int64_t>(t.size()), tot.first, static_cast<int64_t>(tot.second)});
    }
    return sv_table_counts(keys, counts, total_bad, total_good, eps);
}

// keys and counts are matched by position. Shares are taken of the totals passed in, so they
// compare with the table of the normal bins when both get the same totals. The result has no
// columns at all if no group has rows.
py::object sv_table_counts(const std::vector<py::object>& keys, const std::vector<GroupCount>& counts,
                           double total_bad, double total_good, double eps) {
    py::list records;
    py::object label = self_attr("_sv_label");
    for (size_t k = 0; k < keys.size(); ++k) {
        const GroupCount& g = counts[k];
        if (g.n == 0) continue;
        Record r = make_record(g.n, g.bad, g.good, total_bad, total_good, eps);
        py::dict d = record_dict(r);
        d["bin_label"] = label(keys[k]);
        d["sv"] = keys[k];
        records.append(d);
    }
    if (py::len(records) == 0) return empty_frame();
    return vm::pd().attr("DataFrame")(records);
}

double sv_iv_of(py::handle sv_table) {
    // An empty table may have no iv column, so the length is checked before the column is read.
    if (py::len(sv_table) == 0) return 0.0;
    return py::float_(sv_table["iv"].attr("sum")()).cast<double>();
}

// ---- chi-square merge ---------------------------------------------------------

namespace {
// Positions of the stratified sample: per target class in order of first
// appearance, a seeded draw of its share of `size` rows (at least one), then a
// seeded top-up from the rest.  Drawn by position, so a repeated index label
// never draws a row twice.
std::vector<size_t> chi2_sample(const std::vector<double>& t, long long size) {
    const size_t n_full = t.size();
    std::vector<double> keys;
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < n_full; ++i) {
        // Rows with a missing target belong to no class, but they count in n_full and can still be
        // drawn by the top-up.
        if (std::isnan(t[i])) continue;
        size_t g = 0;
        for (; g < keys.size(); ++g)
            if (keys[g] == t[i]) break;
        if (g == keys.size()) {
            keys.push_back(t[i]);
            groups.emplace_back();
        }
        groups[g].push_back(i);
    }
    py::object RandomState = vm::np().attr("random").attr("RandomState");
    // Each draw starts a new generator with the same seed, so it depends only on pop and k and not
    // on the draws before it.
    auto draw = [&](size_t pop, size_t k) {
        auto idx = vm::c_view_of<int64_t>(RandomState(42).attr("choice")(pop, k, py::arg("replace") = false),
                                          "sample", "WOE binning");
        return std::vector<int64_t>(idx.data(), idx.data() + idx.shape(0));
    };
    std::vector<size_t> sampled;
    for (auto& g : groups) {
        // For a size of 1000 out of 10000 rows, classes of 9000 and 1000 rows get 900 and 100. The
        // product is formed in integers before the division.
        const double share = static_cast<double>(size * static_cast<long long>(g.size())) / static_cast<double>(n_full);
        // nearbyint rounds halves to the even number in the default rounding mode, as Python's
        // round does: 2.5 gives 2, where std::round would give 3.
        long long take = static_cast<long long>(std::nearbyint(share));
        take = std::max<long long>(take, 1);
        take = std::min<long long>(take, static_cast<long long>(g.size()));
        for (int64_t j : draw(g.size(), static_cast<size_t>(take))) sampled.push_back(g[j]);
    }
    // Rounding down or missing targets can leave the sample short, and other rows then fill it up.
    // A sample slightly above size, from rounding up or from the minimum of one per class, is kept
    // as it is.
    if (static_cast<long long>(sampled.size()) < size) {
        std::vector<uint8_t> in(n_full, 0);
        for (size_t p : sampled) in[p] = 1;
        std::vector<size_t> remain;
        for (size_t i = 0; i < n_full; ++i)
            if (!in[i]) remain.push_back(i);
        long long n_extra = std::min<long long>(size - static_cast<long long>(sampled.size()),
                                                static_cast<long long>(remain.size()));
        if (n_extra > 0)
            for (int64_t j : draw(remain.size(), static_cast<size_t>(n_extra))) sampled.push_back(remain[j]);
    }
    return sampled;
}
}  // namespace

// Counts the rows once per fine bin and leaves the merging to chi2_merge_counts. A feature with
// more than chi2_init_size rows is tested on a sample, while the full counts are still used for
// the WOE check.
std::vector<double> chi2_merge(const Opts& o, const Rows& full, const std::vector<double>& edges, double chi2_p,
                               long long chi2_init_size) {
    if (edges.empty() || static_cast<long long>(edges.size()) + 1 <= o.min_n_bins) return edges;
    check_increasing(edges);
    Counts fc = count_cuts(full.x, full.t, edges);
    auto tot = target_totals(full.t);

    Counts sc;
    if (static_cast<long long>(full.x.size()) <= chi2_init_size) {
        sc = fc;
    } else {
        std::vector<size_t> pos = chi2_sample(full.t, chi2_init_size);
        std::vector<double> sx(pos.size()), st(pos.size());
        for (size_t i = 0; i < pos.size(); ++i) {
            sx[i] = full.x[pos[i]];
            st[i] = full.t[pos[i]];
        }
        sc = count_cuts(sx, st, edges);
    }
    return chi2_merge_counts(o, fc, sc, tot, edges, chi2_p);
}


// Removes one cut at a time. sc supplies the chi-square tests that choose the pair to join; fc,
// the counts of all rows, decides whether WOE stays monotone after the join. Both must be counted
// on the same edges. It stops at min_n_bins, when no pair qualifies, or at the pass limit.
std::vector<double> chi2_merge_counts(const Opts& o, const Counts& fc, const Counts& sc,
                                      const std::pair<double, double>& tot, const std::vector<double>& edges,
                                      double chi2_p) {
    py::object chi2 = py::module_::import("scipy.stats").attr("chi2");
    // chi2_p is a confidence level: 0.95 gives an alpha of 0.05, and neighbours whose p-value is
    // at least that are not told apart and may be joined.
    const double alpha = 1.0 - chi2_p;
    if (edges.empty() || static_cast<long long>(edges.size()) + 1 <= o.min_n_bins) return edges;
    const size_t K = edges.size();
    std::vector<size_t> kept(K);
    std::iota(kept.begin(), kept.end(), 0);
    // Holds positions in the current kept list and not in edges, which is why they are shifted
    // after each merge.
    std::vector<long long> forbidden;
    // Each pass that does not stop the loop either removes one cut or forbids one, so this limits
    // the number of joins tried.
    for (int pass = 0; pass < 200; ++pass) {
        vm::InterruptCheck::check();
        const long long nb = static_cast<long long>(kept.size()) + 1;
        if (nb <= o.min_n_bins) break;
        Counts c = merge_counts(sc, kept);
        std::vector<double> p(nb - 1, 0.0), stat;
        std::vector<size_t> need;
        for (long long bi = 0; bi + 1 < nb; ++bi) {
            // An empty bin carries no evidence of a difference, so its pair gets the highest
            // p-value and is among the first to be joined.
            if (c.n[bi] == 0 || c.n[bi + 1] == 0) {
                p[bi] = 1.0;
                continue;
            }
            const double o11 = static_cast<double>(c.one[bi]), o12 = static_cast<double>(c.zero[bi]);
            const double o21 = static_cast<double>(c.one[bi + 1]), o22 = static_cast<double>(c.zero[bi + 1]);
            const double r1 = o11 + o12, r2 = o21 + o22, c1 = o11 + o21, c2 = o12 + o22;
            const double total = r1 + r2;
            // The bins can have rows and yet no target of exactly 0 or 1; the expected counts
            // would then divide by zero.
            if (total == 0) {
                p[bi] = 1.0;
                continue;
            }
            const double e11 = r1 * c1 / total, e12 = r1 * c2 / total, e21 = r2 * c1 / total, e22 = r2 * c2 / total;
            // An expected count is zero if the two bins share a single class or one of them has no
            // 0/1 target. The statistic would divide by zero, so p is set to 0 and the pair is not
            // joined unless alpha is 0 or less.
            if (e11 == 0 || e12 == 0 || e21 == 0 || e22 == 0) {
                p[bi] = 0.0;
                continue;
            }
            // For bins with 10 ones and 90 zeros against 20 and 80, the expected counts are 15 and
            // 85 in each. The sum is 2 * 25/15 + 2 * 25/85 = 3.92, a p-value near 0.048, so at an
            // alpha of 0.05 the pair stays apart.
            double s = 0.0;
            s += (o11 - e11) * (o11 - e11) / e11;
            s += (o12 - e12) * (o12 - e12) / e12;
            s += (o21 - e21) * (o21 - e21) / e21;
            s += (o22 - e22) * (o22 - e22) / e22;
            need.push_back(static_cast<size_t>(bi));
            stat.push_back(s);
        }
        // All statistics of a pass go to scipy in one call, with one degree of freedom as for a 2
        // by 2 table; need maps each answer back to its pair.
        if (!need.empty()) {
            py::array_t<double> sa(static_cast<py::ssize_t>(stat.size()));
            std::copy(stat.begin(), stat.end(), sa.mutable_data());
            auto cdf = vm::c_view_of<double>(chi2.attr("cdf")(sa, 1), "chi-square cdf", "WOE binning", sa.shape(0));
            for (size_t k = 0; k < need.size(); ++k) p[need[k]] = 1.0 - cdf.data()[k];
        }
        long long best = -1;
        double best_p = 0;
        for (long long bi = 0; bi + 1 < nb; ++bi) {
            // Written as a negation so that a NaN p-value never qualifies. The strict comparison
            // below leaves ties to the lowest pair, which makes the result repeatable.
            if (!(p[bi] >= alpha)) continue;
            if (std::find(forbidden.begin(), forbidden.end(), bi) != forbidden.end()) continue;
            if (best < 0 || p[bi] > best_p) {
                best = bi;
                best_p = p[bi];
            }
        }
        if (best < 0) break;
        std::vector<size_t> trial = kept;
        // Cut best lies between bins best and best + 1, so removing it joins that pair.
        trial.erase(trial.begin() + best);
        WoeSeq ws = woe_seq(merge_counts(fc, trial), tot.first, tot.second, o.eps);
        if (is_monotone(ws.woe)) {
            kept = trial;
            // Cuts above the removed one move down by one place: with best 2, forbidden {1, 4}
            // becomes {1, 3}. best itself cannot be in the list, since forbidden pairs are passed
            // over when it is chosen.
            for (auto& f : forbidden)
                if (f > best) f -= 1;
        } else {
            // kept is unchanged, so the next pass finds the same p-values and takes the next best
            // pair. The pair stays forbidden even after later merges change its bins.
            forbidden.push_back(best);
        }
    }
    std::vector<double> out;
    // kept stays ascending throughout, so the result is an ordered subset of the edges passed in.
    for (size_t k : kept) out.push_back(edges[k]);
    return out;
}

}  // namespace stair
