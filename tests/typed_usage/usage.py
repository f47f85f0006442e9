"""A typed use of the package: mypy checks it against the shipped stubs
(tests/test_stubs.py). It is type-checked, not run."""
from pathlib import Path
from typing import Any

import numpy as np
import pandas as pd

from Velmora.Core.Cut_Engine import get_bin_range_list, run_binning
from Velmora.Core.utils import load_model, save_model
from Velmora.Eval.Perf_Ledger import get_gains_table
from Velmora.Eval.score_lens import calc_roc, summarize_roc
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner


def binned_edges(df: pd.DataFrame) -> list[float]:
    binned, edges = run_binning(df, "Income", nbins=5, precision=2)
    labels: list[float] = get_bin_range_list(binned, "bin_range")
    return edges + labels


def woe_frame(df: pd.DataFrame) -> pd.DataFrame:
    binner = MonotoneWOEBinner(["Income"], "target", n_init_bins=20)
    binner.fit(df)
    tables: dict[str, pd.DataFrame] = binner.get_final_bins()
    edges: dict[str, list[float]] = binner.get_bin_edges()
    assert tables and edges
    return binner.apply_woe(df, suffix="_woe", inplace=False)


def evaluate(df: pd.DataFrame, y: "np.ndarray[Any, Any]", score: "np.ndarray[Any, Any]") -> float:
    table: pd.DataFrame = get_gains_table(df, "target", score="score", nbins=10)
    roc = calc_roc(y, score)
    info = summarize_roc(roc)
    return float(info["auc"]) + len(table)


def model_round_trip(model: object, folder: Path) -> object:
    save_model(model, folder / "model.skops")
    return load_model(str(folder / "model.skops"))
