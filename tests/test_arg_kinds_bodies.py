"""The bodies get the plain value the kinds layer checked, and the layer checks what the body will open.

Each case here gave a wrong result, a hang, a half-written file or an unnamed error before: an
iterator read twice, a ROC table with an index other than 0..n-1, a categorical bin-range column,
numpy names, a non-str label, a FIFO as a path, a full disk.
"""
import os
import pathlib
import signal
import socket
import subprocess
import sys
import textwrap

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from Sheetwright.Sheetwright import Sheetwright
import Velmora.Core.Cut_Engine as CE
import Velmora.Core.utils as U
import Velmora.Eval.Perf_Ledger as PL
import Velmora.Eval.Verdict_Desk as VD
import Velmora.Eval.score_lens as SL
import Velmora.Feature.Drift_Gauge as DG
import Velmora.Feature.Trait_Scout as TS
import Velmora.Model.Logit_Desk as LD
import Velmora.Sample.Cohort_Divider as CD
import Velmora.Sample.Decline_Guess as DGU
import Velmora.Model.Boost_Desk as BD
import Velmora.Model.Scorecard as SCM
import Velmora.WOE.Bar_Painter as BP
import Velmora.WOE.Grade_Conductor as GC
import Velmora.WOE.Grade_Dossier as GD
import Velmora.WOE.Grade_Mapper as GM
import Velmora.WOE.Stair_Fitter as SF
from Velmora import _vmcheck as vc

rng = np.random.default_rng(58)
N = 300
X = rng.normal(size=N)
DF = pd.DataFrame({"x": X, "x2": rng.normal(size=N) + 0.4 * X, "g": np.where(np.arange(N) % 2, "a", "b"),
                   "y": (rng.random(N) < 1 / (1 + np.exp(-1.5 * X))).astype(int),
                   "s": (600 + 40 * X + rng.normal(scale=15, size=N)).round()})


@pytest.fixture(scope="module")
def conductor():
    gc = GC.Grade_Conductor(DF, ["x", "x2"], "y")
    gc.fit(nbins=4)
    return gc


def listing(root):
    return sorted(str(p.relative_to(root)) for p in pathlib.Path(root).rglob("*"))


# ---- what the layer hands on ---------------------------------------------------------------------------------

@pytest.mark.parametrize("kind, value, want", [
    ("count", np.int8(5), 5), ("count", np.uint64(5), 5), ("count", np.array(5), 5),
    ("number", np.float32(0.5), 0.5), ("number", np.int8(3), 3.0), ("prob", np.float16(0.25), 0.25),
    ("prob", 1, 1.0), ("count/edges", np.array([0, 1.5, 3]), [0.0, 1.5, 3.0]),
    ("count/edges", [np.int64(1), 2], [1, 2]), ("count/edges", (np.float32(0.5), 2), (0.5, 2)),
    ("count/edges", np.array(4), 4),
    ("columns", iter(["x", "y"]), ["x", "y"]), ("columns", (c for c in ["x"]), ["x"]),
    ("columns", list(np.array(["x", "y"])), ["x", "y"]),
])
def test_the_body_gets_the_plain_python_value(kind, value, want):
    got = _checked(kind, value)
    assert got == want and type(got) is type(want)
    if isinstance(got, (list, tuple)):
        assert all(type(v) in (str, int, float) for v in got)


def _checked(kind, value):
    return vc.check_arg(kind, "p", value)


@pytest.mark.parametrize("kind, value, error, text", [
    ("count", 2**31, ValueError, "p must be at most 2147483647"),
    ("count", 2**64, ValueError, "p must be at most 2147483647"),
    ("count", np.array([5]), ValueError, "p must be a positive integer, got array([5])"),
    ("count/edges", ["a", "b"], TypeError, "p: a bin edge must be a real number"),
    ("count/edges", np.array([5]), ValueError, "p: a list of bin edges needs at least two edges, got array([5])"),
    ("number", np.complex64(1), ValueError, "p must be a positive number"),
    ("columns", [float("nan")], ValueError, "p: the column name nan selects no column"),
])
def test_what_the_body_cannot_use_is_refused_by_name(kind, value, error, text):
    with pytest.raises(error) as raised:
        _checked(kind, value)
    assert str(raised.value).startswith(text)


