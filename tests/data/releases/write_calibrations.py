"""Writes the calibrations of tests/test_model_files_calibrations.py with the
scikit-learn release it is run under: CalibratedClassifierCV around each
listed classifier, sigmoid and isotonic, on two and three classes, fitted
across folds (cv=2) and around a fitted model (FrozenEstimator), each saved by
save_model, with its predict_proba on the frame (expected.npz), all in one
archive named after the release.  Run it under each release the table holds,
with the in-place build:

    PYTHONPATH=python <venv>/bin/python tests/data/releases/write_calibrations.py tests/data/releases
"""
import io
import itertools
import pathlib
import sys
import tempfile
import warnings
import zipfile

import numpy as np
import pandas as pd

KINDS = ("logistic", "tree", "forest", "boosting", "lightgbm", "xgboost")
METHODS = ("sigmoid", "isotonic")
CLASSES = (2, 3)
FITS = ("cv", "prefit")


def cases():
    # Gradient boosting is saved on two classes only (its binomial loss).
    return [c for c in itertools.product(KINDS, METHODS, CLASSES, FITS) if not (c[0] == "boosting" and c[2] == 3)]


def frame():
    rng = np.random.default_rng(20261215)
    # copy=False: C-ordered values under pandas 2 and 3 alike.
    x = pd.DataFrame(rng.normal(size=(60, 3)), columns=["inc", "debt", "util"], copy=False)
    score = x["inc"] - 0.5 * x["util"] + rng.normal(scale=0.7, size=len(x))
    y = {2: (score > 0).astype(int), 3: np.digitize(score, np.quantile(score, [1 / 3, 2 / 3]))}
    return x, y


def name(kind, method, classes, fit):
    return f"{kind}_{method}_{classes}_{fit}"


def classifier(kind):
    # The classifiers of write_files.py (run from this folder, it is importable).
    from write_files import classifiers

    return classifiers()[kind]()


def write_archive(out, fitted, x):
    """Each (name, model) of `fitted`, fitted as it comes, saved by save_model into the archive `out`, with its
    predict_proba on `x` (expected.npz)."""
    from Velmora.Core import utils

    expected = {}
    out.parent.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for key, model in fitted:
            path = pathlib.Path(tmp) / (key + ".skops")
            utils.save_model(model, path)
            z.write(path, path.name)
            expected[key] = model.predict_proba(x)
        buf = io.BytesIO()
        np.savez(buf, **expected)
        z.writestr("expected.npz", buf.getvalue())


def main(folder):
    import sklearn
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.frozen import FrozenEstimator

    x, ys = frame()

    def fitted():
        for kind, method, classes, fit in cases():
            y = ys[classes]
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                if fit == "cv":
                    model = CalibratedClassifierCV(classifier(kind), method=method, cv=2).fit(x, y)
                else:
                    model = CalibratedClassifierCV(FrozenEstimator(classifier(kind).fit(x, y)), method=method).fit(x, y)
            yield name(kind, method, classes, fit), model

    write_archive(pathlib.Path(folder) / sklearn.__version__ / "calibrations.zip", fitted(), x)


if __name__ == "__main__":
    main(sys.argv[1])
