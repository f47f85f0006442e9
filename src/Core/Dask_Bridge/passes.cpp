// A pass: kernel(partition, *args) mapped over the partitions and merged
// pairwise on the workers (map_reduce), or a dask.compute of collections
// (compute).  Its graph goes to the distributed client in one message (the
// graphs of passes waited for together in one), and only the merged result
// comes back; without a client it runs on dask's local scheduler.
#include <memory>

#include "Core/Dask_Bridge/dask_bridge.hpp"

namespace dask_bridge {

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

Submitted::~Submitted() {
    let_go(std::move(root_future));
    let_go(std::move(futures));
    let_go(std::move(part_futures));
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

namespace {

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

}  // namespace

// Waits for the sent passes; each one's result or exception goes to
// `done(i, result, error)`, in order (an interrupt is raised at once).
void wait_all(const std::vector<Submitted*>& passes, const py::object& desc,
              const std::function<void(size_t, py::object, std::optional<py::error_already_set>)>& done) {
    send(passes);
    count_wait();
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

py::object run_map_reduce(const py::object& frame, const py::object& kernel, const py::tuple& args,
                          py::object combine, const py::object& desc, const py::object& part_args,
                          const py::object& finish, const py::tuple& finish_args) {
    return run_pass(submit_map_reduce(frame, kernel, args, std::move(combine), desc, part_args, finish, finish_args));
}

void register_passes(py::module_& m) {
    vm::def(m, "add_counts", {vm::req("a"), vm::req("b")},
            [](vm::Args& a) { return add_counts_impl(a[0], a[1]); },
            "Elementwise sum of integer counts in equal nested containers.");
    vm::def(m, "_merge_many", {vm::req("combine"), vm::varargs("parts")}, [](vm::Args& a) {
        // Neighbouring partitions' results merged pairwise, in partition order.
        std::vector<py::object> items;
        for (py::handle p : py::tuple(a[1])) items.push_back(py::reinterpret_borrow<py::object>(p));
        const py::object& combine = a[0];
        return tree_merge(items, [&](py::object x, py::object y) { return combine(x, y); })[0];
    });
    vm::def(m, "map_reduce",
            {vm::req("frame"), vm::req("kernel"), vm::opt("args", py::tuple()), vm::opt("combine", py::none()),
             vm::opt("desc", py::str("")), vm::kwonly("part_args", py::none()), vm::kwonly("finish", py::none())},
            [](vm::Args& a) {
                return run_map_reduce(a[0], a[1], py::tuple(vm::builtin("tuple")(a[2])), a[3], a[4], a[5], a[6]);
            },
            "kernel(partition, *args[, *part_args[i]]) on every partition, merged by combine(a, b) on the workers "
            "(and the merged result passed through finish(result) there).");
    vm::def(m, "compute", {vm::varargs("collections"), vm::kwonly("desc", py::str(""))},
            [](vm::Args& a) { return run_pass(submit_compute(py::tuple(a[0]), a[1])); },
            "dask.compute on the current client or dask's default scheduler, with a progress bar.");
}

}  // namespace dask_bridge
