"""Velmora on dask: a generated Parquet workload on LocalClusters of 1, 2, 4 and
8 single-threaded workers against the single-process pandas path.

    PYTHONPATH=python .venv/bin/python bench/bench_dask.py [--scale S] [--workers 1,2,4,8]
        [--capped] [--capped-only] [--no-transforms] [--transforms-only] [--transforms-scale S]
        [--woe-fit-only] [--woe-fit-scale S] [--woe-fit-workers 1,4] [--evaluator-only]
        [--evaluator-scale S] [--psi-group-only] [--psi-group-scale S] [--driver-memory-only] [--no-pandas]
        [--transform-repeat N] [--clean]

Data: 50M rows x 10 features (plus a 0/1 target and a score) scaled by
BENCH_SCALE (or --scale, which may exceed 1 for data larger than memory),
written once, 250,000 rows per file (one dask partition each), under
bench/data/dask_<rows>_<file rows>/ by a few processes side by side; a writer
never holds more than one file's rows.  Each measurement runs in a fresh
LocalCluster (the driver in a child process of its own, never a started
cluster of its own elsewhere); the pandas path runs in a child process so its
peak memory is its own.

Measured:
- count pass: rows, target 1 and target 0 per bin of all 10 features on
  given edges (Dask_Bridge.bin_counts), checked equal to the counts of
  pandas.cut's codes on the pandas side (what pandas.cut + crosstab gives);
- exact equal-frequency edges (deciles of every feature, Dask_Bridge.quantiles)
  against one in-memory numpy.percentile per column, checked bit-identical;
- calc_roc of the score (counts per distinct score), checked equal;
- MonotoneWOEBinner.fit on the 10 features, every fitted table checked equal;
- peak resident memory of every worker (its own getrusage) and of the driver;
- the transform lines: MonotoneWOEBinner.apply_woe, Scorecard.score and
  mapping_woe keeping the bin columns, of every row (reduced to sums on the
  workers) at each worker count against the pandas path on
  --transforms-scale data (default 5M rows), then at 1 and 4 workers on the
  --scale data (50M rows: the scaling line, no pandas run), each the fastest
  of --transform-repeat runs (default 1) in the same cluster; the binner,
  scorecard and mapping table fitted in memory on the first file.
  --transforms-only runs these alone;
- the WOE fit lines: woe_transformation's WOE tables and Grade_Conductor.fit of the 10 features
  at --woe-fit-workers (default 4) against the pandas path on --woe-fit-scale data (default 2M
  rows), with the passes each makes; --woe-fit-only runs these alone;
- the PerformanceEvaluator lines: two targets by group (5 groups) on --evaluator-scale data
  (default 1M rows) at 4 workers against pandas, read included, on the bench's files and on the
  same rows in 44 uneven files (which dask fuses); --evaluator-only runs them alone;
- the grouped PSI line: calculate_psi(group_by=) of 8 groups on --psi-group-scale data (default
  1M rows) at 4 workers against pandas, read included, with its passes and round trips;
  --psi-group-only runs it alone;
- the driver memory line: how much the driver grows during calc_roc and evaluate_performance
  of a score of 5M distinct values on 4 workers (sampled resident memory), with the passes and
  the largest pass result; --driver-memory-only runs it alone.

--capped: the run on data larger than the memory its processes may use.
A LocalCluster of CAPPED_WORKERS workers, each with a dask memory_limit of
CAPPED_WORKER_MB (the nanny ends a worker above 95% of it; together they may
hold less than the data in memory), computes the same tables; a streamed
single-process reference under RLIMIT_AS (address space, a hard limit) of
CAPPED_REF_MB computes them too: the count pass row group by row group
through pyarrow with the same native kernel, no dask; the deciles, calc_roc
and the binner through the same calls on dask's threaded scheduler in that
one process (a few Parquet files at a time).  The tables must be equal; the
in-memory run above checks them against the pandas path.  --clean removes
the generated data at the end.
"""
import argparse
import contextlib
import json
import os
import pathlib
import resource
import shutil
import subprocess
import sys
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE / "data"
FEATURES = [f"x{j}" for j in range(10)]
FILE_ROWS = 250_000
EDGES = [-np.inf, -1.5, -1.0, -0.5, 0.0, 0.5, 1.0, 1.5, 3.0, 10.0, np.inf]
PCTS = [10.0 * k for k in range(11)]
CAPPED_WORKERS = 4
CAPPED_WORKER_MB = 1000
CAPPED_REF_MB = 3000
REF_THREADS = 2
BYTES_PER_ROW = 8 * (len(FEATURES) + 1) + 1   # the 10 features and the score (float64), the target (int8)


def rows_for(scale):
    return max(100_000, int(50_000_000 * scale))


def write_file(out, k, n, seed):
    import pandas as pd

    rng = np.random.default_rng([seed, k])
    z = rng.normal(size=n)
    y = (rng.random(n) < 1 / (1 + np.exp(-(z * 1.5 - 2.6)))).astype(np.int8)
    cols = {}
    for j, name in enumerate(FEATURES):
        base = 0.6 * z + rng.normal(size=n)
        if j % 3 == 1:
            base = np.exp(base) - 1            # skewed
        elif j % 3 == 2:
            base = np.round(base * 4) / 4      # heavy ties
        if j in (3, 7):
            base[rng.random(n) < 0.2] = np.nan  # 20% missing
        cols[name] = base
    cols["score"] = np.round(1 / (1 + np.exp(-(z + rng.normal(size=n) * 0.8))), 4)
    cols["y"] = y
    pd.DataFrame(cols).to_parquet(out / f"part-{k:05d}.parquet", index=False)


def generate(rows, seed=20261213, procs=4):
    """Parquet files of FILE_ROWS rows each (file k from its own seed, so the
    data do not depend on the number of writers); returns the folder."""
    from concurrent.futures import ProcessPoolExecutor

    out = DATA / f"dask_{rows}_{FILE_ROWS}"
    done = out / "_done"
    if done.exists():
        return out
    out.mkdir(parents=True, exist_ok=True)
    jobs = [(k, min(FILE_ROWS, rows - start)) for k, start in enumerate(range(0, rows, FILE_ROWS))]
    with ProcessPoolExecutor(max_workers=procs) as pool:
        for f in [pool.submit(write_file, out, k, n, seed) for k, n in jobs]:
            f.result()
    done.write_text("ok")
    return out


def maxrss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def vm_peak_mb():
    """Peak address space of this process (what RLIMIT_AS limits)."""
    for line in open("/proc/self/status"):
        if line.startswith("VmPeak:"):
            return int(line.split()[1]) / 1024
    return float("nan")


