"""What the dask test files share: the partitionings every entry point is
checked on, the scheduler fixture and the bound on what a pass brings back
to the driver."""
import dask
import dask.dataframe as dd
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


@pytest.fixture(params=["sync", "threads"])
def scheduler(request, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    with dask.config.set(scheduler=request.param):
        yield request.param


def _small_gather(max_bytes=16 * 1024):
    """Every pass since the last check brought counts, not rows, to the
    driver (a column of the frames holds 8 KB)."""
    passes, most = Dask_Bridge.last_gathered()[2:]
    assert passes > 0
    assert most < max_bytes, f"a pass brought {most} bytes to the driver"
    Dask_Bridge.reset_gathered()
