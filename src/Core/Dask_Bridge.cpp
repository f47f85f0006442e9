// Velmora.Core.Dask_Bridge: the one place Velmora talks to dask.
//
// The entry points that accept a dask DataFrame or Series dispatch here on
// the input type; everything statistical stays in the native kernels of
// src/common, run on each partition where the data lives.  A pass maps a
// kernel over the partitions and merges the partition results pairwise on
// the workers (integer counts add; sorted key counts merge); only the merged
// result, never a row, comes back to the driver.
//
// Internal API (for the other modules):
//   is_dask(obj)                 True for a dask DataFrame, Series or Index
//                                (dask is not imported for the answer).
//   current_client()             the distributed.Client in use, else None;
//                                never starts one.
//   check_columns(frame, columns, numeric=(), who="")
//                                the pandas path's errors (KeyError of a
//                                missing column, TypeError of a non-numeric
//                                one) from the frame's schema, before any pass.
//   map_reduce(frame, kernel, args=(), combine=None, desc="", *, part_args=None)
//                                kernel(partition, *args) on every partition
//                                (a pandas frame; part_args[i], a tuple, is
//                                added for partition i), merged by combine(a, b)
//                                (pairwise, partition order kept)
//                                (default add_counts), on the current client
//                                or dask's default scheduler, with a tqdm bar
//                                (TQDM_DISABLE=1 turns it off).  The kernel and
//                                combine are pickled by reference: module
//                                functions of a Velmora module.
//   add_counts(a, b)             elementwise sum of integer arrays and ints in
//                                equal nested lists / tuples / dicts.
//   column_stats(frame, columns, precision=None, fillna=None, exclude=None)
//                                {column: (rows, missing, min, max)} of the
//                                column as the binning reads it (rounded as
//                                numpy.round, missing values filled, then the
//                                values in `exclude` made missing).
//   quantiles(frame, columns, pcts, precision=None, fillna=None, exclude=None)
//                                {column: float64 array} equal bit for bit to
//                                numpy.percentile of the column so read, the
//                                missing (and excluded) values dropped; None
//                                for a column with no value left.  With
//                                by=[grouping columns] and keys=(their Index or
//                                MultiIndex of groups): {column: [array or None
//                                per group of keys]}, in the same passes.
//   order_stats(frame, columns, ranks, precision=None, fillna=None, exclude=None)
//                                {column: float64 array}: the values at those
//                                0-based ranks of the column so read, sorted
//                                (-0.0 read as 0.0); None for an empty column.
//   bin_counts(frame, column, edges, target=None, right=True,
//              include_lowest=False, precision=None, fillna=None, exclude=None)
//                                int64 array (len(edges), 3): rows, target 1,
//                                target 0 per bin as pandas.cut cuts the column
//                                so read, the last row the rows of no bin.
//   code_counts(frame, column, categories, target=None)
//                                the same per category of an object /
//                                categorical column (last row: missing or other).
//   known_categories(frame, columns)
//                                the frame with its listed categorical columns
//                                of unknown categories made known (one pass).
//   _rows_where(frame, keys)     the rows whose columns hold the values of the
//                                {column: value} dict `keys` (isin of the one
//                                value: a missing value matches missing), each
//                                partition filtered by its own values (lazy).
//   held_columns(frame, columns)
//                                frame[columns] persisted on the workers of the
//                                distributed client (else the lazy selection).
//   compute(*collections, desc="")
//                                dask.compute on the scheduler above, with the bar.
//   together(calls, desc="passes")
//                                [call() for call in calls], their passes (map_reduce,
//                                compute) waited for together with a distributed
//                                client: one round trip per step of the longest
//                                chain of passes, not per call.
//   last_gathered()              (tasks, bytes) of the last pass's result on the
//                                driver, then (passes, largest bytes) since
//                                reset_gathered(): what the tests count.
//   round_trips()                the driver's waits for passes since
//                                reset_gathered() (passes waited for together: one).
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/bin_stats.hpp"
#include "common/binning_kernels.hpp"
#include "common/boundary.hpp"
#include "common/dask_dispatch.hpp"
#include "common/dask_parts.hpp"
#include "common/kernels.hpp"
#include "common/moment_kernels.hpp"
#include "common/vm.hpp"

namespace {

constexpr const char* kModule = "Velmora.Core.Dask_Bridge";

py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

long long g_last_tasks = 0;
long long g_last_bytes = 0;
long long g_most_bytes = 0;   // the largest pass result since reset_gathered()
long long g_passes = 0;       // passes since reset_gathered()
long long g_waits = 0;        // waits for passes since reset_gathered() (passes waited for together: one)

// ---- what an input is ---------------------------------------------------------

bool dask_loaded() {
    py::dict mods = py::module_::import("sys").attr("modules");
    return mods.contains("dask.dataframe");
}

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

// ---- the progress bar of a local pass ------------------------------------------

// Made once and kept for the life of the process (never released at exit,
// when the interpreter may already be gone).
PyObject* g_callback_class = nullptr;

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

// Merge pairwise until one is left: a tree of depth log2(parts).
std::vector<py::object> tree_merge(std::vector<py::object> items, const std::function<py::object(py::object, py::object)>& join) {
    while (items.size() > 1) {
        std::vector<py::object> next;
        for (size_t i = 0; i + 1 < items.size(); i += 2) next.push_back(join(items[i], items[i + 1]));
        if (items.size() % 2) next.push_back(items.back());
        items.swap(next);
    }
    return items;
}

// The exception being handled as an object (with its traceback).
py::object caught_exception(py::error_already_set& e) {
    py::object v = e.value();
    const py::handle tb = e.trace();
    if (tb && PyTraceBack_Check(tb.ptr()) && PyException_SetTraceback(v.ptr(), tb.ptr()) != 0) PyErr_Clear();
    return v;
}

[[noreturn]] void raise_object(const py::object& exc) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

// A pass: the delayed tasks of its partitions and of the merges down to one
// result (or the collections of a compute).  With a distributed client the
// whole graph goes to the scheduler in one message (send), several passes'
// graphs in one message when they are waited for together.
struct Submitted {
    py::object client;    // the client, or None
    py::object root;      // the merged result's delayed; None: no partition
    py::list parts;       // the partitions' delayed tasks
    py::tuple colls;      // compute: the collections
    bool gather = false;  // a compute: its result is the tuple of the collections'
    long long tasks = 0;
    py::object desc;
    // once sent (client only): the futures of root / colls, and of the parts (for the bar)
    py::object root_future;
    py::list futures, part_futures;
    py::object send_error;   // the error sending its graph raised, raised when it is waited for
};

Submitted submit_map_reduce(const py::object& frame, const py::object& kernel, const py::tuple& args,
                            py::object combine, const py::object& desc, const py::object& part_args,
                            const py::object& finish, const py::tuple& finish_args) {
    if (combine.is_none()) combine = self_attr("add_counts");
    py::object delayed = py::module_::import("dask").attr("delayed");
    py::list parts = frame.attr("to_delayed")();
    if (!part_args.is_none() && static_cast<size_t>(py::len(part_args)) != parts.size())
        throw py::value_error("map_reduce: part_args holds " + std::to_string(py::len(part_args)) +
                              " entries for " + std::to_string(parts.size()) + " partitions");
    // The arguments of partition i: args, then part_args[i] when given.
    auto args_of = [&](size_t i) -> py::tuple {
        if (part_args.is_none()) return args;
        return py::tuple(args + py::tuple(part_args[py::int_(i)]));
    };
    Submitted s;
    s.client = client_or_none();
    s.root = s.root_future = s.send_error = py::none();
    s.desc = desc;
    s.tasks = static_cast<long long>(parts.size());
    // Partition results stay on the workers and are merged there, up to
    // kFanIn neighbours in one task (pairwise inside it, partition order
    // kept): a few hops from the partitions to the root, each a round trip
    // between the workers and the scheduler.  Only the root comes back.
    py::object dkernel = delayed(kernel, py::arg("pure") = true);
    py::object dmerge = delayed(self_attr("_merge_many"), py::arg("pure") = true);
    std::vector<py::object> items;
    for (size_t i = 0; i < parts.size(); ++i) {
        items.push_back(dkernel(parts[i], *args_of(i)));
        s.parts.append(items.back());
    }
    if (!items.empty()) {
        constexpr size_t kFanIn = 8;
        while (items.size() > 1) {
            std::vector<py::object> next;
            for (size_t i = 0; i < items.size(); i += kFanIn) {
                const size_t end = std::min(items.size(), i + kFanIn);
                if (end - i == 1) {
                    next.push_back(items[i]);
                    continue;
                }
                py::list group;
                group.append(combine);
                for (size_t k = i; k < end; ++k) group.append(items[k]);
                next.push_back(dmerge(*group));
            }
            items.swap(next);
        }
        s.root = items[0];
        if (!finish.is_none()) s.root = delayed(finish, py::arg("pure") = true)(s.root, *finish_args);
    }
    return s;
}

Submitted submit_compute(const py::tuple& colls, const py::object& desc) {
    Submitted s;
    s.client = client_or_none();
    s.root = s.root_future = s.send_error = py::none();
    s.desc = desc;
    s.gather = true;
    s.colls = colls;
    return s;
}

// The passes' graphs to the scheduler, in one message (a client's passes only).
void send_together(const std::vector<Submitted*>& passes) {
    py::list all;
    py::object client = py::none();
    for (Submitted* s : passes) {
        if (s->client.is_none()) continue;
        client = s->client;
        if (s->gather) {
            for (py::handle c : s->colls) all.append(c);
        } else if (!s->root.is_none()) {
            all.append(s->root);
            for (py::handle p : s->parts) all.append(p);
        }
    }
    if (py::len(all) == 0) return;
    py::list futs = client.attr("compute")(all);
    size_t at = 0;
    for (Submitted* s : passes) {
        if (s->client.is_none()) continue;
        if (s->gather) {
            for (size_t k = 0; k < py::len(s->colls); ++k) s->futures.append(futs[at++]);
        } else if (!s->root.is_none()) {
            s->root_future = futs[at++];
            for (size_t k = 0; k < py::len(s->parts); ++k) s->part_futures.append(futs[at++]);
        }
    }
}

void send(const std::vector<Submitted*>& passes) {
    if (passes.size() < 2) return send_together(passes);
    try {
        send_together(passes);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt)) throw;
        // A graph the scheduler would not take: each pass alone, so the
        // error is its own pass's (raised when that pass is waited for).
        for (Submitted* s : passes) {
            s->root_future = py::none();
            s->futures = py::list();
            s->part_futures = py::list();
            try {
                send_together({s});
            } catch (py::error_already_set& one) {
                if (one.matches(PyExc_KeyboardInterrupt)) throw;
                s->send_error = caught_exception(one);
            }
        }
    }
}

