"""Samples: Velmora.Sample.Cohort_Divider (splits, seed search, target-rate sampling, class balancing)."""
import inspect
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from Velmora.Sample.Cohort_Divider import CohortDivider, SampleBalancer, StratifiedSampler, select_sample_seed


class Text(str):
    pass


def frame(n_bad, n_good, seed=0, extra=None):
    rng = np.random.default_rng(seed)
    y = np.r_[np.ones(n_bad, int), np.zeros(n_good, int)]
    df = pd.DataFrame({"x1": rng.normal(size=n_bad + n_good) + y, "x2": rng.normal(size=n_bad + n_good), "y": y})
    if extra is not None:
        df = pd.concat([df, extra], ignore_index=True)
    return df.sample(frac=1, random_state=seed).set_index(np.arange(1000, 1000 + len(df)))


# ---- CohortDivider --------------------------------------------------------------------


def test_split_df_columns_rows_and_sizes():
    df = pd.DataFrame({"id": range(10), "x1": range(10), "y0": [0, 1] * 5, "x2": range(10, 20)},
                      index=range(100, 110))
    train, test = CohortDivider(random_state=3).split_df(df, "y0", exclude_cols=["id", "nope", "y0"])
    assert list(train.columns) == list(test.columns) == ["x1", "x2", "y0"]
    assert (len(train), len(test)) == (7, 3)
    assert sorted(train.index.tolist() + test.index.tolist()) == list(df.index)
    both = pd.concat([train, test])
    pd.testing.assert_frame_equal(both.sort_index(), df[["x1", "x2", "y0"]])
    assert len(CohortDivider(test_size=0.25).split_df(df, "y0")[1]) == 3  # ceil(2.5)
    same = CohortDivider(random_state=3).split_df(df, "y0", exclude_cols=[])
    assert list(same[1].index) == list(CohortDivider(random_state=3).split_df(df, "y0")[1].index)
    # A tuple of names is the list of those names, as for every other list of column names.
    as_tuple = CohortDivider(random_state=3).split_df(df, "y0", exclude_cols=("id", "nope"))
    for got, want in zip(as_tuple, (train, test)):
        pd.testing.assert_frame_equal(got, want)


def test_split_overrides_apply_to_one_call():
    X = np.arange(40).reshape(20, 2)
    y = np.array([0] * 16 + [1] * 4)
    div = CohortDivider(random_state=0)
    X_tr, X_te, y_tr, y_te = div.split(X, y, test_size=0.2)
    assert len(X_te) == 4 and y_te.sum() == 1  # stratified: one bad in four
    assert div.test_size == 0.3 and div.stratify is True
    plain = div.split(X, y, stratify=False)
    assert len(plain[1]) == 6 and div.stratify is True
    one_class = div.split(X, np.zeros(20))  # one distinct value: split unstratified, no failure
    assert len(one_class[1]) == 6
    Xd, yd = pd.DataFrame(X, index=range(50, 70)), pd.Series(y, index=range(50, 70))
    parts = div.split(Xd, yd)
    assert isinstance(parts, tuple) and isinstance(parts[0], pd.DataFrame)
    assert list(parts[0].index) == list(parts[2].index)
    with pytest.raises(ValueError):
        CohortDivider(test_size=100).split(X, y)  # a proportion, never a row count


def test_a_missing_label_is_refused_only_when_the_split_stratifies():
    df = pd.DataFrame({"x": range(20), "y": pd.array([0, 1] * 9 + [None, 1], dtype="Int64")})
    X, y = df[["x"]], df["y"].astype(float)
    div = CohortDivider(random_state=0)
    with pytest.raises(ValueError, match=r"^CohortDivider\.split: y must hold 1 \(bad\) and 0 \(good\), got nan$"):
        div.split(X, y)
    with pytest.raises(ValueError, match=r"^CohortDivider\.split_df: target column 'y' must hold 1 \(bad\) and "
                                         r"0 \(good\), got <NA>$"):
        div.split_df(df, "y")
    # Unstratified, the labels only travel with their rows.
    assert y.isna().sum() == sum(part.isna().sum() for part in div.split(X, y, stratify=False)[2:])
    train, test = CohortDivider(random_state=0, stratify=False).split_df(df, "y")
    assert train["y"].isna().sum() + test["y"].isna().sum() == 1