def mem_available_mb():
    for line in open("/proc/meminfo"):
        if line.startswith("MemAvailable:"):
            return int(line.split()[1]) // 1024
    return 0


def cap_address_space(mb):
    limit = int(mb) * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


@contextlib.contextmanager
def compute_seconds(res, key):
    """The seconds the workers spent computing tasks during the block (from
    the scheduler's task stream), kept as res[key + "_compute"]: set against
    the block's wall time it gives how busy the workers were."""
    from distributed import get_task_stream

    with get_task_stream() as ts:
        yield
    res[key + "_compute"] = sum(ss["stop"] - ss["start"] for task in ts.data
                                for ss in task.get("startstops", ()) if ss.get("action") == "compute")


def scaling_reason(one, four, key):
    """Why 4 workers fall short of 3x one, from the two runs' task streams:
    the tasks' own compute time on each (per task slower when four workers,
    the scheduler and the driver share the machine), how busy the 4 workers
    were, and the speed-up 4 workers always computing would reach."""
    c1, c4 = one.get(key + "_compute"), four.get(key + "_compute")
    w1, w4 = one.get(key), four.get(key)
    if not (c1 and c4 and w1 and w4):
        return ""
    cores = os.cpu_count() or 1
    return (f"; measured reason: the tasks computed for {c4:.2f} s in all on 4 workers against {c1:.2f} s on 1 "
            f"({c4 / c1:.2f}x; four workers, the scheduler and the driver share {cores} cores), and "
            f"the 4 workers were computing {c4 / (4 * w4):.0%} of the {w4:.2f} s (the rest scheduling, "
            f"transfers and the driver's own steps); 4 workers computing throughout would reach "
            f"{w1 / (c4 / 4):.2f}x")


def dask_run(folder, workers, memory_limit="4GB"):
    import dask.dataframe as dd
    from distributed import Client, LocalCluster

    from Velmora.Core import Dask_Bridge
    from Velmora.Eval.score_lens import calc_roc

    res = {"workers": workers}
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                      memory_limit=memory_limit) as cluster, Client(cluster) as client:
        client.run(lambda: None)
        counts = {}
        with compute_seconds(res, "count_pass"):
            t0 = time.perf_counter()
            for c in FEATURES:
                frame = dd.read_parquet(str(folder), columns=[c, "y"])
                counts[c] = Dask_Bridge.bin_counts(frame, c, EDGES, target="y")
            res["count_pass"] = time.perf_counter() - t0

        t0 = time.perf_counter()
        frame = dd.read_parquet(str(folder), columns=FEATURES)
        edges = Dask_Bridge.quantiles(frame, FEATURES, PCTS)
        res["quantiles"] = time.perf_counter() - t0

        t0 = time.perf_counter()
        frame = dd.read_parquet(str(folder), columns=["y", "score"])
        roc = calc_roc(frame.y, frame.score)
        res["calc_roc"] = time.perf_counter() - t0

        binner_iv = None
        try:
            from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner
            with compute_seconds(res, "woe_fit"):
                t0 = time.perf_counter()
                frame = dd.read_parquet(str(folder), columns=FEATURES + ["y"])
                binner_iv = binner_digest(MonotoneWOEBinner(FEATURES, "y").fit(frame))
                res["woe_fit"] = time.perf_counter() - t0
        except Exception as e:  # the dask dispatch of the binner may be missing
            res["woe_fit"] = None
            res["woe_fit_error"] = f"{type(e).__name__}: {str(e).splitlines()[0][:120]}" if str(e) else type(e).__name__
        res["worker_peak_mb"] = max(client.run(maxrss_mb).values())
        res["worker_vm_peak_mb"] = max(client.run(vm_peak_mb).values())
    res["driver_peak_mb"] = maxrss_mb()
    res["digest"] = {
        "counts": {c: np.asarray(v).tolist() for c, v in counts.items()},
        "edges": {c: (None if v is None else np.asarray(v).tolist()) for c, v in edges.items()},
        "roc_rows": len(roc),
        "roc_sum": float(np.nansum(roc.to_numpy())),
        "binner": binner_iv,
    }
    return res


def binner_digest(binner):
    """Every fitted table of the binner, as text (exact: repr of every float)."""
    out = {}
    for feat, r in binner._results.items():
        out[feat] = {k: (v.to_csv(float_format=repr) if hasattr(v, "to_csv") else repr(v)) for k, v in r.items()}
    return out


def pandas_run(folder):
    """The single-process path on the whole table (in a child process)."""
    import pandas as pd

    from Velmora.Eval.score_lens import calc_roc

    res = {}
    t0 = time.perf_counter()
    df = pd.read_parquet(str(folder), columns=FEATURES + ["y", "score"])
    res["read"] = time.perf_counter() - t0
    t0 = time.perf_counter()
    counts = {}
    y = df["y"].to_numpy().astype(np.int64)
    for c in FEATURES:
        # pandas.cut's codes (-1: no bin), counted per (bin, target) in one
        # bincount: the same counts as pandas.cut + crosstab, without
        # crosstab's cost.
        codes = pd.cut(df[c], EDGES, right=True).cat.codes.to_numpy().astype(np.int64)
        nb = len(EDGES) - 1
        codes = np.where(codes < 0, nb, codes)
        tab = np.bincount(codes * 2 + y, minlength=2 * (nb + 1)).reshape(nb + 1, 2)
        counts[c] = np.column_stack([tab.sum(axis=1), tab[:, 1], tab[:, 0]]).tolist()
    res["count_pass"] = time.perf_counter() - t0
    t0 = time.perf_counter()
    edges = {}
    for c in FEATURES:
        v = df[c].to_numpy()
        v = v[~np.isnan(v)]
        edges[c] = np.percentile(v, PCTS).tolist()
    res["percentile"] = time.perf_counter() - t0
    t0 = time.perf_counter()
    roc = calc_roc(df["y"], df["score"])
    res["calc_roc"] = time.perf_counter() - t0
    binner_iv = None
    try:
        from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner
        t0 = time.perf_counter()
        binner_iv = binner_digest(MonotoneWOEBinner(FEATURES, "y").fit(df))
        res["woe_fit"] = time.perf_counter() - t0
    except Exception:
        res["woe_fit"] = None
    res["peak_mb"] = maxrss_mb()
    res["digest"] = {"counts": counts, "edges": edges, "roc_rows": len(roc),
                     "roc_sum": float(np.nansum(roc.to_numpy())), "binner": binner_iv}
    return res


