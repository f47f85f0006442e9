// What an input is: whether an object is a dask collection, the distributed
// client the passes run on, the pandas path's column errors read from a
// frame's schema, categorical columns whose categories only the partitions
// know (made known in one pass), several collections taken from one joined
// selection so that their partitions agree, and the rows or columns a call
// reads many times (filtered per partition, held on the workers).
#include "Core/Dask_Bridge/dask_bridge.hpp"
#include "common/boundary.hpp"
#include "common/frame_columns.hpp"
#include "common/frame_ops.hpp"
#include "common/dask_dispatch.hpp"

#include <set>

namespace dask_bridge {

namespace {

bool dask_loaded() {
    py::dict mods = py::module_::import("sys").attr("modules");
    return mods.contains("dask.dataframe");
}

}  // namespace

bool is_dask_obj(py::handle obj) {
    if (!dask_loaded()) return false;
    py::object dd = py::module_::import("dask.dataframe");
    for (const char* t : {"DataFrame", "Series", "Index"}) {
        if (py::hasattr(dd, t) && PyObject_IsInstance(obj.ptr(), dd.attr(t).ptr()) == 1) return true;
    }
    PyErr_Clear();
    return false;
}

py::object client_or_none() {
    py::dict mods = py::module_::import("sys").attr("modules");
    if (!mods.contains("distributed")) return py::none();
    // An explicit scheduler setting (dask.config.set(scheduler=...)) wins,
    // as it does in dask.compute.
    py::object config = py::module_::import("dask").attr("config");
    py::object chosen = config.attr("get")("scheduler", py::none());
    if (!chosen.is_none() && !py::isinstance<py::str>(chosen)) return py::none();
    if (!chosen.is_none()) {
        const std::string s = vm::py_str(chosen);
        if (s != "dask.distributed" && s != "distributed") return py::none();
    }
    try {
        return py::module_::import("distributed").attr("default_client")();
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_ValueError)) return py::none();
        throw;
    }
}