@pytest.mark.parametrize("make, got", [
    (lambda y: pd.to_datetime(y, unit="s"), r"Timestamp\('1970-01-01 00:00:00'\)"),
    (lambda y: y.astype(str), "'0'"),
    (lambda y: y * 2, "2"),
], ids=["dates", "text", "0/2"])
@pytest.mark.parametrize("stratify", [True, False])
def test_split_df_takes_a_0_1_target_only(make, got, stratify):
    """Dates, text and 0/2 labels were split (and stratified by) without a word."""
    df = pd.DataFrame({"x": range(20), "y": pd.Series([0, 1] * 10)})
    div = CohortDivider(random_state=0, stratify=stratify)
    with pytest.raises(ValueError, match=r"^CohortDivider\.split_df: target column 'y' must hold 1 \(bad\) and "
                                         rf"0 \(good\), got {got}"):
        div.split_df(df.assign(y=make(df["y"])), "y")
    # A bool target is a 0/1 target, kept as given.
    assert div.split_df(df.assign(y=df["y"].astype(bool)), "y")[0]["y"].dtype == bool


def test_same_seed_same_split():
    df = frame(30, 70)
    a = CohortDivider(random_state=11).split_df(df, "y")[1].index
    b = CohortDivider(random_state=11).split_df(df, "y")[1].index
    assert list(a) == list(b)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: CohortDivider().split(np.zeros((4, 1)), np.zeros(4), stratify=1),
         "Argument 'stratify' has incorrect type (expected bool, got int)"),
        (lambda: CohortDivider().split(np.zeros((4, 1)), np.zeros(4), test_size="0.5"),
         "Argument 'test_size' has incorrect type (expected float, got str)"),
        (lambda: CohortDivider().split_df(pd.DataFrame({"y": [0, 1]}), Text("y")),
         "Argument 'target' has incorrect type (expected str, got Text)"),
        (lambda: CohortDivider().split_df(pd.DataFrame({"y": [0, 1]}), "y", exclude_cols={"a"}),
         "exclude_cols must be a list of column names (or one name), got set"),
        (lambda: CohortDivider(random_state="7"), "Argument 'random_state' has incorrect type (expected int, got str)"),
        (lambda: CohortDivider(test_size=None), "Argument 'test_size' has incorrect type (expected float, got NoneType)"),
    ],
)
def test_divider_argument_refusals(call, message):
    with pytest.raises(TypeError) as exc:
        call()
    assert message in str(exc.value)


def test_divider_conversions():
    div = CohortDivider(test_size=np.float32(0.5), random_state=np.int64(7), stratify=None)
    assert (div.test_size, div.random_state, div.stratify) == (0.5, 7, False)
    assert type(div.test_size) is float and type(div.random_state) is int
    assert div.train_index_ is None and div.test_index_ is None
    for seed in (7.9, True):   # not read as int() of it
        with pytest.raises(ValueError, match="random_state must be an integer"):
            CohortDivider(random_state=seed)


# ---- select_sample_seed ------------------------------------------------------------------


@pytest.fixture
def master():
    rng = np.random.default_rng(4)
    n = 150
    df = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n)})
    df["target"] = (rng.random(n) < 1 / (1 + np.exp(-2 * df["a"]))).astype(int)
    df["score"] = df["a"] + rng.normal(scale=0.5, size=n)
    df["split"] = [1.0] * 100 + [2.0] * 40 + [0.0, 3.0, np.nan] * 3 + [1.0]
    return df


def test_seed_search_on_a_score_column(master):
    before = master.copy()
    out = select_sample_seed(master, "split", "score", "target", seed_range=(3000, 3002))
    pd.testing.assert_frame_equal(master, before)  # no sample_ind_fnl, nothing changed
    assert list(out.index) == [0, 1, 2, 0, 1, 2]
    assert list(out["index"]) == ["train", "validation", "oot"] * 2
    assert list(out["seed"]) == [3000] * 3 + [3001] * 3 and out.columns[-1] == "seed"
    # 101 development rows (1.0) split 0.7 / 0.3: ceil(0.3000...04 * 101) = 31; 40 out-of-time rows
    assert list(out["N"])[:3] == [70, 31, 40]
    assert out.loc[out["index"] == "train", "AUC"].nunique() == 2  # each seed draws its own split
    again = select_sample_seed(master, "split", "score", "target", seed_range=(3000, 3002))
    pd.testing.assert_frame_equal(out, again)
    empty = select_sample_seed(master, "split", "score", "target", seed_range=(5, 5))
    assert empty.shape == (0, 0)
    assert inspect.signature(select_sample_seed).parameters["seed_range"].default == (3000, 3050)


