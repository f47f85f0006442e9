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


def logistic_split(data, numeric, target):
    """A standardised logistic-regression score on a stratified 70/30 split,
    shared by the evaluation steps: (x_train, x_test, y_train, y_test, model)."""
    from sklearn.linear_model import LogisticRegression
    from sklearn.model_selection import train_test_split

    x = data[numeric].fillna(data[numeric].median())
    x = (x - x.mean()) / x.std()
    y = data[target].to_numpy()
    x_tr, x_te, y_tr, y_te = train_test_split(x, y, test_size=0.3, random_state=42, stratify=y)
    model = LogisticRegression(max_iter=1000).fit(x_tr, y_tr)
    return types.SimpleNamespace(x_train=x_tr, x_test=x_te, y_train=y_tr, y_test=y_te, model=model)


def main():
    out_dir = HERE / "output"
    out_dir.mkdir(exist_ok=True)
    ctx = types.SimpleNamespace(
        data=load_credit_data(),
        target="target",
        numeric=["Seniority", "Time", "Age", "Expenses", "Income", "Assets", "Debt", "Amount", "Price"],
        out_dir=out_dir,
    )
    ctx.split = logistic_split(ctx.data, ctx.numeric, ctx.target)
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
