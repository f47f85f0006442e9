"""A long-lived child of the model-file tests (tests/test_model_file_library_edits.py
and the files using its Worker): it takes the
path of one model file at a time, loads it with load_model and, where it
loads, predicts on a small fixed frame and draws from every random state the
model holds, and answers with one JSON line.  A signal or a hang ends this
process, not the test run; the test names the file and starts another worker.

Started with the descriptor for its answers and a JSON list of [path, frame]
of genuine files, which it loads first.  Protocol: one JSON request a line on
stdin ({"path": ..., "frame": "numeric" or "categorical"}), one JSON answer a
line on that descriptor (stdout is left to the libraries' own chatter, sent
to stderr).
"""
import json
import os
import sys
import traceback
import warnings


def frames():
    """The frames the models are asked about: the columns they were fitted on
    (a, b numeric; c an integer code 0-5 or its categorical form), values
    inside and outside the fitted range, and for the boosters a missing value."""
    import numpy as np
    import pandas as pd

    a = [0.0, -3.0, 2.5, 0.7, 1e9, -0.2, 0.31, -1e-300]
    b = [1.0, 0.0, -2.0, 3.5, -1e9, 0.4, -0.5, 2.0]
    c = [0, 1, 2, 3, 4, 5, 1, 3]
    numeric = pd.DataFrame({"a": a, "b": b, "c": c})
    cat = pd.DataFrame({"a": [np.nan] + a[1:], "b": b, "c": pd.Categorical(c, categories=range(6))})
    # Three unnamed columns, for models fitted on an array.
    plain = np.random.default_rng(0).normal(size=(50, 3))
    return {"numeric": numeric, "categorical": cat, "plain": plain}


def random_states(model, depth=0):
    """The numpy random states and generators a model holds, its own and its
    inner estimators' (a calibrated model's folds)."""
    import numpy as np

    out = []
    if depth > 4:
        return out
    values = list(vars(model).values()) if hasattr(model, "__dict__") else []
    while values:
        v = values.pop()
        if isinstance(v, (np.random.RandomState, np.random.Generator)):
            out.append(v)
        elif isinstance(v, (list, tuple)):
            values.extend(v)
        elif hasattr(v, "get_params") or type(v).__name__ == "_CalibratedClassifier":
            out.extend(random_states(v, depth + 1))
    return out


def draw(rng):
    import numpy as np

    if isinstance(rng, np.random.RandomState):
        rng.random_sample(3), rng.randint(0, 10, 3), rng.standard_normal(3), rng.get_state()
        rng.randint(0, 2 ** 62, 2, dtype=np.int64), rng.permutation(5)
    else:
        rng.random(3), rng.integers(0, 10, 3), rng.standard_normal(3), rng.bit_generator.random_raw(3)
        rng.integers(0, 2 ** 62, 2), rng.permutation(5), rng.bit_generator.state
        rng.spawn(1)[0].random(2)


def predict(model, frame):
    import lightgbm as lgb
    import xgboost as xgb

    if isinstance(model, lgb.Booster):
        return model.predict(frame)
    if isinstance(model, xgb.Booster):
        return model.predict(xgb.DMatrix(frame, enable_categorical=True))
    return model.predict_proba(frame)


def boosters(model, depth=0):
    """The LightGBM and XGBoost boosters a model holds (its own, its folds')."""
    import lightgbm as lgb
    import xgboost as xgb

    if isinstance(model, (lgb.Booster, xgb.Booster)):
        return [model]
    out = []
    if depth > 4 or not hasattr(model, "__dict__"):
        return out
    values = list(vars(model).values())
    while values:
        v = values.pop()
        if isinstance(v, (lgb.Booster, xgb.Booster)):
            out.append(v)
        elif isinstance(v, (list, tuple)):
            values.extend(v)
        elif hasattr(v, "__dict__") and type(v).__module__.split(".")[0] in ("sklearn", "lightgbm", "xgboost"):
            out.extend(boosters(v, depth + 1))
    return out


