// The few dask calls the entry points' cluster dispatch needs: whether an
// argument is a dask collection, its partitions as delayed tasks, a tree
// reduction of per-partition results and one compute on the scheduler the
// user has set up (the current distributed Client if there is one, else
// dask's default).  dask is imported only when a dask object is seen.
#pragma once
#include "common/vm.hpp"

namespace vm::dask_bridge {

// True for a dask collection (DataFrame, Series, Array).  Never imports
// dask: an object of a dask type implies dask is already loaded.
bool is_dask(py::handle obj);

// The partitions (blocks) of a dask Series / DataFrame / 1-d Array, each as
// a delayed object, in order.
py::list partitions(const py::object& collection);

// One delayed call per partition tuple: fn(parts_a[i], parts_b[i], *extra).
// The collections must have the same number of partitions (ValueError
// naming them otherwise).
py::list map_parts(const py::object& fn, const std::vector<py::object>& collections,
                   const std::vector<const char*>& names, const py::tuple& extra = py::tuple());

// combine(list_of_up_to_8_results) applied as a tree until one delayed
// result remains.
py::object tree_reduce(py::list parts, const py::object& combine);

// dask.compute(obj) on the active scheduler, with dask's progress bar when
// the default (local) scheduler runs it and TQDM_DISABLE is unset.
py::object compute(const py::object& obj);

}  // namespace vm::dask_bridge