@pytest.mark.parametrize("call, error, text", [
    # a frame parameter given a Series, dict or array: refused by name before any work
    (lambda: PL.get_gains_table(DF["s"], "y", score="s"), TypeError,
     "data must be a pandas DataFrame, got Series (use .to_frame())"),
    (lambda: DG.calculate_multivar_psi_two_sets(DF.to_dict("list"), DF, ["x"]), TypeError,
     "expected_df must be a pandas DataFrame, got dict"),
    (lambda: GC.Grade_Conductor(DF.to_numpy(), ["x"], "y"), TypeError,
     "train_data must be a pandas DataFrame, got numpy array"),
    # where the function refuses a non-frame in its own words, those words stand
    (lambda: DG.calculate_psi(DF["x"].to_numpy(), DF, "x"), TypeError, "calculate_psi: expected must be a data frame"),
    # a set of names is refused by name; a parameter declared exactly a list keeps its own words
    (lambda: PL.get_gains_table_by_cust_metrics(DF, "y", score="s", eval_metrics={"x2"}), TypeError,
     "eval_metrics must be a list of column names (or one name), got set"),
    (lambda: VD.Model_Verdict_Desk(DF, "y", {"s"}), TypeError,
     "Argument 'comp_scrlist' has incorrect type (expected list, got set)"),
    (lambda: VD.Model_Verdict_Desk(DF, "y", "s"), TypeError,
     "Argument 'comp_scrlist' has incorrect type (expected list, got str)"),
])
def test_frames_and_name_lists_are_refused_by_name(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value).startswith(text)


def test_one_name_is_one_name_not_its_letters():
    want = PL.get_gains_table_by_cust_metrics(DF, "y", score="s", nbins=4, eval_metrics=["x2"])
    for one in ("x2", np.str_("x2"), pd.Index(["x2"])):
        got = PL.get_gains_table_by_cust_metrics(DF, "y", score="s", nbins=4, eval_metrics=one)
        pd.testing.assert_frame_equal(got, want)


def test_a_refusal_never_cuts_a_character(tmp_path):
    name = "é" * 128 + "m.skops"
    with pytest.raises(ValueError) as raised:
        U.save_model({"a": 1}, os.fspath(tmp_path / name))
    text = str(raised.value)
    assert text.startswith("path: the file name '") and "bytes long" in text
    text.encode("utf-8")   # whole characters only
    with pytest.raises(TypeError) as raised:
        vc.check_arg("column", "col", ("ü" * 50, "ß" * 50))
    str(raised.value).encode("utf-8")


# ---- the silent wrong results ----------------------------------------------------------------------------------

def test_an_iterator_of_names_is_read_once(conductor):
    gen = GC.Grade_Conductor(DF, (v for v in ["x", "x2"]), "y")
    gen.fit(nbins=4)
    got = gen.transform(DF, iter(["x", "x2"]))
    want = conductor.transform(DF, ["x", "x2"])
    pd.testing.assert_frame_equal(got, want)
    assert {"x_woe", "x2_woe"} <= set(got.columns)

    plain = PL.get_gains_table_by_cust_metrics(DF, "y", score="s", nbins=4, eval_metrics=["x2"])
    for given in (iter(["x2"]), (v for v in ["x2"])):
        pd.testing.assert_frame_equal(
            PL.get_gains_table_by_cust_metrics(DF, "y", score="s", nbins=4, eval_metrics=given), plain)

    d = VD.Model_Verdict_Desk(DF, "y", [])
    evaluate = lambda grp_name=None: d.data.groupby(grp_name).size().rename("n").reset_index()  # noqa: E731
    want = d.multi_dim_eval(condition_dict={"all": ""}, eval_ylabels=["y"], grp_namelist=["g"], eval_func=evaluate)
    got = d.multi_dim_eval(condition_dict={"all": ""}, eval_ylabels=(v for v in ["y"]),
                           grp_namelist=(v for v in ["g"]), eval_func=evaluate)
    pd.testing.assert_frame_equal(got, want)


@pytest.mark.parametrize("index", [
    lambda n: np.arange(n)[::-1], lambda n: np.arange(n) + 100, lambda n: np.zeros(n, dtype=int)],
    ids=["reversed", "offset", "repeated"])
