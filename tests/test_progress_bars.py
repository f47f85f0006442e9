"""The workflow's progress bar shows on long fits and TQDM_DISABLE turns it off."""
import os
import subprocess
import sys

import pytest

import Velmora

SCRIPT = """
import numpy as np, pandas as pd
from Velmora.WOE import Grade_Conductor as G
rng = np.random.default_rng(3)
df = pd.DataFrame({"a": rng.normal(size=400), "b": rng.normal(size=400)})
df["y"] = (df["a"] + rng.normal(size=400) > 0).astype(int)
G.Grade_Conductor(df, ["a", "b"], dep="y").fit(nbins=4)
"""


@pytest.mark.parametrize("disable, shown", [(None, True), ("1", False)])
def test_fit_bar_follows_tqdm_disable(disable, shown):
    # tqdm reads TQDM_* when it is imported, so each case runs in a fresh interpreter.
    pkg_root = os.path.dirname(os.path.dirname(Velmora.__file__))
    env = {k: v for k, v in os.environ.items() if k != "TQDM_DISABLE"}
    env.update({"PYTHONPATH": pkg_root, "MPLBACKEND": "Agg"})
    if disable is not None:
        env["TQDM_DISABLE"] = disable
    out = subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert ("WOE fit" in out.stderr) is shown
