"""Records the artists of the probability figures that
tests/test_score_lens_scale.py compares with: every chart call of its table,
drawn for a probability score by the build on the path, as
probability_figures.json in this folder.

The file here was written by the 0.2.0 build (commit b186096), before the
charts followed the score's own scale, from a checkout's tests folder:

    PYTHONPATH=<0.2.0 build>/python MPLBACKEND=Agg python data/score_charts/write_figures.py
"""
import json
import pathlib
import sys
import warnings

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1]))

import matplotlib.pyplot as plt  # noqa: E402

import test_score_lens_scale as t  # noqa: E402


class Patch:
    """monkeypatch's setattr, for a run outside pytest."""

    def setattr(self, obj, name, value):
        setattr(obj, name, value)


if __name__ == "__main__":
    warnings.simplefilter("ignore")
    show = plt.show
    out = {}
    for call in t.CALLS:
        out[call] = t.signature(t.drawn(call, "probability", Patch()))
        plt.close("all")
    plt.show = show
    lines = ",\n".join(f" {json.dumps(call)}: {json.dumps(sig)}" for call, sig in out.items())
    (HERE / "probability_figures.json").write_text("{\n" + lines + "\n}\n")
