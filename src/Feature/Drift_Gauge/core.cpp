// The shared core: declared argument types, binning of the expected side,
// native counting of the actual side and the PSI arithmetic.
#include "Feature/Drift_Gauge/drift_gauge.hpp"

#include "common/arg_checks.hpp"
#include "common/dask_dispatch.hpp"
#include "common/bin_stats.hpp"
#include "common/boundary.hpp"
#include "common/psi_kernels.hpp"

namespace drift_gauge {

namespace {

// int: an exact int unchanged; any other number by integer conversion
// (7.9 -> 7, True -> 1).
py::object as_int(py::handle v, const char* name) { return vm::arg_exact_int(v, name); }

// Built on the first call and shared by every later one. The extra reference keeps the dict alive
// when the static's own reference is dropped at process exit, so nothing in it is freed at that
// point.
py::object annotation_namespace() {
    static py::object ns;
    if (!ns) {
        py::dict d;
        py::module_ typing = py::module_::import("typing");
        for (const char* n : {"Optional", "Union", "List", "Dict", "Tuple", "Any"}) d[n] = typing.attr(n);
        d["pd"] = vm::pd();
        d["np"] = vm::np();
        ns = d;
        ns.inc_ref();  // kept for the life of the process
    }
    return ns;
}

// Copies the vector into a new numpy array, so the result stays valid after `v` is gone. An empty
// vector gives an array of length 0.
py::object int64_array(const std::vector<int64_t>& v) {
    py::array_t<int64_t> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return std::move(a);
}

py::object float_array(const std::vector<double>& v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return std::move(a);
}

// How the actual values of a column can be counted natively.
enum class Native { No, Round, AsIs };

// Decides from the dtype alone whether the rows can skip quick_binning. count_actual and
// count_by_slot both ask it, so a column takes the same road whether it is counted whole or by
// slot.
Native native_kind(const py::object& series, const Options& o) {
    py::object dtype = series.attr("dtype");
    // Extension dtypes such as pandas' nullable Int64 or category are not numpy dtypes, so they go
    // to the binning service.
    if (!py::isinstance(dtype, vm::np().attr("dtype"))) return Native::No;
    const std::string kind = py::str(dtype.attr("kind"));
    const long itemsize = dtype.attr("itemsize").cast<long>();
    // Only 8-byte floats qualify: a float32 column falls through to No, and so does any float
    // whose precision is outside the native range.
    if (kind == "f" && itemsize == 8 && o.native_round) return Native::Round;
    // Integers are left unchanged by rounding to zero or more decimals, and
    // pandas compares them with the float edges as float64.
    if ((kind == "i" || kind == "u") && o.native_round && o.decimals >= 0) return Native::AsIs;
    return Native::No;
}

// Integers become doubles here, so values beyond 2^53 may be rounded to a neighbouring double
// before they are compared with the edges.
py::array_t<double> float64_values(const py::object& series) {
    py::object arr = series.attr("to_numpy")(py::arg("dtype") = vm::np().attr("float64"));
    return vm::c_view_of<double>(arr, "values", "PSI");
}

// Counts of codes 0..k-1 (others skipped).
std::vector<int64_t> count_codes(const py::object& codes, size_t k) {
    auto c = vm::c_view_of<int64_t>(codes, "bin codes", "PSI");
    std::vector<int64_t> out(k, 0);
    const int64_t* p = c.data();
    // pandas gives code -1 to a missing value or one outside all bins. With k = 3, the codes 0, 2,
    // -1, 2 count as {1, 0, 2}.
    for (py::ssize_t i = 0; i < c.shape(0); ++i)
        if (p[i] >= 0 && static_cast<size_t>(p[i]) < k) ++out[static_cast<size_t>(p[i])];
    return out;
}

}  // namespace

// Returns the pair (binned column, edges) that callers take apart with unpack2. The expected side
// passes the bucket count as `nbins` and the actual side passes the finished edge list; all other
// settings are equal, so both sides are cut by the same rules.
py::object quick_bin(const py::object& clean, const py::object& nbins, const Options& o) {
    py::object frame = clean.attr("to_frame")();
    // The key is read back from the frame because an unnamed series has no name of its own to pass
    // on.
    py::object column = frame.attr("columns")[py::int_(0)];
    // Text, dates and complex numbers refused in PSI's name, as on dask (whose
    // samples dask_frame checks), not the binning's.
    if (!is_dask(clean)) vm::numeric_column(clean, column, "PSI");
    py::dict kw;
    kw["labels"] = py::none();
    kw["nbins"] = nbins;
    kw["precision"] = o.precision;
    kw["equal_freq"] = py::bool_(o.equal_freq);
    kw["right"] = py::bool_(true);
    kw["include_lowest"] = py::bool_(false);
    kw["min_bin_prop"] = o.min_bin_prop;
    kw["tree_binning"] = py::bool_(false);
    kw["target"] = py::none();
    kw["random_state"] = py::int_(42);
    return self_attr("quick_binning")(frame, column, **kw);
}

// Returns the same object unless a float edge really is a negative zero, so other indexes keep
// their identity and dtype untouched.
py::object bin_labels(const py::object& categories) {
    py::object pd = vm::pd(), np = vm::np();
    if (!py::isinstance(categories, pd.attr("IntervalIndex"))) return categories;
    py::object left = categories.attr("left"), right = categories.attr("right");
    if (!vm::truth(pd.attr("api").attr("types").attr("is_float_dtype")(left.attr("dtype")))) return categories;
    auto negative_zero = [&](const py::object& side) {
        py::object v = np.attr("asarray")(side);
        // Both tests are needed: -0.0 == 0.0 holds, so equality cannot tell the two zeros apart,
        // and the sign bit alone would also match an ordinary edge such as -1.5.
        return vm::truth(np.attr("any")(np.attr("signbit")(v).attr("__and__")(v.attr("__eq__")(0.0))));
    };
    if (!negative_zero(left) && !negative_zero(right)) return categories;
    // In IEEE arithmetic -0.0 + 0.0 is 0.0, while adding 0.0 leaves every other edge as it was.
    // The closed side and dtype are passed on so that the labels differ in nothing but that sign.
    return pd.attr("IntervalIndex").attr("from_arrays")(left + py::float_(0.0), right + py::float_(0.0),
                                                        py::arg("closed") = categories.attr("closed"),
                                                        py::arg("dtype") = categories.attr("dtype"));
}

namespace {

void warn(const std::string& msg) {
    py::object logger = py::module_::import("logging").attr("getLogger")(kModule);
    logger.attr("warning")(py::str(msg));
}

}  // namespace

// ---- declared types --------------------------------------------------------

void enforce(vm::Args& a, std::initializer_list<std::pair<const char*, Decl>> decls) {
    for (const auto& [name, decl] : decls) {
        // Parameters are found by name, so the declarations may come in any order. That order
        // still matters to the caller: the first argument that fails decides which error is
        // raised.
        size_t i = 0;
        while (i < a.size() && a.name(i) != name) ++i;
        // A name absent from the signature is a mistake in the calling C++ code, not bad user
        // input, hence logic_error.
        if (i == a.size()) throw std::logic_error(std::string("enforce: no parameter ") + name);
        switch (decl) {
            case Decl::Int: a[i] = as_int(a[i], name); break;
            // The converted value is stored before the range check, so the check sees the integer:
            // 0.9 becomes 0 and is refused.
            case Decl::Count: a[i] = as_int(a[i], name); vm::check_count(a[i], name); break;
            case Decl::Bool: a[i] = py::bool_(vm::arg_bool(a[i])); break;
            case Decl::Float: a[i] = vm::arg_float(a[i], name); break;
            case Decl::Str: vm::arg_str(a[i], name); break;
            case Decl::OptStr: vm::arg_str(a[i], name, true); break;
            case Decl::List: vm::arg_list(a[i], name); break;
        }
    }
}

namespace {
// Python's eval adds the builtins to the namespace it is given, so names such as int or str
// resolve although the dict does not list them. A misspelt annotation raises here.
py::object evaluated(const char* annotation) {
    return vm::builtin("eval")(py::str(annotation), annotation_namespace());
}

// The declared types as a def function carries them: the signature's return
// annotation and the __annotations__ dict (parameters in order, then "return").
py::object annotated(py::object f, const char* returns) {
    // A null `returns` becomes an empty py::object, which is different from Python's None: None
    // would be a declared result type.
    return vm::with_bounds_count_message(vm::with_return_annotation(f, returns ? evaluated(returns) : py::object()));
}
}  // namespace

vm::Param ann(vm::Param p, const char* annotation) {
    p.annotation = evaluated(annotation);
    return p;
}

py::object define(py::module_& m, const char* name, std::vector<vm::Param> params, vm::Impl impl, const char* doc,
                  const char* returns) {
    return annotated(vm::def(m, name, std::move(params), std::move(impl), doc), returns);
}

py::object define_method(py::module_& m, const char* cls, const char* name, std::vector<vm::Param> params,
                         vm::Impl impl, const char* doc, const char* returns) {
    return annotated(vm::method(m, cls, name, std::move(params), std::move(impl), doc), returns);
}

// Reads the arguments by name and expects enforce to have run first, since the conversions below
// rely on `content` being a float and `precision` an int.
Options options_of(const vm::Args& a) {
    Options o;
    o.buckets = a.get("buckets");
    o.equal_freq = vm::truth(a.get("equal_freq"));
    o.min_bin_prop = a.get("min_bin_prop");
    o.content_obj = a.get("content");
    o.content = o.content_obj.cast<double>();
    o.precision = a.get("precision");
    long long p = PyLong_AsLongLong(o.precision.ptr());
    // -1 is both the error marker and a valid precision, so the error flag decides. For 10**30 the
    // conversion overflows, the error is cleared and p becomes the largest long long, which
    // switches native rounding off; a plain -1 stays -1 and remains native.
    if (p == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        p = std::numeric_limits<long long>::max();
    }
    // Beyond this pandas' own rounding decides (and refuses what it refuses).
    o.native_round = p >= -300 && p <= 300;
    // The 0 is only a filler for a precision outside the range. Check native_round before using
    // decimals; the original Python integer stays in `precision`.
    o.decimals = o.native_round ? static_cast<int>(p) : 0;
    return o;
}

// ---- expected and actual sides -----------------------------------------------

// ---- dask samples ---------------------------------------------------------------
//
// A dask Series is binned by quick_binning's own dask path (exact edges from
// passes over the partitions) and both sides are counted per bin on the
// workers (Velmora.Core.Dask_Bridge.bin_counts: integer counts, merged by
// addition); the PSI arithmetic below then runs on the driver on those counts
// alone, as for pandas samples.

bool is_dask(py::handle obj) {
    // An object cannot be a dask collection if dask was never loaded, so looking in sys.modules
    // answers most pandas-only sessions without the cost of an import.
    py::dict mods = py::module_::import("sys").attr("modules");
    if (!mods.contains("dask")) return false;
    return vm::truth(vm::modattr("Velmora.Core.Dask_Bridge", "is_dask")(obj));
}

namespace {

// The sample as a one-column dask frame, its column checked numeric before
// any pass (the pandas path's TypeError names a non-numeric column).
py::object dask_frame(const py::object& sample, py::object* column) {
    // The column key is handed back through `column`, because to_frame chooses it when the series
    // has no name.
    py::object frame = sample.attr("to_frame")();
    *column = frame.attr("columns")[py::int_(0)];
    py::list cols;
    cols.append(*column);
    vm::modattr("Velmora.Core.Dask_Bridge", "check_columns")(frame, cols, cols, py::str("PSI"));
    return frame;
}

// Needs e.edges and e.edges_list filled, with at least one edge. Both callers leave early when
// there are no bins; otherwise edges.size() - 1 below would wrap around to a huge count.
std::vector<int64_t> dask_counts(const py::object& sample, const Expected& e, const Options& o) {
    py::object column;
    py::object frame = dask_frame(sample, &column);
    // Integers stay as they are; floats are rounded as the pandas path rounds them.
    const bool is_float = std::string(py::str(sample.attr("dtype").attr("kind"))) == "f";
    py::object precision = (is_float && o.native_round) ? o.precision : py::object(py::none());
    py::object counts = vm::modattr("Velmora.Core.Dask_Bridge", "bin_counts")(
        frame, column, e.edges_list, py::arg("precision") = precision);
    // Rows per bin: the first column (the last row holds the rows of no bin).
    py::object rows = vm::np().attr("ascontiguousarray")(
        vm::np().attr("asarray")(counts)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)],
        py::arg("dtype") = "int64");
    auto c = vm::c_view_of<int64_t>(rows, "bin counts", "PSI");
    // The bin count comes from the edges and not from e.bins(), because dask_expected calls this
    // to fill e.counts, which is still empty then.
    const size_t k = e.edges.size() - 1;
    if (static_cast<size_t>(c.shape(0)) < k) throw std::logic_error("PSI: fewer bin counts than bins");
    // Only the first k rows are taken, which drops the final row of unbinned values. Four edges
    // give k = 3, so rows 0 to 2 of the four are kept.
    std::vector<int64_t> out(c.data(), c.data() + k);
    return out;
}