def test_seed_search_on_a_fitted_model(master):
    model = LogisticRegression().fit(master[["b", "a"]], master["target"])
    out = select_sample_seed(master, "split", model, "target", seed_range=(3001, 3002), ins_prop=0.5)
    assert list(out["index"]) == ["train", "validation", "oot"] and list(out["N"]) == [50, 51, 40]
    # the same as scoring the rows with the model's probability of 1 on its own columns
    scored = master.assign(p=model.predict_proba(master[["b", "a"]])[:, 1])
    by_score = select_sample_seed(scored, "split", "p", "target", seed_range=(3001, 3002), ins_prop=0.5)
    np.testing.assert_allclose(out["AUC"], by_score["AUC"])
    with pytest.raises(TypeError, match="Argument 'target'"):
        select_sample_seed(master, "split", "score", Text("target"), seed_range=(1, 2))

    class Opaque:  # a model whose input columns cannot be found
        def predict_proba(self, X):
            return np.full((len(X), 2), 0.5)

    with pytest.raises(TypeError, match="returned the code -3 instead of a performance summary"):
        select_sample_seed(master, "split", Opaque(), "target", seed_range=(1, 2))


# ---- StratifiedSampler ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "n_bad, n_good, rate, method, want_bad, want_good",
    [
        (100, 1000, 0.25, "undersample", 100, 300),
        (100, 1000, 0.15, "undersample", 100, 567),   # 566.67 good rows: 567 comes nearest
        (50, 400, None, "undersample", 50, 50),
        (100, 1000, 1.0, "undersample", 100, 0),
        (0, 50, 0.0, "undersample", 0, 50),
        (200, 1000, 0.2, "oversample", 250, 1000),
        (300, 100, 0.75, "oversample", 300, 100),
        (300, 100, 0.8, "oversample", 400, 100),
        (200, 1000, None, "oversample", 1000, 1000),
        (5, 100, 0.3, "smote", 43, 100),  # five bad rows: the over-sampler's result (42.86 rows: 43 nearest)
    ],
)
def test_balance_counts(n_bad, n_good, rate, method, want_bad, want_good):
    df = frame(n_bad, n_good)
    out = StratifiedSampler(target_rate=rate, random_state=1).balance(df, "y", method)
    assert ((out["y"] == 1).sum(), (out["y"] == 0).sum()) == (want_bad, want_good)
    assert list(out.columns) == list(df.columns)
    assert set(out.index) <= set(df.index)
    if method == "undersample" and want_bad:
        assert not out.index.equals(out.sort_index().index)  # shuffled


def test_balance_keeps_inputs_and_leaves_missing_targets_out():
    extra = pd.DataFrame({"x1": [0.0, 0.0], "x2": [0.0, 0.0], "y": [np.nan, 1]})
    df = frame(20, 60, extra=extra)
    before = df.copy()
    s = StratifiedSampler(target_rate=0.5, random_state=2)
    for method in ("undersample", "oversample"):
        out = s.balance(df, "y", method)
        assert out["y"].isin([0, 1]).all()
    pd.testing.assert_frame_equal(df, before)
    assert s.original_rate_ == pytest.approx((20 + 1) / 81)  # a missing target counts in neither class
    pd.testing.assert_frame_equal(s.balance(df, "y"), s.balance(df, "y"))  # seeded draws repeat
    with pytest.raises(ValueError, match="^Unknown method: Undersample$"):
        StratifiedSampler().balance(frame(1, 3), "y", "Undersample")
    with pytest.raises(ValueError, match="target_rate 0.0 cannot be reached by under-sampling"):
        StratifiedSampler(target_rate=0).balance(df, "y")


@pytest.mark.parametrize("n_bad, n_good, rate, method", [
    (100, 900, 0.05, "undersample"),   # below the frame's rate: the frame came back as it was
    (0, 50, 0.5, "undersample"),       # no bad row: an empty frame came back
    (200, 1000, 0.1, "oversample"),    # below the frame's rate: fewer bad rows were drawn
    (300, 100, 0.5, "oversample"),     # below the frame's rate: the frame came back as it was
])
def test_balance_refuses_a_rate_its_method_cannot_reach(n_bad, n_good, rate, method):
    with pytest.raises(ValueError, match=rf"target_rate {rate} cannot be reached by \w+-sampling"):
        StratifiedSampler(target_rate=rate, random_state=1).balance(frame(n_bad, n_good), "y", method)