void count_pass(const Submitted& s, const py::object& result) {
    g_last_tasks = s.tasks;
    g_last_bytes = result_bytes(result);
    g_most_bytes = std::max(g_most_bytes, g_last_bytes);
    ++g_passes;
}

// Whether the local scheduler in force is dask's process pool without a
// pool of the caller's (dask.config.set(scheduler="processes")): dask then
// starts a pool of fresh interpreters for each compute and shuts it down
// after it, over a second per pass, so a call of many small passes (an
// evaluation per group) took minutes where threads take seconds.  Such
// passes run on the threaded scheduler instead (their per-partition
// kernels are native): the same results, without the pools.
bool spawns_a_pool_per_pass() {
    py::object get = py::module_::import("dask.base").attr("get_scheduler")();
    if (get.is_none()) return false;
    py::object mp = py::module_::import("dask.multiprocessing").attr("get");
    if (!get.is(mp)) return false;
    return py::module_::import("dask").attr("config").attr("get")("pool", py::none()).is_none();
}

// The result of a pass (sent first when it has a client); none of the
// bookkeeping (see count_pass).
py::object outcome_of(const Submitted& s) {
    if (!s.send_error.is_none()) raise_object(s.send_error);
    if (!s.client.is_none()) {
        if (s.gather) return py::tuple(s.client.attr("gather")(s.futures));
        if (s.root.is_none()) return py::none();
        return s.root_future.attr("result")();
    }
    if (!s.gather && s.root.is_none()) return py::none();
    py::object dask = py::module_::import("dask");
    py::dict options;
    if (spawns_a_pool_per_pass()) options["scheduler"] = py::str("threads");
    py::object cb = callback_class()();
    cb.attr("desc") = s.desc;
    cb.attr("__enter__")();
    py::object r;
    try {
        r = s.gather ? py::object(dask.attr("compute")(*s.colls, **options))
                     : py::object(dask.attr("compute")(s.root, **options)[py::int_(0)]);
    } catch (...) {
        cb.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    cb.attr("__exit__")(py::none(), py::none(), py::none());
    return r;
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

// Whether an error is a Ctrl-C: a KeyboardInterrupt, or an error raised
// while one was being handled (a lock that a Ctrl-C left half released
// raises "release unlocked lock" with the interrupt as its context).
bool is_interrupt(const py::object& exc) {
    py::object e = exc;
    for (int depth = 0; depth < 64 && !e.is_none(); ++depth) {
        if (PyErr_GivenExceptionMatches(e.ptr(), PyExc_KeyboardInterrupt)) return true;
        PyObject* ctx = PyException_GetContext(e.ptr());
        if (!ctx) return false;
        e = py::reinterpret_steal<py::object>(ctx);
    }
    return false;
}

bool is_interrupt(py::error_already_set& e) {
    return e.matches(PyExc_KeyboardInterrupt) || is_interrupt(e.value());
}

// Raises the interrupt that `exc` stands for: a KeyboardInterrupt as it is,
// any other error as a KeyboardInterrupt with that error as its context.
[[noreturn]] void raise_interrupt(const py::object& exc) {
    if (PyErr_GivenExceptionMatches(exc.ptr(), PyExc_KeyboardInterrupt)) raise_object(exc);
    py::object ki = py::reinterpret_borrow<py::object>(PyExc_KeyboardInterrupt)();
    PyException_SetContext(ki.ptr(), exc.inc_ref().ptr());
    raise_object(ki);
}

// A flag that one thread sets (no Python code, so nothing can interrupt it)
// and the driver waits for with the GIL let go, looking for signals between
// short waits.  A threading.Event would not do on the driver: an interrupt
// landing while Event.wait() takes its lock back leaves the lock released
// twice ("release unlocked lock"), or held, and the thread that sets it then
// blocks for ever.
struct NativeFlag {
    std::mutex m;
    std::condition_variable cv;
    bool on = false;

    void set() {
        {
            std::lock_guard<std::mutex> lk(m);
            on = true;
        }
        cv.notify_all();
    }
    // Until set (and cleared then); whatever a signal handler raises is thrown.
    void wait_and_clear() {
        for (;;) {
            bool got;
            {
                py::gil_scoped_release nogil;
                std::unique_lock<std::mutex> lk(m);
                got = cv.wait_for(lk, std::chrono::milliseconds(20), [this] { return on; });
                if (got) on = false;
            }
            if (got) return;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
    }
};

// The passes of a distributed client, fetched off the main thread.  Waiting
// on the main thread in Client.gather / Future.result means waiting inside a
// Python Condition: a Ctrl-C landing twice there could leave its lock held
// (the IO loop then blocks for ever setting the Event, and the client never
// answers again) or released twice ("release unlocked lock").  Instead each
// future reports its end through a done-callback (on distributed's callback
// thread, where no signal lands); once all have ended, the last callback
// fetches the results there, and the driver waits for that natively, with
// the GIL let go, looking for signals between short waits.  Shared with the
// callbacks: an interrupted driver leaves, and the fetch ends on its own.
struct Fetch {
    std::mutex m;
    size_t pending = 0;                  // futures not yet ended
    NativeFlag fetched;
    std::vector<Submitted> passes;       // copies: the caller's may be gone by then
    std::vector<py::object> results, errors;

    void fetch() {
        for (size_t i = 0; i < passes.size(); ++i) {
            try {
                results[i] = outcome_of(passes[i]);
            } catch (py::error_already_set& e) {
                errors[i] = caught_exception(e);
            } catch (std::exception& e) {
                errors[i] = py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(e.what());
            }
        }
        fetched.set();
    }
};

// The futures a sent pass waits for.
py::list futures_of(const Submitted& s) {
    if (s.gather) return s.futures;
    py::list out;
    if (!s.root_future.is_none()) out.append(s.root_future);
    return out;
}

// Fetches the client passes of `passes` (the others get no entry): each
// one's result or error, by index, once every future has ended.
std::shared_ptr<Fetch> fetch_client_passes(const std::vector<Submitted*>& passes, std::vector<size_t>& index) {
    auto f = std::make_shared<Fetch>();
    py::list futs;
    for (size_t i = 0; i < passes.size(); ++i) {
        const Submitted& s = *passes[i];
        if (s.client.is_none()) continue;
        index.push_back(i);
        f->passes.push_back(s);
        for (py::handle x : futures_of(s)) futs.append(x);
    }
    f->results.assign(f->passes.size(), py::none());
    f->errors.assign(f->passes.size(), py::none());
    if (f->passes.empty()) return f;
    f->pending = py::len(futs);
    if (f->pending == 0) {
        f->fetch();   // nothing to wait for (a send error, no partition)
        return f;
    }
    py::cpp_function ended([f](py::handle) {
        {
            std::lock_guard<std::mutex> lk(f->m);
            if (--f->pending) return;
        }
        f->fetch();
    });
    for (py::handle x : futs) x.attr("add_done_callback")(ended);
    return f;
}

// Waits for the sent passes; each one's result or exception goes to
// `done(i, result, error)`, in order (an interrupt is raised at once).
void wait_all(const std::vector<Submitted*>& passes, const py::object& desc,
              const std::function<void(size_t, py::object, std::optional<py::error_already_set>)>& done) {
    send(passes);
    ++g_waits;
    bool any_bar = false;
    for (const Submitted* s : passes) any_bar = any_bar || py::len(s->part_futures) > 0;
    py::object bar = any_bar ? task_bar(passes, desc) : py::object(py::none());
    try {
        std::vector<size_t> remote;
        std::shared_ptr<Fetch> fetched = fetch_client_passes(passes, remote);
        if (!remote.empty()) fetched->fetched.wait_and_clear();
        std::vector<py::object> results(passes.size()), errors(passes.size());
        for (size_t k = 0; k < remote.size(); ++k) {
            results[remote[k]] = fetched->results[k];
            errors[remote[k]] = fetched->errors[k];
        }
        for (size_t i = 0; i < passes.size(); ++i) {
            if (!passes[i]->client.is_none()) continue;
            try {
                results[i] = outcome_of(*passes[i]);
            } catch (py::error_already_set& e) {
                if (e.matches(PyExc_KeyboardInterrupt)) throw;
                errors[i] = caught_exception(e);
            }
        }
        for (size_t i = 0; i < passes.size(); ++i) {
            if (errors[i] && !errors[i].is_none()) {
                if (is_interrupt(errors[i])) raise_interrupt(errors[i]);
                try {
                    raise_object(errors[i]);
                } catch (py::error_already_set& e) {
                    done(i, py::none(), std::move(e));
                }
                continue;
            }
            count_pass(*passes[i], results[i]);
            done(i, results[i], std::nullopt);
        }
    } catch (...) {
        if (!bar.is_none()) bar.attr("close")();
        throw;
    }
    if (!bar.is_none()) bar.attr("close")();
}

py::object wait_pass(Submitted& s) {
    py::object result;
    std::optional<py::error_already_set> err;
    wait_all({&s}, s.desc, [&](size_t, py::object r, std::optional<py::error_already_set> e) {
        result = std::move(r);
        err = std::move(e);
    });
    if (err) throw std::move(*err);
    return result;
}

// ---- passes of several calls waited for together ------------------------------------
//
// A call such as an evaluation per group makes a chain of passes, each
// depending on the last one's result, and most of a small pass's time is the
// round trip to the scheduler.  together(calls) runs every call on a thread
// of its own, one thread at a time (a call never runs beside another, so
// nothing they share is touched at once): a call that reaches a pass submits
// it and parks; once every call has parked or ended, the driver waits for
// all the submitted passes at once and hands each call its result.  A chain
// of k passes per call then costs k round trips, whatever the number of calls.

struct Chain {
    py::object fn;
    py::object go;                        // threading.Event: may run
    NativeFlag parked;                    // has parked at a pass or ended
    std::optional<Submitted> request;     // the pass the chain waits for
    py::object answer, answer_error;      // its result, or the exception it raised
    bool abort = false;                   // unwind (the driver was interrupted or failed)
    bool done = false;
    py::object result, error;             // the call's return value, or its exception
};

thread_local Chain* t_chain = nullptr;

// On a chain's thread: hand the pass to the driver and wait for its result.
// A chain being unwound (its cleanup, a `finally` making a pass) gets the
// interrupt at once: the driver no longer hands out passes, and a chain
// parked now would wait for ever.
py::object chain_pass(Chain& c, Submitted s) {
    if (c.abort) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    c.request = std::move(s);
    c.parked.set();
    c.go.attr("wait")();
    c.go.attr("clear")();
    if (c.abort) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    py::object err = c.answer_error, res = c.answer;
    c.answer = py::none();
    c.answer_error = py::none();
    if (!err.is_none()) raise_object(err);
    return res;
}

py::object run_pass(Submitted s) {
    if (t_chain) return chain_pass(*t_chain, std::move(s));
    return wait_pass(s);
}

// Calls f until it returns without an interrupt; true when one came.
template <class F>
bool through_interrupts(F&& f) {
    bool interrupted = false;
    for (;;) {
        try {
            f();
            return interrupted;
        } catch (py::error_already_set& e) {
            if (!is_interrupt(e)) throw;
            interrupted = true;
        }
    }
}

// Waits until the chain parks at a pass or ends, whatever interrupts come
// meanwhile (the chain is running: it unwinds at its next pass once told
// to); true when one came.
bool await_parked(Chain& c) {
    return through_interrupts([&] { c.parked.wait_and_clear(); });
}

// Lets the chain run until it parks at a pass or ends.
void resume(Chain& c) {
    c.go.attr("set")();
    if (await_parked(c)) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
}

py::object together_impl(const py::list& calls, const py::object& desc) {
    const size_t n = py::len(calls);
    py::list out;
    // Sequentially, in this thread: inside another such batch (its passes are
    // already waited for together), without a distributed client (the local
    // schedulers make no round trip), or for fewer than two calls.
    if (t_chain || client_or_none().is_none() || n < 2) {
        for (py::handle f : calls) out.append(f());
        return std::move(out);
    }
    py::object threading = py::module_::import("threading");
    // Shared with its thread's body: a thread whose start() was interrupted
    // may run after this call has returned.
    std::vector<std::shared_ptr<Chain>> chains;
    std::vector<py::object> threads;
    for (py::handle f : calls) {
        auto c = std::make_shared<Chain>();
        c->fn = py::reinterpret_borrow<py::object>(f);
        c->go = threading.attr("Event")();
        c->answer = c->answer_error = c->result = c->error = py::none();
        py::cpp_function body([cp = c]() {
            // Whatever happens, the chain ends parked and done: the driver waits for that.
            t_chain = cp.get();
            try {
                cp->go.attr("wait")();
                cp->go.attr("clear")();
                if (!cp->abort) cp->result = cp->fn();
            } catch (py::error_already_set& e) {
                cp->error = caught_exception(e);
            } catch (std::exception& e) {
                cp->error = py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(e.what());
            }
            if (cp->abort && cp->error.is_none()) cp->error = py::reinterpret_borrow<py::object>(PyExc_KeyboardInterrupt)();
            t_chain = nullptr;
            cp->done = true;
            cp->parked.set();
        });
        threads.push_back(threading.attr("Thread")(py::arg("target") = body, py::arg("daemon") = true,
                                                   py::arg("name") = "Velmora-together"));
        chains.push_back(std::move(c));
    }
    // Threads started so far: an interrupt may come while they are being
    // started, and the unwinding below must end exactly those.  A thread
    // whose start() was itself interrupted may or may not run: every chain
    // is told to unwind before it runs, so one that does ends at once.
    size_t started = 0;
    // Ends every chain still running (each unwinds at its pass; a pass made
    // while unwinding raises there), then its thread; true when an interrupt
    // came meanwhile.  Every chain is told to stop before any is woken, and
    // every one is woken whatever interrupts come: a chain left untold would
    // stay parked for ever, holding its pass's results on the workers.
    auto unwind = [&]() {
        bool interrupted = false;
        for (auto& c : chains) c->abort = true;
        for (auto& c : chains) interrupted |= through_interrupts([&] { c->go.attr("set")(); });
        for (size_t i = 0; i < chains.size(); ++i) {
            bool alive = i < started;
            if (i == started)
                interrupted |= through_interrupts([&] { alive = py::cast<bool>(threads[i].attr("is_alive")()); });
            if (!alive) continue;
            if (!chains[i]->done) interrupted |= await_parked(*chains[i]);
            // The chain has ended: its thread ends in a moment.
            interrupted |= through_interrupts([&] { threads[i].attr("join")(); });
        }
        // Every chain has ended: the futures of the passes they waited for go,
        // and their results leave the workers.
        for (auto& c : chains) c->request.reset();
        return interrupted;
    };
    try {
        for (auto& t : threads) {
            t.attr("start")();
            ++started;
        }
        for (;;) {
            std::vector<Chain*> waiting;
            for (auto& c : chains) {
                if (c->done) continue;
                resume(*c);
                if (!c->done) waiting.push_back(c.get());
            }
            if (waiting.empty()) break;
            // Every parked chain's pass goes to the scheduler in one message,
            // and they are waited for together.
            std::vector<Submitted*> subs;
            for (Chain* c : waiting) subs.push_back(&*c->request);
            wait_all(subs, desc, [&](size_t i, py::object r, std::optional<py::error_already_set> e) {
                Chain* c = waiting[i];
                if (e) c->answer_error = caught_exception(*e);
                else c->answer = std::move(r);
            });
            for (Chain* c : waiting) c->request.reset();
        }
    } catch (...) {
        // An interrupt while unwinding is the one raised once all have ended.
        if (unwind()) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            throw py::error_already_set();
        }
        throw;
    }
    for (auto& t : threads) t.attr("join")();
    for (auto& c : chains) {
        if (!c->error.is_none()) {
            if (is_interrupt(c->error)) raise_interrupt(c->error);
            raise_object(c->error);
        }
        out.append(c->result);
    }
    return std::move(out);
}

py::object run_map_reduce(const py::object& frame, const py::object& kernel, const py::tuple& args,
                          py::object combine, const py::object& desc, const py::object& part_args = py::none(),
                          const py::object& finish = py::none(), const py::tuple& finish_args = py::tuple()) {
    return run_pass(submit_map_reduce(frame, kernel, args, std::move(combine), desc, part_args, finish, finish_args));
}

// ---- integer merges ---------------------------------------------------------------

py::object add_counts_impl(py::handle a, py::handle b) {
    if (a.is_none()) return py::reinterpret_borrow<py::object>(b);
    if (b.is_none()) return py::reinterpret_borrow<py::object>(a);
    if (py::isinstance<py::tuple>(a) || py::isinstance<py::list>(a)) {
        const size_t n = py::len(a);
        if (py::len(b) != n) throw py::value_error("add_counts: parts of different lengths");
        py::list out;
        for (size_t i = 0; i < n; ++i) out.append(add_counts_impl(a[py::int_(i)], b[py::int_(i)]));
        if (py::isinstance<py::tuple>(a)) return py::tuple(out);
        return std::move(out);
    }
    if (py::isinstance<py::dict>(a)) {
        py::dict out;
        py::dict da = py::reinterpret_borrow<py::dict>(a), db = py::reinterpret_borrow<py::dict>(b);
        for (auto kv : da) out[kv.first] = db.contains(kv.first) ? add_counts_impl(kv.second, db[kv.first]) : py::reinterpret_borrow<py::object>(kv.second);
        for (auto kv : db)
            if (!da.contains(kv.first)) out[kv.first] = kv.second;
        return std::move(out);
    }
    if (py::isinstance<py::array>(a)) {
        py::array x = py::reinterpret_borrow<py::array>(a);
        const char k = x.dtype().kind();
        if (k != 'i' && k != 'u') throw py::type_error("add_counts: only integer counts are added across partitions");
    } else if (PyFloat_Check(a.ptr())) {
        throw py::type_error("add_counts: only integer counts are added across partitions");
    }
    return py::reinterpret_steal<py::object>(PyNumber_Add(a.ptr(), b.ptr()));
}

// A sorted (keys uint64, counts int64, missing) triple per requested column.
struct KeyCounts {
    std::vector<uint64_t> keys;
    std::vector<int64_t> counts;
};

py::tuple key_counts_tuple(const uint64_t* k, const int64_t* c, size_t n, long long missing) {
    py::array_t<uint64_t> ka(static_cast<py::ssize_t>(n));
    py::array_t<int64_t> ca(static_cast<py::ssize_t>(n));
    if (n) {
        std::memcpy(ka.mutable_data(), k, n * sizeof(uint64_t));
        std::memcpy(ca.mutable_data(), c, n * sizeof(int64_t));
    }
    return py::make_tuple(ka, ca, py::int_(missing));
}

py::object merge_keys_impl(py::handle a, py::handle b) {
    if (a.is_none()) return py::reinterpret_borrow<py::object>(b);
    if (b.is_none()) return py::reinterpret_borrow<py::object>(a);
    py::list out;
    const size_t n = py::len(a);
    for (size_t i = 0; i < n; ++i) {
        py::tuple x = a[py::int_(i)], y = b[py::int_(i)];
        auto xk = vm::c_view_of<uint64_t>(x[0], "keys", "merge_keys");
        auto xc = vm::c_view_of<int64_t>(x[1], "counts", "merge_keys");
        auto yk = vm::c_view_of<uint64_t>(y[0], "keys", "merge_keys");
        auto yc = vm::c_view_of<int64_t>(y[1], "counts", "merge_keys");
        const size_t nx = static_cast<size_t>(xk.shape(0)), ny = static_cast<size_t>(yk.shape(0));
        std::vector<uint64_t> k;
        std::vector<int64_t> c;
        k.reserve(nx + ny);
        c.reserve(nx + ny);
        const uint64_t *pk = xk.data(), *qk = yk.data();
        const int64_t *pc = xc.data(), *qc = yc.data();
        size_t i1 = 0, j1 = 0;
        while (i1 < nx || j1 < ny) {
            if (j1 == ny || (i1 < nx && pk[i1] < qk[j1])) {
                k.push_back(pk[i1]);
                c.push_back(pc[i1++]);
            } else if (i1 == nx || qk[j1] < pk[i1]) {
                k.push_back(qk[j1]);
                c.push_back(qc[j1++]);
            } else {
                k.push_back(pk[i1]);
                c.push_back(pc[i1++] + qc[j1++]);
            }
        }
        const long long missing = py::cast<long long>(x[2]) + py::cast<long long>(y[2]);
        out.append(key_counts_tuple(k.data(), c.data(), k.size(), missing));
    }
    return std::move(out);
}

// ---- a partition's column as the binning reads it -------------------------------

struct PartColumn {
    py::array values;  // keeps the buffer alive
    vm::QuickColumn col;
};

PartColumn part_column(const py::object& part, const py::object& column, const py::object& precision,
                       const py::object& fillna, const py::object& exclude = py::none()) {
    PartColumn p;
    py::object s = vm::one_column(part, column, "Dask_Bridge");
    py::object dtype = s.attr("dtype");
    py::object types = vm::pd().attr("api").attr("types");
    vm::require_numeric_column(dtype, column, "", false);
    const bool is_float = vm::truth(types.attr("is_float_dtype")(dtype));
    if (!exclude.is_none() && py::len(exclude) > 0) {
        // Values left out (special values): the column rounded and filled by
        // pandas, as the binning reads it, the left-out values then made
        // missing (the rows stay, so a target column stays aligned).
        if (is_float && !precision.is_none()) s = vm::round_column(vm::wide_float(s), precision);
        if (!fillna.is_none()) s = s.attr("fillna")(fillna);
        s = s.attr("mask")(s.attr("isin")(exclude));
        p.values = vm::float_column(s);
        p.col.x = static_cast<const double*>(p.values.data());
        p.col.n = static_cast<size_t>(p.values.shape(0));
        p.col.round.identity = true;
        return p;
    }
    p.values = vm::float_column(s);
    p.col.x = static_cast<const double*>(p.values.data());
    p.col.n = static_cast<size_t>(p.values.shape(0));
    if (is_float && !precision.is_none()) {
        p.col.round = vm::np_round_for(vm::arg_int_value(precision, "precision"));
    } else {
        p.col.round.identity = true;
    }
    if (!fillna.is_none()) {
        p.col.fill = true;
        p.col.fill_value = py::cast<double>(vm::builtin("float")(fillna));
    }
    return p;
}

// ---- partition kernels -------------------------------------------------------------

// The rows of each group, by slot: a partition's column regrouped so each
// slot's values are contiguous (row order kept inside a slot).
struct SlotColumns {
    PartColumn whole;
    std::vector<double> values;
    std::vector<size_t> start;   // slot s: values[start[s], start[s + 1])
};

// Slot of each row of the partition: its position in `keys` (an Index or
// MultiIndex of the group values), -1 for a row of no group.
std::vector<int64_t> part_slots(const py::object& part, const py::list& by, const py::object& shared_keys) {
    // A copy of its own: the partitions of a threaded pass share the index,
    // and pandas builds an index's lookup table lazily, unguarded.
    py::object keys = shared_keys.attr("copy")(py::arg("deep") = true);
    py::object found;
    if (by.size() == 1) {
        found = keys.attr("get_indexer")(part[by[0]]);
    } else {
        found = keys.attr("get_indexer")(vm::pd().attr("MultiIndex").attr("from_frame")(part[by]));
    }
    auto v = vm::c_view_of<int64_t>(found, "group slots", "Dask_Bridge", static_cast<py::ssize_t>(py::len(part)));
    return std::vector<int64_t>(v.data(), v.data() + v.shape(0));
}

// searches: one (column, precision, fillna, mode, depth, prefixes, exclude
// [, slot]) per column searched; mode "hist" or "collect".  With groups (by,
// keys), a search's slot picks the rows of group keys[slot].  Returns one (keys, counts,
// missing) per requested column.
py::object part_select(vm::Args& a) {
    py::object part = a[0];
    py::list searches = a[1];
    py::list out;
    const bool grouped = !a[2].is_none();
    std::vector<int64_t> slots;
    size_t nslots = 0;
    std::map<std::string, SlotColumns> regrouped;
    if (grouped) {
        py::tuple g = a[2];
        slots = part_slots(part, g[0], g[1]);
        nslots = static_cast<size_t>(py::len(g[1]));
    }
    for (py::handle sp : searches) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(sp);
        PartColumn pc;
        if (grouped) {
            // Each column regrouped once per partition, whatever its searches.
            const std::string name = vm::py_repr(t[0]);
            auto it = regrouped.find(name);
            if (it == regrouped.end()) {
                SlotColumns sc;
                sc.whole = part_column(part, t[0], t[1], t[2], t[6]);
                sc.start.assign(nslots + 1, 0);
                const size_t n = sc.whole.col.n;
                for (size_t i = 0; i < n; ++i)
                    if (slots[i] >= 0) ++sc.start[static_cast<size_t>(slots[i]) + 1];
                for (size_t s = 0; s < nslots; ++s) sc.start[s + 1] += sc.start[s];
                sc.values.resize(sc.start[nslots]);
                std::vector<size_t> at(sc.start.begin(), sc.start.end() - 1);
                for (size_t i = 0; i < n; ++i)
                    if (slots[i] >= 0) sc.values[at[static_cast<size_t>(slots[i])]++] = sc.whole.col.x[i];
                it = regrouped.emplace(name, std::move(sc)).first;
            }
            const size_t slot = py::cast<size_t>(t[7]);
            if (slot >= nslots) throw py::value_error("Dask_Bridge: a group slot out of range");
            pc.col = it->second.whole.col;
            pc.col.x = it->second.values.data() + it->second.start[slot];
            pc.col.n = it->second.start[slot + 1] - it->second.start[slot];
            pc.col.n_missing_hint = 0;
        } else {
            pc = part_column(part, t[0], t[1], t[2], t[6]);
        }
        const std::string mode = vm::py_str(t[3]);
        const int depth = py::cast<int>(t[4]);
        auto pv = vm::c_view_of<uint64_t>(t[5], "prefixes", "Dask_Bridge");
        std::vector<uint64_t> prefixes(pv.data(), pv.data() + pv.shape(0));
        if (mode == "hist") {
            const size_t np_ = depth == 0 ? 1 : prefixes.size();
            std::vector<int64_t> h(np_ * 65536, 0);
            const size_t missing = vm::key_histogram(pc.col, depth, prefixes, h.data());
            std::vector<uint64_t> k;
            std::vector<int64_t> c;
            for (size_t i = 0; i < h.size(); ++i)
                if (h[i]) {
                    k.push_back(i);
                    c.push_back(h[i]);
                }
            out.append(key_counts_tuple(k.data(), c.data(), k.size(), static_cast<long long>(missing)));
        } else {
            std::vector<uint64_t> k;
            std::vector<int64_t> c;
            vm::key_collect(pc.col, depth, prefixes, k, c);
            out.append(key_counts_tuple(k.data(), c.data(), k.size(), 0));
        }
    }
    return std::move(out);
}

// (rows, missing, min, max) of each column; min/max NaN when none.
py::object part_stats(vm::Args& a) {
    py::object part = a[0];
    py::list columns = a[1];
    py::list out;
    for (py::handle c : columns) {
        PartColumn pc = part_column(part, py::reinterpret_borrow<py::object>(c), a[2], a[3], a[4]);
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        long long missing = 0;
        bool any = false;
        {
            py::gil_scoped_release nogil;
            for (size_t i = 0; i < pc.col.n; ++i) {
                const double v = pc.col.at(i);
                if (std::isnan(v)) {
                    ++missing;
                    continue;
                }
                any = true;
                if (v < lo) lo = v;
                if (v > hi) hi = v;
            }
        }
        const double nan = std::numeric_limits<double>::quiet_NaN();
        out.append(py::make_tuple(py::int_(static_cast<long long>(pc.col.n)), py::int_(missing),
                                  py::float_(any ? lo : nan), py::float_(any ? hi : nan)));
    }
    return std::move(out);
}

// part_stats for each (columns, precision, fillna, exclude) of a[1].
py::object part_stats_sets(vm::Args& a) {
    py::list out;
    py::object kernel = self_attr("_part_stats");
    for (py::handle set : a[1]) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(set);
        out.append(kernel(a[0], t[0], t[1], t[2], t[3]));
    }
    return std::move(out);
}

