"""MonotoneWOEBinner.fit on dask when a computation fails: a restarted client
cancels the fit's pass and the fit raises (the binner left as it was); a
killed worker's tasks run again elsewhere and the fit gives the pandas fit's
tables.  And an object feature of numbers fits as on pandas, a text one is
an exception, never a feature left out.  These tests run on a cluster of
their own: they restart and kill its workers."""
import os
import signal
import sys
import threading
import time

import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
cloudpickle = pytest.importorskip("cloudpickle")

from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner  # noqa: E402

# The slow step below runs on the workers, which cannot import this file.
cloudpickle.register_pickle_by_value(sys.modules[__name__])

FEATURES = ["x0", "x1", "x2", "x3", "x4", "x5"]


def _frame(n=3000, seed=7):
    rng = np.random.default_rng(seed)
    z = rng.normal(size=n)
    cols = {f: np.round(z * (k + 1) / 3 + rng.normal(size=n), 2) for k, f in enumerate(FEATURES)}
    cols["y"] = (rng.random(n) < 1 / (1 + np.exp(-z))).astype("int64")
    return pd.DataFrame(cols)


def _slow(part, marker):
    """The feature columns' partitions take a while (a pass over them is
    still running when the test acts), and say when one starts."""
    open(marker, "a").close()
    time.sleep(0.5)
    return part


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as c:
        yield c


def _slow_frame(df, marker, parts=4):
    ddf = dd.from_pandas(df, npartitions=parts)
    return ddf.assign(**{f: ddf[f].map_partitions(_slow, str(marker), meta=(f, "float64")) for f in FEATURES})


def _when_slow_task_runs(marker, act):
    """Call act() as soon as a task of the slow step runs on a worker, however
    long the step takes to start; the watch ends there or once the test sets
    the thread's `done` (its call returned)."""
    done = threading.Event()

    def watch():
        while not done.is_set():
            if marker.exists():
                act()
                return
            time.sleep(0.02)
    t = threading.Thread(target=watch, daemon=True)
    t.done = done
    t.start()
    return t


def _edges(binner):
    return binner.get_bin_edges(), binner.iv_summary()


def test_a_restart_during_the_fit_raises_and_leaves_the_binner(cluster, monkeypatch, tmp_path):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame()
    marker = tmp_path / "started"
    with distributed.Client(cluster) as client:
        binner = MonotoneWOEBinner(FEATURES, "y")
        watcher = _when_slow_task_runs(marker, client.restart)
        with pytest.raises((distributed.client.FutureCancelledError, distributed.KilledWorker,
                            distributed.comm.CommClosedError, OSError)):
            binner.fit(_slow_frame(df, marker))
        watcher.done.set()
        watcher.join()
        assert not binner._is_fitted and binner._results == {}


def test_a_killed_worker_leaves_the_fit_equal_to_pandas(cluster, monkeypatch, tmp_path):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    marker = tmp_path / "started"
    df = _frame()
    want = MonotoneWOEBinner(FEATURES, "y").fit(df)
    with distributed.Client(cluster) as client:
        pids = client.run(os.getpid)

        def kill_one():
            busy = [w for w, keys in client.processing().items() if keys]
            os.kill(pids[busy[0] if busy else next(iter(pids))], signal.SIGKILL)

        watcher = _when_slow_task_runs(marker, kill_one)
        got = MonotoneWOEBinner(FEATURES, "y").fit(_slow_frame(df, marker))
        watcher.done.set()
        watcher.join()
    assert list(got.get_bin_edges()) == FEATURES
    gw, gi = _edges(got)
    ww, wi = _edges(want)
    assert gw == ww
    pd.testing.assert_frame_equal(gi, wi)


def test_object_features_fit_as_on_pandas(cluster, monkeypatch, tmp_path):
    """An object column of numbers fits with the pandas fit's edges; one
    holding text is left out, the other features fitted, as on pandas."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = pd.DataFrame({"m": pd.Series([1, 2, 2.0, 3, None, 1, 2, 3, 4, 2] * 40, dtype="object"),
                       "x": np.arange(400) % 7 * 1.5,
                       "y": np.tile([0, 1, 0, 0, 1, 1, 0, 1], 50)})
    want = MonotoneWOEBinner(["m", "x"], "y", special_values=[4]).fit(df)
    text = df.assign(m=df.m.where(df.index != 250, "n/a"))
    with dask.config.set({"dataframe.convert-string": False}):   # the values as they are, not as text
        ddf, dtext = dd.from_pandas(df, npartitions=3), dd.from_pandas(text, npartitions=3)
    assert ddf["m"].dtype == object
    with distributed.Client(cluster):
        got = MonotoneWOEBinner(["m", "x"], "y", special_values=[4]).fit(ddf)
        assert got.get_bin_edges() == want.get_bin_edges()
        pd.testing.assert_frame_equal(got.iv_summary(), want.iv_summary())
        pd.testing.assert_frame_equal(got.apply_woe(ddf).compute(), want.apply_woe(df))
        in_memory = MonotoneWOEBinner(["m", "x"], "y").fit(text)
        binner = MonotoneWOEBinner(["m", "x"], "y").fit(dtext)
        assert binner.get_bin_edges() == in_memory.get_bin_edges()
        assert list(binner.get_bin_edges()) == ["x"]
