"""WOE tables and transformation: fit WOE bins on a training split, keep the
stacked mapping table as CSV, read it back and apply it to new data."""
import pandas as pd

from Velmora.WOE.Grade_Mapper import get_woe_table, mapping_woe, woe_transformation


def run(ctx):
    data = ctx.data
    train = data.sample(frac=0.7, random_state=42)
    test = data.drop(train.index)
    res, table = woe_transformation(train, ctx.numeric, ctx.target, nbins=6, include_missing=True)
    iv = table.groupby("VAR", sort=False)["IV"].sum().sort_values(ascending=False)
    print("IV by variable (training split):")
    print(iv.to_string(float_format=lambda v: f"{v:.4f}"))

    path = ctx.out_dir / "woe_mapping_table.csv"
    table.to_csv(path, index=False)
    back = pd.read_csv(path, float_precision="round_trip")
    test_woe = mapping_woe(test, ctx.numeric, back)
    again = mapping_woe(train, ctx.numeric, back)
    same = all(again[f"{v}_woe"].equals(res["TRAIN"][f"{v}_woe"]) for v in ctx.numeric)
    print(f"\nmapping table: {len(back)} rows -> {path.name}; training WOE reproduced exactly: {same}")
    print(f"test split transformed: {test_woe.shape[0]} rows, "
          f"{sum(c.endswith('_woe') for c in test_woe.columns)} WOE columns")

    woe, monotonic, direction, slope = get_woe_table(data, "Seniority", ctx.target, nbins=6)
    print(f"\nSeniority bad rate monotonic: {monotonic}, direction {direction}, slope {slope:.4f}")
    print(woe[["BIN_RANGE", "N", "AVG_BAD", "WOE", "IV"]].to_string(index=False,
                                                                    float_format=lambda v: f"{v:.4f}"))