py::object merge_stats_sets(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    py::list out;
    py::object merge = self_attr("merge_stats");
    for (size_t i = 0; i < py::len(a[0]); ++i) out.append(merge(a[0][py::int_(i)], a[1][py::int_(i)]));
    return std::move(out);
}

py::object merge_stats(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    py::list out;
    const size_t n = py::len(a[0]);
    for (size_t i = 0; i < n; ++i) {
        py::tuple x = a[0][py::int_(i)], y = a[1][py::int_(i)];
        const double xl = py::cast<double>(x[2]), yl = py::cast<double>(y[2]);
        const double xh = py::cast<double>(x[3]), yh = py::cast<double>(y[3]);
        // min / max pick a value: nothing is summed.
        const double lo = std::isnan(xl) ? yl : (std::isnan(yl) ? xl : std::min(xl, yl));
        const double hi = std::isnan(xh) ? yh : (std::isnan(yh) ? xh : std::max(xh, yh));
        out.append(py::make_tuple(x[0] + y[0], x[1] + y[1], py::float_(lo), py::float_(hi)));
    }
    return std::move(out);
}

// column_stats for each (columns, precision, fillna, exclude) of `sets`, all
// in one pass over the columns they read: [{column: (rows, missing, min, max)}].
py::list stats_sets(const py::object& frame, const py::list& sets) {
    py::list read;
    for (py::handle set : sets)
        for (py::handle c : set[py::int_(0)])
            if (!read.contains(c)) read.append(c);
    py::object r = run_map_reduce(frame[read], self_attr("_part_stats_sets"), py::make_tuple(sets),
                                  self_attr("_merge_stats_sets"), py::str("column statistics"));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    py::list out;
    for (size_t k = 0; k < sets.size(); ++k) {
        py::dict d;
        py::list cols = vm::builtin("list")(sets[k][py::int_(0)]);
        for (size_t i = 0; i < cols.size(); ++i)
            d[cols[i]] = r.is_none() ? py::object(py::make_tuple(0, 0, nan, nan)) : py::object(r[py::int_(k)][py::int_(i)]);
        out.append(d);
    }
    return out;
}

