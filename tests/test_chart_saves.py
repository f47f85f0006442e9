"""A chart saved to a file is drawn once for the file: pyplot's savefig draws
the figure again after writing it, so each saving call goes through the
figure's own."""
import matplotlib.backends.backend_agg as agg
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

import test_arg_kinds_columns as tc
import Velmora.Eval.score_lens as sl
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner


def _frame():
    rng = np.random.default_rng(7)
    x = rng.normal(size=400)
    return pd.DataFrame({"x": x, "y": (rng.random(400) < 1 / (1 + np.exp(-x))).astype(int),
                         "g": np.where(rng.random(400) < 0.5, "a", "b")})


def _score_sets():
    f = _frame()
    return {"a": {"y_true": f.y, "y_score": f.x}, "b": {"y_true": f.y, "y_score": -f.x}}


def _table_call(qualname):
    """The column-name table's call of a chart entry point, saving into tmp."""
    module = next(m for m, q, *_ in tc.ENTRIES if q == qualname)
    return lambda tmp: tc.call(module, qualname, tc.FRAME.copy(), {}, tmp)


def _roc(tmp):
    f = _frame()
    sl.plot_roc_curve({"m": sl.calc_roc(f.y, f.x)}, save_path=str(tmp / "roc.png"), to_show=False)


SAVES = {
    # (the table's call of WOEAnalyzer.get_bivar_graph saves nothing)
    **{q: _table_call(q) for q in sorted(tc.CHARTS - {"WOEAnalyzer.get_bivar_graph"})},
    "evaluate_performance": lambda tmp: sl.evaluate_performance(_score_sets(), to_show=False,
                                                                save_path=str(tmp / "eval.png")),
    "plot_roc_curve": _roc,
    "MonotoneWOEBinner.plot_woe_graph": lambda tmp: MonotoneWOEBinner(["x"], "y").fit(_frame())
    .plot_woe_graph(str(tmp / "woe"), dpi=30),
}


@pytest.mark.parametrize("call", sorted(SAVES))
def test_each_saved_chart_is_drawn_once(call, tmp_path, monkeypatch):
    draws = []
    draw = agg.FigureCanvasAgg.draw

    def counted(canvas):
        # a draw that renders; savefig's tight bounding box only asks a draw for its renderer and stops it
        draw(canvas)
        draws.append(1)
    monkeypatch.setattr(agg.FigureCanvasAgg, "draw", counted)
    SAVES[call](tmp_path)
    plt.close("all")
    files = list(tmp_path.rglob("*.png"))
    assert files and len(draws) == len(files), (call, len(draws), [f.name for f in files])
