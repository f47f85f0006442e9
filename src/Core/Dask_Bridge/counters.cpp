// What the driver gathered: the tasks and bytes of each pass's result
// brought back, the passes and the largest result since reset_gathered(),
// and the driver's waits for passes (the round trips the tests count).
#include "Core/Dask_Bridge/dask_bridge.hpp"

namespace dask_bridge {

namespace {

long long g_last_tasks = 0;
long long g_last_bytes = 0;
long long g_most_bytes = 0;   // the largest pass result since reset_gathered()
long long g_passes = 0;       // passes since reset_gathered()
long long g_waits = 0;        // waits for passes since reset_gathered() (passes waited for together: one)

// Bytes of numpy arrays (and 8 per scalar) in a nested result.
long long result_bytes(py::handle r) {
    if (py::isinstance<py::array>(r)) return static_cast<long long>(py::reinterpret_borrow<py::array>(r).nbytes());
    if (py::isinstance<py::list>(r) || py::isinstance<py::tuple>(r)) {
        long long s = 0;
        for (py::handle x : r) s += result_bytes(x);
        return s;
    }
    if (py::isinstance<py::dict>(r)) {
        long long s = 0;
        for (auto kv : py::reinterpret_borrow<py::dict>(r)) s += result_bytes(kv.second);
        return s;
    }
    py::object pd = vm::pd();
    if (py::isinstance(r, pd.attr("DataFrame")))
        return py::cast<long long>(r.attr("memory_usage")(py::arg("deep") = true).attr("sum")());
    if (py::isinstance(r, pd.attr("Series")) || py::isinstance(r, pd.attr("Index")))
        return py::cast<long long>(r.attr("memory_usage")(py::arg("deep") = true));
    return 8;
}

}  // namespace

void count_pass(const Submitted& s, const py::object& result) {
    g_last_tasks = s.tasks;
    g_last_bytes = result_bytes(result);
    g_most_bytes = std::max(g_most_bytes, g_last_bytes);
    ++g_passes;
}

void count_wait() { ++g_waits; }

void register_counters(py::module_& m) {
    vm::def(m, "last_gathered", {},
            [](vm::Args&) {
                return py::object(py::make_tuple(g_last_tasks, g_last_bytes, g_passes, g_most_bytes));
            },
            "(partition tasks, bytes) of the last pass's result brought to the driver, then the passes and the "
            "largest result since reset_gathered().");
    vm::def(m, "round_trips", {}, [](vm::Args&) { return py::object(py::int_(g_waits)); },
            "The times the driver waited for passes since reset_gathered(): the passes of calls run by "
            "together() and waited for at once count once.");
    vm::def(m, "reset_gathered", {},
            [](vm::Args&) {
                g_passes = 0;
                g_waits = 0;
                g_most_bytes = 0;
                return py::object(py::none());
            },
            "Start counting the passes and their largest result anew.");
}

}  // namespace dask_bridge