def test_summarize_roc_reads_the_table_by_position(index):
    roc = SL.calc_roc(DF["y"], DF["s"])
    want = SL.summarize_roc(roc)
    got = SL.summarize_roc(roc.set_axis(index(len(roc))))
    assert got["ks_threshold"] == want["ks_threshold"] and got["ks_index"] == want["ks_index"]
    assert np.isscalar(got["ks_threshold"])


def test_a_categorical_bin_range_column_gives_one_row_per_bin():
    cut = pd.cut(DF["x"], [-np.inf, -1, 0, 1, np.inf])
    res = DF[["x", "y"]].assign(_bin_num_x=cut.cat.codes + 1, _bin_range_x=cut)
    table, mapping = BP.get_woe_table(res, "x", "y")
    plain, _ = BP.get_woe_table(res.assign(_bin_range_x=cut.astype(str)), "x", "y")
    assert len(table) == 4 == len(plain)
    np.testing.assert_allclose(table["WOE"].to_numpy(float), plain["WOE"].to_numpy(float))


def test_numpy_names_fit_the_same_features():
    got = SF.MonotoneWOEBinner(list(np.array(["x", "x2"])), "y").fit(DF)
    want = SF.MonotoneWOEBinner(["x", "x2"], "y").fit(DF)
    assert list(got.get_final_bins()) == list(want.get_final_bins()) == ["x", "x2"]


def test_a_non_str_variable_label_gets_its_woe_in_place():
    df7 = DF.rename(columns={"x": 7})
    table = pd.DataFrame({"var_name": ["7_woe", "7_woe"], "bin_no": [0, 1], "bin_value": ["[-inf,0)", "[0,inf)"],
                          "woe": [-0.5, 0.5], "n": [1, 1]})
    out = GM.woe_transform_trelvo(df7, [7], table)
    assert list(out.columns) == list(df7.columns)
    np.testing.assert_array_equal(out[7].to_numpy(float), np.where(DF["x"] < 0, -0.5, 0.5))


def test_a_nan_column_label_is_refused_by_name(conductor):
    df = DF.rename(columns={"x2": np.nan})
    gc = GC.Grade_Conductor(df, ["x"], "y")
    with pytest.raises(ValueError, match=r"^varlist: the column name nan selects no column"):
        gc.update_woe([np.nan], nbins=4)
    assert list(gc.woe_dict) == []


def test_chart_entry_points_check_the_group_label_before_drawing(tmp_path, conductor):
    ref = conductor.get_mapping_table()
    for group in (7, 7.5):
        with pytest.raises(TypeError, match=r"^group: the column name 7(\.5)? is not a str"):
            BP.get_bivar_graph(DF, ["x"], "y", ref, tmp_path, group=group)
    assert listing(tmp_path) == []


# ---- the caller's frames ----------------------------------------------------------------------------------------

def test_grade_dossier_keeps_a_sparse_column_sparse(tmp_path):
    data = DF[["x", "y"]].assign(x_woe=0.0)
    data["x"] = pd.arrays.SparseArray(np.where(np.arange(N) % 3 == 0, 0, 1), fill_value=0)
    dossier = GD.GradeDossier(Sheetwright(os.fspath(tmp_path / "d.xlsx"), verbose=False), data, ["x"])
    assert isinstance(dossier.data["x"].dtype, pd.SparseDtype)
    assert dossier.data["x"].dtype.subtype == np.float64
    assert data["x"].dtype == pd.SparseDtype("int64", 0)   # the caller's frame is left as it is


def test_chi2_auto_binning_refuses_a_negative_bin_size_before_touching_the_pivot():
    pvt = CE.cre_pvt(DF.assign(b=(DF["x"] * 3).round()), "b", "y")
    before = pvt.copy()
    with pytest.raises(ValueError, match=r"^chi2_auto_binning: min_cnt_in_bin must be a number of at least 0"):
        CE.chi2_auto_binning(pvt, 5, -1)
    pd.testing.assert_frame_equal(pvt, before)


def test_set_num_leaves_is_bounded():
    assert BD.set_num_leaves(5, 0.5) == 16 and BD.set_num_leaves(3, 0.5) == 4
    with pytest.raises(ValueError, match=r"^set_num_leaves: max_depth must be at most 64, got 18446744073709551616$"):
        BD.set_num_leaves(max_depth=2**64)


