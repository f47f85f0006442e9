// Applying WOE to new data: numeric columns by a native bisection of the cut
// points, other columns by mapping each distinct value once.
#include "common/dask_dispatch.hpp"
#include "WOE/Stair_Fitter/stair_fitter.hpp"
#include "common/bin_stats.hpp"
#include "common/boundary.hpp"
#include "common/frame_ops.hpp"
#include "common/kernels.hpp"

namespace stair {

namespace {

const char* kApplyDoc = R"(把新数据的特征列映射为 WOE 列（列名 = 特征名 + suffix）。

Parameters
----------
data : pd.DataFrame
    待转换的数据
suffix : str, default "_woe"
    WOE 列名后缀
inplace : bool, default False
    True 时直接写入 data，否则写入其副本

Returns
-------
pd.DataFrame
)";

bool missing(py::handle v) { return vm::is_missing_scalar(v); }

// Lookup tables for one fitted feature, filled by build_maps and then read by map_column. A value
// is tested in a fixed order: missing, then special values (numeric features), then bins or
// categories; what matches nothing gets miss. When build_maps returns, nan_woe equals miss unless
// the special table had a "[Missing]" row.
struct FeatureMaps {
    double miss = 0.0;
    bool has_nan = false;
    double nan_woe = 0.0;
    py::dict sv;                        // special value -> woe (without "__nan__")
    // The float keys of sv again as plain doubles, so the block loop of map_column can compare
    // them without touching Python objects. Text keys stay in sv alone.
    std::vector<std::pair<double, double>> sv_num;   // numeric keys
    // numeric
    std::vector<double> edges;
    // For a numeric feature, bin_woe and bin_has hold edges.size() + 1 entries, indexed by
    // zero-based bin number. bin_has marks the bins the table lists; without it an unlisted bin
    // would yield the 0.0 it was filled with instead of miss.
    std::vector<double> bin_woe;
    std::vector<uint8_t> bin_has;
    bool categorical = false;
    // cat is keyed by the category value itself, cat_str by its text, which cat_rule tries second.
    py::dict cat, cat_str;

    // Rule for numeric features whose column is not of a numeric dtype, such as an object column.
    // The dict lookup matches by Python equality and hash, so an integer -999 finds the float key
    // -999.0.
    double numeric_rule(py::handle v) const {
        if (missing(v)) return has_nan ? nan_woe : miss;
        if (PyDict_Contains(sv.ptr(), v.ptr()) == 1) return py::float_(sv[v]).cast<double>();
        // PyDict_Contains returns -1 for an unhashable value, which fails the == 1 test above; the
        // pending Python error has to be raised here before any other call runs.
        if (PyErr_Occurred()) throw py::error_already_set();
        // Finds the number of cut points strictly below v, which is its bin number. With edges 10,
        // 20, 30 and v = 20: mid 1 gives 20 < 20, false, so hi = 1; mid 0 gives 10 < 20, so lo =
        // 1. A value equal to a cut point therefore falls in the bin below it.
        size_t lo = 0, hi = edges.size();
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            // The comparison goes through Python, so any object that can be ordered against a
            // float works, and one that cannot, such as a string, raises its TypeError.
            int r = PyObject_RichCompareBool(py::float_(edges[mid]).ptr(), v.ptr(), Py_LT);
            if (r < 0) throw py::error_already_set();
            if (r) lo = mid + 1;
            else hi = mid;
        }
        return lookup_bin(edges.empty() ? 0 : lo);
    }
    double lookup_bin(size_t b) const { return (b < bin_has.size() && bin_has[b]) ? bin_woe[b] : miss; }
    double numeric_value(double x) const {
        if (std::isnan(x)) return has_nan ? nan_woe : miss;
        for (const auto& kv : sv_num)
            if (kv.first == x) return kv.second;
        if (edges.empty()) return lookup_bin(0);
        return lookup_bin(static_cast<size_t>(std::lower_bound(edges.begin(), edges.end(), x) - edges.begin()));
    }
    // Tries the value itself first and its text second, so a number 1 in the data still finds a
    // category fitted as "1". A category seen in neither dict gets miss.
    double cat_rule(py::handle v) const {
        if (missing(v)) return nan_woe;
        if (PyDict_Contains(cat.ptr(), v.ptr()) == 1) return py::float_(cat[v]).cast<double>();
        if (PyErr_Occurred()) throw py::error_already_set();
        py::str s = PyUnicode_Check(v.ptr()) ? py::reinterpret_borrow<py::str>(v) : py::str(v);
        if (cat_str.contains(s)) return py::float_(cat_str[s]).cast<double>();
        return miss;
    }
    double rule(py::handle v) const { return categorical ? cat_rule(v) : numeric_rule(v); }
};

