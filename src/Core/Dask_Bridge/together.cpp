// together(): the passes of several calls waited for at once (each call on a
// thread of its own, one running at a time), and how the driver takes a
// Ctrl-C while it waits: natively, with the GIL let go, so that no Python
// lock is left half taken, every call unwound and every thread ended before
// the interrupt is raised.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/Dask_Bridge/dask_bridge.hpp"

namespace dask_bridge {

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

void NativeFlag::set() {
    {
        std::lock_guard<std::mutex> lk(m);
        on = true;
    }
    cv.notify_all();
}

void NativeFlag::wait_and_clear() {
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

namespace {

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
    NativeFlag go;                        // may run (set by the driver: no Python code, nothing to interrupt)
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
    c.go.wait_and_clear();   // off the main thread: no signal is looked for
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

}  // namespace

namespace {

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

// ---- futures let go of off the main thread
//
// Python runs signal handlers on the main thread only.  A future dropped
// there runs its finalizer there, which releases its key through a call into
// the client's IO loop; a Ctrl-C landing in that call is raised inside the
// finalizer, where Python prints "Exception ignored" and drops it: the call
// that was interrupted ends as if nothing had happened, and the key stays
// held on the cluster until the client closes.  So what the driver lets go of
// waits here (a native list: taking it in runs no Python code) until its
// wait ends (a pass, a step of together()), then goes to the IO loop's
// thread, which drops it.

std::mutex g_let_go_m;
// Never freed: at exit, with the interpreter gone, nothing may be dropped.
std::vector<py::object>& g_let_go = *new std::vector<py::object>();
unsigned long g_main_thread = 0;

void drop_all_let_go() {
    std::vector<py::object> gone;
    {
        std::lock_guard<std::mutex> lk(g_let_go_m);
        gone.swap(g_let_go);
    }
    // Dropped here, on the thread that runs this.
}

// Runs `call` (the driver's side of passes), then has what it let go of
// dropped off the main thread; an interrupt that comes meanwhile ends the
// call with KeyboardInterrupt.
template <class F>
py::object letting_go(const py::object& client, F&& call) {
    py::object out;
    try {
        out = call();
    } catch (py::error_already_set& e) {
        if (drop_let_go(client) && !is_interrupt(e)) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            throw py::error_already_set();
        }
        throw;
    } catch (...) {
        drop_let_go(client);
        throw;
    }
    if (drop_let_go(client)) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    return out;
}

}  // namespace

void let_go(py::object&& o) {
    if (!o) return;
    if (PyGILState_Check() && PyThread_get_thread_ident() != g_main_thread) {
        py::object gone = std::move(o);   // not the main thread: dropped at once
        return;
    }
    std::lock_guard<std::mutex> lk(g_let_go_m);
    g_let_go.push_back(std::move(o));
}

bool drop_let_go(const py::object& client) {
    {
        std::lock_guard<std::mutex> lk(g_let_go_m);
        if (g_let_go.empty()) return false;
    }
    if (client.is_none() || PyThread_get_thread_ident() != g_main_thread) {
        drop_all_let_go();
        return false;
    }
    bool sent = false;
    const bool interrupted = through_interrupts([&] {
        if (sent) return;
        try {
            py::object drop = py::cpp_function([] { drop_all_let_go(); });
            client.attr("loop").attr("add_callback")(drop);
            sent = true;
        } catch (py::error_already_set& e) {
            if (is_interrupt(e)) throw;
            sent = true;             // a closed client: nothing of it is held any more
            drop_all_let_go();
        }
    });
    return interrupted;
}

py::object run_pass(Submitted s) {
    if (t_chain) return chain_pass(*t_chain, std::move(s));
    const py::object client = s.client;
    return letting_go(client, [&] {
        Submitted mine = std::move(s);
        return wait_pass(mine);
    });
}

namespace {

// Waits until the chain parks at a pass or ends, whatever interrupts come
// meanwhile (the chain is running: it unwinds at its next pass once told
// to); true when one came.
bool await_parked(Chain& c) {
    return through_interrupts([&] { c.parked.wait_and_clear(); });
}

// Lets the chain run until it parks at a pass or ends.
void resume(Chain& c) {
    c.go.set();
    if (await_parked(c)) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
}

// Runs `work` (Python code) on a native thread of its own holding the GIL and
// waits for it with the GIL let go; the error it raised, or None.  Python runs
// signal handlers on the main thread only, so no Ctrl-C lands in `work`: the
// threading module's own locks (a Thread's start, its end) are never left
// half taken by an interrupt, as they could be on the driver, where a second
// Ctrl-C inside a `with` of such a lock leaves it held and the thread that
// takes it next (a thread starting up, the driver waking a call) blocked for
// ever.  The wait itself looks for no signal: `work` is short, and a signal
// that comes meanwhile stays pending for the driver's next look.
template <class F>
py::object off_the_main_thread(F&& work) {
    py::object err = py::none();
    std::thread t([&] {
        py::gil_scoped_acquire gil;
        try {
            work();
        } catch (py::error_already_set& e) {
            err = caught_exception(e);
        } catch (std::exception& e) {
            err = py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(e.what());
        }
    });
    py::gil_scoped_release nogil;
    t.join();
    return err;
}

// Raises the interrupt of a signal that came while nothing looked for one.
void pending_signals() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

py::object calls_together(const py::list& calls, const py::object& desc, const py::object& client) {
    py::list out;
    // Shared with its thread's body, which holds its chain for as long as it runs.
    std::vector<std::shared_ptr<Chain>> chains;
    for (py::handle f : calls) {
        auto c = std::make_shared<Chain>();
        c->fn = py::reinterpret_borrow<py::object>(f);
        c->answer = c->answer_error = c->result = c->error = py::none();
        chains.push_back(std::move(c));
    }
    const size_t n = chains.size();
    // The threads, made and started off the main thread (see
    // off_the_main_thread), and which of them run.  A thread whose start()
    // failed runs when it is alive; every chain is told to unwind before it
    // runs, so one that runs after all ends at once.
    py::list threads;
    std::vector<char> running(n, 0);
    py::object start_error = off_the_main_thread([&] {
        py::object threading = py::module_::import("threading");
        for (size_t i = 0; i < n; ++i) {
            py::cpp_function body([cp = chains[i]]() {
                // Whatever happens, the chain ends parked and done: the driver waits for that.
                t_chain = cp.get();
                try {
                    cp->go.wait_and_clear();
                    if (!cp->abort) cp->result = cp->fn();
                } catch (py::error_already_set& e) {
                    cp->error = caught_exception(e);
                } catch (std::exception& e) {
                    cp->error = py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(e.what());
                }
                if (cp->abort && cp->error.is_none())
                    cp->error = py::reinterpret_borrow<py::object>(PyExc_KeyboardInterrupt)();
                t_chain = nullptr;
                cp->done = true;
                cp->parked.set();
            });
            py::object t = threading.attr("Thread")(py::arg("target") = body, py::arg("daemon") = true,
                                                    py::arg("name") = "Velmora-together");
            threads.append(t);
            try {
                t.attr("start")();
                running[i] = 1;
            } catch (py::error_already_set&) {
                running[i] = py::cast<bool>(t.attr("is_alive")());
                throw;
            }
        }
    });
    // Waits, off the main thread, until every running thread has ended (its
    // chain has ended: each does in a moment).
    auto reap = [&] {
        py::object err = off_the_main_thread([&] {
            for (size_t i = 0; i < py::len(threads); ++i) {
                if (!running[i]) continue;
                py::object t = threads[i];
                while (py::cast<bool>(t.attr("is_alive")())) {
                    py::gil_scoped_release nogil;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
        if (!err.is_none()) raise_object(err);
        pending_signals();
    };
    // Ends every chain still running (each unwinds at its pass; a pass made
    // while unwinding raises there), then its thread; true when an interrupt
    // came meanwhile.  Every chain is told to stop before any is woken, and
    // waking one runs no Python code: a chain left untold would stay parked
    // for ever, holding its pass's results on the workers.
    auto unwind = [&]() {
        bool interrupted = false;
        for (auto& c : chains) c->abort = true;
        for (auto& c : chains) c->go.set();
        for (size_t i = 0; i < n; ++i)
            if (running[i] && !chains[i]->done) interrupted |= await_parked(*chains[i]);
        interrupted |= through_interrupts(reap);
        // Every chain has ended: the futures of the passes they waited for go,
        // and their results leave the workers.
        for (auto& c : chains) c->request.reset();
        return interrupted;
    };
    try {
        if (!start_error.is_none()) raise_object(start_error);
        pending_signals();   // a Ctrl-C while the threads started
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
            // The passes' futures go (off the main thread), so their results
            // leave the workers as each step ends.
            for (Chain* c : waiting) c->request.reset();
            if (drop_let_go(client)) {
                PyErr_SetNone(PyExc_KeyboardInterrupt);
                throw py::error_already_set();
            }
        }
        // Every chain has ended; so do their threads.
        reap();
    } catch (...) {
        // An interrupt while unwinding is the one raised once all have ended.
        if (unwind()) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            throw py::error_already_set();
        }
        throw;
    }
    for (auto& c : chains) {
        if (!c->error.is_none()) {
            if (is_interrupt(c->error)) raise_interrupt(c->error);
            raise_object(c->error);
        }
        out.append(c->result);
    }
    return std::move(out);
}

py::object together_impl(const py::list& calls, const py::object& desc) {
    const size_t n = py::len(calls);
    // Sequentially, in this thread: inside another such batch (its passes are
    // already waited for together), without a distributed client (the local
    // schedulers make no round trip), or for fewer than two calls.
    const py::object client = t_chain ? py::object(py::none()) : client_or_none();
    if (client.is_none() || n < 2) {
        py::list out;
        for (py::handle f : calls) out.append(f());
        return std::move(out);
    }
    // The futures the driver lets go of are dropped off the main thread.
    return letting_go(client, [&] { return calls_together(calls, desc, client); });
}

}  // namespace

void register_together(py::module_& m) {
    g_main_thread = py::cast<unsigned long>(py::module_::import("threading").attr("main_thread")().attr("ident"));
    vm::def(m, "together", {vm::req("calls"), vm::opt("desc", py::str("passes"))},
            [](vm::Args& a) { return together_impl(vm::builtin("list")(a[0]), a[1]); },
            "Call each of `calls` (callables of no argument) and return their results in order; with a "
            "distributed client their passes are waited for together (each call on a thread of its own, one "
            "running at a time), so a chain of passes per call costs one round trip to the scheduler per step, "
            "not per call.  The first failing call's error (in order) is raised once all have ended.");
}

}  // namespace dask_bridge
