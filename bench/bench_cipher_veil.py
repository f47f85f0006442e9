"""Encrypt and decrypt a 1M-cell frame with TextEncryptor.

Prints the wall time of each direction and, for scale, the time of the same
format written in plain Python on a 50k-cell slice.  Not run by the tests:

    PYTHONPATH=python .venv/bin/python bench/bench_cipher_veil.py
"""
import base64
import time

import numpy as np
import pandas as pd

from Velmora.Core.Cipher_Veil import TextEncryptor

ROWS, COLS = 100_000, 10
KEY = "bench-key-不是秘密"


def make_frame(rows=ROWS, cols=COLS, seed=7):
    rng = np.random.default_rng(seed)
    data = {}
    for j in range(cols):
        if j % 3 == 0:
            data[f"amt_{j}"] = rng.normal(5000, 1500, rows).round(2)
        elif j % 3 == 1:
            data[f"id_{j}"] = [f"C{n:09d}" for n in rng.integers(0, 10**9, rows)]
        else:
            names = np.array(["张三", "李四", "王五", "O'Brien", "Müller", ""])
            data[f"name_{j}"] = names[rng.integers(0, len(names), rows)]
    return pd.DataFrame(data)


def plain_python_encrypt(key, text):
    raw = text.encode("utf-8")
    stream = (key * (len(raw) // len(key) + 1)).encode("utf-8")[: len(raw)]
    body = bytes(a ^ b for a, b in zip(raw, stream))
    return base64.urlsafe_b64encode(len(raw).to_bytes(2, "big") + body).decode("utf-8")


def timed(fn, *args):
    t0 = time.perf_counter()
    out = fn(*args)
    return out, time.perf_counter() - t0


def main():
    df = make_frame()
    enc = TextEncryptor(key=KEY)
    cells = df.size
    masked, t_enc = timed(enc.encrypt_dataframe, df)
    back, t_dec = timed(enc.decrypt_dataframe, masked)
    assert back.equals(df.astype(str)), "round trip changed the data"
    print(f"encrypt_dataframe: {cells:,} cells in {t_enc:.3f}s ({cells / t_enc / 1e6:.2f} M cells/s)")
    print(f"decrypt_dataframe: {cells:,} cells in {t_dec:.3f}s ({cells / t_dec / 1e6:.2f} M cells/s)")

    part = df.iloc[:5_000].astype(str)
    t0 = time.perf_counter()
    ref = part.apply(lambda col: col.map(lambda v: plain_python_encrypt(KEY, v)))
    t_ref = time.perf_counter() - t0
    assert (ref.to_numpy() == masked.iloc[:5_000].to_numpy()).all(), "format differs from the plain form"
    print(f"plain Python, same format: {part.size:,} cells in {t_ref:.3f}s "
          f"({part.size / t_ref / 1e6:.2f} M cells/s)")


if __name__ == "__main__":
    main()