double to_d(py::handle v) { return vm::builtin("float")(v).cast<double>(); }

// Turns one feature's fit result into a FeatureMaps. Special values are read first because they
// apply to both kinds of feature; then the numeric branch fills the bins and returns, and the rest
// handles categories. A feature's own missing_woe takes precedence over the binner's.
FeatureMaps build_maps(const py::object& self, const py::dict& vr) {
    FeatureMaps f;
    f.miss = to_d(vr.contains("missing_woe") ? py::object(vr["missing_woe"]) : py::object(self.attr("missing_woe")));
    py::object svt = vr.attr("get")("sv_table");
    if (svt.is_none()) svt = empty_frame();
    py::object re_match = py::module_::import("re").attr("match");
    if (py::len(svt) > 0 && svt.attr("columns").contains("bin_label")) {
        py::list labels = svt["bin_label"].attr("tolist")();
        py::list woes = svt["woe"].attr("tolist")();
        for (size_t i = 0; i < py::len(labels); ++i) {
            py::object lab = labels[i];
            double w = to_d(woes[i]);
            if (vm::truth(lab.attr("__eq__")("[Missing]"))) {
                f.has_nan = true;
                f.nan_woe = w;
                continue;
            }
            // Special values are recovered from their label text: "[sv=-999]" gives the text
            // "-999". Labels of another form are passed over.
            py::object m = re_match(R"(\[sv=(.*)\]$)", lab);
            if (m.is_none()) continue;
            py::object text = m.attr("group")(1);
            py::object key;
            // Text that reads as a number becomes a float key, so "-999" can match numeric data;
            // "abc" raises ValueError and stays a text key. Other errors are passed on.
            try {
                key = vm::builtin("float")(text);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_ValueError)) throw;
                key = text;
            }
            f.sv[key] = w;
        }
    }
    for (auto it : f.sv)
        if (PyFloat_Check(it.first.ptr())) f.sv_num.emplace_back(to_d(it.first), to_d(it.second));
    f.categorical = vm::truth(vr.attr("get")("is_categorical"));
    py::object wt = vr["woe_table"];
    if (!f.categorical) {
        for (py::handle e : vr["edges"]) f.edges.push_back(to_d(e));
        // Three cut points make four bins, numbered 0 to 3.
        const size_t k = f.edges.size() + 1;
        f.bin_woe.assign(k, 0.0);
        f.bin_has.assign(k, 0);
        py::list bins = wt["bin"].attr("tolist")();
        py::list woes = wt["woe"].attr("tolist")();
        py::dict extra;   // bin numbers outside the intervals (never reached)
        for (size_t i = 0; i < py::len(bins); ++i) {
            py::object b = bins[i];
            double w = to_d(woes[i]);
            if (PyLong_Check(b.ptr()) || PyFloat_Check(b.ptr())) {
                double bd = to_d(b);
                // Accepts whole numbers inside the bin range before the cast to size_t, since a
                // negative, fractional or NaN number could not serve as an index.
                if (bd >= 0 && bd < static_cast<double>(k) && bd == std::floor(bd)) {
                    f.bin_woe[static_cast<size_t>(bd)] = w;
                    f.bin_has[static_cast<size_t>(bd)] = 1;
                }
            }
        }
        if (!f.has_nan) f.nan_woe = f.miss;
        return f;
    }
    py::object cols = wt.attr("columns");
    const bool has_members = cols.contains("cat_members");
    const bool has_value = cols.contains("cat_value");
    const bool has_label = cols.contains("bin_label");
    py::list woes = wt["woe"].attr("tolist")();
    const size_t n = py::len(woes);
    py::list members = has_members ? py::list(wt["cat_members"].attr("tolist")()) : py::list();
    py::list values = has_value ? py::list(wt["cat_value"].attr("tolist")()) : py::list();
    py::list labels = has_label ? py::list(wt["bin_label"].attr("tolist")()) : py::list();
    for (size_t i = 0; i < n; ++i) {
        py::float_ w(to_d(woes[i]));
        py::list mem;
        // A row may stand for several merged categories: its member list is used when there is
        // one, otherwise its single value. A row with neither can still be found through its
        // label.
        if (has_members && vm::is_list_or_tuple(members[i])) {
            for (py::handle x : members[i]) mem.append(x);
        } else if (has_value && !missing(values[i])) {
            mem.append(values[i]);
        }
        for (py::handle x : mem) {
            if (missing(x)) continue;
            f.cat[x] = w;
            f.cat_str[py::str(x)] = w;
        }
        // Label texts are added only where the text is still free, so they do not displace a
        // member entered so far. A member of a later row does overwrite, as its assignment above
        // is unconditional.
        if (has_label) {
            py::str lab = py::str(labels[i]);
            if (!f.cat_str.contains(lab)) f.cat_str[lab] = w;
            // Each member's own text, as it stands in a joined label ("001 | 002").
            for (py::handle piece : lab.attr("split")(kCateSep))
                if (!f.cat_str.contains(piece)) f.cat_str[piece] = w;
        }
    }
    f.nan_woe = f.has_nan ? f.nan_woe : f.miss;
    return f;
}

