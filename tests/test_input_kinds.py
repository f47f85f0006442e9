"""Every entry point that reads a column, called with each dtype users hand in.

The entry points and their parameters come from the binding layer's table of declared kinds
(tests/entry_points.py, Velmora._vmcheck.arg_kinds()); a column parameter's role (target, score, group)
comes from its name as in tests/test_arg_kinds_columns.py, whose plain call (frame, names, an object
built and fitted from the same frame) each case reuses.  A parameter that takes the values themselves
(`y_true`, `y_score`, `y_group`, `y`) is given them as a Series, a numpy array and a list.

Each case runs the entry point with the role's column (or values) in one dtype and compares it with the
plain call on the plain dtype of the same values:

- targets: int8, int64, bool, float, Int64 and object ints give the int64 column's result; a missing
  target (Int64 with NA) gives the float column's result (NaN) or the shared refusal; text ('1'/'0'),
  2 and +inf get the shared refusal "must hold 1 (bad) and 0 (good)" (a gains table, which takes any
  numeric target, may also give its table of 2 or refuse text as not numeric);
- scores: float32 gives the float64 column's result of the same values, Int64 the int64 column's (with
  NA: the float column's with NaN); NaN, +-inf and a points scale give a result or a named refusal;
- text and group columns: str, string and category (with and without a missing value) give the
  object column's result;
- features, values, weights and keys (the plain call's numeric feature columns, both given in the kind):
  narrow, nullable, pyarrow and decimal numbers, numbers held as objects, categories of numbers and bools
  give the float64 or int64 column's result (or a refusal naming the column or the parameter); missing
  values, infinities, text, dates and complex numbers give a result or such a refusal.

Only the plain call's outcome is the reference: an entry point whose plain call fails here is left to
the other tables.  `python tests/test_input_kinds.py` prints the outcomes.

A parameter declared `holds=KEY:ROLE,...` (data sets holding values of these roles) is walked as a values
parameter of each role, its data sets built from the frame's columns and the role's entries given in each
container.

A call that returns nothing is compared by what it draws: its figures' lines, bars, texts, tick labels and
legends.

A call whose frame (or data sets parameter) is declared `dask` is walked on the dask road too: each kind of its columns on a dask frame
(from `dd.from_pandas` and read back from Parquet files) gives the pandas call's outcome on the same rows, the
result's dtypes included (tests/dask_known.py lists the kinds that still differ).
"""
import contextlib
import decimal
import math
import os
import re
import warnings

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402
import pytest  # noqa: E402

import test_arg_kinds_columns as tc  # noqa: E402

ENTRIES = tc.ENTRIES
FUNCS = tc.FUNCS
Y, S, G = tc.Y, tc.S, tc.G
X1, X2 = tc.X1, tc.X2
BASE = tc.FRAME.copy()

# The column each role's kind is given in (the plain call names it); the roles the plain call gives the
# numeric features (a feature, a value, a weight, a key) have both feature columns of one kind.
ROLE_COLUMN = {"target": Y, "score": S, "group": G, "feature": X1, "value": X1, "weight": X1, "key": X1}
FEATURE_ROLES = ("feature", "value", "weight", "key")

TARGET_OK = r"must hold 1 \(bad\) and 0 \(good\)"
# A named refusal: the binding layer's or a call's ValueError/TypeError naming the column or parameter.
NAMED = re.compile(r"must hold 1 \(bad\) and 0 \(good\)|must be numeric|holds [+-]?inf|infinit|missing|"
                   r"y_true|y_score|y_group|'" + "|'".join([Y, S, G, X1, X2]) + "'")

SCORE_NAMED = re.compile(r"y_score|must be numeric|'" + S + "'")


def _na_at(values, dtype, rows=(3,)):
    s = pd.Series(values).astype(dtype)
    s.iloc[list(rows)] = pd.NA if dtype[0].isupper() or dtype == "string" else np.nan
    return s


# Text dtypes by label; pyarrow's dictionary-encoded text (as a Parquet or Arrow read-back of a
# categorical column gives it) has no pandas name of its own.
TEXT_DTYPES = {"dictionary[pyarrow]": lambda: pd.ArrowDtype(pa.dictionary(pa.int32(), pa.string()))}


def _text(g, dtype, missing):
    s = pd.Series(g, dtype="object")
    if missing:
        s.iloc[4] = None
    if dtype == "object":
        return s
    kind = TEXT_DTYPES.get(dtype, lambda: dtype)()
    if isinstance(kind, pd.ArrowDtype):
        # as pyarrow hands the column over (pandas 3 has no astype to string_view)
        values = pa.array(s.tolist(), type=pa.string()).cast(kind.pyarrow_dtype)
        return pd.Series(pd.arrays.ArrowExtensionArray(values), index=s.index, name=s.name)
    return s.astype(kind)


