"""What the dask test files share: the partitionings every entry point is
checked on, the frame of column kinds, the scheduler fixture, one local
cluster per test session and the bound on what a pass brings back to the
driver."""
import os

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Dask_Bridge

# Partition cut points of a 1,000-row frame: one partition; even splits;
# empty, one-row, all-missing and one-class partitions (the frames put 12
# missing scores first, then one row, then 40 rows of one class); one row
# per partition at the start.
CUTS = {
    "one": [],
    "even7": list(range(143, 1000, 143)),
    "degenerate": [0, 0, 12, 13, 13, 53, 600, 600, 999],
    "tiny": [1, 2, 3, 4, 5, 500],
}


def _split(df, cuts):
    bounds = [0, *cuts, len(df)]
    parts = [df.iloc[a:b] for a, b in zip(bounds[:-1], bounds[1:])]
    return dd.from_delayed([dask.delayed(p) for p in parts], meta=df.iloc[:0], verify_meta=False)


def kinds_frame(n=1000, seed=23):
    """The column kinds every entry point is checked on, 1,000 rows on an
    index that is not a RangeIndex (descending, with gaps): `f32` float32
    with ties, missing values and -0.0; `i64` nullable Int64 with missing
    values; `cat` pyarrow-backed strings of a few values; `yb` a bool target
    and `y` the same as 0/1; `u` mostly distinct (990 distinct values of
    1,000); `g` a segment.  The first rows make the degenerate partitions of
    CUTS: 12 rows without f32, one row, then 40 rows of one class."""
    rng = np.random.default_rng(seed)
    f32 = np.round(rng.normal(size=n), 3).astype("float32")
    f32[:12] = np.nan
    f32[rng.random(n) < 0.08] = np.float32(0.25)     # a heavy tie
    f32[62] = -0.0
    y = (rng.random(n) < 1 / (1 + np.exp(-2 * np.nan_to_num(f32.astype("float64"))))).astype("int64")
    y[13:53] = 1
    i64 = pd.array(rng.integers(-3, 40, n), dtype="Int64")
    i64[rng.random(n) < 0.05] = pd.NA
    u = rng.permutation(n) * 0.37 + rng.random(n)
    u[rng.random(n) < 0.01] = 5.0
    return pd.DataFrame({
        "f32": f32,
        "i64": i64,
        "cat": pd.array(rng.choice(["a", "b", "c"], n), dtype="string[pyarrow]"),
        "u": u,
        "y": y,
        "yb": y.astype(bool),
        "g": np.arange(n) % 3,
    }, index=pd.Index(10_000 - 3 * np.arange(n), name="row"))



def graded_frame(n, seed):
    """Scores on a 0.01 grid (ties at every bin boundary), so the distinct
    scores are far fewer than the rows; the first rows make degenerate
    partitions under CUTS: 12 missing scores, one row, then 40 rows of one
    class; +-inf, -0.0 and missing labels elsewhere."""
    rng = np.random.default_rng(seed)
    y = rng.integers(0, 2, n).astype(float)
    s = np.round(np.clip(rng.normal(0.35 + 0.25 * y, 0.15), 0, 1), 2)
    s[:12] = np.nan
    y[13:53] = 1.0
    s[60], s[61], s[62] = np.inf, -np.inf, -0.0
    y[70:75] = np.nan
    return pd.DataFrame({"y": y, "s": s, "g": np.where(np.arange(n) % 4 == 0, "b", "a")})


# Frames as users read them: written as Parquet files of uneven sizes (the
# rows between these cut points; 13, 40, 87, 260, 1, 299 and 300 rows of a
# 1,000-row frame, the index kept) and read back by dd.read_parquet, with
# fsspec ("parquet") or pyarrow's file system ("parquet/arrow", which lists
# the files in its own order and reads the columns without pandas' dtypes).
# The files are small: a call that selects fewer columns than they hold has
# them fused into fewer partitions than the frame reports, so two selections
# of one frame are read in different partitions.
PARQUET_CUTS = [13, 53, 140, 400, 401, 700]
READS = ("parquet", "parquet/arrow")