// Boolean, signed, unsigned and float dtypes qualify. Others, object and category among them, take
// the distinct-value path of map_column.
bool numeric_dtype(const py::object& s) {
    const std::string kind = vm::py_str(s.attr("dtype").attr("kind"));
    return kind == "b" || kind == "i" || kind == "u" || kind == "f";
}

// Returns one WOE per row of col, in row order. Both paths follow the same lookup order, so a
// column held as floats and the same numbers held as objects get the same WOE.
py::array_t<double> map_column(const FeatureMaps& f, const py::object& col) {
    py::object pd = vm::pd();
    const size_t n = py::len(col);
    py::array_t<double> out(static_cast<py::ssize_t>(n));
    double* o = out.mutable_data();
    if (!f.categorical && numeric_dtype(col)) {
        // Bisection of the cut points done branch-free a block at a time: the
        // count of cut points below the value, as bisect_left gives it.
        FloatView xv = float_view(col);
        const double* x = xv.p;
        int32_t buf[kBlock];
        const size_t k = f.edges.size();
        vm::InterruptCheck ic(1u << 6);
        for (size_t s = 0; s < n; s += kBlock) {
            ic.tick();
            const size_t m = std::min(kBlock, n - s);
            // With no cut points there is a single bin, so the codes are all 0.
            if (k) block_codes(x + s, m, f.edges.data(), k, buf);
            else std::fill(buf, buf + m, 0);
            for (size_t i = 0; i < m; ++i) {
                const double v = x[s + i];
                if (std::isnan(v)) {
                    o[s + i] = f.has_nan ? f.nan_woe : f.miss;
                    continue;
                }
                // Special values are checked before the bin code is used, because a value such as
                // -999 also has a code in the ordinary bins.
                bool hit = false;
                for (const auto& kv : f.sv_num)
                    if (kv.first == v) {
                        o[s + i] = kv.second;
                        hit = true;
                        break;
                    }
                if (hit) continue;
                // -inf lies in the first bin and +inf in the last, as the fit counted them.
                o[s + i] = f.lookup_bin(static_cast<size_t>(buf[i]));
            }
        }
        return out;
    }
    // Every distinct value is looked up once.
    py::object codes_obj, uniques;
    const std::string dtype = vm::py_str(col.attr("dtype"));
    // A category column already carries integer codes and its list of categories, so factorize is
    // not needed. In both cases a missing row has code -1.
    if (dtype == "category") {
        codes_obj = col.attr("cat").attr("codes").attr("to_numpy")();
        uniques = col.attr("cat").attr("categories");
    } else {
        py::object fz = pd.attr("factorize")(col);
        codes_obj = fz[py::int_(0)];
        uniques = fz[py::int_(1)];
    }
    py::list u = vm::builtin("list")(uniques);
    std::vector<double> uw;
    // Each distinct value goes through the Python-level rule once, and the rows then just index uw
    // by code. The negative code of missing rows has no entry there, hence the separate na.
    for (py::handle v : u) uw.push_back(f.rule(v));
    const double na = f.rule(py::none());
    auto codes = vm::c_view_of<int64_t>(codes_obj, "codes", "apply_woe", static_cast<py::ssize_t>(n));
    const int64_t* c = codes.data();
    for (size_t i = 0; i < n; ++i) o[i] = (c[i] < 0) ? na : uw[c[i]];
    return out;
}

py::object apply_to(const py::object& self, const py::object& data, const py::str& suffix, bool inplace,
                    bool quiet, bool partition = false);

// A dask frame: the WOE columns are added lazily, partition by partition,
// by the pandas path (the binner travels to the workers pickled); the
// features the frame lacks are reported once, here.
py::object apply_dask(const py::object& self, const py::object& data, const py::str& suffix) {
    py::dict results = self.attr("_results");
    py::object cols = data.attr("columns");
    for (auto it : results) {
        py::object feat = py::reinterpret_borrow<py::object>(it.first);
        if (!vm::truth(cols.attr("__contains__")(feat)))
            log("  [WARN] '" + vm::py_str(feat) + "' 不在 data 中，跳过");
    }
    py::object part_fn = self_attr("_apply_woe_part");
    // Running the partition function on the meta frame gives dask the result's columns and dtypes
    // without computing data. Partitions and meta run quietly, so the warnings above are not
    // repeated.
    py::object meta = part_fn(vm::dask_meta(data), self, suffix);
    return data.attr("map_partitions")(part_fn, vm::shared_arg(self), suffix, py::arg("meta") = meta);
}

