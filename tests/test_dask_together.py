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