Expected dask_expected(const py::object& sample, const Options& o) {
    Expected e;
    e.name = sample.attr("name");
    py::object column;
    // Called for its column check alone; the frame and key are not used. It has to run before
    // quick_bin, which leaves out its own numeric check for dask samples.
    dask_frame(sample, &column);
    auto [binned, edges] = vm::unpack2(quick_bin(sample.attr("dropna")(), o.buckets, o));
    // The result then carries just the name: bins() is 0, counting returns empty vectors and
    // compute_psi reports NaN.
    if (py::len(edges) == 0) return e;  // no value: no bins
    e.edges_list = vm::builtin("list")(edges);
    auto ed = vm::c_view_of<double>(vm::np().attr("asarray")(edges, py::arg("dtype") = "float64"), "bin edges", "PSI");
    e.edges.assign(ed.data(), ed.data() + ed.shape(0));
    // The bins as the pandas path labels them: the categories of the lazy
    // bin column's (empty) meta, cut on the same edges.
    e.categories = bin_labels(vm::dask_meta(binned).attr("cat").attr("categories"));
    // Must follow the edge assignments above, since dask_counts reads both forms of the edges from
    // `e`.
    e.counts = dask_counts(sample, e, o);
    for (int64_t c : e.counts) e.total += c;
    return e;
}

}  // namespace