# (role, label) -> (make(plain values) -> the dtype's values, make(plain) -> the reference values or None, want)
# want: "same" (the reference's result), "same or refused", "refused", "result or refused", "refused (text)".
KINDS = {
    ("target", "int8"): (lambda v: v.astype("int8"), lambda v: v, "same"),
    ("target", "int64"): (lambda v: v.astype("int64"), lambda v: v, "same"),
    ("target", "bool"): (lambda v: v.astype(bool), lambda v: v, "same"),
    ("target", "float"): (lambda v: v.astype(float), lambda v: v, "same"),
    ("target", "Int64"): (lambda v: v.astype("Int64"), lambda v: v, "same"),
    ("target", "object ints"): (lambda v: pd.Series([int(x) for x in v], dtype=object), lambda v: v, "same"),
    ("target", "Int64 with NA"): (lambda v: _na_at(v, "Int64"), None, "result or refused"),
    ("target", "text 1/0"): (lambda v: v.astype(str).astype(object), None, "refused (text)"),
    ("target", "2"): (lambda v: v.where(v == 0, 2), None, "refused (2)"),
    ("target", "float16"): (lambda v: v.astype("float16"), lambda v: v, "same"),
    ("target", "object floats"): (lambda v: pd.Series([float(x) for x in v], dtype=object), lambda v: v, "same"),
    ("target", "int64[pyarrow]"): (lambda v: v.astype("int64[pyarrow]"), lambda v: v, "same"),
    ("target", "double[pyarrow]"): (lambda v: v.astype("double[pyarrow]"), lambda v: v, "same"),
    ("target", "bool[pyarrow]"): (lambda v: v.astype(bool).astype("bool[pyarrow]"), lambda v: v, "same"),
    ("target", "Float64 with NA"): (lambda v: _na_at(v, "Float64"), None, "result or refused"),
    ("target", "boolean with NA"): (lambda v: _na_at(v.astype(bool), "boolean"), None, "result or refused"),
    **{("target", f"text 1/0 {dt}"): ((lambda dt: lambda v: v.astype(str).astype(dt))(dt), None, "refused (text)")
       for dt in ("str", "string", "category", "large_string[pyarrow]")},
    ("target", "datetime64"): (lambda v: pd.to_datetime(v, unit="s"), None, "refused"),
    ("target", "timedelta64"): (lambda v: pd.to_timedelta(v, unit="s"), None, "refused"),
    ("target", "complex"): (lambda v: v.astype(complex), None, "refused"),
    ("target", "inf"): (lambda v: v.astype(float).where(np.arange(len(v)) != 1, np.inf), None, "refused"),
    ("score", "float32"): (lambda v: v.astype("float32"), lambda v: v.astype("float32").astype("float64"), "same"),
    ("score", "Int64"): (lambda v: v.astype("int64").astype("Int64"), lambda v: v.astype("int64"), "same"),
    ("score", "Int64 with NA"): (lambda v: _na_at(v.astype("int64"), "Int64"), None, "result or refused"),
    ("score", "NaN"): (lambda v: _na_at(v, "float64", (3, 8)), None, "result or refused"),
    ("score", "+-inf"): (lambda v: v.where(~np.isin(np.arange(len(v)), [2, 5]), [np.inf if i == 2 else -np.inf
                                                                              for i in range(len(v))]),
                         None, "result or refused"),
    ("score", "float16"): (lambda v: v.astype("float16"), lambda v: v.astype("float16").astype("float64"), "same"),
    ("score", "object floats"): (lambda v: pd.Series([float(x) for x in v], dtype=object), lambda v: v, "same or named"),
    ("score", "object ints"): (lambda v: pd.Series([int(x) for x in v], dtype=object), lambda v: v, "same or named"),
    ("score", "object Decimal"): (lambda v: pd.Series([decimal.Decimal(str(x)) for x in v], dtype=object),
                                  lambda v: v, "same or named"),
    ("score", "int64[pyarrow]"): (lambda v: v.astype("int64").astype("int64[pyarrow]"), lambda v: v.astype("int64"),
                                  "same"),
    ("score", "double[pyarrow]"): (lambda v: v.astype("double[pyarrow]"), lambda v: v, "same"),
    ("score", "Float64 with NA"): (lambda v: _na_at(v, "Float64"), None, "result or refused"),
    ("score", "datetime64"): (lambda v: pd.to_datetime(v, unit="s"), None, "score refused"),
    ("score", "timedelta64"): (lambda v: pd.to_timedelta(v, unit="s"), None, "score refused"),
    ("score", "complex"): (lambda v: v.astype(complex), None, "score refused"),
    ("score", "probability"): (lambda v: (v - v.min()) / (v.max() - v.min() + 1), None, "result or refused"),
    **{("group", f"{dt}{' with missing' if m else ''}"): (
        (lambda dt, m: lambda v: _text(v, dt, m))(dt, m),
        (lambda m: lambda v: _text(v, "object", m))(m),
        "same") for dt in ("object", "str", "string", "category", "large_string[pyarrow]", "dictionary[pyarrow]")
        for m in (False, True)},
    # categories of numbers and of text, pyarrow decimals and bools as users read them back from files
    ("target", "category of ints"): (lambda v: v.astype("int64").astype("category"), lambda v: v, "same"),
    ("target", "object bools and None"): (lambda v: pd.Series([bool(x) for x in v], dtype=object).where(
        np.arange(len(v)) != 3, None), None, "result or refused"),
    ("score", "category of ints"): (lambda v: v.astype("int64").astype("category"), lambda v: v.astype("int64"),
                                    "same"),
    ("score", "category of floats"): (lambda v: v.astype("float64").astype("category"), lambda v: v, "same"),
    ("score", "category of text"): (lambda v: v.astype("int64").astype(str).astype("category"), None,
                                    "score refused"),
    ("score", "decimal128[pyarrow]"): (lambda v: v.astype(pd.ArrowDtype(pa.decimal128(12, 2))), lambda v: v, "same"),
    ("score", "bool[pyarrow]"): (lambda v: (v > v.median()).astype("bool[pyarrow]"),
                                 lambda v: (v > v.median()).astype("int64"), "same"),
    **{("group", f"string_view[pyarrow]{' with missing' if m else ''}"): (
        (lambda m: lambda v: _text(v, "string_view", m))(m), (lambda m: lambda v: _text(v, "object", m))(m), "same")
        for m in (False, True) if hasattr(pa, "string_view")},
}
TEXT_DTYPES["string_view"] = lambda: pd.ArrowDtype(pa.string_view())


def _whole(v):
    """A feature's values as whole numbers (the plain features hold three decimals)."""
    return (v * 1000).round()