namespace {

// ---- categories a dask frame does not know --------------------------------------------

// A categorical column read from Parquet, or made by astype("category") on a
// dask frame, has categories that only its partitions know: the frame's meta
// holds a placeholder, and each partition may hold other categories.  Those
// columns get, from one pass, the categories pandas' concatenation of the
// partitions gives them (each partition's categories in partition order, a new
// one where it first appears), so every step that reads the categories, groups
// by them or builds keys from the meta sees the pandas frame's.

// Each listed column's categories in one partition.
py::object part_categories(vm::Args& a) {
    py::list out;
    for (py::handle c : a[1]) out.append(a[0][c].attr("cat").attr("categories"));
    return std::move(out);
}

// Two consecutive parts' categories: the earlier part's first, then the new ones.
py::object union_categories(vm::Args& a) {
    py::list out;
    const size_t n = py::len(a[0]);
    for (size_t i = 0; i < n; ++i) out.append(a[0][py::int_(i)].attr("append")(a[1][py::int_(i)]).attr("unique")());
    return std::move(out);
}

bool unknown_categories(const py::object& frame, const py::object& col) {
    py::object dtype = frame[col].attr("dtype");
    // An in-memory category always knows its categories.
    if (!is_dask_obj(frame) || !py::isinstance(dtype, vm::pd().attr("CategoricalDtype"))) return false;
    return !vm::truth(frame[col].attr("cat").attr("known"));
}

py::object known_categories_impl(const py::object& frame, const py::object& columns) {
    if (!is_dask_obj(frame) || !py::hasattr(frame, "columns")) return frame;
    py::object have = frame.attr("columns");
    py::list todo;
    py::dict seen;
    for (py::handle c : columns) {
        if (seen.contains(c) || !vm::truth(have.attr("__contains__")(c))) continue;
        seen[c] = py::none();
        if (unknown_categories(frame, py::reinterpret_borrow<py::object>(c))) todo.append(c);
    }
    if (py::len(todo) == 0) return frame;
    py::object cats = run_map_reduce(frame[todo], self_attr("_part_categories"), py::make_tuple(todo),
                                     self_attr("_union_categories"), py::str("categories"));
    py::dict assign;
    for (size_t i = 0; i < py::len(todo); ++i) {
        py::object c = todo[i];
        py::object values = cats.is_none() ? py::object(py::list()) : py::object(cats[py::int_(i)]);
        assign[c] = frame[c].attr("cat").attr("set_categories")(values);
    }
    // assign takes keyword names: a column named by a non-string goes through __setitem__ on a copy.
    py::object out = frame.attr("copy")();
    for (auto item : assign) out.attr("__setitem__")(item.first, item.second);
    return out;
}

// ---- schema checks -----------------------------------------------------------------

// The first distinct values present in a partition's column, in row order
// (as many as a target refusal names, and one more to tell it there are more).
constexpr py::ssize_t kShownTargetValues = 4;

py::object first_values_part(vm::Args& a) {
    py::object present = a[0][a[1]].attr("dropna")();
    py::object values = vm::pd().attr("unique")(vm::np().attr("asarray")(present, py::arg("dtype") = "object"));
    return values[py::slice(0, kShownTargetValues, 1)].attr("tolist")();
}

py::object first_values_merge(vm::Args& a) {
    py::list both = a[0];
    for (py::handle v : py::list(a[1])) both.append(v);
    py::object values = vm::pd().attr("unique")(vm::np().attr("asarray")(both, py::arg("dtype") = "object"));
    return values[py::slice(0, kShownTargetValues, 1)].attr("tolist")();
}

// The dask frame with its listed pyarrow number and bool columns (all of
// them for None) read as the pandas path reads them (plain_dtype): floats
// as float64; integers and bools as their numpy dtype, or where the column
// misses a value as float64 and pyarrow bools, told by one count of those
// columns.  Lazy; the frame itself when nothing converts.
py::object plain_arrow_columns(const py::object& frame, const py::object& names) {
    py::object meta = vm::dask_meta(frame);
    py::object dtypes = meta.attr("dtypes");
    py::list cols = names.is_none() ? py::list(vm::builtin("list")(meta.attr("columns"))) : py::list(names);
    py::dict cast;
    py::list counted;
    for (py::handle n : cols) {
        if (!vm::truth(meta.attr("columns").attr("__contains__")(n)) || cast.contains(n) || counted.contains(n))
            continue;
        py::object d = dtypes[n];
        if (!py::isinstance(d, vm::pd().attr("ArrowDtype"))) continue;
        if (vm::plain_dtype_by_missing(d)) {
            counted.append(n);
        } else {
            py::object plain = vm::plain_dtype(d, false);
            if (!plain.is(d)) cast[n] = plain;
        }
    }
    if (!counted.empty()) {
        py::object stats = vm::import("Velmora.Core.Dask_Bridge").attr("column_stats")(frame, counted);
        for (py::handle n : counted) {
            py::object d = dtypes[n];
            py::object plain = vm::plain_dtype(d, py::cast<long long>(stats[n][py::int_(1)]) > 0);
            if (!plain.is(d)) cast[n] = plain;
        }
    }
    return py::len(cast) == 0 ? frame : frame.attr("astype")(cast);
}

// The kinds (object_values_kind) the partitions' object columns hold.
py::object object_kinds_part(vm::Args& a) {
    py::dict out;
    for (py::handle c : py::list(a[1])) {
        py::set kinds;
        kinds.add(py::str(vm::object_values_kind(vm::one_column(a[0], c, "object_kinds"))));
        out[c] = kinds;
    }
    return py::object(out);
}

py::object object_kinds_merge(vm::Args& a) {
    py::dict x = a[0], y = a[1];
    for (auto kv : y) x[kv.first] = py::set(x[kv.first]).attr("union")(kv.second);
    return py::object(x);
}

// The dtypes the partitions' targets are read as by the 0/1 target rule
// (numbers held as objects as the numeric column they hold); an empty
// partition reads nothing.
py::object target_readings_part(vm::Args& a) {
    py::dict out;
    for (py::handle c : py::list(a[1])) {
        py::set dtypes;
        py::object s = vm::one_column(a[0], c, "target_dtypes");
        if (py::len(s) > 0)
            dtypes.add(py::str(vm::require_binary_target(s, c, "", true).attr("dtype")));
        out[c] = dtypes;
    }
    return py::object(out);
}

// The dtype each listed 0/1 target column of a dask frame reads as in memory,
// the whole column at once (ints with a float or a missing value read as
// float64): one pass over those columns.  None for a column without rows.
py::dict target_dtypes(const py::object& frame, const py::list& names) {
    py::dict out;
    if (names.empty()) return out;
    py::object bridge = vm::import("Velmora.Core.Dask_Bridge");
    py::object seen = bridge.attr("map_reduce")(frame[names], bridge.attr("_target_readings_part"),
                                                py::make_tuple(names), bridge.attr("_object_kinds_merge"),
                                                py::str("target kinds"));
    for (py::handle n : names) {
        py::list dtypes = seen.is_none() ? py::list() : py::list(vm::builtin("sorted")(seen[n]));
        out[n] = dtypes.empty() ? py::object(py::none()) : vm::np().attr("result_type")(*dtypes);
    }
    return out;
}

// Whether a dask frame's object columns hold numbers (or bools) as the
// in-memory reading takes them: one pass over those columns, a few kinds per
// partition reaching the driver.
std::set<std::string> object_number_columns(const py::object& frame, const py::list& names) {
    std::set<std::string> out;
    if (names.empty()) return out;
    py::object bridge = vm::import("Velmora.Core.Dask_Bridge");
    py::dict kinds = bridge.attr("map_reduce")(frame[names], bridge.attr("_object_kinds_part"),
                                               py::make_tuple(names), bridge.attr("_object_kinds_merge"),
                                               py::str("column kinds"));
    for (py::handle n : names) {
        std::set<std::string> k;
        for (py::handle v : py::set(kinds[n]))
            if (!vm::py_str(v).empty()) k.insert(vm::py_str(v));
        if (k.size() == 1 && (k.count("numbers") || k.count("bools"))) out.insert(vm::py_repr(n));
    }
    return out;
}

// A partition with its listed object columns read as their float64 numbers.
py::object object_numbers_part(vm::Args& a) {
    py::object part = a[0].attr("copy")(py::arg("deep") = false);
    for (py::handle n : py::list(a[1]))
        vm::set_item(part, n, vm::object_numbers(vm::one_column(part, n, "object_numbers"), n).attr("astype")("float64"));
    return part;
}

void check_columns_impl(const py::object& frame, const py::object& columns, const py::object& numeric,
                        const py::object& who, const py::object& targets) {
    py::object cols = frame.attr("columns");
    const std::string what = who.is_none() ? std::string() : vm::py_str(who);
    auto check = [&](py::handle name, bool need_number) {
        if (!vm::truth(cols.attr("__contains__")(name))) {
            // pandas' own error for frame[name]
            PyErr_SetObject(PyExc_KeyError, name.ptr());
            throw py::error_already_set();
        }
        if (!need_number) return;
        py::object dtype = frame.attr("dtypes")[name];
        // A category is read by its values (a category of numbers as the
        // numbers), its categories learnt first where only the partitions
        // know them.
        if (unknown_categories(frame, py::reinterpret_borrow<py::object>(name))) {
            py::list one;
            one.append(name);
            dtype = known_categories_impl(frame, one)[name].attr("dtype");
        }
        if (!targets.is_none() && vm::truth(targets.attr("__contains__")(name))) {
            try {
                vm::require_numeric_column(dtype, name, what, true);
            } catch (py::type_error&) {
                // A target of text, dates or complex numbers: the in-memory
                // refusal of the values it holds, found in one small pass
                // (a few distinct values per partition reach the driver).
                py::object bridge = vm::import("Velmora.Core.Dask_Bridge");
                py::list one;
                one.append(name);
                py::object shown = bridge.attr("map_reduce")(
                    frame[one], bridge.attr("_first_values_part"), py::make_tuple(name),
                    bridge.attr("_first_values_merge"), py::str("target values"));
                py::list values = shown;
                // An object column is read value by value in memory: numbers
                // held as objects are a target there, text is not.
                if (dtype.equal(vm::np().attr("dtype")("O"))) {
                    py::list text;
                    for (py::handle v : values)
                        if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())) text.append(v);
                    if (text.empty()) throw;
                    values = text;
                }
                vm::refuse_target(vm::pd().attr("Series")(values, py::arg("dtype") = "object"),
                                  vm::py_str(targets[name]), what.c_str());
            }
            return;
        }
        vm::require_numeric_column(dtype, name, what, true);
    };
    for (py::handle c : columns) check(c, false);
    // Object columns are read by their values, as in memory: those holding
    // numbers pass, in one pass over them all.
    py::list objects;
    const py::object object_dtype = vm::np().attr("dtype")("O");
    for (py::handle c : numeric)
        if (vm::truth(cols.attr("__contains__")(c)) && py::object(frame.attr("dtypes")[c]).equal(object_dtype) &&
            !objects.contains(c))
            objects.append(c);
    const std::set<std::string> numbers = object_number_columns(frame, objects);
    for (py::handle c : numeric)
        if (!numbers.count(vm::py_repr(c))) check(c, true);
}