py::object column_of(const py::object& data, const py::object& name, const char* who) {
    if (is_dask(data)) {
        py::list cols;
        cols.append(name);
        vm::modattr("Velmora.Core.Dask_Bridge", "check_columns")(data, cols, py::tuple(), py::str(who));
        return data[name];
    }
    return vm::one_column(data, name, who);
}

namespace {

}  // namespace

py::object dask_first_values(const py::object& data, const py::object& column) {
    py::list cols;
    cols.append(column);
    py::object r = vm::modattr("Velmora.Core.Dask_Bridge", "map_reduce")(
        data[cols], vm::modattr("Velmora.Core.Dask_Bridge", "_psi_part_first_values"), py::make_tuple(column),
        vm::modattr("Velmora.Core.Dask_Bridge", "_psi_merge_first_values"), py::str("groups"));
    // No merged result means there were no values to report, so callers still get an array, of
    // length 0.
    if (r.is_none()) return vm::np().attr("array")(py::list(), py::arg("dtype") = "object");
    return r;
}

std::vector<std::vector<int64_t>> dask_count_by_group(const py::object& data, const py::object& value_col,
                                                      const py::object& group_col, const py::object& values,
                                                      const Expected& e, const Options& o,
                                                      const py::object& null_fill) {
    const size_t k = e.bins();
    const size_t n_slots = static_cast<size_t>(py::len(values));
    std::vector<std::vector<int64_t>> out(n_slots, std::vector<int64_t>(k, 0));
    // Without bins or slots there is nothing to count, so the zero table is returned before any
    // check or pass over the data.
    if (k == 0 || n_slots == 0) return out;
    py::list cols;
    cols.append(value_col);
    cols.append(group_col);
    vm::modattr("Velmora.Core.Dask_Bridge", "check_columns")(data, cols, py::make_tuple(value_col), py::str("PSI"));
    const bool is_float = std::string(py::str(data[value_col].attr("dtype").attr("kind"))) == "f";
    // The array constructor copies the edges, so the argument sent to the workers does not point
    // into `e`.
    py::array_t<double> edges(static_cast<py::ssize_t>(e.edges.size()), e.edges.data());
    py::object r = vm::modattr("Velmora.Core.Dask_Bridge", "map_reduce")(
        data[cols], vm::modattr("Velmora.Core.Dask_Bridge", "_psi_part_group_counts"),
        py::make_tuple(value_col, group_col, values, edges, py::bool_(is_float && o.native_round),
                       py::int_(o.decimals), null_fill),
        py::none(), py::str("PSI counts"));
    if (r.is_none()) return out;
    auto c = vm::c_view_of<int64_t>(r, "group counts", "PSI");
    // The result is read as one row-major block, slot after slot. With k = 3, bin 1 of slot 2 is
    // element 2 * 3 + 1 = 7.
    for (size_t s = 0; s < n_slots; ++s)
        for (size_t b = 0; b < k; ++b) out[s][b] = c.data()[s * k + b];
    return out;
}