py::object apply_woe(vm::Args& a) {
    py::object self = a[0], data = a[1];
    check_fitted(self);
    py::str suffix = vm::arg_str(a[2], "suffix");
    const bool inplace = vm::truth(a[3]);
    if (vm::is_dask(data)) return apply_dask(self, data, suffix);
    return apply_to(self, data, suffix, inplace, false);
}

// A dask partition's result shares the partition's own columns (a shallow
// copy, as dask's assign makes): the WOE columns are new arrays, and a
// replaced column is a new array too, so the partition itself is left as it was.
py::object apply_to(const py::object& self, const py::object& data, const py::str& suffix, bool inplace,
                    bool quiet, bool partition) {
    py::object work = inplace ? data
                      : partition ? data.attr("copy")(py::arg("deep") = false)
                                  : data.attr("copy")();
    py::dict results = self.attr("_results");
    // The WOE columns are written once every feature is mapped, so a feature
    // that fails leaves the caller's frame (inplace=True) as it was.  A later
    // feature named like an earlier WOE column reads that column's new values.
    std::vector<std::pair<py::object, py::array_t<double>>> written;
    // Searches backwards so the latest column of that name wins. With suffix "_woe" and features
    // "x" then "x_woe", the second one reads the WOE values just computed for "x", as if they had
    // been written already.
    auto pending = [&](const py::object& name) -> const py::array_t<double>* {
        for (auto it = written.rbegin(); it != written.rend(); ++it)
            if (it->first.equal(name)) return &it->second;
        return nullptr;
    };
    for (auto it : results) {
        py::object feat = py::reinterpret_borrow<py::object>(it.first);
        py::dict vr = py::reinterpret_borrow<py::dict>(it.second);
        const py::array_t<double>* earlier = pending(feat);
        if (!earlier && !work.attr("columns").contains(feat)) {
            if (!quiet) log("  [WARN] '" + vm::py_str(feat) + "' 不在 data 中，跳过");
            continue;
        }
        py::object name = feat.attr("__add__")(suffix);
        // Calling __add__ directly returns NotImplemented where Python's + operator would raise,
        // for example for an integer feature name, so the usual TypeError is raised by hand.
        if (name.ptr() == Py_NotImplemented) {
            PyErr_Format(PyExc_TypeError, "unsupported operand type(s) for +: '%s' and 'str'",
                         Py_TYPE(feat.ptr())->tp_name);
            throw py::error_already_set();
        }
        // A pending column is wrapped with the frame's index and without copying its array;
        // otherwise the column is read from the frame.
        py::object col = earlier ? vm::pd().attr("Series")(*earlier, py::arg("index") = work.attr("index"),
                                                           py::arg("copy") = false)
                                 : vm::one_column(work, feat, "apply_woe");
        FeatureMaps f = build_maps(self, vr);
        written.emplace_back(name, map_column(f, col));
    }
    if (partition) {
        // A partition's new frame shares its columns and the WOE arrays (a
        // column set on a frame is a copy).
        std::vector<std::pair<py::object, py::object>> cols;
        for (const auto& [name, out] : written) cols.emplace_back(name, out);
        // None means no joined frame was made; the columns are then set one by one on the shallow
        // copy below.
        py::object joined = vm::with_columns(data, cols);
        if (!joined.is_none()) return joined;
    }
    py::object index = work.attr("index");
    for (const auto& [name, out] : written) vm::set_column(work, name, out, index);
    return work;
}

}  // namespace

void register_apply(py::module_& m, py::dict& ns) {
    // One partition of a dask frame (module level: pickled by reference).
    vm::def(m, "_apply_woe_part", {vm::req("part"), vm::req("binner"), vm::req("suffix")}, [](vm::Args& a) {
        // The partition comes first in the Python signature because map_partitions passes it
        // first, while apply_to takes the binner first.
        return apply_to(a[1], a[0], py::str(a[2]), false, true, true);
    });
    using vm::opt;
    using vm::req;
    auto ann = [](vm::Param p, py::object a) {
        p.annotation = std::move(a);
        return p;
    };
    ns["apply_woe"] = meth(m, "apply_woe",
                           {req("self"), req("data"), ann(opt("suffix", py::str("_woe")), vm::builtin("str")),
                            ann(opt("inplace", py::bool_(false)), vm::builtin("bool"))},
                           apply_woe, kApplyDoc);
}

}  // namespace stair