struct TargetView {
    py::array keep;
    const int64_t* ti = nullptr;
    const double* tf = nullptr;
};

// The partition's target through the one 0/1 check ('bad' / 'good' or 2
// refused by name, in `what`'s name), then read as numbers.
TargetView target_view(const py::object& part, const py::object& target, const char* what) {
    TargetView t;
    if (target.is_none()) return t;
    vm::TargetColumn tc = vm::target_column(vm::require_binary_target(vm::one_column(part, target, what), target, what));
    if (tc.is_int64) {
        t.keep = tc.as_int64;
        t.ti = tc.as_int64.data();
    } else {
        t.keep = tc.as_double;
        t.tf = tc.as_double.data();
    }
    return t;
}

// part, column, edges, target, right, include_lowest, precision, fillna, exclude
py::object part_bin_counts(vm::Args& a) {
    py::object part = a[0];
    PartColumn pc = part_column(part, a[1], a[6], a[7], a[8]);
    auto e = vm::c_view_of<double>(a[2], "edges", "bin_counts");
    const size_t m = static_cast<size_t>(e.shape(0));
    TargetView t = target_view(part, a[3], "bin_counts");
    py::array_t<int64_t> out({static_cast<py::ssize_t>(std::max<size_t>(m, 1)), py::ssize_t(3)});
    std::fill(out.mutable_data(), out.mutable_data() + out.size(), 0);
    vm::quick_bin_counts(pc.col, e.data(), m, vm::truth(a[4]), vm::truth(a[5]), t.ti, t.tf, out.mutable_data());
    return std::move(out);
}