Expected bin_expected(const py::object& sample, const Options& o) {
    if (is_dask(sample)) return dask_expected(sample, o);
    Expected e;
    e.name = sample.attr("name");
    // Missing values are removed before binning, so they influence neither the edges nor the
    // counts.
    py::object clean = sample.attr("dropna")();
    auto [binned, edges] = vm::unpack2(quick_bin(clean, o.buckets, o));
    if (py::len(edges) == 0) return e;  // no value: no bins
    e.edges_list = vm::builtin("list")(edges);
    auto ed = vm::c_view_of<double>(edges, "bin edges", "PSI");
    e.edges.assign(ed.data(), ed.data() + ed.shape(0));
    e.categories = bin_labels(binned.attr("cat").attr("categories"));
    const size_t k = py::len(e.categories);
    e.counts = count_codes(binned.attr("cat").attr("codes").attr("to_numpy")(), k);
    // The total covers only values that landed in a bin, so the expected shares add up to 1 before
    // flooring.
    for (int64_t c : e.counts) e.total += c;
    return e;
}

// The native count writes one slot per pair of neighbouring edges, as many
// as the binning makes bins (quick_binning keeps one category per pair,
// whatever the edges' size).
static void one_bin_per_edge_pair(const Expected& e) {
    // The output buffers are sized by bins() while the native loop writes edges.size() - 1 slots;
    // a mismatch would write past the end or shift counts between bins. Eleven edges must
    // therefore come with exactly ten bins.
    if (e.edges.size() != e.bins() + 1)
        throw std::logic_error("PSI: " + std::to_string(e.bins()) + " bins for " + std::to_string(e.edges.size()) +
                               " edges");
}

