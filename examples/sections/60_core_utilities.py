"""Core utilities: the trend of bad rate across bins, Tabulon helpers and a
masked column round trip with TextEncryptor."""
import pandas as pd

from Velmora.Core.Cipher_Veil import TextEncryptor
from Velmora.Core.Tabulon import Tabulon
from Velmora.Core.Trend_Probe import SlopeCalculator, calculate_slope_manual


def run(ctx):
    # Slope of the bad rate over equal-frequency bins: the sign is the trend.
    for col in ctx.numeric[:4]:
        bins = pd.qcut(ctx.data[col], 5, duplicates="drop")
        table = (ctx.data.groupby(bins, observed=True)[ctx.target].mean()
                 .rename("AVG_BAD").reset_index())
        slope = calculate_slope_manual(table, "AVG_BAD")
        print(f"{col:>10}: bad-rate slope per bin {slope:+.4f}")
    every_way = SlopeCalculator(table, "AVG_BAD").calculate_all()
    print(f"every way for {col}:", {k: round(float(v), 5) for k, v in every_way.items()})

    tab = Tabulon(ctx.data)
    print("\nTabulon columns after move_column('target', 0):", tab.move_column(ctx.target, 0).columns[:4].tolist())
    print(tab.proc_freq(ctx.target).to_string(float_format=lambda v: f"{v:.3f}"))

    # Repeating-key XOR masks values from casual view; it is not encryption.
    enc = TextEncryptor(key="demo-only-key")
    sample = ctx.data[["Age", "Income"]].head(5)
    masked = enc.encrypt_dataframe(sample)
    print("\nmasked:\n", masked.to_string())
    back = enc.decrypt_dataframe(masked)
    assert back.equals(sample.astype(str))
    print("decrypted back to text:", back["Age"].tolist())
