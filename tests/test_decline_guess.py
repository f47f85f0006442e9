"""Reject inference: Velmora.Sample.Decline_Guess."""
import inspect
import os
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import Velmora.Sample.Decline_Guess as dg
from Velmora.Sample.Decline_Guess import (
    DeclineGuesser,
    DeclineGuessFactory,
    FuzzyAugmentInferrer,
    HardCutoffInferrer,
    ParcelingInferrer,
    SimpleAugmentInferrer,
)

KEYS = {"simple", "augment", "hard", "hardcutoff", "fuzzy", "parceling", "parcel"}


@pytest.fixture
def approved():
    return pd.DataFrame({"score": np.linspace(0.05, 0.95, 20), "target": [1] * 6 + [0, 1] * 3 + [0] * 8,
                         "x": range(20)})


@pytest.fixture
def rejected():
    return pd.DataFrame({"score": [0.02, 0.49, 0.5, np.nan, 0.99], "y": list("abcde")})


def test_simple_augmentation(approved, rejected):
    before = approved.copy(), rejected.copy()
    out = SimpleAugmentInferrer().infer(approved, rejected)
    p = approved["target"].mean()
    np.random.seed(42)
    expected = np.random.binomial(1, p, len(rejected))
    after_ours = np.random.random()
    assert list(out["target"].iloc[20:]) == list(expected)
    assert list(out.index) == list(range(25)) and list(out.columns) == ["score", "target", "x", "y"]
    SimpleAugmentInferrer().infer(approved, rejected)
    assert np.random.random() == after_ours  # the global generator continues from the seed-42 draws
    pd.testing.assert_frame_equal(approved, before[0])
    pd.testing.assert_frame_equal(rejected, before[1])
    assert SimpleAugmentInferrer(bad_rate=0).infer(approved, rejected)["target"].iloc[20:].eq(0).all()
    assert SimpleAugmentInferrer(bad_rate=1).infer(approved, rejected)["target"].iloc[20:].eq(1).all()
    no_target = SimpleAugmentInferrer(bad_rate=0.5).infer(approved.drop(columns="target"), rejected)
    assert no_target["target"].iloc[:20].isna().all()


def test_hard_cutoff(approved, rejected):
    rej = rejected.assign(target=9)
    out = HardCutoffInferrer().infer(approved, rej)
    assert list(out["target"].iloc[20:]) == [1, 1, 0, 0, 0]  # 0.49 bad, 0.5 and missing good
    assert list(rej["target"]) == [9] * 5
    low = HardCutoffInferrer(cutoff=0.3).infer(approved, rej, "score")
    assert list(low["target"].iloc[20:]) == [1, 0, 0, 0, 0]


def test_fuzzy_augmentation():
    app = pd.DataFrame({"score": [0.8, 0.8], "target": [1, 0]})
    rej = pd.DataFrame({"score": [0.3]})
    out = FuzzyAugmentInferrer(weight_factor=0.9).infer(app, rej)
    assert out["_weight"].tolist() == pytest.approx([0.72, 0.18, 1.0])
    assert out["target"].tolist() == pytest.approx([1, 0, 0.7])
    assert "_weight" not in app


def test_parceling(approved, rejected):
    inf = ParcelingInferrer(n_parcels=4)
    rej = rejected.assign(_parcel=1)
    out = inf.infer(approved, rej)
    rates = inf.parcel_rates_
    assert list(rates.index) == [0, 1, 2, 3] and rates.tolist() == pytest.approx([1.0, 0.6, 0.2, 0.0])
    # rejected bands by equal width over the rejected range (0.02 to 0.99): 0.02 -> 0, 0.49 and 0.5 -> 1, 0.99 -> 3
    mean = approved["target"].mean()
    assert out["target"].iloc[20:].tolist() == pytest.approx([1.0, 0.6, 0.6, mean, 0.0])
    assert "_parcel" not in out and "_parcel" in rej
    # three distinct approved scores: coinciding quantile edges merge into fewer parcels
    tied = approved.assign(score=np.repeat([0.1, 0.5, 0.9], [7, 7, 6]))
    few = ParcelingInferrer(n_parcels=5)
    wide = few.infer(tied, rejected)
    assert len(few.parcel_rates_) < 5
    assert wide["target"].iloc[24] == pytest.approx(mean)  # band 4 has no approved parcel