# (bad rows, good rows, rate, method, good rows kept / bad rows drawn)
NEAREST_RATE = [
    (90, 1000, 0.9, "undersample", 10),    # 9.999999999999998 good rows: 9 gave 0.9091
    (90, 1000, 0.99, "undersample", 1),    # 0.909 good rows: none gave a frame of one class
    (90, 1000, 1.0, "undersample", 0),     # asked for: the bad rows alone
    (90, 1000, 90 / 1090, "undersample", 1000),
    (1, 5, 0.75, "undersample", 1),        # 1.0 and 0.5 equally near: the lower rate
    (1, 1, 0.95, "oversample", 19),        # 18.999999999999996 bad rows: 18 gave 0.947
    (1, 1, 0.99, "oversample", 99),
    (3, 7, 0.7, "oversample", 16),         # 16.33: 16 gives 0.6957, 17 gives 0.7083
    (90, 1000, 90 / 1090, "oversample", 90),
]


@pytest.mark.parametrize("n_bad, n_good, rate, method, want", NEAREST_RATE)
def test_balance_keeps_the_count_of_the_nearest_reachable_rate(n_bad, n_good, rate, method, want):
    df = frame(n_bad, n_good)
    out = StratifiedSampler(target_rate=rate, random_state=1).balance(df, "y", method)
    got = (out["y"] == 0).sum() if method == "undersample" else (out["y"] == 1).sum()
    assert got == want
    if method == "undersample":
        # SampleBalancer("random") keeps the same count.
        X, y = xy(n_bad, n_good)
        _, yr = SampleBalancer("random", target_ratio=rate, random_state=1).fit_resample(X, y)
        assert ((yr == 1).sum(), (yr == 0).sum()) == (n_bad, want)


@pytest.mark.parametrize("make", [
    lambda rate: StratifiedSampler(target_rate=rate, random_state=1).balance(frame(90, 1000), "y", "undersample"),
    lambda rate: SampleBalancer("random", target_ratio=rate, random_state=1).fit_resample(*xy(90, 1000)),
])
def test_undersampling_refuses_a_rate_below_1_that_leaves_no_good_row(make):
    with pytest.raises(ValueError, match=r"^target_rat(e|io) 0\.999 would leave no good row: .*under-sampling, which "
                                         r"only removes good rows, comes nearest to it by keeping none of the 1000 good "
                                         r"rows beside the 90 bad rows \(a bad rate of 1\.0\); a rate of "
                                         r"0\.989010989010989 keeps one good row, and 1\.0 asks for none$"):
        make(0.999)
    make(90 / 91)   # the rate it names is taken


def test_equal_classes_without_a_bad_row_are_refused():
    # As many good rows as bad rows, with no bad row: every good row went, an empty frame came back.
    message = r"^target_rat(e|io) None \(a bad rate of 0\.5\) cannot be reached by .*with a bad rate of 0\.0 it must be 0\.0$"
    with pytest.raises(ValueError, match=message):
        StratifiedSampler(random_state=1).balance(frame(0, 50), "y", "undersample")
    with pytest.raises(ValueError, match=message):
        SampleBalancer("random", random_state=1).fit_resample(*xy(0, 50))


@pytest.mark.parametrize("call", [
    lambda df: CohortDivider(random_state=0).split_df(df, "y"),
    lambda df: StratifiedSampler(random_state=0).balance(df, "y"),
    lambda df: StratifiedSampler(random_state=0).balance(df, "y", "smote"),
])
def test_a_duplicated_target_column_is_refused(call):
    # Before: a frame of two targets went on into the split and the draws (pandas' reindex error,
    # or a stratification error about a class with one member).
    df = frame(10, 30)
    df.insert(0, "y", df["y"], allow_duplicates=True)
    before = df.copy()
    with pytest.raises(ValueError, match="column 'y' selects 2 columns"):
        call(df)
    pd.testing.assert_frame_equal(df, before)