# A feature (or a value, a weight, a key) of each kind against the plain float64 or int64 column of the same
# numbers; kinds of no numbers (text, dates, complex) and missing values: a result or a refusal in our words.
FEATURE_KINDS = {
    "float32": (lambda v: v.astype("float32"), lambda v: v.astype("float32").astype("float64"), "same"),
    "float16": (lambda v: v.astype("float16"), lambda v: v.astype("float16").astype("float64"), "same"),
    "Float64": (lambda v: v.astype("Float64"), lambda v: v, "same"),
    "double[pyarrow]": (lambda v: v.astype("double[pyarrow]"), lambda v: v, "same"),
    "decimal128[pyarrow]": (lambda v: v.astype(pd.ArrowDtype(pa.decimal128(12, 3))), lambda v: v, "same"),
    "object floats": (lambda v: pd.Series([float(x) for x in v], dtype=object), lambda v: v, "same or named"),
    "category of floats": (lambda v: v.astype("category"), lambda v: v, "same or named"),
    "int8": (lambda v: (v * 40).round().clip(-128, 127).astype("int8"),
             lambda v: (v * 40).round().clip(-128, 127).astype("int64"), "same"),
    "Int64": (lambda v: _whole(v).astype("Int64"), lambda v: _whole(v).astype("int64"), "same"),
    "int64[pyarrow]": (lambda v: _whole(v).astype("int64[pyarrow]"), lambda v: _whole(v).astype("int64"), "same"),
    "bool": (lambda v: v > 0, lambda v: (v > 0).astype("int64"), "same or named"),
    "bool[pyarrow]": (lambda v: (v > 0).astype("bool[pyarrow]"), lambda v: (v > 0).astype("int64"), "same or named"),
    "NaN": (lambda v: _na_at(v, "float64", (3, 8)), None, "result or refused"),
    "Float64 with NA": (lambda v: _na_at(v, "Float64"), None, "result or refused"),
    "category of floats with NaN": (lambda v: _na_at(v, "float64", (3, 8)).astype("category"), None,
                                    "result or refused"),
    "+-inf": (lambda v: v.where(~np.isin(np.arange(len(v)), [2, 5]), [np.inf if i == 2 else -np.inf
                                                                      for i in range(len(v))]),
              None, "result or refused"),
    "text": (lambda v: v.astype(str).astype(object), None, "result or refused"),
    "category of text": (lambda v: v.astype(str).astype("category"), None, "result or refused"),
    "datetime64": (lambda v: pd.to_datetime(_whole(v), unit="s"), None, "result or refused"),
    "complex": (lambda v: v.astype(complex), None, "result or refused"),
}
KINDS.update({(role, label): kind for role in FEATURE_ROLES for label, kind in FEATURE_KINDS.items()})
# The text dtype is pandas 3's: on pandas 2.3 "str" is object.
if not hasattr(pd, "StringDtype") or pd.__version__ < "3":
    KINDS = {k: v for k, v in KINDS.items() if not (k[0] == "group" and k[1].startswith("str") or k[1].endswith(" str"))}

# Calls that take any numeric target (a gains table of amounts is a table of its own).
ANY_NUMERIC_TARGET = re.compile(r"gains_table|GainsTableCalculator|get_gains|cross_risk|^super_binning$|^run_binning$|"
                                r"^quick_binning$|^Binning\.|cust_metric|proc_means|calc_equid_dist")

# Kinds a call is not held to (not yet read by the shared rule there), by call and label.
NOT_HELD = [
    # the compared variable of the PSI and a binned column may be of any kind
    (re.compile(r"^calculate(_within)?_psi$|^super_binning$"),
     re.compile(r"^(datetime64|timedelta64|complex|object (floats|ints|Decimal))$")),
    # a cross table crosses a score of no numbers by its values
    (re.compile(r"^cross_risk$"), re.compile(r"^(datetime64|timedelta64|category of text)$"), ("score",)),
    # labels a split only stratifies by
    (re.compile(r"^CohortDivider\.split$"), re.compile(r"^complex$")),
    # the inference from the approved bad rate reads no score
    (re.compile(r"^SimpleAugmentInferrer\.infer$"), re.compile(r"^(datetime64|timedelta64|complex|category of text)$")),
    # the means table describes a variable as pandas describes it: bools and objects by their values' counts
    (re.compile(r"^proc_means_by_grp$"), re.compile(r"^(bool|bool\[pyarrow\]|object floats)$"), FEATURE_ROLES),
    # a frequency table of a category lists its categories
    (re.compile(r"^Tabulon\.proc_freq$"), re.compile(r"^category of "), FEATURE_ROLES),
]
NOT_HELD = [(q, lab, roles[0] if roles else None) for q, lab, *roles in NOT_HELD]
# Kinds a call refuses in its own words whatever their backing, by call, label and the refusal's words.
BY_DESIGN = [
    # the PSI bins a numeric column on edges: a true/false column is refused naming it (numpy's bool too)
    (re.compile(r"^calculate(_within)?_psi$"), re.compile(r"^bool"), re.compile(r"column '\w+' of \w+ is boolean")),
]


def _refused_by_design(qualname, label, got):
    return got[0] in ("ValueError", "TypeError") and any(
        q.search(qualname) and lab.search(label) and words.search(got[1]) for q, lab, words in BY_DESIGN)


# Calls whose result holds the caller's score column as given: compared by outcome.
OWN_COLUMN = re.compile(r"Inferrer\.infer$")
# Calls that hand the caller's own column back, changed only where it holds text: compared by outcome.
OWN_VALUES = re.compile(r"^Tabulon\.convert_strlist_to_list$")

# Calls that draw at random with no seed of the caller's: their accepted kinds are compared by outcome.
UNSEEDED = {"SampleBalancer.fit_resample"}


ANY_LABELS = re.compile(r"^CohortDivider\.split$|^StratifiedSampler\.sample$|"
                        # the binnings read their target only on the tree or chi-square path
                        r"^(quick|run|super)_binning$|^Binning\.run_quick_binning$")


def _holds(kind):
    """{key: role} of a declared holds= option (data sets holding values of these roles under these keys)."""
    pairs = next((o[6:] for o in (kind or "").split("/")[1:] if o.startswith("holds=")), "")
    return dict(pair.split(":") for pair in pairs.split(",")) if pairs else {}


def _role_params(module, qualname):
    """{role: [(parameter, how)]} from the declared roles: how is "column" (a name in the frame), "values"
    (a free or scores parameter that takes the values themselves) or "held" (data sets holding the values)."""
    _, params = FUNCS[(module, qualname)]
    out = {}
    for p in params:
        kind = tc.kind_of(module, qualname, p.name)
        # data sets holding values of roles, built from the frame's columns as a column parameter's call is
        for held in _holds(kind).values():
            out.setdefault(held, []).append((p.name, "held"))
        role = tc.declared_role(kind)
        if role not in ROLE_COLUMN:
            continue
        if tc.base(kind) in tc.COLUMN_KINDS:
            out.setdefault(role, []).append((p.name, "column"))
        elif tc.base(kind) in ("free", "scores"):
            out.setdefault(role, []).append((p.name, "values"))
    return out


HEAVY = tc.HEAVY | {"BackwardVariableEliminator.run", "BackwardVariableEliminator.__init__",
                    "VariableReductionAnalyzer.__init__"}

def _walked_by(module, qualname):
    """The constructor's roles a method's case carries: a constructor keeps the frame for its methods, so its
    roles are walked through one method of the class (its fit, else its first method), built from the same
    frame."""
    if "." not in qualname:
        return {}
    cls = qualname.rsplit(".", 1)[0]
    # (a static method is given no object: it carries none of the constructor's roles)
    methods = [q for m, q, *_ in ENTRIES if m == module and q.rsplit(".", 1)[0] == cls and
               not q.endswith(".__init__") and q.rsplit(".", 1)[-1] not in HEAVY and q not in HEAVY and
               tc.owner_class(m, q) is not None]
    walker = f"{cls}.fit" if f"{cls}.fit" in methods else (methods[0] if methods else None)
    if qualname != walker or (module, f"{cls}.__init__") not in FUNCS:
        return {}
    return {r: ps for r, ps in _role_params(module, f"{cls}.__init__").items() if all(h == "column" for _, h in ps)}


