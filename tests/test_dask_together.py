"""Dask_Bridge.together: calls whose passes the driver waits for together.
With a distributed client each call runs on a thread of its own, one at a
time, and a chain of k passes per call costs k round trips whatever the
number of calls; results and errors are those of calling them one by one."""
import threading

import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

from Velmora.Core import Dask_Bridge as B  # noqa: E402
from dask_cases import local_cluster, parquet_read  # noqa: E402,F401


@pytest.fixture(autouse=True)
def _quiet(monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")


def _frame():
    rng = np.random.default_rng(3)
    n = 2000
    return pd.DataFrame({"g": rng.integers(0, 4, n), "s": rng.random(n).round(3),
                         "t": rng.choice(["a", "b"], n)})


def _chain(ddf, g, steps, log=None):
    """A call of `steps` passes, each depending on the last one's result."""
    def call():
        rows = ddf[ddf.g == g]
        out = []
        try:
            for k in range(steps):
                (n, missing, lo, hi), = B.column_stats(rows[rows.s >= k / 10], ["s"]).values()
                out.append((n, lo, hi))
        finally:
            if log is not None:
                log.append(g)
        return out
    return call


def _expected(df, g, steps):
    rows = df[df.g == g]
    return [(int((rows.s >= k / 10).sum()), rows.s[rows.s >= k / 10].min(), rows.s[rows.s >= k / 10].max())
            for k in range(steps)]


def _threads_left():
    return [t for t in threading.enumerate() if t.name == "Velmora-together"]


@pytest.mark.parametrize("source", ["from_pandas", "parquet"])
def test_together_gives_each_calls_result_in_one_round_trip_per_step(source, local_cluster, parquet_read):
    df = _frame()
    if source == "parquet":     # small uneven files, which a selection may read fused
        ddf, df = parquet_read(df, "together", cuts=[5, 400, 410, 1300, 1999])
    else:
        ddf = dd.from_pandas(df, npartitions=3)
    want = [_expected(df, g, 3) for g in range(4)]
    with distributed.Client(local_cluster):
        B.reset_gathered()
        got = B.together([_chain(ddf, g, 3) for g in range(4)])
        assert (B.last_gathered()[2], B.round_trips()) == (12, 3)
        # Inside a call, another batch runs its calls one by one (its passes
        # already wait with the outer batch's).
        nested = B.together([lambda: B.together([_chain(ddf, 0, 2), _chain(ddf, 1, 2)]), _chain(ddf, 2, 2)])
    assert got == want
    assert nested == [[want[0][:2], want[1][:2]], want[2][:2]]
    # Without a client the calls run one by one on the local scheduler.
    with dask.config.set(scheduler="sync"):
        B.reset_gathered()
        assert B.together([_chain(ddf, g, 3) for g in range(4)]) == want
        assert B.round_trips() == 12
    assert not _threads_left()


def test_together_raises_the_first_failing_call_once_every_call_has_ended(local_cluster):
    df = _frame()
    ddf = dd.from_pandas(df, npartitions=3)
    log = []

    def fails_on_the_workers():
        B.column_stats(ddf, ["s"])
        return B.column_stats(ddf, ["t"])          # text: the partitions' kernel raises

    def fails_here():
        B.column_stats(ddf, ["s"])
        raise ValueError("the call's own error")

    calls = [_chain(ddf, 0, 3, log), fails_on_the_workers, fails_here, _chain(ddf, 1, 3, log)]
    with distributed.Client(local_cluster):
        with pytest.raises(TypeError, match="column 't' must be numeric"):
            B.together(calls)
        with pytest.raises(ValueError, match="the call's own error"):
            B.together(calls[2:])
    assert sorted(log) == [0, 1, 1]           # every call ran to its end, both times

    # A pass whose graph the scheduler cannot take (an argument that does not
    # pickle) fails its own call only.
    def unsendable():
        return B.map_reduce(ddf[["s"]], B._part_stats, (["s"], None, None, threading.Lock()))

    log.clear()
    with distributed.Client(local_cluster):
        with pytest.raises(TypeError, match="serialize|pickle"):
            B.together([_chain(ddf, 0, 2, log), unsendable, _chain(ddf, 1, 2, log)])
    assert sorted(log) == [0, 1]
    assert not _threads_left()


def test_a_failure_of_the_driver_unwinds_every_call(local_cluster, monkeypatch):
    """The driver's own wait fails (here its progress bar): every call is
    unwound at its pass (its cleanup runs), no thread is left, and the
    driver's error is the one raised."""
    import tqdm

    class Broken(tqdm.tqdm):
        def close(self):
            broke, self.broke = getattr(self, "broke", False), True
            super().close()
            if not broke:
                raise RuntimeError("the bar broke")

    df = _frame()
    ddf = dd.from_pandas(df, npartitions=3)
    log = []
    monkeypatch.setattr(tqdm, "tqdm", Broken)
    monkeypatch.delenv("TQDM_DISABLE")
    with distributed.Client(local_cluster):
        with pytest.raises(RuntimeError, match="the bar broke"):
            B.together([_chain(ddf, g, 3, log) for g in range(3)])
    assert sorted(log) == [0, 1, 2]
    assert not _threads_left()


class _StartInterrupted(threading.Thread):
    """A together() thread whose start() is interrupted at the `at`-th call: before the thread starts or just
    after (start() itself waits for the thread to run, where a Ctrl-C lands)."""
    calls = 0
    at, after = 2, True

    def start(self):
        if self.name != "Velmora-together":
            return super().start()
        type(self).calls += 1
        if type(self).calls == self.at and not self.after:
            raise KeyboardInterrupt
        super().start()
        if type(self).calls == self.at:
            raise KeyboardInterrupt


@pytest.mark.parametrize("after", [False, True], ids=["before-a-start", "after-a-start"])
def test_an_interrupt_while_the_threads_start_ends_those_started(local_cluster, monkeypatch, after):
    df = _frame()
    ddf = dd.from_pandas(df, npartitions=3)
    log = []
    monkeypatch.setattr(_StartInterrupted, "calls", 0)
    monkeypatch.setattr(_StartInterrupted, "after", after)
    monkeypatch.setattr(threading, "Thread", _StartInterrupted)
    with distributed.Client(local_cluster):
        with pytest.raises(KeyboardInterrupt):
            B.together([_chain(ddf, g, 2, log) for g in range(4)])
        monkeypatch.undo()
        assert not _threads_left()
        assert log == []                              # no call had begun
        # And the next batch runs as usual.
        assert B.together([_chain(ddf, g, 2) for g in range(2)]) == [_expected(df, g, 2) for g in range(2)]
    assert not _threads_left()


def test_a_pass_made_while_unwinding_is_interrupted_at_once(local_cluster, monkeypatch):
    """The driver is interrupted (here inside its progress bar) while every call waits at its pass; each call
    unwinds, and one making a pass in its cleanup gets the interrupt there instead of waiting for ever for a
    driver that no longer hands out passes."""
    import tqdm

    class Interrupted(tqdm.tqdm):
        def close(self):
            broke, self.broke = getattr(self, "broke", False), True
            super().close()
            if not broke:
                raise KeyboardInterrupt

    df = _frame()
    ddf = dd.from_pandas(df, npartitions=3)
    cleanup = []

    def cleans_up_with_a_pass(g):
        def call():
            try:
                return B.column_stats(ddf[ddf.g == g], ["s"])
            finally:
                try:
                    B.column_stats(ddf, ["s"])
                    cleanup.append("ran")
                except KeyboardInterrupt:
                    cleanup.append("interrupted")
        return call

    monkeypatch.setattr(tqdm, "tqdm", Interrupted)
    monkeypatch.delenv("TQDM_DISABLE")
    outcome = []

    def driver():
        try:
            B.together([cleans_up_with_a_pass(g) for g in range(3)])
        except BaseException as e:  # noqa: B036 - the interrupt is what is looked for
            outcome.append(type(e))

    with distributed.Client(local_cluster):
        t = threading.Thread(target=driver, daemon=True)
        t.start()
        t.join(120)                 # a hang, not a speed: the call ends in well under a second
        assert not t.is_alive(), "together() hung unwinding a call that made a pass in its cleanup"
    assert outcome == [KeyboardInterrupt]
    assert cleanup == ["interrupted"] * 3
    assert not _threads_left()



def test_the_driver_runs_no_thread_or_event_code_of_its_own(local_cluster):
    """A Ctrl-C lands only in Python code the driver runs, and inside the threading module's lock code it can
    leave a lock held (a thread starting up, or the driver waking a call, then blocks for ever).  The driver of
    together() makes, starts, wakes and ends its threads without running any of it: the threads are made and
    ended off the main thread, and woken by native flags."""
    import sys

    df = _frame()
    ddf = dd.from_pandas(df, npartitions=3)
    ran = []

    def profile(frame, event, arg):
        if event == "call" and frame.f_code.co_filename.endswith("threading.py"):
            ran.append(frame.f_code.co_name)

    with distributed.Client(local_cluster):
        B.together([_chain(ddf, g, 1) for g in range(2)])          # the client's own first-use set-up
        sys.setprofile(profile)
        try:
            got = B.together([_chain(ddf, g, 2) for g in range(3)])
        finally:
            sys.setprofile(None)
    assert got == [_expected(df, g, 2) for g in range(3)]
    assert not {"start", "join", "is_alive", "set", "wait", "clear"} & set(ran), ran
    assert not _threads_left()


@pytest.mark.forks
def test_the_grouped_evaluator_on_the_processes_scheduler_finishes(monkeypatch):
    """Without a client, dask's processes scheduler started a pool of fresh interpreters for every pass: the
    evaluation per group (some hundred small passes) took many minutes.  Velmora's passes run on threads
    then, with the same results."""
    from Velmora.Eval import Perf_Ledger

    rng = np.random.default_rng(8)
    n = 1500
    s = np.round(rng.normal(size=n), 2)
    df = pd.DataFrame({"s": s, "y": (rng.random(n) < 1 / (1 + np.exp(-2 * s))).astype("int64"),
                       "g": rng.choice(["a", "b", "c"], n)})

    def evaluate(d):
        ev = Perf_Ledger.PerformanceEvaluator(tgt_name="y", scr_name="s")
        ev.add_dataset("a", d)
        return ev.evaluate(oot_grp_name="g", min_data_size=10, display=False)

    import concurrent.futures

    import dask.multiprocessing

    pools = []

    class Counted(concurrent.futures.ProcessPoolExecutor):
        def __init__(self, *a, **k):
            pools.append(1)
            super().__init__(*a, **k)

    monkeypatch.setattr(dask.multiprocessing, "ProcessPoolExecutor", Counted)
    ddf = dd.from_pandas(df, npartitions=4)
    with dask.config.set(scheduler="threads"):
        want = evaluate(ddf)
    got = []
    with dask.config.set(scheduler="processes"):
        t = threading.Thread(target=lambda: got.append(evaluate(ddf)), daemon=True)
        t.start()
        t.join(300)                 # a hang, not a speed: it takes a few seconds
    assert got, "the evaluation on the processes scheduler did not finish"
    assert repr(got[0]) == repr(want)
    assert not pools, f"{len(pools)} process pools started, one per pass"


_DOUBLE_CTRL_C = r'''
import operator, signal, sys, threading, time
import numpy as np, pandas as pd
import dask.dataframe as dd
from distributed import Client, LocalCluster
from Velmora.Core import Dask_Bridge as B


def slow(part):
    time.sleep(1.0)
    return part


def main():
    client = Client(LocalCluster(n_workers=1, threads_per_worker=4, processes=False, dashboard_address=None))
    ddf = dd.from_pandas(pd.DataFrame({"s": np.arange(400.0)}), npartitions=2).map_partitions(slow)
    driver = threading.get_ident()
    in_gather = []

    def handler(signum, frame):
        # Where the driver was when the Ctrl-C landed: inside a Python
        # Condition's wait under distributed's own waiting is the fault.
        names = []
        while frame is not None:
            names.append((frame.f_code.co_filename, frame.f_code.co_name))
            frame = frame.f_back
        if any(f.endswith("threading.py") for f, _ in names) and any("distributed" in f for f, _ in names):
            in_gather.append(names[0][1])
        raise KeyboardInterrupt

    signal.signal(signal.SIGINT, handler)

    def run():
        try:
            B.together([lambda: B.column_stats(ddf, ["s"]) for _ in range(3)])
            return "finished"
        except KeyboardInterrupt:
            return "interrupt"
        except Exception as e:
            return repr(e)

    outcomes = []
    for delay in [0.0, 0.002, 0.02, 0.2, 0.3, 0.4, 0.5, 0.6]:
        go = threading.Event()

        def fire():
            go.wait()
            time.sleep(delay)
            signal.pthread_kill(driver, signal.SIGINT)     # two Ctrl-C a few microseconds apart
            signal.pthread_kill(driver, signal.SIGINT)
        t = threading.Thread(target=fire)
        t.start()
        outcome = None
        while True:
            try:
                if outcome is None:
                    go.set()
                    outcome = run()
                while t.is_alive():
                    t.join(0.01)
                break
            except KeyboardInterrupt:                   # one landing after run's own handler
                outcome = outcome or "interrupt"
        outcomes.append(outcome)
        try:
            assert client.submit(operator.add, 1, 1).result(timeout=20) == 2
        except Exception as e:
            print("WEDGED after", delay, repr(e), flush=True)
            sys.exit(3)
    signal.signal(signal.SIGINT, signal.default_int_handler)
    (n, _, lo, hi), = B.together([lambda: B.column_stats(ddf, ["s"])] * 2)[0].values()
    print("OUTCOMES", outcomes, "IN_GATHER", in_gather, (n, lo, hi), flush=True)
    client.close()


if __name__ == "__main__":
    main()
'''


def test_a_double_ctrl_c_while_passes_are_waited_for_leaves_the_client_answering(tmp_path):
    """Two real SIGINTs a few microseconds apart, at several moments of a together() call on a client: each
    call ends in KeyboardInterrupt (never "release unlocked lock"), the driver is never interrupted inside a
    Python Condition's wait under distributed (where a Ctrl-C can leave the lock held and the client's IO
    loop blocked for ever), and the client answers afterwards.  In a process of its own, bounded."""
    import os
    import subprocess
    import sys

    script = tmp_path / "double_ctrl_c.py"
    script.write_text(_DOUBLE_CTRL_C)
    env = dict(os.environ, TQDM_DISABLE="1", PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=300, env=env,
                         cwd=tmp_path)
    assert run.returncode == 0, run.stdout[-2000:] + run.stderr[-3000:]
    line = next(x for x in run.stdout.splitlines() if x.startswith("OUTCOMES"))
    outcomes = eval(line.split("OUTCOMES", 1)[1].split("IN_GATHER")[0])
    in_gather = eval(line.split("IN_GATHER", 1)[1].rsplit("(", 1)[0])
    assert set(outcomes) <= {"interrupt", "finished"}, outcomes
    assert outcomes.count("interrupt") >= 4, outcomes
    assert in_gather == [], f"Ctrl-C landed inside distributed's Condition wait: {in_gather}"
    assert line.endswith("(400, 0.0, 399.0)")


def test_an_error_raised_while_a_ctrl_c_was_handled_is_the_interrupt():
    """A lock that a Ctrl-C left half released raises "release unlocked lock" with the interrupt as its
    context: that error ends the pass as the interrupt, not as a pass's error."""
    def half_released(part):
        try:
            raise KeyboardInterrupt
        except KeyboardInterrupt:
            raise RuntimeError("release unlocked lock")

    df = _frame()
    ddf = dd.from_pandas(df, npartitions=2).map_partitions(half_released, meta=df.iloc[:0])
    with dask.config.set(scheduler="sync"), pytest.raises(KeyboardInterrupt) as got:
        B.column_stats(ddf, ["s"])
    assert isinstance(got.value.__context__, RuntimeError)


_CTRL_C_AS_A_PASS_ENDS = r'''
import os, signal, sys, threading, time
import numpy as np, pandas as pd
import dask.dataframe as dd
from distributed import Client, LocalCluster
from distributed.gc import disable_gc_diagnosis
from Velmora.Core import Dask_Bridge as B


def main():
    # Ctrl-C raises here whatever the run was started from (a shell's
    # background job inherits SIGINT ignored, and Python then leaves it so).
    signal.signal(signal.SIGINT, signal.default_int_handler)
    client = Client(LocalCluster(n_workers=1, threads_per_worker=2, processes=False, dashboard_address=None))
    # The in-process scheduler and worker hook a callback into this process's
    # garbage collector, where a Ctrl-C is swallowed as well; a driver whose
    # cluster runs in processes of its own has none.
    disable_gc_diagnosis(force=True)
    ddf = dd.from_pandas(pd.DataFrame({"s": np.arange(240.0)}), npartitions=60)

    def chain(k):
        def call():
            B.column_stats(ddf, ["s"])
            return B.column_stats(ddf[ddf.s >= k], ["s"])     # keys of its own
        return call

    def ring(signals, started):
        # The moment the first passes' keys start to be released (the client
        # holds fewer than it did): the driver is letting go of their futures,
        # the calls' second passes still to come.
        started.wait()
        most, give_up = 0, time.monotonic() + 30
        while time.monotonic() < give_up:
            held = len(client.refcount)
            if held < most:
                break
            most = max(most, held)
            time.sleep(0)
        for _ in range(signals):
            os.kill(os.getpid(), signal.SIGINT)

    outcomes, held = [], []
    for signals in (1, 2, 1, 2, 1, 2):
        started = threading.Event()
        t = threading.Thread(target=ring, args=(signals, started), daemon=True)
        t.start()
        outcome = None
        while True:
            try:
                if outcome is None:
                    started.set()
                    B.together([chain(k) for k in range(3)])
                    outcome = "finished"
                while t.is_alive():
                    t.join(0.01)
                time.sleep(0.05)                # a Ctrl-C landing after the call is taken here
                break
            except KeyboardInterrupt:
                # after the call's end: the Ctrl-C came too late to end it
                outcome = outcome or "interrupt"
                if outcome == "finished":
                    outcome = "finished, then interrupted"
        outcomes.append(outcome)
        for _ in range(100):                    # the scheduler forgets released keys a moment later
            if not client.who_has():
                break
            time.sleep(0.02)
        held.append(len(client.who_has()))
    print("OUTCOMES", outcomes, "HELD", held, flush=True)
    client.close()


if __name__ == "__main__":
    main()
'''


def test_a_ctrl_c_as_a_pass_ends_is_never_swallowed_and_leaves_no_key_held(tmp_path):
    """Real SIGINTs (one, or two at once) at the moment the first passes' keys start to be released, while the
    driver lets go of their futures and the calls' second passes are still to come: each call ends in
    KeyboardInterrupt (a Ctrl-C raised inside a future's finalizer on the main thread was printed as "Exception
    ignored" and dropped, the call carrying on as if nothing had happened, and the key could stay held), and the
    cluster holds no key of the call afterwards.  In a process of its own, bounded."""
    import os
    import subprocess
    import sys

    script = tmp_path / "ctrl_c_as_a_pass_ends.py"
    script.write_text(_CTRL_C_AS_A_PASS_ENDS)
    env = dict(os.environ, TQDM_DISABLE="1", PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120, env=env,
                         cwd=tmp_path)
    assert run.returncode == 0, run.stdout[-2000:] + run.stderr[-3000:]
    assert "Exception ignored" not in run.stderr, run.stderr[-3000:]
    line = next(x for x in run.stdout.splitlines() if x.startswith("OUTCOMES"))
    outcomes = eval(line.split("OUTCOMES", 1)[1].split("HELD")[0])
    held = eval(line.split("HELD", 1)[1])
    assert outcomes == ["interrupt"] * 6, outcomes
    assert held == [0] * 6, held


_INTERRUPTS_AT_START_UP = r"""
import operator, signal, sys, threading, time
import numpy as np, pandas as pd
import dask.dataframe as dd
from distributed import Client, LocalCluster
from distributed.gc import disable_gc_diagnosis
from Velmora.Core import Dask_Bridge as B

CASES = [  # where the first Ctrl-C(s) land, in which call's start-up, how many at once, one more per cleanup
    ("before-start", 0, 1, False), ("before-start", 2, 2, False), ("after-start", 0, 2, False),
    ("after-start", 2, 1, False), ("thread-runs", 0, 1, False), ("thread-runs", 0, 2, False),
    ("thread-runs", 2, 2, False), ("call", 1, 2, False), ("call", 0, 1, True),
]


def main():
    signal.signal(signal.SIGINT, signal.default_int_handler)
    client = Client(LocalCluster(n_workers=1, threads_per_worker=2, processes=False, dashboard_address=None))
    disable_gc_diagnosis(force=True)
    ddf = dd.from_pandas(pd.DataFrame({"s": np.arange(240.0)}), npartitions=4)
    driver = threading.main_thread().ident
    plan, landed = {}, []

    def handler(signum, frame):
        files = []
        while frame is not None:
            files.append(frame.f_code.co_filename)
            frame = frame.f_back
        landed.append(any(f.endswith("threading.py") for f in files))
        raise KeyboardInterrupt

    def ring(signals):
        for _ in range(signals):
            signal.pthread_kill(driver, signal.SIGINT)

    def at(where, k):
        if not plan["sent"] and plan["where"] == where and plan["k"] == k:
            plan["sent"] = True
            ring(plan["signals"])

    Plain = threading.Thread

    class Hooked(Plain):
        def __init__(self, *a, **kw):
            super().__init__(*a, **kw)
            if self.name == "Velmora-together":
                self.k, plan["made"] = plan["made"], plan["made"] + 1

        def start(self):
            if self.name == "Velmora-together":
                at("before-start", self.k)
            super().start()
            if self.name == "Velmora-together":
                at("after-start", self.k)

        def run(self):
            if self.name == "Velmora-together":
                at("thread-runs", self.k)
            super().run()

    def chain(k):
        def call():
            try:
                at("call", k)
                B.column_stats(ddf, ["s"])
                return B.column_stats(ddf[ddf.s >= k], ["s"])
            finally:
                if plan["again"]:
                    ring(1)                                 # while the driver unwinds the calls
        return call

    def threads_left():
        while True:
            try:
                return sum(t.name == "Velmora-together" and t.is_alive() for t in threading.enumerate())
            except KeyboardInterrupt:
                pass

    signal.signal(signal.SIGINT, handler)
    threading.Thread = Hooked
    results = []
    for where, k, signals, again in CASES:
        plan.update(where=where, k=k, signals=signals, again=again, sent=False, made=0)
        outcome, left = None, None
        while True:
            try:
                if outcome is None:
                    try:
                        B.together([chain(j) for j in range(3)])
                        outcome = "finished"
                    finally:
                        left = threads_left()
                time.sleep(0.05)                            # a Ctrl-C landing after the call is taken here
                break
            except KeyboardInterrupt:
                outcome = outcome or "interrupt"
        for _ in range(100):                                # the scheduler forgets released keys a moment later
            if not client.who_has():
                break
            time.sleep(0.02)
        held = len(client.who_has())
        answers = client.submit(operator.add, 1, 1).result(timeout=20) == 2
        results.append((where, k, signals, again, outcome, left, held, answers))
    threading.Thread = Plain
    signal.signal(signal.SIGINT, signal.default_int_handler)
    (n, _, lo, hi), = B.together([lambda: B.column_stats(ddf, ["s"])] * 2)[0].values()
    print("RESULTS", results, "LANDED", landed, (n, lo, hi), flush=True)
    client.close()


if __name__ == "__main__":
    main()
"""


def test_ctrl_c_while_the_threads_start_or_the_calls_unwind_ends_the_call_and_every_thread(tmp_path):
    """Real SIGINTs (one, or two at once) sent at chosen points of the calls' start-up: before a thread's
    start(), after it, as the thread begins to run, inside a call before its first pass, and again from every
    call's cleanup while the driver unwinds them.  Each call ends in KeyboardInterrupt, no together() thread
    is alive once it has returned, no Ctrl-C lands in the threading module's code on the driver, the cluster
    holds no key of the call and answers.  In a process of its own, bounded."""
    import os
    import subprocess
    import sys

    script = tmp_path / "interrupts_at_start_up.py"
    script.write_text(_INTERRUPTS_AT_START_UP)
    env = dict(os.environ, TQDM_DISABLE="1", PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=300, env=env,
                         cwd=tmp_path)
    assert run.returncode == 0, run.stdout[-2000:] + run.stderr[-3000:]
    line = next(x for x in run.stdout.splitlines() if x.startswith("RESULTS"))
    results = eval(line.split("RESULTS", 1)[1].split("LANDED")[0])
    landed = eval(line.split("LANDED", 1)[1].rsplit("(", 1)[0])
    for where, k, signals, again, outcome, left, held, answers in results:
        assert (outcome, left, held, answers) == ("interrupt", 0, 0, True), (where, k, signals, again, outcome,
                                                                             left, held)
    assert len(results) == 9 and landed and not any(landed), landed
    assert line.endswith("(240, 0.0, 239.0)")