@pytest.fixture(scope="session")
def parquet_read(tmp_path_factory):
    """read(df, name, how) -> (dask frame, the same rows in pandas): `df`
    written once per session under `name` (PARQUET_CUTS) and read back as
    `how` (one of READS).  The pandas frame is the dask frame computed: the
    reference of an equality check is the pandas call on the rows the dask
    call reads, in their order and dtypes."""
    written = {}

    def read(df, name, how="parquet", cuts=PARQUET_CUTS):
        if name not in written:
            folder = tmp_path_factory.mktemp(name)
            bounds = [0, *cuts, len(df)]
            for i, (a, b) in enumerate(zip(bounds[:-1], bounds[1:])):
                df.iloc[a:b].to_parquet(folder / f"part.{i:02d}.parquet")
            written[name] = folder
        kw = {"filesystem": "arrow"} if how == "parquet/arrow" else {}
        ddf = dd.read_parquet(str(written[name]), **kw)
        with dask.config.set(scheduler="sync"):
            return ddf, ddf.compute()
    return read

# The one local cluster of the process and how many test modules hold it.
_CLUSTER = {"cluster": None, "holders": 0}


@pytest.fixture(scope="session")
def local_cluster():
    """Two worker processes for the session (starting them is the costly
    part); each test opens its own Client on them.  The test modules import
    this fixture, which makes it a fixture of each of them: on its own, pytest
    would start a cluster for every module and keep them all running to the
    end of the session.  So the first module to ask starts the cluster, the
    others get the same one, and the last to let go closes it."""
    distributed = pytest.importorskip("distributed")
    if _CLUSTER["cluster"] is None:
        _CLUSTER["cluster"] = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                                       dashboard_address=":0")
    _CLUSTER["holders"] += 1
    try:
        yield _CLUSTER["cluster"]
    finally:
        _CLUSTER["holders"] -= 1
        if not _CLUSTER["holders"]:
            cluster, _CLUSTER["cluster"] = _CLUSTER["cluster"], None
            cluster.close()


# The schedulers the equality tests run under.  The sanitized run (`make
# asan`) takes the threaded one alone: it runs every per-partition kernel the
# synchronous one runs, on pool threads beside each other, which is what the
# sanitizer can tell apart; the synchronous pass would only repeat the same
# native calls.
SCHEDULERS = ["threads"] if os.environ.get("VELMORA_SANITIZED") else ["sync", "threads"]


@pytest.fixture(params=SCHEDULERS)
def scheduler(request, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    with dask.config.set(scheduler=request.param):
        yield request.param


def _same(got, want):
    """Equal results: frames and Series (a lazy dask one computed first), arrays,
    dicts, tuples and lists of them, plain values."""
    if Dask_Bridge.is_dask(got):
        got = got.compute()
    if isinstance(want, pd.DataFrame):
        pd.testing.assert_frame_equal(got, want, check_exact=True)
    elif isinstance(want, pd.Series):
        pd.testing.assert_series_equal(got, want, check_exact=True)
    elif isinstance(want, dict):
        assert list(got) == list(want)
        for k in want:
            _same(got[k], want[k])
    elif isinstance(want, (tuple, list)) and not isinstance(want, str):
        assert len(got) == len(want)
        for g, w in zip(got, want):
            _same(g, w)
    elif isinstance(want, np.ndarray):
        np.testing.assert_array_equal(got, want)
        assert np.asarray(got).dtype == want.dtype
    else:
        assert got == want or (got != got and want != want), (got, want)


def _small_gather(max_bytes=16 * 1024):
    """Every pass since the last check brought counts, not rows, to the
    driver (a column of the frames holds 8 KB)."""
    passes, most = Dask_Bridge.last_gathered()[2:]
    assert passes > 0
    assert most < max_bytes, f"a pass brought {most} bytes to the driver"
    Dask_Bridge.reset_gathered()
