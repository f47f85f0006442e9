"""Distribution adaptation: Velmora.Sample.Shift_Tuner."""
import matplotlib.pyplot as plt
import numpy as np
import pytest

from Velmora.Sample.Shift_Tuner import ShiftTuner


@pytest.fixture
def samples():
    rng = np.random.default_rng(2)
    return rng.normal(size=(120, 3)), rng.normal(0.6, 1.0, size=(90, 3))


def test_identical_samples_weigh_one(samples):
    X, _ = samples
    np.testing.assert_allclose(ShiftTuner().estimate_density_ratio(X, X.copy()), 1.0)


def test_density_ratio_clips_then_normalises():
    X_train = np.r_[np.zeros((9, 1)), [[20.0]]]  # one row far from every OOT row
    X_oot = np.zeros((10, 1))
    w = ShiftTuner().estimate_density_ratio(X_train, X_oot)
    # the far row's ratio is clipped up to 0.1, the others are 10 / 9 of the mean ratio
    raw = np.r_[np.full(9, 10 / 9), 0.1]
    np.testing.assert_allclose(w, raw / raw.mean())
    assert w.mean() == pytest.approx(1.0)


def test_fit_methods(samples):
    X, X_oot = samples
    t = ShiftTuner()
    assert t.get_weights() is None and t.feature_importances is None
    dr = t.fit(X, X_oot, y_train=np.zeros(len(X))).get_weights()
    assert t.fit(X, X_oot) is t
    np.testing.assert_array_equal(dr, t.estimate_density_ratio(X, X_oot))
    cs = ShiftTuner("covariate_shift").fit(X, X_oot).get_weights()
    np.testing.assert_array_equal(cs, ShiftTuner().covariate_shift_weighting(X, X_oot))  # seed fixed at 42
    for w in (dr, cs):
        assert len(w) == len(X) and w.mean() == pytest.approx(1.0)
    both = ShiftTuner(None).fit(X, X_oot).get_weights()
    np.testing.assert_allclose(both, (dr + cs) / 2)
    np.testing.assert_allclose(ShiftTuner("Density_Ratio").fit(X, X_oot).get_weights(), both)  # case counts
    # OOT lies to the right: rows with larger values weigh more
    assert np.corrcoef(X.sum(axis=1), cs)[0, 1] > 0.5


def test_covariate_shift_odds():
    X_train = np.r_[np.zeros((50, 1)), np.ones((50, 1))]
    X_oot = np.ones((100, 1))
    w = ShiftTuner().covariate_shift_weighting(X_train, X_oot)
    assert w[60] > w[10] and w.min() > 0


def test_distribution_chart(samples):
    X, X_oot = samples
    X = X * np.array([1.0, 3.0, 2.0])  # variances: column 1 largest, then 2, then 0
    assert ShiftTuner().visualize_distribution_comparison(X, X_oot) is None
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (25.0, 4.0)
    titles = [ax.get_title() for ax in fig.axes]
    assert titles == ["Feature 0", "Feature 2", "Feature 1", "", ""]
    ax = fig.axes[0]
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["Train", "OOT"]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("Value", "Density")
    plt.close("all")
    ShiftTuner().visualize_distribution_comparison(X, X_oot, n_features=1)
    assert [ax.get_title() for ax in plt.gcf().axes] == ["Feature 1"]
    plt.close("all")
    ShiftTuner().visualize_distribution_comparison(X, X_oot, features=[2, 0, 1], n_features=2)
    assert [ax.get_title() for ax in plt.gcf().axes] == ["Feature 2", "Feature 0"]