def test_parceling_bands_over_the_widest_range():
    """Rejected scores from -1.7e308 to 1.7e308 (a range wider than the
    largest double) fall in four equal-width bands, as pandas would cut them
    if its width did not overflow."""
    app = pd.DataFrame({"score": np.r_[np.linspace(-1.6e308, 0, 10), np.linspace(1e300, 1.6e308, 10)],
                        "target": [1] * 5 + [0] * 5 + [1] * 5 + [0] * 5})
    rej = pd.DataFrame({"score": [-1.7e308, -1e308, 0.0, 1e307, 1.7e308]})
    inf = ParcelingInferrer(n_parcels=4)
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        out = inf.infer(app, rej)
    assert inf.parcel_rates_.tolist() == [1.0, 0.0, 1.0, 0.0]
    assert out["target"].iloc[20:].tolist() == [1.0, 1.0, 0.0, 1.0, 0.0]


def test_empty_rejected_frames(approved, rejected):
    empty = rejected.iloc[:0]
    for inf in (SimpleAugmentInferrer(), HardCutoffInferrer(), FuzzyAugmentInferrer()):
        out = inf.infer(approved, empty)
        assert len(out) == 20
    assert "_weight" in FuzzyAugmentInferrer().infer(approved, empty)
    inf = ParcelingInferrer(n_parcels=3)
    with pytest.raises(ValueError):
        inf.infer(approved, empty)
    assert len(inf.parcel_rates_) == 3


def test_score_column_resolution(approved, rejected):
    renamed = rejected.rename(columns={"score": "s2"})
    inf = HardCutoffInferrer(score_col="s2")
    for arg in (None, ""):
        assert inf.infer(approved, renamed, arg)["target"].iloc[20] == 1
    assert inf.infer(approved, rejected, "score")["target"].iloc[20] == 1
    assert inf.score_col == "s2"
    inf.score_col = 5
    with pytest.raises(TypeError, match="^Expected str, got int$"):
        inf.infer(approved, rejected)
    with pytest.raises(TypeError, match="Argument 'score_col' has incorrect type"):
        HardCutoffInferrer().infer(approved, rejected, 3)


@pytest.mark.parametrize("make", [
    lambda: HardCutoffInferrer("score", "score", 0.5),
    lambda: FuzzyAugmentInferrer("score", "score"),
    lambda: ParcelingInferrer("score", "score"),
])
def test_score_and_target_must_differ(approved, rejected, make):
    # Before: the inferred target overwrote the score it was inferred from.
    with pytest.raises(ValueError, match="score_col and target_col must be different columns, both are 'score'"):
        make().infer(approved, rejected)


@pytest.mark.parametrize("make", [
    lambda: HardCutoffInferrer("target", "score", 0.5),
    lambda: FuzzyAugmentInferrer("target", "score"),
    lambda: ParcelingInferrer("target", "score"),
    lambda: SimpleAugmentInferrer("score", "target"),
])
def test_a_duplicated_column_name_is_refused(approved, rejected, make):
    both = approved.copy()
    both.insert(0, "score", both["score"], allow_duplicates=True)
    both.insert(0, "target", both["target"], allow_duplicates=True)
    before = both.copy()
    with pytest.raises(ValueError, match="selects 2 columns"):
        make().infer(both, both.drop(columns="target"))
    pd.testing.assert_frame_equal(both, before)


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: SimpleAugmentInferrer(target_col=None), "Argument 'target_col' has incorrect type (expected str, got NoneType)"),
        (lambda: SimpleAugmentInferrer(bad_rate="x"), "Argument 'bad_rate' has incorrect type (expected float, got str)"),
        (lambda: ParcelingInferrer(n_parcels="5"), "Argument 'n_parcels' has incorrect type (expected int, got str)"),
        (lambda: HardCutoffInferrer(cutoff=None), "must be real number, not NoneType"),
        (lambda: FuzzyAugmentInferrer(weight_factor="a"), "must be real number, not str"),
        (lambda: DeclineGuesser(), "Can't instantiate abstract class DeclineGuesser"),
        # arguments are tested in signature order, the base's two first (the declared kinds, such as
        # bad_rate's probability, before the body's own checks)
        (lambda: SimpleAugmentInferrer(target_col=None, bad_rate="x"), "Argument 'bad_rate' has incorrect type"),
        (lambda: SimpleAugmentInferrer(target_col=None, bad_rate=0.5), "Argument 'target_col' has incorrect type"),
        (lambda: HardCutoffInferrer(score_col=1, cutoff=None), "Argument 'score_col' has incorrect type (expected str, got int)"),
    ],
)
def test_constructor_refusals(make, message):
    with pytest.raises(TypeError) as exc:
        make()
    assert message in str(exc.value)


