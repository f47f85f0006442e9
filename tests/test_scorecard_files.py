"""Scorecard files: every saved card is standard JSON and every file load either
refuses by name (ValueError) or gives a card that scores exactly as the file says,
checked against a reader of the file written here, on crafted and on thousands of
mutated files; the save's file mode, links and special files."""
import copy
import json
import math
import os
import random
import stat

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from Velmora.Model.Scorecard import Scorecard
from Velmora.WOE.Grade_Conductor import Grade_Conductor
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

NONFINITE = {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf}


def num(x):
    return NONFINITE[x] if isinstance(x, str) else float(x)


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(11)
    n = 400
    df = pd.DataFrame({"a": rng.normal(50, 15, n).round(1), "b": rng.integers(0, 40, n).astype(float),
                       "c": rng.choice(["own", "rent", "other", "free"], n)})
    df.loc[::17, "a"] = np.nan
    df.loc[::23, "b"] = -1.0
    df["y"] = (rng.random(n) < 1 / (1 + np.exp((df["a"].fillna(50) - 50) / 10 + (df["c"] == "own")))).astype(int)
    return df


def probe(df):
    """The frame every card scores: the data and the values bins rarely see."""
    extra = pd.DataFrame({"a": [np.nan, -1e300, 1e300, -1.0, 0.0, 1e-9], "b": [-1.0, np.nan, 1e9, -1e9, 0.0, 5.5],
                          "c": ["never", None, "own", "rent", "x", "free"]})
    return pd.concat([df[["a", "b", "c"]], extra], ignore_index=True)


@pytest.fixture(scope="module")
def cards(data):
    """Three small cards, one per kind of lookup (cuts and categories, upper-case edges,
    lower-case edges), and the frame each scores."""
    binner = MonotoneWOEBinner(["a", "b", "c"], "y", special_values=[float("nan"), -1.0], cate_feats=["c"])
    binner.fit(data)
    woe = binner.apply_woe(data)
    feats = ["a_woe", "b_woe", "c_woe"]
    stair = Scorecard(binner, LogisticRegression().fit(woe[feats], data["y"]), rounding="rank")
    gc = Grade_Conductor(data, ["a", "b"], dep="y")
    gc.fit(nbins=4, include_missing=True)
    gw = gc.transform(data)
    upper = Scorecard(gc, LogisticRegression().fit(gw[["a_woe", "b_woe"]], data["y"]), base_points_per_variable=True)
    table = pd.DataFrame({"var_name": ["b_woe"] * 3, "bin_no": [0, 1, 2],
                          "bin_value": ["[-inf,10)", "[10,20)", "[20,inf)"], "woe": [0.3, 0.0, -0.4], "n": 5})
    lw = pd.DataFrame({"b_woe": np.where(data["b"] < 10, 0.3, np.where(data["b"] < 20, 0.0, -0.4))})
    lower = Scorecard(table, LogisticRegression().fit(lw, data["y"]), rounding="nearest")
    p = probe(data)
    return {"stair": (stair, p), "upper": (upper, p[p["a"] > -1e300]), "lower": (lower, p)}


def file_scores(d, frame):
    """The total each row of `frame` gets from the card file `d`, read here on its own."""
    cols = d["columns"]
    pts = np.array([num(r[cols.index("points")]) for r in d["table"]], dtype=float)
    total = np.full(len(frame), num(d["base_score"]))
    for var, lk in zip(d["variables"], d["lookups"]):
        p = pts[lk["first_row"]:lk["first_row"] + lk["n_rows"]]

        def at(r):
            return math.nan if r is None else p[r]

        if lk["kind"] == "categories":
            members = {k: r for k, r in lk["members"]}
            texts = {k: r for k, r in lk["texts"]}
            unseen = at(lk["unseen_row"])
            nan_p = unseen if lk["nan_row"] is None else at(lk["nan_row"])
            out = [nan_p if pd.isna(v) else at(members[v]) if v in members else
                   at(texts[str(v)]) if str(v) in texts else unseen for v in frame[var]]
        elif lk["kind"] == "cuts":
            x = frame[var].to_numpy(dtype=float)
            cuts = [num(c) for c in lk["cuts"]]
            unseen = at(lk["unseen_row"])
            by_bin = [unseen if r is None else at(r) for r in lk["bin_rows"]]
            nan_p = unseen if lk["nan_row"] is None else at(lk["nan_row"])
            sv = {}
            for v, r in lk["sv"]:
                sv.setdefault(num(v), at(r))
            code = np.searchsorted(cuts, x, side="left")
            out = [nan_p if math.isnan(v) else sv[v] if v in sv else by_bin[c] for v, c in zip(x, code)]
        else:
            x = frame[var].to_numpy(dtype=float)
            edges = np.array([num(e) for e in lk["edges"]])
            if lk["round_floats"] and frame[var].dtype.kind == "f":
                with np.errstate(over="ignore", invalid="ignore"):
                    scaled = x * 1e5
                    x = np.where(np.isfinite(scaled), np.rint(scaled) / 1e5, x)
            fill = math.nan if lk["fill"] is None else num(lk["fill"])
            x = np.where(np.isnan(x), fill, x)
            b = np.searchsorted(edges, x, side="left" if lk["right"] else "right")
            if lk["include_lowest"]:
                b = np.where(x == edges[0], 1, b)
            outside = (b == 0) | (b >= len(edges)) | np.isnan(x)
            if lk["fill"] is not None and outside.any():
                raise LookupError("outside the bin edges")
            out = [math.nan if o else at(lk["bin_rows"][k - 1]) for k, o in zip(b, outside)]
        total = total + np.array(out, dtype=float)
    return total