// part, specs, right, include_lowest, precision, fillna: for each (column,
// edges) of specs the rows per bin as bin_counts counts them (the last
// entry: the rows of no bin), several columns in one pass.
py::object part_bin_rows(vm::Args& a) {
    py::object part = a[0];
    py::list out;
    for (py::handle item : py::list(a[1])) {
        py::tuple t = py::reinterpret_borrow<py::tuple>(item);
        PartColumn pc = part_column(part, t[0], a[4], a[5]);
        auto e = vm::c_view_of<double>(t[1], "edges", "bin rows");
        const size_t m = static_cast<size_t>(e.shape(0));
        std::vector<int64_t> c(3 * std::max<size_t>(m, 1), 0);
        vm::quick_bin_counts(pc.col, e.data(), m, vm::truth(a[2]), vm::truth(a[3]), nullptr, nullptr, c.data());
        py::array_t<int64_t> rows(static_cast<py::ssize_t>(std::max<size_t>(m, 1)));
        for (size_t b = 0; b < std::max<size_t>(m, 1); ++b) rows.mutable_data()[b] = c[3 * b];
        out.append(std::move(rows));
    }
    return std::move(out);
}

// part, column, categories, target: rows per category (by pandas' equality
// of the values with the categories), the last row missing or other values.
py::object part_code_counts(vm::Args& a) {
    py::object part = a[0];
    py::object s = vm::one_column(part, a[1], "Dask_Bridge");
    py::object cats = a[2];
    const size_t ncodes = py::len(cats);
    py::object pd = vm::pd();
    py::object codes = pd.attr("Categorical")(s, py::arg("categories") = cats).attr("codes").attr("astype")("int64");
    auto cv = vm::c_view_of<int64_t>(codes, "codes", "code_counts");
    TargetView t = target_view(part, a[3], "code_counts");
    py::array_t<int64_t> out({static_cast<py::ssize_t>(ncodes + 1), py::ssize_t(3)});
    std::fill(out.mutable_data(), out.mutable_data() + out.size(), 0);
    vm::code_target_counts(cv.data(), static_cast<size_t>(cv.shape(0)), ncodes, t.ti, t.tf, out.mutable_data());
    return std::move(out);
}