def streamed_reference(folder):
    """The tables in one process whose address space is capped below the
    data's size, one row group at a time: the count pass through pyarrow
    with the native kernel the dask pass runs on each partition (the counts
    merged by integer addition); the deciles, calc_roc and the binner through
    the same calls as on the cluster, on dask's threaded scheduler (in this
    process, REF_THREADS Parquet files at a time)."""
    import dask
    import dask.dataframe as dd
    import pyarrow as pa
    import pyarrow.parquet as pq

    # Threads (and their allocator arenas) count against the address-space cap.
    pa.set_cpu_count(REF_THREADS)
    pa.set_io_thread_count(REF_THREADS)

    from Velmora.Core import Dask_Bridge
    from Velmora.Eval.score_lens import calc_roc
    from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

    res = {}
    t0 = time.perf_counter()
    edges = np.asarray(EDGES)
    counts = {c: None for c in FEATURES}
    groups = 0
    for f in sorted(folder.glob("*.parquet")):
        pf = pq.ParquetFile(f)
        for g in range(pf.num_row_groups):
            part = pf.read_row_group(g, columns=FEATURES + ["y"]).to_pandas()
            groups += 1
            for c in FEATURES:
                got = Dask_Bridge._part_bin_counts(part, c, edges, "y", True, False, None, None, None)
                counts[c] = got if counts[c] is None else Dask_Bridge.add_counts(counts[c], got)
            del part
    res["row_groups"] = groups
    res["count_pass"] = time.perf_counter() - t0
    with dask.config.set(scheduler="threads", num_workers=REF_THREADS):
        t0 = time.perf_counter()
        dec = Dask_Bridge.quantiles(dd.read_parquet(str(folder), columns=FEATURES), FEATURES, PCTS)
        res["quantiles"] = time.perf_counter() - t0
        t0 = time.perf_counter()
        frame = dd.read_parquet(str(folder), columns=["y", "score"])
        roc = calc_roc(frame.y, frame.score)
        res["calc_roc"] = time.perf_counter() - t0
        t0 = time.perf_counter()
        binner = MonotoneWOEBinner(FEATURES, "y").fit(dd.read_parquet(str(folder), columns=FEATURES + ["y"]))
        res["woe_fit"] = time.perf_counter() - t0
    res["fitted"] = len(binner._results)
    res["peak_mb"] = maxrss_mb()
    res["vm_peak_mb"] = vm_peak_mb()
    res["digest"] = {
        "counts": {c: np.asarray(v).tolist() for c, v in counts.items()},
        "edges": {c: (None if v is None else np.asarray(v).tolist()) for c, v in dec.items()},
        "roc_rows": len(roc),
        "roc_sum": float(np.nansum(roc.to_numpy())),
        "binner": binner_digest(binner),
    }
    return res


def fitted_models(folder):
    """The binner, the scorecard and the upper-case mapping table the transform lines apply,
    fitted in memory on the first file (the fit is not timed here)."""
    import logging

    import pandas as pd
    from sklearn.linear_model import LogisticRegression

    from Velmora.Model.Scorecard import Scorecard
    from Velmora.WOE.Grade_Conductor import Grade_Conductor
    from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

    df = pd.read_parquet(sorted(folder.glob("*.parquet"))[0], columns=FEATURES + ["y"])
    binner = MonotoneWOEBinner(FEATURES, "y").fit(df)
    woe = binner.apply_woe(df)[[f + "_woe" for f in FEATURES]]
    conductor = Grade_Conductor(df, FEATURES, dep="y")
    conductor.fit(nbins=10)
    # The mapping's whole-column warnings (monotonicity) are not what is timed.
    logging.disable(logging.WARNING)
    return binner, Scorecard(binner, LogisticRegression(max_iter=500).fit(woe, df["y"])), conductor.get_mapping_table()


def warm_imports(path=None):
    """The library imported and (given a path) one file read through dask, in this process."""
    import pyarrow.parquet  # noqa: F401

    import Velmora.Model.Scorecard  # noqa: F401
    import Velmora.WOE.Grade_Mapper  # noqa: F401
    import Velmora.WOE.Stair_Fitter  # noqa: F401

    if path:
        import dask.dataframe as dd

        dd.read_parquet(path, columns=FEATURES).compute(scheduler="sync")


TRANSFORMS = (("apply_woe", "MonotoneWOEBinner.apply_woe"), ("score", "Scorecard.score"),
              ("mapping_woe", "mapping_woe, drop_bin_info=False"))


def transforms_run(folder, workers):
    """apply_woe's WOE columns, Scorecard.score's scores and mapping_woe's WOE columns (with the
    bin columns kept) of every row, reduced to their sums (so the timing is the transform, not a
    transfer of the rows): on a LocalCluster of `workers` single-threaded workers, or (workers 0)
    in memory after one read_parquet.  mapping_woe on dask includes its pass of whole-column
    checks, made when it is called."""
    from Velmora.WOE.Grade_Mapper import mapping_woe

    binner, card, table = fitted_models(folder)
    cols = [f + "_woe" for f in FEATURES]
    res = {"workers": workers}

    repeat = max(1, int(os.environ.get("BENCH_TRANSFORM_REPEAT", "1")))

    def timed(key, fn):
        # Each run is the whole transform (read included on dask, and mapping_woe's check pass);
        # the fastest of `repeat` is kept: on a shared machine the others carry other people's load.
        best = None
        for _ in range(repeat):
            seen = {}
            with compute_seconds(seen, key) if workers else contextlib.nullcontext():
                t0 = time.perf_counter()
                got = fn()
                t = time.perf_counter() - t0
            if best is None or t < best:
                best = t
                res.update(seen)
        res[key] = best
        return got

    def run(frame, reduce):
        def mapped_sums():
            mapped = mapping_woe(frame, FEATURES, table, drop_bin_info=False)
            return reduce(mapped[cols].sum(), mapped["_BIN_NUM_"].count())

        out = {}
        out["woe_sum"] = timed("apply_woe", lambda: reduce(binner.apply_woe(frame)[cols].sum())[0].tolist())
        out["score_sum"] = timed("score", lambda: float(reduce(card.score(frame).sum())[0]))
        woe, bins = timed("mapping_woe", mapped_sums)
        out["mapping_sum"], out["mapping_bins"] = woe.tolist(), int(bins)
        res["repeat"] = repeat
        return out

    def reduced(frame):
        if workers == 0:
            return run(frame, lambda *x: x)
        import dask

        return run(frame, lambda *x: dask.compute(*x))

    return timed_on(folder, workers, FEATURES, reduced, res)