// Tries the cheapest road first: nothing for no bins, then the dask workers, then the native loop,
// and finally quick_binning on the stored edges. Each one returns a vector of e.bins() counts in
// bin order.
std::vector<int64_t> count_actual(const py::object& sample, const Expected& e, const Options& o) {
    const size_t k = e.bins();
    std::vector<int64_t> out(k, 0);
    if (k == 0) return out;
    if (is_dask(sample)) return dask_counts(sample, e, o);
    const Native how = native_kind(sample, o);
    if (how != Native::No) {
        one_bin_per_edge_pair(e);
        auto v = float64_values(sample);
        // A null slot pointer with one slot treats the whole column as a single group, so `out`
        // holds just k counts.
        vm::slot_bin_counts(v.data(), nullptr, static_cast<size_t>(v.shape(0)), 1, e.edges.data(), e.edges.size(),
                            how == Native::Round, o.decimals, out.data());
        return out;
    }
    // Other dtypes go through the binning service on the same edges.
    auto [binned, edges] = vm::unpack2(quick_bin(sample.attr("dropna")(), e.edges_list, o));
    (void)edges;
    return count_codes(binned.attr("cat").attr("codes").attr("to_numpy")(), k);
}

std::vector<std::vector<int64_t>> count_by_slot(const py::object& values, const std::vector<int64_t>& slots,
                                                int64_t n_slots, const Expected& e, const Options& o) {
    const size_t k = e.bins();
    std::vector<std::vector<int64_t>> out(static_cast<size_t>(n_slots), std::vector<int64_t>(k, 0));
    if (k == 0 || n_slots <= 0) return out;
    // The native loop is given slots.size() as its row count and reads values and slots side by
    // side, so a shorter column would be read past its end.
    if (static_cast<size_t>(py::len(values)) != slots.size())
        throw std::logic_error("count_by_slot: one slot per row expected");
    const Native how = native_kind(values, o);
    if (how != Native::No) {
        one_bin_per_edge_pair(e);
        auto v = float64_values(values);
        // The native loop fills one contiguous block, with slot s occupying elements s * k up to
        // (s + 1) * k; the loop below splits it into one vector per slot.
        std::vector<int64_t> flat(static_cast<size_t>(n_slots) * k, 0);
        vm::slot_bin_counts(v.data(), slots.data(), slots.size(), n_slots, e.edges.data(), e.edges.size(),
                            how == Native::Round, o.decimals, flat.data());
        for (int64_t s = 0; s < n_slots; ++s)
            std::copy(flat.begin() + s * k, flat.begin() + (s + 1) * k, out[static_cast<size_t>(s)].begin());
        return out;
    }
    py::array_t<int64_t> slot_arr(static_cast<py::ssize_t>(slots.size()));
    std::copy(slots.begin(), slots.end(), slot_arr.mutable_data());
    for (int64_t s = 0; s < n_slots; ++s) {
        // Rows marked -1 match no s, since s starts at 0, and so are left out of every slot.
        py::object mask = slot_arr.attr("__eq__")(py::int_(s));
        out[static_cast<size_t>(s)] = count_actual(values[mask], e, o);
    }
    return out;
}

