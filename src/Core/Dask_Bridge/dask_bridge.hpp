// Velmora.Core.Dask_Bridge: what the files of the module share.  One file per
// concern, each registering its own names (module.cpp assembles them):
//   inputs.cpp      what an input is (dask or not, the client in use, the
//                   schema checks, categories made known, collections taken
//                   from one selection, columns held on the workers)
//   progress.cpp    the progress bars of the passes
//   passes.cpp      a pass: its graph (map_reduce, compute), sent to the
//                   scheduler, waited for, its result fetched
//   together.cpp    together(): the passes of several calls waited for at
//                   once, and the driver's handling of interrupts
//   statistics.cpp  the column statistics (column_stats, bin_counts,
//                   code_counts) and their partition kernels
//   quantiles.cpp   the exact quantile and order-statistic passes
//   counters.cpp    what the driver gathered, and its waits for passes
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "common/binning_kernels.hpp"
#include "common/vm.hpp"

namespace dask_bridge {

inline constexpr const char* kModule = "Velmora.Core.Dask_Bridge";

// Look a sibling function of this module up at call time.
inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

// ---- what an input is (inputs.cpp)

// True for a dask DataFrame, Series or Index (dask is not imported for the answer).
bool is_dask_obj(py::handle obj);
// The distributed.Client in use, else None; never starts one.
py::object client_or_none();

// ---- a pass (passes.cpp)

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

    Submitted() = default;
    Submitted(const Submitted&) = default;
    Submitted(Submitted&&) = default;
    Submitted& operator=(const Submitted&) = default;
    Submitted& operator=(Submitted&&) = default;
    // Its futures are let go of through let_go: never released on the main thread.
    ~Submitted();
};

Submitted submit_map_reduce(const py::object& frame, const py::object& kernel, const py::tuple& args,
                            py::object combine, const py::object& desc, const py::object& part_args,
                            const py::object& finish, const py::tuple& finish_args);
Submitted submit_compute(const py::tuple& colls, const py::object& desc);
// Sends the passes and waits for them; each one's result or exception goes to
// `done(i, result, error)`, in order (an interrupt is raised at once).
void wait_all(const std::vector<Submitted*>& passes, const py::object& desc,
              const std::function<void(size_t, py::object, std::optional<py::error_already_set>)>& done);
// One pass sent and waited for alone: its result, or its error raised.
py::object wait_pass(Submitted& s);
// A map_reduce pass run (inside together(): waited for with the other calls').
py::object run_map_reduce(const py::object& frame, const py::object& kernel, const py::tuple& args,
                          py::object combine, const py::object& desc, const py::object& part_args = py::none(),
                          const py::object& finish = py::none(), const py::tuple& finish_args = py::tuple());

// Merge pairwise until one is left: a tree of depth log2(parts).
std::vector<py::object> tree_merge(std::vector<py::object> items,
                                   const std::function<py::object(py::object, py::object)>& join);

// The exception being handled as an object (with its traceback).
py::object caught_exception(py::error_already_set& e);
// Raises an exception object as it is.
[[noreturn]] void raise_object(const py::object& exc);

// ---- progress (progress.cpp)

// dask's local-scheduler callback class that draws a pass's bar.
py::object callback_class();
// A bar over the partition tasks of the given sent passes (closed by its owner).
py::object task_bar(const std::vector<Submitted*>& passes, const py::object& desc);

// ---- together() and interrupts (together.cpp)

// A pass: inside together() handed to the driver (the calling chain parks),
// else sent and waited for at once.
py::object run_pass(Submitted s);

// Lets go of `o` (a future, or what holds futures).  A future's finalizer
// releases its key on the client; run on the main thread, a Ctrl-C landing
// in it is swallowed ("Exception ignored") and the key stays held.  So on
// the main thread `o` is kept until drop_let_go() hands it to the client's
// IO loop thread, where no signal lands (taking it in runs no Python code);
// on any other thread it goes at once.
void let_go(py::object&& o);
// Has what the main thread let go of dropped on the IO loop of `client`
// (at once without a client, or off the main thread); true when an
// interrupt came meanwhile.
bool drop_let_go(const py::object& client);

// Whether an error is a Ctrl-C (or an error raised while one was handled).
bool is_interrupt(const py::object& exc);
bool is_interrupt(py::error_already_set& e);
// Raises the interrupt that `exc` stands for.
[[noreturn]] void raise_interrupt(const py::object& exc);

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

    void set();
    // Until set (and cleared then); whatever a signal handler raises is thrown.
    void wait_and_clear();
};

// ---- the column statistics (statistics.cpp)

// A partition's column as the binning reads it.
struct PartColumn {
    py::array values;  // keeps the buffer alive
    vm::QuickColumn col;
};
// The column rounded (to `precision`), filled (`fillna`) and its values in
// `exclude` made missing, as the binning reads it.
PartColumn part_column(const py::object& part, const py::object& column, const py::object& precision,
                       const py::object& fillna, const py::object& exclude = py::none());

// ---- counters (counters.cpp)

// A pass's result reached the driver.
void count_pass(const Submitted& s, const py::object& result);
// The driver waits for passes (passes waited for together: one wait).
void count_wait();

// ---- each file's names, bound in module.cpp
void register_inputs(py::module_& m);
void register_passes(py::module_& m);
void register_progress(py::module_& m);
void register_statistics(py::module_& m);
void register_quantiles(py::module_& m);
void register_together(py::module_& m);
void register_counters(py::module_& m);

}  // namespace dask_bridge
