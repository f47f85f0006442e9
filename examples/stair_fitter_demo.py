"""Monotone WOE binner on synthetic credit data: fit numeric, categorical and
special-value features, cluster the categories, print the final bin tables,
the IV summary and WOE columns, write the report and charts, rebuild a second binner from the saved tables and check that both
map the data to the same WOE values.

    python examples/stair_fitter_demo.py [OUTPUT_DIR]

Without OUTPUT_DIR the files go to a fresh temporary directory.
"""
import logging
import pathlib
import sys
import tempfile

import numpy as np
import pandas as pd

from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

logger = logging.getLogger(__name__)


def make_data(n=3000, seed=42):
    rng = np.random.default_rng(seed)
    df = pd.DataFrame({
        "id": np.arange(n),
        "score": rng.normal(600, 80, n),
        "income": rng.exponential(5000, n),
        "tenure": rng.integers(1, 120, n).astype(float),
        "age": rng.integers(20, 65, n).astype(float),
        "month": rng.choice(["2026-01", "2026-02", "2026-03"], n),
        "is_bad": (rng.random(n) < 0.25).astype(int),
    })
    df["is_bad"] = ((df["score"] < 580) & (rng.random(n) < 0.35)).astype(int)
    grade_pool = np.array(["A", "B", "C", "D"])
    df["city_grade"] = np.where(df["is_bad"] == 1,
                                rng.choice(grade_pool, n, p=[0.15, 0.2, 0.3, 0.35]),
                                rng.choice(grade_pool, n, p=[0.35, 0.3, 0.2, 0.15]))
    sv_idx = rng.choice(n, 280, replace=False)
    df.loc[sv_idx[:100], "score"] = -1
    df.loc[sv_idx[100:150], "income"] = -100
    df.loc[sv_idx[150:230], "tenure"] = np.nan
    df.loc[sv_idx[230:], "city_grade"] = np.nan
    return df


def run_demo(out_dir=None):
    """Run the demonstration; returns {woe column: max |difference|} of the
    reload round trip, every one below 1e-4 (asserted)."""
    out = pathlib.Path(out_dir) if out_dir is not None else pathlib.Path(tempfile.mkdtemp(prefix="stair_demo_"))
    out.mkdir(parents=True, exist_ok=True)
    df_demo = make_data()
    feats = ["score", "income", "tenure", "age"]
    cate_feats = ["city_grade"]

    binner = MonotoneWOEBinner(feature_cols=feats, target_col="is_bad", n_init_bins=20, min_bin_size=0.03,
                               special_values=[-1, -100, float("nan")], cate_feats=cate_feats)
    binner.fit(df_demo)

    logger.info("\n=== get_final_bins() — city_grade (类别特征，4 个类别 + [Missing]) ===")
    logger.info(binner.get_final_bins()["city_grade"].to_string(index=False))
    binner.refine_cate(features=["city_grade"], max_bins=2)
    logger.info("\n=== refine_cate(max_bins=2) — city_grade 聚类后 ===")
    logger.info(binner.get_final_bins()["city_grade"].to_string(index=False))
    logger.info("\n=== iv_summary ===")
    logger.info(binner.iv_summary().to_string(index=False))

    bins = binner.get_final_bins()
    logger.info("\n=== get_final_bins() — score (含特殊值箱) ===")
    logger.info(bins["score"].to_string(index=False))

    df_woe = binner.apply_woe(df_demo)
    logger.info("\n=== apply_woe() — first 5 rows ===")
    woe_cols = [f + "_woe" for f in feats + cate_feats]
    logger.info(df_woe[woe_cols].head())

    report = out / "demo_woe_report_v2.xlsx"
    binner.export_woe_report(str(report))
    logger.info(f"报告已生成: {report}")
    binner.plot_woe_graph(str(out / "demo_woe_charts_v2"))
    binner.plot_woe_graph(str(out / "demo_woe_charts_v2_bymonth"), group_name="month",
                          _df_for_group=df_demo, bar_mode="clustered")

    binner2 = MonotoneWOEBinner(feature_cols=[], target_col="is_bad")
    binner2.load_woe_bins(bins)
    df_woe2 = binner2.apply_woe(df_demo)
    logger.info("\n=== load_woe_bins + apply_woe() — first 5 rows ===")
    logger.info(df_woe2[woe_cols].head())

    diffs = {}
    for col in woe_cols:
        diff = float((df_woe[col] - df_woe2[col]).abs().max())
        diffs[col] = diff
        logger.info(f"  {col}: max_diff={diff:.6f} {'✓' if diff < 1e-4 else '✗ MISMATCH'}")
    assert all(d < 1e-4 for d in diffs.values()), diffs
    logger.info("\n✓ 全部测试完成")
    return diffs


def main(argv):
    logging.basicConfig(level=logging.INFO, format="%(message)s")
    run_demo(argv[1] if len(argv) > 1 else None)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