// ---- one selection of several collections ------------------------------------
//
// Two selections of one frame need not be read in the same partitions (dask
// fuses small files when a selection reads fewer columns), so collections
// handed on together (features and target of a training set) are joined into
// one collection, whose partitions hold the rows of all of them, and taken
// back from it: every piece is then cut where the others are.

py::object as_frame(const py::object& part) {
    if (py::isinstance(part, vm::pd().attr("Series"))) return part.attr("to_frame")();
    return part;
}

// The columns of two partitions side by side, labelled by position (the
// collections' names may clash), on the first's index.
py::object joined_part(vm::Args& a) {
    py::object left = as_frame(a[0]), right = as_frame(a[1]);
    const py::ssize_t nl = py::len(left.attr("columns")), nr = py::len(right.attr("columns"));
    if (py::len(left) != py::len(right))
        throw py::value_error(vm::py_str(a[2]) + ": the collections given together do not hold the same rows (" +
                              std::to_string(py::len(left)) + " rows against " + std::to_string(py::len(right)) +
                              " in one partition); select them from one frame");
    py::object range = vm::builtin("range");
    py::list pieces;
    pieces.append(left.attr("set_axis")(range(nl), py::arg("axis") = 1));
    pieces.append(right.attr("set_axis")(range(nl, nl + nr), py::arg("axis") = 1)
                      .attr("set_axis")(left.attr("index"), py::arg("axis") = 0));
    return vm::pd().attr("concat")(pieces, py::arg("axis") = 1);
}