// ---- the PSI -----------------------------------------------------------------

Psi compute_psi(const Expected& e, const std::vector<int64_t>& actual, const Options& o, const std::string& what) {
    Psi p;
    const size_t k = e.bins();
    // Shares are taken over the values that fell into a bin. Actual values outside the expected
    // edges are absent from the counts and so from this total too.
    int64_t atotal = 0;
    for (int64_t c : actual) atotal += c;
    p.e_pct.resize(k);
    p.a_pct.resize(k);
    p.comp.resize(k);
    // Shares of the counted values (0 / 0 is NaN for an empty side), floored
    // at `content` (a NaN floor floors nothing, as pandas' clip).
    const double floor = o.content;
    // NaN is passed through on purpose, so that an empty side stays recognisable instead of
    // turning into the floor. With content 1e-6, a bin holding 0 of 200 values gets 1e-6 and one
    // holding 50 keeps 0.25. Shares are not rescaled afterwards, so they may add up to slightly
    // more than 1.
    auto smooth = [&](double v) { return (std::isnan(floor) || std::isnan(v) || v >= floor) ? v : floor; };
    std::vector<double> ratio(k);
    for (size_t i = 0; i < k; ++i) {
        p.e_pct[i] = smooth(static_cast<double>(e.counts[i]) / static_cast<double>(e.total));
        p.a_pct[i] = smooth(static_cast<double>(actual[i]) / static_cast<double>(atotal));
        ratio[i] = p.a_pct[i] / p.e_pct[i];
    }
    py::object np = vm::np();
    auto logs = vm::c_view_of<double>(np.attr("log")(float_array(ratio)), "log ratios", "PSI",
                                      static_cast<py::ssize_t>(k));
    std::vector<double> summed(k);
    for (size_t i = 0; i < k; ++i) {
        // An expected share of 0.2 and an actual share of 0.3 give 0.1 * ln(1.5), about 0.0405. A
        // component cannot be negative for positive shares, since the difference and the logarithm
        // have the same sign.
        p.comp[i] = (p.a_pct[i] - p.e_pct[i]) * logs.data()[i];
        // With a floor of 0, a bin empty on both sides gives 0 / 0 and is skipped, but one empty
        // on a single side gives an infinite component that stays in the sum. p.comp keeps the NaN
        // for the detail table.
        summed[i] = std::isnan(p.comp[i]) ? 0.0 : p.comp[i];  // undefined components are skipped
    }
    // This test must come before the sum: with an empty side every component is NaN and was
    // replaced by 0, so the sum would be 0.0 and look like perfect stability. When both sides are
    // empty the warning names the expected one.
    if (k == 0 || e.total == 0 || atotal == 0) {
        const char* side = (k == 0 || e.total == 0) ? "expected" : "actual";
        warn("PSI of " + what + ": the " + side + " sample has no values, so the PSI is NaN");
        p.value = py::float_(std::numeric_limits<double>::quiet_NaN());
        return p;
    }
    // numpy's reduce adds in pairwise blocks, so a plain running loop could differ in the last
    // digits. The result is a numpy scalar, whereas the NaN branch above stores a Python float.
    p.value = np.attr("add").attr("reduce")(float_array(summed));
    return p;
}

namespace {
// detail_table and DetailRows::frame pick these names by position, so reordering them would put
// figures under the wrong headings in both tables.
const char* const kFigures[] = {"expected_count", "actual_count", "expected_percent", "actual_percent",
                                "psi_component"};
}