def saved(card, tmp_path, name="card.json"):
    path = tmp_path / name
    card.save(path)
    return path, path.read_text()


def check_load(path, frame):
    """'refused' (the named ValueError), 'exact' (scores as the file says) or raises."""
    try:
        card = Scorecard.load(path)
    except ValueError as e:
        assert str(e).startswith("Scorecard.load: "), e
        return "refused"
    d = json.loads(path.read_text())
    try:
        want = file_scores(d, frame)
    except LookupError:
        with pytest.raises(ValueError, match="fall outside the bin edges"):
            card.score(frame)
        return "exact"
    got = card.score(frame).to_numpy()
    np.testing.assert_array_equal(got, want)
    assert card.table["points"].tolist() == pytest.approx([num(r[4]) for r in d["table"]], nan_ok=True)
    return "exact"


def test_saved_cards_are_standard_json_and_score_as_the_file_says(cards, tmp_path):
    for kind, (card, frame) in cards.items():
        path, text = saved(card, tmp_path, kind + ".json")
        # A strict parser (no NaN / Infinity tokens) reads every file.
        d = json.loads(text, parse_constant=lambda t: pytest.fail(f"{kind}: non-standard JSON token {t}"))
        assert d["version"] == 2
        np.testing.assert_array_equal(file_scores(d, frame), card.score(frame).to_numpy())
        back = Scorecard.load(path)
        pd.testing.assert_frame_equal(back.table, card.table)
        pd.testing.assert_series_equal(back.score(frame), card.score(frame))
        for k in ("rounding_error", "min_score", "max_score", "factor", "offset", "base_score"):
            assert getattr(back, k) == getattr(card, k), (kind, k)


def test_files_of_earlier_releases_load(cards, tmp_path):
    """Version 1 files held NaN and infinities as JSON's NaN / Infinity extensions."""
    for kind, (card, frame) in cards.items():
        path, text = saved(card, tmp_path, kind + ".json")
        d = json.loads(text)
        d["version"] = 1
        old = json.dumps(d, indent=1)
        for t in NONFINITE:
            old = old.replace(json.dumps(t), t)
        assert any(t in old for t in NONFINITE) and not any(json.dumps(t) in old for t in NONFINITE)
        path.write_text(old)
        pd.testing.assert_series_equal(Scorecard.load(path).score(frame), card.score(frame))


def rewrite(path, d):
    path.write_text(json.dumps(d, allow_nan=True))


@pytest.mark.parametrize("first_row, n_rows", [(2**60, 2**64 - 2**60 + 11), (2**64 - 1, 12), (-1, 12),
                                               (1, None), (0, 2**63)])
def test_lookup_bounds_that_wrap_are_refused(cards, tmp_path, first_row, n_rows):
    card, frame = cards["stair"]
    path, text = saved(card, tmp_path)
    d = json.loads(text)
    d["lookups"][0]["first_row"] = first_row
    if n_rows is not None:
        d["lookups"][0]["n_rows"] = n_rows
    rewrite(path, d)
    with pytest.raises(ValueError, match=r"Scorecard.load: .* lookups\[0\]\.(first_row|n_rows)"):
        Scorecard.load(path)
    # In memory too, the check at scoring cannot wrap.
    back = copy.copy(card)
    back._lookups = copy.deepcopy(card._lookups)
    back._lookups[0]["first_row"] = 2**60
    back._lookups[0]["n_rows"] = 2**64 - 2**60 + 11
    with pytest.raises(ValueError, match="points past the table"):
        back.score(frame)