def test_a_constructor_takes_a_0d_array_count_as_the_count():
    got = CE.Binning(DF, "x", "y", nbins=np.array(5)).run().get_result()
    want = CE.Binning(DF, "x", "y", nbins=5).run().get_result()
    pd.testing.assert_frame_equal(got[0], want[0])


# What each class's constructor keeps, and the call that uses it: a value the constructor takes must not fail
# that call unless the error names the parameter.
USES = {
    "Binning": (lambda **kw: CE.Binning(DF, "x", "y", **kw), lambda o: o.run()),
    "GainsTableCalculator": (lambda **kw: PL.GainsTableCalculator(DF, "y", score="s", **kw), lambda o: o.calculate()),
    "PerformanceEvaluator": (lambda **kw: PL.PerformanceEvaluator("y", scr_name="s", **kw),
                             lambda o: (o.add_dataset("a", DF), o.evaluate(to_show=False, display=False))),
    "PSICalculator": (lambda **kw: DG.PSICalculator(**kw), lambda o: o.calculate(DF, DF[::-1], ["x"])),
    "WOETransformer": (lambda **kw: GM.WOETransformer(**kw), lambda o: o.transform(DF, ["x"], "y")),
    "MonotoneWOEBinner": (lambda **kw: SF.MonotoneWOEBinner(**{"feature_cols": ["x"], "target_col": "y", **kw}),
                          lambda o: o.fit(DF)),
    "Model_Verdict_Desk": (lambda **kw: VD.Model_Verdict_Desk(DF, "y", ["s"], base_score="s", **kw),
                           lambda o: o.model_perf_compare(dist_bins=10, pct_bins=5)),
    "NumVarBinning": (lambda **kw: CE.NumVarBinning("x", **kw), lambda o: o.auto_binning(DF, "y")),
    "ParcelingInferrer": (lambda **kw: DGU.ParcelingInferrer("y", "s", **kw),
                          lambda o: o.infer(DF.head(200), DF.tail(100).drop(columns="y"))),
    "StratifiedSampler": (lambda **kw: CD.StratifiedSampler(**kw), lambda o: o.sample(DF, "y", n_samples=100)),
    "CorrelationFilter": (lambda **kw: TS.CorrelationFilter(DF, "y", **kw),
                          lambda o: o.remove_highly_correlated(["x", "x2"])),
    "FeatureSelectionAnalyzer": (lambda **kw: LD.FeatureSelectionAnalyzer(**kw),
                                 lambda o: o.chi2_selection(DF.assign(x=DF["x"].abs()), ["x"], "y")),
}
EDGE = {"count": lambda r: [1, 2**31 - 1 if r.get("max") is None else r["max"], np.array([5])],
        "number": lambda r: [5e-324, 1e308], "prob": lambda r: [0, 1]}


def _ctor_cases():
    out = []
    for (module, qualname), row in vc.arg_kinds().items():
        cls = qualname.split(".")[0]
        if qualname == f"{cls}.__init__" and cls in USES:
            for name, kind in sorted(row.items()):
                base = kind.split("/")[0]
                if base in EDGE:
                    out.append((cls, name, kind))
    return out


@pytest.mark.parametrize("cls, name, kind", _ctor_cases(), ids=lambda v: str(v))
def test_a_constructor_checks_what_its_first_call_uses(cls, name, kind):
    make, use = USES[cls]
    bound = {o.split("=")[0]: int(o.split("=")[1]) for o in kind.split("/") if o.startswith("max=")}
    limit = {"max": bound["max"]} if bound else {}
    for value in EDGE[kind.split("/")[0]](limit):
        try:
            vc.check_arg(kind, name, value)
        except (ValueError, TypeError):
            continue
        try:
            try:
                obj = make(**{name: value})
            except (ValueError, TypeError) as refused:
                assert name in str(refused)
                continue
            use(obj)
        except (ValueError, TypeError) as e:
            assert name in str(e), (cls, name, value, e)
        finally:
            plt.close("all")


def test_score_unique_rate_takes_the_scores_themselves():
    assert PL.score_unique_rate(DF, DF["s"]) == PL.score_unique_rate(DF, list(DF["s"]))


# ---- paths: by file type, the exact str, written whole ---------------------------------------------------------

class StrPath(str):
    def __str__(self):
        raise AssertionError("the body must not see the subclass")