def transforms_table(folder, workers, with_pandas=True, scaling_goal=True):
    """The transform lines: apply_woe, Scorecard.score and mapping_woe (bin columns kept) at each
    worker count against pandas.  The 3x line from 1 to 4 workers is a goal on the scaling set
    only (`scaling_goal`); on a smaller set, with few partitions per worker, it is shown as a
    figure."""
    runs = [spawn("transforms", folder, w) for w in workers]
    ref = spawn("transforms", folder, 0) if with_pandas else None
    print(f"\n## Transforms ({runs[0]['partitions']} partitions; dask timings include reading the Parquet files"
          + (f"; fastest of {runs[0]['repeat']} runs each" if runs[0]["repeat"] > 1 else "") + ")")
    print("| workers | MonotoneWOEBinner.apply_woe s | Scorecard.score s | mapping_woe (bin info kept) s "
          "| worker peak MB | driver peak MB |")
    print("|---|---|---|---|---|---|")
    for r in runs:
        print(f"| {r['workers']} | {r['apply_woe']:.2f} | {r['score']:.2f} | {r['mapping_woe']:.2f} "
              f"| {r['worker_peak_mb']:.0f} | {r['driver_peak_mb']:.0f} |")
    if ref:
        print(f"| pandas (1 process; read_parquet {ref['read']:.2f} s, not included) | {ref['apply_woe']:.2f} "
              f"| {ref['score']:.2f} | {ref['mapping_woe']:.2f} | {ref['peak_mb']:.0f} (whole process) | |")
        # Sums of the same numbers in another order: equal up to rounding.
        close = all(np.allclose(r["digest"][k], ref["digest"][k], rtol=1e-9)
                    for r in runs for k in ("woe_sum", "score_sum", "mapping_sum"))
        bins = all(r["digest"]["mapping_bins"] == ref["digest"]["mapping_bins"] for r in runs)
        print(f"- every worker count gives the pandas path's WOE, score and mapped WOE sums (up to summation "
              f"order) and bin counts: {close and bins}")
    else:
        agree = all(np.allclose(r["digest"][k], runs[0]["digest"][k], rtol=1e-9)
                    for r in runs for k in ("woe_sum", "score_sum", "mapping_sum"))
        print(f"- pandas path not run (the data and its copies would crowd a shared machine); every worker "
              f"count gives the same sums (up to summation order): {agree}")
    by = {r["workers"]: r for r in runs}
    if 4 in by and ref:
        for key, name in TRANSFORMS:
            r = by[4][key] / (ref[key] + ref["read"])
            print(goal(r <= 1.5, f"{name} on 4 workers within 1.5x of pandas' read + {name} "
                                 f"(measured ratio {r:.2f})"))
    if 1 in by and 4 in by:
        for key, name in TRANSFORMS:
            s = by[1][key] / by[4][key]
            if scaling_goal:
                why = scaling_reason(by[1], by[4], key) if s < 3 else ""
                print(goal(s >= 3, f"{name}, 4 workers at least 3x faster than 1 (measured {s:.2f}x{why})"))
            else:
                print(f"- {name}: 4 workers {s:.2f}x faster than 1 ({runs[0]['partitions']} partitions; "
                      f"the 3x goal is on the scaling set)")


def transforms(args, rows, folder):
    """The transform lines against pandas on the --transforms-scale data (every worker count),
    then the scaling line (1 and 4 workers, no pandas) on the --scale data when it is larger
    (a --scale below --transforms-scale runs the lines against pandas on the --scale data)."""
    t_rows = min(rows_for(args.transforms_scale), rows)
    workers = [int(w) for w in args.workers.split(",")]
    small = folder if t_rows == rows else generate(t_rows)
    print(f"\n### Transforms on {t_rows:,} rows" + ("" if args.no_pandas else " against pandas"))
    transforms_table(small, workers, with_pandas=not args.no_pandas, scaling_goal=rows == t_rows)
    if rows > t_rows:
        print(f"\n### Transforms: the scaling line on {rows:,} rows (no pandas run)")
        transforms_table(folder, [1, 4], with_pandas=False)


def timed_on(folder, workers, cols, run, res):
    """run(frame) on the folder's `cols`: on a LocalCluster of `workers` single-threaded
    workers (dask's read_parquet), or (workers 0) in memory after one pandas read_parquet,
    timed apart; its result kept as res["digest"], with the partitions and peak memory."""
    import pandas as pd

    from Velmora.Core import Dask_Bridge

    Dask_Bridge.reset_gathered()
    if workers == 0:
        t0 = time.perf_counter()
        df = pd.read_parquet(str(folder), columns=cols)
        res["read"] = time.perf_counter() - t0
        res["digest"] = run(df)
        res["peak_mb"] = maxrss_mb()
    else:
        import dask.dataframe as dd
        from distributed import Client, LocalCluster

        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                          memory_limit="4GB") as cluster, Client(cluster) as client:
            client.run(warm_imports, str(sorted(folder.glob("*.parquet"))[0]))
            frame = dd.read_parquet(str(folder), columns=cols)
            res["partitions"] = frame.npartitions
            res["digest"] = run(frame)
            res["worker_peak_mb"] = max(client.run(maxrss_mb).values())
        res["driver_peak_mb"] = maxrss_mb()
    return res


def woe_fit_run(folder, workers):
    """woe_transformation's WOE tables and Grade_Conductor.fit on the 10 features: on a
    LocalCluster of `workers` single-threaded workers (the dask timings include reading the
    files and every pass the fit makes; woe_transformation's lazy transformed frame is not
    computed), or (workers 0) in memory after one read_parquet.  Every table is kept as text
    for the equality check."""
    import logging

    from Velmora.Core import Dask_Bridge
    from Velmora.Feature.Drift_Gauge import calculate_multivar_psi_two_sets
    from Velmora.WOE.Grade_Conductor import Grade_Conductor
    from Velmora.WOE.Grade_Mapper import woe_transformation

    logging.disable(logging.WARNING)
    res = {"workers": workers}

    def run(frame):
        t0 = time.perf_counter()
        stacked = woe_transformation(frame, FEATURES, "y", nbins=10)[1]
        res["woe_transformation"] = time.perf_counter() - t0
        res["passes_woe_transformation"] = Dask_Bridge.last_gathered()[2]
        Dask_Bridge.reset_gathered()
        t0 = time.perf_counter()
        gc = Grade_Conductor(frame, FEATURES, dep="y")
        gc.fit(nbins=10)
        res["fit"] = time.perf_counter() - t0
        res["passes_fit"] = Dask_Bridge.last_gathered()[2]
        # The PSI of every feature between the rows of x0 up to 0 and the others.
        Dask_Bridge.reset_gathered()
        t0 = time.perf_counter()
        low = frame["x0"] <= 0
        psi = calculate_multivar_psi_two_sets(frame[low], frame[~low], FEATURES)
        res["psi"] = time.perf_counter() - t0
        res["passes_psi"] = Dask_Bridge.last_gathered()[2]
        return {"stacked": stacked.to_csv(float_format=repr), "fit": gc.get_mapping_table().to_csv(float_format=repr),
                "psi": psi.to_csv(float_format=repr)}

    return timed_on(folder, workers, FEATURES + ["y"], run, res)