py::object detail_table(const Expected& e, const std::vector<int64_t>& actual, const Psi& p) {
    py::object pd = vm::pd();
    py::dict cols;
    cols[kFigures[0]] = int64_array(e.counts);
    cols[kFigures[1]] = int64_array(actual);
    cols[kFigures[2]] = float_array(p.e_pct);
    cols[kFigures[3]] = float_array(p.a_pct);
    cols[kFigures[4]] = float_array(p.comp);
    py::object index;
    if (e.bins() == 0) {
        // Without bins the categories were never set, so an empty index stands in for them and the
        // table has its five columns but no rows.
        index = pd.attr("RangeIndex")(0);
    } else {
        py::dict kw;
        kw["categories"] = e.categories;
        // Ordered categories make sorting and comparing the index follow the bins' numeric order.
        kw["ordered"] = true;
        kw["name"] = e.name;
        index = pd.attr("CategoricalIndex")(e.categories, **kw);
    }
    return pd.attr("DataFrame")(cols, py::arg("index") = index);
}

void DetailRows::add(const Expected& e, const std::vector<int64_t>& actual, const Psi& p,
                     const std::vector<py::object>& extra) {
    const size_t k = e.bins();
    if (k == 0) return;
    // The list is cached on `e`, which is why the field is mutable: many comparisons against one
    // expected sample then share the same bin objects instead of building them again.
    if (!e.bin_objects) e.bin_objects = vm::builtin("list")(e.categories);
    for (size_t i = 0; i < k; ++i) {
        bins_.push_back(e.bin_objects[py::int_(i)]);
        ec_.push_back(e.counts[i]);
        ac_.push_back(actual[i]);
        ep_.push_back(p.e_pct[i]);
        ap_.push_back(p.a_pct[i]);
        comp_.push_back(p.comp[i]);
        // All vectors grow by one element per bin, which keeps row i aligned across columns.
        // `extra` must hold at least one value per name, in the order of names_; each value is
        // repeated for all k bins.
        for (size_t j = 0; j < names_.size(); ++j) extra_[j].push_back(extra[j]);
    }
}

py::object DetailRows::frame() const {
    py::object pd = vm::pd();
    py::list columns;
    columns.append(py::str("bin"));
    for (const char* f : kFigures) columns.append(py::str(f));
    for (const auto& n : names_) columns.append(n);
    // With no rows the frame still carries every heading, so callers can select columns without a
    // special case.
    if (bins_.empty()) return pd.attr("DataFrame")(py::arg("columns") = columns);
    auto objects = [](const std::vector<py::object>& v) {
        py::list l(v.size());
        for (size_t i = 0; i < v.size(); ++i) l[i] = v[i];
        return vm::np().attr("array")(l, py::arg("dtype") = py::str("object"));
    };
    py::dict cols;
    cols["bin"] = objects(bins_);
    cols[kFigures[0]] = int64_array(ec_);
    cols[kFigures[1]] = int64_array(ac_);
    cols[kFigures[2]] = float_array(ep_);
    cols[kFigures[3]] = float_array(ap_);
    cols[kFigures[4]] = float_array(comp_);
    // Extra values are gathered as Python objects, then infer_objects restores a natural dtype
    // where it can: group keys 1, 2 become int64, while strings stay as they are.
    for (size_t j = 0; j < names_.size(); ++j) cols[names_[j]] = pd.attr("Series")(objects(extra_[j])).attr("infer_objects")();
    // The explicit column list fixes the order: bin, the five figures, then the extras.
    return pd.attr("DataFrame")(cols, py::arg("columns") = columns);
}

// ---- small helpers -------------------------------------------------------------

py::object psi_frame(const py::dict& psi) {
    // pandas needs an index to build a frame from scalar values, so a single row "psi" is made
    // with one column per key and then transposed. {"A": 0.1, "B": 0.3} ends as rows A and B.
    py::list idx;
    idx.append(py::str("psi"));
    return vm::pd().attr("DataFrame")(psi, py::arg("index") = idx).attr("T");
}

py::object with_details(const py::object& psi, const py::object& details) {
    py::dict d;
    d["psi"] = psi;
    d["details"] = details;
    return std::move(d);
}

std::string describe(const py::object& var, const py::object& group) {
    std::string s = "variable " + vm::py_repr(var);
    // Tests for an empty handle, the default argument, and not for Python's None, so a group whose
    // key is None is still named in the message.
    if (group) s += ", group " + vm::py_repr(group);
    return s;
}

py::object progress(const py::object& items, const char* desc) {
    py::object tqdm = self_attr("tqdm");
    // `desc` is left out when null, so the bar falls back to tqdm's own default.
    if (desc) return tqdm(items, py::arg("desc") = py::str(desc));
    return tqdm(items);
}

bool is_missing(py::handle v) { return vm::is_missing_scalar(v); }

}  // namespace drift_gauge