def test_options_and_subclassing():
    assert ParcelingInferrer(n_parcels=np.int64(3)).n_parcels == 3
    assert SimpleAugmentInferrer(bad_rate=1).bad_rate == 1.0 and type(SimpleAugmentInferrer(bad_rate=1).bad_rate) is float
    p = ParcelingInferrer("t", "s")
    assert (p.target_col, p.score_col, p.n_parcels, p.parcel_rates_) == ("t", "s", 10, None)

    class Mine(DeclineGuesser):
        def infer(self, df_approved, df_rejected, score_col=None):
            return (self.target_col, self.score_col)

    assert Mine("bad", "pd").infer(None, None) == ("bad", "pd")
    assert isinstance(p, DeclineGuesser)
    assert dg.__doc__.startswith("Reject inference classes for credit modeling.")
    assert SimpleAugmentInferrer.infer.__doc__.startswith("Apply simple augmentation.")
    assert DeclineGuesser.__doc__.startswith("Abstract base class for reject inference methods.")


def test_factory():
    default = DeclineGuessFactory.create()
    assert type(default) is ParcelingInferrer and default.n_parcels == 10
    assert inspect.signature(DeclineGuessFactory.create).return_annotation is DeclineGuesser
    assert (default.target_col, default.score_col) == ("target", "score")
    assert type(DeclineGuessFactory.create("FuZzY")) is FuzzyAugmentInferrer
    a, b = DeclineGuessFactory.create("simple"), DeclineGuessFactory.create("augment")
    assert type(a) is type(b) is SimpleAugmentInferrer and a is not b
    assert DeclineGuessFactory.create("hardcutoff", cutoff=0.3).cutoff == 0.3
    assert set(DeclineGuessFactory.available_methods()) == KEYS and len(DeclineGuessFactory.available_methods()) == 7
    for name in ("parcels", " fuzzy", ""):
        with pytest.raises(ValueError):
            DeclineGuessFactory.create(name)
    with pytest.raises(ValueError) as exc:
        DeclineGuessFactory.create("Parcels")
    msg = str(exc.value)
    assert msg.startswith("Unknown method 'Parcels'. Available: [")
    assert set(eval(msg.split("Available: ")[1])) == KEYS
    with pytest.raises(TypeError):
        DeclineGuessFactory.create("fuzzy", n_parcels=3)
    with pytest.raises(TypeError):
        DeclineGuessFactory.create("fuzzy", 0.9)
    with pytest.raises(TypeError, match="Argument 'method' has incorrect type"):
        DeclineGuessFactory.create(None)

    class MoreFactory(DeclineGuessFactory):
        _methods = {**DeclineGuessFactory._methods, "cut": HardCutoffInferrer}

    assert type(MoreFactory.create("CUT")) is HardCutoffInferrer and "cut" in MoreFactory.available_methods()


def test_factory_names_in_one_order_whatever_the_hash_seed():
    code = ("from Velmora.Sample.Decline_Guess import DeclineGuessFactory as F\n"
            "print(F.available_methods())\n"
            "try:\n    F.create('nope')\nexcept ValueError as e:\n    print(e)\n")
    outs = {subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                           env={**os.environ, "PYTHONHASHSEED": seed}).stdout for seed in ("1", "2", "3")}
    assert outs == {str(list(DeclineGuessFactory._methods)) + "\nUnknown method 'nope'. Available: "
                    + str(list(DeclineGuessFactory._methods)) + "\n"}