def woe_fit_table(args, rows):
    """The WOE fit lines: woe_transformation (its tables) and Grade_Conductor.fit on the
    --woe-fit-scale data at each worker count against pandas."""
    f_rows = min(rows_for(args.woe_fit_scale), rows)
    folder = generate(f_rows)
    workers = [int(w) for w in args.woe_fit_workers.split(",")]
    runs = [spawn("woe_fit", folder, w) for w in workers]
    ref = spawn("woe_fit", folder, 0)
    print(f"\n### WOE fit on {f_rows:,} rows x {len(FEATURES)} features against pandas "
          f"({runs[0]['partitions']} partitions; dask timings include reading the Parquet files)")
    print("| workers | woe_transformation s (passes) | Grade_Conductor.fit s (passes) "
          "| calculate_multivar_psi_two_sets s (passes) | worker peak MB | driver peak MB |")
    print("|---|---|---|---|---|---|")
    for r in runs:
        print(f"| {r['workers']} | {r['woe_transformation']:.2f} ({r['passes_woe_transformation']}) "
              f"| {r['fit']:.2f} ({r['passes_fit']}) | {r['psi']:.2f} ({r['passes_psi']}) "
              f"| {r['worker_peak_mb']:.0f} | {r['driver_peak_mb']:.0f} |")
    print(f"| pandas (1 process; read_parquet {ref['read']:.2f} s, not included) | {ref['woe_transformation']:.2f} "
          f"| {ref['fit']:.2f} | {ref['psi']:.2f} | {ref['peak_mb']:.0f} (whole process) | |")
    same = all(r["digest"] == ref["digest"] for r in runs)
    print(f"- every worker count gives the pandas path's WOE tables and PSI, bit for bit: {same}")
    for r in runs:
        for key, name in (("woe_transformation", "woe_transformation"), ("fit", "Grade_Conductor.fit"),
                          ("psi", "calculate_multivar_psi_two_sets")):
            ratio = r[key] / (ref[key] + ref["read"])
            print(f"- {name} on {r['workers']} workers: {ratio:.2f}x pandas' read + {name}")
    # One pass gathers every variable's counts: the PSI of the features takes
    # no more passes than woe_transformation's tables of the same features.
    for r in runs:
        print(goal(r["passes_psi"] <= r["passes_woe_transformation"],
                   f"calculate_multivar_psi_two_sets of {len(FEATURES)} features on {r['workers']} workers in no "
                   f"more passes than woe_transformation (measured {r['passes_psi']} against "
                   f"{r['passes_woe_transformation']})"))


EVAL_GROUPS = 5


def evaluator_frame(frame):
    """The evaluator line's columns, made the same way from a pandas or a dask frame: the
    score, two targets (`y` and `y2`, x1 above 0) and `grp`, EVAL_GROUPS groups of x0."""
    return frame.assign(y2=(frame["x1"] > 0).astype("int64"),
                        grp=frame["x0"].clip(-2.0, 2.0).floordiv(1.0).astype("int64"))


def evaluator_run(folder, workers):
    """PerformanceEvaluator with two targets by group (EVAL_GROUPS groups), one data set: on a
    LocalCluster of `workers` single-threaded workers (the timing includes reading the files
    and every pass), or (workers 0) in memory after one read_parquet.  The result is kept as
    text for the equality check."""
    import logging

    from Velmora.Core import Dask_Bridge
    from Velmora.Eval.Perf_Ledger import PerformanceEvaluator

    logging.disable(logging.WARNING)
    res = {"workers": workers}
    cols = ["x0", "x1", "score", "y"]

    def run(frame):
        t0 = time.perf_counter()
        ev = PerformanceEvaluator(tgt_name=["y", "y2"], scr_name="score")
        ev.add_dataset("oot", evaluator_frame(frame))
        out = ev.evaluate(oot_grp_name="grp", display=False)
        res["evaluate"] = time.perf_counter() - t0
        res["passes"] = Dask_Bridge.last_gathered()[2]
        res["round_trips"] = Dask_Bridge.round_trips()
        return out.to_csv(float_format=repr) if hasattr(out, "to_csv") else repr(out)

    return timed_on(folder, workers, cols, run, res)


def uneven_files(folder, files=44, seed=20261214):
    """The rows of `folder` written again as `files` Parquet files of uneven
    sizes, the index kept (not a RangeIndex on the read): small files that
    dask fuses when a call selects a few columns.  Returns the new folder."""
    import pandas as pd

    out = DATA / f"{folder.name}_uneven{files}"
    done = out / "_done"
    if done.exists():
        return out
    out.mkdir(parents=True, exist_ok=True)
    df = pd.read_parquet(str(folder))
    df.index = df.index * 3 + 1
    cuts = np.sort(np.random.default_rng(seed).choice(np.arange(1, len(df)), files - 1, replace=False))
    for k, (a, b) in enumerate(zip(np.r_[0, cuts], np.r_[cuts, len(df)])):
        df.iloc[a:b].to_parquet(out / f"part-{k:05d}.parquet")
    done.write_text("ok")
    return out


def four_workers_table(title, key, run, ref, call=None):
    """The table of one call timed as res[key] on 4 workers (`run`) and on pandas (`ref`),
    read included, and whether their results agree; returns dask's time over pandas' read
    and call."""
    print(f"\n### {title} ({run['partitions']} partitions; timings include reading the Parquet files)")
    print(f"| path | {call or key} s (passes, round trips) | worker peak MB | driver peak MB |")
    print("|---|---|---|---|")
    print(f"| dask, 4 workers | {run[key]:.2f} ({run['passes']}, {run['round_trips']}) "
          f"| {run['worker_peak_mb']:.0f} | {run['driver_peak_mb']:.0f} |")
    print(f"| pandas (1 process; read_parquet {ref['read']:.2f} s) | {ref[key]:.2f} "
          f"| {ref['peak_mb']:.0f} (whole process) | |")
    print(f"- the dask result equals the pandas path's: {run['digest'] == ref['digest']}")
    return run[key] / (ref[key] + ref["read"])


