"""A missing LightGBM or XGBoost: every hint, in Boost_Desk and Prune_Walk,
names what the package itself requires (the `boost` extra and its release),
quoted so that a shell does not read ">=" as a redirection."""
import pathlib
import shlex
import sys
import tomllib

import pandas as pd
import pytest

import Velmora.Model.Boost_Desk as bd
import Velmora.Model.Prune_Walk as pw

ROOT = pathlib.Path(__file__).resolve().parents[1]
if not (ROOT / "pyproject.toml").exists():
    pytest.skip("no source tree", allow_module_level=True)

BOOST = tomllib.loads((ROOT / "pyproject.toml").read_text("utf-8"))["project"]["optional-dependencies"]["boost"]
FRAME = pd.DataFrame({"a": [0.0, 1.0], "y": [0, 1]})


@pytest.mark.parametrize("lib, call", [
    ("lightgbm", lambda: bd.LightGBMModel({})),
    ("lightgbm", lambda: bd.GradientBoostingModel("lgb", {})),
    ("xgboost", lambda: bd.XGBoostModel({})),
    ("lightgbm", lambda: pw.backward_lgbm(FRAME, ["a"], "y")),
    ("xgboost", lambda: pw.backward_xgbm(FRAME, ["a"], "y")),
])
def test_hint_names_the_required_release_and_the_extra(monkeypatch, lib, call):
    monkeypatch.setitem(sys.modules, lib, None)
    with pytest.raises(ImportError) as err:
        call()
    hint = str(err.value)
    assert isinstance(err.value.__context__, ImportError)
    (req,) = [r for r in BOOST if r.startswith(lib)]          # "xgboost-cpu>=..." for xgboost
    assert f'pip install "{req}"' in hint and "[boost] extra" in hint and f"{lib} is required" in hint
    # What a user pastes into a shell installs that requirement, not a file named "=4.7.0".
    command = hint[hint.index("pip install"):].split(" (")[0]
    assert shlex.split(command) == ["pip", "install", req]