# The calls that draw a chart per variable and group (about 8 s a call): a few kinds of each role, one of each
# way a kind is read (narrow, decimal, category with a missing value, text; a bool, text and missing target).
CHART_KINDS = {"target": ("bool", "text 1/0", "Int64 with NA"),
               "feature": ("float32", "decimal128[pyarrow]", "category of floats with NaN", "text"),
               "group": ("category with missing", "dictionary[pyarrow]")}

CASES = []
for _m, _q, _f, _params in ENTRIES:
    # A constructor keeps the frame for its methods, which are cases of their own (built from the same frame).
    if _q.rsplit(".", 1)[-1] in HEAVY or _q in HEAVY or _q.endswith(".__init__"):
        continue
    for _role, _ps in sorted({**_walked_by(_m, _q), **_role_params(_m, _q)}.items()):
        _how = next((h for h in ("values", "held") if any(hh == h for _, hh in _ps)), "column")
        for (_r, _label) in KINDS:
            if _r == _role and (_q not in tc.CHARTS or _label in CHART_KINDS.get(_role, ())):
                CASES.append((_m, _q, _role, _how, _label))


# The containers users hand values in, each read as the Series of the same values; a masked array with the
# entries at MASKED masked, read as those entries missing (the array with NaN or None there).
CONTAINERS = ("series", "index", "array", "masked", "list", "tuple", "pandas array")
MASKED = [3, 8]


# The kinds whose values data sets hold in every container: numpy numbers, nullable numbers with a missing
# value, text or a category.
HELD_CONTAINER_KINDS = {"target": ("int8", "Int64 with NA", "text 1/0"),
                        "score": ("float32", "Int64 with NA", "category of floats"),
                        "group": ("object with missing", "category with missing")}


def _values_kind(module, qualname, role):
    param = next((n for n, h in _role_params(module, qualname).get(role, []) if h in ("values", "held")), None)
    return tc.kind_of(module, qualname, param) if param else None


# A model's 0/1 target (a values kind with the option `binary`) reaches the call as the one numpy array the
# binding layer reads from any container: every container is walked at the first call of each such declared
# kind, the Series alone at the others (each a model fit per case).
CONTAINERS_AT = {}
for _m, _q, _role, _how, _label in CASES:
    _k = _values_kind(_m, _q, _role) if _how == "values" else None
    if _k and "binary" in _k.split("/"):
        CONTAINERS_AT.setdefault(_k, (_m, _q))


def _containers(module, qualname, role, how, label):
    if how == "column":
        return ("series",)
    if how == "held":
        # (each data set draws a figure: every container with a few kinds of each role)
        return CONTAINERS if label in HELD_CONTAINER_KINDS.get(role, ()) else ("series",)
    kind = _values_kind(module, qualname, role)
    first = CONTAINERS_AT.get(kind)
    return CONTAINERS if first in (None, (module, qualname)) else ("series",)


def _with_missing(values):
    arr = np.asarray(values.to_numpy())
    arr = arr.astype("float64") if arr.dtype.kind in "biuf" else arr.astype(object)
    arr[MASKED] = np.nan if arr.dtype.kind == "f" else None
    return arr


def _given(values, shape):
    return {"series": lambda v: v, "index": pd.Index, "array": lambda v: v.to_numpy(),
            "masked": lambda v: np.ma.masked_array(v.to_numpy(), mask=np.isin(np.arange(len(v)), MASKED)),
            "masked as missing": _with_missing,
            "list": lambda v: v.tolist(), "tuple": lambda v: tuple(v.tolist()),
            "pandas array": lambda v: v.array}[shape](values)


def run(module, qualname, role, how, frame_or_values, tmp, shape="series"):
    """("returned", normalised result) or (exception type, message)."""
    try:
        with warnings.catch_warnings(), _figures() as drawn:
            warnings.simplefilter("ignore")
            if how == "column":
                got = tc.call(module, qualname, frame_or_values, {}, tmp)
            else:
                frame, values = frame_or_values
                param = next(n for n, h in _role_params(module, qualname)[role] if h == how)
                given = _given(values, shape)
                if how == "held":
                    given = _held_sets(module, qualname, param, role, frame, given, tmp)
                got = tc.call(module, qualname, frame, {}, tmp, param, given)
            got = _or_drawn(got, drawn)
    except Exception as e:  # noqa: BLE001 - every outcome is compared
        return type(e).__name__, str(e)
    return "returned", _plain(tc.norm(got, None, None))


def _held_sets(module, qualname, param, role, frame, given, tmp):
    """The data sets of a holds= parameter built from the frame, the entries of `role` given as `given` (each
    score of a dict of scores)."""
    sets = tc.derived(module, qualname, param)(frame, {}, tmp)
    keys = [k for k, r in _holds(tc.kind_of(module, qualname, param)).items() if r == role]
    for ds in sets.values():
        for k in keys:
            ds[k] = {m: given for m in ds[k]} if isinstance(ds[k], dict) else given
    return sets


@contextlib.contextmanager
def _figures():
    """The figures a call draws, as _drawn reads them: a call closes those it does not show, so each is read as
    it closes."""
    drawn = []
    close = plt.close
    plt.close = lambda fig=None: (drawn.extend(_drawn()), close(fig))[-1]
    try:
        yield drawn
    finally:
        plt.close = close
        plt.close("all")


def _or_drawn(got, drawn):
    """A call's result; for a call that returns nothing, what it drew (the plain column's chart is the
    reference, as a table is)."""
    return drawn + _drawn() if got is None else got


def _drawn():
    """What a call that returns nothing drew: per axes, its lines' points, its bars' heights, its texts and
    tick labels and its legend."""
    out = []
    for num in plt.get_fignums():
        for ax in plt.figure(num).axes:
            out.append((ax.get_title(), ax.get_xlabel(), ax.get_ylabel(),
                        [(list(line.get_xdata()), list(line.get_ydata())) for line in ax.get_lines()],
                        [(p.get_x(), p.get_height()) for p in ax.patches if hasattr(p, "get_height")],
                        [t.get_text() for t in ax.texts] + _tick_labels(ax.xaxis),
                        [t.get_text() for t in ax.get_legend().get_texts()] if ax.get_legend() else []))
    return out