// Columns start..stop of a joined partition under their own names (one
// Series when `series`).
py::object taken_part(vm::Args& a) {
    py::object cols = a[0].attr("iloc")[py::make_tuple(py::slice(std::nullopt, std::nullopt, std::nullopt),
                                                       py::slice(py::cast<py::ssize_t>(a[1]), py::cast<py::ssize_t>(a[2]), 1))];
    py::object named = cols.attr("set_axis")(a[3], py::arg("axis") = 1);
    if (!vm::truth(a[4])) return named;
    return named.attr("iloc")[py::make_tuple(py::slice(std::nullopt, std::nullopt, std::nullopt), 0)];
}

py::object one_selection(vm::Args& a) {
    py::list colls = vm::builtin("list")(a[0]);
    py::object dd = py::module_::import("dask.dataframe");
    py::object series_cls = dd.attr("Series"), frame_cls = dd.attr("DataFrame");
    for (py::handle c : colls)
        if (!py::isinstance(c, series_cls) && !py::isinstance(c, frame_cls)) return std::move(colls);
    if (py::len(colls) < 2) return std::move(colls);
    py::object join = self_attr("_joined_part"), take = self_attr("_taken_part");
    py::object joined = colls[0];
    for (size_t i = 1; i < colls.size(); ++i) {
        py::object meta = join(vm::dask_meta(joined), vm::dask_meta(colls[i]), a[1]);
        joined = joined.attr("map_partitions")(join, colls[i], a[1], py::arg("meta") = meta,
                                               py::arg("align_dataframes") = false);
    }
    // The joined partitions once, as the graph is read (the number a
    // collection reports before its graph is optimized need not be the
    // number it is read in); each collection is rebuilt from them, so its
    // partitions are these and it reports as many.
    py::list pieces = joined.attr("to_delayed")();
    py::object delayed_take = py::module_::import("dask").attr("delayed")(take, py::arg("pure") = true);
    py::object from_delayed = dd.attr("from_delayed");
    py::dict no_conversion;
    no_conversion["dataframe.convert-string"] = py::bool_(false);
    py::object config = py::module_::import("dask").attr("config").attr("set")(no_conversion);
    py::list out;
    py::ssize_t start = 0;
    config.attr("__enter__")();
    try {
        for (py::handle c : colls) {
            const bool series = py::isinstance(c, series_cls);
            py::list names;
            if (series) names.append(c.attr("name"));
            else names = vm::builtin("list")(c.attr("columns"));
            const py::ssize_t stop = start + static_cast<py::ssize_t>(names.size());
            py::list parts;
            for (py::handle p : pieces) parts.append(delayed_take(p, start, stop, names, series));
            py::object meta = take(vm::dask_meta(joined), start, stop, names, series);
            out.append(from_delayed(parts, py::arg("meta") = meta, py::arg("verify_meta") = false));
            start = stop;
        }
    } catch (...) {
        config.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    config.attr("__exit__")(py::none(), py::none(), py::none());
    return std::move(out);
}

}  // namespace