def every_use(model, frame):
    """Every use of a loaded model the README allows: the estimator's
    predictions, a deep copy, the boosters' dumps and explanations, and draws.
    An ordinary exception of one use is recorded and the others still run."""
    import copy

    import lightgbm as lgb
    import xgboost as xgb

    errors = []

    def attempt(what, f):
        try:
            f()
        except Exception as e:              # an ordinary error is an answer, not a fault
            errors.append(f"{what}: {type(e).__name__}: {e}"[:300])

    if hasattr(model, "predict_proba"):
        attempt("predict_proba", lambda: model.predict_proba(frame))
        attempt("predict", lambda: model.predict(frame))
        if hasattr(model, "decision_function"):
            attempt("decision_function", lambda: model.decision_function(frame))
    else:
        attempt("predict", lambda: predict(model, frame))
    attempt("deepcopy", lambda: predict(copy.deepcopy(model), frame))
    for b in boosters(model):
        if isinstance(b, lgb.Booster):
            attempt("dump_model", b.dump_model)
            attempt("model_to_string", b.model_to_string)
            attempt("pred_contrib", lambda: b.predict(frame, pred_contrib=True))
            attempt("pred_leaf", lambda: b.predict(frame, pred_leaf=True))
        else:
            attempt("get_dump", lambda: b.get_dump(with_stats=True))
            matrix = xgb.DMatrix(frame, enable_categorical=True)
            attempt("pred_contribs", lambda: b.predict(matrix, pred_contribs=True))
            attempt("pred_interactions", lambda: b.predict(matrix, pred_interactions=True))
    for rng in random_states(model):
        attempt("draw", lambda: draw(rng))
    return errors


def use_trees(model, frame):
    """predict_proba, then each tree's decision path and feature importances."""
    import numpy as np

    model.predict_proba(frame)
    for tree in np.asarray(getattr(model, "estimators_", []), dtype=object).ravel().tolist() + [model]:
        if hasattr(tree, "tree_"):
            tree.decision_path(frame)
            tree.tree_.compute_feature_importances()


def answer(request, frames_by_name, load_model):
    try:
        model = load_model(request["path"])
    except ValueError as refused:
        return {"outcome": "refused", "message": str(refused)}
    except Exception as other:
        return {"outcome": "load raised", "error": f"{type(other).__name__}: {other}"[:2000],
                "trace": traceback.format_exc()[-3000:]}
    if request.get("uses") in ("trees", "draw", "none"):
        # A use of its own: the first error is the answer.
        try:
            if request["uses"] == "trees":
                use_trees(model, frames_by_name[request["frame"]])
            elif request["uses"] == "draw":
                model.random_state.random(2000)
        except Exception as failed:
            return {"outcome": "predict raised", "error": f"{type(failed).__name__}: {failed}"[:500]}
        return {"outcome": "predicted"}
    if request.get("uses") == "all":
        errors = every_use(model, frames_by_name[request["frame"]])
        return {"outcome": "predict raised", "error": " | ".join(errors)[:2000]} if errors else \
            {"outcome": "predicted"}
    try:
        predict(model, frames_by_name[request["frame"]])
        for rng in random_states(model):
            draw(rng)
    except Exception as failed:
        return {"outcome": "predict raised", "error": f"{type(failed).__name__}: {failed}"[:500]}
    return {"outcome": "predicted"}


def main():
    out = os.fdopen(int(sys.argv[1]), "w", buffering=1)
    os.dup2(2, 1)                          # the libraries' prints go to the log, not the answers
    warnings.simplefilter("ignore")
    import lightgbm  # noqa: F401
    import xgboost  # noqa: F401
    from Velmora.Core import utils

    by_name = frames()
    for path, frame in json.loads(sys.argv[2]):     # the genuine files: what loading imports, imported now
        answer({"path": path, "frame": frame}, by_name, utils.load_model)
    out.write(json.dumps({"ready": os.getpid()}) + "\n")
    for line in sys.stdin:
        out.write(json.dumps(answer(json.loads(line), by_name, utils.load_model)) + "\n")


if __name__ == "__main__":
    main()