// The distinct non-missing values of a column in a partition, sorted as
// pandas sorts them (an object column's values as they are).
py::object part_distinct(vm::Args& a) {
    py::object s = vm::one_column(a[0], a[1], "Dask_Bridge");
    return s.attr("dropna")().attr("unique")();
}

// ---- the exact quantile passes ------------------------------------------------

// The rank positions numpy's linear method reads for each percentage.
std::vector<size_t> needed_ranks(size_t n, const std::vector<double>& pcts) {
    std::vector<size_t> r;
    vm::percentile_with(n, pcts, [&](size_t k) {
        r.push_back(k);
        return 0.0;
    });
    r.push_back(n - 1);  // the NaN check of percentile_with reads the last
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    return r;
}

struct Pending {
    size_t rank;         // rank still to find within the current prefix
    uint64_t prefix;     // key bits fixed so far (depth bits)
    int64_t bucket = 0;  // rows under the prefix
    bool done = false;
    double value = 0.0;
    size_t full_rank;
};

struct ColumnSearch {
    py::object column;
    size_t slot = 0;  // the group, when grouped
    int depth = 0;
    std::vector<Pending> pend;
    size_t n = 0;
    bool empty = false;
};

constexpr int64_t kCollectRows = int64_t(1) << 16;

// Where the ranks fall in the merged counts of one pass, worked out on the
// worker that holds them, so only a few numbers per rank reach the driver.
// plan[j] for requested column j:
//   ("first", pcts)             -> (rows, missing, [(rank, digit, rank in digit, rows in digit)])
//   ("hist", [(prefix index, rank)])     -> [(digit, rank in digit, rows in digit)]
//   ("collect", depth, [(prefix, rank)]) -> [key]
py::object locate(vm::Args& a) {
    py::list merged = a[0];
    py::list plan = a[1];
    py::list out;
    for (size_t j = 0; j < plan.size(); ++j) {
        py::tuple r = merged[j];
        py::tuple p = plan[j];
        auto kv = vm::c_view_of<uint64_t>(r[0], "keys", "quantiles");
        auto cv = vm::c_view_of<int64_t>(r[1], "counts", "quantiles");
        const uint64_t* keys = kv.data();
        const int64_t* counts = cv.data();
        const size_t nk = static_cast<size_t>(kv.shape(0));
        const std::string mode = vm::py_str(p[0]);
        // The entry holding `rank` among those whose key >> shift is `group`.
        auto find = [&](int shift, uint64_t group, int64_t rank, size_t& at, int64_t& before) {
            int64_t cum = 0;
            for (size_t k = 0; k < nk; ++k) {
                if ((keys[k] >> shift) != group) continue;
                if (rank < cum + counts[k]) {
                    at = k;
                    before = cum;
                    return true;
                }
                cum += counts[k];
            }
            return false;
        };
        auto lost = []() { return std::runtime_error("quantiles: the partitions changed between passes"); };
        if (mode == "first" || mode == "ranks") {
            std::vector<double> pcts;
            std::vector<size_t> given;
            for (py::handle v : p[1]) {
                if (mode == "first") pcts.push_back(py::cast<double>(v));
                else given.push_back(py::cast<size_t>(v));
            }
            int64_t n = 0;
            for (size_t k = 0; k < nk; ++k) n += counts[k];
            py::list found;
            if (n > 0) {
                std::vector<size_t> ranks;
                if (mode == "first") {
                    ranks = needed_ranks(static_cast<size_t>(n), pcts);
                } else {
                    // Order statistics asked for by rank (those past the end are left out).
                    for (size_t rk : given)
                        if (rk < static_cast<size_t>(n)) ranks.push_back(rk);
                    std::sort(ranks.begin(), ranks.end());
                    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
                }
                for (size_t rk : ranks) {
                    size_t at = 0;
                    int64_t before = 0;
                    if (!find(16, 0, static_cast<int64_t>(rk), at, before)) throw lost();
                    found.append(py::make_tuple(rk, keys[at] & 0xffff, static_cast<int64_t>(rk) - before, counts[at]));
                }
            }
            out.append(py::make_tuple(n, r[2], found));
        } else if (mode == "hist") {
            py::list found;
            for (py::handle t : p[1]) {
                const uint64_t pi = py::cast<uint64_t>(t[py::int_(0)]);
                const int64_t rank = py::cast<int64_t>(t[py::int_(1)]);
                size_t at = 0;
                int64_t before = 0;
                if (!find(16, pi, rank, at, before)) throw lost();
                found.append(py::make_tuple(keys[at] & 0xffff, rank - before, counts[at]));
            }
            out.append(found);
        } else {
            const int shift = 64 - py::cast<int>(p[1]);
            py::list found;
            for (py::handle t : p[2]) {
                const uint64_t prefix = py::cast<uint64_t>(t[py::int_(0)]);
                const int64_t rank = py::cast<int64_t>(t[py::int_(1)]);
                size_t at = 0;
                int64_t before = 0;
                if (!find(shift, prefix, rank, at, before)) throw lost();
                found.append(py::int_(keys[at]));
            }
            out.append(found);
        }
    }
    return std::move(out);
}

