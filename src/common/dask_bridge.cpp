/*
 * Turns dask collections into delayed per-partition tasks, folds their results as a tree and runs
 * the graph. map_parts splits its inputs through partitions and yields one task per position; that
 * list can go to tree_reduce, and its single delayed result to compute. The first two only build
 * the graph, so errors raised inside fn or combine surface in compute.
 */
#include "common/dask_bridge.hpp"

namespace vm::dask_bridge {

using namespace pybind11::literals;

bool is_dask(py::handle obj) {
    py::dict modules = py::module_::import("sys").attr("modules");
    if (!modules.contains("dask")) return false;
    return py::module_::import("dask").attr("is_dask_collection")(obj).cast<bool>();
}

py::list partitions(const py::object& collection) {
    py::object d = collection.attr("to_delayed")();
    // A dask array gives an object array of blocks.
    if (py::hasattr(d, "ravel")) d = d.attr("ravel")().attr("tolist")();
    return py::list(d);
}

py::list map_parts(const py::object& fn, const std::vector<py::object>& collections,
                   const std::vector<const char*>& names, const py::tuple& extra) {
    std::vector<py::list> parts;
    for (const auto& c : collections) parts.push_back(partitions(c));
    // Tasks pair partitions by position, so unequal counts are refused before any task is built;
    // row counts inside the partitions aren't compared.
    for (size_t k = 1; k < parts.size(); ++k)
        if (py::len(parts[k]) != py::len(parts[0]))
            throw py::value_error(std::string(names[0]) + " and " + names[k] +
                                  " must be dask collections with the same partitions (" +
                                  std::to_string(py::len(parts[0])) + " and " + std::to_string(py::len(parts[k])) +
                                  " partitions)");
    // With pure set, dask derives task keys from the function and its arguments, so equal calls
    // share one task; fn must therefore be deterministic.
    py::object delayed = py::module_::import("dask").attr("delayed")(fn, "pure"_a = true);
    py::list out;
    const size_t n = py::len(parts[0]);
    for (size_t i = 0; i < n; ++i) {
        py::list args;
        for (const auto& p : parts) args.append(p[i]);
        for (py::handle e : extra) args.append(e);
        out.append(delayed(*py::tuple(args)));
    }
    return out;
}

py::object tree_reduce(py::list parts, const py::object& combine) {
    py::object delayed = py::module_::import("dask").attr("delayed")(combine, "pure"_a = true);
    constexpr size_t kSplit = 8;
    if (py::len(parts) == 0) throw py::value_error("a dask collection without partitions");
    if (py::len(parts) == 1) return delayed(parts);
    while (py::len(parts) > 1) {
        py::list next;
        const size_t n = py::len(parts);
        // Twenty parts become groups of 8, 8 and 4, then one group of 3. combine thus receives its
        // own results again, and with nine parts also a list of one.
        for (size_t i = 0; i < n; i += kSplit) {
            py::list group;
            for (size_t j = i; j < std::min(n, i + kSplit); ++j) group.append(parts[j]);
            next.append(delayed(group));
        }
        parts = next;
    }
    return parts[0];
}

py::object compute(const py::object& obj) {
    py::object dask = py::module_::import("dask");
    py::object os_env = py::module_::import("os").attr("environ");
    bool client = false;
    try {
        // get_client raises when no client is active, and the import raises when distributed is
        // absent; both leave client false.
        py::module_::import("distributed").attr("get_client")();
        client = true;
    } catch (py::error_already_set&) {
    }
    const bool quiet = vm::truth(os_env.attr("get")("TQDM_DISABLE", ""));
    if (client || quiet) return dask.attr("compute")(obj)[py::int_(0)];
    py::object bar = py::module_::import("dask.diagnostics").attr("ProgressBar")("minimum"_a = 2.0);
    bar.attr("__enter__")();
    py::object out;
    try {
        out = dask.attr("compute")(obj)[py::int_(0)];
    } catch (...) {
        py::error_scope keep;
        // Leaving the bar unregisters its dask callback, which would otherwise stay active for
        // later computations after a failure.
        bar.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    bar.attr("__exit__")(py::none(), py::none(), py::none());
    return out;
}

}  // namespace vm::dask_bridge