def _tick_labels(axis):
    """An axis' tick labels as drawing would write them (its formatter at its tick locations), without making
    the ticks."""
    return list(axis.get_major_formatter().format_ticks(axis.get_majorticklocs()))


def _plain(obj):
    """A normalised result with every missing marker (None, NaN, NA) written alike."""
    if isinstance(obj, list):
        return [_plain(v) for v in obj]
    if isinstance(obj, tuple):
        return tuple(_plain(v) for v in obj)
    # tc.norm writes a value it does not know by its type name: pd.NA (a `string` column's) is "NAType"
    marker = obj is None or obj is pd.NA or (isinstance(obj, str) and obj == "NAType")
    if marker or (isinstance(obj, float) and np.isnan(obj)):
        return "<missing>"
    return obj


def _same(got, ref):
    """Equal results, floats to 6 significant digits: a float32 score's means are the exact means rounded
    to float32 (a relative step of 6e-8), which rounding both to 6 digits can still tell apart
    (594.5875 and its float32 594.58752...)."""
    if isinstance(got, float) and isinstance(ref, float):
        return math.isclose(got, ref, rel_tol=1e-6)
    if isinstance(got, (list, tuple)) and isinstance(ref, (list, tuple)):
        return type(got) is type(ref) and len(got) == len(ref) and all(map(_same, got, ref))
    return got == ref


def _frame_with(role, make):
    columns = (X1, X2) if role in FEATURE_ROLES else (ROLE_COLUMN[role],)
    return BASE.assign(**{column: make(BASE[column]).set_axis(BASE.index) for column in columns})


PLAIN = {}


def _content(frame, role):
    """What a call reads of a role's columns: their dtypes and a hash of their values and index."""
    columns = frame[list((X1, X2) if role in FEATURE_ROLES else (ROLE_COLUMN[role],))]
    return tuple(map(str, columns.dtypes)), pd.util.hash_pandas_object(columns).to_numpy().tobytes()


def _reference(module, qualname, role, how, make_ref, tmp, shape):
    """The call's outcome on the plain columns a kind is compared with, run once for each distinct such column
    (most kinds of a role are compared with the same one)."""
    frame = _frame_with(role, make_ref or (lambda v: v))
    key = (module, qualname, role, how, _content(frame, role), shape)
    if key not in PLAIN:
        arg = frame if how == "column" else (frame, frame[ROLE_COLUMN[role]])
        PLAIN[key] = run(module, qualname, role, how, arg, tmp / "ref", shape)
    return PLAIN[key]


def check(module, qualname, role, how, label, tmp):
    make, make_ref, want = KINDS[(role, label)]
    (tmp / "ref").mkdir(exist_ok=True)
    (tmp / "got").mkdir(exist_ok=True)
    shapes = _containers(module, qualname, role, how, label)
    outcomes = []
    for shape in shapes:
        try:
            _given(_frame_with(role, make)[ROLE_COLUMN[role]], shape)
        except Exception:  # noqa: BLE001 - a container pandas builds of no such values (a float16 Index)
            continue
        if shape == "masked":
            # the masked entries are missing values: the outcome of the array with them missing, to the word
            frame = _frame_with(role, make)
            got = run(module, qualname, role, how, (BASE, frame[ROLE_COLUMN[role]]), tmp / "got", shape)
            ref = run(module, qualname, role, how, (BASE, frame[ROLE_COLUMN[role]]), tmp / "ref", "masked as missing")
            assert got[0] == ref[0] and (got[0] != "returned" or _same(got, ref)), (qualname, label, got, ref)
            outcomes.append(got[0])
            continue
        plain = _reference(module, qualname, role, how, None, tmp, shape)
        if plain[0] != "returned":
            return "no plain run"
        ref = plain
        if make_ref is not None:
            ref = _reference(module, qualname, role, how, make_ref, tmp, shape)
        frame = _frame_with(role, make)
        before = frame.copy()
        arg = frame if how == "column" else (BASE, frame[ROLE_COLUMN[role]])
        got = run(module, qualname, role, how, arg, tmp / "got", shape)
        _assert_unchanged(frame, before) if how != "column" else None
        where = (qualname, role, label, shape, got[0], str(got[1])[:300])
        # a refusal in our words: one of the shared refusals, or one naming the column or the parameter
        params = [p for p, _ in _role_params(module, qualname).get(role, [])] + \
            [p for p, _ in _walked_by(module, qualname).get(role, [])]
        refused = got[0] in ("ValueError", "TypeError") and (NAMED.search(got[1]) or (
            role in FEATURE_ROLES and re.search("|".join([X1, X2] + [rf"\b{p}\b" for p in params]), got[1])))
        any_numeric = ANY_NUMERIC_TARGET.search(qualname) or (ANY_LABELS.search(qualname) and role == "target")
        if any(q.search(qualname) and lab.search(label) and (roles is None or role in roles)
               for q, lab, roles in NOT_HELD):
            pass
        elif OWN_VALUES.search(qualname):
            assert got[0] == ref[0], where
        elif want in ("same", "same or named") and (qualname in UNSEEDED or (OWN_COLUMN.search(qualname) and
                                                                          label == "object Decimal")):
            assert got[0] == ref[0], where
        elif want == "same":
            assert _same(got, ref) or _refused_by_design(qualname, label, got), where
        elif want == "same or named":
            # numbers held as objects: the float column's result, never another table, or a refusal naming the score
            assert _same(got, ref) or (got[0] == "TypeError" and SCORE_NAMED.search(got[1])) or \
                (role in FEATURE_ROLES and refused), where
        elif want == "same or refused":
            assert _same(got, ref) or (got[0] == "ValueError" and re.search(TARGET_OK, got[1])), where
        elif want == "refused":
            assert (got[0] == "ValueError" and re.search(TARGET_OK, got[1])) or \
                (any_numeric and (got[0] == "returned" or refused)), where
        elif want == "refused (2)":
            assert (got[0] == "ValueError" and re.search(TARGET_OK, got[1])) or \
                (any_numeric and got[0] == "returned"), where
        elif want == "refused (text)":
            assert (got[0] == "ValueError" and re.search(TARGET_OK, got[1])) or (any_numeric and refused) or \
                (ANY_LABELS.search(qualname) and got[0] == "returned"), where
        elif want == "score refused":
            # No score of these kinds is a number to rank by: a refusal naming the score.
            assert got[0] in ("ValueError", "TypeError") and SCORE_NAMED.search(got[1]), where
        else:
            assert got[0] == "returned" or refused, where
        outcomes.append(got[0])
    return outcomes


