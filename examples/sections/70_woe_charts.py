"""WOE charts: a reference WOE mapping table for two variables, their
bivariate chart files (reference bins, and the bins per job type), and the
per-bin PSI of the job types against the whole portfolio."""
import os

import pandas as pd

from Velmora.WOE.Bar_Painter import get_bivar_graph, get_mapped_woe_summary
from Velmora.WOE.Grade_Mapper import woe_transform
from Velmora.WOE.chart_sketch import cre_psi_table


def mapping_table(data, varlist, target):
    """The stacked WOE tables, bin columns named BIN_NUM / BIN_RANGE, VAR added."""
    tables = []
    for var in varlist:
        table = woe_transform(data, var, target, 5)[-1]
        table = table.rename(columns={f"_bin_num_{var}": "BIN_NUM", f"_bin_range_{var}": "BIN_RANGE"})
        table["VAR"] = var
        tables.append(table)
    return pd.concat(tables, ignore_index=True)


def run(ctx):
    varlist = ["Income", "Seniority"]
    data = ctx.data.dropna(subset=["Job"])
    ref = mapping_table(data, varlist, ctx.target)
    print(ref[["VAR", "BIN_RANGE", "N", "AVG_BAD", "WOE", "IV"]].to_string(float_format=lambda v: f"{v:.3f}"))

    out = ctx.out_dir / "woe_charts"
    out.mkdir(exist_ok=True)
    get_bivar_graph(data, varlist, ctx.target, ref, str(out), group="Job")
    print("\nchart files:", sorted(os.listdir(out)))

    # The per-job shares of Income's bins against the whole portfolio's shares.
    summary = get_mapped_woe_summary(data, ref, ctx.target, varlist=["Income"], grp_name=["Job"])
    rows = summary.rename(columns={"VAR": "Var_Name", "BIN_NUM": "Bin_No", "BIN_RANGE": "Bin_Value",
                                   "Job": "Group_Name", "N": "n"})
    rows["p"] = rows["n"] / rows.groupby("Group_Name")["n"].transform("sum")
    income = ref[ref["VAR"] == "Income"]
    psi = cre_psi_table(rows, (income["N"] / income["N"].sum()).tolist())
    print("\nper-bin PSI of Income by job type:\n", psi.to_string(float_format=lambda v: f"{v:.4f}"))