void register_inputs(py::module_& m) {
    vm::def(m, "is_dask", {vm::req("obj")},
            [](vm::Args& a) { return py::object(py::bool_(is_dask_obj(a[0]))); },
            "True when obj is a dask DataFrame, Series or Index.");
    vm::def(m, "current_client", {},
            [](vm::Args&) { return client_or_none(); },
            "The distributed.Client the passes run on, or None for dask's default scheduler.");
    vm::def(m, "check_columns",
            {vm::req("frame"), vm::req("columns"), vm::opt("numeric", py::tuple()), vm::opt("who", py::str("")),
             vm::kwonly("targets", py::none())},
            [](vm::Args& a) {
                check_columns_impl(a[0], a[1], a[2], a[3], a[4]);
                return py::object(py::none());
            },
            "Raise the pandas path's error for a missing or non-numeric column, from the schema alone; a "
            "column of `targets` ({column: its name in the error}) that holds no numbers is refused as a 0/1 "
            "target is in memory, naming its first values.");
    vm::def(m, "_first_values_part", {vm::req("part"), vm::req("column")}, first_values_part);
    vm::def(m, "_object_kinds_part", {vm::req("part"), vm::req("columns")}, object_kinds_part);
    vm::def(m, "_plain_columns", {vm::req("frame"), vm::opt("columns", py::none())},
            [](vm::Args& a) { return plain_arrow_columns(a[0], a[1]); },
            "The dask frame with its listed pyarrow number and bool columns (all for None) read as the pandas path "
            "reads them: floats as float64, integers and bools as their numpy dtype, or as float64 and pyarrow "
            "bools where the column misses a value (one count of those columns).  Lazy.");
    vm::def(m, "_object_kinds_merge", {vm::req("a"), vm::req("b")}, object_kinds_merge);
    vm::def(m, "_object_number_columns", {vm::req("frame"), vm::req("columns")},
            [](vm::Args& a) {
                py::list names = a[1], out;
                const std::set<std::string> held = object_number_columns(a[0], names);
                for (py::handle n : names)
                    if (held.count(vm::py_repr(n))) out.append(n);
                return py::object(out);
            },
            "The listed object columns of the dask frame that hold numbers (or bools) only, as the in-memory "
            "reading takes them: one pass over them, a few kinds per partition reaching the driver.");
    vm::def(m, "_object_numbers_part", {vm::req("part"), vm::req("columns")}, object_numbers_part);
    vm::def(m, "_target_readings_part", {vm::req("part"), vm::req("columns")}, target_readings_part);
    vm::def(m, "_target_dtypes", {vm::req("frame"), vm::req("columns")},
            [](vm::Args& a) { return py::object(target_dtypes(a[0], py::list(a[1]))); },
            "The numpy dtype each listed 0/1 target column of the dask frame reads as in memory, the whole "
            "column at once (None for a column without rows): one pass over those columns.");
    vm::def(m, "_first_values_merge", {vm::req("a"), vm::req("b")}, first_values_merge);
    vm::def(m, "_joined_part", {vm::req("left"), vm::req("right"), vm::req("who")}, joined_part);
    vm::def(m, "_taken_part",
            {vm::req("part"), vm::req("start"), vm::req("stop"), vm::req("names"), vm::req("series")}, taken_part);
    vm::def(m, "_one_selection", {vm::req("collections"), vm::req("who")}, one_selection,
            "The dask collections (frames and Series of the same rows) taken from one joined collection, so "
            "that their partitions agree; anything else is given back as it is.");
    vm::def(m, "_part_categories", {vm::req("part"), vm::req("columns")}, part_categories);
    vm::def(m, "_union_categories", {vm::req("a"), vm::req("b")}, union_categories);
    vm::def(m, "_group_values", {vm::req("part")}, [](vm::Args& a) { return vm::group_values(a[0]); });
    vm::def(m, "_readable_text", {vm::req("part")}, [](vm::Args& a) { return vm::readable_text(a[0]); });
    vm::def(m, "_wide_value_columns", {vm::req("part"), vm::req("names"), vm::req("who")},
            [](vm::Args& a) { return vm::wide_value_columns(a[0], a[1], vm::py_str(a[2]).c_str()); });
    vm::def(m, "_part_rows_where", {vm::req("part"), vm::req("keys")}, [](vm::Args& a) {
        py::object part = a[0];
        py::object mask;
        for (auto kv : py::dict(a[1])) {
            py::list one;
            one.append(kv.second);
            py::object m = vm::group_values(part[kv.first]).attr("isin")(one);
            mask = mask ? py::object(mask.attr("__and__")(m)) : m;
        }
        return mask ? py::object(part[mask]) : part;
    });
    // A lazy row filter (frame[frame[c].isin([v])]) is moved by dask's
    // optimizer below an earlier astype of the column, where it reads the
    // values before the conversion: a group made by astype("str") on pandas
    // 2.3 (missing values turned into the text '<NA>') then selected no row.
    // Filtered inside each partition, the rows are those the frame holds.
    vm::def(m, "_rows_where", {vm::req("frame"), vm::req("keys")}, [](vm::Args& a) {
        py::object frame = a[0];
        return py::object(frame.attr("map_partitions")(self_attr("_part_rows_where"), py::dict(a[1]),
                                                       py::arg("meta") = vm::dask_meta(frame)));
    }, "The rows of a dask frame whose columns hold the values of the {column: value} dict `keys`, each "
       "partition filtered by its own values (lazy).");
    vm::def(m, "held_columns", {vm::req("frame"), vm::req("columns")},
            [](vm::Args& a) {
                // Only with a distributed client: the workers hold the columns
                // (dask spills them to disk past its memory limit); dask's
                // local schedulers would hold them in this process.
                py::object sel = a[0][vm::builtin("list")(a[1])];
                py::object client = client_or_none();
                if (client.is_none()) return sel;
                // Two partitions per worker: each pass then schedules a few
                // tasks, not one per file (neighbouring partitions are joined,
                // so the rows keep their order and every merge its result).
                const py::ssize_t workers = py::len(client.attr("scheduler_info")()["workers"]);
                const py::ssize_t parts = std::max<py::ssize_t>(1, 2 * workers);
                if (sel.attr("npartitions").cast<py::ssize_t>() > parts)
                    sel = sel.attr("repartition")(py::arg("npartitions") = parts);
                return sel.attr("persist")();
            },
            "The frame's listed columns held in the workers' memory (persisted, two partitions per worker) when a "
            "distributed client is in use, so the passes of a call that reads them many times read them once and "
            "schedule few tasks; else the lazy selection. "
            "Released when the caller lets go of the result.");
    vm::def(m, "known_categories", {vm::req("frame"), vm::req("columns")},
            [](vm::Args& a) { return known_categories_impl(a[0], a[1]); },
            "The frame with each listed categorical column whose categories the frame does not know given the "
            "categories of its partitions (in partition order, as pandas concatenates them), from one pass; "
            "the frame itself when there is none.");
}

}  // namespace dask_bridge