def _assert_unchanged(frame, before):
    """The caller's frame as it was; pandas 3 compares no string_view column, so those by their values."""
    views = [c for c, d in frame.dtypes.items() if "string_view" in str(d)]
    assert list(frame.dtypes) == list(before.dtypes)
    for c in views:
        assert frame[c].tolist() == before[c].tolist(), c
    pd.testing.assert_frame_equal(frame.drop(columns=views), before.drop(columns=views))


# Known faults: kinds that calls still read in a library's words or as another column, still to be mended.
# (call, role, kind, the pandas lines it fails on: "3" pandas 3, "2" pandas 2.3, reason).  Each is expected to
# fail there, strictly: a mended one fails until it leaves the list.
KNOWN_FAULTS = [
    *(('get_group_woe_table', 'group', lab, '2', "a pyarrow dictionary group gives another table on pandas 2.3")
      for lab in ('dictionary[pyarrow]', 'dictionary[pyarrow] with missing')),
    *((q, 'feature', lab, '23', "a category of floats ends in pandas' min of an unordered Categorical")
      for q in ('check_monotonicity', 'get_group_woe_table', 'get_overall_woe_table')
      for lab in ('category of floats', 'category of floats with NaN')),
    *(('xgbm_quick_train', r, lab, '23', "a category of floats ends in XGBoost's enable_categorical refusal")
      for r in ('feature', 'weight') for lab in ('category of floats', 'category of floats with NaN')),
]
PANDAS_LINE = "3" if int(pd.__version__.split(".")[0]) >= 3 else "2"


# Calls left out of the sanitized run: a sanitized xdist worker running their rows goes down without a report
# (each passes the sanitizer in one process); their arguments pass the same binding-layer reading as every
# other call's there.  The boosters, cross_risk and woe_transform.
BOOSTERS = re.compile(r"^(LightGBMModel|XGBoostModel|GradientBoostingModel)\.|^(lgb|xgb)_model$|quick_train$|"
                      r"^cross_risk$|^woe_transform$|" + "|".join(rf"^{re.escape(q)}$" for q in tc.CHARTS))


def _marks(module, qualname, role, label):
    marks = [pytest.mark.xdist_group(f"kinds:{module}.{qualname}.{role}")] + tc.drawn(qualname)
    if os.environ.get("VELMORA_SANITIZED") and BOOSTERS.search(qualname):
        marks.append(pytest.mark.skip(reason="a booster's fit in a sanitized worker"))
    for q, r, lab, lines, reason in KNOWN_FAULTS:
        if (q, r, lab) == (qualname, role, label) and PANDAS_LINE in lines:
            marks.append(pytest.mark.xfail(strict=True, reason=reason))
            break
    return marks


@pytest.mark.parametrize("module, qualname, role, how, label", [
    pytest.param(*case, marks=_marks(case[0], case[1], case[2], case[4])) for case in CASES
], ids=[f"{q}-{r}-{lab}" for _, q, r, _, lab in CASES])
def test_each_dtype_of_a_kind_gives_the_plain_result_or_the_shared_refusal(module, qualname, role, how, label,
                                                                         tmp_path):
    check(module, qualname, role, how, label, tmp_path)


VALUE_CASES = sorted({(m, q, r, p, h) for m, q, *_ in CASES for r, ps in _role_params(m, q).items()
                      for p, h in ps if h in ("values", "held")})
# Values that are no one column: refused by a ValueError or TypeError naming the parameter.
NOT_ONE_COLUMN = {
    "(n, 1) array": lambda v: v.to_numpy().reshape(-1, 1),
    "(1, n) array": lambda v: v.to_numpy().reshape(1, -1),
    "MultiIndex": lambda v: pd.MultiIndex.from_arrays([v, v]),
}


@pytest.mark.parametrize("module, qualname, role, param, how", [
    pytest.param(*c, marks=[pytest.mark.xdist_group(f"kinds:{c[0]}.{c[1]}")] + tc.drawn(c[1])) for c in VALUE_CASES],
    ids=[f"{q}-{p}-{r}" if h == "held" else f"{q}-{p}" for _, q, r, p, h in VALUE_CASES])
def test_values_that_are_no_one_column_are_refused_by_name(module, qualname, role, param, how, tmp_path):
    """(values held in data sets: refused naming their key)"""
    values = BASE[ROLE_COLUMN[role]]
    if run(module, qualname, role, how, (BASE, values), tmp_path)[0] != "returned":
        pytest.skip("no plain run")
    named = [k for k, r in _holds(tc.kind_of(module, qualname, param)).items() if r == role] or [param]
    for label, make in NOT_ONE_COLUMN.items():
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                given = make(values)
                if how == "held":
                    given = _held_sets(module, qualname, param, role, BASE, given, tmp_path)
                tc.call(module, qualname, BASE, {}, tmp_path, param, given)
        except (ValueError, TypeError) as e:
            assert any(k in str(e) for k in named), (label, str(e))
        else:
            pytest.fail(f"{qualname}: {param} given as a {label} was read")
        finally:
            plt.close("all")


def test_every_column_parameter_declares_its_role():
    undeclared = [(m, q, n) for (m, q), row in tc.TABLE.items() for n, k in row.items()
                  if tc.base(k) in ("column", "columns", "scores") and tc.declared_role(k) is None]
    assert not undeclared


def test_the_table_covers_the_entry_points_that_read_a_target_score_or_group():
    entries = {(m, q) for m, q, *_ in CASES}
    assert len(entries) >= 60
    for must in ("calc_roc", "calc_pr", "get_perf_summary", "calc_equid_pct",
                 "LRMaster.fit", "SampleBalancer.fit_resample", "plot_kde_curve", "get_woe_table"):
        assert any(q == must for _, q in entries), must


@pytest.mark.parametrize("number", [float, int, decimal.Decimal], ids=["float", "int", "Decimal"])
def test_a_score_of_numbers_held_as_objects_ties_as_the_float_column_in_any_row_order(number):
    from Velmora.Eval import score_lens as sl
    y = BASE[Y].reset_index(drop=True)
    s = BASE[S].reset_index(drop=True)
    want = sl.calc_equid_pct(y, s, bins=7)
    order = np.random.default_rng(5).permutation(len(y))
    held = pd.Series([number(int(v)) if number is not float else float(v) for v in s], dtype=object)
    got = sl.calc_equid_pct(y[order].reset_index(drop=True), held[order].reset_index(drop=True), bins=7)
    pd.testing.assert_frame_equal(got, want)