// The exact passes of quantiles (by_rank false: a[2] the percentages) and of
// order_stats (by_rank true: a[2] the 0-based ranks).
py::object select_impl(vm::Args& a, bool by_rank) {
    py::object frame = a[0];
    py::list columns = vm::builtin("list")(a[1]);
    std::vector<double> pcts;
    std::vector<size_t> ranks;
    py::list rank_list;
    if (by_rank) {
        for (py::handle p : a[2]) {
            const long long r = vm::arg_int_value(p, "ranks");
            if (r < 0) throw py::value_error("order_stats: ranks must be >= 0, got " + std::to_string(r));
            ranks.push_back(static_cast<size_t>(r));
            rank_list.append(py::int_(r));
        }
    } else {
        for (py::handle p : a[2]) pcts.push_back(py::cast<double>(vm::builtin("float")(p)));
    }
    const py::object& precision = a[3];
    const py::object& fillna = a[4];
    const py::object& exclude = a[5];
    // Grouped: every (column, group) searched apart, all in the same passes.
    // (order_stats takes no groups.)
    const bool grouped = !by_rank && !a[6].is_none();
    py::list by;
    py::object keys = grouped ? py::object(a[7]) : py::object(py::none());
    size_t nslots = 1;
    if (grouped) {
        by = vm::builtin("list")(a[6]);
        nslots = static_cast<size_t>(py::len(keys));
    }
    py::object groups = grouped ? py::object(py::make_tuple(by, keys)) : py::object(py::none());
    py::object kernel = self_attr("_part_select");
    py::object merge = self_attr("merge_keys");
    py::object finish = self_attr("_locate");
    py::object desc = py::str("exact quantiles");
    py::list pct_list;
    for (double v : pcts) pct_list.append(v);

    std::vector<ColumnSearch> cs(columns.size() * nslots);
    for (size_t i = 0; i < cs.size(); ++i) {
        cs[i].column = columns[i / nslots];
        cs[i].slot = i % nslots;
    }
    bool first = true;
    for (int round = 0; round < 5; ++round) {
        py::list searches, plan;
        std::vector<size_t> active;
        std::vector<bool> collect;
        for (size_t i = 0; i < cs.size(); ++i) {
            auto& c = cs[i];
            if (!first && (c.empty || std::all_of(c.pend.begin(), c.pend.end(), [](const Pending& p) { return p.done; })))
                continue;
            std::vector<uint64_t> ps;
            int64_t biggest = 0;
            if (first) {
                ps.push_back(0);
            } else {
                for (auto& p : c.pend)
                    if (!p.done) {
                        ps.push_back(p.prefix);
                        biggest = std::max(biggest, p.bucket);
                    }
                std::sort(ps.begin(), ps.end());
                ps.erase(std::unique(ps.begin(), ps.end()), ps.end());
            }
            const bool col_collect = !first && (biggest <= kCollectRows || c.depth >= 48);
            py::array_t<uint64_t> pa(static_cast<py::ssize_t>(ps.size()));
            if (!ps.empty()) std::memcpy(pa.mutable_data(), ps.data(), ps.size() * sizeof(uint64_t));
            if (grouped)
                searches.append(py::make_tuple(c.column, precision, fillna, py::str(col_collect ? "collect" : "hist"),
                                            py::int_(c.depth), pa, exclude, py::int_(c.slot)));
            else
                searches.append(py::make_tuple(c.column, precision, fillna, py::str(col_collect ? "collect" : "hist"),
                                            py::int_(c.depth), pa, exclude));
            py::list targets;
            for (auto& p : c.pend) {
                if (p.done) continue;
                if (col_collect) {
                    targets.append(py::make_tuple(py::int_(p.prefix), py::int_(p.rank)));
                } else {
                    const size_t pi = static_cast<size_t>(std::lower_bound(ps.begin(), ps.end(), p.prefix) - ps.begin());
                    targets.append(py::make_tuple(py::int_(pi), py::int_(p.rank)));
                }
            }
            if (first)
                plan.append(by_rank ? py::make_tuple(py::str("ranks"), rank_list)
                                    : py::make_tuple(py::str("first"), pct_list));
            else if (col_collect)
                plan.append(py::make_tuple(py::str("collect"), py::int_(c.depth), targets));
            else
                plan.append(py::make_tuple(py::str("hist"), targets));
            active.push_back(i);
            collect.push_back(col_collect);
        }
        if (active.empty()) break;
        // Only the columns still searched are read (with the grouping columns).
        py::list read;
        for (size_t i : active)
            if (!vm::truth(read.attr("__contains__")(cs[i].column))) read.append(cs[i].column);
        for (py::handle g : by)
            if (!vm::truth(read.attr("__contains__")(g))) read.append(g);
        py::object got = run_map_reduce(frame[read], kernel, py::make_tuple(searches, groups), merge, desc, py::none(), finish,
                                        py::make_tuple(plan));
        for (size_t j = 0; j < active.size(); ++j) {
            auto& c = cs[active[j]];
            if (first) {
                py::tuple r = got[py::int_(j)];
                c.n = static_cast<size_t>(py::cast<int64_t>(r[0]));
                if (c.n == 0) {
                    c.empty = true;
                    continue;
                }
                for (py::handle t : r[2]) {
                    Pending p;
                    p.full_rank = py::cast<size_t>(t[py::int_(0)]);
                    p.prefix = py::cast<uint64_t>(t[py::int_(1)]);
                    p.rank = static_cast<size_t>(py::cast<int64_t>(t[py::int_(2)]));
                    p.bucket = py::cast<int64_t>(t[py::int_(3)]);
                    c.pend.push_back(p);
                }
                c.depth = 16;
                continue;
            }
            py::list found = got[py::int_(j)];
            size_t q = 0;
            for (auto& p : c.pend) {
                if (p.done) continue;
                py::handle t = found[q++];
                if (collect[j]) {
                    p.value = vm::from_ascending_key(py::cast<uint64_t>(t));
                    p.done = true;
                } else {
                    p.prefix = (p.prefix << 16) | py::cast<uint64_t>(t[py::int_(0)]);
                    p.rank = static_cast<size_t>(py::cast<int64_t>(t[py::int_(1)]));
                    p.bucket = py::cast<int64_t>(t[py::int_(2)]);
                }
            }
            if (!collect[j]) c.depth += 16;
        }
        first = false;
    }
    py::dict out;
    for (auto& c : cs) {
        py::object value = py::none();
        if (!c.empty) {
            std::map<size_t, double> at;
            for (auto& p : c.pend) at[p.full_rank] = p.value;
            std::vector<double> r;
            if (by_rank) {
                for (size_t k : ranks) {
                    if (k >= c.n)
                        throw py::index_error("order_stats: rank " + std::to_string(k) + " of a column of " +
                                              std::to_string(c.n) + " values");
                    r.push_back(at.at(k));
                }
            } else {
                r = vm::percentile_with(c.n, pcts, [&](size_t k) { return at.at(k); });
            }
            py::array_t<double> arr(static_cast<py::ssize_t>(r.size()));
            if (!r.empty()) std::memcpy(arr.mutable_data(), r.data(), r.size() * sizeof(double));
            value = arr;
        }
        if (!grouped) {
            out[c.column] = value;
            continue;
        }
        if (!out.contains(c.column)) out[c.column] = py::list();
        py::list(out[c.column]).append(value);
    }
    return std::move(out);
}

py::object quantiles_impl(vm::Args& a) { return select_impl(a, false); }
py::object order_stats_impl(vm::Args& a) { return select_impl(a, true); }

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
    if (!py::isinstance(dtype, vm::pd().attr("CategoricalDtype"))) return false;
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

