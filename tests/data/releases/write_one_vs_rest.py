"""Writes the one-vs-rest LightGBM calibrations of
tests/test_model_files_calibrations.py with the scikit-learn release it is run
under: CalibratedClassifierCV around a three-class
LGBMClassifier(objective='multiclassova'), sigmoid across folds and around a
fitted model, with the sigmoid of 1 (each class's probability the logistic
function of its raw score) and of 2, and isotonic, each saved by save_model
with its predict_proba on the frame of write_calibrations.py
(expected.npz), in one_vs_rest.zip in the folder named after the release.
Run it under each release the calibration table holds, with the in-place
build:

    PYTHONPATH=python <venv>/bin/python tests/data/releases/write_one_vs_rest.py tests/data/releases
"""
import io
import pathlib
import sys
import tempfile
import warnings
import zipfile

import numpy as np

from write_calibrations import frame

# name -> (the classifier's sigmoid, the calibration's method, fitted across folds or around a fitted model)
CASES = {f"ova{sigmoid}_{method}_3_{fit}": (sigmoid, method, fit)
         for sigmoid, method in ((1, "sigmoid"), (2, "sigmoid"), (1, "isotonic")) for fit in ("cv", "prefit")}


def main(folder):
    import lightgbm as lgb
    import sklearn
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.frozen import FrozenEstimator

    from Velmora.Core import utils

    x, ys = frame()
    expected = {}
    out = pathlib.Path(folder) / sklearn.__version__ / "one_vs_rest.zip"
    with tempfile.TemporaryDirectory() as tmp, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for key, (sigmoid, method, fit) in CASES.items():
            make = lambda: lgb.LGBMClassifier(objective="multiclassova", sigmoid=sigmoid, n_estimators=2,  # noqa: E731
                                              num_leaves=3, min_child_samples=10, verbose=-1, num_threads=1)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                inner = make() if fit == "cv" else FrozenEstimator(make().fit(x, ys[3]))
                model = CalibratedClassifierCV(inner, method=method, **({"cv": 2} if fit == "cv" else {}))
                model.fit(x, ys[3])
            path = pathlib.Path(tmp) / (key + ".skops")
            utils.save_model(model, path)
            z.write(path, path.name)
            expected[key] = model.predict_proba(x)
        buf = io.BytesIO()
        np.savez(buf, **expected)
        z.writestr("expected.npz", buf.getvalue())


if __name__ == "__main__":
    main(sys.argv[1])