@pytest.mark.parametrize("dtype", ["object", "str", "string", "category"])
def test_a_text_target_on_dask_gets_the_in_memory_refusal(dtype):
    dd = pytest.importorskip("dask.dataframe")
    from Velmora.Eval import score_lens as sl
    y = BASE[Y].reset_index(drop=True).astype(str).astype(dtype)
    s = BASE[S].reset_index(drop=True)
    with pytest.raises(ValueError, match=r"calc_roc: y_true " + TARGET_OK):
        sl.calc_roc(y, s)
    with pytest.raises(ValueError, match=r"calc_roc: y_true " + TARGET_OK):
        sl.calc_roc(dd.from_pandas(y, npartitions=2), dd.from_pandas(s, npartitions=2))
    # The calls that check a dask frame's schema first refuse it with the
    # in-memory call's type and words, naming the values it holds.
    from Velmora.Core import Cut_Engine as ce
    from Velmora.WOE import Grade_Mapper as gm
    frame = pd.DataFrame({"y": y, "s": s, "x": BASE[tc.X1].reset_index(drop=True)})
    lazy = dd.from_pandas(frame, npartitions=3)
    calls = {
        "evaluate_performance": lambda d: sl.evaluate_performance({"a": {"y_true": d["y"], "y_score": d["s"]}},
                                                                  to_show=False),
        "get_woe_table": lambda d: gm.get_woe_table(d, "x", "y"),
        "chi2_binning": lambda d: ce.chi2_binning(d, "x", tgt_name="y"),
    }
    for name, call in calls.items():
        with pytest.raises(ValueError, match=name + ": .*" + TARGET_OK) as in_memory:
            call(frame)
        with pytest.raises(ValueError) as on_dask:
            call(lazy)
        assert str(on_dask.value) == str(in_memory.value), name
    plt.close("all")


def test_scores_no_call_can_read_get_a_result_or_a_refusal_naming_y_score():
    from Velmora.Eval import score_lens as sl
    from Velmora.Eval import Perf_Ledger as pl
    y = BASE[Y].reset_index(drop=True)
    s = BASE[S].reset_index(drop=True)
    plain = sl.evaluate_performance({"a": {"y_true": y, "y_score": s}}, to_show=False)
    huge = sl.evaluate_performance({"a": {"y_true": y, "y_score": s * 1e300}}, to_show=False)
    assert huge[["KS", "AUC"]].equals(plain[["KS", "AUC"]])
    frame = pd.DataFrame({"y": y, "s": s * 1e300})
    summary = pl.get_perf_summary(frame, None, frame, tgt_name="y", scr_name="s")
    assert len(summary) == 2
    with pytest.raises(ValueError, match="y_score"):
        sl.calc_pr(y, pd.Series(np.full(len(y), np.nan)))
    dates = pd.Series(pd.to_datetime(s, unit="s"))
    for call in (lambda: sl.evaluate_performance({"a": {"y_true": y, "y_score": dates}}, to_show=False),
                 lambda: sl.calc_equid_pct(y, dates), lambda: sl.calc_lift_apt(y, dates, 0.1, 0.5, 0.1)):
        with pytest.raises(TypeError, match="y_score must be numeric"):
            call()
    plt.close("all")


@pytest.mark.parametrize("make", [lambda y: y.astype(complex), lambda y: y.astype(str).astype("large_string[pyarrow]"),
                                  lambda y: pd.to_datetime(y, unit="s")], ids=["complex", "large_string", "datetime"])
def test_a_target_of_no_numbers_is_refused_before_any_chart_file(make, tmp_path):
    from Velmora.WOE import Grade_Conductor as GC
    frame = BASE.reset_index(drop=True)
    conductor = GC.Grade_Conductor(frame, [tc.X1, tc.X2], Y)
    conductor.update_woe([tc.X1, tc.X2], nbins=4)
    ref = conductor.get_mapping_table()
    with pytest.raises(ValueError, match=TARGET_OK):
        GC.plot_bivar_graph_func(frame.assign(**{Y: make(frame[Y])}), [tc.X1, tc.X2], Y, ref, G,
                                 save_dir=str(tmp_path))
    assert list(tmp_path.iterdir()) == []
    plt.close("all")


if __name__ == "__main__":
    import collections
    import pathlib
    import tempfile
    tally = collections.Counter()
    for case in CASES:
        with tempfile.TemporaryDirectory() as d:
            try:
                out = check(*case, pathlib.Path(d))
            except AssertionError as e:
                out = "FAILED"
                print("FAILED", e)
        tally[str(out)] += 1
    print(dict(tally))


# ---- the dask road -------------------------------------------------------------------------------------------------
#
# A call whose frame parameter (or whose object's constructor's) is declared `dask` in the kinds table is walked on
# dask too: each kind of its columns, as a dask frame from `dd.from_pandas` and read back from Parquet files, gives
# what the pandas call gives on the same rows (the computed frame): the result, its dtypes included, or the same
# refusal.  The object a method runs on is built from the pandas rows, and only the declared frame is on dask,
# unless the constructor's frame is the declared one.

DASK_ROADS = ("from_pandas", "parquet")


def _dask_params(module, qualname):
    """(the call's own frame parameters declared dask, whether its constructor's frame is declared dask)."""
    def declared(q):
        _, params = FUNCS.get((module, q), (None, []))
        return [p.name for p in params if (tc.base(tc.kind_of(module, q, p.name)) == "frame" or
                                           _holds(tc.kind_of(module, q, p.name)))
                and "dask" in tc.kind_of(module, q, p.name).split("/")]
    init = f"{qualname.rsplit('.', 1)[0]}.__init__" if "." in qualname else None
    return declared(qualname), bool(init and declared(init))


