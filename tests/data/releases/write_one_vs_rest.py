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
import pathlib
import sys
import warnings

from write_calibrations import frame, write_archive

# name -> (the classifier's sigmoid, the calibration's method, fitted across folds or around a fitted model)
CASES = {f"ova{sigmoid}_{method}_3_{fit}": (sigmoid, method, fit)
         for sigmoid, method in ((1, "sigmoid"), (2, "sigmoid"), (1, "isotonic")) for fit in ("cv", "prefit")}


def main(folder):
    import lightgbm as lgb
    import sklearn
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.frozen import FrozenEstimator

    x, ys = frame()

    def fitted():
        for key, (sigmoid, method, fit) in CASES.items():
            make = lambda: lgb.LGBMClassifier(objective="multiclassova", sigmoid=sigmoid, n_estimators=2,  # noqa: E731
                                              num_leaves=3, min_child_samples=10, verbose=-1, num_threads=1)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                inner = make() if fit == "cv" else FrozenEstimator(make().fit(x, ys[3]))
                model = CalibratedClassifierCV(inner, method=method, **({"cv": 2} if fit == "cv" else {}))
                yield key, model.fit(x, ys[3])

    write_archive(pathlib.Path(folder) / sklearn.__version__ / "one_vs_rest.zip", fitted(), x)


if __name__ == "__main__":
    main(sys.argv[1])
