"""End-to-end Velmora example on real consumer-credit data.

Runs every step under examples/sections/ in name order.  Each step is a
module with a `run(ctx)` function; `ctx` carries the loaded data and an
output directory for charts and reports.
"""
import importlib.util
import pathlib
import sys
import types

import pandas as pd

HERE = pathlib.Path(__file__).resolve().parent


def load_credit_data():
    df = pd.read_csv(HERE / "data" / "credit_data.csv")
    df["target"] = (df.pop("Status") == "bad").astype(int)
    return df


def main():
    out_dir = HERE / "output"
    out_dir.mkdir(exist_ok=True)
    ctx = types.SimpleNamespace(
        data=load_credit_data(),
        target="target",
        numeric=["Seniority", "Time", "Age", "Expenses", "Income", "Assets", "Debt", "Amount", "Price"],
        out_dir=out_dir,
    )
    print(f"credit data: {ctx.data.shape[0]} rows, bad rate {ctx.data['target'].mean():.3f}")
    for path in sorted((HERE / "sections").glob("[0-9]*.py")):
        step_spec = importlib.util.spec_from_file_location(path.stem, path)
        mod = importlib.util.module_from_spec(step_spec)
        step_spec.loader.exec_module(mod)
        print(f"\n==== {path.stem} ====")
        mod.run(ctx)
    return 0


if __name__ == "__main__":
    sys.exit(main())