@pytest.fixture
def specials(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(os.fspath(tmp_path / "sock"))
    (tmp_path / "dangling").symlink_to(tmp_path / "nowhere")
    yield {"FIFO": fifo, "socket": tmp_path / "sock", "dangling link": tmp_path / "dangling"}
    sock.close()


WHAT = {"FIFO": "is a FIFO", "socket": "is a socket", "dangling link": "is a symbolic link to nothing"}


@pytest.mark.parametrize("what", list(WHAT))
def test_a_special_file_is_refused_by_name_before_any_open(specials, tmp_path, conductor, what):
    path = specials[what]
    card = pytest.importorskip("Velmora.Model.Scorecard")
    writers = [lambda p: U.save_model({"a": 1}, p), lambda p: conductor.save_mapping_table(p)]
    readers = [lambda p: U.load_model(p), lambda p: GC.load_mapping_table(p),
               lambda p: GM.woe_transform_trelvo(DF, ["x"], p), lambda p: card.Scorecard.load(p)]
    for call in writers + readers:
        with pytest.raises(ValueError, match=WHAT[what]) as raised:
            call(path)
        assert str(raised.value).split(":")[0] in ("path", "save_dir", "mapping_table_csv", "woe_mapping_path")
    assert os.path.islink(specials["dangling link"]) and not os.path.exists(tmp_path / "nowhere")


def test_paths_the_check_and_the_open_read_alike(tmp_path, conductor):
    with pytest.raises(ValueError, match="ends in a separator"):
        conductor.save_mapping_table(os.fspath(tmp_path / "missing") + os.sep)
    with pytest.raises(ValueError, match="ends in a separator"):
        U.load_model(os.fspath(tmp_path / "m.skops") + os.sep)
    long = os.fspath(tmp_path) + "/." * 3000 + "/m.skops"
    with pytest.raises(ValueError, match=r"^path: the path is \d+ bytes long"):
        U.save_model({"a": 1}, long)
    # a str subclass reaches the body as the plain str
    U.save_model({"a": 1}, StrPath(os.fspath(tmp_path / "m.skops")))
    assert U.load_model(StrPath(os.fspath(tmp_path / "m.skops"))) == {"a": 1}
    conductor.save_mapping_table(StrPath(os.fspath(tmp_path / "map.csv")))
    assert listing(tmp_path) == ["m.skops", "map.csv"]


def test_a_write_goes_through_a_link_and_keeps_the_file_mode(tmp_path, conductor):
    target = tmp_path / "real.csv"
    target.write_text("old")
    target.chmod(0o640)
    (tmp_path / "link.csv").symlink_to(target)
    conductor.save_mapping_table(tmp_path / "link.csv")
    assert (tmp_path / "link.csv").is_symlink() and target.read_text().startswith("VAR") or "VAR" in target.read_text()
    assert target.stat().st_mode & 0o777 == 0o640
    U.save_model({"a": 1}, tmp_path / "new.skops")
    mask = os.umask(0)
    os.umask(mask)
    assert (tmp_path / "new.skops").stat().st_mode & 0o777 == 0o666 & ~mask


FULL_DISK = textwrap.dedent("""
    import os, resource, signal, sys
    import numpy as np, pandas as pd
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    import Velmora.Core.utils as U
    import Velmora.WOE.Grade_Conductor as GC
    folder = sys.argv[1]
    df = pd.DataFrame({"x": np.arange(400.0), "y": [0, 1] * 200})
    gc = GC.Grade_Conductor(df, ["x"], "y"); gc.fit(nbins=4)
    resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))
    failed = []
    import Velmora.Eval.Verdict_Desk as VD
    import Velmora.WOE.Grade_Dossier as GD
    from Sheetwright.Sheetwright import Sheetwright
    desk = VD.Model_Verdict_Desk(df.assign(s=df.x), "y", ["s"], excel_path=os.path.join(folder, "desk.xlsx"))
    def desk_book(p):
        book = desk._Model_Verdict_Desk__init_sheetwright()
        book.write_dataframe(book.add_worksheet("a"), df)
        book.close_workbook()
    def dossier(p):
        GD.GradeDossier(Sheetwright(p, verbose=False), df.assign(x_woe=0.0), ["x"]).close()
    for name, call in [("m.skops", lambda p: U.save_model({"a": list(range(500))}, p)),
                       ("map.csv", gc.save_mapping_table), ("desk.xlsx", desk_book), ("dossier.xlsx", dossier)]:
        try:
            call(os.path.join(folder, name))
        except Exception as e:
            failed.append(name)
            print(name, type(e).__name__, e, file=sys.stderr)
    print(" ".join(failed))
""")


def test_a_full_disk_leaves_nothing_and_the_old_file_whole(tmp_path):
    (tmp_path / "map.csv").write_text("kept")
    (tmp_path / "desk.xlsx").write_text("kept")
    out = subprocess.run([sys.executable, "-c", FULL_DISK, os.fspath(tmp_path)], capture_output=True, text=True,
                         env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["m.skops", "map.csv", "desk.xlsx", "dossier.xlsx"], out.stderr
    assert listing(tmp_path) == ["desk.xlsx", "map.csv"]
    assert (tmp_path / "map.csv").read_text() == (tmp_path / "desk.xlsx").read_text() == "kept"


def test_the_workbook_writers_save_whole_and_never_over_a_special_file(tmp_path):
    # The FIFO appears after the desk took the path: the save itself refuses it.
    desk = VD.Model_Verdict_Desk(DF, "y", ["s"], excel_path=os.fspath(tmp_path / "fifo.xlsx"))
    os.mkfifo(tmp_path / "fifo.xlsx")
    book = desk._Model_Verdict_Desk__init_sheetwright()
    assert isinstance(book, Sheetwright)
    book.add_worksheet("a")
    with pytest.raises(ValueError, match=r"is not a regular file; nothing was written$"):
        book.close_workbook()
    dossier = GD.GradeDossier(Sheetwright(os.fspath(tmp_path / "fifo.xlsx"), verbose=False), DF.assign(x_woe=0.0),
                              ["x"])
    with pytest.raises(ValueError, match=r"^GradeDossier.close: .* is not a regular file; nothing was written$"):
        dossier.close()
    assert listing(tmp_path) == ["fifo.xlsx"]
    for name in ("desk.xlsx", "dossier.xlsx"):
        book = Sheetwright(os.fspath(tmp_path / name), verbose=False)
        book.add_worksheet("a")
        if name == "dossier.xlsx":
            GD.GradeDossier(book, DF.assign(x_woe=0.0), ["x"]).close()
        else:
            desk = VD.Model_Verdict_Desk(DF, "y", ["s"], excel_path=os.fspath(tmp_path / name))
            book = desk._Model_Verdict_Desk__init_sheetwright()
            book.add_worksheet("a")
            book.close_workbook()
            book.close_workbook()   # a second close writes nothing
        assert pd.ExcelFile(tmp_path / name).sheet_names[:1] == ["a"]
    assert listing(tmp_path) == ["desk.xlsx", "dossier.xlsx", "fifo.xlsx"]


READ_ONLY_MOUNT = textwrap.dedent("""
    import os, subprocess, sys
    import numpy as np, pandas as pd
    import Velmora.Core.utils as U
    import Velmora.WOE.Grade_Conductor as GC
    folder = sys.argv[1]
    subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", folder], check=True)
    df = pd.DataFrame({"x": np.arange(400.0), "y": [0, 1] * 200})
    gc = GC.Grade_Conductor(df, ["x"], "y"); gc.fit(nbins=4)
    for call in (lambda p: U.save_model({"a": 1}, p), gc.save_mapping_table,
                 lambda p: gc.plot_bivar_graph(df, None, os.path.dirname(p), ["x"])):
        try:
            call(os.path.join(folder, "out.csv"))
            print("written")
        except ValueError as e:
            print("refused" if "is not writable" in str(e) else repr(e))
""")


def test_a_read_only_file_system_is_refused_by_name(tmp_path):
    # A read-only mount in a mount namespace of its own: root passes permission bits, not a read-only mount.
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        pytest.skip("no mount namespace here (unshare -m)")
    (tmp_path / "ro").mkdir()
    out = subprocess.run(["unshare", "-m", sys.executable, "-c", READ_ONLY_MOUNT, os.fspath(tmp_path / "ro")],
                         capture_output=True, text=True, env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["refused"] * 3, out.stdout
    assert listing(tmp_path) == ["ro"]