def evaluator_table(args, rows):
    """The PerformanceEvaluator lines: two targets by group on the --evaluator-scale data at 4
    workers against pandas (read included on both sides), on the bench's files and on the same
    rows in 44 uneven files; goal: within 3x of pandas."""
    e_rows = min(rows_for(args.evaluator_scale), rows)
    even = generate(e_rows)
    for folder, layout in ((even, "the bench's files"), (uneven_files(even), "44 uneven files")):
        run = spawn("evaluator", folder, 4)
        ref = spawn("evaluator", folder, 0)
        ratio = four_workers_table(f"PerformanceEvaluator, two targets by group ({EVAL_GROUPS} groups) on "
                                   f"{e_rows:,} rows in {layout}", "evaluate", run, ref)
        print(goal(ratio <= 3, f"PerformanceEvaluator, two targets by group, {layout}, on 4 workers within 3x "
                               f"of pandas' read + evaluate (measured {ratio:.2f}x)"))


PSI_GROUPS = 8


def psi_group_frame(frame):
    """The grouped PSI line's columns, made the same way from a pandas or a dask frame:
    `grp`, PSI_GROUPS groups of x0 (halves from -2 to 2)."""
    return frame.assign(grp=(frame["x0"].clip(-2.0, 1.99) * 2.0).floordiv(1.0).astype("int64"))


def psi_group_run(folder, workers):
    """calculate_psi of x2 by PSI_GROUPS groups between the rows of x1 up to 0 and the others:
    on a LocalCluster of `workers` single-threaded workers (the timing includes reading the
    files and every pass), or (workers 0) in memory after one read_parquet.  The result is
    kept as text for the equality check."""
    import logging

    from Velmora.Core import Dask_Bridge
    from Velmora.Feature.Drift_Gauge import calculate_psi

    logging.disable(logging.WARNING)
    res = {"workers": workers}

    def run(frame):
        t0 = time.perf_counter()
        framed = psi_group_frame(frame)
        low = framed["x1"] <= 0
        out = calculate_psi(framed[low], framed[~low], "x2", group_by="grp")
        res["psi"] = time.perf_counter() - t0
        res["passes"] = Dask_Bridge.last_gathered()[2]
        res["round_trips"] = Dask_Bridge.round_trips()
        return out.to_csv(float_format=repr)

    return timed_on(folder, workers, ["x0", "x1", "x2"], run, res)


def psi_group_table(args, rows):
    """The grouped PSI line: calculate_psi(group_by=) of PSI_GROUPS groups on the
    --psi-group-scale data at 4 workers against pandas (read included on both sides); goal:
    within 2x of pandas, in passes that do not grow with the groups."""
    p_rows = min(rows_for(args.psi_group_scale), rows)
    folder = generate(p_rows)
    run = spawn("psi_group", folder, 4)
    ref = spawn("psi_group", folder, 0)
    ratio = four_workers_table(f"calculate_psi by group ({PSI_GROUPS} groups) on {p_rows:,} rows", "psi", run, ref,
                               "calculate_psi")
    print(goal(ratio <= 2 and run["digest"] == ref["digest"],
               f"calculate_psi(group_by=) of {PSI_GROUPS} groups on 4 workers within 2x of pandas' read + "
               f"calculate_psi, the same table (measured {ratio:.2f}x in {run['passes']} passes)"))


DISTINCT_ROWS = 5_000_000