void check_columns_impl(const py::object& frame, const py::object& columns, const py::object& numeric,
                        const py::object& who) {
    py::object cols = frame.attr("columns");
    auto check = [&](py::handle name, bool need_number) {
        if (!vm::truth(cols.attr("__contains__")(name))) {
            // pandas' own error for frame[name]
            PyErr_SetObject(PyExc_KeyError, name.ptr());
            throw py::error_already_set();
        }
        if (need_number) {
            py::object dtype = frame.attr("dtypes")[name];
            vm::require_numeric_column(dtype, name, who.is_none() ? std::string() : vm::py_str(who), false);
        }
    };
    for (py::handle c : columns) check(c, false);
    for (py::handle c : numeric) check(c, true);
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

PYBIND11_MODULE(Dask_Bridge, m) {
    m.attr("pd") = vm::pd();
    m.attr("np") = vm::np();

    vm::def(m, "is_dask", {vm::req("obj")},
            [](vm::Args& a) { return py::object(py::bool_(is_dask_obj(a[0]))); },
            "True when obj is a dask DataFrame, Series or Index.");
    vm::def(m, "current_client", {},
            [](vm::Args&) { return client_or_none(); },
            "The distributed.Client the passes run on, or None for dask's default scheduler.");
    vm::def(m, "check_columns",
            {vm::req("frame"), vm::req("columns"), vm::opt("numeric", py::tuple()), vm::opt("who", py::str(""))},
            [](vm::Args& a) {
                check_columns_impl(a[0], a[1], a[2], a[3]);
                return py::object(py::none());
            },
            "Raise the pandas path's error for a missing or non-numeric column, from the schema alone.");
    vm::def(m, "add_counts", {vm::req("a"), vm::req("b")},
            [](vm::Args& a) { return add_counts_impl(a[0], a[1]); },
            "Elementwise sum of integer counts in equal nested containers.");
    vm::def(m, "merge_keys", {vm::req("a"), vm::req("b")},
            [](vm::Args& a) { return merge_keys_impl(a[0], a[1]); },
            "Merge lists of sorted (keys, counts, missing) triples.");
    vm::def(m, "merge_stats", {vm::req("a"), vm::req("b")}, merge_stats, "Merge column_stats parts.");
    vm::def(m, "_merge_many", {vm::req("combine"), vm::varargs("parts")}, [](vm::Args& a) {
        // Neighbouring partitions' results merged pairwise, in partition order.
        std::vector<py::object> items;
        for (py::handle p : py::tuple(a[1])) items.push_back(py::reinterpret_borrow<py::object>(p));
        const py::object& combine = a[0];
        return tree_merge(items, [&](py::object x, py::object y) { return combine(x, y); })[0];
    });
    vm::def(m, "_tick", {vm::req("bar"), vm::req("future")}, [](vm::Args& a) {
        // A done partition moves the bar (a closed bar ignores it).
        a[0].attr("update")(1);
        return py::object(py::none());
    });
    vm::def(m, "_part_select", {vm::req("part"), vm::req("searches"), vm::opt("groups", py::none())}, part_select);
    vm::def(m, "_locate", {vm::req("merged"), vm::req("plan")}, locate);
    vm::def(m, "_part_stats",
            {vm::req("part"), vm::req("columns"), vm::req("precision"), vm::req("fillna"), vm::req("exclude")},
            part_stats);
    vm::def(m, "_part_stats_sets", {vm::req("part"), vm::req("sets")}, part_stats_sets);
    vm::def(m, "_merge_stats_sets", {vm::req("a"), vm::req("b")}, merge_stats_sets);
    vm::def(m, "_column_stats_sets", {vm::req("frame"), vm::req("sets")},
            [](vm::Args& a) { return py::object(stats_sets(a[0], vm::builtin("list")(a[1]))); });
    vm::def(m, "_part_bin_counts",
            {vm::req("part"), vm::req("column"), vm::req("edges"), vm::req("target"), vm::req("right"),
             vm::req("include_lowest"), vm::req("precision"), vm::req("fillna"), vm::req("exclude")},
            part_bin_counts);
    vm::def(m, "_part_bin_rows",
            {vm::req("part"), vm::req("specs"), vm::req("right"), vm::req("include_lowest"), vm::req("precision"),
             vm::req("fillna")},
            part_bin_rows);
    vm::def(m, "_part_code_counts", {vm::req("part"), vm::req("column"), vm::req("categories"), vm::req("target")},
            part_code_counts);
    vm::def(m, "_part_distinct", {vm::req("part"), vm::req("column")}, part_distinct);
    vm::def(m, "_joined_part", {vm::req("left"), vm::req("right"), vm::req("who")}, joined_part);
    vm::def(m, "_taken_part",
            {vm::req("part"), vm::req("start"), vm::req("stop"), vm::req("names"), vm::req("series")}, taken_part);
    vm::def(m, "_one_selection", {vm::req("collections"), vm::req("who")}, one_selection,
            "The dask collections (frames and Series of the same rows) taken from one joined collection, so "
            "that their partitions agree; anything else is given back as it is.");
    vm::def(m, "_part_categories", {vm::req("part"), vm::req("columns")}, part_categories);
    vm::def(m, "_union_categories", {vm::req("a"), vm::req("b")}, union_categories);
    vm::def(m, "_part_rows_where", {vm::req("part"), vm::req("keys")}, [](vm::Args& a) {
        py::object part = a[0];
        py::object mask;
        for (auto kv : py::dict(a[1])) {
            py::list one;
            one.append(kv.second);
            py::object m = part[kv.first].attr("isin")(one);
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
    vm::def(m, "map_reduce",
            {vm::req("frame"), vm::req("kernel"), vm::opt("args", py::tuple()), vm::opt("combine", py::none()),
             vm::opt("desc", py::str("")), vm::kwonly("part_args", py::none()), vm::kwonly("finish", py::none())},
            [](vm::Args& a) {
                return run_map_reduce(a[0], a[1], py::tuple(vm::builtin("tuple")(a[2])), a[3], a[4], a[5], a[6]);
            },
            "kernel(partition, *args[, *part_args[i]]) on every partition, merged by combine(a, b) on the workers "
            "(and the merged result passed through finish(result) there).");
    vm::def(m, "column_stats",
            {vm::req("frame"), vm::req("columns"), vm::opt("precision", py::none()), vm::opt("fillna", py::none()),
             vm::opt("exclude", py::none())},
            [](vm::Args& a) {
                py::list sets;
                sets.append(py::make_tuple(vm::builtin("list")(a[1]), a[2], a[3], a[4]));
                return py::object(stats_sets(a[0], sets)[0]);
            },
            "{column: (rows, missing, min, max)} of each column as the binning reads it.");
    vm::def(m, "quantiles",
            {vm::req("frame"), vm::req("columns"), vm::req("pcts"), vm::opt("precision", py::none()),
             vm::opt("fillna", py::none()), vm::opt("exclude", py::none()), vm::kwonly("by", py::none()),
             vm::kwonly("keys", py::none())},
            quantiles_impl,
            "Exact numpy.percentile of each column (missing values dropped unless filled); with `by` (grouping "
            "columns) and `keys` (their Index / MultiIndex of groups): {column: [per group]}, all groups in the "
            "same passes.");
    vm::def(m, "order_stats",
            {vm::req("frame"), vm::req("columns"), vm::req("ranks"), vm::opt("precision", py::none()),
             vm::opt("fillna", py::none()), vm::opt("exclude", py::none())},
            order_stats_impl, "The values at the given 0-based ranks of each column sorted (as quantiles reads it).");
    vm::def(m, "bin_counts",
            {vm::req("frame"), vm::req("column"), vm::req("edges"), vm::opt("target", py::none()),
             vm::opt("right", py::bool_(true)), vm::opt("include_lowest", py::bool_(false)),
             vm::opt("precision", py::none()), vm::opt("fillna", py::none()), vm::opt("exclude", py::none())},
            [](vm::Args& a) {
                py::list cols;
                cols.append(a[1]);
                if (!a[3].is_none()) cols.append(a[3]);
                py::array edges = vm::c_view_of<double>(vm::np().attr("asarray")(a[2], py::arg("dtype") = "float64"),
                                                        "edges", "bin_counts");
                py::object r = run_map_reduce(a[0][cols], self_attr("_part_bin_counts"),
                                              py::make_tuple(a[1], edges, a[3], a[4], a[5], a[6], a[7], a[8]), py::none(),
                                              py::str("bin counts"));
                if (r.is_none()) {
                    py::array_t<int64_t> z({static_cast<py::ssize_t>(std::max<py::ssize_t>(edges.shape(0), 1)), py::ssize_t(3)});
                    std::fill(z.mutable_data(), z.mutable_data() + z.size(), 0);
                    return py::object(z);
                }
                return r;
            },
            "Rows, target 1 and target 0 per bin of pandas.cut(column, edges); last row: no bin.");
    vm::def(m, "code_counts",
            {vm::req("frame"), vm::req("column"), vm::req("categories"), vm::opt("target", py::none())},
            [](vm::Args& a) {
                py::list cols;
                cols.append(a[1]);
                if (!a[3].is_none()) cols.append(a[3]);
                py::object r = run_map_reduce(a[0][cols], self_attr("_part_code_counts"),
                                              py::make_tuple(a[1], a[2], a[3]), py::none(), py::str("category counts"));
                if (r.is_none()) {
                    py::array_t<int64_t> z({static_cast<py::ssize_t>(py::len(a[2]) + 1), py::ssize_t(3)});
                    std::fill(z.mutable_data(), z.mutable_data() + z.size(), 0);
                    return py::object(z);
                }
                return r;
            },
            "Rows, target 1 and target 0 per category of a column; last row: missing or other.");
    vm::def(m, "compute", {vm::varargs("collections"), vm::kwonly("desc", py::str(""))},
            [](vm::Args& a) { return run_pass(submit_compute(py::tuple(a[0]), a[1])); },
            "dask.compute on the current client or dask's default scheduler, with a progress bar.");
    vm::def(m, "together", {vm::req("calls"), vm::opt("desc", py::str("passes"))},
            [](vm::Args& a) { return together_impl(vm::builtin("list")(a[0]), a[1]); },
            "Call each of `calls` (callables of no argument) and return their results in order; with a "
            "distributed client their passes are waited for together (each call on a thread of its own, one "
            "running at a time), so a chain of passes per call costs one round trip to the scheduler per step, "
            "not per call.  The first failing call's error (in order) is raised once all have ended.");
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

    // ---- the partition kernels of the evaluation and PSI entry points
    // (src/common/dask_parts.cpp).
    vm::dask_parts::register_part_kernels(m);
    // ---- and of the summary report (src/common/moment_kernels.cpp).
    vm::moment_parts::register_moment_parts(m);
}