def test_inconsistent_files_are_refused_by_name(cards, tmp_path):
    card, _ = cards["stair"]
    path, text = saved(card, tmp_path)
    base = json.loads(text)

    def swap_lookups(d):
        d["lookups"][0], d["lookups"][1] = d["lookups"][1], d["lookups"][0]

    def swap_variables(d):
        d["variables"][0], d["variables"][1] = d["variables"][1], d["variables"][0]

    cases = [
        (lambda d: d.pop("version"), "unknown scorecard file version null"),
        (lambda d: d.update(version=1.0), "unknown scorecard file version 1.0"),
        (lambda d: d.update(version=True), "unknown scorecard file version true"),
        (lambda d: d.pop("lookups"), "lacks the key 'lookups'"),
        (lambda d: d.update(extra=1), "unknown key 'extra'"),
        (lambda d: d["scaling"].pop("pdo"), "scaling lacks the key 'pdo'"),
        (lambda d: d.update(variables=[]), "variables is empty"),
        (lambda d: d.update(variables=[], coefficients=[], lookups=[]), "variables is empty"),
        (swap_lookups, r"lookups\[0\].first_row"),
        (swap_variables, r"table\[0\] is not a row of 'b'"),
        (lambda d: d.update(base_score=math.nan), "base_score is nan, not a finite number"),
        (lambda d: d.update(base_score="NaN"), "base_score is 'NaN', not a finite number"),
        (lambda d: d["scaling"].update(pdo="20"), "scaling.pdo is '20', not a number"),
        (lambda d: d["scaling"].update(factor=1.0), "scaling.factor is 1.0, not pdo / ln 2"),
        (lambda d: d["table"][0].pop(), r"table\[0\] holds 6 cells for 7 columns"),
        (lambda d: d["table"].pop(), "does not end with one '\\(base\\)' row"),
        (lambda d: d["lookups"][0].update(kind="tree"), r"lookups\[0\].kind is 'tree'"),
        (lambda d: d["lookups"][0]["cuts"].reverse(), r"lookups\[0\].cuts does not increase"),
        (lambda d: d["lookups"][0]["bin_rows"].append(0), r"lookups\[0\].bin_rows holds"),
        (lambda d: d["lookups"][0].update(nan_row=10**30), r"lookups\[0\].nan_row is 1000000000000000000000000000000, out of range"),
        (lambda d: d["table"][0].__setitem__(4, [[1]]), r"table\[0\]\[4\] is a list of 1, not a number"),
        (lambda d: d["table"][0].__setitem__(3, 0.5), r"table\[0\]\[3\] is 0.5, not the coefficient of 'a'"),
    ]
    for change, message in cases:
        d = copy.deepcopy(base)
        change(d)
        rewrite(path, d)
        with pytest.raises(ValueError, match="Scorecard.load: .*" + message):
            Scorecard.load(path)
    for text, message in (("[" * 200000 + "]" * 200000, "nested too deeply"), (text[: len(text) // 2], "not JSON"),
                          ("", "not JSON"), ("[1, 2]", "not a saved scorecard")):
        path.write_text(text)
        with pytest.raises(ValueError, match="Scorecard.load: .*" + message):
            Scorecard.load(path)


REPLACEMENTS = [None, True, False, 0, 1, -1, 1.5, -7.25, 2**63, 2**64 - 1, -(2**63) - 1, 10**30, "", "x", "NaN",
                "Infinity", "-Infinity", math.nan, math.inf, -math.inf, [], {}, [0], {"kind": "cuts"}, "rank"]


def nodes(obj, path=()):
    yield path, obj
    if isinstance(obj, dict):
        for k, v in obj.items():
            yield from nodes(v, path + (k,))
    elif isinstance(obj, list):
        for i, v in enumerate(obj):
            yield from nodes(v, path + (i,))


def setting(doc, path, value):
    """`doc` with the node at `path` set to `value` (or deleted); only the containers
    on the path are copied."""
    if not path:
        return value
    head = dict(doc) if isinstance(doc, dict) else list(doc)
    if len(path) > 1:
        head[path[0]] = setting(doc[path[0]], path[1:], value)
    elif value is DELETE:
        del head[path[0]]
    else:
        head[path[0]] = value
    return head


DELETE = object()
DEEP = "<deep>"


def mutations(doc, text, rng):
    """Changed copies of one saved card: types, NaN and infinities, huge and negative
    integers, missing and extra keys, deep nesting, swapped and emptied parts, truncation."""
    for path, node in list(nodes(doc)):
        for value in rng.sample(REPLACEMENTS, 3):
            yield json.dumps(setting(doc, path, value))
        if isinstance(node, int) and not isinstance(node, bool):
            for value in (node + 1, node - 1, -node - 1, 2**64 - node):
                yield json.dumps(setting(doc, path, value))
        if isinstance(node, dict):
            for k in node:
                yield json.dumps(setting(doc, path + (k,), DELETE))
            yield json.dumps(setting(doc, path, {**node, "extra": 1}))
            yield json.dumps(setting(doc, path, {}))
        if isinstance(node, list) and node:
            yield json.dumps(setting(doc, path, []))
            yield json.dumps(setting(doc, path, node[:-1]))
            yield json.dumps(setting(doc, path, node + node[-1:]))
            if len(node) > 1:
                i, j = rng.sample(range(len(node)), 2)
                swapped = list(node)
                swapped[i], swapped[j] = swapped[j], swapped[i]
                yield json.dumps(setting(doc, path, swapped))
        if len(path) == 1 or (len(path) == 2 and path[0] == "lookups"):
            for depth in (40, 3000):
                yield json.dumps(setting(doc, path, DEEP)).replace(json.dumps(DEEP), "[" * depth + "]" * depth)
    for cut in rng.sample(range(1, len(text)), 12):
        yield text[:cut]


def test_mutated_files_refuse_by_name_or_score_exactly(cards, tmp_path):
    rng = random.Random(54)
    counts = {"refused": 0, "exact": 0}
    for kind, (card, frame) in cards.items():
        path, text = saved(card, tmp_path, kind + ".json")
        doc = json.loads(text)
        frame = frame.iloc[::7]   # every kind of value, fewer rows
        for i, mutated in enumerate(mutations(doc, text, rng)):
            one = tmp_path / f"{kind}-{i}.json"   # a new file each time: rewriting one is slow on some disks
            one.write_text(mutated)
            counts[check_load(one, frame)] += 1
            one.unlink()
    print("scorecard file mutations:", counts)
    assert counts["refused"] > 1000 and counts["exact"] > 200


def test_save_follows_the_umask_and_keeps_links(cards, tmp_path):
    card, frame = cards["lower"]
    old = os.umask(0o022)
    try:
        card.save(tmp_path / "new.json")
        assert stat.S_IMODE(os.stat(tmp_path / "new.json").st_mode) == 0o644
        os.chmod(tmp_path / "new.json", 0o640)
        card.save(tmp_path / "new.json")          # an existing card keeps its mode
        assert stat.S_IMODE(os.stat(tmp_path / "new.json").st_mode) == 0o640
        os.umask(0o077)
        card.save(tmp_path / "private.json")
        assert stat.S_IMODE(os.stat(tmp_path / "private.json").st_mode) == 0o600
    finally:
        os.umask(old)
    # A link is written through: the file it names is replaced, the link stays.
    (tmp_path / "cards").mkdir()
    target = tmp_path / "cards" / "v3.json"
    target.write_text("old")
    link = tmp_path / "current.json"
    link.symlink_to(target)
    card.save(link)
    assert link.is_symlink() and os.readlink(link) == str(target)
    pd.testing.assert_series_equal(Scorecard.load(target).score(frame), card.score(frame))
    # A link to nothing is refused by name like every other output path, and nothing is created.
    dangling = tmp_path / "next.json"
    dangling.symlink_to(tmp_path / "cards" / "v4.json")
    with pytest.raises(ValueError, match="is a symbolic link to nothing"):
        card.save(dangling)
    assert dangling.is_symlink() and not (tmp_path / "cards" / "v4.json").exists()
    # A FIFO is refused by name and left as it was; no temporary file stays behind.
    fifo = tmp_path / "pipe.json"
    os.mkfifo(fifo)
    with pytest.raises(ValueError, match="path: .*is a FIFO \\(named pipe\\), not a regular file"):
        card.save(fifo)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    names = sorted(p.name for p in tmp_path.iterdir()) + sorted(p.name for p in (tmp_path / "cards").iterdir())
    assert names == ["cards", "current.json", "new.json", "next.json", "pipe.json", "private.json", "v3.json"]
