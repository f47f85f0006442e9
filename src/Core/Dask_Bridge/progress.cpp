// The progress bars of the passes: a tqdm bar over a local pass's tasks
// (dask's scheduler callbacks), and over the partition tasks of passes sent
// to a distributed client (their futures' done-callbacks).  TQDM_DISABLE=1
// turns them off.
#include "Core/Dask_Bridge/dask_bridge.hpp"

namespace dask_bridge {

namespace {

// Made once and kept for the life of the process (never released at exit,
// when the interpreter may already be gone).
PyObject* g_callback_class = nullptr;

}  // namespace

py::object callback_class() {
    if (g_callback_class) return py::reinterpret_borrow<py::object>(g_callback_class);
    py::module_ m = py::module_::import(kModule);
    py::dict ns;
    ns["_start_state"] = vm::method(m, "_TqdmCallback", "_start_state",
                                    {vm::req("self"), vm::req("dsk"), vm::req("state")}, [](vm::Args& a) {
                                        py::object self = a[0];
                                        const py::ssize_t total = py::len(a[1]);
                                        py::object tqdm = py::module_::import("tqdm").attr("tqdm");
                                        self.attr("bar") = tqdm(py::arg("total") = total,
                                                                py::arg("desc") = self.attr("desc"),
                                                                py::arg("leave") = false);
                                        return py::object(py::none());
                                    });
    ns["_posttask"] = vm::method(m, "_TqdmCallback", "_posttask",
                                 {vm::req("self"), vm::req("key"), vm::req("result"), vm::req("dsk"),
                                  vm::req("state"), vm::req("id")},
                                 [](vm::Args& a) {
                                     py::object self = a[0];
                                     if (py::hasattr(self, "bar")) self.attr("bar").attr("update")(1);
                                     return py::object(py::none());
                                 });
    ns["_finish"] = vm::method(m, "_TqdmCallback", "_finish",
                               {vm::req("self"), vm::req("dsk"), vm::req("state"), vm::req("errored")},
                               [](vm::Args& a) {
                                   py::object self = a[0];
                                   if (py::hasattr(self, "bar")) self.attr("bar").attr("close")();
                                   return py::object(py::none());
                               });
    py::object base = py::module_::import("dask.callbacks").attr("Callback");
    py::object cls = vm::make_class(m, "_TqdmCallback", py::make_tuple(base), ns);
    g_callback_class = cls.inc_ref().ptr();
    return cls;
}

// A bar over the partition tasks of the given sent passes (closed by its owner).
py::object task_bar(const std::vector<Submitted*>& passes, const py::object& desc) {
    py::object tqdm = py::module_::import("tqdm").attr("tqdm");
    py::ssize_t total = 0;
    for (const Submitted* s : passes) total += py::len(s->part_futures);
    py::object bar = tqdm(py::arg("total") = total, py::arg("desc") = desc, py::arg("leave") = false);
    py::object tick = py::module_::import("functools").attr("partial")(self_attr("_tick"), bar);
    for (const Submitted* s : passes)
        for (py::handle f : s->part_futures) f.attr("add_done_callback")(tick);
    return bar;
}

void register_progress(py::module_& m) {
    vm::def(m, "_tick", {vm::req("bar"), vm::req("future")}, [](vm::Args& a) {
        // A done partition moves the bar (a closed bar ignores it).
        a[0].attr("update")(1);
        return py::object(py::none());
    });
}

}  // namespace dask_bridge