def test_smote_and_its_import_hint(monkeypatch):
    df = frame(6, 60)
    out = StratifiedSampler(random_state=0).balance(df, "y", "smote")
    assert list(out.index) == list(range(len(out))) and out.columns[-1] == "y"
    assert (out["y"] == 1).sum() == 60
    five = frame(5, 60)
    s = StratifiedSampler(target_rate=0.5, random_state=0)
    pd.testing.assert_frame_equal(s.balance(five, "y", "smote"), s.balance(five, "y", "oversample"))
    monkeypatch.setitem(sys.modules, "imblearn.over_sampling", None)
    with pytest.raises(ImportError, match="imbalanced-learn required for SMOTE") as exc:
        s.balance(five, "y", "smote")
    assert isinstance(exc.value.__context__, ImportError)
    with pytest.raises(TypeError, match="Argument 'target' has incorrect type"):
        s._smote(five, None)         # the declared type is tested before the import


@pytest.mark.parametrize("n_bad, n_good, rate, want_bad, want_good", [
    (60, 600, 0.3, 257, 600),      # the minority-to-majority ratio 0.3 / 0.7, of 600 good rows
    (60, 600, 0.4, 400, 600),
    (60, 600, 0.5, 600, 600),
    (60, 600, None, 600, 600),     # the sampler's default: as many bad rows as good
    (600, 60, 0.7, 600, 257),      # bad rows are the majority: good rows are added
    (30, 100, 0.3, 43, 100),       # 42.86 bad rows: 43 nearest (imbalanced-learn's own count truncates to 42)
    (100, 30, 0.7, 100, 43),
])
def test_smote_reaches_the_target_rate(n_bad, n_good, rate, want_bad, want_good):
    out = StratifiedSampler(target_rate=rate, random_state=0).balance(frame(n_bad, n_good), "y", "smote")
    assert ((out["y"] == 1).sum(), (out["y"] == 0).sum()) == (want_bad, want_good)


@pytest.mark.parametrize("n_bad, n_good, rate", [(60, 600, 0.05), (60, 600, 0.6), (60, 600, 1.0), (600, 60, 0.4)])
def test_smote_refuses_a_rate_over_sampling_cannot_reach(n_bad, n_good, rate):
    df = frame(n_bad, n_good)
    before = df.copy()
    with pytest.raises(ValueError, match=f"^target_rate {rate} cannot be reached by SMOTE over-sampling"):
        StratifiedSampler(target_rate=rate, random_state=0).balance(df, "y", "smote")
    pd.testing.assert_frame_equal(df, before)


def test_sample_forms():
    df = frame(10, 30)
    s = StratifiedSampler(random_state=5)
    assert len(s.sample(df, "y", n_samples=10, sample_frac=0.5)) == 20
    assert len(s.sample(df, "y", n_samples=np.int64(7))) == 7
    with pytest.raises(ValueError, match=r"^n_samples must be a positive integer or None, got 7\.9$"):
        s.sample(df, "y", n_samples=7.9)
    whole = s.sample(df, "y")
    pd.testing.assert_frame_equal(whole, df) and whole is not df
    pd.testing.assert_frame_equal(s.sample(df, "y", n_samples=5), s.sample(df, "y", n_samples=5))
    for bad in (lambda: StratifiedSampler(target_rate="x"), lambda: s.sample(df, None),
                lambda: s.sample(df, "y", sample_frac="half"), lambda: s.balance(df, "y", method=None)):
        with pytest.raises(TypeError, match="has incorrect type"):
            bad()


# ---- SampleBalancer -------------------------------------------------------------------------


def xy(n_bad=100, n_good=1000, seed=3):
    rng = np.random.default_rng(seed)
    y = pd.Series(np.r_[np.ones(n_bad, int), np.zeros(n_good, int)], index=np.arange(n_bad + n_good) + 500)
    X = pd.DataFrame({"a": rng.normal(size=len(y)) + y.to_numpy(), "b": rng.normal(size=len(y))}, index=y.index)
    return X, y


@pytest.mark.parametrize("ratio, want_good", [(None, 100), (0, 100), (0.25, 300)])
def test_random_undersampling(ratio, want_good):
    X, y = xy()
    Xr, yr = SampleBalancer("random", target_ratio=ratio, random_state=7).fit_resample(X, y)
    assert ((yr == 1).sum(), (yr == 0).sum()) == (100, want_good)
    assert list(Xr.index) == list(yr.index) and set(Xr.index) <= set(X.index)
    assert not yr.index.is_monotonic_increasing  # shuffled