def distinct_scores(rows=DISTINCT_ROWS, files=20, seed=20261214):
    """Parquet files of a score with every value distinct (a permutation of
    0..rows-1 scaled into (0, 1)) and a 0/1 target; returns the folder."""
    import pandas as pd

    out = DATA / f"distinct_{rows}"
    done = out / "_done"
    if done.exists():
        return out
    out.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(seed)
    score = (rng.permutation(rows) + 0.5) / rows
    y = (rng.random(rows) < score).astype(np.int8)
    for k, (a, b) in enumerate(zip(range(0, rows, rows // files), range(rows // files, rows + 1, rows // files))):
        pd.DataFrame({"score": score[a:b], "y": y[a:b]}).to_parquet(out / f"part-{k:05d}.parquet", index=False)
    done.write_text("ok")
    return out


class DriverGrowth:
    """The driver's resident memory above where it stood when the block began,
    at its highest (sampled every 5 ms)."""

    def __enter__(self):
        import threading

        import psutil

        self.proc = psutil.Process()
        self.base = self.proc.memory_info().rss
        self.peak = self.base
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()
        return self

    def sample(self):
        while not self.stop.wait(0.005):
            self.peak = max(self.peak, self.proc.memory_info().rss)

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        self.peak = max(self.peak, self.proc.memory_info().rss)
        self.mib = (self.peak - self.base) / 2**20


def driver_memory_run(folder, workers):
    """calc_roc and evaluate_performance of a score with DISTINCT_ROWS distinct
    values on a LocalCluster of `workers` workers: the driver's growth during
    each call (the result kept until the call is measured) and the passes."""
    import gc
    import logging

    import dask.dataframe as dd
    import matplotlib
    from distributed import Client, LocalCluster

    matplotlib.use("Agg")
    from Velmora.Core import Dask_Bridge
    from Velmora.Eval.score_lens import calc_roc, evaluate_performance

    logging.disable(logging.WARNING)
    res = {"workers": workers}
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                      memory_limit="4GB") as cluster, Client(cluster):
        frame = dd.read_parquet(str(folder))
        for name, call in (("calc_roc", lambda: calc_roc(frame.y, frame.score)),
                           ("evaluate_performance", lambda: evaluate_performance(
                               {"a": {"y_true": frame.y, "y_score": frame.score}}, to_show=False))):
            gc.collect()
            Dask_Bridge.reset_gathered()
            with DriverGrowth() as g:
                out = call()
            res[name] = g.mib
            passes, most = Dask_Bridge.last_gathered()[2:]
            res[name + "_passes"] = passes
            res[name + "_largest_bytes"] = most
            del out
            matplotlib.pyplot.close("all")
    return res


def driver_memory_table():
    """The driver's memory line: calc_roc and evaluate_performance on DISTINCT_ROWS distinct
    scores at 4 workers (the figures docs/cluster.md quotes)."""
    run = spawn("driver_memory", distinct_scores(), 4)
    print(f"\n### Driver memory on {DISTINCT_ROWS:,} distinct scores (4 workers)")
    print("| call | driver growth MiB | passes | largest pass MiB |")
    print("|---|---|---|---|")
    for name in ("calc_roc", "evaluate_performance"):
        print(f"| {name} | {run[name]:.0f} | {run[name + '_passes']} | {run[name + '_largest_bytes'] / 2**20:.3f} |")
    largest = max(run["calc_roc_largest_bytes"], run["evaluate_performance_largest_bytes"])
    # 1,048,576 distinct scores of 24 bytes each, and a few numbers around them.
    limit = 24 * 2**20 + 1024
    print(goal(largest <= limit, f"no pass brings more than the 24 MiB of 1,048,576 distinct scores' "
                                 f"counts to the driver, 1 KiB allowed for the few numbers around them "
                                 f"(measured {largest:,} bytes, limit {limit:,})"))


def child(mode, folder, workers, cap_mb):
    if cap_mb:
        cap_address_space(cap_mb)
    if mode == "pandas":
        out = pandas_run(folder)
    elif mode == "reference":
        out = streamed_reference(folder)
    elif mode == "transforms":
        out = transforms_run(folder, workers)
    elif mode == "woe_fit":
        out = woe_fit_run(folder, workers)
    elif mode == "evaluator":
        out = evaluator_run(folder, workers)
    elif mode == "psi_group":
        out = psi_group_run(folder, workers)
    elif mode == "driver_memory":
        out = driver_memory_run(folder, workers)
    elif mode == "capped":
        out = dask_run(folder, workers, memory_limit=f"{CAPPED_WORKER_MB}MB")
    else:
        out = dask_run(folder, workers)
    print("RESULT " + json.dumps(out))


def spawn(mode, folder, workers=0, cap_mb=0):
    # One allocator arena per thread reserves 64 MiB of address space each:
    # under an address-space cap the arenas are kept few.
    env = dict(os.environ, TQDM_DISABLE="1", MALLOC_ARENA_MAX="2")
    r = subprocess.run([sys.executable, __file__, "--child", mode, "--folder", str(folder),
                        "--nworkers", str(workers), "--cap-mb", str(cap_mb)], capture_output=True, text=True,
                       env=env)
    for line in r.stdout.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[7:])
    raise RuntimeError(f"{mode} run failed:\n{r.stderr[-2000:]}")


def capped_run(folder, rows):
    data_mb = rows * BYTES_PER_ROW / 2**20
    print(f"\n## Capped run: the data ({data_mb:,.0f} MiB in memory as float64 / int8 columns) above what "
          f"each process may use")
    d = spawn("capped", folder, CAPPED_WORKERS)
    try:
        ref = spawn("reference", folder, cap_mb=CAPPED_REF_MB)
    except RuntimeError as e:
        print(f"- streamed reference failed under its {CAPPED_REF_MB} MiB address-space cap: "
              f"{str(e).splitlines()[-1][:200]}")
        ref = None
    dask_total = d["count_pass"] + d["quantiles"] + d["calc_roc"] + (d["woe_fit"] or 0)
    print(f"- dask: {CAPPED_WORKERS} workers, each with a memory_limit of {CAPPED_WORKER_MB} MB "
          f"({CAPPED_WORKERS * CAPPED_WORKER_MB:,} MB together); count pass {d['count_pass']:.2f} s, "
          f"exact deciles {d['quantiles']:.2f} s, calc_roc {d['calc_roc']:.2f} s, "
          f"MonotoneWOEBinner.fit {d['woe_fit'] or float('nan'):.2f} s (total {dask_total:.2f} s); "
          f"peak resident memory: worker {d['worker_peak_mb']:.0f} MB, driver {d['driver_peak_mb']:.0f} MB")
    if ref:
        print(f"- streamed reference: one process under RLIMIT_AS {CAPPED_REF_MB} MiB; "
              f"{ref['row_groups']} row groups through pyarrow for the count pass ({ref['count_pass']:.2f} s); "
              f"on the threaded scheduler ({REF_THREADS} threads) exact deciles {ref['quantiles']:.2f} s, calc_roc "
              f"{ref['calc_roc']:.2f} s, MonotoneWOEBinner.fit {ref['woe_fit']:.2f} s; peak resident "
              f"{ref['peak_mb']:.0f} MB, peak address space {ref['vm_peak_mb']:.0f} MB; "
              f"{ref['fitted']} of {len(FEATURES)} features fitted")
        print(f"- equal tables (counts, deciles, ROC table, every binner table): {d['digest'] == ref['digest']}")
        same = d["digest"] == ref["digest"]
        parts = [k for k in d["digest"] if d["digest"][k] != ref["digest"][k]]
        print(goal(same and CAPPED_WORKER_MB < data_mb and CAPPED_REF_MB < data_mb,
                   f"data larger than each process's memory ({data_mb:,.0f} MiB against {CAPPED_WORKER_MB} MB "
                   f"per worker and {CAPPED_REF_MB} MiB for the reference): the dask tables (counts, deciles, "
                   f"ROC table, every binner table) equal the streamed reference's"
                   + ("" if same else f" (differ: {', '.join(parts)})")))
    return d, ref


def goal(ok, text):
    return f"- {text}: {'goal met' if ok else 'goal missed'}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scale", type=float, default=float(os.environ.get("BENCH_SCALE", "1")))
    ap.add_argument("--workers", default="1,2,4,8")
    ap.add_argument("--no-pandas", action="store_true", help="skip the in-memory path (data larger than memory)")
    ap.add_argument("--capped", action="store_true", help="add the run on data larger than each process's memory")
    ap.add_argument("--capped-only", action="store_true", help="only the capped run")
    ap.add_argument("--pandas-cap-mb", type=int, default=0,
                    help="address-space cap of the pandas path (0: none, -1: the memory available now less "
                         "1.5 GB); it fails rather than crowd the machine")
    ap.add_argument("--no-transforms", action="store_true", help="leave out the transform lines")
    ap.add_argument("--transforms-only", action="store_true", help="only the transform lines")
    ap.add_argument("--transforms-scale", type=float, default=0.1,
                    help="scale of the transform lines against pandas (default 0.1: 5M rows); the scaling "
                         "line runs on the --scale data")
    ap.add_argument("--woe-fit-only", action="store_true",
                    help="only the WOE fit lines (woe_transformation, Grade_Conductor.fit)")
    ap.add_argument("--woe-fit-scale", type=float, default=0.04,
                    help="scale of the WOE fit lines against pandas (default 0.04: 2M rows)")
    ap.add_argument("--woe-fit-workers", default="4", help="worker counts of the WOE fit lines")
    ap.add_argument("--driver-memory-only", action="store_true",
                    help="only the driver memory line (calc_roc, evaluate_performance on 5M distinct scores)")
    ap.add_argument("--evaluator-only", action="store_true",
                    help="only the PerformanceEvaluator lines (two targets by group)")
    ap.add_argument("--evaluator-scale", type=float, default=0.02,
                    help="scale of the PerformanceEvaluator lines against pandas (default 0.02: 1M rows)")
    ap.add_argument("--psi-group-only", action="store_true",
                    help="only the grouped PSI line (calculate_psi by group)")
    ap.add_argument("--psi-group-scale", type=float, default=0.02,
                    help="scale of the grouped PSI line against pandas (default 0.02: 1M rows)")
    ap.add_argument("--transform-repeat", type=int, default=1,
                    help="time each transform this many times in each cluster and keep the fastest")
    ap.add_argument("--clean", action="store_true", help="remove the generated data at the end")
    ap.add_argument("--cap-mb", type=int, default=0)
    ap.add_argument("--child")
    ap.add_argument("--folder")
    ap.add_argument("--nworkers", type=int, default=0)
    args = ap.parse_args()
    if args.child:
        return child(args.child, pathlib.Path(args.folder), args.nworkers, args.cap_mb)

    os.environ["BENCH_TRANSFORM_REPEAT"] = str(max(1, args.transform_repeat))
    if args.driver_memory_only:
        driver_memory_table()
        return 0
    rows = rows_for(args.scale)
    t0 = time.perf_counter()
    folder = generate(rows)
    print(f"data: {rows:,} rows x {len(FEATURES)} features (+ target, score) in {folder.name} "
          f"({sum(p.stat().st_size for p in folder.glob('*.parquet')) / 2**20:,.0f} MiB of Parquet; "
          f"ready in {time.perf_counter() - t0:.1f} s)")
    print(f"load average at the start: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
    if args.evaluator_only:
        evaluator_table(args, rows)
        print(f"load average at the end: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
        return 0
    if args.psi_group_only:
        psi_group_table(args, rows)
        print(f"load average at the end: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
        return 0
    if args.woe_fit_only:
        woe_fit_table(args, rows)
        print(f"load average at the end: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
        return 0
    if args.transforms_only:
        transforms(args, rows, folder)
        print(f"load average at the end: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
        return 0
    if args.capped_only:
        capped_run(folder, rows)
        print(f"load average at the end: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
        if args.clean:
            shutil.rmtree(folder)
        return 0
    runs = []
    for w in args.workers.split(","):
        runs.append(spawn("dask", folder, int(w)))
        print(f"  ({w} workers done; load average {' '.join(f'{v:.1f}' for v in os.getloadavg())})", flush=True)
    ref = None
    if not args.no_pandas:
        cap = args.pandas_cap_mb if args.pandas_cap_mb >= 0 else max(2000, mem_available_mb() - 1500)
        print(f"  (pandas path: {mem_available_mb():,.0f} MiB available, address-space cap "
              f"{'none' if not cap else f'{cap:,} MiB'})", flush=True)
        try:
            ref = spawn("pandas", folder, cap_mb=cap)
        except RuntimeError as e:
            print(f"pandas path failed (address-space cap {cap} MiB): {str(e).splitlines()[-1][:200]}")

    print()
    print("| workers | count pass s | exact deciles s | calc_roc s | MonotoneWOEBinner.fit s | worker peak MB | driver peak MB |")
    print("|---|---|---|---|---|---|---|")
    for r in runs:
        fit = "n/a" if r["woe_fit"] is None else f"{r['woe_fit']:.2f}"
        print(f"| {r['workers']} | {r['count_pass']:.2f} | {r['quantiles']:.2f} | {r['calc_roc']:.2f} | {fit} "
              f"| {r['worker_peak_mb']:.0f} | {r['driver_peak_mb']:.0f} |")
    if ref:
        total = ref["read"] + ref["count_pass"] + ref["percentile"] + ref["calc_roc"] + (ref["woe_fit"] or 0)
        fit = "n/a" if ref["woe_fit"] is None else f"{ref['woe_fit']:.2f}"
        print(f"| pandas (1 process) | {ref['count_pass']:.2f} | {ref['percentile']:.2f} (np.percentile) "
              f"| {ref['calc_roc']:.2f} | {fit} | {ref['peak_mb']:.0f} (whole process) | |")
        print(f"\npandas read_parquet of the 12 columns: {ref['read']:.2f} s; pandas end to end {total:.2f} s")
    for r in runs:
        if "woe_fit_error" in r:
            print(f"MonotoneWOEBinner.fit on dask ({r['workers']} workers) not measured: {r['woe_fit_error']}")
            break

    print()
    same = [ref is None or r["digest"] == ref["digest"] for r in runs]
    agree = all(r["digest"] == runs[0]["digest"] for r in runs)
    print(f"- every worker count gives the same counts, edges and ROC table: {agree}")
    if ref:
        print(f"- equal to the pandas path (pandas.cut counts, numpy.percentile deciles, calc_roc, the binner's tables): {all(same)}")
    by = {r["workers"]: r for r in runs}
    if 1 in by and 4 in by:
        s = by[1]["count_pass"] / by[4]["count_pass"]
        why = scaling_reason(by[1], by[4], "count_pass") if s < 3 else ""
        print(goal(s >= 3, f"count pass, 4 workers at least 3x faster than 1 (measured {s:.2f}x{why})"))
        if by[1]["woe_fit"] and by[4]["woe_fit"]:
            s = by[1]["woe_fit"] / by[4]["woe_fit"]
            why = scaling_reason(by[1], by[4], "woe_fit") if s < 3 else ""
            print(goal(s >= 3, f"MonotoneWOEBinner.fit, 4 workers at least 3x faster than 1 "
                               f"(measured {s:.2f}x{why})"))
    if 8 in by and ref:
        d8 = by[8]["count_pass"] + by[8]["quantiles"] + by[8]["calc_roc"] + (by[8]["woe_fit"] or 0)
        print(goal(d8 < total, f"8 workers end to end (read included; count pass + exact deciles + calc_roc "
                                f"+ MonotoneWOEBinner.fit) "
                                f"faster than single-process pandas (measured {d8:.2f} s against {total:.2f} s)"))
        r = by[8]["quantiles"] / ref["percentile"]
        print(goal(r <= 2, f"exact equal-frequency edges on 8 workers within 2x of one np.percentile per column "
                           f"(measured ratio {r:.2f}, limit 2)"))
    peak = max(max(r["worker_peak_mb"], r["driver_peak_mb"]) for r in runs)
    print(goal(peak < 2048, f"peak memory of every worker and of the driver below 2 GB (measured {peak:.0f} MB)"))
    if ref:
        print(f"- pandas path peak memory: {ref['peak_mb']:.0f} MB (goal context: above 10 GB at 50M rows)")
    if not args.no_transforms:
        transforms(args, rows, folder)
    if not args.no_transforms:
        woe_fit_table(args, rows)
        evaluator_table(args, rows)
        psi_group_table(args, rows)
        driver_memory_table()
    if args.capped:
        capped_run(folder, rows)
    print(f"load average at the end: {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
    if args.clean:
        shutil.rmtree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