# The kinds each role is walked in on dask: one of each way a column reaches the partitions (narrow, nullable
# with a missing value, pyarrow, decimal, held as objects, a category, text, dates), to keep the table within
# make test's time; every kind is walked on pandas.
DASK_KINDS = {
    "target": ("int8", "bool", "float16", "Int64 with NA", "object ints", "bool[pyarrow]", "text 1/0",
               "text 1/0 category", "category of ints", "datetime64"),
    "score": ("float32", "Int64 with NA", "NaN", "object floats", "int64[pyarrow]", "decimal128[pyarrow]",
              "category of floats", "category of text", "bool[pyarrow]", "datetime64"),
    "group": ("object with missing", "string", "category with missing", "large_string[pyarrow]",
              "dictionary[pyarrow] with missing", "string_view[pyarrow]"),
    **{role: ("float32", "float16", "Float64 with NA", "decimal128[pyarrow]", "object floats",
              "category of floats with NaN", "int64[pyarrow]", "bool[pyarrow]", "text", "datetime64")
       for role in FEATURE_ROLES},
}
DASK_CASES = [(m, q, r, lab, road) for m, q, r, how, lab in CASES if how != "values" and any(_dask_params(m, q))
              and lab in DASK_KINDS.get(r, ()) for road in DASK_ROADS]


def _on_dask(frame, road, tmp):
    import dask
    import dask.dataframe as dd
    if road == "from_pandas":
        with dask.config.set({"dataframe.convert-string": False}):
            return dd.from_pandas(frame, npartitions=3, sort=False)
    folder = tmp / "parquet"
    folder.mkdir()
    # files of uneven sizes, as a table written in batches
    for i, (a, b) in enumerate(((0, 50), (50, 51), (51, len(frame)))):
        frame.iloc[a:b].to_parquet(folder / f"part.{i}.parquet")
    return dd.read_parquet(str(folder))


def _computed(obj, depth=0):
    """A result with every dask collection in it computed (an object's attributes too)."""
    import copy
    if hasattr(obj, "dask") and hasattr(obj, "compute"):
        return obj.compute()
    if isinstance(obj, dict):
        return {k: _computed(v, depth + 1) for k, v in obj.items()}
    if isinstance(obj, (list, tuple)):
        return type(obj)(_computed(v, depth + 1) for v in obj)
    if depth < 2 and hasattr(obj, "__dict__") and type(obj).__module__.startswith("Velmora"):
        c = copy.copy(obj)
        for k, v in vars(obj).items():
            setattr(c, k, _computed(v, depth + 1))
        return c
    return obj


def _dask_outcome(module, qualname, rows, ddf, tmp):
    """("returned", the result as it came back (dask collections computed)) or (exception type, message)."""
    import dask
    own, by_init = _dask_params(module, qualname)
    try:
        with warnings.catch_warnings(), dask.config.set(scheduler="sync"), _figures() as drawn:
            warnings.simplefilter("ignore")
            if ddf is None:
                got = tc.call(module, qualname, rows, {}, tmp)
            elif len(own) > 1 or any(_holds(tc.kind_of(module, qualname, p)) for p in own):
                # (data sets are built from the dask frame's columns)
                got = tc.call(module, qualname, ddf, {}, tmp)
            else:
                got = tc.call(module, qualname, rows, {}, tmp, *((own[0], ddf) if own else (None, None)),
                              init_frame=ddf if by_init else None)
            got = _or_drawn(_computed(got), drawn)
    except Exception as e:  # noqa: BLE001 - every outcome is compared
        return type(e).__name__, str(e)
    return "returned", got


def _judged(outcome, like=None):
    """An outcome as compared: a result normalised with its dtypes; the lazy Series or frame of a score on dask
    read as the array its pandas call returns (`like`)."""
    if outcome[0] != "returned":
        return outcome
    got = outcome[1]
    if like is not None and like[0] == "returned" and isinstance(like[1], np.ndarray) and \
            isinstance(got, (pd.Series, pd.DataFrame)):
        got = got.to_numpy()
    return "returned", _plain(tc.norm(got, None, None)), _dtypes(got)


def _dtypes(obj, depth=0):
    """The dtypes of the frames and Series in a result, in order."""
    if isinstance(obj, pd.DataFrame):
        return [str(t) for t in obj.dtypes]
    if isinstance(obj, pd.Series):
        return [str(obj.dtype)]
    if depth < 3 and isinstance(obj, dict):
        return [_dtypes(v, depth + 1) for v in obj.values()]
    if depth < 3 and isinstance(obj, (list, tuple)):
        return [_dtypes(v, depth + 1) for v in obj]
    return None


# Kinds whose dask road still differs from the pandas road, each a fault to mend: (call, role, road) -> the
# kinds, on both pandas lines unless the key holds a line ("2" or "3").  Strict: a mended one fails here until it
# leaves the list.
KNOWN_DASK = {}
from dask_known import KNOWN_DASK  # noqa: E402,F811 - generated list, kept beside this file


def _dask_marks(module, qualname, role, label, road):
    marks = [pytest.mark.xdist_group(f"dask-kinds:{module}.{qualname}")] + tc.drawn(qualname)
    if os.environ.get("VELMORA_SANITIZED"):
        # the dask road's kernels are the pandas road's, which the sanitized run walks
        marks.append(pytest.mark.skip(reason="the dask road in a sanitized worker"))
    for key in ((qualname, role, road), (qualname, role, road, PANDAS_LINE)):
        if label in KNOWN_DASK.get(key, ()):
            marks.append(pytest.mark.xfail(strict=True, reason="the dask road differs"))
            break
    return marks


@pytest.mark.parametrize("module, qualname, role, label, road", [
    pytest.param(*case, marks=_dask_marks(*case)) for case in DASK_CASES
], ids=[f"{q}-{r}-{lab}-{road}" for _, q, r, lab, road in DASK_CASES])
def test_each_kind_on_dask_gives_the_pandas_outcome(module, qualname, role, label, road, tmp_path, monkeypatch):
    import dask
    monkeypatch.setenv("TQDM_DISABLE", "1")
    frame = _frame_with(role, KINDS[(role, label)][0])
    try:
        ddf = _on_dask(frame, road, tmp_path)
        with dask.config.set(scheduler="sync"):
            rows = ddf.compute()
    except Exception:  # noqa: BLE001 - a kind Parquet or dask cannot hold
        pytest.skip(f"no {road} frame of this kind")
    (tmp_path / "ref").mkdir()
    (tmp_path / "got").mkdir()
    want_raw = _dask_outcome(module, qualname, rows, None, tmp_path / "ref")
    got = _judged(_dask_outcome(module, qualname, rows, ddf, tmp_path / "got"), want_raw)
    want = _judged(want_raw)
    where = (qualname, role, label, road, got[0], str(got[1])[:300], want[0], str(want[1])[:300])
    if want[0] == "returned":
        assert got[0] == "returned" and _same(got[:2], want[:2]), where
        assert got[2] == want[2], (where, "dtypes", got[2], want[2])
    else:
        assert got == want, where