def test_random_undersampling_seeds_the_global_generator_and_takes_arrays():
    X, y = xy()
    b = SampleBalancer(random_state=7)
    first = b.fit_resample(X.to_numpy(), y.to_numpy())
    state = np.random.get_state()[1].copy()
    second = b.fit_resample(X.to_numpy(), y.to_numpy())
    assert isinstance(first[0], np.ndarray) and np.array_equal(first[0], second[0])
    assert np.array_equal(state, np.random.get_state()[1])
    y_odd = y.copy()
    y_odd.iloc[:3] = 2
    with pytest.raises(ValueError, match=r"y must hold 1 \(bad\) and 0 \(good\), got 2"):
        b.fit_resample(X, y_odd)
    with pytest.raises(ValueError):
        SampleBalancer(target_ratio=0.05).fit_resample(*xy(100, 900))  # more good rows than exist


@pytest.mark.parametrize("y, message", [
    (lambda y: y.iloc[:500], "y has 500 values, expected 1100"),        # before: rows drawn from the wrong length
    (lambda y: pd.concat([y, y], axis=1), r"y must be one-dimensional, got an array of shape \(1100, 2\)"),
])
def test_random_undersampling_checks_the_labels(y, message):
    X, labels = xy()
    with pytest.raises(ValueError, match=message):
        SampleBalancer(random_state=0).fit_resample(X, y(labels))


@pytest.mark.parametrize("method", ["nearmiss", "tomek", "enn"])
def test_neighbour_methods_run(method):
    X, y = xy(60, 300)
    Xr, yr = SampleBalancer(method, random_state=1).fit_resample(X, y)
    assert len(Xr) == len(yr) <= len(X)
    assert (yr == 1).sum() == 60  # the good class is the one reduced
    if method == "nearmiss":
        assert (yr == 0).sum() == 60


def test_balancer_refusals(monkeypatch):
    X, y = xy(20, 60)
    with pytest.raises(ValueError, match="^Unknown method: NearMiss$"):
        SampleBalancer("NearMiss").fit_resample(X, y)
    with pytest.raises(TypeError, match="Argument 'method' has incorrect type"):
        SampleBalancer(None)
    assert SampleBalancer(random_state=7, target_ratio=1).random_state == 7
    with pytest.raises(ValueError, match="random_state must be an integer"):
        SampleBalancer(random_state=7.9)
    monkeypatch.setitem(sys.modules, "imblearn.under_sampling", None)
    with pytest.raises(ImportError, match="^imbalanced-learn required. Install with: pip install imbalanced-learn$"):
        SampleBalancer("tomek").fit_resample(X, y)
    assert len(SampleBalancer("random", random_state=1).fit_resample(X, y)[0]) == 40

    class Listy(SampleBalancer):
        def _random_undersample(self, X, y):
            return [X, y]

    with pytest.raises(TypeError, match="Expected tuple, got list"):
        Listy().fit_resample(X, y)


@pytest.mark.parametrize("n_bad, n_good, rate", [
    (300, 700, 0.3),      # the frame's own rate: imbalanced-learn refused the ratio that adds no row
    (60, 600, 0.091),     # less than one new row above the frame's rate 0.0909...
    (700, 300, 0.7),      # bad rows the majority
])
def test_smote_at_the_frames_own_rate_returns_its_rows(n_bad, n_good, rate):
    df = frame(n_bad, n_good)
    out = StratifiedSampler(target_rate=rate, random_state=0).balance(df, "y", "smote")
    assert ((out["y"] == 1).sum(), (out["y"] == 0).sum()) == (n_bad, n_good)
    assert list(out.index) == list(range(len(df))) and out.columns[-1] == "y"
    np.testing.assert_array_equal(out[["x1", "x2"]].to_numpy(), df[["x1", "x2"]].to_numpy())


def test_smote_refusal_names_a_rate_it_takes():
    # 1 bad row in 11: the message said "between 0.09091 and 0.5", and 0.09091 was refused.
    df = frame(60, 600)
    with pytest.raises(ValueError, match="between") as exc:
        StratifiedSampler(target_rate=0.05, random_state=0).balance(df, "y", "smote")
    low = float(str(exc.value).split("between ")[1].split(" and ")[0])
    assert low == 60 / 660
    out = StratifiedSampler(target_rate=low, random_state=0).balance(df, "y", "smote")
    assert (out["y"] == 1).sum() == 60
